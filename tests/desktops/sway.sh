#!/usr/bin/env bash
# The scenarios on headless sway, with swaybar as the tray host and mako as the notification
# server. Runs as an unprivileged user (sway refuses root) inside a session bus of its own:
# started by run.sh.
set -euo pipefail
DESK=sway
source "$(dirname "$0")/lib.sh"
trap cleanup EXIT

desk_start() {
    cat >"$scratch/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x800
xwayland enable
default_border normal
bar {
    position top
    status_command while true; do date +%H:%M; sleep 60; done
}
exec mako --default-timeout 0
exec printf '%s\n' "\$DISPLAY" >"$scratch/display"
CONF
    mkdir -p "$XDG_CONFIG_HOME/mako"
    printf '[mode=do-not-disturb]\ninvisible=1\n' >"$XDG_CONFIG_HOME/mako/config"
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        start_bg "$scratch/sway.log" sway $([ -n "${DESK_DEBUG:-}" ] && echo -d) -c "$scratch/sway.conf"
    wait_for 15 bash -c 'ls "$XDG_RUNTIME_DIR"/wayland-* && ls "$XDG_RUNTIME_DIR"/sway-ipc.*' ||
        { note "sway did not start"; cat "$scratch/sway.log" >&2; return 1; }
    export WAYLAND_DISPLAY SWAYSOCK
    WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-? | head -1)")
    SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.* | head -1)
    # Xwayland starts on its first client; sway tells the programs it starts its display.
    wait_for 10 test -s "$scratch/display" || { note "sway started no program"; return 1; }
    export DISPLAY
    DISPLAY=$(cat "$scratch/display")
    [ -n "$DISPLAY" ] || { note "sway has no Xwayland display"; return 1; }
    # The headless seat has a keyboard only while a virtual-keyboard client exists.
    start_bg "$scratch/wtype.log" wtype -s 36000000
    wait_for 10 bash -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q true' ||
        { note "mako did not take the notification service"; return 1; }
    wait_for 10 bash -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher | grep -q true' ||
        { note "swaybar did not take the tray"; return 1; }
}
desk_key() { wtype -k "$1"; }
desk_click() { "$build/tests/desktops/desk-virtual-pointer" click "$1" "$2"; }
# mako draws its notifications in the top right corner, below the bar.
desk_notice_at() { echo 1120 60; }
# mako's activation token is refused (wlroots grants none to a surface without the keyboard, and
# mako's popup does not have it): the window comes forward by appearing anew, which sway focuses.
desk_notice_raise() { echo remap; }
desk_shot() { grim "$1"; }
desk_dnd() { makoctl mode -s "$([ "$1" = on ] && echo do-not-disturb || echo default)" >/dev/null; }
desk_floats_at() {
    [ -n "$1" ] && swaymsg -t get_tree | jq -e --arg size "$1" '[.. | objects | select(.focused? == true)
        | select(.type == "floating_con" and "\(.window_rect.width)x\(.window_rect.height)" == $size)]
        | length == 1' >/dev/null
}
desk_focused() {
    swaymsg -t get_tree | jq -r '.. | objects | select(.focused? == true) |
        "\(.name) [\(.app_id // .window_properties.class // "-")] \(.rect.width)x\(.rect.height) floating=\(.type == "floating_con")"' 2>/dev/null | head -1
}

run_session sway
