"""Loopback feeds for the memory benchmark: GET /<category>/<source> answers
an RSS document, and the items of all sources of a category add up to
--items. Every item carries a picture (/img/<n>.png) of a common feed size.
Prints the origin on its first line, then one line per feed request."""
import argparse
import struct
import sys
import zlib
from datetime import datetime, timedelta, timezone
from email.utils import format_datetime
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(
        b"\0" + bytes(v for x in range(width) for v in (x * 255 // width, y * 255 // height, 128)) for y in range(height)
    )
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--items", type=int, default=100)
    ap.add_argument("--sources", type=int, default=14, help="sources in the category")
    args = ap.parse_args()
    picture = png(800, 450)
    now = datetime.now(timezone.utc)
    served = {}

    def items_for(key):
        # Spread the items over the sources in order of first request.
        if key not in served:
            served[key] = len(served)
        index = served[key]
        per, extra = divmod(args.items, args.sources)
        count = per + (1 if index < extra else 0)
        return index, count

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def send(self, status, kind, body):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = unquote(self.path.split("?")[0])
            if path.startswith("/img/"):
                return self.send(200, "image/png", picture)
            if path.startswith("/story/"):
                return self.send(200, "text/html", b"<!doctype html><title>story</title><p>story</p>")
            parts = path.strip("/").split("/")
            if len(parts) != 2:
                return self.send(404, "text/plain", b"not found")
            origin = "http://%s:%d" % self.server.server_address[:2]
            index, count = items_for(path)
            entries = []
            for n in range(count):
                slug = "%d-%d" % (index, n)
                when = format_datetime(now - timedelta(minutes=7 * (index + n * args.sources)), usegmt=True)
                entries.append(
                    "<item><title>%s story %d</title><link>%s/story/%s</link><guid>%s/story/%s</guid>"
                    "<pubDate>%s</pubDate><category>Music</category>"
                    "<description>&lt;p&gt;A paragraph about story %d of %s, long enough to fill two lines of a card "
                    "in the list.&lt;/p&gt;&lt;img src=&quot;%s/img/%s.png&quot;&gt;</description></item>"
                    % (parts[1], n, origin, slug, origin, slug, when, n, parts[1], origin, slug)
                )
            body = (
                '<?xml version="1.0"?><rss version="2.0"><channel><title>%s</title>%s</channel></rss>'
                % (parts[1], "".join(entries))
            ).encode()
            print("feed", count, path, flush=True)
            self.send(200, "application/rss+xml", body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
