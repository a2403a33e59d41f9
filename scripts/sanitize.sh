#!/usr/bin/env bash
# Builds and runs every test once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the concurrency stress test under
# ThreadSanitizer. Installs what is missing, like the test command.
#   VAK_WARNINGS_AS_ERRORS=ON  compiler warnings fail the build (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
werror="${VAK_WARNINGS_AS_ERRORS:-OFF}"
jobs="$(nproc)"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: every test"
# GCC 12 warns of "maybe uninitialized" std::function members inside the
# standard library's <regex> once the sanitizers change its inlining: a
# false alarm in headers that are not ours, kept out of the warnings.
asan="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAK_BUILD_BENCHMARKS=OFF \
  -DVAK_WARNINGS_AS_ERRORS="$werror" -DCMAKE_CXX_FLAGS="$asan" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
# The soak example's simulated day, twice, takes minutes without the
# sanitizers; under them it runs for two simulated hours.
(cd build-asan && ctest --output-on-failure -j "$jobs" -E '^example_soak')
cmake --build build-asan -j "$jobs" --target soak_master SimuladorBombasQuendo-headless
SIMULATOR=build-asan/SimuladorBombasQuendo-headless SOAK_MASTER=build-asan/soak_master \
  examples/soak/soak_day.sh --hours 2 --twice

echo "== ThreadSanitizer: the concurrency stress test"
tsan="-fsanitize=thread -fno-omit-frame-pointer"
# Warnings stay warnings here: the compiler warns of the library's own
# fences, which ThreadSanitizer cannot see, in headers that are not ours.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAK_BUILD_GUI=OFF \
  -DVAK_BUILD_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS="$tsan" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build build-tsan -j "$jobs" --target control_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  build-tsan/tests/control_tests --gtest_filter='Stress*'
