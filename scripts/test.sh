#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the whole test suite.
#   BUILD_DIR=build   where to build
#   SANITIZE=1        build with AddressSanitizer + UndefinedBehaviorSanitizer
#   WERROR=1          treat warnings as errors
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DTALLOWIN_SANITIZE=$([ "${SANITIZE:-0}" = 1 ] && echo ON || echo OFF) \
    -DTALLOWIN_WERROR=$([ "${WERROR:-0}" = 1 ] && echo ON || echo OFF) >/dev/null
cmake --build "$build"
if [ "${SANITIZE:-0}" = 1 ]; then
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
# The tests that need a desktop (notification daemon, audio server, session bus) get one of their
# own; everything they start is stopped again when they end.
exec bash tests/e2e/desktop-session.sh ctest --test-dir "$build" --output-on-failure -j2
