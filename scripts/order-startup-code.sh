#!/usr/bin/env bash
# Lists the app library's code that runs from start until the program waits in the tray
# (src/app/startup-code.txt). Optimised builds link that code first, so that the waiting program
# keeps a few pages of the library's code resident instead of nearly all of them (the kernel maps
# a touched page's neighbours, 64 KiB at a time). A stale list costs only memory, never
# correctness; rerun this after changing what the program does at start:
#   BUILD_DIR=build-order bash scripts/order-startup-code.sh
# It builds tallowin, tallowin-hub and tallowin-pair, pairs a scratch configuration with a hub on
# loopback, runs the program under callgrind in a private desktop with a tray for
# $ORDER_SECONDS (default 75) seconds and stops it, and maps the library's functions that ran
# (the short stop included) to the sections the linker sees. ORDER_KEEP=1 keeps the scratch
# folder with callgrind's output. Needs valgrind, openbox and trayer.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-order}
seconds=${ORDER_SECONDS:-75}
list=src/app/startup-code.txt

if [ -z "${TALLOWIN_DESKTOP:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target tallowin tallowin-hub tallowin-pair
    exec tests/e2e/desktop-session.sh bash "$0"
fi

scratch=$(mktemp -d /tmp/tallowin-order.XXXXXX)
started=()
cleanup() {
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[$i]}" 2>/dev/null || true
        wait "${started[$i]}" 2>/dev/null || true
    done
    [ -n "${ORDER_KEEP:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT

# The program waits in a tray, as on a user's desktop.
openbox >/dev/null 2>&1 &
started+=($!)
trayer --edge top --align right --widthtype pixel --width 48 --heighttype pixel --height 24 \
    >/dev/null 2>&1 &
started+=($!)

port=$((20000 + RANDOM % 20000))
"$build/tools/hub/tallowin-hub" --port "$port" --pairing-code ORDER-1 >"$scratch/hub.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do grep -q '^listening ' "$scratch/hub.log" && break; sleep 0.05; done
export XDG_CONFIG_HOME="$scratch/config"
"$build/tools/pair/tallowin-pair" --server "http://127.0.0.1:$port" --code ORDER-1 \
    --name "Start-up order" >/dev/null

valgrind --tool=callgrind --demangle=no --compress-strings=no \
    --callgrind-out-file="$scratch/callgrind.out.%p" \
    "$build/src/host/tallowin" --hidden >"$scratch/app.log" 2>&1 &
app=$!
sleep "$seconds"
kill -TERM "$app"
wait "$app" || true

library=$(ls "$build"/src/app/libtallowin-app.so)
nm --defined-only "$library" >"$scratch/symbols"
python3 - "$scratch/callgrind.out.$app" "$scratch/symbols" "$build/src/app/tallowin-app.map" \
    >"$list.new" <<'PY'
import bisect, re, sys

calls, symbols, link_map = sys.argv[1:4]

# Functions of the library that ran, in the order callgrind lists them.
ran, objects, current = [], {}, None
for line in open(calls, errors="replace"):
    if line.startswith(("ob=", "cob=")):
        # "ob=(id) name" names an object once, "ob=(id)" refers back to it, "ob=name" is plain.
        value = line.split("=", 1)[1].rstrip("\n")
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if m and m.group(2):
            objects[m.group(1)] = m.group(2)
        if line.startswith("ob="):
            current = objects.get(m.group(1), "") if m else value
    elif line.startswith("fn=") and current and current.endswith("libtallowin-app.so"):
        name = re.sub(r"^\(\d+\) ?", "", line[3:].rstrip("\n"))
        if name:
            ran.append(re.sub(r"'\d+$", "", name))

address = {}
for line in open(symbols):
    parts = line.split()
    if len(parts) == 3 and parts[1] in "tTwW":
        address.setdefault(parts[2], int(parts[0], 16))

# Input sections of the library's code, from the link map: a name, then its address and size
# (on the same line, or on the next when the name is long).
sections, pending = [], None
for line in open(link_map, errors="replace"):
    m = re.match(r"^ (\.text\S*)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S)?", line)
    if m:
        if m.group(2):
            sections.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1)))
            pending = None
        else:
            pending = m.group(1)
        continue
    m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S", line)
    if pending and m:
        sections.append((int(m.group(1), 16), int(m.group(2), 16), pending))
    pending = None
sections.sort()

starts = [s[0] for s in sections]
seen = []
for name in ran:
    at = address.get(name)
    if at is None:
        continue
    i = bisect.bisect_right(starts, at) - 1
    if i >= 0 and at < sections[i][0] + sections[i][1]:
        section = sections[i][2]
        if section not in seen and section not in (".text", ".text.unlikely"):
            seen.append(section)

print("# Sections of the app library's code that run from start until the program waits in the")
print("# tray, written by scripts/order-startup-code.sh. Optimised builds link them first.")
print("\n".join(seen))
PY
mv "$list.new" "$list"
echo "$(grep -c '^\.text' "$list") sections of start-up code in $list"
