#!/bin/bash
# Penwick's main window as a screen reader meets it, on books of the sizes given, under a
# virtual X server with the accessibility bus: the window's name and role, the objects a
# reader walks (bench/screen_reader.py), and, where Orca is installed, what Orca speaks
# and when (its debug log, speech itself off): the window's announcement after it shows,
# and five Down keys; and the program's own key-to-screen time for 20 Down keys, alone and
# with Orca reading (bench/key_to_screen, built beside the program where libxdamage-dev
# and libxtst-dev are installed). Needs xvfb, xdotool, at-spi2-core, python3-pyatspi;
# orca optional.
# Usage: bench/screen_reader.sh PROGRAM PERSONS...   e.g. build/penwick 20 100000
set -e
if [ -z "$BENCH_SESSION" ]; then
  export BENCH_SESSION=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$0" "$@"
fi
program=$(realpath "$1"); shift
here=$(cd "$(dirname "$0")" && pwd)
keys="$(dirname "$program")/bench/key_to_screen"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
sleep 1
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb

# A copy of the program with a book of $1 persons and the template beside it.
prepare() {
  rm -rf "$work/app"; mkdir "$work/app"
  cp "$program" "$work/app/penwick"; cp "$here/../res/default.htp" "$work/app/"
  python3 -c '
import sys
with open(sys.argv[2], "wb") as book:
    for i in range(1, int(sys.argv[1]) + 1):
        book.write(b"[Person %d]\r\nemail=p%d@example.org\r\n" % (i, i))' "$1" "$work/app/dbase.htp"
}

# Orca started with its debug log written line by line, speech off (the log names what
# it would say, with the time).
start_orca() {
  HOME="$work/home" /usr/bin/python3 -c '
import builtins, runpy, sys
opened = builtins.open
def by_line(*args, **kwargs):
    if len(args) > 1 and args[1] == "w":
        kwargs.setdefault("buffering", 1)
    return opened(*args, **kwargs)
builtins.open = by_line
sys.argv = ["orca"] + sys.argv[1:]
runpy.run_path("/usr/bin/orca", run_name="__main__")' --replace -d speech -u "$work/home/orca" --debug-file="$1" >/dev/null 2>&1 &
  sleep 6
}

stamp() { date -u +%T.%N | cut -c1-12; }

# The window of that title, once it is mapped.
main_window() {
  local window
  for _ in $(seq 200); do window=$(xdotool search --name "^$1\$" 2>/dev/null | head -1); [ -n "$window" ] && break; sleep 0.05; done
  echo "$window"
}

# The key-to-screen time of 20 keys, Down and Up in turn, in the focused window, where the
# tool is built.
key_times() {
  [ -x "$keys" ] || return 0
  xdotool key Down Down  # away from the top, where Up would change nothing
  sleep 1
  echo "$1: $("$keys" "$2" Down,Up 20)"
}

# The same for the floor program (a plain Qt list of three names), alone and with Orca:
# what any Qt program's keys cost while Orca runs.
floor_key_times() {
  local floor window app orca
  floor="$(dirname "$program")/bench/floor"
  [ -x "$keys" ] && [ -x "$floor" ] || return 0
  for reader in no Orca; do
    if [ $reader = Orca ]; then command -v orca >/dev/null || continue; start_orca "$work/floor-orca.log"; orca=$!; fi
    "$floor" >/dev/null 2>&1 &
    app=$!
    window=$(main_window Floor)
    xdotool windowfocus --sync "$window"
    key_times "floor, $reader reader" "$window"
    kill $app
    [ $reader = Orca ] && { kill -INT $orca; sleep 2; }
  done
}

for persons in "$@"; do
  echo "== $persons persons"
  prepare "$persons"
  "$work/app/penwick" >/dev/null 2>&1 &
  app=$!
  /usr/bin/python3 "$here/screen_reader.py"
  window=$(main_window Penwick)
  xdotool windowfocus --sync "$window"
  key_times "penwick, no reader" "$window"
  kill $app && wait $app 2>/dev/null || true
  command -v orca >/dev/null || continue
  start_orca "$work/orca.log"
  orca=$!
  "$work/app/penwick" >/dev/null 2>&1 &
  app=$!
  window=$(main_window Penwick)
  echo "$(stamp) shown"
  xdotool windowfocus --sync "$window"
  sleep 3
  for _ in 1 2 3 4 5; do echo "$(stamp) Down"; xdotool key Down; sleep 1.5; done
  key_times "penwick, Orca reader" "$window"
  kill $app; kill -INT $orca; sleep 2
  grep -o '^[0-9:.]* - SPEECH OUTPUT: .[^{]*' "$work/orca.log" | sed 's/ - SPEECH OUTPUT: / spoken /' | grep -v 'Screen reader'
  rm -f "$work/orca.log"
done
floor_key_times
