#!/usr/bin/python3
"""The web site on Debian's nginx with the configuration that the project
ships (web/nginx.conf): the answers' headers as the page needs them.

    tests/nginx_test.py build/web/site
"""
import glob
import os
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
            server = shipped.replace("listen 80;", "listen 127.0.0.1:%d;" % cls.port)
            server = server.replace("root /var/www/carolime3;", "root %s;" % cls.site)
            with open(os.path.join(cls.work, "nginx.conf"), "w", encoding="utf-8") as f:
                f.write("""
daemon off;
master_process off;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log;
events { worker_connections 64; }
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


if __name__ == "__main__":
    SITE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
