#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands where: the program and
# its template in one folder with penwick-book, the launcher, the icon, the links in bin/,
# the manual pages and the bash completion.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
[ -x "$prefix/lib/penwick/penwick" ] || fail "no program in lib/penwick"
cmp -s "$prefix/lib/penwick/default.htp" "$(dirname "$0")/../res/default.htp" || fail "no template beside the program"
[ -f "$prefix/share/icons/hicolor/64x64/apps/penwick.png" ] || fail "no icon"
desktop="$prefix/share/applications/penwick.desktop"
grep -qx "Exec=$prefix/lib/penwick/penwick" "$desktop" || fail "launcher does not start the installed program"
grep -qx "Icon=penwick" "$desktop" || fail "launcher names no icon"
[ "$(readlink -f "$prefix/bin/penwick")" = "$(readlink -f "$prefix/lib/penwick/penwick")" ] || fail "bin/penwick does not lead to the program"
[ -x "$prefix/lib/penwick/penwick-book" ] || fail "no penwick-book beside the program"
[ "$(readlink -f "$prefix/bin/penwick-book")" = "$(readlink -f "$prefix/lib/penwick/penwick-book")" ] || fail "bin/penwick-book does not lead to the tool"
# Through its link, the tool finds the book beside the program, and loads no GUI library.
printf '[Ann]\r\nemail=ann@example.org\r\n' > "$prefix/lib/penwick/dbase.htp"
[ "$("$prefix/bin/penwick-book" show ann)" = "ann@example.org" ] || fail "penwick-book does not read the book beside the program"
for page in penwick penwick-book; do
  grep -q "^\.TH ${page^^} 1 " "$prefix/share/man/man1/$page.1" || fail "no manual page for $page"
done
bash -c "complete() { [ \"\$*\" = '-F _penwick_book penwick-book' ]; }; source '$prefix/share/bash-completion/completions/penwick-book'" ||
  fail "no bash completion for penwick-book"
if ldd "$prefix/lib/penwick/penwick-book" | grep -Eq 'Qt6(Gui|Widgets)'; then fail "penwick-book loads a GUI library"; fi
echo "install: 1 passed, 0 failed"
