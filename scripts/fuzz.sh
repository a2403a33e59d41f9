#!/usr/bin/env bash
# Fuzzes the datagram answer (link/answer.h) with libFuzzer under the address
# and undefined-behaviour sanitizers: builds fuzz/ with clang into build-fuzz
# and runs the fuzzer over a copy of the seed corpus for the given time.
# Usage: scripts/fuzz.sh [seconds]        (default 60)
# Exits non-zero when the fuzzer stops on a crash, a broken rule or a
# timeout; the input that did it is left in build-fuzz/artifacts/. Replay it
# with: build-fuzz/answer_fuzzer FILE   (VAK_FUZZ_TRACE=1 prints every reply)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [seconds]" >&2
  exit 2
fi

scripts/install-deps.sh clang-14 libclang-rt-14-dev libcli11-dev

build=build-fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14
cmake --build "$build" -j "$(nproc)"

# The fuzzer adds what it finds to its corpus: work on a copy, so the seeds
# in the tree stay as they are.
corpus="$build/corpus"
artifacts="$build/artifacts"
rm -rf "$corpus"
mkdir -p "$corpus" "$artifacts"
cp fuzz/corpus/* "$corpus/"

log="$build/fuzz.log"
echo "== answer_fuzzer: ${seconds} s over $(ls "$corpus" | wc -l) seeds"
set +e
ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  "$build/answer_fuzzer" -max_total_time="$seconds" -max_len=4200 -timeout=10 \
  -dict=fuzz/answer.dict -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$log" 2>&1
status=$?
set -e

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
echo "executions: ${executions:-?} in ${seconds} s (${per_second:-?}/s), ${coverage:-cov: ?}, corpus now $(ls "$corpus" | wc -l) inputs"
if [ "$status" -ne 0 ]; then
  grep -E 'broken rule|input \(|ERROR: |SUMMARY: |runtime error|Test unit written' "$log" | head -20 || true
  echo "FAILED: the fuzzer stopped (exit $status); the full output is in $log"
  exit 1
fi
echo "OK: no crash and no broken rule"
