#!/usr/bin/python3
"""Serves the web site as a good static host does: text compressed with
gzip for browsers that take it, the files whose address carries their
content's hash (?v=...) kept for a year, the page, its service worker and
anything else checked again at every visit (with a 304 when unchanged).

    web/serve.py SITE_FOLDER [PORT]
"""
import functools
import gzip
import http.server
import io
import os
import sys

COMPRESSED = (".html", ".js", ".wasm", ".data", ".svg", ".webmanifest", ".json")
TYPES = {".wasm": "application/wasm", ".webmanifest": "application/manifest+json",
         ".woff2": "font/woff2", ".data": "application/octet-stream"}


class Host(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES}
    zipped = {}  # path -> (mtime, bytes): each file compressed once

    def log_message(self, *args):
        pass

    def end_headers(self):
        if "?v=" in self.path:
            self.send_header("Cache-Control", "public, max-age=31536000, immutable")
        else:
            self.send_header("Cache-Control", "no-cache")
        self.send_header("Vary", "Accept-Encoding")
        super().end_headers()

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        wants = "gzip" in self.headers.get("Accept-Encoding", "")
        if not wants or not path.endswith(COMPRESSED) or not os.path.isfile(path):
            return super().send_head()
        stat = os.stat(path)
        since = self.headers.get("If-Modified-Since")
        if since and since == self.date_time_string(int(stat.st_mtime)):
            self.send_response(304)
            self.end_headers()
            return None
        kept = self.zipped.get(path)
        if not kept or kept[0] != stat.st_mtime:
            with open(path, "rb") as f:
                kept = (stat.st_mtime, gzip.compress(f.read(), 9, mtime=0))
            self.zipped[path] = kept
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(kept[1])))
        self.send_header("Last-Modified", self.date_time_string(int(stat.st_mtime)))
        self.end_headers()
        return io.BytesIO(kept[1])


def server(site, port=0):
    """A host for `site` on 127.0.0.1 (any free port with 0)."""
    handler = functools.partial(Host, directory=site)
    return http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)


if __name__ == "__main__":
    host = server(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 8000)
    print("playing at http://127.0.0.1:%d/ (^C to stop)" % host.server_address[1], flush=True)
    try:
        host.serve_forever()
    except KeyboardInterrupt:
        pass
