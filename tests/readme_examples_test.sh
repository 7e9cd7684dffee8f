#!/usr/bin/env bash
# The examples of the README's penwick-book section, run as a newcomer types them: in
# their order, on a new book, each line as it stands. Each must succeed (the one that
# would exit 1 for a missing person finds it), and the book must end as the lines make
# it. The tool runs from a folder of its own, so that its book, beside it, is new.
# Usage: readme_examples_test.sh PENWICK_BOOK README
set -euo pipefail
tool="$1"
readme="$2"
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$top/program" "$top/work"
cp "$tool" "$top/program/penwick-book"
export PATH="$top/program:$PATH"

awk '/^## penwick-book:/ { section = 1 }
     section && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" > "$top/examples.sh"
[ -s "$top/examples.sh" ] || fail "no examples found in $readme"

cd "$top/work"
while IFS= read -r line; do
  echo "\$ $line"
  bash -o pipefail -c "$line" || fail "exit $? from: $line"
done < "$top/examples.sh"

# What the lines leave: Jo and Bea added, Ann renamed, readdressed and removed, then
# brought back by the import of the export made before the rename.
expected=$'Jo Straße\nBea Meyer\nAnn Smith'
actual=$(penwick-book list)
[ "$actual" == "$expected" ] || fail "the book holds"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"
[ "$(penwick-book show 'Ann Smith')" == "ann@example.org" ] || fail "Ann Smith's address is not the exported one"
[ ! -e "$top/work/other.htp" ] || [ "$(penwick-book --book other.htp list)" == "" ] || fail "other.htp is not empty"
echo "PASS: every example of the README ran in order"
