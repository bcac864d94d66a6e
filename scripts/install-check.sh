#!/usr/bin/env bash
# What a site and a developer meet, from one build folder (default build-release):
#   1. cmake --install into a temporary prefix; the layout is checked file by file;
#   2. the example program (examples/signon-call) is built against that prefix with
#      find_package(Orvel), and pkg-config's orvel-broker compiles a program too;
#   3. the installed orvel-mserver serves the installed demo data and the example signs on
#      and makes its call;
#   4. cpack -G DEB makes the four packages (liborvel-broker1, liborvel-forms1, liborvel-dev,
#      orvel); their fields, control files and contents are checked (dpkg-deb -I, -c), lintian
#      must report no error and no warning, the binaries must be stripped and hardened; they are
#      unpacked with dpkg -x into a temporary root and orvel-rpc --version runs from there.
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
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages="liborvel-broker1 liborvel-forms1 liborvel-dev orvel"
ordersite=no
[ -n "$(sed -n 's/^Qt6HttpServer_DIR:PATH=\(.*\)/\1/p' "$build/CMakeCache.txt" | grep -v NOTFOUND)" ] && ordersite=yes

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
           share/man/man1/JOVR3.1.gz share/man/man1/JOVR3DeskTop.1.gz \
           share/man/man1/orvel-rpc.1.gz share/man/man1/orvel-mserver.1.gz \
           lib/systemd/system/orvel-mserver.service share/orvel/demo.json \
           share/doc/orvel/machine.ini.example share/doc/orvel/README.md \
           share/doc/liborvel-dev/examples/signon-call/CMakeLists.txt; do
    [ -e "$root/$f" ] || fail "$root: $f is missing"
  done
  [ "$lib" = "lib/$multiarch" ] || fail "$root: the libraries are in $lib, not in the multiarch folder lib/$multiarch"
  for f in $packages; do
    [ -e "$root/share/doc/$f/copyright" ] && [ -e "$root/share/doc/$f/changelog.Debian.gz" ] ||
      fail "$root: share/doc/$f lacks its copyright or changelog.Debian.gz"
  done
  if [ "$ordersite" = yes ]; then
    for f in bin/orvel-ordersite share/man/man1/orvel-ordersite.1.gz; do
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
"$top/scripts/runpath-check.sh" "$prefix" "$prefix/bin/orvel-rpc" >/dev/null ||
  fail "an installed program or library looks for libraries in the working folder (above)"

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

echo "-- cpack -G DEB: the four packages"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debVersion="$version-1"
arch=$(dpkg --print-architecture)
deb() { echo "$build/${1}_${debVersion}_${arch}.deb"; }
# What each package holds (dpkg-deb -c, paths without the leading "."), and what it must not.
contents() { dpkg-deb -c "$(deb "$1")" | awk '{ sub(/^\./, "", $6); print $6 }'; }
holds() {  # package pattern...: each extended regular expression matches a path of the package
  local pkg=$1 listing; shift
  listing=$(contents "$pkg")
  for p in "$@"; do grep -Eq "^$p\$" <<<"$listing" || fail "$pkg holds no $p"; done
}
lacks() {  # package pattern...: no path of the package matches
  local pkg=$1 listing; shift
  listing=$(contents "$pkg")
  for p in "$@"; do ! grep -Eq "^$p\$" <<<"$listing" || fail "$pkg holds $(grep -E "^$p\$" <<<"$listing" | head -1)"; done
}
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
control() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2" 2>/dev/null; }
L=/usr/lib/$multiarch
for pkg in $packages; do
  [ -f "$(deb "$pkg")" ] || fail "no package $(basename "$(deb "$pkg")") in $build"
  for f in Package Version Maintainer Description Architecture Section Priority; do
    [ -n "$(field "$pkg" "$f")" ] || fail "$pkg has no $f"
  done
  [ "$(field "$pkg" Version)" = "$debVersion" ] || fail "$pkg's version is not $debVersion"
  holds "$pkg" "/usr/share/doc/$pkg/copyright" "/usr/share/doc/$pkg/changelog.Debian.gz"
  for script in preinst postinst prerm postrm; do
    [ -z "$(control "$pkg" "$script")" ] || fail "$pkg has a $script script"
  done
done
holds liborvel-broker1 "$L/liborvel-broker\.so\.$version" "$L/liborvel-broker\.so\.1" "$L/orvel/orvel-tls\.so"
lacks liborvel-broker1 ".*/liborvel-[a-z]*\.so" "/usr/include/.*" "/usr/bin/.*" ".*liborvel-forms.*"
holds liborvel-forms1 "$L/liborvel-forms\.so\.$version" "$L/liborvel-forms\.so\.1"
lacks liborvel-forms1 ".*\.so" "/usr/include/.*" "/usr/bin/.*" ".*liborvel-broker\.so.*" ".*orvel-tls.*"
holds liborvel-dev "$L/liborvel-broker\.so" "$L/liborvel-forms\.so" /usr/include/orvel/Trpcb\.h \
  "$L/cmake/Orvel/OrvelConfig\.cmake" "$L/pkgconfig/orvel-broker\.pc" \
  /usr/share/doc/liborvel-dev/examples/signon-call/main\.cpp
lacks liborvel-dev ".*\.so\.[0-9.]*" ".*orvel-tls.*" "/usr/bin/.*"
holds orvel /usr/bin/JOVR3 /usr/bin/JOVR3DeskTop /usr/bin/orvel-rpc /usr/bin/orvel-mserver \
  /usr/share/man/man1/JOVR3\.1\.gz /usr/share/man/man1/JOVR3DeskTop\.1\.gz /usr/share/man/man1/orvel-rpc\.1\.gz \
  /usr/lib/systemd/system/orvel-mserver\.service /usr/share/orvel/demo\.json \
  /usr/share/applications/orvel-jovr3desktop\.desktop /usr/share/icons/hicolor/scalable/apps/orvel\.svg
lacks orvel ".*\.so(\..*)?" "/usr/include/.*" "/usr/share/man/.*\.[0-9]"
for lib in broker forms; do
  [ "$(control "liborvel-${lib}1" triggers)" = "activate-noawait ldconfig" ] ||
    fail "liborvel-${lib}1 does not activate the ldconfig trigger"
  [ "$(control "liborvel-${lib}1" shlibs)" = "liborvel-$lib 1 liborvel-${lib}1 (>= $debVersion)" ] ||
    fail "liborvel-${lib}1's shlibs: $(control "liborvel-${lib}1" shlibs)"
done
for pkg in liborvel-dev orvel; do
  [ -z "$(control "$pkg" triggers)" ] || fail "$pkg activates a trigger without a library"
done
# Dependencies: the libraries on what they link, each package on its own libraries of this version.
needs() {  # package field dependency...
  local pkg=$1 f=$2 value; shift 2
  value=$(field "$pkg" "$f")
  for d in "$@"; do grep -Eq "(^|, )$d( \(|,|$)" <<<"$value" || fail "$pkg's $f lack $d: $value"; done
}
needs liborvel-broker1 Depends libqt6core6 'libssl3[a-z0-9]*'
needs liborvel-forms1 Depends libqt6widgets6 "liborvel-broker1 \(= $debVersion\)"
needs liborvel-dev Depends "liborvel-broker1 \(= $debVersion\)" "liborvel-forms1 \(= $debVersion\)" qt6-base-dev
needs orvel Depends "liborvel-broker1 \(= $debVersion\)" "liborvel-forms1 \(= $debVersion\)" libqt6widgets6
needs orvel Recommends xdg-utils sensible-utils
needs liborvel-broker1 Recommends xdg-utils sensible-utils  # the default browsers of its settings table
# Each file is in one package only.
dups=$(for pkg in $packages; do contents "$pkg" | grep -v '/$'; done | sort | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"

echo "-- lintian"
lintian --ignore-lintian-env --fail-on error,warning $(for pkg in $packages; do deb "$pkg"; done) ||
  fail "lintian reports errors or warnings (above)"

echo "-- dpkg -x: the unpacked packages"
root=$work/root
for pkg in $packages; do dpkg -x "$(deb "$pkg")" "$root"; done
expect_layout "$root/usr" "lib/$multiarch"
grep -q '^ExecStart=/usr/bin/orvel-mserver ' "$root/usr/lib/systemd/system/orvel-mserver.service" ||
  fail "the packaged systemd unit does not name /usr/bin/orvel-mserver"
# Stripped and hardened as Debian builds are: read-only relocations bound at start, the stack
# protector, and checked libc calls somewhere in the programs and libraries.
elves=$(find "$root/usr/bin" "$root$L" -type f -exec sh -c 'case "$(file -b "$1")" in ELF*) echo "$1" ;; esac' _ {} \;)
[ -n "$elves" ] || fail "no programs or libraries unpacked"
fortified=0
for f in $elves; do
  [[ "$(file -b "$f")" == *", stripped"* ]] || fail "$f is not stripped"
  segments=$(readelf -lW "$f") dynamic=$(readelf -dW "$f") symbols=$(readelf --dyn-syms -W "$f")
  grep -q GNU_RELRO <<<"$segments" || fail "$f has no read-only relocations (-z relro)"
  grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || fail "$f is not bound at start (-z now)"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$f has no stack protector"
  if grep -Eq ' UND .*__[a-z0-9_]+_chk' <<<"$symbols"; then fortified=$((fortified + 1)); fi
done
[ "$fortified" -gt 0 ] || fail "no program or library calls the checked libc functions (-D_FORTIFY_SOURCE=2)"
"$top/scripts/runpath-check.sh" "$root" "$root/usr/bin/orvel-rpc" >/dev/null ||
  fail "a packaged program or library looks for libraries in the working folder (above)"
got=$("$root/usr/bin/orvel-rpc" --version)
case "$got" in "orvel-rpc $version "*) ;; *) fail "orvel-rpc --version from the unpacked packages: $got" ;; esac
echo "install layout, example, pkg-config and packages checked ($packages)"
