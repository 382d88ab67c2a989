#!/usr/bin/env python3
"""Chaos runs of the real tallowin program against tallowin-hub, on loopback only.

Runs inside the private desktop (tests/chaos/chaos.sh starts it). Each scenario starts a fresh
hub and a freshly paired program, does its damage, then checks what reached the history and the
hub, whether the program survived, and its peak resident memory (VmHWM). Prints one table row
per scenario:
    python3 tests/chaos/chaos.py --build build [scenario ...]   (no scenario: all of them)
"""
import argparse
import json
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
VERBOSE = False
STARTED = []  # every process this driver started, ended by pid when a scenario is over


def popen(*args, **kwargs):
    proc = subprocess.Popen(*args, **kwargs)
    STARTED.append(proc)
    return proc


def end_started():
    for proc in reversed(STARTED):
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    STARTED.clear()


def log(*args):
    if VERBOSE:
        print("  ..", *args, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Hub:
    """One tallowin-hub process; its verbose event log survives restarts (one file per run)."""

    def __init__(self, scratch, port=None):
        self.scratch = scratch
        self.port = port or free_port()
        self.proc = None
        self.runs = 0
        self.token = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self, code="CHAOS-1"):
        self.runs += 1
        args = [os.path.join(BUILD, "tools/hub/tallowin-hub"), "--port", str(self.port),
                "--verbose", "--pairing-code", code]
        if self.token:  # a restarted hub knows the paired device again by its token
            args += ["--demo", "--demo-token", self.token]
        out = open(os.path.join(self.scratch, f"hub-{self.runs}.log"), "w")
        self.proc = popen(args, stdout=out, stderr=subprocess.STDOUT)
        ok = wait_for(lambda: "listening" in open(out.name).read(), 10)
        if not ok:
            raise RuntimeError("hub did not start")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.proc = None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
        self.proc = None

    def control(self, route, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + "/control/" + route, data=data,
                                     method="GET" if body is None else "POST",
                                     headers={"X-Tallowin-Control": "1"})
        with urllib.request.urlopen(req, timeout=timeout) as reply:
            return json.loads(reply.read() or b"{}")

    def events(self, kind=None):
        out = []
        for n in range(1, self.runs + 1):
            path = os.path.join(self.scratch, f"hub-{n}.log")
            with open(path, errors="replace") as f:
                for line in f:
                    if not line.startswith("{"):
                        continue
                    try:
                        e = json.loads(line)
                    except ValueError:
                        continue
                    if kind is None or e.get("kind") == kind:
                        out.append(e)
        return out

    def receipts(self):
        return [e["frame"] for e in self.events("receipt")]

    def connects(self):
        return len(self.events("connect"))


class App:
    """The real program in the private desktop, with a configuration folder of its own."""

    def __init__(self, scratch, config=None):
        self.scratch = scratch
        self.config = config or os.path.join(scratch, "config")
        os.makedirs(self.config, exist_ok=True)
        self.proc = None
        self.runs = 0
        self.hwm_kb = 0
        self.crashes = 0
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config)

    @property
    def prefs(self):
        return os.path.join(self.config, "tallowin", "tallowin.json")

    def pair(self, hub, code="CHAOS-1"):
        r = subprocess.run([os.path.join(BUILD, "tools/pair/tallowin-pair"), "--server", hub.url,
                            "--code", code, "--name", "Chaos"], env=self.env,
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("pairing failed: " + r.stderr)
        hub.token = self.read().get("device_token")

    def read(self):
        try:
            with open(self.prefs) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def edit(self, **changes):
        prefs = self.read()
        prefs.update(changes)
        with open(self.prefs + ".new", "w") as f:
            json.dump(prefs, f)
        os.replace(self.prefs + ".new", self.prefs)

    def history(self):
        text = self.read().get("recent_alerts")
        try:
            return json.loads(text) if text else []
        except ValueError:
            return None

    def cursor(self):
        return self.read().get("cursor", 0)

    def start(self, extra_env=None, wrapper=None):
        self.runs += 1
        env = dict(self.env, **(extra_env or {}))
        out = open(os.path.join(self.scratch, f"app-{self.runs}.log"), "w")
        args = (wrapper or []) + [os.path.join(BUILD, "src/host/tallowin"), "--hidden"]
        self.proc = popen(args, env=env, stdout=out, stderr=subprocess.STDOUT)
        self._log = out.name

    def logtext(self, run=None):
        path = os.path.join(self.scratch, f"app-{run or self.runs}.log")
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def status(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                return dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            return {}

    def sample(self):
        hwm = self.status().get("VmHWM", "0 kB").split()[0]
        self.hwm_kb = max(self.hwm_kb, int(hwm))
        return int(hwm)

    def fds(self):
        try:
            return len(os.listdir(f"/proc/{self.proc.pid}/fd"))
        except OSError:
            return -1

    def check(self):
        """Counts a program that died without being told to as a crash."""
        if self.proc is not None and self.proc.poll() is not None:
            self.crashes += 1
            log("program ended with", self.proc.returncode)
            self.proc = None
            return False
        return True

    def kill(self):
        if self.alive():
            self.sample()
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.proc = None

    def stop(self):
        if self.alive():
            self.sample()
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.crashes += 1  # a program that does not stop on SIGTERM is hung
                self.proc.kill()
                self.proc.wait()
        elif self.proc is not None:
            self.check()
        self.proc = None


def live(hub, timeout=40):
    """Waits until the hub has a connected device."""
    return wait_for(lambda: any(d["connected"] for d in hub.control("devices")["devices"]), timeout)


RING_IDS = iter(range(1, 1 << 30))


def ring(hub, n, **fields):
    ids = []
    for _ in range(n):
        # Ids of our own: a restarted hub counts its own from 1 again.
        body = dict(fields, id=f"chaos-{os.getpid()}-{next(RING_IDS)}")
        frames = hub.control("ring", {"fields": body})["frames"]
        ids += [f["id"] for f in frames]
    return ids


def rung_ids(app):
    return {a.get("id") for a in (app.history() or [])}


def receipts_by_id(hub):
    counts = {}
    for r in hub.receipts():
        if r.get("outcome") in ("rang", "silent", "suppressed"):
            counts[r["id"]] = counts.get(r["id"], 0) + 1
    return counts


def settle(app, hub, ids, timeout=60):
    """Waits until every id has a ring receipt; returns the ids that got none."""
    wait_for(lambda: (app.sample() or True) and all(i in receipts_by_id(hub) for i in ids),
             timeout, 0.25)
    got = receipts_by_id(hub)
    return [i for i in ids if i not in got]


class Scenario:
    def __init__(self, name):
        self.name = name
        self.scratch = tempfile.mkdtemp(prefix=f"chaos-{name}-")
        self.hub = Hub(self.scratch)
        self.app = App(self.scratch)
        self.tried = 0
        self.lost = 0
        self.note = ""

    def begin(self, live_too=True, settings=None):
        self.hub.start()
        self.app.pair(self.hub)
        if settings:
            self.app.edit(settings=json.dumps(settings))
        self.app.start()
        if live_too and not live(self.hub):
            raise RuntimeError("the program never went live")

    def end(self):
        self.app.check()
        self.app.stop()
        self.hub.stop()

    def row(self):
        return {"fault": self.name, "tried": self.tried, "lost": self.lost,
                "crashes": self.app.crashes, "rss": self.app.hwm_kb, "note": self.note}


# ---------------------------------------------------------------------------------------------
# Scenarios. Each returns its Scenario with tried, lost, crashes, peak RSS and a note.

def sc_sigkill_history(rounds=6, burst=8):
    """SIGKILL at a random moment while a burst of rings is being recorded, then start again."""
    s = Scenario("sigkill-while-writing-history")
    s.begin()
    sent = []
    dupes = 0
    broken = 0
    for n in range(rounds):
        ids = ring(s.hub, burst, title=f"burst {n}")
        sent += ids
        time.sleep(random.uniform(0.0, 0.6))
        s.app.kill()
        if s.app.history() is None:
            broken += 1
        s.app.start()
        live(s.hub)
    # Let the last replay settle, then compare.
    time.sleep(3)
    s.app.sample()
    missing_history = [i for i in sent if i not in rung_ids(s.app)]
    got = receipts_by_id(s.hub)
    dupes = sum(c - 1 for c in got.values() if c > 1)
    # The stored cursor covers only rings already in the history, so a kill skips none. Anything
    # that has a receipt must be in the history.
    receipted_not_recorded = [i for i in got if i not in rung_ids(s.app)]
    s.tried = len(sent)
    s.lost = len(receipted_not_recorded) + broken
    s.note = (f"{rounds} kills; unreadable files {broken}; receipted but not in history "
              f"{len(receipted_not_recorded)}; never rung {len(missing_history)}; "
              f"receipts twice {dupes}; cursor {s.app.cursor()}")
    s.end()
    return s


def sc_hub_restart(mode):
    """The hub killed and started again while a ring rings, or while a backlog replays."""
    s = Scenario(f"hub-killed-{mode}")
    s.begin()
    sent = []
    rounds = 5
    for n in range(rounds):
        if mode == "mid-ring":
            sent += ring(s.hub, 1, title=f"ring {n}")
            time.sleep(random.uniform(0.05, 0.5))
            s.hub.kill()
        else:  # a backlog waits while the program is refused, then replays into a kill
            s.hub.control("refuse", {"status": 503})
            s.hub.control("drop", {"mode": "abort"})
            sent += ring(s.hub, 30, title=f"backlog {n}")
            before = s.hub.connects()
            s.hub.control("refuse", {"status": 0})
            wait_for(lambda: s.hub.connects() > before, 90)
            time.sleep(random.uniform(0.0, 0.2))
            s.hub.kill()
        s.app.check()
        s.hub.start()
        live(s.hub, 90)
    time.sleep(3)
    s.app.sample()
    # Only rings the hub had put on the wire before it died can have reached the program.
    on_wire = set()
    for e in s.hub.events("sent"):
        frame = e.get("frame")
        if frame is None:  # rings are logged as the text that went out
            try:
                frame = json.loads(e.get("text", "{}"))
            except ValueError:
                frame = {}
        if frame.get("t") == "ring":
            on_wire.add(frame.get("id"))
    rung = rung_ids(s.app)
    s.tried = len(sent)
    s.lost = len([i for i in on_wire if i not in rung])
    s.note = (f"{rounds} hub kills; {len(on_wire)} rings on the wire, {len(on_wire & rung)} rung; "
              f"link back every time: {s.app.alive()}")
    s.end()
    return s


def sc_big_frame():
    s = Scenario("16-MiB-frame")
    s.begin()
    device = s.hub.control("devices")["devices"][0]["id"]
    before = s.app.fds()
    for kind in ("ring", "pong", "junk"):
        if kind == "ring":
            text = json.dumps({"t": "ring", "id": "huge", "seq": 1, "title": "x" * (16 << 20)})
        elif kind == "pong":
            text = json.dumps({"t": "pong", "pad": "y" * (16 << 20)})
        else:
            text = "z" * (16 << 20)
        s.hub.control("send", {"device": device, "text": text}, timeout=120)
        s.tried += 1
        time.sleep(3)
        s.app.sample()
        live(s.hub, 90)
    ids = ring(s.hub, 3, title="after the big frames")
    s.lost = len(settle(s.app, s.hub, ids))
    s.tried += len(ids)
    s.note = f"fds {before} -> {s.app.fds()}; 3 rings after them lost {s.lost}"
    s.end()
    return s


def sc_malformed(count=10000):
    s = Scenario("10k-malformed-frames")
    s.begin()
    device = s.hub.control("devices")["devices"][0]["id"]
    shapes = ["", "{", "[]", "null", "42", '"t"', '{"t":1}', '{"t":"ring"}', '{"t":"ring","id":7}',
              '{"t":"ring","id":"m","seq":"x"}', '{"t":"hello","cursor":"x"}', '{"t":"answered"}',
              '{"t":"ring","id":"m","at":1e300}', '{"t":"pong"', "\u0000\u0001", '{"t":"?"}',
              '{"t":"ring","id":"","seq":-1}', '{"t":"ring","id":"m","ttl":"x"}']
    for n in range(count):
        s.hub.control("send", {"device": device, "text": shapes[n % len(shapes)]})
        if n % 500 == 0:
            s.app.sample()
    s.tried = count
    ids = ring(s.hub, 3, title="after the junk")
    s.lost = len(settle(s.app, s.hub, ids))
    s.note = f"{len(shapes)} shapes in turn; 3 rings after them lost {s.lost}; connects {s.hub.connects()}"
    s.end()
    return s


def silent_server():
    """Accepts TCP connections and never says a word."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    held = []

    def run():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            held.append(conn)

    threading.Thread(target=run, daemon=True).start()
    return server, held


def sc_silent_upgrade(wait=70):
    s = Scenario("upgrade-never-answered")
    s.begin()
    server, held = silent_server()
    port = server.getsockname()[1]
    s.app.stop()
    s.app.edit(base_url=f"http://127.0.0.1:{port}")
    s.app.start()
    time.sleep(5)
    before = s.app.fds()
    time.sleep(wait)
    s.app.sample()
    after = s.app.fds()
    s.tried = len(held)
    timed_out = s.app.logtext().count("Connection timed out")
    s.note = f"{len(held)} connections held; fds {before} -> {after}; alive {s.app.alive()}"
    s.lost = 0
    server.close()
    for c in held:
        c.close()
    s.end()
    del timed_out
    return s


class BodyServer:
    """A device API that answers late, never, or with a huge body."""

    def __init__(self, mode, size=50 << 20, delay=10):
        self.mode, self.size, self.delay = mode, size, delay
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.requests = 0
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            conn.recv(65536)
            self.requests += 1
            if self.mode == "never":
                time.sleep(600)
                return
            if self.mode == "late":
                time.sleep(self.delay)
                body = json.dumps({"device_token": "late-token", "device_id": "d-late",
                                   "chimes": [], "device": {"name": "Chaos"}}).encode()
            else:  # a body as big as size: one long string member in valid JSON
                body = b'{"device_token":"t","device_id":"d","pad":"' + b"a" * self.size + b'"}'
            head = (f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                    f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
            conn.sendall(head)
            for i in range(0, len(body), 1 << 20):
                conn.sendall(body[i:i + (1 << 20)])
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.server.close()


def run_measured(args, env, timeout):
    """Runs a program and returns (exit status, seconds, peak RSS in kB, stderr)."""
    start = time.monotonic()
    proc = popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    hwm = 0
    while proc.poll() is None and time.monotonic() - start < timeout:
        try:
            with open(f"/proc/{proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM"):
                        hwm = max(hwm, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.05)
    if proc.poll() is None:
        proc.kill()
    out, err = proc.communicate()
    return proc.returncode, time.monotonic() - start, hwm, err.strip()


def sc_pairing_bodies():
    """Pairing answers that come late, never, or as 50 MiB: the pairing client must end cleanly."""
    s = Scenario("pairing-answer-late-never-50MiB")
    rows = []
    crashes = 0
    for mode in ("late", "never", "huge"):
        server = BodyServer(mode)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(s.scratch, f"pair-{mode}"))
        status, took, hwm, err = run_measured(
            [os.path.join(BUILD, "tools/pair/tallowin-pair"), "--server",
             f"http://127.0.0.1:{server.port}", "--code", "X", "--name", "Chaos"], env, 90)
        server.close()
        if status < 0:
            crashes += 1
        s.app.hwm_kb = max(s.app.hwm_kb, hwm)
        rows.append(f"{mode}: exit {status} after {took:.0f}s, {hwm // 1024} MiB, '{err[-70:]}'")
        s.tried += 1
    s.app.crashes = crashes
    s.note = "; ".join(rows)
    return s


def sc_sync_bodies():
    """Sync answers that come late, never, or as 50 MiB, while rings wait for the sync."""
    s = Scenario("sync-answer-late-never-50MiB")
    s.begin()
    notes = []
    for mode in ("late", "never", "huge"):
        if mode == "huge":
            s.hub.control("reply", {"path": "/v1/device/sync", "status": 200,
                                    "body": '{"chimes":[],"pad":"' + "a" * (50 << 20) + '"}'},
                          timeout=120)
        else:
            s.hub.control("hold", {"enabled": True})
        ids = ring(s.hub, 1, chime=f"unknown-{mode}", title=f"sync {mode}")
        if mode == "late":
            time.sleep(10)
            s.hub.control("release", {})
            s.hub.control("hold", {"enabled": False})
        missing = settle(s.app, s.hub, ids, 40)
        if mode == "never":
            s.hub.control("hold", {"enabled": False})
            s.hub.control("release", {})
        s.tried += 1
        s.lost += len(missing)
        s.app.check()
        notes.append(f"{mode}: lost {len(missing)}")
    s.note = "; ".join(notes)
    s.end()
    return s


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", path],
                   check=True)


def sc_readonly_config():
    s = Scenario("config-folder-read-only")
    mount_tmpfs(s.app.config, "8m")
    try:
        s.begin()
        ids = ring(s.hub, 3, title="before")
        settle(s.app, s.hub, ids)
        subprocess.run(["mount", "-o", "remount,ro", s.app.config], check=True)
        ids = ring(s.hub, 10, title="read-only")
        missing = settle(s.app, s.hub, ids)
        s.hub.control("drop", {"mode": "abort"})
        live(s.hub, 30)
        more = ring(s.hub, 3, title="read-only after reconnect")
        missing += settle(s.app, s.hub, more)
        subprocess.run(["mount", "-o", "remount,rw", s.app.config], check=True)
        after = ring(s.hub, 3, title="writable again")
        missing += settle(s.app, s.hub, after)
        time.sleep(1)
        s.tried = 19
        s.lost = len(missing)
        in_history = len([i for i in after if i in rung_ids(s.app)])
        s.note = (f"rings not rung/receipted {len(missing)}; after write access came back "
                  f"{in_history}/3 in history; write failures logged "
                  f"{s.app.logtext().count('could not record')}")
        s.end()
    finally:
        subprocess.run(["umount", "-l", s.app.config])
    return s


def sc_disk_full():
    s = Scenario("disk-full")
    mount_tmpfs(s.app.config, "256k")
    try:
        s.begin()
        filler = os.path.join(s.app.config, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(fd, b"\0" * 4096)
        except OSError:
            pass
        os.close(fd)
        ids = ring(s.hub, 10, title="disk full")
        missing = settle(s.app, s.hub, ids)
        before = s.app.read()
        os.remove(filler)
        after = ring(s.hub, 3, title="space again")
        missing += settle(s.app, s.hub, after)
        time.sleep(1)
        s.tried = 13
        s.lost = len(missing)
        kept = bool(before.get("device_token")) and s.app.history() is not None
        s.note = (f"not rung/receipted {len(missing)}; file intact while full {kept}; "
                  f"after space came back {len([i for i in after if i in rung_ids(s.app)])}/3 in "
                  f"history")
        s.end()
    finally:
        subprocess.run(["umount", "-l", s.app.config])
    return s


def sc_reconnects(count):
    s = Scenario(f"{count}-reconnects")
    s.begin()
    time.sleep(2)
    before = s.app.fds()
    start_connects = s.hub.connects()
    for _ in range(count):
        n = s.hub.connects()
        s.hub.control("drop", {"mode": random.choice(["abort", "close"])})
        if not wait_for(lambda: s.hub.connects() > n, 90):
            break
        s.app.sample()
    time.sleep(2)
    after = s.app.fds()
    s.tried = s.hub.connects() - start_connects
    ids = ring(s.hub, 2)
    s.lost = len(settle(s.app, s.hub, ids))
    s.note = f"fds {before} -> {after}"
    s.fds = (before, after)
    s.end()
    return s


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


class CuttingProxy:
    """A TCP proxy in front of the hub that, when armed, passes only the first half of the next
    piece the hub sends, then either closes both sides or goes silent in that direction."""

    def __init__(self, target_port):
        self.target = target_port
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.port = self.server.getsockname()[1]
        self.armed = None  # "close" or "stall"
        self.cuts = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target))
            state = {"stalled": False}
            threading.Thread(target=self._pipe, args=(client, upstream, False, state),
                             daemon=True).start()
            threading.Thread(target=self._pipe, args=(upstream, client, True, state),
                             daemon=True).start()

    def _pipe(self, src, dst, from_hub, state):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if from_hub and state["stalled"]:
                    continue
                if from_hub and self.armed == "after-hello" and b'"hello"}' in data:
                    # Everything up to the end of the greeting, then the connection ends: the
                    # replays that follow it never arrive.
                    self.armed = None
                    self.cuts += 1
                    dst.sendall(data[: data.index(b'"hello"}') + len(b'"hello"}')])
                    break
                if from_hub and self.armed in ("close", "stall") and b"ring" in data:
                    mode, self.armed = self.armed, None
                    self.cuts += 1
                    dst.sendall(data[: max(1, len(data) // 2)])
                    if mode == "close":
                        break
                    state["stalled"] = True
                    continue
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def close(self):
        self.server.close()


def sc_cut_frame():
    """A ring frame cut in half by the network: the rest never comes, and the connection either
    closes or goes silent. The ring must still arrive once the link is back (the hub replays
    from the cursor, which the cut frame never moved)."""
    s = Scenario("frame-cut-in-half")
    s.hub.start()
    s.app.pair(s.hub)
    proxy = CuttingProxy(s.hub.port)
    s.app.edit(base_url=f"http://127.0.0.1:{proxy.port}",
               settings=json.dumps({"check_in_seconds": 15}))
    s.app.start()
    if not live(s.hub):
        raise RuntimeError("the program never went live")
    ids = []
    for mode in ("close", "stall", "close", "stall"):
        proxy.armed = mode
        connects = s.hub.connects()
        ids += ring(s.hub, 1, title=f"cut, {mode}")
        wait_for(lambda: s.hub.connects() > connects, 120)
        live(s.hub, 60)
        s.app.sample()
    # A link that ends right after the greeting, before the replays behind it.
    s.hub.control("refuse", {"status": 503})
    s.hub.control("drop", {"mode": "abort"})
    backlog = ring(s.hub, 3, title="behind the greeting")
    proxy.armed = "after-hello"
    s.hub.control("refuse", {"status": 0})
    wait_for(lambda: proxy.armed is None, 120)
    live(s.hub, 60)
    time.sleep(5)
    ids += backlog
    missing = settle(s.app, s.hub, ids, 30)
    rung = rung_ids(s.app)
    s.tried = proxy.cuts
    s.lost = len([i for i in ids if i not in rung])
    got = receipts_by_id(s.hub)
    s.note = (f"{proxy.cuts} cuts (2 closed and 2 silent mid-ring, 1 after the greeting); "
              f"not rung {s.lost} ({len([i for i in backlog if i not in rung])} of the 3 behind "
              f"the greeting); receipts missing {len(missing)}; "
              f"receipts twice {sum(c - 1 for c in got.values() if c > 1)}; "
              f"heartbeat drops {s.app.logtext().count('Heartbeat timed out')}")
    s.end()
    proxy.close()
    return s


def sc_clock_jumps():
    """The system time jumps an hour ahead and a minute back under the running program
    (libfaketime with an offset file read on every call; the monotonic clock is left alone, as a
    real change of the system time leaves it)."""
    s = Scenario("clock-jumps-+1h-and--1min")
    if not os.path.exists(FAKETIME):
        raise RuntimeError("libfaketime is not installed (apt-get install libfaketime)")
    offset = os.path.join(s.scratch, "offset")
    with open(offset, "w") as f:
        f.write("+0\n")
    s.hub.start()
    s.app.pair(s.hub)
    s.app.edit(settings=json.dumps({"check_in_seconds": 15}))
    s.app.start({"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": offset,
                 "FAKETIME_NO_CACHE": "1", "DONT_FAKE_MONOTONIC": "1"})
    if not live(s.hub):
        raise RuntimeError("the program never went live")
    sent = []
    for jump in ("+3600", "-60", "+3540"):
        with open(offset, "w") as f:
            f.write(jump + "\n")
        sent += ring(s.hub, 2, title=f"after {jump}", ttl=100000)
        time.sleep(50)  # three heartbeat periods
        s.app.sample()
    missing = settle(s.app, s.hub, sent)
    s.tried = 3
    s.lost = len(missing)
    drops = s.app.logtext().count("Heartbeat timed out")
    s.note = (f"connects {s.hub.connects()} (1 = never dropped); heartbeat drops {drops}; "
              f"rings lost {len(missing)}")
    s.end()
    return s


def sc_keyring_vanishes():
    """The secret service holds the token, then goes away while the program runs."""
    s = Scenario("secret-service-vanishes")
    keyring = popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"\n")
    keyring.stdin.close()
    time.sleep(2)
    s.begin()
    in_keyring = "device_token" not in s.app.read()
    # Each phase waits for its receipts: a receipt whose link drops before it is sent is not
    # sent again (only dismissals are queued), which is the protocol, not the fault tried here.
    ids = ring(s.hub, 2, title="keyring up")
    missing = settle(s.app, s.hub, ids)
    keyring.kill()
    keyring.wait()
    gone = ring(s.hub, 2, title="keyring gone")
    missing += settle(s.app, s.hub, gone)
    ids += gone
    s.hub.control("drop", {"mode": "abort"})
    back = live(s.hub, 30)
    after = ring(s.hub, 2, title="after reconnect")
    missing += settle(s.app, s.hub, after)
    ids += after
    s.tried = len(ids)
    s.lost = len(missing)
    s.note = (f"token in keyring {in_keyring}; link back after the keyring went {bool(back)}; "
              f"rings lost {len(missing)}")
    s.end()
    return s


def sc_valgrind():
    """The real program under valgrind memcheck: a backlog replay, ringer loops, a slow and a
    failing device API; reports memcheck's error and leak summary."""
    s = Scenario("valgrind-real-program")
    vglog = os.path.join(s.scratch, "memcheck.txt")
    supp = os.path.join(ROOT, "tests/valgrind.supp")
    s.hub.start()
    s.app.pair(s.hub)
    s.hub.control("chimes", {"chime": {"slug": "loop", "name": "Loop", "version": 1, "spec": {
        "audio": {"source": "builtin:chime", "loop": 4},
        "notify": {"requireAck": True, "ringSeconds": 20}}}})
    s.app.start({"QT_ENABLE_REGEXP_JIT": "0"},
                ["valgrind", "--tool=memcheck", "--leak-check=full",
                 "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite",
                 f"--suppressions={supp}", "--num-callers=30", f"--log-file={vglog}"])
    if not live(s.hub, 300):
        raise RuntimeError("the program never went live under valgrind")
    ids = []
    # Ringer loops: an alarm that waits for acknowledgement, answered elsewhere after a while.
    loop = ring(s.hub, 1, chime="loop", title="loops")
    time.sleep(20)
    s.hub.control("answered", {"id": loop[0]})
    ids += loop
    # A backlog replay.
    s.hub.control("refuse", {"status": 503})
    s.hub.control("drop", {"mode": "abort"})
    ids += ring(s.hub, 40, title="backlog")
    s.hub.control("refuse", {"status": 0})
    live(s.hub, 300)
    missing = settle(s.app, s.hub, ids, 300)
    # A slow device API (held past the client's 15 s limit) and a failing one.
    s.hub.control("hold", {"enabled": True})
    slow = ring(s.hub, 1, chime="unknown-slow")
    time.sleep(25)
    s.hub.control("hold", {"enabled": False})
    s.hub.control("release", {})
    s.hub.control("reply", {"path": "/v1/device/sync", "status": 500, "body": "{}", "times": 3})
    failing = ring(s.hub, 1, chime="unknown-failing")
    missing += settle(s.app, s.hub, slow + failing, 300)
    ids += slow + failing
    s.app.sample()
    s.app.stop()
    s.hub.stop()
    text = open(vglog, errors="replace").read() if os.path.exists(vglog) else ""
    summary = [line.split("== ", 1)[-1].strip() for line in text.splitlines()
               if "ERROR SUMMARY" in line or "definitely lost:" in line or
               "indirectly lost:" in line or "possibly lost:" in line]
    s.tried = len(ids)
    s.lost = len(missing)
    s.note = "; ".join(summary) + f"; log {vglog}"
    return s


SCENARIOS = {
    "sigkill": sc_sigkill_history,
    "readonly": sc_readonly_config,
    "diskfull": sc_disk_full,
    "bigframe": sc_big_frame,
    "malformed": sc_malformed,
    "silent": sc_silent_upgrade,
    "pairing": sc_pairing_bodies,
    "sync": sc_sync_bodies,
    "hubring": lambda: sc_hub_restart("mid-ring"),
    "hubreplay": lambda: sc_hub_restart("mid-replay"),
    "clock": sc_clock_jumps,
    "cut": sc_cut_frame,
    "keyring": sc_keyring_vanishes,
    "valgrind": sc_valgrind,
    "reconnects": lambda: sc_reconnects(int(os.environ.get("CHAOS_RECONNECTS", "30"))),
}


def main():
    global BUILD, VERBOSE
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=BUILD)
    parser.add_argument("-v", "--verbose", action="store_true")
    parser.add_argument("scenarios", nargs="*")
    args = parser.parse_args()
    BUILD = os.path.abspath(args.build)
    VERBOSE = args.verbose
    names = args.scenarios or list(SCENARIOS)
    rows = []
    print(f"{'fault':34} {'tried':>6} {'lost':>5} {'crash':>5} {'peak RSS':>9}  note", flush=True)
    for name in names:
        try:
            s = SCENARIOS[name]()
            r = s.row()
        except Exception as error:  # a scenario that could not run says so in its row
            r = {"fault": name, "tried": 0, "lost": -1, "crashes": -1, "rss": 0,
                 "note": f"did not run: {error}"}
        end_started()
        rows.append(r)
        print(f"{r['fault']:34} {r['tried']:>6} {r['lost']:>5} {r['crashes']:>5} "
              f"{r['rss'] // 1024:>6} MiB  {r['note']}", flush=True)
    return 0 if all(r["lost"] == 0 and r["crashes"] == 0 for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
