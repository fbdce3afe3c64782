#!/usr/bin/python3
"""Serves the web site as a good static host does: text compressed with
gzip for browsers that take it, the files whose name carries their
content's hash (carolime3.<12 hex digits>.wasm) kept for a year when found, the page, its service
worker, any error and anything else checked again at every visit (with a
304 when unchanged). Nothing outside the site is served, links included,
and no folder is listed. No client can take it down: idle connections are
closed after a few seconds, a request's header must come whole within 5 s
of its first byte, and past a bound of connections held at once the
longest idle one (out of descriptors, or the longest still sending its
header) makes room for the newcomer.

    web/serve.py SITE_FOLDER [PORT]
"""
import collections
import errno
import functools
import gzip
import http.server
import io
import os
import re
import resource
import select
import socket
import sys
import threading
import time

COMPRESSED = (".html", ".js", ".wasm", ".data", ".svg", ".webmanifest", ".json")
TYPES = {".wasm": "application/wasm", ".webmanifest": "application/manifest+json",
         ".woff2": "font/woff2", ".data": "application/octet-stream"}
# A name that carries its content's hash, as web/site.py lays the site out.
HASHED = re.compile(r"\.[0-9a-f]{12}\.[A-Za-z0-9]+$")
# A connection that sends nothing for this long is closed.
IDLE_SECONDS = 10
# A request's line and headers, from their first byte, come whole within
# this, or the connection is closed: a client that trickles them a byte at
# a time holds nothing for long.
HEADER_SECONDS = 5
# Connections held at once; past it the longest idle one is closed.
MOST_CONNECTIONS = 256


def accepts_gzip(header):
    """Whether an Accept-Encoding header takes gzip with a weight above zero:
    gzip's own weight where it is named, else that of "*" (so "gzip;q=0, *"
    refuses it), else not."""
    weights = {}
    for part in header.split(","):
        name, _, params = part.strip().partition(";")
        name = name.strip().lower()
        if name not in ("gzip", "*"):
            continue
        weight = 1.0
        for param in params.split(";"):
            key, _, value = param.strip().partition("=")
            if key.strip().lower() == "q":
                try:
                    weight = float(value)
                except ValueError:
                    weight = 0.0
        weights[name] = weight
    return weights.get("gzip", weights.get("*", 0.0)) > 0


class Reader:
    """A connection's input, which says whether it ended (the client gone)
    in the middle of a request, and reads a request's line and headers
    within HEADER_SECONDS of their first byte (socket.timeout past it)."""

    def __init__(self, stream, connection, server):
        self.stream = stream
        self.connection = connection
        self.server = server
        self.ended = False
        self.deadline = None  # while a request's header is read
        self.waited = False  # for the next request, nothing to read

    def next_request(self):
        """Between two requests: waiting for the next, IDLE_SECONDS."""
        self.deadline = None
        self.waited = False
        self.connection.settimeout(IDLE_SECONDS)

    def wait_idle(self):
        """Where nothing has come yet, the connection is idle from now on
        (the host may close it for a newcomer). One whose request is there
        already is not, however long its thread took to come to it: on a
        busy machine a visitor's request can wait so while hundreds more
        are let in."""
        if self.waited:
            return
        self.waited = True
        poll = select.poll()
        poll.register(self.connection, select.POLLIN)
        if not poll.poll(0):
            self.server.track(self.connection, idle=True)

    def readline(self, limit=-1):
        line = bytearray()
        while limit < 0 or len(line) < limit:
            if self.deadline is None:
                wait = IDLE_SECONDS
                self.wait_idle()
            else:
                wait = self.deadline - time.monotonic()
                if wait <= 0:
                    raise socket.timeout("the request's header did not come whole in time")
            self.connection.settimeout(wait)
            # (One read of the connection at the most: what it has.)
            chunk = self.stream.peek(1)
            if not chunk:
                break
            if self.deadline is None:
                self.deadline = time.monotonic() + HEADER_SECONDS
                self.server.header_begun(self.connection)
            room = len(chunk) if limit < 0 else min(len(chunk), limit - len(line))
            end = chunk.find(b"\n", 0, room)
            line += self.stream.read(room if end < 0 else end + 1)
            if line.endswith(b"\n"):
                break
        self.ended = not line.endswith(b"\n")
        return bytes(line)

    def __getattr__(self, name):
        return getattr(self.stream, name)


class Host(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES}
    zipped = {}  # path -> (mtime, bytes): each file compressed once
    timeout = IDLE_SECONDS
    # Connections kept open between requests, and requests sent one after
    # another without waiting (pipelined) answered in their order: every
    # answer says its length.
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.rfile = Reader(self.rfile, self.connection, self.server)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.forget(self.connection)

    def handle_one_request(self):
        self.rfile.next_request()
        super().handle_one_request()

    def parse_request(self):
        self.server.track(self.connection, idle=False)
        if not super().parse_request():
            return False
        self.server.header_read(self.connection)
        self.connection.settimeout(IDLE_SECONDS)
        # A client that left before its request's end has nobody to answer.
        if self.rfile.ended:
            self.close_connection = True
            return False
        return True

    def send_response(self, code, message=None):
        self.status = code
        super().send_response(code, message)

    def end_headers(self):
        # Only a file found under its hashed name is kept for good: an error
        # (a half-done deployment) is asked for again at the next visit.
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        if HASHED.search(path) and getattr(self, "status", 0) == 200:
            self.send_header("Cache-Control", "public, max-age=31536000, immutable")
        else:
            self.send_header("Cache-Control", "no-cache")
        self.send_header("Vary", "Accept-Encoding")
        super().end_headers()

    def inside(self, path):
        """Whether `path`, links followed, is a file of the site's own."""
        root = os.path.realpath(self.directory)
        real = os.path.realpath(path)
        return real == root or real.startswith(root + os.sep)

    def list_directory(self, path):
        self.send_error(404, "Not found")
        return None

    def send_head(self):
        path = self.translate_path(self.path)
        if "\0" in path:  # no file has such a name: a request of no sense
            self.send_error(400, "Bad request")
            return None
        if not self.inside(path):
            self.send_error(404, "Not found")
            return None
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
            if not os.path.isfile(path) or not self.inside(path):
                self.send_error(404, "Not found")
                return None
        wants = accepts_gzip(self.headers.get("Accept-Encoding", ""))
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


class Server(http.server.ThreadingHTTPServer):
    """Holds at most MOST_CONNECTIONS at once: a newcomer past that closes
    the longest idle one. Out of descriptors, it makes room the same way
    instead of trying again at once."""
    daemon_threads = True
    request_queue_size = 128

    def __init__(self, *args, **kwargs):
        self.lock = threading.Lock()
        self.idle = collections.OrderedDict()  # connection -> since when, oldest first
        self.busy = set()
        # Connections whose request's header is on its way, oldest first.
        self.reading = collections.OrderedDict()
        super().__init__(*args, **kwargs)

    def header_begun(self, connection):
        with self.lock:
            self.reading[connection] = time.monotonic()

    def header_read(self, connection):
        with self.lock:
            self.reading.pop(connection, None)

    def track(self, connection, idle):
        with self.lock:
            self.idle.pop(connection, None)
            self.busy.discard(connection)
            if idle:
                self.idle[connection] = time.monotonic()
            else:
                self.busy.add(connection)

    def forget(self, connection):
        with self.lock:
            self.idle.pop(connection, None)
            self.busy.discard(connection)
            self.reading.pop(connection, None)

    def close_longest_idle(self, reading_too=False):
        """Closes the longest idle connection, or, with `reading_too` and
        none idle, the one that has been sending its request's header the
        longest: whether there was one."""
        with self.lock:
            if self.idle:
                connection, _ = self.idle.popitem(last=False)
            elif reading_too and self.reading:
                connection, _ = self.reading.popitem(last=False)
            else:
                return False
        try:
            connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        return True

    def handle_error(self, request, client_address):
        # A client that leaves in the middle of its answer is no fault of
        # the host's: hundreds leaving at once would otherwise each print
        # a traceback while the visitors wait.
        if isinstance(sys.exc_info()[1], OSError):
            return
        super().handle_error(request, client_address)

    def get_request(self):
        while True:
            try:
                request = super().get_request()
                break
            except OSError as error:
                if error.errno not in (errno.EMFILE, errno.ENFILE):
                    raise
                # Out of descriptors: room made from who holds one for
                # least reason (idle, or still trickling its header).
                if not self.close_longest_idle(reading_too=True):
                    time.sleep(0.05)
        with self.lock:
            held = len(self.idle) + len(self.busy)
        if held >= MOST_CONNECTIONS:
            self.close_longest_idle()
        return request


def server(site, port=0):
    """A host for `site` on 127.0.0.1 (any free port with 0)."""
    handler = functools.partial(Host, directory=site)
    return Server(("127.0.0.1", port), handler)


def main():
    # Room for the connections it may hold, whatever the shell's limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = MOST_CONNECTIONS * 2 + 64
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE,
                           (wanted if hard == resource.RLIM_INFINITY else min(wanted, hard), hard))
    host = server(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 8000)
    print("playing at http://127.0.0.1:%d/ (^C to stop)" % host.server_address[1], flush=True)
    try:
        host.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
