#!/usr/bin/env bash
# End to end: the built program, copied into a folder of its own with a small book and
# the installed template, runs under a real X server and is used with the mouse and keys:
# a person is removed, then "Exit". The program must touch only the book in its own
# folder (not one in the working directory) and end with exit code 0.
# Usage: e2e.sh PENWICK DEFAULT_HTP   (run under xvfb-run)
set -euo pipefail

program="$1"
template="$2"
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/cwd"
cp "$program" "$work/app/penwick"
cp "$template" "$work/app/default.htp"
printf '[Ann]\r\nemail=ann@x.org\r\n[Bob]\r\nemail=bob@x.org\r\n' > "$work/app/dbase.htp"
printf '[Decoy]\r\nemail=decoy@x.org\r\n' > "$work/cwd/dbase.htp"
cp "$work/cwd/dbase.htp" "$work/decoy.before"

fail() { echo "FAIL: $*"; exit 1; }

cd "$work/cwd"
"$work/app/penwick" &
pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Penwick$' | head -n 1) || fail "no window captioned Penwick"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"   # X, Y of the client area
click() { xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1; sleep 0.3; }

click 80 68                      # the first name, Ann
click 122 282                    # "Remove"
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Penwick\.$' | head -n 1) || fail "no question"
xdotool windowfocus --sync "$box"
xdotool key Return   # Yes is the default
sleep 0.5
click 436 282                    # "Exit"

for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after Exit"
wait "$pid" && code=0 || code=$?
[ "$code" -eq 0 ] || fail "exit code $code"

expected=$(printf '[Bob]\r\nemail=bob@x.org\r\n')
[ "$(cat "$work/app/dbase.htp")" = "$expected" ] || fail "the program's book is $(od -c "$work/app/dbase.htp" | head)"
cmp -s "$work/cwd/dbase.htp" "$work/decoy.before" || fail "the book in the working directory was touched"
echo "e2e: 1 passed, 0 failed"
