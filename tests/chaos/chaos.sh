#!/usr/bin/env bash
# Chaos runs of the real program against the local hub, in a private desktop (on demand, not in
# ctest; takes several minutes). Needs root for the tmpfs of the read-only and disk-full runs.
#   bash tests/chaos/chaos.sh [--build DIR] [-v] [scenario ...]
# Scenarios: sigkill readonly diskfull bigframe malformed silent pairing sync hubring hubreplay
# cut clock keyring valgrind reconnects (all when none is named). CHAOS_RECONNECTS sets the
# reconnect count (default 30). clock needs libfaketime, valgrind needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tests/e2e/desktop-session.sh python3 tests/chaos/chaos.py "$@"
