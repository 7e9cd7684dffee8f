#!/usr/bin/env bash
# Two ordinary users of one machine, the program installed in a folder neither may write:
# each adds, removes, imports and syncs (through a real Radicale, where it is installed)
# a book of their own in their own data folder, made with their rights alone, and neither
# sees the other's. The sync's state and its kept copies lie beside each user's book, and
# the command the installed systemd timer runs syncs that book. The users are throwaway
# numeric ids (setpriv, no account made): the suite runs as root, so this test needs root.
# Usage: two_users_test.sh BUILD_DIR
set -euo pipefail
build="$1"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to act as two other users"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIP: no setpriv"; exit 77; }

top=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$top"' EXIT
chmod 755 "$top"
fail() { echo "FAIL: $*"; exit 1; }

prefix="$top/prefix"
(umask 022 && cmake --install "$build" --prefix "$prefix" >/dev/null)
touch "$top/installed"

ann=65534 bob=65533
ann_home="$top/ann" bob_home="$top/bob"
for user in ann bob; do
  home="${user}_home"
  uid="$user"
  mkdir -m 700 "${!home}"
  chown "${!uid}:${!uid}" "${!home}"
done
# Ann keeps the default data folder, Bob names his own.
ann_book="$ann_home/.local/share/penwick/dbase.htp"
bob_book="$bob_home/data/penwick/dbase.htp"
as_ann() { env -i PATH=/usr/bin:/bin HOME="$ann_home" LANG=C.UTF-8 setpriv --reuid=$ann --regid=$ann --clear-groups "$@"; }
as_bob() {
  env -i PATH=/usr/bin:/bin HOME="$bob_home" XDG_DATA_HOME="$bob_home/data" LANG=C.UTF-8 \
    setpriv --reuid=$bob --regid=$bob --clear-groups "$@"
}
tool="$prefix/bin/penwick-book"
as_ann test -w "$prefix/lib/penwick" && fail "the first user may write the program's folder"

as_ann "$tool" --help | grep -qF "The book is Penwick's, $ann_book " || fail "--help names another book for the first user"
as_bob "$tool" --help | grep -qF "The book is Penwick's, $bob_book " || fail "--help names another book for the second user"

card() { printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s\r\nEMAIL:%s\r\nEND:VCARD\r\n' "$1" "$2"; }
as_ann "$tool" add "Ann Smith" ann@example.org
as_ann "$tool" add "Old Friend" old@example.org
as_ann sh -c 'cat > "$HOME/in.vcf"' < <(card "Carol White" carol@example.org)
as_ann "$tool" import "$ann_home/in.vcf" >/dev/null
as_ann "$tool" remove "Old Friend"
as_bob "$tool" add "Bob Jones" bob@example.org
as_bob sh -c 'cat > "$HOME/in.vcf"' < <(card "Dave Brown" dave@example.org)
as_bob "$tool" import "$bob_home/in.vcf" >/dev/null

[ "$(as_ann "$tool" list)" = $'Ann Smith\nCarol White' ] || fail "the first user's book: $(as_ann "$tool" list)"
[ "$(as_bob "$tool" list)" = $'Bob Jones\nDave Brown' ] || fail "the second user's book: $(as_bob "$tool" list)"
for pair in "$ann:$ann_book" "$bob:$bob_book"; do
  uid=${pair%%:*} book=${pair#*:}
  [ "$(stat -c %u "$book")" = "$uid" ] || fail "$book is not its user's"
  [ "$(stat -c '%u %a' "$(dirname "$book")")" = "$uid 700" ] || fail "$(dirname "$book") is not its user's alone"
done
as_bob cat "$ann_book" >/dev/null 2>&1 && fail "the second user reads the first user's book"

sync_part="the sync: skipped (no radicale)"
if command -v radicale >/dev/null && command -v python3 >/dev/null; then
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$top/radicale.conf" <<CONF
[server]
hosts = 127.0.0.1:$port
[auth]
type = htpasswd
htpasswd_filename = $top/radicale.users
htpasswd_encryption = plain
delay = 0
[rights]
type = owner_only
[storage]
filesystem_folder = $top/radicale
[web]
type = none
[logging]
level = warning
CONF
  printf 'ann:a-secret\nbob:b-secret\n' > "$top/radicale.users"
  radicale --config "$top/radicale.conf" 2>"$top/radicale.log" &
  server=$!
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  url="http://127.0.0.1:$port/"
  as_ann "$tool" sync --url "$url" --user ann --create book --password-command 'echo a-secret' >/dev/null ||
    fail "the first user's first sync"
  as_bob "$tool" sync --url "$url" --user bob --create book --password-command 'echo b-secret' >/dev/null ||
    fail "the second user's first sync"
  # A second book of Ann's (her phone, say) adds a person on the server.
  as_ann sh -c 'printf "[Eve Green]\r\nemail=eve@example.org\r\n" > "$HOME/phone.htp"'
  as_ann "$tool" --book "$ann_home/phone.htp" sync --url "$url" --user ann --password-command 'echo a-secret' >/dev/null ||
    fail "the first user's second book's sync"
  # Then the command the installed timer's service runs, as Ann.
  exec_start=$(sed -n 's/^ExecStart=//p' "$prefix/share/systemd/user/penwick-sync.service")
  eval "set -- ${exec_start//%%/%}"
  as_ann "$@" >/dev/null || fail "the timer's command, as the first user"
  [ "$(as_ann "$tool" list)" = $'Ann Smith\nCarol White\nEve Green' ] || fail "the timer's sync: $(as_ann "$tool" list)"
  [ "$(as_bob "$tool" list)" = $'Bob Jones\nDave Brown' ] || fail "the second user's book after the first's syncs: $(as_bob "$tool" list)"
  for kept in "$ann_book.sync" "$ann_book.before-sync-1" "$bob_book.sync"; do
    [ -f "$kept" ] || fail "no $kept"
  done
  [ "$(stat -c '%u %a' "$ann_book.sync")" = "$ann 600" ] || fail "the first user's sync state is not hers alone"
  sync_part="the sync: each book with its user's own address book, state and kept copies beside the book"
fi

stray=$(find "$prefix" -newer "$top/installed")
[ -z "$stray" ] || fail "written into the program's folder: $stray"
echo "two users: $sync_part"
echo "two users: 1 passed, 0 failed"
