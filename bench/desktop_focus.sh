#!/usr/bin/env bash
# Ring -> card focused on real desktops: for each compositor (headless sway, GNOME Shell, KWin, as
# tests/desktops runs them) RINGS rings (default 20) to the program in the tray while another
# program has the focus (a fresh window of it for each ring), each acknowledged by Return.
# Prints, per compositor and platform, the time from the ring's frame leaving the hub to the
# window's activation: p50, p99 and the worst, and how many rings Return acknowledged (the card
# had the keyboard).
#   bench/desktop_focus.sh [sway] [gnome] [kwin]     PLATFORMS="wayland xcb" RINGS=20 BUILD_DIR=build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${OUT:-$(mktemp -d /tmp/tallowin-focus-bench.XXXXXX)}
rings=${RINGS:-20}
desks=("$@")
[ ${#desks[@]} -gt 0 ] || desks=(sway gnome kwin)
mkdir -p "$out" && chmod 755 "$out"
all="$out/all.txt"
: >"$all"
for platform in ${PLATFORMS:-wayland xcb}; do
    for desk in "${desks[@]}"; do
        DESK_MODE=bench RINGS=$rings PLATFORMS=$platform OUT="$out/run" \
            bash "$here/../tests/desktops/run.sh" "$desk" >"$out/$desk-$platform.log" 2>&1 ||
            echo "$desk $platform: the run failed (log: $out/$desk-$platform.log)" >&2
        grep '^bench ' "$out/run/results.txt" >>"$all" || true
    done
done
printf '%-6s %-8s %6s %8s %8s %8s %s\n' desktop platform rings p50_ms p99_ms max_ms acknowledged
for platform in ${PLATFORMS:-wayland xcb}; do
    for desk in "${desks[@]}"; do
        awk -v d="$desk" -v p="$platform" '$2 == d && $3 == p' "$all" >"$out/cell"
        n=$(wc -l <"$out/cell")
        acked=$(grep -c ' acknowledged$' "$out/cell" || true)
        timed=$(awk '$4 != "none" { print $4 }' "$out/cell" | sort -n)
        count=$(printf '%s\n' "$timed" | grep -c . || true)
        if [ "$count" -eq 0 ]; then
            printf '%-6s %-8s %6s %8s %8s %8s %s/%s\n' "$desk" "$platform" "$n" - - - "$acked" "$n"
            continue
        fi
        # Nearest rank.
        pick() { printf '%s\n' "$timed" | sed -n "$(awk -v q="$1" -v n="$count" 'BEGIN { r = int(q * n + 0.999999); if (r < 1) r = 1; print r }')p"; }
        printf '%-6s %-8s %6s %8s %8s %8s %s/%s%s\n' "$desk" "$platform" "$n" "$(pick 0.5)" "$(pick 0.99)" \
            "$(printf '%s\n' "$timed" | tail -1)" "$acked" "$n" \
            "$([ "$count" -lt "$n" ] && echo " ($((n - count)) never activated)")"
    done
done
echo "raw figures: $all"
