#!/usr/bin/env bash
# The Windows programs tested under Wine, against the simulated server running natively here:
#   scripts/windows-check.sh [LINUX_BUILD_DIR]
# 1. The Windows build (scripts/windows-build.sh: build-windows/, its dist/ folder).
# 2. The transport test (tests/windows) under Wine and, built in LINUX_BUILD_DIR (default: build;
#    configured there when missing), natively against the same servers, so that the Winsock and
#    the POSIX socket layer are held to one behaviour; the Windows platform layer's test
#    (tests/windows/PlatformTest.cpp: registry, program start, shell, failure log) under Wine.
# 3. The real programs from build-windows/dist on Xvfb with openbox, in a Wine prefix of their
#    own, against orvel-mserver: the settings in the registry (written with "reg add"), the codes
#    typed into the focused window, the browser a stand-in (tests/windows/StandIn.cpp) that
#    records how it was started.
# 4. TLS through the Windows TLS stack against stunnel4, and the site's deployment: the signed
#    installer installed silently with the site's values, upgraded and removed
#    (scripts/windows-deploy-check.sh).
# Everything it starts (servers, Xvfb, openbox, Wine) is ended however the check ends, and its
# folders are removed. WINDOWS_BUILD_DIR names another Windows build folder; JOBS the builds'
# parallelism; WINDOWS_CHECK_HOLD=1 keeps a failed check's display and Wine prefix for a look.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
"$top/scripts/deps.sh"

linux=${1:-$top/build}
case "$linux" in /*) ;; *) linux="$top/$linux" ;; esac
windows=${WINDOWS_BUILD_DIR:-$top/build-windows}
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linux" -j"$jobs" --target orvel-mserver orvel_tests_windows orvel-tls-fronts >/dev/null
mserver=$linux/tools/mserver/orvel-mserver

echo "-- the Windows programs (scripts/windows-build.sh)"
JOBS=$jobs "$top/scripts/windows-build.sh" "$windows"
dist=$windows/dist

work=$(mktemp -d)
pids=()
cleanup() {
  if [ -d "$work/prefix" ]; then WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "windows-check: FAILED: $*" >&2
  if [ -n "${WINDOWS_CHECK_HOLD:-}" ]; then
    echo "windows-check: the display and the prefix stay for 5 minutes: DISPLAY=${DISPLAY:-} WINEPREFIX=$WINEPREFIX" >&2
    sleep 300
  fi
  exit 1
}

# start_server VAR OPTIONS...: starts orvel-mserver and sets VAR to the port it listens on. (Not in
# a command substitution: the server's process id must reach pids of this shell.)
start_server() {
  local var=$1 out="$work/server${#pids[@]}.out"
  shift
  "$mserver" --port 0 "$@" >"$out" 2>"$out.err" &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q 'listening on port' "$out"; then
      printf -v "$var" '%s' "$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$out")"
      return
    fi
    sleep 0.1
  done
  fail "orvel-mserver did not start: $(cat "$out.err")"
}

# hold_refused_port VAR: a loopback port with a socket bound to it that never listens, so that
# nobody else gets it while the check runs and every connect to it is refused.
hold_refused_port() {
  local out="$work/refused${#pids[@]}"
  python3 -c 'import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(86400)' >"$out" &
  pids+=($!)
  for _ in $(seq 100); do
    if [ -s "$out" ]; then printf -v "$1" '%s' "$(head -1 "$out")"; return; fi
    sleep 0.1
  done
  fail "no port could be held"
}

# Kept in step with the header comment of tests/windows/WinsockTransportTest.cpp.
start_server main_port --fault-procedure "ZZ BYTES" --delay 3000
start_server no_back_port --no-connect-back
start_server ipv6_port --bind ::1
start_server demo_port --fixture "$top/tools/mserver/fixtures/demo.json"
hold_refused_port refused_port
export ORVEL_MSERVER_PORT=$main_port ORVEL_MSERVER_NO_CONNECT_BACK_PORT=$no_back_port ORVEL_MSERVER_IPV6_PORT=$ipv6_port

# One display for every Wine program of the prefix: the desktop process that the first window
# program starts keeps the display it found.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
export DISPLAY=:$(head -1 "$work/display")
# openbox's own Alt+Space menu is left out: on Windows Alt+Space opens the window's system menu.
sed 's|<keybind key="A-space">|<keybind key="A-S-W-C-F12">|' /etc/xdg/openbox/rc.xml >"$work/openbox.xml"
openbox --sm-disable --config-file "$work/openbox.xml" >"$work/openbox.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

wine=/usr/lib/wine/wine64
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
"$wine" wineboot --init >/dev/null 2>&1 || true
# A Unix path as Wine's Windows programs name it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# TLS through the Windows TLS stack and the deployment (scripts/windows-deploy-check.sh): stunnel4
# fronts with test certificates for the transport test.
. "$top/scripts/windows-deploy-check.sh"
start_tls_fronts "$no_back_port" "$work/tls-fronts"
export_tls_fronts "$work/tls-fronts"

echo "-- the transport test under Wine"
WINEPATH=$(windows_path "$dist") "$wine" "$windows/tests/windows/orvel_tests_windows.exe" --gtest_color=no
echo "-- the same test here"
"$linux/tests/windows/orvel_tests_windows" --gtest_color=no
echo "-- the Windows platform layer under Wine (registry, program start, shell, failure log)"
WINEPATH=$(windows_path "$dist") "$wine" "$windows/tests/windows/orvel_tests_windows_platform.exe" --gtest_color=no

# ---- the programs on the display ----------------------------------------------------------
echo "-- the programs under Wine on Xvfb with openbox"
prefix_c=$WINEPREFIX/drive_c
reg() { "$wine" reg "$@" >/dev/null 2>&1 || fail "reg $*"; }
# "TYPE DATA" of a value as reg query lists it ("REG_SZ" alone for empty text).
reg_value() {
  "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p" | sed 's/ *$//'
}
# Imports a .reg file's text (UTF-16, as regedit writes it), for values with letters beyond ASCII
# or too long for a command line.
reg_import() {
  { printf '\xff\xfe'; printf 'Windows Registry Editor Version 5.00\r\n\r\n%s\r\n' "$1" | iconv -f UTF-8 -t UTF-16LE; } >"$work/import.reg"
  "$wine" reg import "$(windows_path "$work/import.reg")" >/dev/null 2>&1 || fail "reg import failed"
}

# The browser stand-in at a path with blanks and letters beyond ASCII.
standin_dir="Program Files/Brow sé"
mkdir -p "$prefix_c/$standin_dir"
cp "$windows/tests/windows/orvel-standin.exe" "$prefix_c/$standin_dir/stand in.exe"
standin='C:\Program Files\Brow sé\stand in.exe'
export ORVEL_STANDIN_RECORD='C:\standin.txt'
record=$prefix_c/standin.txt
reg_import '[HKEY_LOCAL_MACHINE\Software\Orvel\JOVR3]
"Browser1"="C:\\Program Files\\Brow sé\\stand in.exe"'

active_name() { xdotool getactivewindow getwindowname 2>/dev/null || echo "none"; }
top_window() { xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed -n 's/.*[#,] *\(0x[0-9a-f]*\)$/\1/p'; }
# Windows' foreground window's title and "focus" or "none" (the stand-in asks Wine).
foreground() { "$wine" "$windows/tests/windows/orvel-standin.exe" --foreground 2>/dev/null | tr -d '\r'; }
# The window rectangle of the window with that title, as Windows has it: "left top width height".
window_rect() { "$wine" "$windows/tests/windows/orvel-standin.exe" --window "$1" 2>/dev/null | tr -d '\r'; }
# wait_active NAME: waits until the window named NAME is the active one, stacked above every other
# (a stay-on-top splash may still be above it for a moment), and Windows' foreground window with
# the keyboard focus in it, so that what is typed next reaches it; its id in active_id.
wait_active() {
  local id top
  for _ in $(seq 300); do
    id=$(xdotool getactivewindow 2>/dev/null || true)
    top=$(top_window)
    if [ -n "$id" ] && [ -n "$top" ] && [ "$((id))" -eq "$((top))" ] &&
       [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && [ "$(foreground)" = "$1"$'\n'focus ]; then
      active_id=$id
      return
    fi
    sleep 0.1
  done
  fail "\"$1\" did not become the active window on top (the active one: \"$(active_name)\", on top: \"$(xdotool getwindowname "$(top_window)" 2>/dev/null)\")"
}
# The active window's text as Ctrl+C copies it (a message box).
box_text() {
  xdotool key ctrl+c
  sleep 0.5
  xclip -o -selection clipboard 2>/dev/null | tr -d '\r'
}
# run NAME ARGS...: starts a program of dist/ under Wine; its id in run_pid, its output in
# $work/NAME.out and .err.
run() {
  local name=$1
  shift
  "$wine" "$dist/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  run_pid=$!
  pids+=($run_pid)
}
# finished EXPECTED: waits for the program of run to end with that status.
finished() {
  local status=0
  for _ in $(seq 600); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$run_pid" 2>/dev/null && fail "the program did not end (the active window: \"$(active_name)\")"
  wait "$run_pid" || status=$?
  [ "$status" -eq "$1" ] || fail "the program ended with $status, not $1: $(cat "$work"/*.err)"
}
# The doctor of the demo signs on in the active sign-on window and closes the greeting.
sign_on() {
  wait_active "ORVEL Sign-on"
  xdotool type --delay 40 "DOC1234"
  xdotool key Tab
  xdotool type --delay 40 'PASS1234!'
  xdotool key Return
  wait_active "Signon Message"
  xdotool key Return
}
# What the stand-in recorded (the client agent's and the browser's starts, one line each).
started_with() {
  local expected=$1 got lines
  lines=$(printf '%s\n' "$expected" | wc -l)
  for _ in $(seq 100); do [ -f "$record" ] && [ "$(wc -l <"$record")" -ge "$lines" ] && break; sleep 0.1; done
  got=$(tr -d '\r' <"$record")
  [ "$got" = "$expected" ] || fail "the stand-in was started as
  $got
not as
  $expected"
  rm -f "$record"
}

home_url='https://jovr.tavrik.example/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3HOME&DZ=101&SN=512&L5=DOCTO&UR=MEDICINE'
patient_url='https://jovr.tavrik.example/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3PATIENT&DZ=101&L5=DOCTO&SN=512&SSN=4fduwgmzck&ST=IL&ZP=62701&TS=3240101&TE=&NM=DOE%2CJOHN%20A&DOB=2500101&L1=12%20MAIN%20ST%204%20%205&L2=APT%203B&L3=&CI=SPRINGFIELD&PN=%28555%29%201234567&SR=ORVEL%20MAIN&EL=SC&ES=VERIFIED&PR=50%20%20MORE&GP=1&ED=3100101&DD=&ICN=1012345678V123456'

echo "-- JOVR3DeskTop.exe finds the server in HKLM, signs on and hands off"
reg add 'HKLM\Software\Orvel\Broker\Servers' /v "127.0.0.1,$demo_port" /t REG_SZ /d "" /f
# Values that are not text, and one far too long, are read as missing and never written over.
reg add 'HKCU\Software\Orvel\Signon' /v SignonSiz /t REG_DWORD /d 800 /f
long=$(head -c 600000 /dev/zero | tr '\0' 'x')
reg_import "[HKEY_CURRENT_USER\\Software\\Orvel\\Signon]
\"IntroTextFont\"=\"$long\""
# The client agent: started at the connect, with no command line, shown without being activated.
mkdir -p "$prefix_c/Orvel"
cp "$windows/tests/windows/orvel-standin.exe" "$prefix_c/Orvel/Quormet.Exe"
reg add 'HKLM\Software\Orvel\Broker' /v BrokerDr /t REG_SZ /d 'C:\Orvel' /f
# A place of its own for the sign-on window: its corner is the window rectangle's, its size the
# designed outer size (SignonSiz is no text).
reg add 'HKCU\Software\Orvel\Signon' /v SignonPos /t REG_SZ /d '1^150^200' /f
run JOVR3DeskTop.exe
wait_active "ORVEL Sign-on"
[ "$(window_rect "ORVEL Sign-on")" = "200 150 779 580" ] ||
  fail "the sign-on window stands at $(window_rect "ORVEL Sign-on"), not at 200 150 with 779 x 580"
sign_on
finished 0
started_with "flags=0x41 show=4 line=\"C:\Orvel\Quormet.Exe\"
flags=0x1 show=3 line=\"$standin\" $home_url"
reg delete 'HKLM\Software\Orvel\Broker' /v BrokerDr /f
[ "$(reg_value 'HKCU\Software\Orvel\Signon' SignonSiz)" = "REG_DWORD 0x320" ] || fail "SignonSiz was written over"
[ "$(reg_value 'HKCU\Software\Orvel\Signon' IntroTextFont)" = "REG_SZ $long" ] || fail "IntroTextFont was written over"
# Reading a setting writes nothing the user did not set (as user.ini on Linux gets nothing).
[ -z "$(reg_value 'HKCU\Software\Orvel\Signon' IntroTextClr)" ] || fail "the sign-on window wrote a default the user did not set"

echo "-- JOVR3.exe hands off the patient's URL"
run JOVR3.exe "S=127.0.0.1" "P=$demo_port" "DFN=100" "DUZ=101"
sign_on
finished 0
started_with "flags=0x1 show=3 line=\"$standin\" $patient_url"

echo "-- JOVR3.exe of a patient whose ordering needs approval: its window of 170 x 112, centred"
run JOVR3.exe "S=127.0.0.1" "P=$demo_port" "DFN=200" "DUZ=101"
sign_on
wait_active "JOVR3 Patient Orders from HELVO Tools"   # why ordering is not possible
[ "$(window_rect "JOVR3 Patient Order")" = "$(((1024 - 170) / 2)) $(((768 - 112) / 2)) 170 112" ] ||
  fail "JOVR3's window is $(window_rect "JOVR3 Patient Order"), not 170 x 112 in the middle of the screen"
xdotool key Return
wait_active "You must select a proposed eligibility"   # the request window
xdotool key Escape
finished 1

echo "-- JOVR3.exe with browsers that do not start: \"Failed to connect to Pellus.\", status 1, the failure log"
reg add 'HKLM\Software\Orvel\JOVR3' /v Browser1 /t REG_SZ /d 'C:\nowhere\first.exe' /f
reg add 'HKLM\Software\Orvel\JOVR3' /v Browser2 /t REG_SZ /d 'C:\nowhere\second.exe' /f
WINEDEBUG=-all,err+eventlog run JOVR3.exe "S=127.0.0.1" "P=$demo_port" "DFN=100" "DUZ=101"
sign_on
wait_active "JOVR3 Patient Orders from HELVO Tools"
box_text | grep -qx 'Failed to connect to Pellus.' || fail "no \"Failed to connect to Pellus.\" box: $(box_text)"
xdotool key Return
finished 1
log=$(find "$prefix_c/users" -path '*/AppData/Local/Orvel/orvel.log' | head -1)
grep -q ' JOVR3 .*first.exe: not found; .*second.exe: not found.* exit=1$' "$log" ||
  fail "no line of the failure in %LOCALAPPDATA%\\Orvel\\orvel.log: $(cat "$log" 2>/dev/null)"
grep -q 'ReportEventW.*JOVR3: server=' "$work/JOVR3.exe.err" || fail "nothing was reported to the event log"
reg add 'HKLM\Software\Orvel\JOVR3' /v Browser1 /t REG_SZ /d "$standin" /f

echo "-- Connect To lists the entries in the registry's order; a sign-on setting lands in HKCU"
reg delete 'HKLM\Software\Orvel\Broker\Servers' /f
# Windows lists the values in the order they were made, Wine's registry sorted by name without
# regard to case: both put localhost first. Sorted by case (as QSettings::childKeys gives them)
# NOWHERE would come first, with no server behind it.
reg add 'HKLM\Software\Orvel\Broker\Servers' /v "localhost,$demo_port" /t REG_SZ /d "" /f
reg add 'HKLM\Software\Orvel\Broker\Servers' /v "NOWHERE.invalid,$refused_port" /t REG_SZ /d "" /f
run JOVR3DeskTop.exe
wait_active "Connect To"
read -r left upper width height <<<"$(window_rect "Connect To")"
[ "$left" -eq $(((1024 - width) / 2)) ] && [ "$upper" -eq $(((768 - height) / 2)) ] ||
  fail "Connect To is not centred: $left $upper $width $height"
xprop -id "$active_id" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 397 by 157' &&
  xprop -id "$active_id" WM_NORMAL_HINTS | grep -q 'program specified maximum size: 397 by 157' ||
  fail "Connect To can be resized: $(xprop -id "$active_id" WM_NORMAL_HINTS)"
xdotool key Return   # OK: the first entry
wait_active "ORVEL Sign-on"
read -r left upper _ <<<"$(window_rect "ORVEL Sign-on")"
# The system menu (Alt+Space), Properties..., Remember the position, OK: the place is stored as
# the window rectangle's corner, and the window goes back to its designed place.
xdotool key alt+space
sleep 0.5
xdotool key p
wait_active "Sign-on Properties"
xdotool key alt+r
xdotool key alt+o
wait_active "ORVEL Sign-on"
[ "$(reg_value 'HKCU\Software\Orvel\Signon' SignonPos)" = "REG_SZ 2^$upper^$left" ] ||
  fail "SignonPos is not the window's place ($upper, $left): $(reg_value 'HKCU\Software\Orvel\Signon' SignonPos)"
read -r left upper _ <<<"$(window_rect "ORVEL Sign-on")"
sign_on   # the codes go into the sign-on window again
finished 0
started_with "flags=0x1 show=3 line=\"$standin\" $home_url"
[ "$(reg_value 'HKCU\Software\Orvel\Signon' SignonPos)" = "REG_SZ 2^$upper^$left" ] ||
  fail "the place stored at the close is not the window's ($upper, $left): $(reg_value 'HKCU\Software\Orvel\Signon' SignonPos)"

echo "-- orvel-rpc.exe --check: 0 against the server, 4 against a refused port"
"$wine" "$dist/orvel-rpc.exe" -s 127.0.0.1 -p "$demo_port" --check >"$work/check.out" 2>&1 ||
  fail "orvel-rpc.exe --check against the server: $(cat "$work/check.out")"
status=0
"$wine" "$dist/orvel-rpc.exe" -s 127.0.0.1 -p "$refused_port" --check >"$work/check.out" 2>&1 || status=$?
[ "$status" -eq 4 ] || fail "orvel-rpc.exe --check against a refused port ended with $status: $(cat "$work/check.out")"

echo "-- orvel-rpc.exe refuses a codes file that others may read, and signs on with one of the user's alone"
printf 'DOC1234;PASS1234!\n' >"$work/codes"
chmod 644 "$work/codes"
status=0
"$wine" "$dist/orvel-rpc.exe" -s 127.0.0.1 -p "$demo_port" --av "$(windows_path "$work/codes")" --context "LUMQ JOVR3" \
  LUMQDEMOG literal:100 >"$work/rpc.out" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q 'can be read by others: it is not used' "$work/rpc.out" ||
  fail "a codes file others may read was used (status $status): $(cat "$work/rpc.out")"
chmod 600 "$work/codes"
"$wine" "$dist/orvel-rpc.exe" -s 127.0.0.1 -p "$demo_port" --av "$(windows_path "$work/codes")" --context "LUMQ JOVR3" \
  LUMQDEMOG literal:100 >"$work/rpc.out" 2>&1 || fail "orvel-rpc.exe with the codes file: $(cat "$work/rpc.out")"
tr -d '\r' <"$work/rpc.out" | grep -qx 'DOE,JOHN A' || fail "no patient's name in the reply: $(cat "$work/rpc.out")"

echo "-- a program without its platform plugin says which file is missing and ends with 1"
cp -r "$dist" "$work/incomplete"
rm "$work/incomplete/platforms/qwindows.dll"
"$wine" "$work/incomplete/JOVR3DeskTop.exe" >/dev/null 2>&1 &
run_pid=$!
pids+=($run_pid)
wait_active "JOVR3DeskTop"
xdotool key Return
finished 1
tail -1 "$log" | grep -q 'platforms\\\\qwindows.dll is missing' || fail "the failure log does not name the missing plugin"

deployment_check

echo "-- the Windows check passed"
