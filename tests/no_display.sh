#!/usr/bin/env bash
# Started without a display, Penwick says so on one line and ends with status 1, with no
# abort and no core dump: with no display named at all, and with one that is not there.
set -u
program="$1"
fail() { echo "FAIL: $*"; exit 1; }

check() {
  local what="$1"
  shift
  local err rc
  err="$(env -i "$@" "$program" 2>&1 >/dev/null)"
  rc=$?
  [ "$rc" -eq 1 ] || fail "$what: exit status $rc, not 1 ($err)"
  [ "$(printf '%s\n' "$err" | grep -c 'Penwick needs a graphical desktop')" -eq 1 ] || fail "$what: no clear line: $err"
  printf '%s\n' "$err" | grep -qi 'reinstall' && fail "$what: Qt's abort message: $err"
  echo "ok: $what: $(printf '%s\n' "$err" | tail -1)"
}

check "empty environment"
check "a display that is not there" DISPLAY=:97
