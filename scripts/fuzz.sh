#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each one from its seed corpus (fuzz/corpus/<target>). Any crash, leak, hang or failed
# property fails the script; the input is kept in <build>/artifacts/<target>/.
#   scripts/fuzz.sh                  a fixed number of executions per target (as CI runs it)
#   scripts/fuzz.sh --long SECONDS   each target for SECONDS, growing <build>/corpus/<target>
#   scripts/fuzz.sh [...] TARGET...  only these targets (fuzz_ring_event ...)
#   BUILD_DIR=build-fuzz   where to build
#   RUNS=N                 executions per target without --long (default 60000, and 4000 for the
#                          targets that open the store from its file for every input)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=0
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --long) seconds=${2:?--long needs a number of seconds}; shift 2 ;;
        -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
        *) targets+=("$1"); shift ;;
    esac
done

bash scripts/install-deps.sh
build=${BUILD_DIR:-build-fuzz}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    "${launcher[@]}" -DTALLOWIN_FUZZ=ON -DTALLOWIN_BUILD_TESTS=OFF -DTALLOWIN_BUILD_BENCH=OFF \
    >/dev/null
cmake --build "$build" --target fuzz-all
echo "built in $(( $(date +%s) - start )) s"

if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/fuzz_*.cpp; do
        name=$(basename "$source" .cpp)
        [ "$name" = fuzz_support ] || targets+=("$name")
    done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

logs="$build/fuzz-logs"
mkdir -p "$logs"
failed=()
printf '%-22s %10s %8s %8s %9s %s\n' target executions cov ft seconds result
for target in "${targets[@]}"; do
    binary="$build/fuzz/$target"
    [ -x "$binary" ] || { echo "no such target: $target" >&2; exit 2; }
    # A long run keeps what it finds for the next one; a smoke run starts from the seeds alone,
    # so that its figures can be compared from one run to the next.
    if [ "$seconds" -gt 0 ]; then
        corpus="$build/corpus/$target"
        limit=(-max_total_time="$seconds")
    else
        corpus=$(mktemp -d)
        case "$target" in
            fuzz_hub_frame|fuzz_preference_file|fuzz_store_value) runs=${RUNS:-4000} ;;
            *) runs=${RUNS:-60000} ;;
        esac
        limit=(-runs="$runs" -seed=1)
    fi
    mkdir -p "$corpus" "$build/artifacts/$target"
    dict=()
    [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
    log="$logs/$target.log"
    began=$(date +%s)
    set +e
    "$binary" "${limit[@]}" "${dict[@]}" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" \
        "$corpus" "fuzz/corpus/$target" >"$log" 2>&1
    status=$?
    set -e
    took=$(( $(date +%s) - began ))
    [ "$seconds" -gt 0 ] || rm -rf "$corpus"
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    result=ok
    if [ "$status" -ne 0 ]; then
        result="FAILED (exit $status, log $log)"
        failed+=("$target")
    fi
    printf '%-22s %10s %8s %8s %9s %s\n' "$target" "${executions:--}" "${cov:--}" "${ft:--}" \
        "$took" "$result"
done

if [ ${#failed[@]} -gt 0 ]; then
    for target in "${failed[@]}"; do
        echo "== $target"
        grep -E 'ERROR|SUMMARY|property failed|runtime error|Test unit written|Base64' \
            "$logs/$target.log" | head -20
    done
    echo "fuzzing found faults in: ${failed[*]}" >&2
    exit 1
fi
echo "fuzzing done in $(( $(date +%s) - start )) s"
