#!/usr/bin/env bash
# Runs Tallowin against a local hub on this computer:
#   1. installs what it needs (scripts/install-deps.sh) and builds tallowin, tallowin-hub and
#      tallowin-pair;
#   2. starts tallowin-hub on 127.0.0.1:$HUB_PORT (default 8787) with the pairing code
#      $PAIR_CODE (default LOCAL-0001) and a demo chime ("doorbell") and trigger;
#   3. pairs a scratch configuration with tallowin-pair (XDG_CONFIG_HOME points at a directory
#      of its own, so your real settings are never touched). The hub keeps its devices in memory
#      only, so each run pairs a fresh scratch configuration;
#   4. starts tallowin with its window (the home screen, live against the hub; it also sits in the
#      tray when the desktop has one) and prints how to ring it, plus a second pairing code for
#      trying the pair screen after "Unpair this device".
# Ctrl-C stops the two programs it started and removes the scratch configuration.
#   BUILD_DIR=build HUB_PORT=8787 PAIR_CODE=LOCAL-0001 bash scripts/run-local.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
port=${HUB_PORT:-8787}
code=${PAIR_CODE:-LOCAL-0001}
second_code=${SECOND_PAIR_CODE:-LOCAL-0002}
hub_url="http://127.0.0.1:$port"

bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" --target tallowin tallowin-hub tallowin-pair

started=()
scratch=$(mktemp -d /tmp/tallowin-local.XXXXXX)
cleanup() {
    trap - EXIT INT TERM
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[$i]}" 2>/dev/null || true
        wait "${started[$i]}" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$build/tools/hub/tallowin-hub" --port "$port" --pairing-code "$code" --demo >"$scratch/hub.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do
    grep -q '^listening ' "$scratch/hub.log" 2>/dev/null && break
    kill -0 "${started[0]}" 2>/dev/null || { cat "$scratch/hub.log" >&2; exit 1; }
    sleep 0.05
done

export XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$XDG_CONFIG_HOME"
# The code goes in on standard input: a command line is readable by every local user.
printf '%s\n' "$code" | "$build/tools/pair/tallowin-pair" --server "$hub_url" --name "This desktop"
# A code for pairing again from the app's own pair screen.
curl -fsS -X POST "$hub_url/control/pairing-codes" -H 'X-Tallowin-Control: 1' \
    -d "{\"code\":\"$second_code\"}" >/dev/null

"$build/src/host/tallowin" &
started+=($!)

cat <<TEXT

tallowin runs (pid ${started[1]}) against the local hub at $hub_url: its window shows the home
screen, live. A ring brings the alarm card forward, plays its chime and posts a notification.

Ring it:
  curl -s $hub_url/t/demo-trigger
  curl -s -X POST $hub_url/control/ring -H 'X-Tallowin-Control: 1' -d '{"fields":{"chime":"doorbell","title":"Front door","body":"Someone is at the door"}}'
Hub console (ring with a chosen chime, answer elsewhere, drop the link): $hub_url/
Pair screen: after "Unpair this device", pair again with
  server address: $hub_url
  pairing code:   $second_code
Hub log: $scratch/hub.log
Ctrl-C stops tallowin and the hub.

TEXT
wait "${started[1]}"
