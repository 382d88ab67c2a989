#!/usr/bin/env bash
# Chaos runs of the real program against the local hub, in a private desktop (on demand, not in
# ctest; takes several minutes). Needs root for the tmpfs of the read-only and disk-full runs.
#   bash tests/chaos/chaos.sh [--build DIR] [-v] [scenario ...]
# Scenarios: sigkill readonly diskfull bigframe malformed silent pairing sync hubring hubreplay
# reconnects clock keyring (all when none is named). CHAOS_RECONNECTS sets the reconnect count.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tests/e2e/desktop-session.sh python3 tests/chaos/chaos.py "$@"
