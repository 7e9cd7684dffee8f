#!/usr/bin/env bash
# Installs the build, stripped as the README says, into fresh prefixes whose names hold a
# blank and the characters a launcher must escape, and checks what lands where: the program
# in one folder with penwick-book, the template in share/penwick/, the launcher (whose Exec line starts
# the installed program, and which desktop-file-validate accepts), the icons, the metainfo
# (which appstreamcli accepts), the links in bin/, the manual pages, the bash completion, the
# sync's systemd user units (which systemd-analyze accepts, the service naming the installed
# penwick-book);
# gtk-update-icon-cache -t, as the README says, makes the icons' cache.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
source_dir="$(dirname "$0")/.."
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The launcher's Exec value as its one argument: the key's string escapes undone, then
# the argument unquoted; inside double quotes a desktop entry escapes the characters that
# the shell does, so the shell reads it.
exec_argument() {
  local value
  value=$(sed -n 's/^Exec=//p' "$1")
  value=${value//\\\\/$'\x01'}
  value=${value//\\s/ }
  value=${value//$'\x01'/\\}
  value=${value//%%/%}
  eval "set -- $value"
  [ $# -eq 1 ] || fail "the Exec line holds $# arguments, not 1: $value"
  printf '%s' "$1"
}

# The width and height of a PNG, from its header.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

check_prefix() {
  local prefix="$1"
  mkdir -p "$prefix"
  cmake --install "$build" --prefix "$prefix" --strip >/dev/null
  [ -x "$prefix/lib/penwick/penwick" ] || fail "no program in lib/penwick"
  cmp -s "$prefix/share/penwick/default.htp" "$source_dir/res/default.htp" || fail "no template in share/penwick"

  local desktop="$prefix/share/applications/penwick.desktop"
  [ "$(exec_argument "$desktop")" = "$prefix/lib/penwick/penwick" ] || fail "launcher does not name the installed program: $(grep ^Exec= "$desktop")"
  # Started as the launcher says (here without a display), it is the installed program that answers.
  local program err
  program=$(exec_argument "$desktop")
  err=$(env -i "$program" 2>&1) && fail "started without a display, the program did not fail"
  [[ "$err" == penwick:* ]] || fail "the launcher's program did not answer: $err"
  grep -qx "Icon=penwick" "$desktop" || fail "launcher names no icon"
  grep -qx "Keywords=address book;addressbook;contacts;people;e-mail;email;" "$desktop" || fail "launcher has no keywords"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the launcher"
  fi

  local size
  for size in 16 24 32 48 64 128 256; do
    local icon="$prefix/share/icons/hicolor/${size}x${size}/apps/penwick.png"
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $(png_size "$icon")"
  done
  grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/penwick.svg" || fail "no scalable icon"
  # The icon cache as the README says to make it: the theme's index stays the system's.
  if command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || fail "gtk-update-icon-cache -t refuses the icon folder"
    [ -f "$prefix/share/icons/hicolor/icon-theme.cache" ] || fail "no icon cache made"
    [ ! -e "$prefix/share/icons/hicolor/index.theme" ] || fail "an index.theme would hide the system's hicolor index"
  fi

  local metainfo="$prefix/share/metainfo/org.penwick.penwick.metainfo.xml"
  [ -f "$metainfo" ] || fail "no metainfo"
  grep -q '<launchable type="desktop-id">penwick.desktop</launchable>' "$metainfo" || fail "metainfo names no launcher"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli refuses the metainfo: $(appstreamcli validate --no-net "$metainfo")"
  fi

  [ "$(readlink -f "$prefix/bin/penwick")" = "$(readlink -f "$prefix/lib/penwick/penwick")" ] || fail "bin/penwick does not lead to the program"
  [ -x "$prefix/lib/penwick/penwick-book" ] || fail "no penwick-book beside the program"
  [ "$(readlink -f "$prefix/bin/penwick-book")" = "$(readlink -f "$prefix/lib/penwick/penwick-book")" ] || fail "bin/penwick-book does not lead to the tool"
  # Through its link, the tool finds the book beside the program, and loads no GUI library.
  printf '[Ann]\r\nemail=ann@example.org\r\n' > "$prefix/lib/penwick/dbase.htp"
  [ "$("$prefix/bin/penwick-book" show ann)" = "ann@example.org" ] || fail "penwick-book does not read the book beside the program"
  if ldd "$prefix/lib/penwick/penwick-book" | grep -Eq 'Qt6(Gui|Widgets|Network)'; then fail "penwick-book loads a GUI or network library"; fi
  # The sync verb runs the sync build beside the tool, also when started through bin/.
  local sync_said
  sync_said=$("$prefix/bin/penwick-book" sync 2>&1 >/dev/null) || true
  [ "$sync_said" = "penwick-book: No server to sync with: give it the first time with --url URL (and --user NAME)." ] ||
    fail "penwick-book sync does not reach the sync beside it: $sync_said"
  local page
  for page in penwick penwick-book; do
    grep -q "^\.TH ${page^^} 1 " "$prefix/share/man/man1/$page.1" || fail "no manual page for $page"
  done
  bash -c "complete() { [ \"\$*\" = '-F _penwick_book penwick-book' ]; }; source \"\$1\"" _ "$prefix/share/bash-completion/completions/penwick-book" ||
    fail "no bash completion for penwick-book"
  local units="$prefix/share/systemd/user"
  grep -qx "WantedBy=timers.target" "$units/penwick-sync.timer" || fail "no sync timer"
  if command -v systemd-analyze >/dev/null; then
    local runtime
    runtime=$(mktemp -d -p "$top")
    XDG_RUNTIME_DIR="$runtime" systemd-analyze verify --man=no --user "$units/penwick-sync.service" "$units/penwick-sync.timer" ||
      fail "systemd-analyze refuses the sync's units"
    if grep -q '^ExecStart=/usr/bin/env ' "$units/penwick-sync.service"; then
      # systemd runs no program whose name holds a quote or backslash: env is given it
      # as an argument, in C escapes, with systemd's % and $ doubled.
      local word="$prefix/bin/penwick-book"
      word=${word//\\/\\\\}
      word=${word//\"/\\\"}
      word=${word//%/%%}
      word=${word//\$/\$\$}
      grep -qxF "ExecStart=/usr/bin/env \"$word\" sync" "$units/penwick-sync.service" ||
        fail "the sync's service does not name the installed penwick-book: $(grep ^ExecStart "$units/penwick-sync.service")"
    else
      # The verification fails where the service names no program: so it names this one.
      sed -i 's|penwick-book"|penwick-book-not-there"|' "$units/penwick-sync.service"
      XDG_RUNTIME_DIR="$runtime" systemd-analyze verify --man=no --user "$units/penwick-sync.service" 2>/dev/null &&
        fail "the sync's service does not name the installed penwick-book"
    fi
  fi
  echo "ok: $prefix"
}

check_prefix "$top/my apps"
check_prefix "$top/odd \"quoted\" \$HOME \`x\` 100% it's"
echo "install: 2 passed, 0 failed"
