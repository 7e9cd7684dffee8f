#!/usr/bin/env python3
"""A CardDAV server that floods its client, for bench_dav_memory: each answer is made as
it is sent, so that the server itself stays small.

  /multiget/book/  REPORT: 240 cards of 1,000,000 bytes (a 240 MB answer) to each request
  /listing/book/   PROPFIND, or REPORT sync-collection: a listing of 1,000,000 cards
  /huge/book/      the same of 11,000,000 cards (a 2 GB answer), and no sync token: a
                   hostile server's listing, each time it is asked for
  /photo/book/     REPORT: one card holding a photo of 100,000,000 bytes
  /large/book/     REPORT: 2 cards of 40,000,000 bytes to each request

Usage: dav_flood.py PORT
"""
import http.server
import sys

HEAD = (b'<?xml version="1.0" encoding="utf-8"?>\n'
        b'<D:multistatus xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">')
TAIL = b'</D:multistatus>\n'


def card(book, k, photo_bytes):
    text = (b'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c%d\r\nFN:Person %d\r\nEMAIL:p%d@example.org\r\n'
            b'PHOTO;ENCODING=b;TYPE=JPEG:' % (k, k, k))
    text += b'A' * (photo_bytes - len(text) - len(b'\r\nEND:VCARD\r\n')) + b'\r\nEND:VCARD\r\n'
    return (b'<D:response><D:href>/%s/book/c%d.vcf</D:href><D:propstat><D:prop><D:getetag>"%d"</D:getetag>'
            b'<C:address-data>' % (book, k, k) + text
            + b'</C:address-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>')


def member(book, k):
    return (b'<D:response><D:href>/%s/book/card-%08d.vcf</D:href><D:propstat><D:prop>'
            b'<D:getetag>"etag-%08d"</D:getetag><D:resourcetype/><D:getcontenttype>text/vcard</D:getcontenttype>'
            b'</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>' % (book, k, k))


def listing(book, cards, token):
    batches = (b''.join(member(book, k) for k in range(first, min(first + 10000, cards)))
               for first in range(0, cards, 10000))
    return [HEAD, *batches, token, TAIL]


def pieces(path):
    """The answer's body, piece by piece, made as it goes."""
    if path.startswith('/multiget/'):
        return [HEAD, *(card(b'multiget', k, 1000000) for k in range(240)), TAIL]
    if path.startswith('/photo/'):
        return [HEAD, card(b'photo', 0, 100000000), TAIL]
    if path.startswith('/large/'):
        return [HEAD, *(card(b'large', k, 40000000) for k in range(2)), TAIL]
    if path.startswith('/listing/'):
        return listing(b'listing', 1000000, b'<D:sync-token>http://flood.example/sync/1</D:sync-token>')
    if path.startswith('/huge/'):
        return listing(b'huge', 11000000, b'')
    return None


LENGTHS = {}


def length(path):
    kind = path.split('/')[1]
    if kind not in LENGTHS:
        LENGTHS[kind] = sum(len(piece) for piece in pieces(path))
    return LENGTHS[kind]


class Flood(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def answer(self):
        sent = int(self.headers.get('Content-Length') or 0)
        self.rfile.read(sent)
        print(self.command, self.path, file=sys.stderr, flush=True)
        body = pieces(self.path)
        if body is None:
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        self.send_response(207, 'Multi-Status')
        self.send_header('Content-Type', 'application/xml; charset=utf-8')
        self.send_header('Content-Length', str(length(self.path)))
        self.end_headers()
        for piece in body:
            self.wfile.write(piece)

    do_REPORT = answer
    do_PROPFIND = answer

    def log_message(self, *args):
        pass


if __name__ == '__main__':
    server = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Flood)
    server.serve_forever()
