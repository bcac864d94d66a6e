#!/usr/bin/env bash
# Server names of IPv6 as a site's resolver gives them: orvel-mserver and orvel-rpc in a network
# namespace of their own, with a hosts file of their own (bind-mounted over /etc/hosts in a mount
# namespace), in both connection modes:
#   v6only.test  ::1 alone                      the server on ::1 is reached over IPv6
#   dual.test    ::1, then 127.0.0.1            the server on 127.0.0.1 alone is reached over IPv4,
#                                               the server on ::1 alone over IPv6
#   hole.test    fd34::1, then 127.0.0.1        fd34::1 is a black hole (an nftables rule drops
#                                               every packet to it); the server on "::" is reached
#                                               over IPv4 in well under a second, where the
#                                               connect limit is 30 s
#
#   tests/network/ipv6-names.sh BUILD_DIR
#
# Only loopback addresses of the namespace are used. Needs root (namespaces, mounts), util-linux's
# unshare, iproute2 and nftables; without root it reports itself skipped (exit 77).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the IPv6 name test makes a network and a mount namespace and needs root"
  exit 77
fi
build=$(cd "${1:?usage: ipv6-names.sh BUILD_DIR}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in unshare mount ip nft getent; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs util-linux, iproute2 and nftables)"
done
for p in "$build/tools/mserver/orvel-mserver" "$build/tools/orvel-rpc/orvel-rpc"; do [ -x "$p" ] || fail "$p is not built"; done

if [ "${ORVEL_IPV6_NAMES_INSIDE:-}" != 1 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # The namespaces end with the command: nothing to remove afterwards.
  ORVEL_IPV6_NAMES_INSIDE=1 ORVEL_IPV6_NAMES_WORK=$work unshare --net --mount --propagation private "$0" "$build"
  exit $?
fi

# ---- inside the namespaces ----------------------------------------------------------------------
work=$ORVEL_IPV6_NAMES_WORK
server_program=$build/tools/mserver/orvel-mserver
client_program=$build/tools/orvel-rpc/orvel-rpc
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true' EXIT

ip link set lo up
ip addr add fd34::1/128 dev lo nodad
cat >"$work/hosts" <<HOSTS
127.0.0.1 localhost $(uname -n)
::1 v6only.test
::1 dual.test
127.0.0.1 dual.test
fd34::1 hole.test
127.0.0.1 hole.test
HOSTS
mount --bind "$work/hosts" /etc/hosts
[ "$(getent ahosts v6only.test | awk 'NR == 1 { print $1 }')" = "::1" ] || fail "the private hosts file is not read"
# The system must give the black hole first, or the test would not show the way past it.
[ "$(getent ahosts hole.test | awk 'NR == 1 { print $1 }')" = "fd34::1" ] ||
  fail "the system's order puts IPv4 first: $(getent ahosts hole.test | tr '\n' ' ')"
nft add table inet orvel_hole
nft add chain inet orvel_hole out '{ type filter hook output priority 0; }'
nft add rule inet orvel_hole out ip6 daddr fd34::1 drop

start_server() {  # start_server BIND: starts orvel-mserver on BIND, sets port
  : >"$work/server.log"
  "$server_program" --bind "$1" --port 0 --verbose >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^orvel-mserver listening on port \([0-9]*\)$/\1/p' "$work/server.out")
    [ -n "$port" ] && return
    kill -0 "$server_pid" 2>/dev/null || fail "orvel-mserver --bind $1 ended before it listened: $(cat "$work/server.log")"
    sleep 0.1
  done
  fail "orvel-mserver --bind $1 did not listen"
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=; }

# call NAME MODE FROM MAX_MS: one call by NAME in MODE (--single-only or --callback); the server
# must have seen the handshake from FROM, and the connect (from the trace) must have reached that
# address and taken less than MAX_MS.
call() {
  local name=$1 mode=$2 from=$3 max_ms=$4 out ms line
  set +e
  out=$(QT_LOGGING_RULES="orvel.transport.debug=true" ORVEL_SETTINGS_DIR="$work" timeout 60 \
        "$client_program" -s "$name" -p "$port" "$mode" "ZZ ECHO" literal:x 2>"$work/client.log")
  local rc=$?
  set -e
  [ "$rc" -eq 0 ] || fail "$name $mode: orvel-rpc ended with $rc: $(cat "$work/client.log")"
  [ "$out" = 'literal "x"' ] || fail "$name $mode: the result was '$out'"
  case $mode in
    --single-only) line="single-connection handshake from $from" ;;
    --callback) line="connected back to $from" ;;
  esac
  grep -qF "$line" "$work/server.log" || fail "$name $mode: the server log has no '$line': $(cat "$work/server.log")"
  # On loopback the server's address is the client's: the trace names it as the one reached.
  local reached=${from%:}
  reached=${reached#[}
  reached=${reached%]}
  grep -qF "connect host=$name port=$port address=$reached mode=" "$work/client.log" ||
    fail "$name $mode: the trace names no connection to $reached: $(cat "$work/client.log")"
  ms=$(sed -n 's/.*orvel.transport: connect host=.* ok time=\([0-9]*\)\.[0-9]*ms.*/\1/p' "$work/client.log" | head -1)
  [ -n "$ms" ] || fail "$name $mode: no connect in the trace: $(cat "$work/client.log")"
  [ "$ms" -lt "$max_ms" ] || fail "$name $mode: the connect took $ms ms"
  echo "$name $mode: reached over $from, connect $ms ms"
}

start_server ::1
call v6only.test --single-only "[::1]:" 30000
call v6only.test --callback "[::1]:" 30000
ORVEL_SETTINGS_DIR="$work" "$client_program" --check -s v6only.test -p "$port" --single-only >"$work/check.out" || true
grep -qF "  name lookup: ok: v6only.test is ::1" "$work/check.out" || fail "--check: $(cat "$work/check.out")"
call dual.test --single-only "[::1]:" 30000
stop_server

start_server 127.0.0.1
call dual.test --single-only "127.0.0.1:" 30000
call dual.test --callback "127.0.0.1:" 30000
stop_server

start_server ::
call hole.test --single-only "127.0.0.1:" 1000
call hole.test --callback "127.0.0.1:" 1000
stop_server
echo "IPv6 names: every case passed"
