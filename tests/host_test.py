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

    def test_an_idle_connection_is_closed(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as idle:
            started = time.monotonic()
            self.assertEqual(idle.recv(1), b"")  # closed by the host
            self.assertLess(time.monotonic() - started, 20)

    def test_gzip_only_for_who_takes_it(self):
        for encoding, zipped in (("gzip", True), ("gzip, deflate, br", True), ("*", True),
                                 ("gzip;q=0", False), ("gzip; q=0.0, deflate", False),
                                 ("identity", False), ("", False), ("gzip;q=0.5", True)):
            _, headers = self.get("game.js", encoding)
            self.assertEqual(headers.get("Content-Encoding") == "gzip", zipped, encoding)

    def test_nothing_outside_the_site_and_no_folder_listed(self):
        self.assertEqual(self.get("index.html")[0], 200)
        for path in ("folder/", "folder", "link.txt", "away/secret.txt", "away/",
                     "../" + os.path.basename(self.outside) + "/secret.txt",
                     "%2e%2e/" + os.path.basename(self.outside) + "/secret.txt"):
            self.assertEqual(self.get(path)[0], 404, path)
        self.assertEqual(self.get("folder/inside.txt")[0], 200)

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
