#!/usr/bin/env bash
# What a site and a developer meet, from one build folder (default build-release):
#   1. cmake --install into a temporary prefix; the layout is checked file by file;
#   2. the example program (examples/signon-call) is built against that prefix with
#      find_package(Orvel), and pkg-config's orvel-broker compiles a program too;
#   3. the installed orvel-mserver serves the installed demo data and the example signs on
#      and makes its call;
#   4. cpack -G DEB makes the package; its contents and fields are checked; it is unpacked
#      with dpkg -x into a temporary root and orvel-rpc --version runs from there.
# Usage: scripts/install-check.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-release}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "install-check: $*" >&2; exit 1; }

# The files a site relies on, relative to the prefix (libdir is found, it may be multiarch).
expect_layout() {  # root [lib dir relative to root]
  local root=$1 lib=$2 f
  for f in bin/JOVR3 bin/JOVR3DeskTop bin/orvel-rpc bin/orvel-mserver \
           "$lib/liborvel-broker.so.$version" "$lib/liborvel-forms.so.$version" \
           "$lib/liborvel-broker.so.${version%%.*}" "$lib/liborvel-broker.so" "$lib/orvel/orvel-tls.so" \
           "$lib/cmake/Orvel/OrvelConfig.cmake" "$lib/cmake/Orvel/OrvelConfigVersion.cmake" \
           "$lib/cmake/Orvel/OrvelTargets.cmake" "$lib/pkgconfig/orvel-broker.pc" \
           include/orvel/Trpcb.h include/orvel/TrpcbError.h include/orvel/Exceptions.h \
           include/orvel/Loginfrm.h include/orvel/OrvelVersion.h \
           share/applications/orvel-jovr3.desktop share/applications/orvel-jovr3desktop.desktop \
           share/icons/hicolor/48x48/apps/orvel.png share/icons/hicolor/scalable/apps/orvel.svg \
           share/man/man1/orvel-rpc.1 share/man/man1/orvel-mserver.1 \
           lib/systemd/system/orvel-mserver.service share/orvel/demo.json \
           share/doc/orvel/machine.ini.example share/doc/orvel/README.md; do
    [ -e "$root/$f" ] || fail "$root: $f is missing"
  done
  if [ -n "$(sed -n 's/^Qt6HttpServer_DIR:PATH=\(.*\)/\1/p' "$build/CMakeCache.txt" | grep -v NOTFOUND)" ]; then
    for f in bin/orvel-ordersite share/man/man1/orvel-ordersite.1; do
      [ -e "$root/$f" ] || fail "$root: $f is missing"
    done
  fi
}

echo "-- prefix install"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name 'liborvel-broker.so' | head -1)" | sed 's|^\./||')
expect_layout "$prefix" "$libdir"
grep -q "^ExecStart=$prefix/bin/orvel-mserver --bind=" "$prefix/lib/systemd/system/orvel-mserver.service" ||
  fail "the systemd unit does not name the installed program"
grep -q '^Environment=ORVEL_MSERVER_BIND=127.0.0.1 ' "$prefix/lib/systemd/system/orvel-mserver.service" ||
  fail "the systemd unit does not listen on the loopback address by default"

echo "-- the example against the prefix (find_package(Orvel))"
cmake -S "$top/examples/signon-call" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null

echo "-- a program with the broker's windows (Orvel::forms)"
mkdir -p "$work/forms"
cat >"$work/forms/CMakeLists.txt" <<'CML'
cmake_minimum_required(VERSION 3.25)
project(forms_check LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Orvel 1 REQUIRED)
add_executable(forms-check main.cpp)
target_link_libraries(forms-check PRIVATE Orvel::forms)
CML
printf '#include "BrokerForms.h"\n#include "Trpcb.h"\nint main() { orvel::RegisterBrokerForms(); return 0; }\n' >"$work/forms/main.cpp"
cmake -S "$work/forms" -B "$work/forms/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/forms/build" >/dev/null || fail "a program does not build with Orvel::forms"

echo "-- pkg-config orvel-broker"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion orvel-broker)" = "$version" ] || fail "pkg-config gives another version"
printf '#include "Trpcb.h"\n#include "OrvelVersion.h"\nint main() { return orvel::TZUZIrezav(nullptr).Connected() ? 1 : 0; }\n' >"$work/pc.cpp"
# shellcheck disable=SC2046
g++ -std=c++20 -fPIC "$work/pc.cpp" -o "$work/pc" $(pkg-config --cflags --libs orvel-broker) ||
  fail "a program does not build with pkg-config's orvel-broker"

echo "-- the example signs on to the installed simulated server and calls"
"$prefix/bin/orvel-mserver" --port=0 --fixture="$prefix/share/orvel/demo.json" >"$work/server.out" 2>&1 &
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^orvel-mserver listening on port \([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break; sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.out" >&2; fail "the installed orvel-mserver did not start"; }
printf 'DOC1234;PASS1234!\n' >"$work/codes"
out=$("$work/example/signon-call" 127.0.0.1 "$port" "$work/codes")
[ "$out" = "literal \"hello from ORVEL $version\""$'\r' ] || fail "the example printed: $out"
"$prefix/bin/orvel-rpc" --version | grep -qx "orvel-rpc $version .*" || fail "the installed orvel-rpc --version"
"$prefix/bin/orvel-mserver" --version | grep -qx "orvel-mserver $version" || fail "the installed orvel-mserver --version"

echo "-- cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack failed"
deb=$(ls -t "$build"/orvel_"$version"*.deb | head -1)
[ -f "$deb" ] || fail "no package in $build"
for field in Package Version Maintainer Description Depends Architecture; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "the package's dependencies miss Qt: $(dpkg-deb -f "$deb" Depends)"
root=$work/root
dpkg -x "$deb" "$root"
debLib=$(cd "$root/usr" && dirname "$(find . -name 'liborvel-broker.so' | head -1)" | sed 's|^\./||')
expect_layout "$root/usr" "$debLib"
grep -q '^ExecStart=/usr/bin/orvel-mserver ' "$root/usr/lib/systemd/system/orvel-mserver.service" ||
  fail "the packaged systemd unit does not name /usr/bin/orvel-mserver"
got=$("$root/usr/bin/orvel-rpc" --version)
case "$got" in "orvel-rpc $version "*) ;; *) fail "orvel-rpc --version from the unpacked package: $got" ;; esac
echo "install layout, example, pkg-config and package checked ($(basename "$deb"))"
