#!/usr/bin/env bash
# The scenarios on headless GNOME Shell (virtual monitor, Xwayland), the shell being its own
# notification server; GNOME has no tray. Runs inside a session bus of its own: started by run.sh.
set -euo pipefail
DESK=gnome
source "$(dirname "$0")/lib.sh"
trap cleanup EXIT

keys_pid=""
desk_start() {
    # The shell aborts when the machine has seats but no system bus: give it a stand-in of its own.
    cat >"$scratch/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$scratch/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    start_bg "$scratch/system-bus.log" dbus-daemon --nofork --config-file="$scratch/system-bus.conf"
    wait_for 10 test -S "$scratch/system_bus_socket" || { note "no stand-in system bus"; return 1; }
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/system_bus_socket"
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
    gsettings set org.gnome.desktop.notifications show-banners true
    start_bg "$scratch/shell.log" gnome-shell --headless --wayland --virtual-monitor 1280x800 \
        --wayland-display "desk-gnome-$$"
    export WAYLAND_DISPLAY="desk-gnome-$$"
    wait_for 40 bash -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetNameOwner string:org.gnome.Shell.Screenshot' ||
        { note "gnome-shell did not start"; tail -30 "$scratch/shell.log" >&2; return 1; }
    wait_for 20 bash -c 'ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*' ||
        { note "no Xwayland"; return 1; }
    export XAUTHORITY DISPLAY
    XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -1)
    DISPLAY=$(grep -o 'Using public X11 display :[0-9]*' "$scratch/shell.log" | grep -o ':[0-9]*' | tail -1)
    [ -n "$DISPLAY" ] || { note "no X display in the shell's log"; return 1; }
    # Clicks go through a screen-cast stream of the remote-desktop session, which needs PipeWire.
    start_bg "$scratch/pipewire.log" pipewire
    wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { note "pipewire did not start"; return 1; }
    # One remote-desktop session types every key and clicks.
    mkfifo "$scratch/keys"
    "$build/tests/desktops/desk-dbus" gnome-keys <"$scratch/keys" >"$scratch/keys.log" 2>&1 &
    keys_pid=$!
    started+=($keys_pid)
    exec 7>"$scratch/keys"
    wait_for 10 grep -q ready "$scratch/keys.log" || { note "no remote-desktop session: $(cat "$scratch/keys.log")"; return 1; }
    # The shell starts in the overview.
    desk_key Escape
    sleep 1
}
desk_key() {
    local before
    before=$(grep -c typed "$scratch/keys.log" || true)
    echo "$1" >&7
    wait_for 5 bash -c "[ \$(grep -c typed '$scratch/keys.log') -gt $before ]"
}
desk_click() {
    local before
    before=$(grep -c clicked "$scratch/keys.log" || true)
    echo "click $1 $2" >&7
    wait_for 5 bash -c "[ \$(grep -c clicked '$scratch/keys.log') -gt $before ]"
}
# The shell's banners drop down from the middle of the top bar.
desk_notice_at() { echo 640 70; }
# The shell hands out no activation token with the click: the window comes forward by appearing anew.
desk_notice_raise() { echo remap; }
desk_shot() { "$build/tests/desktops/desk-dbus" gnome-shot "$1"; }
desk_dnd() {
    local banners
    banners=$([ "$1" = on ] && echo false || echo true)
    gsettings set org.gnome.desktop.notifications show-banners "$banners"
    [ "$(gsettings get org.gnome.desktop.notifications show-banners)" = "$banners" ] ||
        note "show-banners did not become $banners"
}
desk_focused() { echo "-"; }

run_session gnome-shell
