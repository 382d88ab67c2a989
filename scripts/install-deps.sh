#!/usr/bin/env bash
# Installs what building, testing and running Tallowin needs on Debian 12.
set -euo pipefail
packages=(
    build-essential cmake ninja-build
    qt6-base-dev qt6-websockets-dev qt6-multimedia-dev qt6-httpserver-dev qcoro-qt6-dev
    qtkeychain-qt6-dev qt6-qpa-plugins libpulse-dev pkg-config
    # the X11 tray's arrival, and activating the window on X11 with a desktop's startup id
    libxcb1-dev
    # the desktop the app and its tests run against
    xvfb xdotool x11-utils imagemagick dbus dunst trayer openbox pulseaudio pulseaudio-utils sox
    gnome-keyring libsecret-tools openssl curl
    # what a screen reader hears: the accessibility bus and a client of it (e2e.screen_reader)
    at-spi2-core python3-pyatspi
    # checking the .deb: its desktop entries
    desktop-file-utils
    # a real font for offscreen rendering (tests and tallowin-screenshots)
    fonts-dejavu-core
    # the fuzz targets (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes
    clang libclang-rt-14-dev ccache
)
exec bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
