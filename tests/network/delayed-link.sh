#!/usr/bin/env bash
# The real programs over a link with real delay: orvel-mserver on one test host, orvel-rpc on
# another, the two joined through a hub of vde2 whose wire filter delays each direction by
# 75 ms (150 ms round trip). In both connection modes the client signs on, creates the context
# and makes a few calls.
#
#   tests/network/delayed-link.sh BUILD_DIR
#
# The hosts are three network namespaces made here and removed at the end (also on failure):
# the server host, the client host and the network between them. Only the addresses of the
# private subnet between the two hosts are used. Needs root, iproute2 and vde2.
#
# It runs when ORVEL_NETWORK_TESTS=1 (scripts/test.sh sets it); otherwise it reports itself
# skipped (exit 77) so that a quick ctest run stays quick.
set -euo pipefail

if [ "${ORVEL_NETWORK_TESTS:-0}" != 1 ]; then
  echo "skipped: set ORVEL_NETWORK_TESTS=1 to run the delayed-link test"
  exit 77
fi

build=$(cd "${1:?usage: delayed-link.sh BUILD_DIR}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
server_program=$build/tools/mserver/orvel-mserver
client_program=$build/tools/orvel-rpc/orvel-rpc
fixture=$top/tools/mserver/fixtures/demo.json
delay_ms=75                # each direction
server_ip=10.250.11.1
client_ip=10.250.11.2

fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "the delayed-link test makes network namespaces and needs root"
for tool in ip vde_switch wirefilter; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs iproute2 and vde2)"
done
for p in "$server_program" "$client_program"; do [ -x "$p" ] || fail "$p is not built"; done

runs=/tmp/orvel-delayed-link   # one folder per run, named by its tag: dl + the script's process id
tag=dl$$
work=$runs/$tag
srv=orvel-$tag-server
cli=orvel-$tag-client
net=orvel-$tag-net
server_pid=

# Ends the daemons of the run TAG (by the process ids they left), removes its hosts and folder.
remove_run() {
  local t=$1 dir=$runs/$1 ns
  [ -s "$dir/server.pid" ] && kill "$(cat "$dir/server.pid")" 2>/dev/null
  # The wire filter runs in a session of its own, with the sleep that holds its input open.
  [ -s "$dir/filter.pid" ] && kill -- "-$(cat "$dir/filter.pid")" 2>/dev/null
  [ -s "$dir/switch.pid" ] && kill "$(cat "$dir/switch.pid")" 2>/dev/null
  for ns in server client net; do
    ip netns list | grep -qw "orvel-$t-$ns" && ip netns del "orvel-$t-$ns"
  done
  rm -rf "$dir"
}

cleanup() {
  local rc=$?
  set +e
  if [ "$rc" -ne 0 ]; then
    for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; }; done >&2
  fi
  remove_run "$tag"
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null
  exit "$rc"
}

# A run that was killed outright (a ctest time-out) could not clean up: remove what a run whose
# script has ended left behind.
mkdir -p "$runs"
for t in $( (ls "$runs"; ip netns list | sed -n 's/^orvel-\(dl[0-9]*\)-.*/\1/p') | sort -u); do
  case "$t" in dl[0-9]*) kill -0 "${t#dl}" 2>/dev/null || remove_run "$t" ;; esac
done
mkdir "$work"
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---- the test hosts ----------------------------------------------------------------------------
# server host: veth srv0 -- srv1 on bridge brS in the network, with tap tB
# client host: veth cli0 -- cli1 on bridge brC in the network, with tap tA
# tA is a port of the vde hub; the wire filter joins the hub to tB with the delay.
ip netns add "$srv"
ip netns add "$cli"
ip netns add "$net"
ip -n "$srv" link add srv0 type veth peer name srv1 netns "$net"
ip -n "$cli" link add cli0 type veth peer name cli1 netns "$net"
ip -n "$net" link add brS type bridge
ip -n "$net" link add brC type bridge
ip -n "$net" tuntap add dev tA mode tap
ip -n "$net" tuntap add dev tB mode tap
ip -n "$net" link set srv1 master brS
ip -n "$net" link set tB master brS
ip -n "$net" link set cli1 master brC
ip -n "$net" link set tA master brC
for dev in lo brS brC tA tB srv1 cli1; do ip -n "$net" link set "$dev" up; done
ip -n "$srv" addr add "$server_ip/24" dev srv0
ip -n "$cli" addr add "$client_ip/24" dev cli0
for ns in "$srv" "$cli"; do
  ip -n "$ns" link set lo up
done
ip -n "$srv" link set srv0 up
ip -n "$cli" link set cli0 up

ip netns exec "$net" vde_switch --daemon --hub --tap tA --sock "$work/switch" --pidfile "$work/switch.pid" \
  </dev/null >"$work/switch.log" 2>&1
ip netns exec "$net" setsid -f sh -c 'echo $$ >"$1/filter.pid"; sleep infinity | wirefilter -v "$1/switch:tap://tB" -d "$2"' \
  sh "$work" "$delay_ms" </dev/null >"$work/filter.log" 2>&1

# The broker looks up the host's own name at every connect; the namespaces share /etc/hosts.
ip netns exec "$cli" "$top/scripts/hostname-check.sh" || fail "the host name does not resolve on the client host"

# ---- the link really is slow -------------------------------------------------------------------
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
ip netns exec "$srv" "$server_program" --bind "$server_ip" --port 0 --fixture "$fixture" --verbose \
  >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
echo "$server_pid" >"$work/server.pid"
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^orvel-mserver listening on port \([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "orvel-mserver ended before it listened"
  sleep 0.1
done
[ -n "$port" ] || fail "orvel-mserver did not listen"

# One TCP handshake across the link, timed. The first ones wait until the wire filter has joined
# the hub, and resolve the server's hardware address.
reached=
for _ in $(seq 10); do
  if ip netns exec "$cli" timeout 5 bash -c "exec 3<>/dev/tcp/$server_ip/$port" 2>/dev/null; then reached=1; break; fi
  sleep 0.5
done
[ -n "$reached" ] || fail "no path to the server host"
t0=$(now_ms)
ip netns exec "$cli" bash -c "exec 3<>/dev/tcp/$server_ip/$port" 2>/dev/null || fail "no path to the server host"
rtt=$(( $(now_ms) - t0 ))
echo "TCP handshake across the link: ${rtt} ms"
[ "$rtt" -ge $(( 2 * delay_ms - 10 )) ] || fail "the link is not delayed (${rtt} ms)"

# ---- sign-on and calls in both modes -----------------------------------------------------------
run_mode() {  # run_mode NAME OPTION EXPECTED-LIST-VALUE SERVER-LOG-LINE
  local name=$1 option=$2 listvalue=$3 logline=$4
  local expected out rc t from
  from=$(wc -l <"$work/server.log")
  expected=$(printf 'literal "x"\nlist %s "a"="1" "b"="2"' "$listvalue")
  t=$(now_ms)
  set +e
  out=$(echo 'DOC1234;PASS1234!' | ORVEL_SETTINGS_DIR="$work/settings-$name" timeout 60 \
        ip netns exec "$cli" "$client_program" -s "$server_ip" -p "$port" "$option" --av - \
        --context "LUMQ JOVR3" -n 3 "ZZ ECHO" literal:x list:a=1 +b=2 2>"$work/client-$name.log")
  rc=$?
  set -e
  t=$(( $(now_ms) - t ))
  [ "$rc" -eq 0 ] || fail "$name mode: orvel-rpc ended with $rc: $(cat "$work/client-$name.log")"
  [ "$out" = "$expected" ] || fail "$name mode: the result was '$out', not '$expected'"
  tail -n +"$((from + 1))" "$work/server.log" >"$work/server-$name.txt"
  grep -q "$logline" "$work/server-$name.txt" || fail "$name mode: the server log has no '$logline'"
  grep -q "call KVY AV CODE" "$work/server-$name.txt" || fail "$name mode: no sign-on reached the server"
  echo "$name mode: signed on, context created, 3 calls in ${t} ms"
}
mkdir -p "$work/settings-single" "$work/settings-callback"
run_mode single --single-only '""' "single-connection handshake from $client_ip"
run_mode callback --callback '".x"' "connected back to $client_ip"
echo "delayed link: both modes passed"
