#!/usr/bin/env bash
# Checks of the installed files, run by ctest (packaging/CMakeLists.txt):
#   check.sh desktop FILE...        every desktop entry is valid, JOVR3's is hidden from menus
#   check.sh man PAGE...            every man page renders without a warning
#   check.sh settings README EXAMPLE  the example settings file names every value of the README's table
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
settings)
  readme=$1 example=$2 missing=0
  # The table's rows: | `Software\Orvel\X` ... | `Value`, `Value` | meaning |
  while IFS= read -r row; do
    key=$(sed -n 's/^| `Software\\\(Orvel\\[A-Za-z0-9]*\)`.*/\1/p' <<<"$row")
    values=$(cut -d'|' -f3 <<<"$row" | grep -o '`[A-Za-z0-9]*`' | tr -d '`')
    for v in $values; do
      grep -qF -e "$key\\$v=" -e "$key\\$v " "$example" || { echo "$example: no $key\\$v" >&2; missing=1; }
    done
  done < <(grep '^| `Software\\Orvel\\' "$readme")
  exit $missing ;;
*) echo "usage: check.sh desktop|man|settings ..." >&2; exit 2 ;;
esac
