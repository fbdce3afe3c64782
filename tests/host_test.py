#!/usr/bin/python3
"""The site's host (web/serve.py) as its own program, against clients that
misbehave: a crowd of idle connections, a browser that refuses gzip, a
look into folders, links out of the site, a file missing for a while.

    tests/host_test.py
"""
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.join(HERE, "..", "web", "serve.py")
HASHED = "game.0123456789ab.js"  # a name as the site's files carry


class Host(unittest.TestCase):
    def setUp(self):
        self.site = tempfile.mkdtemp(prefix="carolime-host-")
        with open(os.path.join(self.site, "index.html"), "w") as f:
            f.write("<!doctype html><title>Carolime 3</title>" + "x" * 2000)
        with open(os.path.join(self.site, "game.js"), "w") as f:
            f.write("var game = 1;" * 200)
        shutil.copy(os.path.join(self.site, "game.js"), os.path.join(self.site, HASHED))
        os.mkdir(os.path.join(self.site, "folder"))
        with open(os.path.join(self.site, "folder", "inside.txt"), "w") as f:
            f.write("inside")
        self.outside = tempfile.mkdtemp(prefix="carolime-outside-")
        with open(os.path.join(self.outside, "secret.txt"), "w") as f:
            f.write("not the site's")
        os.symlink(os.path.join(self.outside, "secret.txt"), os.path.join(self.site, "link.txt"))
        os.symlink(self.outside, os.path.join(self.site, "away"))
        # Started as from a shell of the usual limit of 1024 descriptors.
        self.host = subprocess.Popen([sys.executable, SERVE, self.site, "0"],
                                     stdout=subprocess.PIPE, text=True, preexec_fn=lambda:
                                     resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024)))
        line = self.host.stdout.readline()
        self.port = int(line.split("127.0.0.1:")[1].split("/")[0])
        self.url = "http://127.0.0.1:%d/" % self.port

    def tearDown(self):
        self.host.kill()
        self.host.wait()
        self.host.stdout.close()
        shutil.rmtree(self.site)
        shutil.rmtree(self.outside)

    def get(self, path, encoding="gzip", timeout=5):
        """The status and headers of an answer, errors included."""
        request = urllib.request.Request(self.url + path, headers={"Accept-Encoding": encoding})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                answer.read()
                return answer.status, answer.headers
        except urllib.error.HTTPError as error:
            return error.code, error.headers

    def test_a_crowd_of_idle_connections_locks_nobody_out(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
        crowd = []
        try:
            for _ in range(1100):
                crowd.append(socket.create_connection(("127.0.0.1", self.port), timeout=5))
            started = time.monotonic()
            status, _ = self.get("", timeout=2)
            self.assertEqual(status, 200)
            self.assertLess(time.monotonic() - started, 2)
            # Nor does the host spin meanwhile: a second of its CPU.
            ticks = os.sysconf("SC_CLK_TCK")

            def cpu():
                with open("/proc/%d/stat" % self.host.pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / ticks
            before = cpu()
            time.sleep(1)
            self.assertLess(cpu() - before, 0.5)
        finally:
            for connection in crowd:
                connection.close()

    def host_threads(self):
        with open("/proc/%d/status" % self.host.pid) as f:
            return int(next(line for line in f if line.startswith("Threads:")).split()[1])

    def host_cpu(self):
        with open("/proc/%d/stat" % self.host.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def until(self, condition, seconds):
        end = time.monotonic() + seconds
        while not condition():
            self.assertLess(time.monotonic(), end)
            time.sleep(0.05)

    def test_a_crowd_leaving_at_once_keeps_nobody_waiting(self):
        # Six hundred clients halfway through their requests, gone at once
        # (a proxy restarted, a crowd of slow clients let go): each is
        # dropped for little work, and the visitor among them is served.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
        crowd = []
        try:
            for _ in range(600):
                connection = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                connection.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\nX-Slow")
                crowd.append(connection)
            # (The host takes them in a thread each: a while on a busy
            # machine, which is not what is measured here.)
            self.until(lambda: self.host_threads() > 500, 120)
            before = self.host_cpu()
            for connection in crowd:
                connection.close()
            started = time.monotonic()
            status, _ = self.get("", timeout=10)
            self.assertEqual(status, 200)
            # (About 0.3 s here, against 1 to 4 s before; the bound leaves
            # room for a machine running many tests.)
            self.assertLess(time.monotonic() - started, 5)
            self.until(lambda: self.host_threads() < 10, 60)
            # (The host took 9 s of CPU for them, printing each one's
            # broken pipe, where it now takes about one.)
            self.assertLess(self.host_cpu() - before, 4)
        finally:
            for connection in crowd:
                connection.close()

    def test_clients_trickling_their_headers_are_let_go_and_a_visitor_served(self):
        # 1100 clients that send their request's header a byte at a time
        # and come back as soon as they are let go (a slow-loris attack):
        # each is let go within about 5 s of its first byte, and a visitor
        # gets the page within 2 s all the while.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
        stop = threading.Event()
        # How long the host surely held each trickler, s: from its first
        # byte to the last time it was seen still held (the crowd's own
        # rounds, slow on a busy machine, add nothing to it).
        lives = []

        def trickle():
            crowd = {}

            def join():
                try:
                    c = socket.create_connection(("127.0.0.1", self.port), timeout=1)
                    c.setblocking(False)
                    crowd[c] = [time.monotonic()] * 2  # first byte, last seen held
                    c.send(b"GET / HTTP/1.1\r\nHost: x\r\nX-Trickle: ")
                except OSError:
                    pass
            while not stop.is_set():
                # (Up to 1100, a hundred more a round: a host out of room
                # keeps newcomers waiting a second each.)
                for _ in range(min(100, 1100 - len(crowd))):
                    join()
                for c, (since, held) in list(crowd.items()):
                    seen = time.monotonic()
                    try:
                        if c.recv(1, socket.MSG_PEEK) == b"":
                            raise ConnectionResetError
                    except BlockingIOError:
                        crowd[c][1] = seen
                        try:
                            c.send(b"a")
                            continue
                        except BlockingIOError:
                            continue
                        except OSError:
                            pass
                    except OSError:
                        pass
                    # Let go: back at once.
                    lives.append(held - since)
                    del crowd[c]
                    c.close()
                    join()
                stop.wait(0.5)
            for c in crowd:
                c.close()
        crowd = threading.Thread(target=trickle)
        crowd.start()
        try:
            time.sleep(2)
            slowest = 0
            for _ in range(16):  # from before their first let go to well after
                started = time.monotonic()
                status, _ = self.get("", timeout=5)
                self.assertEqual(status, 200)
                slowest = max(slowest, time.monotonic() - started)
                time.sleep(0.5)
            self.assertLess(slowest, 2, "a visitor waited that long among the tricklers")
            self.assertGreater(len(lives), 500, "the tricklers were not let go")
            # (5 s, and room for a host on a machine running many tests.)
            self.assertLess(max(lives), 8, "a trickler held that long")
        finally:
            stop.set()
            crowd.join()

    def test_an_idle_connection_is_closed(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as idle:
            started = time.monotonic()
            self.assertEqual(idle.recv(1), b"")  # closed by the host
            self.assertLess(time.monotonic() - started, 20)

    def test_gzip_only_for_who_takes_it(self):
        for encoding, zipped in (("gzip", True), ("gzip, deflate, br", True), ("*", True),
                                 ("gzip;q=0", False), ("gzip; q=0.0, deflate", False),
                                 ("identity", False), ("", False), ("gzip;q=0.5", True),
                                 # gzip's own weight before that of "*"
                                 ("gzip;q=0, *", False), ("*, gzip;q=0", False), ("*;q=0", False),
                                 ("*;q=0, gzip", True), ("deflate, *;q=0.1", True)):
            _, headers = self.get("game.js", encoding)
            self.assertEqual(headers.get("Content-Encoding") == "gzip", zipped, encoding)

    def test_nothing_outside_the_site_and_no_folder_listed(self):
        self.assertEqual(self.get("index.html")[0], 200)
        for path in ("folder/", "folder", "link.txt", "away/secret.txt", "away/",
                     "../" + os.path.basename(self.outside) + "/secret.txt",
                     "%2e%2e/" + os.path.basename(self.outside) + "/secret.txt"):
            self.assertEqual(self.get(path)[0], 404, path)
        self.assertEqual(self.get("folder/inside.txt")[0], 200)

    def exchange(self, requests, count, timeout=20):
        """Up to `count` answers to `requests` sent at once on one
        connection: each one's status and body, in the order they came."""
        answers = []
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as connection:
            connection.sendall(requests)
            stream = connection.makefile("rb")
            while len(answers) < count:
                status = stream.readline().split()
                if len(status) < 2:
                    break  # closed
                length = 0
                while True:
                    line = stream.readline()
                    if line in (b"\r\n", b"\n", b""):
                        break
                    name, _, value = line.decode("latin-1").partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value)
                answers.append((int(status[1]), stream.read(length)))
        return answers

    def test_a_request_of_no_sense_is_answered(self):
        # A name with a NUL byte in it, as a scanner sends: answered (an
        # error ends its connection), and the host serves on.
        answers = self.exchange(b"GET /index.html%00.png HTTP/1.1\r\nHost: x\r\n\r\n", 1)
        self.assertEqual([status for status, _ in answers], [400])
        for path in ("%00", "folder/%00/inside.txt", "game.js%00"):
            self.assertEqual(self.get(path)[0], 400, path)
        self.assertEqual(self.get("game.js")[0], 200)

    def test_pipelined_requests_are_all_answered_in_order(self):
        # Ten thousand requests sent without waiting, two files taking
        # turns: every one answered, in the order asked.
        files = {"index.html": None, "game.js": None}
        for name in files:
            with open(os.path.join(self.site, name), "rb") as f:
                files[name] = f.read()
        names = [("index.html", "game.js")[n % 2] for n in range(10000)]
        requests = b"".join(b"GET /%s HTTP/1.1\r\nHost: x\r\nAccept-Encoding: identity\r\n\r\n"
                            % name.encode() for name in names)
        answers = self.exchange(requests, len(names))
        self.assertEqual(len(answers), len(names))
        for n, (name, (status, body)) in enumerate(zip(names, answers)):
            self.assertEqual((status, body), (200, files[name]), n)

    def test_only_a_found_hashed_file_is_kept_for_good(self):
        status, headers = self.get(HASHED)
        self.assertEqual(status, 200)
        self.assertIn("immutable", headers["Cache-Control"])
        # A file missing for a while (a deployment half done): its error is
        # asked for again, and once it is back it is found.
        os.rename(os.path.join(self.site, HASHED), os.path.join(self.site, "away.js"))
        status, headers = self.get(HASHED)
        self.assertEqual(status, 404)
        self.assertEqual(headers["Cache-Control"], "no-cache")
        os.rename(os.path.join(self.site, "away.js"), os.path.join(self.site, HASHED))
        self.assertEqual(self.get(HASHED)[0], 200)
        # Neither the page nor a name with a query for a hash (which a host
        # ignores) is kept for good.
        for path in ("index.html", "", "game.js", "game.js?v=0123456789ab"):
            self.assertEqual(self.get(path)[1]["Cache-Control"], "no-cache", path)

if __name__ == "__main__":
    unittest.main()
