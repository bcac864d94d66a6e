#!/usr/bin/env bash
# What a site and a developer meet, from one build folder (default build-release):
#   1. cmake --install into a temporary prefix; the layout is checked file by file;
#   2. the example program (examples/signon-call) is built against that prefix with
#      find_package(Orvel), and pkg-config's orvel-broker compiles a program too;
#   3. the installed orvel-mserver serves the installed demo data and the example signs on
#      and makes its call;
#   4. dpkg-buildpackage -us -uc -b, on a copy of the source tree, makes the six packages
#      (liborvel-broker1, liborvel-forms1, liborvel-dev, orvel, orvel-training-server,
#      python3-orvel); their
#      fields, control files, symbols and contents are checked (dpkg-deb -I, -c), lintian
#      --pedantic must report no tag (debian/*.lintian-overrides say why each overridden one is
#      there), the binaries must be stripped and hardened; they are unpacked with dpkg -x into
#      a temporary root and orvel-rpc --version runs from there;
#   5. as root, where overlayfs can be mounted: the packages are installed into a throw-away
#      copy of this machine (an overlay in a mount namespace of its own): the training server's
#      unit is not enabled by the install, an administrator's "systemctl enable" link goes on
#      purge, an edited /etc/orvel/machine.ini survives an upgrade whose default changed, and
#      Debian's python3 imports the installed binding.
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
packages="liborvel-broker1 liborvel-forms1 liborvel-dev orvel orvel-training-server python3-orvel"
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
           share/orvel/demo.json \
           share/doc/liborvel-dev/examples/signon-call/CMakeLists.txt; do
    [ -e "$root/$f" ] || fail "$root: $f is missing"
  done
  [ "$lib" = "lib/$multiarch" ] || fail "$root: the libraries are in $lib, not in the multiarch folder lib/$multiarch"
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
for f in share/doc/orvel/machine.ini.example share/doc/orvel/README.md share/doc/orvel/README.mserver.md \
         lib/systemd/system/orvel-mserver.service; do
  [ -e "$prefix/$f" ] || fail "$prefix: $f is missing"
done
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
printf '#include <orvel/BrokerForms.h>\n#include <orvel/Trpcb.h>\nint main() { orvel::RegisterBrokerForms(); return 0; }\n' >"$work/forms/main.cpp"
cmake -S "$work/forms" -B "$work/forms/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/forms/build" >/dev/null || fail "a program does not build with Orvel::forms"

echo "-- pkg-config orvel-broker"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion orvel-broker)" = "$version" ] || fail "pkg-config gives another version"
printf '#include <orvel/Trpcb.h>\n#include <orvel/OrvelVersion.h>\nint main() { return orvel::TZUZIrezav(nullptr).Connected() ? 1 : 0; }\n' >"$work/pc.cpp"
# shellcheck disable=SC2046
g++ -std=c++20 -fPIC "$work/pc.cpp" -o "$work/pc" $(pkg-config --cflags --libs orvel-broker) ||
  fail "a program does not build with pkg-config's orvel-broker"
case " $(pkg-config --cflags orvel-broker) " in
  *"/include/orvel "*|*"/../"*) fail "pkg-config's orvel-broker names $(pkg-config --cflags orvel-broker)" ;;
esac

echo "-- a program with headers of the same names as the broker's"
# Its own Hash.h, Clock.h, Exceptions.h, Application.h and MessageBox.h are the ones it gets; the
# broker's are reached as <orvel/...> only, and still find each other.
mkdir -p "$work/clash"
for h in Hash Clock Exceptions Application MessageBox; do
  printf '#pragma once\ninline constexpr const char* kOwn%s = "%s";\n' "$h" "$h" >"$work/clash/$h.h"
done
cat >"$work/clash/main.cpp" <<'CPP'
#include "Application.h"
#include "Clock.h"
#include "Exceptions.h"
#include "Hash.h"
#include "MessageBox.h"
#include <orvel/Trpcb.h>
#include <cstring>
int main() { return std::strlen(kOwnHash) + std::strlen(kOwnClock) + std::strlen(kOwnExceptions) +
                    std::strlen(kOwnApplication) + std::strlen(kOwnMessageBox) == 0; }
CPP
cat >"$work/clash/CMakeLists.txt" <<'CML'
cmake_minimum_required(VERSION 3.25)
project(clash_check LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Orvel 1 REQUIRED)
add_executable(clash main.cpp)
target_link_libraries(clash PRIVATE Orvel::broker)
CML
cmake -S "$work/clash" -B "$work/clash/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/clash/build" >/dev/null || fail "a program's own Hash.h, Clock.h, ... meet the broker's headers"
# shellcheck disable=SC2046
g++ -std=c++20 -fPIC -I"$work/clash" "$work/clash/main.cpp" -o "$work/clash/pc" \
  $(pkg-config --cflags --libs orvel-broker) ||
  fail "with pkg-config, a program's own Hash.h, Clock.h, ... meet the broker's headers"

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


echo "-- dpkg-buildpackage -us -uc -b: the six packages"
# On a copy of the tree (what git tracks and what it would add), so the packages and the build
# stay in the temporary folder and the tree is left as it was.
src=$work/src/orvel-$version
mkdir -p "$src"
(cd "$top" && { git ls-files -z --cached --others --exclude-standard 2>/dev/null || find . -path ./build\* -prune -o -type f -print0; } |
  xargs -0 -I{} sh -c '[ -e "$1" ] && printf "%s\0" "$1"' _ {} | tar --null -cf - -T -) | tar -xf - -C "$src"
debVersion=$(cd "$src" && dpkg-parsechangelog -SVersion)
[ "${debVersion%-*}" = "$version" ] || fail "debian/changelog is at $debVersion, the project at $version"
(cd "$src" && DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)} dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
  { grep -v '^\[' "$work/build.log" | tail -60 >&2; fail "dpkg-buildpackage failed"; }
arch=$(dpkg --print-architecture)
deb() { echo "$work/src/${1}_${debVersion}_${arch}.deb"; }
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
  [ -f "$(deb "$pkg")" ] || fail "no package $(basename "$(deb "$pkg")")"
  for f in Package Version Maintainer Description Architecture Section Priority; do
    [ -n "$(field "$pkg" "$f")" ] || fail "$pkg has no $f"
  done
  holds "$pkg" "/usr/share/doc/$pkg/copyright" "/usr/share/doc/$pkg/changelog.Debian.gz"
done
holds liborvel-broker1 "$L/liborvel-broker\.so\.$version" "$L/liborvel-broker\.so\.1" "$L/orvel/orvel-tls\.so"
lacks liborvel-broker1 ".*/liborvel-[a-z]*\.so" "/usr/include/.*" "/usr/bin/.*" ".*liborvel-forms.*" "/etc/.*"
holds liborvel-forms1 "$L/liborvel-forms\.so\.$version" "$L/liborvel-forms\.so\.1"
lacks liborvel-forms1 ".*\.so" "/usr/include/.*" "/usr/bin/.*" ".*liborvel-broker\.so.*" ".*orvel-tls.*"
holds liborvel-dev "$L/liborvel-broker\.so" "$L/liborvel-forms\.so" /usr/include/orvel/Trpcb\.h \
  /usr/include/orvel/OrvelVersion\.h "$L/cmake/Orvel/OrvelConfig\.cmake" "$L/pkgconfig/orvel-broker\.pc" \
  /usr/share/doc/liborvel-dev/examples/signon-call/main\.cpp
lacks liborvel-dev ".*\.so\.[0-9.]*" ".*orvel-tls.*" "/usr/bin/.*" "/usr/include/[^/]*\.h"
holds orvel /usr/bin/JOVR3 /usr/bin/JOVR3DeskTop /usr/bin/orvel-rpc /etc/orvel/machine\.ini \
  /usr/share/man/man1/JOVR3\.1\.gz /usr/share/man/man1/JOVR3DeskTop\.1\.gz /usr/share/man/man1/orvel-rpc\.1\.gz \
  /usr/share/applications/orvel-jovr3desktop\.desktop /usr/share/applications/orvel-jovr3\.desktop \
  /usr/share/icons/hicolor/48x48/apps/orvel\.png /usr/share/icons/hicolor/scalable/apps/orvel\.svg
# The clinical desktops get no training server, no demo codes and no stand-in site.
lacks orvel ".*\.so(\..*)?" "/usr/include/.*" "/usr/share/man/.*\.[0-9]" ".*orvel-mserver.*" ".*orvel-ordersite.*" \
  ".*/systemd/.*" ".*demo\.json"
holds orvel-training-server /usr/bin/orvel-mserver /usr/bin/orvel-ordersite /lib/systemd/system/orvel-mserver\.service \
  /usr/share/orvel/demo\.json /usr/share/man/man1/orvel-mserver\.1\.gz /usr/share/man/man1/orvel-ordersite\.1\.gz
lacks orvel-training-server "/usr/bin/JOVR3.*" "/usr/bin/orvel-rpc" "/etc/.*" ".*\.so(\..*)?"
P=/usr/lib/python3/dist-packages/orvel
holds python3-orvel "$P/__init__\.py" "$P/__init__\.pyi" "$P/py\.typed" "$P/_orvel\.cpython-[0-9]+-$multiarch\.so"
lacks python3-orvel "/usr/bin/.*" "/usr/include/.*" "$L/.*" "/etc/.*"
# Maintainer scripts: the libraries only activate the ldconfig trigger; the training server's
# unit has debhelper's scripts, which never enable it; the others have none.
for pkg in liborvel-broker1 liborvel-forms1 liborvel-dev orvel; do
  for script in preinst postinst prerm postrm; do
    [ -z "$(control "$pkg" "$script")" ] || fail "$pkg has a $script script"
  done
done
for script in postinst prerm postrm; do
  grep -q 'orvel-mserver\.service' <<<"$(control orvel-training-server "$script")" ||
    fail "orvel-training-server's $script does not handle its unit"
done
grep -q "deb-systemd-helper purge 'orvel-mserver.service'" <<<"$(control orvel-training-server postrm)" ||
  fail "orvel-training-server's postrm leaves the unit's links on purge"
# debhelper's snippet for a unit not enabled at install: it only keeps an administrator's links.
grep -q "was-enabled 'orvel-mserver.service'" <<<"$(control orvel-training-server postinst)" ||
  fail "orvel-training-server's postinst may enable the training server"
[ "$(control orvel conffiles)" = "/etc/orvel/machine.ini" ] || fail "orvel's conffiles: $(control orvel conffiles)"
conffile=$(dpkg-deb --fsys-tarfile "$(deb orvel)" | tar -xO ./etc/orvel/machine.ini)
[ -z "$(grep -Ev '^(;.*)?$' <<<"$conffile")" ] || fail "/etc/orvel/machine.ini sets something: $(grep -Ev '^(;.*)?$' <<<"$conffile" | head -1)"
[ "$(sed 's/^\[/;[/' "$top/packaging/machine.ini.example")" = "$conffile" ] ||
  fail "/etc/orvel/machine.ini is not the example's text with its lines commented out"
for lib in broker forms; do
  [ "$(control "liborvel-${lib}1" triggers | grep -v '^#')" = "activate-noawait ldconfig" ] ||
    fail "liborvel-${lib}1 does not activate the ldconfig trigger"
  [ "$(control "liborvel-${lib}1" shlibs)" = "liborvel-$lib 1 liborvel-${lib}1 (>= $version)" ] ||
    fail "liborvel-${lib}1's shlibs: $(control "liborvel-${lib}1" shlibs)"
  symbols=$(control "liborvel-${lib}1" symbols)
  [ "$(head -1 <<<"$symbols")" = "liborvel-$lib.so.1 liborvel-${lib}1 #MINVER#" ] ||
    fail "liborvel-${lib}1 has no symbols file"
  grep -q '^ _ZN5orvel' <<<"$symbols" || fail "liborvel-${lib}1's symbols file lists none of the library's own"
done
for pkg in liborvel-dev orvel orvel-training-server python3-orvel; do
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
needs orvel-training-server Depends "liborvel-broker1 \(= $debVersion\)" libqt6httpserver6
! grep -q libqt6httpserver6 <<<"$(field orvel Depends)" || fail "orvel depends on libqt6httpserver6"
needs python3-orvel Depends "liborvel-broker1 \(= $debVersion\)" python3
# Each file is in one package only.
dups=$(for pkg in $packages; do contents "$pkg" | grep -v '/$'; done | sort | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"

echo "-- lintian --pedantic"
# Any tag fails (a line other than an overridden tag, "O:", and its reason, "N:"); what
# debian/*.lintian-overrides holds is listed.
lintian --pedantic --display-info --show-overrides $(for pkg in $packages; do deb "$pkg"; done) 2>&1 |
  grep -v '^running with root privileges' >"$work/lintian.log" || true
if grep -Ev '^(N|O):( |$)' "$work/lintian.log" | grep -q .; then
  cat "$work/lintian.log" >&2; fail "lintian reports tags (above)"
fi
grep '^O: ' "$work/lintian.log" | sed 's/^O: /   overridden, with its reason in debian\/*.lintian-overrides: /' || true

echo "-- dpkg -x: the unpacked packages"
root=$work/root
for pkg in $packages; do dpkg -x "$(deb "$pkg")" "$root"; done
expect_layout "$root/usr" "lib/$multiarch"
grep -q '^ExecStart=/usr/bin/orvel-mserver ' "$root/lib/systemd/system/orvel-mserver.service" ||
  fail "the packaged systemd unit does not name /usr/bin/orvel-mserver"
# Stripped and hardened as Debian builds are: read-only relocations bound at start, the stack
# protector, and checked libc calls somewhere in the programs and libraries.
elves=$(find "$root/usr/bin" "$root$L" "$root/usr/lib/python3" -type f -exec sh -c 'case "$(file -b "$1")" in ELF*) echo "$1" ;; esac' _ {} \;)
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

echo "-- installed, enabled, upgraded and purged in a throw-away copy of this machine"
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "   skipped: needs root (a mount namespace with an overlay over /)"
else
  ovl=$work/overlay
  mkdir -p "$ovl/upper" "$ovl/work" "$ovl/root" "$ovl/debs"
  cp $(for pkg in $packages; do deb "$pkg"; done) "$ovl/debs/"
  # A later release whose default settings file changed: the administrator's edits must stay,
  # and dpkg must say so.
  dpkg-deb -R "$(deb orvel)" "$ovl/next"
  sed -i "s/^Version: .*/Version: ${debVersion%-*}-99/" "$ovl/next/DEBIAN/control"
  echo '; a comment of the next release' >>"$ovl/next/etc/orvel/machine.ini"
  (cd "$ovl/next" && find etc usr -type f -exec md5sum {} + >DEBIAN/md5sums)
  dpkg-deb -b --root-owner-group "$ovl/next" "$ovl/debs/next.deb" >/dev/null
  cat >"$ovl/script" <<'SCRIPT'
set -eu
fail() { echo "install-check: in the copy: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
wants=/etc/systemd/system/multi-user.target.wants/orvel-mserver.service
dpkg -i /debs/liborvel-broker1_*.deb /debs/liborvel-forms1_*.deb /debs/liborvel-dev_*.deb /debs/orvel_*.deb \
  /debs/orvel-training-server_*.deb /debs/python3-orvel_*.deb >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the packages do not install"; }
# Debian's python3 finds the installed binding, and the binding its library.
got=$(cd / && /usr/bin/python3 -c 'import orvel; print(orvel.__file__)' 2>&1) || fail "import orvel: $got"
[ "$got" = /usr/lib/python3/dist-packages/orvel/__init__.py ] || fail "import orvel found $got"
[ ! -e "$wants" ] || fail "installing the training server enabled it"
[ "$(stat -c %a /etc/orvel/machine.ini)" = 644 ] || fail "/etc/orvel/machine.ini has mode $(stat -c %a /etc/orvel/machine.ini)"
systemctl enable orvel-mserver.service >/dev/null 2>&1 || fail "systemctl enable orvel-mserver does not work"
[ -L "$wants" ] || fail "systemctl enable made no link"
# The administrator points the programs at the site's server, as the README says.
sed -i 's/^;\[Software\\Orvel\\Broker\\Servers\]$/[Software\\Orvel\\Broker\\Servers]/; s/^;localhost,9200=$/orvel.site.example,9200=/' \
  /etc/orvel/machine.ini
grep -qx 'orvel.site.example,9200=' /etc/orvel/machine.ini || fail "the README's edit of machine.ini does not apply"
dpkg -i --force-confold /debs/next.deb >/tmp/upgrade.log 2>&1 || { cat /tmp/upgrade.log; fail "the upgrade fails"; }
grep -q "Configuration file '/etc/orvel/machine.ini'" /tmp/upgrade.log || { cat /tmp/upgrade.log; fail "dpkg did not ask about the changed default"; }
grep -qx 'orvel.site.example,9200=' /etc/orvel/machine.ini || fail "the upgrade lost the administrator's edit"
[ -f /etc/orvel/machine.ini.dpkg-dist ] || fail "the new default is not kept beside it (machine.ini.dpkg-dist)"
dpkg --purge orvel-training-server >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "the training server does not purge"; }
[ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "the purge left $wants behind"
[ ! -e /lib/systemd/system/orvel-mserver.service ] || fail "the purge left the unit"
dpkg --purge python3-orvel orvel liborvel-dev liborvel-forms1 liborvel-broker1 >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "the packages do not purge"; }
[ ! -e /etc/orvel/machine.ini ] || fail "the purge left /etc/orvel/machine.ini"
SCRIPT
  if unshare -m --propagation private sh -c "
      mount -t overlay overlay -o lowerdir=/,upperdir=$ovl/upper,workdir=$ovl/work $ovl/root 2>/dev/null || exit 99
      mount --bind /dev $ovl/root/dev && mount -t proc proc $ovl/root/proc &&
      mkdir -p $ovl/root/debs && mount --bind $ovl/debs $ovl/root/debs &&
      chroot $ovl/root sh -s" <"$ovl/script"; then
    echo "   installed, not enabled; enabled, upgraded with the administrator's edit kept; purged without links"
  else
    rc=$?
    [ "$rc" -eq 99 ] && echo "   skipped: overlayfs cannot be mounted here" || fail "the packages misbehave when installed (above)"
  fi
fi
echo "install layout, example, pkg-config and packages checked ($packages)"
