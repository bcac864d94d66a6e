#!/usr/bin/env bash
# The README's command blocks, run as they are written there: each block is read from README.md
# (found by how its first line begins), so a changed command in the README is the command tested.
# The commands name build/... and tools/... relative to the source tree; they run in a folder where
# build is this build folder and tools the source tree's. PORT in a command is the port the
# simulated server printed, as the README says.
#   tests/readme/readme-commands.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
readme=$top/README.md
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "README: $*" >&2; exit 1; }
ln -s "$build" "$work/build"
ln -s "$top/tools" "$work/tools"
ln -s "$top/examples" "$work/examples"
cd "$work"
export ORVEL_SETTINGS_DIR=$work/settings XDG_STATE_HOME=$work/state
mkdir -p "$ORVEL_SETTINGS_DIR"

# The fenced block whose first line begins with $1 (is $1 with $2 = exact), its continued lines
# ("\" at the end) joined.
block() {
  want=$1 exact=${2:-} awk '
    BEGIN { want = ENVIRON["want"]; exact = ENVIRON["exact"] }
    function done_line() { if (!started) { keep = exact ? line == want : index(line, want) == 1; started = 1 }
                           if (keep) print line; line = "" }
    /^```/ { if (inside) { if (keep) exit; inside = 0 } else { inside = 1; started = 0; keep = 0; line = "" } next }
    inside { text = $0; if (line != "") sub(/^ +/, "", text)
             if (text ~ /\\$/) { line = line substr(text, 1, length(text) - 1); next }
             line = line text; done_line() }' "$readme"
}
need_block() { local b; b=$(block "$@"); [ -n "$b" ] || fail "no command block begins with: $1"; printf '%s\n' "$b"; }
# Starts the command in the background (a job of this shell, ended with it); sets listening to the
# port of its "listening on port N".
start_listening() {  # command output-file
  eval "$1 >'$2' 2>&1 &"
  listening=""
  for _ in $(seq 200); do
    listening=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$2" | head -1)
    [ -n "$listening" ] && break
    sleep 0.1
  done
  [ -n "$listening" ] || { cat "$2" >&2; fail "did not start: $1"; }
}
# Runs the command with PORT replaced; its standard output and error into files; echoes the status.
run_with_port() {  # command port out err
  local cmd=${1//PORT/$2} status=0
  eval "$cmd" >"$3" 2>"$4" || status=$?
  echo "$status"
}
expect_lines() {  # file what pattern...: each extended regular expression matches a whole line
  local file=$1 what=$2; shift 2
  for p in "$@"; do grep -Eqx -- "$p" "$file" || { cat "$file" >&2; fail "$what: no line $p"; }; done
}

echo "-- orvel-rpc's usage in the README is what orvel-rpc --help prints"
usage=$(need_block 'Usage: orvel-rpc')
diff <(printf '%s\n' "$usage") <("$build/tools/orvel-rpc/orvel-rpc" --help) ||
  fail "the usage block differs from orvel-rpc --help (above: < README, > program)"

echo "-- the simulated server as the README starts it"
cmd=$(need_block 'build/tools/mserver/orvel-mserver --port 0 --fixture tools/mserver/fixtures/demo.json' exact)
start_listening "$cmd" "$work/server.out"
port=$listening

echo "-- the example call"
cmd=$(need_block "echo 'DOC1234;PASS1234!' | build/tools/orvel-rpc/orvel-rpc -s 127.0.0.1 -p PORT")
status=$(run_with_port "$cmd" "$port" "$work/call.out" "$work/call.err")
[ "$status" = 0 ] || { cat "$work/call.err" >&2; fail "the example call ended with status $status"; }
expect_lines "$work/call.out" "the example call" 'literal "hello"' '.*first.*' '.*second.*'

echo "-- the trace of the connection"
printf 'DOC1234;PASS1234!\n' >codes.txt && chmod 600 codes.txt
cmd=$(need_block 'QT_LOGGING_RULES="orvel.transport.debug=true"')
status=$(run_with_port "$cmd" "$port" "$work/trace.out" "$work/trace.err")
[ "$status" = 0 ] || { cat "$work/trace.err" >&2; fail "the traced call ended with status $status"; }
expect_lines "$work/trace.err" "the trace" \
  "orvel.transport: connect host=127\.0\.0\.1 port=$port mode=\"[a-z ]+\".* ok time=[0-9.]+ms" \
  'orvel.transport: call "KVY AV CODE" params=1 sizes=\(withheld\) reply=[0-9]+ time=[0-9.]+ms' \
  'orvel.transport: call "ZZ ECHO" params=1 sizes=\[5\] reply=[0-9]+ time=[0-9.]+ms'
! grep -qi 'DOC1234\|PASS1234' "$work/trace.err" || fail "the trace holds a code"

echo "-- the simulated server's own TLS"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=README site CA" \
  -keyout site-ca.key -out site-ca.crt 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout server.key -out server.csr 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost\n' >server.ext
openssl x509 -req -in server.csr -CA site-ca.crt -CAkey site-ca.key -CAcreateserial -days 1 -extfile server.ext \
  -out server.crt 2>/dev/null
tls_block=$(need_block 'build/tools/mserver/orvel-mserver --port 0 --fixture tools/mserver/fixtures/demo.json --tls-cert')
[ "$(wc -l <<<"$tls_block")" = 2 ] || fail "the TLS block is no longer a server and a call: $tls_block"
start_listening "$(sed -n 1p <<<"$tls_block")" "$work/tls-server.out"
tls_port=$listening
status=$(run_with_port "$(sed -n 2p <<<"$tls_block")" "$tls_port" "$work/tls.out" "$work/tls.err")
[ "$status" = 0 ] || { cat "$work/tls.err" >&2; fail "the TLS call ended with status $status"; }
expect_lines "$work/tls.out" "the TLS call" 'literal "hello"'

echo "-- the server list as the README writes it, and orvel-rpc --check as the README runs it"
servers=$(need_block '[Software\Orvel\Broker\Servers]')
grep -qx 'orvel.example.org,9200=' <<<"$servers" || fail "the server list example changed: $servers"
printf '%s\n' "${servers/orvel.example.org,9200=/127.0.0.1,$port=}" >"$ORVEL_SETTINGS_DIR/machine.ini"
sample=$(need_block '$ orvel-rpc --check')
check=$(sed -n 1p <<<"$sample")
check=${check#\$ }
check=${check/orvel-rpc/build/tools/orvel-rpc/orvel-rpc}
status=$(run_with_port "${check/\~\/.orvel-codes/codes.txt}" "$port" "$work/check.out" "$work/check.err")
[ "$status" = 0 ] || { cat "$work/check.out" "$work/check.err" >&2; fail "the check ended with status $status"; }
expect_lines "$work/check.out" "the check" "server 127\.0\.0\.1 port $port \(server list entry 1 of 1\)" \
  "  TCP connect: ok: 127\.0\.0\.1 port $port accepts connections" '  sign-on: ok: signed on as .+' 'Every step passed\.'
while read -r step; do  # each step of the README's sample is a step of the check
  grep -q "^  $step: " "$work/check.out" || { cat "$work/check.out" >&2; fail "the check has no step \"$step\""; }
done <<<"$(sed -n 's/^  \([^:]*\): .*/\1/p' <<<"$sample")"

echo "-- the one-test and one-group commands name tests of this build"
while read -r line; do
  [ -n "$line" ] || continue
  listed=$(eval "${line/--test-dir build/--test-dir \"$build\"} -N")
  grep -q '^Total Tests: [1-9]' <<<"$listed" || fail "no test of this build matches: $line"
done <<<"$(need_block 'ctest --test-dir build -R')"

echo "-- the package files of the install commands are the ones dpkg-buildpackage names"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
debVersion=$(cd "$top" && dpkg-parsechangelog -SVersion)
[ "${debVersion%-*}" = "$version" ] || fail "debian/changelog is at $debVersion, the project at $version"
arch=$(dpkg --print-architecture)
install=$(need_block 'bash scripts/deps.sh && dpkg-buildpackage -us -uc -b')
debs=$(grep -o '\.\./[a-z0-9-]*_[^ `]*\.deb' <<<"$install"$'\n'"$(cat "$readme")" | sort -u)
[ -n "$debs" ] || fail "the install commands install no package file"
for d in $debs; do
  pkg=${d#../}; pkg=${pkg%%_*}
  [ "$d" = "../${pkg}_${debVersion}_${arch}.deb" ] || fail "$d: dpkg-buildpackage names it ${pkg}_${debVersion}_${arch}.deb"
  grep -q "^| \`$pkg\` |" "$readme" || fail "$d: $pkg is not in the README's package table"
  grep -q "^Package: $pkg\$" "$top/debian/control" || fail "$d: debian/control makes no package $pkg"
done

echo "-- the training server's override names the variables of its unit"
unit=$top/packaging/orvel-mserver.service.in
override=$(need_block '[Service]')
for var in $(printf '%s\n' "$override" | sed -n 's/^Environment=//p' | tr ' ' '\n' | sed 's/=.*//'); do
  grep -q "^ExecStart=.*\${$var}" "$unit" || fail "the unit's ExecStart does not use $var"
done
echo "README commands checked"
