#!/usr/bin/env bash
# Runs a command inside a private desktop of its own: a session bus, an X server, a notification
# daemon and an audio server whose default sink is a null sink. Stops exactly what it started.
#   tests/e2e/desktop-session.sh <command> [args...]
# Inside, TALLOWIN_DESKTOP=1 is set, and TALLOWIN_NULL_SINK names the sink's monitor source.
set -euo pipefail

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${TALLOWIN_DESKTOP_BUS:-}" ]; then
    export TALLOWIN_DESKTOP_BUS=1
    exec dbus-run-session -- bash "$0" "$@"
fi

started=()
scratch=$(mktemp -d /tmp/tallowin-desktop.XXXXXX)
cleanup() {
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[$i]}" 2>/dev/null || true
        wait "${started[$i]}" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# X server on a display number it claims itself: sessions started side by side never share one
# (a shared one would end with the first session).
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
started+=($!)
for _ in $(seq 200); do [ -s "$scratch/display" ] && break; sleep 0.05; done
display=$(tr -d '[:space:]' <"$scratch/display")
if [ -z "$display" ]; then
    echo "desktop-session: Xvfb did not start: $(cat "$scratch/xvfb.log")" >&2
    exit 1
fi
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

# Notification daemon. Its context menu (dunstctl context) picks through a script instead of
# dmenu: the entry that contains the text in the file $TALLOWIN_DUNST_PICK names (entries read
# "#Label (summary) [id,key]", so "[7,acknowledge]" picks that action of notification 7), the way a
# user picks one from the menu.
export TALLOWIN_DUNST_PICK="$scratch/dunst-pick"
cat >"$scratch/dunst-menu" <<'MENU'
#!/bin/sh
pick=$(cat "$TALLOWIN_DUNST_PICK" 2>/dev/null)
entries=$(cat)
[ -n "$pick" ] && printf '%s\n' "$entries" | grep -F -m1 -- "$pick"
exit 0
MENU
chmod +x "$scratch/dunst-menu"
cat >"$scratch/dunstrc" <<RC
[global]
    markup = full
    format = "%s\\n%b"
    dmenu = $scratch/dunst-menu
RC
dunst -config "$scratch/dunstrc" >"$scratch/dunst.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
        grep -q true && break
    sleep 0.05
done

# Audio server with a null sink as the default output.
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-null-sink sink_name=tallowin_null rate=22050" \
    --load="module-native-protocol-unix" \
    --load="module-always-sink" >"$scratch/pulse.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink tallowin_null >/dev/null 2>&1 || true
export TALLOWIN_NULL_SINK=tallowin_null.monitor
export TALLOWIN_DESKTOP=1

"$@"
