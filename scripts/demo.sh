#!/usr/bin/env bash
# Builds what is missing, starts the simulated M server on a free loopback port with the demo
# fixture, and makes a call against it with the command-line client.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" build
bin="$top/build"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export ORVEL_SETTINGS_DIR="$work/settings"
mkdir -p "$ORVEL_SETTINGS_DIR"

"$bin/tools/mserver/orvel-mserver" --port 0 --fixture "$top/tools/mserver/fixtures/demo.json" >"$work/server.out" &
for _ in $(seq 100); do grep -q 'listening on port' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/server.out" | head -1)
[ -n "$port" ] || { echo "the simulated server did not start" >&2; exit 1; }
echo "simulated M server on 127.0.0.1:$port"
# The demo user DOC1234 / PASS1234! signs on without a window (codes on standard input).
echo 'DOC1234;PASS1234!' | "$bin/tools/orvel-rpc/orvel-rpc" -s 127.0.0.1 -p "$port" --av - --context "LUMQ JOVR3" \
  "ZZ ECHO" literal:hello reference:world "list:1=first" "+2=second"
