#!/usr/bin/env bash
# Makes the Windows installer from the programs laid out for Windows, with wixl (Debian's wixl):
#   scripts/windows-msi.sh [BUILD_DIR]
# BUILD_DIR (default: build-windows) holds dist/ and the installer's custom action
# (packaging/windows/orvel-setup.dll), both made by scripts/windows-build.sh; the package is
# BUILD_DIR/orvel-<version>-x64.msi, its WiX source packaging/windows/orvel.wxs. Every file of
# dist/ is installed into %ProgramFiles%\Orvel. ORVEL_MSI_VERSION gives the package another
# version than the project's (the upgrade test makes an older one). The last line of the
# output is the package.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "windows-msi: $*" >&2; exit 1; }

"$top/scripts/deps.sh" >&2
build=${1:-$top/build-windows}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
dist=$build/dist
setup_dll=$build/packaging/windows/orvel-setup.dll
[ -f "$dist/JOVR3DeskTop.exe" ] || fail "no programs in $dist: run scripts/windows-build.sh first"
[ -f "$setup_dll" ] || fail "no $setup_dll: run scripts/windows-build.sh first"
version=${ORVEL_MSI_VERSION:-$(sed -n 's/^project(orvel VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the version \"$version\" is not MAJOR.MINOR.PATCH"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files of dist/, but the launcher: the WiX source lists it with its Start-menu entry.
(cd "$build" && find dist -type f ! -path dist/JOVR3DeskTop.exe | LC_ALL=C sort) |
  wixl-heat --prefix dist/ --directory-ref INSTALLDIR --component-group DistFiles --var var.Dist --win64 \
    >"$work/files.wxs"

# The product's icon for "Apps and Features" and the Start menu, from the program's PNG icons
# (an ICO file of PNG images).
python3 - "$work/orvel.ico" "$top"/packaging/icons/orvel-{16,32,48,256}.png <<'PY'
import struct, sys
images = [open(name, "rb").read() for name in sys.argv[2:]]
head = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries = body = b""
for png in images:
    width, height = struct.unpack(">II", png[16:24])
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), offset + len(body))
    body += png
open(sys.argv[1], "wb").write(head + entries + body)
PY

# wixl finds the files by paths relative to its sources: all of them lie in one folder.
ln -s "$dist" "$work/dist"
ln -s "$setup_dll" "$work/orvel-setup.dll"
cp "$top/packaging/windows/orvel.wxs" "$work/"
msi=$build/orvel-$version-x64.msi
(cd "$work" && wixl -a x64 -D Win64=yes -D Version="$version" -D Dist=dist -D SetupDll=orvel-setup.dll \
  -D Icon=orvel.ico -o orvel.msi orvel.wxs files.wxs) || fail "wixl could not make the package"
mv "$work/orvel.msi" "$msi"
echo "$msi"
