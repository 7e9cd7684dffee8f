#!/bin/bash
# What an add and a remove cost the user's machine: the real program on a book of each
# size given, under a virtual X server with a window manager (openbox, where installed),
# driven by the keyboard as a user drives it. The Add Entry dialog is filled and Return
# pressed; a person from the middle of the book is chosen by typing the name, Delete
# pressed, and the question confirmed with Return. For that last key bench/key_to_screen
# takes the process's own processor time, user and system, until the program is idle
# again (all of it: the write, the list refilled and painted, what the book watcher does
# after the program's own write), and the key-to-screen time. Each is done ROUNDS times;
# the medians are printed. Needs xvfb, xdotool, and key_to_screen and write_book built
# beside the program (libxdamage-dev, libxtst-dev).
# Usage: bench/window_cpu.sh PROGRAM ROUNDS PERSONS...   e.g. build-bench/penwick 7 100000 1000000
set -e
if [ -z "$BENCH_SESSION" ]; then
  export BENCH_SESSION=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
program=$(realpath "$1"); rounds=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
tools="$(dirname "$program")/bench"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  sleep 1
else
  echo "(no window manager installed: windows are placed by the program alone)"
fi

window_named() {
  local window
  for _ in $(seq 400); do window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1); [ -n "$window" ] && break; sleep 0.05; done
  [ -n "$window" ] || { echo "no window \"$1\"" >&2; exit 1; }
  echo "$window"
}

# The processor time figure of key_to_screen's report.
paid() { sed -n 's/^processor time .*median \([0-9.]*\) ms.*/\1/p'; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for persons in "$@"; do
  rm -rf "$work/app"; mkdir "$work/app"
  cp "$program" "$work/app/penwick"; cp "$here/../res/default.htp" "$work/app/"
  mapfile -t middle < <("$tools/write_book" "$work/app/dbase.htp" "$persons" "$rounds")
  "$work/app/penwick" >/dev/null 2>&1 &
  app=$!
  main=$(window_named Penwick)
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  sleep 2
  adds=(); removes=()
  for ((round = 0; round < rounds; round++)); do
    xdotool key Insert
    window_named "Add Entry" >/dev/null
    xdotool type --delay 20 "Zoe Newcomer $round"; xdotool key Tab
    xdotool type --delay 20 "zoe.$round@example.org"
    adds+=("$("$tools/key_to_screen" "$main" Return 1 "$app" | paid)")
    xdotool type --delay 60 "${middle[round]}"
    sleep 1
    xdotool key Delete
    window_named "Penwick." >/dev/null
    removes+=("$("$tools/key_to_screen" "$main" Return 1 "$app" | paid)")
  done
  grep -q "^\[Zoe Newcomer $((rounds - 1))\]" "$work/app/dbase.htp" || { echo "the adds did not reach the book" >&2; exit 1; }
  ! grep -q "^\[${middle[0]}\]" "$work/app/dbase.htp" || { echo "the removes did not reach the book" >&2; exit 1; }
  kill $app; wait $app 2>/dev/null || true
  echo "$persons persons, $rounds rounds: processor time from the confirming key to idle, median:" \
    "add $(printf '%s\n' "${adds[@]}" | median) ms, remove $(printf '%s\n' "${removes[@]}" | median) ms" \
    "(adds: ${adds[*]}; removes: ${removes[*]})"
done
