#!/usr/bin/env bash
# The patient-order program JOVR3 against the bundled simulated M server and a stand-in for the
# ordering site:
#   1. builds what is missing of the programs it runs;
#   2. starts the simulated M server (demo fixture) and the stand-in ordering site, each on a free
#      loopback port;
#   3. points a demo settings folder at them (the site's address, a browser);
#   4. starts JOVR3 S=127.0.0.1 P=<port> DFN=<patient> DUZ=101 and lets you sign on.
# Usage: scripts/demo.sh [DFN]      (default 100; the demo patients are listed below)
#        scripts/demo.sh --desktop  the desktop launcher JOVR3DeskTop S=127.0.0.1 P=<port> instead
#        scripts/demo.sh --tls ...  the same, encrypted: the simulated server serves TLS with a
#                                   certificate made for the occasion (a CA of its own), and the
#                                   demo settings require TLS and trust that CA
# Environment:
#   ORVEL_DEMO_BROWSER=PROGRAM  the browser to start (Browser1) instead of the one found;
#                               "viewer": the small viewer window (orvel-ordersite --show)
#   ORVEL_DEMO_BUILD_DIR=DIR    run the programs of this build folder as they are (nothing is built)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
desktop=0
tls=0
while [ $# -gt 0 ]; do
  case "$1" in
    --desktop) desktop=1; shift ;;
    --tls) tls=1; shift ;;
    *) break ;;
  esac
done
dfn=${1:-100}

if [ -n "${ORVEL_DEMO_BUILD_DIR:-}" ]; then
  bin=$ORVEL_DEMO_BUILD_DIR
  for p in patient_order/JOVR3 desktop/JOVR3DeskTop tools/mserver/orvel-mserver tools/ordersite/orvel-ordersite; do
    [ -x "$bin/$p" ] || { echo "ORVEL_DEMO_BUILD_DIR=$bin holds no $p" >&2; exit 1; }
  done
else
  # Only what the demo runs: the two programs, the simulated server and the stand-in site.
  BUILD_TARGETS="JOVR3 JOVR3DeskTop orvel-mserver orvel-ordersite" "$top/scripts/build.sh" build
  bin="$top/build"
fi
"$top/scripts/hostname-check.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
JOVR3 is a desktop program and there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set).
Run this script from a graphical session, or give it a virtual display, for example:
    xvfb-run -a bash scripts/demo.sh      (nothing is visible then; see the test DemoScript for a driven run)
The programs are built; the tests build and run with:  cmake --build build && ctest --test-dir build
MSG
  exit 1
fi

work=$(mktemp -d)
# Whatever way the run ends (its end, Ctrl+C, a signal, a closed terminal): the browsers and
# viewers started for it (each in a session of its own, recorded by its wrapper below), the
# simulated server and the site end, and the run's folder (settings, certificates, browser
# profiles) goes.
browser_pids="$work/browser.pids"
cleanup() {
  trap - EXIT INT TERM HUP
  local pids pid _
  pids=$(cat "$browser_pids" 2>/dev/null || true)
  for pid in $pids; do kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true; done
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  # A browser writes into its profile while it ends: wait for it, then make it end.
  for _ in $(seq 50); do
    alive=""
    for pid in $pids; do kill -0 -- "-$pid" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  for pid in $pids; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
export ORVEL_SETTINGS_DIR="$work/settings"
mkdir -p "$ORVEL_SETTINGS_DIR"

wait_port() {  # file -> the port printed in "listening on port N"
  for _ in $(seq 100); do grep -q 'listening on port' "$1" 2>/dev/null && break; sleep 0.1; done
  sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$1" | head -1
}

server_tls=()
if [ "$tls" = 1 ]; then
  # A CA for this run only, and a certificate of it for the names the programs connect to.
  tlsdir="$work/tls"
  mkdir -p "$tlsdir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj "/O=ORVEL demo/CN=ORVEL demo CA" -keyout "$tlsdir/ca.key" -out "$tlsdir/ca.crt" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/O=ORVEL demo/CN=localhost" \
    -keyout "$tlsdir/server.key" -out "$tlsdir/server.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' \
    >"$tlsdir/server.ext"
  openssl x509 -req -in "$tlsdir/server.csr" -CA "$tlsdir/ca.crt" -CAkey "$tlsdir/ca.key" -CAcreateserial -days 1 \
    -extfile "$tlsdir/server.ext" -out "$tlsdir/server.crt" 2>/dev/null
  server_tls=(--tls-cert "$tlsdir/server.crt" --tls-key "$tlsdir/server.key")
fi

"$bin/tools/mserver/orvel-mserver" --port 0 --fixture "$top/tools/mserver/fixtures/demo.json" "${server_tls[@]}" \
  >"$work/server.out" 2>&1 &
mport=$(wait_port "$work/server.out")
[ -n "$mport" ] || { echo "the simulated M server did not start:" >&2; cat "$work/server.out" >&2; exit 1; }

"$bin/tools/ordersite/orvel-ordersite" --port 0 >"$work/site.out" 2>&1 &
sport=$(wait_port "$work/site.out")
[ -n "$sport" ] || { echo "the stand-in ordering site did not start:" >&2; cat "$work/site.out" >&2; exit 1; }

# A real browser when there is one; otherwise a small opener that fetches the page and shows it
# in a window of its own, so the stand-in site's answer to the hand-off is seen on the screen.
# The opener is also Browser2: a browser that ends at once with a failure status has not started,
# and JOVR3 tries the next one.
# Every browser program is started through a wrapper that records its process (the leader of
# the session the programs start it in), so that the end of the run ends it.
wrap_browser() {  # wrapper command...: the wrapper runs the command with the address as its last argument
  local wrapper=$1; shift
  { printf '#!/bin/sh\necho $$ >>"%s"\nexec' "$browser_pids"; printf ' "%s"' "$@"; printf ' "$1"\n'; } >"$wrapper"
  chmod +x "$wrapper"
}
opener="$work/open-page.sh"
wrap_browser "$opener" "$bin/tools/ordersite/orvel-ordersite" --show
browser=""
case "${ORVEL_DEMO_BROWSER:-}" in
  viewer) ;;
  "")
    for b in chromium chromium-browser firefox firefox-esr; do
      if command -v "$b" >/dev/null 2>&1; then browser=$(command -v "$b"); break; fi
    done ;;
  *)
    browser=$(command -v "$ORVEL_DEMO_BROWSER") ||
      { echo "ORVEL_DEMO_BROWSER=$ORVEL_DEMO_BROWSER is no program" >&2; exit 1; } ;;
esac
browser1=$opener
if [ -n "$browser" ]; then
  browser1="$work/browser.sh"
  wrap_browser "$browser1" "$browser"
fi
# As root (a fresh machine's usual user) Chromium runs only without its sandbox, which it then
# must not share with anyone's profile: a profile of this run's own, and --no-sandbox only here.
# Firefox runs as root, on a profile of this run's own as well.
if [ -n "$browser" ] && [ "$(id -u)" = 0 ]; then
  case "$(basename "$browser")" in
    chromium*)
      wrap_browser "$browser1" "$browser" --no-sandbox --user-data-dir="$work/chromium-profile" --no-first-run
      browser="$browser (as root: --no-sandbox, a profile of this run's own)" ;;
    firefox*)
      mkdir -p "$work/firefox-profile"
      wrap_browser "$browser1" "$browser" --no-remote --profile "$work/firefox-profile"
      browser="$browser (as root: a profile of this run's own)" ;;
  esac
fi

cat >"$ORVEL_SETTINGS_DIR/machine.ini" <<INI
[Software]
Orvel\\JOVR3\\SiteBase=http://127.0.0.1:$sport
Orvel\\JOVR3\\Browser1=$browser1
Orvel\\JOVR3\\Browser2=$opener
INI
if [ "$tls" = 1 ]; then
  printf 'Orvel\\Broker\\TLS=required\nOrvel\\Broker\\TLSCAFile=%s\n' "$tlsdir/ca.crt" >>"$ORVEL_SETTINGS_DIR/machine.ini"
fi

cat <<INFO
simulated M server:        127.0.0.1:$mport  (demo fixture$( [ "$tls" = 1 ] && echo ", TLS: certificate of a CA made for this run"))
stand-in ordering site:    http://127.0.0.1:$sport
browser:                   ${browser:-none found; a small viewer window shows the page instead}
settings folder:           $ORVEL_SETTINGS_DIR

Sign on with access code DOC1234 and verify code PASS1234! (more users in the README).
INFO

if [ "$desktop" = 1 ]; then
  echo "starting: JOVR3DeskTop S=127.0.0.1 P=$mport"
  "$bin/desktop/JOVR3DeskTop" "S=127.0.0.1" "P=$mport" || true
else
  cat <<INFO
Demo patients (give the number as this script's argument):
  100 DOE,JOHN A    service connected: straight to the ordering site
  200 ROE,MARY      needs QELS approval: the eligibility request window
  300 POE,EDGAR     last request disapproved: asks for a new request
  400 LAKE,ANNE     Canadian veteran, approved: alert, approval, ordering site
  500 HILL,TOM      request still pending
  600 DOE,JANE      no SSN on file
  700 GREY,SAM      the server reports an error
  800 SHORT,REPLY   the server's reply is short

starting: JOVR3 S=127.0.0.1 P=$mport DFN=$dfn DUZ=101
INFO
  "$bin/patient_order/JOVR3" "S=127.0.0.1" "P=$mport" "DFN=$dfn" "DUZ=101" || true
fi

# The browser runs on its own; give the hand-off a moment to reach the site.
for _ in $(seq 50); do grep -q 'hand-off received' "$work/site.out" && break; sleep 0.1; done
if grep -q 'hand-off received' "$work/site.out"; then
  echo; echo "The stand-in ordering site received:"; sed -n '/hand-off received/,$p' "$work/site.out"
else
  echo; echo "No hand-off reached the ordering site in this run."
fi
if [ -t 0 ]; then
  echo; read -r -p "Press Enter to end the demo: the browser it started, the simulated server and the stand-in site... " _
fi
