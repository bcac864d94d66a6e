#!/usr/bin/env bash
# Writes the symbols files of the two libraries (debian/liborvel-broker1.symbols,
# debian/liborvel-forms1.symbols) from the libraries a dpkg-buildpackage run left in
# SOURCE/debian/<package>/. Every symbol of the namespace orvel is listed by its C++ name with
# the version that brought it (kept from the file as it was; a new one gets the version being
# built); what the compiler instantiates of the standard library's and Qt's templates is matched
# by optional patterns, as it comes and goes with the optimiser.
# Run it after a build that failed on a symbol (debian/rules compares strictly, -c4), look at
# the diff, and commit the files.
# Usage: scripts/symbols.sh [SOURCE]   (default: this tree)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-$top}
version=$(cd "$src" && dpkg-parsechangelog -SVersion)
upstream=${version%-*}

# The instantiations of templates that are not ours, by their demangled names.
templinst_patterns() {
  cat <<'EOF'
 (c++|regex|optional=templinst)"^std::" 1.0.0
 (c++|regex|optional=templinst)"^(void|bool|int|unsigned int|unsigned long|char\*) std::" 1.0.0
 (c++|regex|optional=templinst)"^(vtable|typeinfo|typeinfo name) for std::" 1.0.0
 (c++|regex|optional=templinst)"^(typeinfo|typeinfo name) for (void|bool|int) (\(\*\))?\(" 1.0.0
 (c++|regex|optional=templinst)"^QtPrivate::" 1.0.0
EOF
}

for pkg in liborvel-broker1 liborvel-forms1; do
  out=$top/debian/$pkg.symbols
  [ -d "$src/debian/$pkg" ] || { echo "symbols.sh: no $src/debian/$pkg: run dpkg-buildpackage first" >&2; exit 1; }
  raw=$(mktemp)
  dpkg-gensymbols -p"$pkg" -P"$src/debian/$pkg" -v"$upstream" -c0 -I/dev/null -O"$raw" -q
  {
    head -1 "$raw"
    echo "* Build-Depends-Package: liborvel-dev"
    templinst_patterns
    # Each symbol of ours by its C++ name, with the version it had before, else this one.
    tail -n +2 "$raw" | sed 's/^ //; s/@Base .*//' | while read -r mangled; do
      printf '%s\t%s\n' "$(c++filt "$mangled")" "$mangled"
    done | awk -F'\t' -v known="${out}" -v upstream="$upstream" '
      BEGIN {
        while ((getline line < known) > 0)
          if (match(line, /^ \(c\+\+\)"(.*)@Base" (.*)$/)) {
            body = substr(line, 6); sub(/@Base" [^ ]*$/, "", body)
            ver = line; sub(/^.*@Base" /, "", ver)
            had[body] = ver
          }
      }
      $1 ~ /^((vtable|typeinfo|typeinfo name|VTT|construction vtable|guard variable|TLS init function|TLS wrapper function) for |(non-)?virtual thunk to )?orvel::/ ||
      $1 ~ /^q(Init|Cleanup)Resources_/ {
        print " (c++)\"" $1 "@Base\" " ($1 in had ? had[$1] : upstream)
      }' | LC_ALL=C sort -u
  } >"$out.new"
  rm -f "$raw"
  if [ -f "$out" ] && cmp -s "$out" "$out.new"; then
    rm "$out.new"
  else
    [ -f "$out" ] && diff -u "$out" "$out.new" || true
    mv "$out.new" "$out"
    echo "symbols.sh: wrote $out"
  fi
done
