#!/bin/bash
# What a screen reader learns over AT-SPI of the list in Penwick's main window, the built
# program on a book of 800 persons under a virtual X server with the accessibility bus:
# each item tells its place in the whole book ("posinset" and "setsize" among its
# attributes) and the list its length (as a table of one column), while the list's
# children stay the items on screen. Read with
# python3-pyatspi by tests/screen_reader_places.py; a skip where that or at-spi2-core is
# missing.
# Usage: screen_reader_test.sh PENWICK DEFAULT_HTP
set -euo pipefail
if [ -z "${READER_SESSION:-}" ]; then
  [ -x /usr/libexec/at-spi-bus-launcher ] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || exit 77
  command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null || exit 77
  export READER_SESSION=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- bash "$0" "$@"
fi
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
sleep 1
mkdir "$work/app"
cp "$1" "$work/app/penwick"
cp "$2" "$work/app/default.htp"
for i in $(seq 1 800); do printf '[Person %d]\r\nemail=p%d@x.org\r\n' "$i" "$i"; done > "$work/app/dbase.htp"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$work/app/penwick" >/dev/null 2>&1 &
/usr/bin/python3 "$(dirname "$0")/screen_reader_places.py"
