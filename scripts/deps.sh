#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: does nothing (and prints nothing) when everything is there.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang clang-14 libclang-rt-14-dev
  qt6-base-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev
  libgtest-dev libgmock-dev
  libssl-dev openssl stunnel4
  gdb  # gcore: the core-file test of orvel-rpc
  xvfb xauth x11-utils xdotool xclip fonts-dejavu-core
  # the start-up benchmark watches the X server through xcb
  libxcb1-dev
  # the Windows programs and their tests under Wine (scripts/windows-check.sh); Qt for Windows
  # is built from Debian's qt6-base source (scripts/windows-qt.sh: apt-get source, syncqt in perl)
  g++-mingw-w64-x86-64-posix googletest wine64 perl
  # Wine's TLS stack (SChannel) runs on GnuTLS; the installer (wixl) and its signing (osslsigncode)
  libgnutls30 wixl osslsigncode
  iproute2 vde2
  # the black hole of the IPv6 name test (tests/network/ipv6-names.sh)
  nftables
  # install layout and package checks: desktop entries, man pages, pkg-config, lintian, and
  # dpkg-buildpackage with debian/ (debhelper)
  desktop-file-utils man-db groff-base dpkg-dev file pkgconf lintian debhelper dh-python
  openbox dbus at-spi2-core python3-pyatspi
  # the Python binding (python/), built for and tested under Debian's /usr/bin/python3
  python3-dev pybind11-dev python3-pytest
  # the hand-off through a real browser, started directly and through xdg-open
  chromium xdg-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
