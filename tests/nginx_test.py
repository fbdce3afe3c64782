#!/usr/bin/python3
"""The web site on Debian's nginx with the configuration that the project
ships (web/nginx.conf): the answers' headers as the page needs them, and
a visitor served while hundreds of slow clients hold on.

    tests/nginx_test.py build/web/site
"""
import glob
import os
import resource
import select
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
CONF = os.path.join(HERE, "..", "web", "nginx.conf")
SITE = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class OnNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="carolime-nginx-")
        cls.site = os.path.join(cls.work, "site")
        shutil.copytree(SITE, cls.site)
        # What a host may also hold: a folder with no page, links out.
        os.mkdir(os.path.join(cls.site, "folder"))
        with open(os.path.join(cls.work, "secret.txt"), "w") as f:
            f.write("not the site's")
        os.symlink(os.path.join(cls.work, "secret.txt"), os.path.join(cls.site, "link.txt"))
        with open(CONF, encoding="utf-8") as f:
            shipped = f.read()
        # The port may be taken between its choice and nginx's start: then
        # another.
        for _ in range(5):
            cls.port = free_port()
            server = shipped.replace("listen 80 default_server;", "listen 127.0.0.1:%d default_server;" % cls.port)
            server = server.replace("root /var/www/carolime3;", "root %s;" % cls.site)
            with open(os.path.join(cls.work, "nginx.conf"), "w", encoding="utf-8") as f:
                f.write("""
daemon off;
master_process off;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log;
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    client_body_temp_path %(w)s/body;
    proxy_temp_path %(w)s/proxy;
    fastcgi_temp_path %(w)s/fastcgi;
    uwsgi_temp_path %(w)s/uwsgi;
    scgi_temp_path %(w)s/scgi;
%(server)s
}
""" % {"w": cls.work, "server": server})
            cls.nginx = subprocess.Popen(["/usr/sbin/nginx", "-p", cls.work, "-e", cls.work + "/error.log",
                                          "-c", cls.work + "/nginx.conf"])
            end = time.monotonic() + 10
            while time.monotonic() < end and cls.nginx.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                    return
                except OSError:
                    time.sleep(0.02)
            cls.nginx.kill()
            cls.nginx.wait()
        with open(cls.work + "/error.log") as log:
            raise RuntimeError("nginx did not start: " + log.read())

    @classmethod
    def tearDownClass(cls):
        cls.nginx.terminate()
        cls.nginx.wait()
        shutil.rmtree(cls.work)

    def get(self, path, encoding="gzip"):
        request = urllib.request.Request("http://127.0.0.1:%d/%s" % (self.port, path),
                                         headers={"Accept-Encoding": encoding})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                answer.read()
                return answer.status, answer.headers
        except urllib.error.HTTPError as error:
            return error.code, error.headers

    def hashed(self, pattern):
        return os.path.basename(glob.glob(os.path.join(self.site, pattern))[0])

    def test_each_file_as_the_page_needs_it(self):
        immutable = "public, max-age=31536000, immutable"
        for path, kind, cache in (
                ("", "text/html", "no-cache"),
                ("sw.js", "application/javascript", "no-cache"),
                (self.hashed("carolime3.*.js"), "application/javascript", immutable),
                (self.hashed("page.*.js"), "application/javascript", immutable),
                (self.hashed("carolime3.*.wasm"), "application/wasm", immutable),
                (self.hashed("carolime3.*.data"), "application/octet-stream", immutable),
                (self.hashed("manifest.*.webmanifest"), "application/manifest+json", immutable),
                (self.hashed("icon.*.svg"), "image/svg+xml", immutable)):
            status, headers = self.get(path)
            self.assertEqual(status, 200, path)
            self.assertEqual(headers["Content-Type"].split(";")[0], kind, path)
            self.assertEqual(headers["Cache-Control"], cache, path)
            self.assertEqual(headers["Content-Encoding"], "gzip", path)
            self.assertIn("Accept-Encoding", headers.get("Vary", ""), path)
        status, headers = self.get(self.hashed("police.*.woff2"))
        self.assertEqual((status, headers["Content-Type"], headers["Cache-Control"]),
                         (200, "font/woff2", immutable))

    def test_an_error_is_never_kept(self):
        for path in ("carolime3.0123456789ab.wasm", "nothing.html", "folder/"):
            status, headers = self.get(path)
            self.assertIn(status, (403, 404), path)
            self.assertEqual(headers["Cache-Control"], "no-cache", path)

    def test_gzip_only_for_who_takes_it_and_nothing_outside(self):
        for encoding in ("identity", "", "gzip;q=0"):
            self.assertIsNone(self.get(self.hashed("carolime3.*.js"), encoding)[1]["Content-Encoding"],
                              encoding)
        self.assertNotEqual(self.get("link.txt")[0], 200)
        self.assertNotEqual(self.get("folder/")[0], 200)

    def test_slow_clients_never_lock_a_visitor_out(self):
        # 900 clients from one address each send a request a byte a second,
        # and each one closed comes back at once (as a slowloris does); a
        # visitor meanwhile gets the page within 2 s, again and again, and
        # the slow ones are let go once their time for a header is out.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        slow, let_go = [], [0]

        def connect():
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n")
            s.setblocking(False)
            return s

        for _ in range(900):
            slow.append(connect())
        stop = threading.Event()

        def hold_on():
            while not stop.is_set():
                for i, s in enumerate(slow):
                    if stop.is_set():
                        return
                    try:
                        closed = bool(select.select([s], [], [], 0)[0]) and s.recv(4096) == b""
                        if not closed:
                            s.send(b"X")
                    except OSError:
                        closed = True
                    if closed:
                        s.close()
                        let_go[0] += 1
                        slow[i] = connect()
                stop.wait(1)

        holder = threading.Thread(target=hold_on)
        holder.start()
        waits = []
        try:
            start = time.monotonic()
            for at in (1, 3, 6, 8):
                time.sleep(max(0, start + at - time.monotonic()))
                asked = time.monotonic()
                request = urllib.request.Request("http://127.0.0.1:%d/" % self.port)
                with urllib.request.urlopen(request, timeout=10) as answer:
                    self.assertEqual(answer.status, 200)
                    answer.read()
                waits.append(time.monotonic() - asked)
        finally:
            stop.set()
            holder.join()
            for s in slow:
                s.close()
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        self.assertLess(max(waits), 2.0, waits)
        # (By 8 s every one of them ran out of its 5 s at least once.)
        self.assertGreaterEqual(let_go[0], 900)


class OnStockNginx(unittest.TestCase):
    """Debian's nginx as it is installed, its default site there, set up
    exactly as web/nginx.conf and docs/web.md say: the shipped block in
    conf.d with its listen and root set; nginx refuses it beside the
    default site (both the default server of the port); with the default
    site removed, as they say, the game's page is what a visitor gets."""

    def test_set_up_as_documented_it_serves_the_game(self):
        work = tempfile.mkdtemp(prefix="carolime-stock-nginx-")
        self.addCleanup(shutil.rmtree, work)
        etc = os.path.join(work, "etc")
        shutil.copytree("/etc/nginx", etc)  # links followed: the default site a file of its own
        port = free_port()
        with open(os.path.join(etc, "nginx.conf"), encoding="utf-8") as f:
            main = f.read()
        main = (main.replace("user www-data;", "")
                .replace("pid /run/nginx.pid;", "pid %s/nginx.pid;\ndaemon off;" % work)
                .replace("/var/log/nginx/", work + "/")
                .replace("/etc/nginx/", etc + "/"))
        main = main.replace("http {", "http {\n\tclient_body_temp_path %s/body;\n\tproxy_temp_path %s/proxy;"
                            "\n\tfastcgi_temp_path %s/fastcgi;\n\tuwsgi_temp_path %s/uwsgi;"
                            "\n\tscgi_temp_path %s/scgi;" % ((work,) * 5), 1)
        with open(os.path.join(etc, "nginx.conf"), "w", encoding="utf-8") as f:
            f.write(main)
        default = os.path.join(etc, "sites-enabled", "default")
        with open(default, encoding="utf-8") as f:
            site = f.read()
        site = site.replace("listen 80 default_server;", "listen 127.0.0.1:%d default_server;" % port)
        site = site.replace("listen [::]:80 default_server;", "")
        with open(default, "w", encoding="utf-8") as f:
            f.write(site)
        # The game's block, its listen line and root set, in conf.d.
        with open(CONF, encoding="utf-8") as f:
            ours = f.read()
        ours = ours.replace("listen 80 default_server;", "listen 127.0.0.1:%d default_server;" % port)
        ours = ours.replace("root /var/www/carolime3;", "root %s;" % SITE)
        with open(os.path.join(etc, "conf.d", "carolime3.conf"), "w", encoding="utf-8") as f:
            f.write(ours)
        command = ["/usr/sbin/nginx", "-p", work, "-e", work + "/error.log", "-c", etc + "/nginx.conf"]
        checked = subprocess.run(command + ["-t"], capture_output=True, text=True)
        self.assertNotEqual(checked.returncode, 0, "nginx took both default servers")
        self.assertIn("duplicate default server", checked.stderr)
        os.remove(default)  # as docs/web.md says
        checked = subprocess.run(command + ["-t"], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        nginx = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(nginx.wait)
        self.addCleanup(nginx.terminate)
        page = None
        end = time.monotonic() + 10
        while page is None and time.monotonic() < end and nginx.poll() is None:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=5) as answer:
                    page = answer.read().decode("utf-8", "replace")
            except OSError:
                time.sleep(0.05)
        self.assertIsNotNone(page, "nginx did not answer")
        self.assertIn("<title>Carolime 3", page)
        self.assertNotIn("Welcome to nginx", page)


if __name__ == "__main__":
    SITE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
