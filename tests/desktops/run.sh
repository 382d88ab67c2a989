#!/usr/bin/env bash
# Runs the alarm scenarios on real compositors, each in a private session of its own (runtime
# directory, HOME, session bus, audio server with a null sink, local hub), as an unprivileged
# user, and checks the table of results.
#   tests/desktops/run.sh [sway] [gnome] [kwin]      (default: all three)
#   BUILD_DIR=build  OUT=<dir for screenshots, logs and the table>  DESK_UID=4711
#   PROGRAM_BUILD=<another build tree whose programs to run, e.g. to compare with a former one>
#   PLATFORMS="wayland xcb"  SCENARIOS="alone tray behind tray+dnd notice"  to run fewer (or nocard)
# Exits non-zero when a compositor does not start or a scenario ends otherwise than expected.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
program_build=$(cd "${PROGRAM_BUILD:-$build}" && pwd)
out=${OUT:-$build/desktops}
uid=${DESK_UID:-4711}
desks=("$@")
[ ${#desks[@]} -gt 0 ] || desks=(sway gnome kwin)

for helper in "$build/tests/desktops/desk-dbus" "$build/tests/desktops/desk-fake-input" \
    "$build/tests/desktops/desk-virtual-pointer"; do
    [ -x "$helper" ] || { echo "desktops: $helper is not built (scripts/install-desktops.sh, then cmake)" >&2; exit 1; }
done
# The sessions run as another user, who must reach the build and the scripts. In a clone under a
# folder closed to others (mktemp -d, /root) it gets the one capability that lets it search folders
# and read files, and nothing more.
caps=()
reaches() {
    setpriv --reuid="$uid" --regid="$uid" --clear-groups "${caps[@]}" \
        stat "$program_build/src/host/tallowin" "$here/lib.sh" >/dev/null 2>&1
}
if ! reaches; then
    caps=(--inh-caps=+dac_read_search --ambient-caps=+dac_read_search)
    if ! reaches; then
        echo "desktops: user $uid cannot reach $program_build/src/host/tallowin" >&2
        exit 1
    fi
fi
# What a session leaves behind (services that the desktop started on its bus outlive it, and
# would write into this run's output later): each process of the session's user whose
# environment names the session's scratch folder, ended by its PID.
end_leftovers() { # end_leftovers SCRATCH
    local pid
    for pid in $(pgrep -u "$uid" || true); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "scratch=$1" || continue
        kill "$pid" 2>/dev/null || true
    done
}
rm -rf "$out" && mkdir -p "$out" && chmod 755 "$out"
results="$out/results.txt"
: >"$results"
status=0
for desk in "${desks[@]}"; do
    scratch=$(mktemp -d "/tmp/tallowin-$desk.XXXXXX")
    mkdir -p "$scratch/home" "$scratch/runtime" "$out/$desk"
    chmod 700 "$scratch/runtime"
    # A passwd entry for the session's user without touching /etc/passwd.
    echo "desk:x:$uid:$uid:desk:$scratch/home:/bin/bash" >"$scratch/passwd"
    echo "desk:x:$uid:" >"$scratch/group"
    chown -R "$uid:$uid" "$scratch" "$out/$desk"
    chmod 644 "$results" && chown "$uid:$uid" "$results"
    begin=$SECONDS
    rc=0
    setpriv --reuid="$uid" --regid="$uid" --clear-groups "${caps[@]}" \
        env -i PATH="$PATH" LANG=C.UTF-8 HOME="$scratch/home" USER=desk LOGNAME=desk \
        XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/.config" \
        XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" \
        LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$scratch/passwd" \
        NSS_WRAPPER_GROUP="$scratch/group" \
        DESK_MODE="${DESK_MODE:-}" RINGS="${RINGS:-}" DESK_DEBUG="${DESK_DEBUG:-}" PLATFORMS="${PLATFORMS:-}" SCENARIOS="${SCENARIOS:-}" scratch="$scratch" build="$build" program_build="$program_build" shots="$out/$desk" results="$results" \
        dbus-run-session -- bash "$here/$desk.sh" || rc=$?
    end_leftovers "$scratch"
    echo "== $desk: $((SECONDS - begin)) s, exit $rc" | tee -a "$out/times.txt"
    [ "$rc" -eq 0 ] || { status=1; echo "desktops: $desk failed (exit $rc), logs in $scratch" >&2; continue; }
    # DESK_DEBUG keeps the session's logs (the compositor's among them).
    [ -n "${DESK_DEBUG:-}" ] && echo "desktops: $desk's logs in $scratch" >&2 || rm -rf "$scratch"
done
cat "$results"
exit $status
