#!/usr/bin/env bash
# Installs the desktops that tests/desktops runs the program in (Debian 12): headless sway with its
# bar and notification server, GNOME Shell, KWin with plasmashell, their X servers, Qt's Wayland
# platform, and the tools the scenarios drive and watch them with.
set -euo pipefail
packages=(
    qt6-wayland qtwayland5 xwayland
    sway grim mako-notifier wtype weston
    gnome-shell mutter gjs libglib2.0-bin dconf-service dconf-gsettings-backend
    # GNOME's clicks go through a screen-cast stream, which needs a PipeWire daemon
    pipewire-bin
    kwin-wayland plasma-workspace plasma-desktop kded5 kactivitymanagerd
    # building the harness's own clients: KWin's fake-input protocol, wlroots' virtual pointer
    libwayland-dev wayland-utils plasma-wayland-protocols
    # sessions as an unprivileged user with no entry in /etc/passwd, their sound and the hub
    libnss-wrapper util-linux dbus pulseaudio pulseaudio-utils sox jq curl libnotify-bin
)
exec bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
