#!/usr/bin/env bash
# Checks of the installed files, run by ctest (packaging/CMakeLists.txt):
#   check.sh desktop FILE...        every desktop entry is valid, JOVR3's is hidden from menus
#   check.sh man PAGE...            every man page renders without a warning
set -euo pipefail
what=$1; shift
case "$what" in
desktop)
  desktop-file-validate "$@"
  for f in "$@"; do
    if grep -q '^Exec=JOVR3$' "$f" && ! grep -q '^NoDisplay=true$' "$f"; then
      echo "$f: JOVR3 is started by the clinical desktop and needs NoDisplay=true" >&2; exit 1
    fi
  done ;;
man)
  for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page:"; echo "$warnings"; exit 1; } >&2
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME' || { echo "$page: no NAME section" >&2; exit 1; }
  done ;;
*) echo "usage: check.sh desktop|man ..." >&2; exit 2 ;;
esac
