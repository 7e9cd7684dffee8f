#!/usr/bin/env bash
# End to end: the built program, copied into a folder of its own with a small book and
# the installed template, runs under a real X server and is used with the mouse and keys.
# First it is opened and closed with "Exit": it ends with exit code 0 and the book is
# byte for byte as before. Then a person is removed: only the book in the program's own
# folder changes, not the one in the working directory.
# Usage: e2e.sh PENWICK DEFAULT_HTP   (run under xvfb-run)
set -euo pipefail

program="$1"
template="$2"
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/cwd"
cp "$program" "$work/app/penwick"
cp "$template" "$work/app/default.htp"
printf '[Ann]\r\nemail=ann@x.org\r\n[Bob]\r\nemail=bob@x.org\r\n' > "$work/app/dbase.htp"
cp "$work/app/dbase.htp" "$work/book.before"
printf '[Decoy]\r\nemail=decoy@x.org\r\n' > "$work/cwd/dbase.htp"
cp "$work/cwd/dbase.htp" "$work/decoy.before"

fail() { echo "FAIL: $*"; exit 1; }
click() { xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1; sleep 0.3; }

start() {
  (cd "$work/cwd" && exec "$work/app/penwick") &
  pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Penwick$' | head -n 1) || fail "no window captioned Penwick"
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$window")"   # X, Y of the client area
}

exit_and_wait() {
  click 436 282                  # "Exit"
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end after Exit"
  local code=0
  wait "$pid" || code=$?
  pid=""
  [ "$code" -eq 0 ] || fail "exit code $code"
}

# Opened and closed: nothing changes.
start
exit_and_wait
cmp -s "$work/app/dbase.htp" "$work/book.before" || fail "the book changed on open and close"

# A person removed: the program's own book changes, the one in the working directory not.
start
click 80 68                      # the first name, Ann
click 122 282                    # "Remove"
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Penwick\.$' | head -n 1) || fail "no question"
xdotool windowfocus --sync "$box"
xdotool key Return               # Yes is the default
sleep 0.5
exit_and_wait
[ "$(cat "$work/app/dbase.htp")" = "$(printf '[Bob]\r\nemail=bob@x.org\r\n')" ] || fail "the book is $(od -c "$work/app/dbase.htp" | head)"
cmp -s "$work/cwd/dbase.htp" "$work/decoy.before" || fail "the book in the working directory was touched"
echo "e2e: 2 passed, 0 failed"
