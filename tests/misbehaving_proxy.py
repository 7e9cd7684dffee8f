#!/usr/bin/env python3
"""A CardDAV server that misbehaves, for the sync's tests: it passes every request on to a
real server (Radicale) and answers as it does, but for what the one misbehaviour chosen
changes. Standard library only.

    misbehaving_proxy.py PORT_FILE UPSTREAM MODE [ARGUMENT]

It listens on a free port of 127.0.0.1, writes the port to PORT_FILE, and serves until it
is ended. MODE:
    refuse TEXT STATUS   a PUT whose card holds TEXT is answered STATUS, not passed on
    keep-nothing TEXT    a PUT whose card holds TEXT is answered 201 and kept nowhere
    move                 a new card (If-None-Match: *) is kept under another name, and the
                         answer is 201 with a Location naming it
    meddle               before each change of a card (If-Match), another client changes
                         that card: the change always meets a card changed meanwhile
    rotate               every ETag the server gives changes at every answer (a count is put
                         in it); the ETags a request names are passed on as the server gave
                         them
    no-token             the sync token is taken out of every REPORT's answer, as a server
                         that keeps none answers; the listings asked for (a sync-collection
                         REPORT, a PROPFIND of depth 1) are counted in PORT_FILE.listings
    cut COUNT            every third request's connection is cut, COUNT times in all: by
                         turns before the request is passed on and after it was made; the
                         number cut so far is in PORT_FILE.cuts
    none                 passes everything on
"""
import http.client
import os
import re
import http.server
import itertools
import sys
import threading
import urllib.parse

PORT_FILE, UPSTREAM, MODE = sys.argv[1], sys.argv[2], sys.argv[3]
ARGS = sys.argv[4:]
upstream = urllib.parse.urlsplit(UPSTREAM)
counter = itertools.count(1)
cuts = [0]
lock = threading.Lock()
HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "content-length", "host"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def forward(self, method, path, body, extra=()):
        connection = http.client.HTTPConnection(upstream.hostname, upstream.port, timeout=120)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_HEADERS}
        headers.update(dict(extra))
        connection.request(method, path, body=body, headers=headers)
        reply = connection.getresponse()
        data = reply.read()
        out = [(k, v) for k, v in reply.getheaders() if k.lower() not in HOP_HEADERS]
        connection.close()
        return reply.status, data, out

    def cut(self):
        """Ends the connection without an answer; True when this request is to be cut."""
        with lock:
            turn = next(counter)
            if turn % 3 or cuts[0] >= int(ARGS[0]):
                return 0
            cuts[0] += 1
            with open(PORT_FILE + ".cuts", "w") as out:
                out.write(str(cuts[0]))
            return cuts[0]

    def handle_any(self):
        body = self.body()
        method = self.command
        if MODE == "cut":
            cut = self.cut()
            if cut % 2 == 1:
                self.close_connection = True
                return self.connection.shutdown(2)
            if cut:
                self.forward(method, self.path, body)
                self.close_connection = True
                return self.connection.shutdown(2)
        if method == "PUT" and MODE == "refuse" and ARGS[0].encode() in body:
            return self.answer(int(ARGS[1]), b"refused by the test server\n")
        if method == "PUT" and MODE == "keep-nothing" and ARGS[0].encode() in body:
            return self.answer(201, headers=[("ETag", '"kept-nowhere-%d"' % next(counter))])
        if method == "PUT" and MODE == "move" and self.headers.get("If-None-Match") == "*":
            folder, _, name = self.path.rpartition("/")
            moved = folder + "/moved-" + name
            status, data, headers = self.forward(method, moved, body)
            if status == 201:
                headers.append(("Location", moved))
            return self.answer(status, data, headers)
        if MODE == "meddle" and self.headers.get("If-Match"):
            status, card, _ = self.forward("GET", self.path, b"", [("Accept-Encoding", "identity")])
            if status == 200:
                card = card.replace(b"END:VCARD", b"X-MEDDLED:%d\r\nEND:VCARD" % next(counter))
                self.forward("PUT", self.path, card)
        if MODE == "rotate":
            return self.rotate(method, body)
        if MODE == "no-token":
            return self.without_token(method, body)
        status, data, headers = self.forward(method, self.path, body)
        self.answer(status, data, headers)

    ROTATED = re.compile(rb'(getetag>\s*(?:"|&quot;)[^"&<]*?)(?:-r\d+)?((?:"|&quot;)\s*</)')

    def rotate(self, method, body):
        # The answer is asked for uncompressed, so that its ETags can be changed.
        extra = [("Accept-Encoding", "identity")]
        for name in ("If-Match", "If-None-Match"):
            if self.headers.get(name):
                extra.append((name, re.sub(r'-r\d+"', '"', self.headers[name])))
        status, data, headers = self.forward(method, self.path, body, extra)
        turn = next(counter)
        data = self.ROTATED.sub(lambda m: m.group(1) + b"-r%d" % turn + m.group(2), data)
        headers = [(k, v[:-1] + '-r%d"' % turn if k.lower() == "etag" and v.endswith('"') else v)
                   for k, v in headers]
        self.answer(status, data, headers)

    SYNC_TOKEN = re.compile(rb'<(?:[\w.-]+:)?sync-token\b[^>]*?(?:/>|>[^<]*</(?:[\w.-]+:)?sync-token>)')

    def without_token(self, method, body):
        if (method == "REPORT" and b"sync-collection" in body) or (method == "PROPFIND"
                                                                   and self.headers.get("Depth") == "1"):
            with lock:
                listings = next(counter)
                with open(PORT_FILE + ".listings", "w") as out:
                    out.write(str(listings))
        status, data, headers = self.forward(method, self.path, body, [("Accept-Encoding", "identity")])
        if method == "REPORT":
            data = self.SYNC_TOKEN.sub(b"", data)
        self.answer(status, data, headers)

    do_GET = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = do_MKCOL = do_OPTIONS = do_POST = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".part", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(PORT_FILE + ".part", PORT_FILE)
server.serve_forever()
