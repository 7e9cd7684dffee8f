#!/usr/bin/env bash
# Started without a display, Penwick says so on one line and ends with status 1, with no
# abort and no core dump: with no display named at all, and with one that is not there.
# On a Wayland desktop whose Qt lacks the Wayland plugin, the line names what is missing.
set -u
program="$1"
fail() { echo "FAIL: $*"; exit 1; }

# check WHAT EXPECTED PROGRAM [VAR=VALUE...]
check() {
  local what="$1" expected="$2" run="$3"
  shift 3
  local err rc
  err="$(env -i "$@" "$run" 2>&1 >/dev/null)"
  rc=$?
  [ "$rc" -eq 1 ] || fail "$what: exit status $rc, not 1 ($err)"
  [ "$(printf '%s\n' "$err" | grep -c 'penwick: ')" -eq 1 ] || fail "$what: not one line of its own: $err"
  printf '%s\n' "$err" | grep -q "$expected" || fail "$what: not \"$expected\": $err"
  printf '%s\n' "$err" | grep -qi 'reinstall' && fail "$what: Qt's abort message: $err"
  echo "ok: $what: $(printf '%s\n' "$err" | tail -1)"
}

desktop='Penwick needs a graphical desktop'
check "empty environment" "$desktop" "$program"
check "a display that is not there" "$desktop" "$program" DISPLAY=:97

# A Qt without the Wayland plugin: a copy of the program whose qt.conf points it at a
# plugin folder that holds the X11 platform plugin alone.
qt=$(mktemp -d)
trap 'rm -rf "$qt"' EXIT
xcb=$(find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so' | head -n 1)
[ -n "$xcb" ] || fail "no X11 platform plugin to build a Qt without Wayland from"
mkdir -p "$qt/plugins/platforms"
ln -s "$xcb" "$qt/plugins/platforms/"
cp "$program" "$qt/penwick"
printf '[Paths]\nPlugins=%s/plugins\n' "$qt" > "$qt/qt.conf"
plugin='the Qt Wayland plugin is missing (install the package qt6-wayland)'
check "Wayland without the plugin" "$plugin" "$qt/penwick" WAYLAND_DISPLAY=wayland-97
check "Wayland and X11 without the plugin" "$desktop" "$qt/penwick" WAYLAND_DISPLAY=wayland-97 DISPLAY=:97
