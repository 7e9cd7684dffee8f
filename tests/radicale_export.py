#!/usr/bin/env python3
"""penwick-book's export put into a real CardDAV server (Radicale), card by card.

Every exported card must be taken (201 or 204); a second export after a change to the
book must give each person the UID of the first, so that the server holds one card a
person; and a card without its UID must be refused, to show that the server checks.
Exits 77 (a skip) when Radicale is not installed.

usage: radicale_export.py PENWICK_BOOK
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
REQUEST_SECONDS = 10
WHOLE_TEST_SECONDS = 100

ADDRESS_BOOK = b"""<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
  <D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set>
</D:mkcol>
"""

# Names and addresses that exercise the writer: a comma, escapes, letters beyond ASCII,
# a name long enough to be folded, a control character, a person without an address.
BOOK = (
    b"[Smith, John]\r\nemail=john.smith@example.org\r\n"
    b"[Ann; \\Backslash\\]\r\nemail=ann@example.org\r\n"
    b"[J\xc3\xb6rg M\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac]\r\nemail=joerg@example.de\r\n"
    b"[" + b"Long Name " * 12 + b"]\r\nemail=long@example.org\r\n"
    b"[Bell\x07Ringer]\r\nemail=bell@example.org\r\n"
    b"[No Address]\r\nemail=\r\n"
    b"[Ren\xe9e Lef\xe8vre]\r\nemail=renee@example.fr\r\n"
)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(method, url, body=None, headers=None):
    req = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    req.add_header("Authorization", "Basic cGVud2ljazpwZW53aWNr")  # penwick:penwick
    try:
        with urllib.request.urlopen(req, timeout=REQUEST_SECONDS) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def wait_until_listening(port, server):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if server.poll() is not None:
            sys.exit("Radicale ended at start-up")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    sys.exit("Radicale did not listen within 30 s")


def cards_of(exported):
    cards = [b"BEGIN:VCARD\r\n" + card for card in exported.split(b"BEGIN:VCARD\r\n")[1:]]
    assert all(card.endswith(b"END:VCARD\r\n") for card in cards), "a card is cut"
    return cards


def uid_of(card):
    for line in card.split(b"\r\n"):
        if line.startswith(b"UID:"):
            return line[4:].decode()
    return None


def export(penwick_book, book):
    done = subprocess.run([penwick_book, "--book", book, "export"], capture_output=True, timeout=REQUEST_SECONDS)
    if done.returncode != 0:
        sys.exit("export failed: " + done.stderr.decode(errors="replace"))
    return cards_of(done.stdout)


def put_all(collection, cards):
    """PUTs each card at a resource named by its UID; answers the statuses."""
    statuses = {}
    for card in cards:
        uid = uid_of(card)
        assert uid, "a card without UID:\n" + card.decode(errors="replace")
        status, body = request("PUT", collection + uid + ".vcf", card, {"Content-Type": "text/vcard; charset=utf-8"})
        if status not in (201, 204):
            sys.exit("card refused (%d %s):\n%s" % (status, body.decode(errors="replace"), card.decode(errors="replace")))
        statuses[uid] = status
    return statuses


def run(penwick_book, folder):
    book = os.path.join(folder, "dbase.htp")
    with open(book, "wb") as f:
        f.write(BOOK)
    port = free_port()
    config = os.path.join(folder, "config")
    with open(config, "w") as f:
        f.write("[server]\nhosts = 127.0.0.1:%d\n[auth]\ntype = none\n[rights]\ntype = owner_only\n"
                "[storage]\nfilesystem_folder = %s\n[logging]\nlevel = warning\n"
                % (port, os.path.join(folder, "collections")))
    log = open(os.path.join(folder, "radicale.log"), "wb")
    server = subprocess.Popen(["radicale", "--config", config], stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_until_listening(port, server)
        base = "http://127.0.0.1:%d/penwick/" % port
        request("PROPFIND", base, headers={"Depth": "0"})  # Radicale makes the user's own collection
        collection = base + "book/"
        status, body = request("MKCOL", collection, ADDRESS_BOOK, {"Content-Type": "application/xml"})
        assert status == 201, "MKCOL answered %d %s" % (status, body)

        first = export(penwick_book, book)
        persons = BOOK.count(b"]\r\nemail=")
        assert len(first) == persons, "%d cards for %d persons" % (len(first), persons)
        statuses = put_all(collection, first)
        assert len(statuses) == len(first), "two persons share a UID"
        assert set(statuses.values()) == {201}, statuses

        with open(book, "ab") as f:
            f.write(b"[Carl New]\r\nemail=carl@example.org\r\n")
        again = put_all(collection, export(penwick_book, book))
        assert set(statuses) < set(again), "a person's UID changed between exports"
        status, body = request("PROPFIND", collection, headers={"Depth": "1"})
        assert status == 207, "PROPFIND answered %d" % status
        stored = body.count(b".vcf</")
        assert stored == len(again), "%d cards stored for %d persons" % (stored, len(again))

        without_uid = b"".join(line + b"\r\n" for line in first[0].split(b"\r\n")[:-1] if not line.startswith(b"UID:"))
        status, body = request("PUT", collection + "without-uid.vcf", without_uid, {"Content-Type": "text/vcard"})
        assert status >= 400, "a card without UID was taken (%d)" % status
    finally:
        server.terminate()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        log.close()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if not shutil.which("radicale"):
        print("radicale is not installed: skipped")
        return SKIP
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("the test took longer than %d s" % WHOLE_TEST_SECONDS))
    signal.alarm(WHOLE_TEST_SECONDS)
    with tempfile.TemporaryDirectory() as folder:
        try:
            run(os.path.abspath(sys.argv[1]), folder)
        except BaseException:
            log = os.path.join(folder, "radicale.log")
            if os.path.exists(log):
                sys.stderr.write(open(log, errors="replace").read())
            raise
    print("every exported card was taken; a card without UID was refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
