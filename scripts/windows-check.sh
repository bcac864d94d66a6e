#!/usr/bin/env bash
# The Qt-free core built for Windows with mingw-w64 (cmake/mingw-w64.cmake) and its transport
# test (tests/windows) run under Wine against the simulated server running natively here; the
# same test built natively runs against the same servers, so that the Winsock and the POSIX
# socket layer are held to one behaviour.
#   scripts/windows-check.sh [LINUX_BUILD_DIR]
# LINUX_BUILD_DIR (default: build) gives the orvel-mserver program; it is configured and the
# program built there when missing. Wine runs in a prefix of its own, made here and removed
# afterwards, without a display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
"$top/scripts/deps.sh"

linux=${1:-$top/build}
case "$linux" in /*) ;; *) linux="$top/$linux" ;; esac
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linux" -j"$jobs" --target orvel-mserver >/dev/null
mserver=$linux/tools/mserver/orvel-mserver

echo "-- the Qt-free core for Windows (mingw-w64, -Werror)"
cmake -S "$top" -B "$top/build-windows" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DORVEL_WERROR=ON >/dev/null
cmake --build "$top/build-windows" -j"$jobs"
echo "-- the Qt-free core here (-Werror)"
cmake -S "$top" -B "$top/build-core" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVEL_CORE_ONLY=ON -DORVEL_WERROR=ON >/dev/null
cmake --build "$top/build-core" -j"$jobs"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -d "$work/prefix" ]; then WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts orvel-mserver with the options given and prints the port it listens on.
start_server() {
  local out="$work/server${#pids[@]}.out"
  "$mserver" --port 0 "$@" >"$out" 2>"$out.err" &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q 'listening on port' "$out"; then
      sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$out"
      return
    fi
    sleep 0.1
  done
  echo "orvel-mserver did not start: $(cat "$out.err")" >&2
  exit 1
}
# Kept in step with the header comment of tests/windows/WinsockTransportTest.cpp.
main_port=$(start_server --fault-procedure "ZZ BYTES" --delay 3000)
no_back_port=$(start_server --no-connect-back)
ipv6_port=$(start_server --bind ::1)
export ORVEL_MSERVER_PORT=$main_port ORVEL_MSERVER_NO_CONNECT_BACK_PORT=$no_back_port ORVEL_MSERVER_IPV6_PORT=$ipv6_port

echo "-- the transport test under Wine"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wine64 "$top/build-windows/tests/windows/orvel_tests_windows.exe" --gtest_color=no
echo "-- the same test here"
"$top/build-core/tests/windows/orvel_tests_windows" --gtest_color=no
echo "-- the Windows check passed"
