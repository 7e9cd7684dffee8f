#!/usr/bin/env bash
# What the Debian packages would hold, against what the build installs: the build is
# installed under /usr into a throwaway folder, as debian/rules has dh_auto_install do,
# and each of its files must be claimed by exactly one package's debian/*.install list
# (or named in debian/not-installed), each line of a list must claim a file, as dh_install
# and dh_missing demand. A file added to the install and forgotten in the packaging
# fails here, without building the packages.
# Usage: debian_lists_test.sh BUILD_DIR
set -euo pipefail
build="$1"
debian="$(dirname "$0")/../debian"
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$top/tmp" cmake --install "$build" --prefix /usr >/dev/null
(cd "$top/tmp" && find . \( -type f -o -type l \) -printf '%P\n' | sort) > "$top/installed"
[ -s "$top/installed" ] || fail "the install put nothing under /usr"

# Each list's lines as dh_install takes them: a path or a glob under debian/tmp, a file or
# a folder whose files it claims; a second word would be a destination, which these lists
# do not use.
: > "$top/claimed"
for list in "$debian"/*.install "$debian/not-installed"; do
  [ -f "$list" ] || continue
  package=$(basename "$list" .install)
  while read -r pattern rest; do
    [ -z "$pattern" ] || [[ "$pattern" == \#* ]] && continue
    [ -z "$rest" ] || fail "$list: a destination is not understood here: $pattern $rest"
    matched=0
    while read -r file; do
      # shellcheck disable=SC2053 # the pattern is a glob, as dh_install reads it
      if [[ "$file" == $pattern || "$file" == $pattern/* ]]; then
        echo "$file $package" >> "$top/claimed"
        matched=1
      fi
    done < "$top/installed"
    [ "$matched" -eq 1 ] || fail "$list: $pattern claims no installed file"
  done < "$list"
done

twice=$(cut -d' ' -f1 "$top/claimed" | sort | uniq -d)
[ -z "$twice" ] || fail "claimed by two lists: $twice"
missing=$(cut -d' ' -f1 "$top/claimed" | sort | comm -23 "$top/installed" -)
[ -z "$missing" ] || fail "installed, but in no package's list:"$'\n'"$missing"

# The packages' split: the command tool and its sync need no GUI library.
if grep -E '^usr/lib/penwick/penwick-book' "$top/claimed" | grep -qv ' penwick-book$'; then
  fail "the command tool is not in penwick-book"
fi
echo "debian lists: $(wc -l < "$top/installed") files, each in one package; 1 passed, 0 failed"
