#!/usr/bin/env bash
# Builds Qt 6 for Windows (mingw-w64) from Debian's own qt6-base source, once per machine:
#   scripts/windows-qt.sh
# The Qt goes into ORVEL_WINDOWS_QT (default: ~/.cache/orvel/qt<version>-mingw64, the version
# of the host's Qt tools, which the cross-built Qt uses for moc, rcc and uic). A finished build
# of the same version and options there is kept and the script only prints its folder; a
# half-made one is removed and built again. JOBS sets the build's parallelism (default: every
# core). The last line of the output is the Qt folder.
#
# The source comes from the machine's Debian archive through a deb-src entry made beside
# /etc/apt/sources.list.d/debian.sources (same URIs, suites and key); nothing prebuilt is used.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

fail() { echo "windows-qt: $*" >&2; exit 1; }

"$top/scripts/deps.sh" >&2
version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) ||
  fail "the host's Qt (qt6-base-dev) is not installed"
upstream=${version%%+*}
upstream=${upstream#*:}
prefix=${ORVEL_WINDOWS_QT:-$HOME/.cache/orvel/qt$upstream-mingw64}
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac

# What this Qt is: the Debian source version, the compiler's version and the configure options.
# A change of any builds it again.
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_icu=OFF
  # The dfsg source has no wintab.h; the Windows platform plugin needs OpenGL, so it stays on.
  -DFEATURE_tabletevent=OFF
)
compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
stamp_text="qt6-base $version, g++-mingw-w64-x86-64-posix $compiler: ${options[*]}"
stamp=$prefix/orvel-windows-qt.stamp

mkdir -p "$(dirname "$prefix")"
# One build at a time per folder: a second run waits and then finds the first one's Qt.
exec 9>"$prefix.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
  echo "windows-qt: Qt $upstream for Windows is ready" >&2
  echo "$prefix"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# The deb-src entry: Debian's source packages from the same archive as the installed packages.
srclist=/etc/apt/sources.list.d/orvel-deb-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  [ -f /etc/apt/sources.list.d/debian.sources ] ||
    fail "no deb-src entry and no /etc/apt/sources.list.d/debian.sources to make one from; add a deb-src line for Debian's archive"
  echo "windows-qt: adding $srclist (Debian's source packages)" >&2
  sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$srclist" >/dev/null
  $SUDO apt-get update -qq >&2 || fail "apt-get update failed after adding $srclist"
fi

work=$prefix.build
rm -rf "$work" "$prefix"
mkdir -p "$work"
echo "windows-qt: fetching the source of qt6-base $version" >&2
if ! (cd "$work" && apt-get source -qq "qt6-base=$version" >"$work/source.log" 2>&1); then
  # The lists may be older than the entry: read them again once.
  $SUDO apt-get update -qq >&2 || true
  (cd "$work" && apt-get source -qq "qt6-base=$version" >"$work/source.log" 2>&1) || {
    cat "$work/source.log" >&2
    fail "the source package qt6-base $version cannot be had from the Debian archive (see the lines above); Qt for Windows is not built"
  }
fi
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
[ -n "$src" ] || fail "apt-get source left no qt6-base folder in $work"

echo "windows-qt: configuring Qt $upstream for Windows (log: $work/configure.log)" >&2
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" >"$work/configure.log" 2>&1 || {
  tail -40 "$work/configure.log" >&2; fail "configuring Qt for Windows failed (log: $work/configure.log)"; }

echo "windows-qt: building with $jobs jobs (log: $work/build.log)" >&2
start=$(date +%s)
# Ninja's [done/total] lines, shown at every tenth.
set +e
NINJA_STATUS='[%f/%t] ' cmake --build "$work/build" -j"$jobs" 2>&1 | tee "$work/build.log" |
  awk -v start="$start" 'match($0, /^\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, 2, RLENGTH - 2), n, "/"); p = int(n[1] * 10 / n[2])
      if (p > shown) { shown = p; printf "windows-qt: %d%% (%d of %d steps, %d s)\n", p * 10, n[1], n[2], systime() - start > "/dev/stderr" }
    }'
rc=${PIPESTATUS[0]}
set -e
[ "$rc" -eq 0 ] || { grep -B2 -A20 -m3 'error' "$work/build.log" >&2 || tail -40 "$work/build.log" >&2
  fail "building Qt for Windows failed (log: $work/build.log)"; }
cmake --install "$work/build" >"$work/install.log" 2>&1 || {
  tail -20 "$work/install.log" >&2; fail "installing Qt for Windows into $prefix failed"; }
echo "$stamp_text" >"$stamp"
rm -rf "$work"
echo "windows-qt: Qt $upstream for Windows built in $(( $(date +%s) - start )) s, $(du -sm "$prefix" | cut -f1) MB" >&2
echo "$prefix"
