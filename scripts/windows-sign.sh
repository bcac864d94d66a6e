#!/usr/bin/env bash
# Signs the Windows programs and their installer with the site's code-signing certificate
# (Authenticode, SHA-256), with osslsigncode (Debian's osslsigncode):
#   scripts/windows-sign.sh PFX PASSWORD_FILE [TIMESTAMP_URL]
# PFX is the PKCS#12 file of the certificate with its key (and its chain); PASSWORD_FILE a file
# that only its owner may read, holding the PKCS#12 password on its first line, so that no
# password stands on a command line. Every .exe and .dll of BUILD_DIR/dist (WINDOWS_BUILD_DIR,
# default build-windows) is signed; then the installer is made from the signed files
# (scripts/windows-msi.sh) and signed too. TIMESTAMP_URL names an RFC 3161 time-stamp server:
# each signature then carries its time stamp and stays valid after the certificate expires.
# Each file is signed into a copy, and the copies replace the files only once every one of
# them is signed: a missing or wrong password, or any other failure, leaves every file as it was.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "windows-sign: $*" >&2; exit 1; }

[ $# -ge 2 ] && [ $# -le 3 ] || fail "usage: scripts/windows-sign.sh PFX PASSWORD_FILE [TIMESTAMP_URL]"
pfx=$1 password_file=$2 timestamp=${3:-}
"$top/scripts/deps.sh" >&2
build=${WINDOWS_BUILD_DIR:-$top/build-windows}
dist=$build/dist
[ -f "$pfx" ] && [ -r "$pfx" ] || fail "the certificate file $pfx cannot be read"
[ -f "$password_file" ] && [ -r "$password_file" ] || fail "the password file $password_file cannot be read"
case "$(stat -L -c %a "$password_file")" in
  *00) ;;
  *) fail "the password file $password_file may be read by others: chmod 600 $password_file" ;;
esac
[ -d "$dist" ] || fail "no programs in $dist: run scripts/windows-build.sh first"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sign FILE COPY: FILE's signed copy in COPY, or a stop with osslsigncode's reason.
sign() {
  local options=(sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n "ORVEL")
  [ -n "$timestamp" ] && options+=(-ts "$timestamp")
  if ! osslsigncode "${options[@]}" -in "$1" -out "$2" >"$work/sign.log" 2>&1; then
    fail "$(basename "$1") could not be signed, nothing was changed: $(grep -v '^Failed$' "$work/sign.log" | head -3 | tr '\n' ' ')"
  fi
}

mapfile -d '' files < <(find "$dist" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 | LC_ALL=C sort -z)
[ ${#files[@]} -gt 0 ] || fail "no .exe or .dll in $dist"
for i in "${!files[@]}"; do sign "${files[$i]}" "$work/$i"; done
for i in "${!files[@]}"; do mv "$work/$i" "${files[$i]}"; done
echo "windows-sign: ${#files[@]} programs and libraries of $dist signed"

msi=$("$top/scripts/windows-msi.sh" "$build" | tail -1)
sign "$msi" "$work/msi"
mv "$work/msi" "$msi"
echo "windows-sign: $msi signed"
