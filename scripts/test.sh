#!/usr/bin/env bash
# Builds and runs every test:
#   1. g++ with -Wall -Wextra -Werror, the whole suite;
#   2. a user's Release build (no -Werror, no tests): installed into a prefix, the example built
#      against it and run, the Debian packages made, checked with lintian and unpacked (scripts/install-check.sh);
#   3. clang with AddressSanitizer and UndefinedBehaviorSanitizer, the whole suite again;
#   4. every fuzz target for a short, fixed time on its seed inputs;
#   and the Windows programs built with mingw-w64 against Qt built once per machine from Debian's
#   source, tested under Wine against the simulated server (scripts/windows-check.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
"$top/scripts/hostname-check.sh"
# Also the tests that make network namespaces for a link with real delay: they need root.
if [ "$(id -u)" -eq 0 ]; then
  export ORVEL_NETWORK_TESTS=1
else
  echo "note: not root, so the delayed-link test (network namespaces) is skipped; run as root to include it"
fi

echo "== build (g++, -Werror)"
"$top/scripts/build.sh" build -DORVEL_WERROR=ON
echo "== tests (g++)"
ctest --test-dir "$top/build" -j"$jobs" --output-on-failure

echo "== the Windows programs under Wine"
"$top/scripts/windows-check.sh" "$top/build"

# ---- install layout, example program, Debian package ------------------------------------
echo "== Release build as a user makes it (no -Werror, BUILD_TESTING=OFF)"
BUILD_TYPE=Release "$top/scripts/build.sh" build-release -DORVEL_WERROR=OFF -DBUILD_TESTING=OFF
echo "== install, example and package"
"$top/scripts/install-check.sh" "$top/build-release"
# ---- end install layout, example program, Debian package --------------------------------

echo "== build (clang, address and undefined-behaviour sanitizers)"
CC=clang CXX=clang++ BUILD_TYPE=Debug "$top/scripts/build.sh" build-asan \
  -DCMAKE_CXX_COMPILER=clang++ -DORVEL_SANITIZE=ON -DORVEL_WERROR=ON
echo "== tests (sanitizers)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp:print_suppressions=0
ctest --test-dir "$top/build-asan" -j"$jobs" --output-on-failure

echo "== brokers on threads under ThreadSanitizer (the broker tests' program only)"
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVEL_TSAN=ON -DORVEL_WERROR=ON >/dev/null
cmake --build "$top/build-tsan" -j"$jobs" --target orvel_tests_broker
TSAN_OPTIONS=halt_on_error=1:exitcode=66 QT_QPA_PLATFORM=offscreen \
  "$top/build-tsan/tests/orvel_tests_broker" --gtest_filter='BrokerThreads.*'

echo "== fuzz targets (${FUZZ_SECONDS}s each)"
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DORVEL_FUZZ=ON -DORVEL_SANITIZE=ON -DORVEL_WERROR=OFF >/dev/null
cmake --build "$top/build-fuzz" -j"$jobs" --target fuzzers
shopt -s nullglob
for f in "$top"/build-fuzz/fuzz/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=$(mktemp -d)
  seeds="$top/fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "-- $name"
  QT_QPA_PLATFORM=offscreen "$f" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 -artifact_prefix="$corpus.found-" "$corpus" 2>"$corpus.log" || {
    tail -50 "$corpus.log"; echo "the input that failed: $(ls "$corpus".found-* 2>/dev/null)"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
echo "== all tests passed"
