#!/usr/bin/env bash
# Builds the Windows programs (JOVR3.exe, JOVR3DeskTop.exe, orvel-rpc.exe) with mingw-w64
# (cmake/mingw-w64.cmake) against Qt for Windows (scripts/windows-qt.sh), warnings as errors, and
# lays out the folder that runs on a Windows machine with nothing else installed:
#   scripts/windows-build.sh [BUILD_DIR]
# BUILD_DIR (default: build-windows) holds the build; BUILD_DIR/dist the programs, every DLL they
# and their Qt plugins load (the broker's, Qt's, the mingw-w64 runtime), platforms/qwindows.dll
# and the styles plugin, and the license. The folder holds nothing else, so an installer can take
# all of it. The tests' own Windows programs stay in BUILD_DIR/tests/windows. JOBS sets the
# build's parallelism (default: every core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

fail() { echo "windows-build: $*" >&2; exit 1; }

qt=$("$top/scripts/windows-qt.sh" | tail -1)
build=${1:-$top/build-windows}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

# A folder made by the Qt-free core's build (ORVEL_CORE_ONLY) is made again for the whole tree.
if [ -f "$build/CMakeCache.txt" ] && grep -q '^ORVEL_CORE_ONLY:BOOL=ON' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DORVEL_WINDOWS_ROOTS="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DORVEL_WERROR=ON -DORVEL_CORE_ONLY=OFF >/dev/null
grep -q '^ORVEL_CORE_ONLY:BOOL=OFF' "$build/CMakeCache.txt" || fail "Qt for Windows in $qt was not found by CMake"
cmake --build "$build" -j"$jobs"

# ---- dist/ ---------------------------------------------------------------------------------
# The DLLs a program or DLL imports, by name, as its PE import table lists them.
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
# Where the DLLs that are shipped are found, in this order; a DLL found in none of them must be
# one of Windows itself (Wine's copy of it is looked for), else the layout fails.
search=("$build/broker" "$qt/bin" "$gcc_runtime" /usr/x86_64-w64-mingw32/lib)
windows_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

dist=$build/dist
rm -rf "$dist"
mkdir -p "$dist/platforms" "$dist/styles"
cp "$build/patient_order/JOVR3.exe" "$build/desktop/JOVR3DeskTop.exe" "$build/tools/orvel-rpc/orvel-rpc.exe" "$dist/"
cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
cp "$top/LICENSE" "$dist/LICENSE.txt"

declare -A seen=()
todo=("$dist"/*.exe "$dist"/platforms/*.dll "$dist"/styles/*.dll)
while [ ${#todo[@]} -gt 0 ]; do
  file=${todo[0]}
  todo=("${todo[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    found=""
    for dir in "${search[@]}"; do
      if [ -f "$dir/$dll" ]; then found="$dir/$dll"; break; fi
    done
    if [ -n "$found" ]; then
      cp "$found" "$dist/"
      todo+=("$dist/$dll")
    elif [[ $key != api-ms-win-* && $key != ext-ms-* ]] &&  # API sets: the loader maps them to Windows' DLLs
         ! find "$windows_dlls" -maxdepth 1 -iname "$dll" | grep -q .; then
      fail "$dll, which $(basename "$file") loads, is found neither in the build, Qt and the mingw-w64 runtime nor among Windows' own DLLs"
    fi
  done < <(imports "$file")
done
x86_64-w64-mingw32-strip --strip-unneeded "$dist"/*.exe "$dist"/*.dll "$dist"/*/*.dll
echo "windows-build: $(find "$dist" -type f | wc -l) files, $(du -sm "$dist" | cut -f1) MB in $dist"
