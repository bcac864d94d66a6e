#!/usr/bin/env bash
# Every program and library under FOLDER finds its libraries by absolute or $ORIGIN-relative
# folders only: no entry of its RUNPATH or RPATH (readelf -d) is empty or relative, since the
# loader reads those from the working folder. Each PROGRAM given is then run with --version from a
# folder that holds a file named as each library it needs, and must not look there.
#   scripts/runpath-check.sh FOLDER [PROGRAM...]
set -euo pipefail
dir=$1; shift
bad=0 checked=0
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  dynamic=$(LC_ALL=C readelf -d "$f" 2>/dev/null) || continue
  grep -q '^Dynamic section' <<<"$dynamic" || continue   # an object file, not linked
  checked=$((checked + 1))
  while IFS= read -r path; do
    # Each entry on a line of its own; an empty RUNPATH is one empty entry.
    while IFS= read -r e; do
      case $e in
        /*|'$ORIGIN'|'$ORIGIN/'*|'${ORIGIN}'|'${ORIGIN}/'*) ;;
        *) echo "$f: RUNPATH [$path] has the entry \"$e\", which the loader reads from the working folder" >&2
           bad=1 ;;
      esac
    done < <(awk -F: '{ if (NF == 0) print ""; for (i = 1; i <= NF; i++) print $i }' <<<"$path")
  done < <(sed -n 's/.*(\(RUNPATH\|RPATH\)).*path: \[\(.*\)\]$/\2/p' <<<"$dynamic")
done < <(find "$dir" -type f -print0)
echo "runpath-check: $checked programs and libraries under $dir"
[ "$checked" -gt 0 ] || { echo "runpath-check: no program or library under $dir" >&2; exit 1; }

for program in "$@"; do
  program=$(realpath "$program")
  planted=$(mktemp -d)
  for lib in $(LC_ALL=C readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    printf 'not a library\n' >"$planted/$lib"
  done
  tried=$(cd "$planted" && { LD_DEBUG=libs "$program" --version 2>&1 >/dev/null || true; } | sed -n 's/.*trying file=//p')
  rm -rf "$planted"
  [ -n "$tried" ] || { echo "$program: the loader's search could not be watched (LD_DEBUG)" >&2; bad=1; }
  if grep -v '^/' <<<"$tried" >&2; then
    echo "$program looked for its libraries in the working folder (above)" >&2
    bad=1
  fi
done
exit $bad
