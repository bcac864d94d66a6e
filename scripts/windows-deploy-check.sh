# Sourced by scripts/windows-check.sh: TLS through the Windows TLS stack, and the deployment of
# a site (the signed installer, installed silently with the site's values, upgraded, removed),
# under Wine. It uses the check's servers, helpers and prefix:
#   start_tls_fronts BACKEND_PORT FILE   stunnel4 fronts with test certificates (orvel-tls-fronts)
#                                         in front of the server, their names in FILE
#   export_tls_fronts FILE               ORVEL_TLS_* for the TLS test (tests/windows)
#   deployment_check                     the rest, at the end of the check
# It needs the programs on the display (run, sign_on, finished, started_with, wait_active).

start_tls_fronts() {
  local out=$2
  "$linux/tests/orvel-tls-fronts" "$1" >"$out" 2>"$out.err" &
  pids+=($!)
  for _ in $(seq 300); do grep -qx ready "$out" 2>/dev/null && return; sleep 0.1; done
  fail "orvel-tls-fronts did not start: $(cat "$out.err")"
}
# The value NAME of the fronts' FILE, a CA file as the Windows programs name it.
tls_front() {
  local value
  value=$(sed -n "s/^$2=//p" "$1")
  case "$2" in *_CA) windows_path "$value" ;; *) printf '%s' "$value" ;; esac
}
export_tls_fronts() {
  local name
  for name in $(sed -n 's/^\(ORVEL_TLS_[A-Z_]*\)=.*/\1/p' "$1"); do export "$name=$(tls_front "$1" "$name")"; done
}

# A CA into the machine's "Root" store of the prefix, as a site deploys it (certutil -addstore,
# or Group Policy): the certificate's blob under its SHA-1 thumbprint.
deploy_root_ca() {
  local der thumb size
  der=$(openssl x509 -in "$1" -outform DER | od -An -v -tx1 | tr -d ' \n')
  thumb=$(openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  size=$(printf '%08x' $((${#der} / 2)) | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')
  # The serialized element: property 32 (the certificate), 1, its size, its bytes.
  reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb" /v Blob /t REG_BINARY \
    /d "2000000001000000${size}${der}" /f
}

# A code-signing CA and a certificate of it in a PKCS#12 file with its password file, in DIR.
make_signing_certificate() {
  local dir=$1 subject="/O=ORVEL Test Site/CN=$2"
  openssl req -x509 -newkey rsa:3072 -nodes -keyout "$dir/ca.key" -out "$dir/ca.crt" -days 30 -subj "$subject CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey rsa:3072 -nodes -keyout "$dir/signer.key" -out "$dir/signer.csr" -subj "$subject" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$dir/signer.ext"
  openssl x509 -req -in "$dir/signer.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial -days 30 \
    -extfile "$dir/signer.ext" -out "$dir/signer.crt" 2>/dev/null
  (umask 077 && openssl rand -hex 16 >"$dir/password")
  openssl pkcs12 -export -inkey "$dir/signer.key" -in "$dir/signer.crt" -certfile "$dir/ca.crt" \
    -out "$dir/site.pfx" -passout file:"$dir/password"
  [ -s "$dir/site.pfx" ] || fail "the code-signing certificate could not be made"
}

# signed FILE CA: whether osslsigncode verifies FILE's signature against CA.
signed() { osslsigncode verify -CAfile "$2" -in "$1" >/dev/null 2>&1; }
# Every .exe and .dll below FOLDER is signed by CA.
all_signed() {
  local file count=0
  while IFS= read -r -d '' file; do
    signed "$file" "$2" || fail "$file is not signed by the site's certificate"
    count=$((count + 1))
  done < <(find "$1" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  [ "$count" -gt 0 ] || fail "no programs in $1"
}

# msiexec ARGS...: its status; the log of /l*v in $work/msi.log.
msiexec_status() {
  local status=0
  "$wine" msiexec "$@" /qn /l*v "$(windows_path "$work/msi.log")" >/dev/null 2>&1 || status=$?
  echo "$status"
}
# The installed products named ORVEL, one "code version" line each.
installed_orvel() {
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ {key = $0} $1 == "DisplayName" && $3 == "ORVEL" {named[key] = 1}
         $1 == "DisplayVersion" {version[key] = $3}
         END {for (k in named) print k, version[k]}'
}

# The status of the installed orvel-rpc.exe --check with ARGS; its output in $work/rpc.out.
rpc_status() {
  local status=0
  "$wine" "$prefix_c/Program Files/Orvel/orvel-rpc.exe" "$@" --check >"$work/rpc.out" 2>&1 || status=$?
  echo "$status"
}

deployment_check() {
  local fronts=$work/deploy-fronts certs=$work/signing other=$work/other-signing
  local installed="$prefix_c/Program Files/Orvel"
  local version
  version=$(sed -n 's/^project(orvel VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")

  echo "-- TLS trusts the machine's Root store once the site CA is deployed there"
  deploy_root_ca "$(sed -n 's/^ORVEL_TLS_SITE_CA=//p' "$work/tls-fronts")"
  ORVEL_TLS_SITE_CA_IN_ROOT=1 WINEPATH=$(windows_path "$dist") "$wine" \
    "$windows/tests/windows/orvel_tests_windows.exe" --gtest_color=no --gtest_brief=1 \
    --gtest_filter='SchannelTls.TheMachineRootStore*' || fail "the Root store's CA is not trusted"

  echo "-- signing: a missing or wrong password changes nothing"
  mkdir -p "$certs" "$other"
  make_signing_certificate "$certs" "ORVEL Test Code Signing"
  make_signing_certificate "$other" "Another Code Signing"
  local before status
  before=$(find "$dist" -type f -exec md5sum {} + | sort)
  for password in "$work/no-such-file" "$other/password"; do
    status=0
    WINDOWS_BUILD_DIR=$windows "$top/scripts/windows-sign.sh" "$certs/site.pfx" "$password" >"$work/sign.out" 2>&1 ||
      status=$?
    [ "$status" -ne 0 ] || fail "signing with the password file $password did not fail"
    grep -q "windows-sign: .*\(cannot be read\|could not be signed, nothing was changed\)" "$work/sign.out" ||
      fail "signing with $password gave no clear message: $(cat "$work/sign.out")"
  done
  [ "$(find "$dist" -type f -exec md5sum {} + | sort)" = "$before" ] || fail "a failed signing changed files of $dist"

  echo "-- the installer of an older version, then the signed programs and installer"
  local old_msi msi
  old_msi=$(ORVEL_MSI_VERSION=0.9.0 "$top/scripts/windows-msi.sh" "$windows" 2>/dev/null | tail -1)
  WINDOWS_BUILD_DIR=$windows "$top/scripts/windows-sign.sh" "$certs/site.pfx" "$certs/password" >"$work/sign.out" 2>&1 ||
    fail "signing failed: $(cat "$work/sign.out")"
  msi=$(tail -1 "$work/sign.out" | sed -n 's/^windows-sign: \(.*\) signed$/\1/p')
  [ -f "$msi" ] || fail "no signed installer: $(cat "$work/sign.out")"
  all_signed "$dist" "$certs/ca.crt"
  signed "$msi" "$certs/ca.crt" || fail "the installer is not signed"
  # An unsigned program, a signed one changed afterwards and another site's CA all fail.
  signed "$windows/tests/windows/orvel-standin.exe" "$certs/ca.crt" && fail "an unsigned program passed the check"
  cp "$dist/orvel-rpc.exe" "$work/tampered.exe"
  printf 'X' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
  signed "$work/tampered.exe" "$certs/ca.crt" && fail "a changed program passed the check"
  signed "$msi" "$other/ca.crt" && fail "the installer passed the check against another CA"

  # The site's own servers behind stunnel4 with its CA.
  start_tls_fronts "$demo_port" "$fronts"
  local site_ca tls_port
  site_ca=$(tls_front "$fronts" ORVEL_TLS_SITE_CA)
  tls_port=$(tls_front "$fronts" ORVEL_TLS_PORT)
  # The check's own entries go: the installer's are the list. Browser1 stays, as the site set it.
  reg delete 'HKLM\Software\Orvel\Broker\Servers' /f
  local browser
  browser=$(reg_value 'HKLM\Software\Orvel\JOVR3' Browser1)

  echo "-- a SERVERS entry that is not address,port fails the installation, nothing written"
  status=$(msiexec_status /i "$(windows_path "$msi")" SERVERS="localhost,$tls_port;m2.example.org:9200" TLS=required)
  [ "$status" -ne 0 ] || fail "the installation with a bad SERVERS entry did not fail"
  grep -aq 'ORVEL: the SERVERS entry "m2.example.org:9200" is not address,port' "$work/msi.log" ||
    fail "the log does not name the bad entry"
  [ ! -e "$installed" ] || fail "a failed installation left $installed"
  [ -z "$(reg_value 'HKLM\Software\Orvel\Broker' TLS)" ] || fail "a failed installation wrote TLS"

  echo "-- msiexec /i /qn with SERVERS, TLS and TLSCAFILE (the older version)"
  status=$(msiexec_status /i "$(windows_path "$old_msi")" SERVERS="localhost,$tls_port;127.0.0.1,$tls_port" \
    TLS=required TLSCAFILE="$site_ca")
  [ "$status" -eq 0 ] || fail "the installation ended with $status: $(grep -a 'ORVEL\|error' "$work/msi.log" | head)"
  # In the order given (Wine's registry lists value names sorted, so the log shows the order).
  [ "$(grep -a -o 'Broker\\Servers, Name: [^,]*' "$work/msi.log" | sed 's/.*Name: //' | tr '\n' ' ')" = \
    "localhost 127.0.0.1 " ] || fail "the server list was not written in the order given"

  echo "-- the newer, signed version replaces it in place and keeps the site's values"
  status=$(msiexec_status /i "$(windows_path "$msi")")
  [ "$status" -eq 0 ] || fail "the upgrade ended with $status"
  local products
  products=$(installed_orvel)
  [ "$(printf '%s\n' "$products" | grep -c .)" -eq 1 ] && [[ $products == *" $version" ]] ||
    fail "after the upgrade the installed list holds: $products"
  [ "$(reg_value 'HKLM\Software\Orvel\Broker\Servers' "localhost,$tls_port")" = "REG_SZ" ] ||
    fail "the server list did not survive the upgrade"
  [ "$(reg_value 'HKLM\Software\Orvel\Broker' TLS)" = "REG_SZ required" ] || fail "TLS is not required"
  [ "$(reg_value 'HKLM\Software\Orvel\Broker' TLSCAFile)" = "REG_SZ $site_ca" ] || fail "TLSCAFile is not the site CA"
  [ "$(reg_value 'HKLM\Software\Orvel\JOVR3' Browser1)" = "$browser" ] || fail "the site's own Browser1 changed"
  find "$prefix_c" -path '*Start Menu/Programs/JOVR3 Desktop.lnk' | grep -q . || fail "no Start-menu entry"
  all_signed "$installed" "$certs/ca.crt"

  echo "-- the installed JOVR3DeskTop.exe signs on through stunnel4 with the site CA and hands off"
  dist=$installed run JOVR3DeskTop.exe
  wait_active "Connect To"
  xdotool key Return   # the first entry: localhost
  sign_on
  finished 0
  started_with "flags=0x1 show=3 line=\"$standin\" $home_url"

  echo "-- orvel-rpc.exe: another CA and another name exit 7, the TLS port without TLS 6"
  [ "$(rpc_status -s localhost -p "$(tls_front "$fronts" ORVEL_TLS_OTHER_CA_PORT)")" -eq 7 ] ||
    fail "a certificate of another CA: $(cat "$work/rpc.out")"
  [ "$(rpc_status -s localhost -p "$(tls_front "$fronts" ORVEL_TLS_OTHER_NAME_PORT)")" -eq 7 ] ||
    fail "a certificate for another name: $(cat "$work/rpc.out")"
  reg add 'HKLM\Software\Orvel\Broker' /v TLS /t REG_SZ /d off /f
  [ "$(rpc_status -s localhost -p "$tls_port")" -eq 6 ] && grep -q 'set TLS=required' "$work/rpc.out" ||
    fail "the TLS port reached without TLS: $(cat "$work/rpc.out")"
  reg add 'HKLM\Software\Orvel\Broker' /v TLS /t REG_SZ /d required /f

  echo "-- msiexec /x /qn removes every file and the installer's values, and leaves the user's"
  status=$(msiexec_status /x "$(windows_path "$msi")")
  [ "$status" -eq 0 ] || fail "the removal ended with $status"
  [ -z "$(find "$installed" -type f 2>/dev/null)" ] || fail "files are left in $installed: $(find "$installed" -type f)"
  [ -z "$(installed_orvel)" ] || fail "the installed list still holds ORVEL"
  "$wine" reg query 'HKLM\Software\Orvel\Broker\Servers' 2>/dev/null | grep -q ',' && fail "server entries are left"
  [ -z "$(reg_value 'HKLM\Software\Orvel\Broker' TLS)" ] || fail "TLS is left"
  [ -z "$(reg_value 'HKLM\Software\Orvel\Setup' Servers)" ] || fail "the installer's record is left"
  [ "$(reg_value 'HKLM\Software\Orvel\JOVR3' Browser1)" = "$browser" ] || fail "the site's own Browser1 went"
  [ -n "$(reg_value 'HKCU\Software\Orvel\Signon' SignonPos)" ] || fail "the user's sign-on settings went"
}
