#!/usr/bin/env bash
# The scenarios on KWin (virtual output, Xwayland) with plasmashell as notification server and
# tray host. Runs inside a session bus of its own: started by run.sh.
set -euo pipefail
DESK=kwin
source "$(dirname "$0")/lib.sh"
trap cleanup EXIT

desk_start() {
    # The packaged binary carries a file capability that exec refuses here; a copy has none.
    cp "$(command -v kwin_wayland)" "$scratch/kwin_wayland"
    # KWin hands its restricted Wayland interfaces to the programs whose desktop entry asks for them
    # (plasmashell's does: without those checks KWin counts it as any other program and refuses it
    # activation tokens); the harness's fake input asks for its own the same way.
    export KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1
    mkdir -p "$XDG_DATA_HOME/applications"
    printf '[Desktop Entry]\nType=Application\nName=desk-fake-input\nNoDisplay=true\nExec=%s\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n' \
        "$(readlink -f "$build/tests/desktops/desk-fake-input")" >"$XDG_DATA_HOME/applications/desk-fake-input.desktop"
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true
    # KWin hands its displays to the program it starts: that one writes them down and waits.
    printf '#!/bin/sh\necho $$ >"%s/child.pid"\nprintf "%%s\\n%%s\\n" "$WAYLAND_DISPLAY" "$DISPLAY" >"%s/displays"\nexec sleep infinity\n' \
        "$scratch" "$scratch" >"$scratch/kwin-child"
    chmod +x "$scratch/kwin-child"
    start_bg "$scratch/kwin.log" "$scratch/kwin_wayland" --virtual --width 1280 --height 800 \
        --no-lockscreen --xwayland --socket "desk-kwin-$$" "$scratch/kwin-child"
    wait_for 30 test -s "$scratch/displays" ||
        { note "kwin did not start"; cat "$scratch/kwin.log" >&2; return 1; }
    # KWin leaves the program it started behind when it ends.
    started+=($(cat "$scratch/child.pid"))
    export WAYLAND_DISPLAY DISPLAY
    WAYLAND_DISPLAY=$(sed -n 1p "$scratch/displays")
    DISPLAY=$(sed -n 2p "$scratch/displays")
    start_bg "$scratch/kactivitymanagerd.log" /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd
    start_bg "$scratch/kded5.log" kded5
    # The tray's watcher is a module of kded, loaded at a full session's start.
    wait_for 20 dbus-send --session --print-reply --dest=org.kde.kded5 /kded \
        org.kde.kded5.loadModule string:statusnotifierwatcher ||
        { note "kded did not load the tray's watcher"; return 1; }
    QT_QPA_PLATFORM=wayland start_bg "$scratch/plasmashell.log" plasmashell --no-respawn
    wait_for 40 bash -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.Notifications |
        grep -q . && dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher | grep -q true' ||
        {
            note "plasmashell did not take the notifications and the tray; names on the bus:"
            dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.ListNames | grep -o '"[^"]*"' | tr '\n' ' ' >&2
            return 1
        }
    sleep 3
}
desk_key() {
    case $1 in
    Return) "$build/tests/desktops/desk-fake-input" key 28 ;;
    Escape) "$build/tests/desktops/desk-fake-input" key 1 ;;
    x) "$build/tests/desktops/desk-fake-input" key 45 ;;
    esac
}
desk_click() { "$build/tests/desktops/desk-fake-input" click "$1" "$2"; }
# Plasma's popups open in the bottom right corner, above the panel.
desk_notice_at() { echo 1100 650; }
# Plasma's token brings the window forward as it is under Wayland; an X11 window appears anew.
desk_notice_raise() { [ "$1" = wayland ] && echo direct || echo remap; }
desk_shot() { "$build/tests/desktops/desk-dbus" kwin-shot "$1"; }
dnd_pid=""
desk_dnd() {
    # Plasma's do-not-disturb is an inhibition of its notification server, held while its holder
    # lives.
    if [ "$1" = on ]; then
        "$build/tests/desktops/desk-dbus" inhibit >"$scratch/inhibit.log" 2>&1 &
        dnd_pid=$!
        started+=($dnd_pid)
        wait_for 5 grep -q inhibited "$scratch/inhibit.log" || { note "no inhibition: $(cat "$scratch/inhibit.log")"; }
    else
        [ -n "$dnd_pid" ] && stop_pid "$dnd_pid"
        dnd_pid=""
    fi
}
desk_focused() { echo "-"; }

run_session kwin
