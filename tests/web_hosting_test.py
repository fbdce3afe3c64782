#!/usr/bin/python3
"""The web build in a real browser: loading, hosting and offline: the host's
compression and cache lifetimes, the kept site without the network,
deployments half done or mixed, spoilt kept copies and a hung host.

    tests/web_hosting_test.py build/web/site WebHosting.test_...
"""
import glob
import io
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

from selenium.webdriver.common.by import By

import web_fixture
from web_fixture import WebGame, ARROWS, serve


def altered(host, change, content_type):
    """What a host that alters a file answers for it: the file as `change`
    makes it, sent as `content_type` (a serve.Host's send_head)."""
    with open(host.translate_path(host.path), "rb") as f:
        body = change(f.read())
    host.send_response(200)
    host.send_header("Content-Type", content_type)
    host.send_header("Content-Length", str(len(body)))
    host.end_headers()
    return io.BytesIO(body)


class WebHosting(WebGame):
    def test_the_host_compresses_and_caches(self):
        def get(path):
            request = urllib.request.Request(self.url + path, headers={"Accept-Encoding": "gzip"})
            with urllib.request.urlopen(request) as response:
                return response.headers
        page = get("")
        self.assertEqual(page["Content-Encoding"], "gzip")
        self.assertEqual(page["Cache-Control"], "no-cache")
        html = open(os.path.join(web_fixture.SITE, "index.html"), encoding="utf-8").read()
        for name in ("carolime3", "page"):
            address = html.split('src="%s.' % name)[1].split('"')[0]
            self.assertRegex(address, r"^[0-9a-f]{12}\.js$")
            headers = get(name + "." + address)
            self.assertEqual(headers["Content-Encoding"], "gzip")
            self.assertIn("immutable", headers["Cache-Control"])
        self.assertEqual(get("sw.js")["Cache-Control"], "no-cache")

    def test_the_loading_bar_counts_the_files_as_they_come_compressed(self):
        # (The host sends the files compressed, so its lengths are not
        # theirs; a screen reader says the bar's value as it moves.)
        self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__progress = [];
            var value = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, 'value');
            Object.defineProperty(HTMLProgressElement.prototype, 'value', {
              get: value.get, configurable: true,
              set: function (v) { window.__progress.push(v); value.set.call(this, v); } });"""})
        self.browser.get(self.url)
        self.assertTrue(self.until(lambda: self.state() == "ready", 30), "the start is ready")
        shown = self.browser.execute_script("return window.__progress")
        self.assertGreater(len(shown), 1, "the loading shown as it goes")
        self.assertEqual(shown, sorted(shown), "the bar never goes back")
        self.assertLessEqual(shown[-1], 1.0)
        self.assertGreater(shown[-1], 0.99, "the bar full as the files are in: %r" % shown[-5:])

    def test_plays_offline_after_the_first_visit(self):
        host = serve.server(web_fixture.SITE)
        threading.Thread(target=host.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/" % host.server_address[1]
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        kept = self.browser.execute_async_script("""
            var done = arguments[0];
            navigator.serviceWorker.ready.then(function () { return caches.keys(); })
              .then(function (names) { done(names.length); });""")
        self.assertEqual(kept, 1)
        host.shutdown()
        host.server_close()
        # No network: the page, the game and its media come from the cache.
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.browser.find_element(By.ID, "start").click()
        first = self.watch()
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("bravo", 10))

    def own_host(self):
        """A copy of the site on a host of its own (an origin with nothing
        kept yet): the folder, the host and its address."""
        folder = tempfile.mkdtemp(prefix="carolime-site-")
        self.addCleanup(shutil.rmtree, folder)
        site = os.path.join(folder, "site")
        shutil.copytree(web_fixture.SITE, site)
        host = serve.server(site)
        threading.Thread(target=host.serve_forever, daemon=True).start()
        self.addCleanup(host.server_close)
        self.addCleanup(host.shutdown)
        return site, host, "http://127.0.0.1:%d/" % host.server_address[1]

    def refused_then_retried(self, url, mend):
        """The page says it could not load, with a retry; once `mend` has
        put the host right, the retry plays."""
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "broken" and "broken", 30), "broken")
        start = self.browser.find_element(By.ID, "start")
        self.assertIn("r\u00e9essayer", start.text)
        mend()
        start.click()
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.plays_a_round()

    def test_a_deployment_half_done_or_mixed_is_refused_then_plays(self):
        # The game's file missing for a while: no answer of it is kept.
        site, _, url = self.own_host()
        game = glob.glob(os.path.join(site, "carolime3.*.wasm"))[0]
        os.rename(game, game + ".away")
        self.refused_then_retried(url, lambda: os.rename(game + ".away", game))
        # Another version's script under this version's name (a host that
        # ignores the hash), on a first visit: refused, never run, and the
        # page recovers once the right file is back. So for a module of the
        # page.
        for pattern in ("carolime3.*.js", "tell.*.js"):
            site, _, url = self.own_host()
            path = glob.glob(os.path.join(site, pattern))[0]
            with open(path, "rb") as f:
                right = f.read()
            with open(path, "wb") as f:
                f.write(right.replace(b"carolime", b"caroline"))

            def mend(path=path, right=right):
                with open(path, "wb") as f:
                    f.write(right)
            self.refused_then_retried(url, mend)
        # Nothing of the wrong files ran: the errors are the browser's
        # refusals and the page's own word.
        self.assertEqual([e for e in self.console_errors() if not any(
            known in e for known in ("the game cannot start", "integrity", "Failed to load resource"))], [])

    def test_a_module_altered_on_its_first_fetch_spoils_no_later_visit(self):
        # A host (or a proxy) that alters a module of the page once, on its
        # first fetch, with the year-long cache lifetime of the site's
        # files: that visit is refused; the next one plays, with no retry
        # tapped (nothing of the altered answer stays in the browser's
        # cache).
        site, _, _ = self.own_host()
        first = [True]

        class OnceAltering(serve.Host):
            def send_head(self):
                if first[0] and re.search(r"tell\.\w+\.js", self.path):
                    first[0] = False
                    return altered(self, lambda body: body.replace(b"carolime", b"caroline"), "text/javascript")
                return super().send_head()
        url = self.serve_with(OnceAltering, site)
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "broken" and "broken", 30), "broken")
        self.assertFalse(first[0])
        self.assertTrue(self.until(lambda: self.browser.execute_script(
            "return window.carolime.fetchedAgain"), 20), "the page's files were not fetched again")
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() in ("ready", "broken") and self.state(), 20), "ready")
        self.plays_a_round()

    def new_version(self):
        """The site as the next version lays it out (one module changed):
        its folder."""
        folder = tempfile.mkdtemp(prefix="carolime-next-")
        self.addCleanup(shutil.rmtree, folder)
        web = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")
        sources = os.path.join(folder, "web")
        shutil.copytree(web, sources)
        with open(os.path.join(sources, "notes.js"), "a", encoding="utf-8") as f:
            f.write("// The next version.\n")
        site = os.path.join(folder, "site")
        built = os.path.join(os.path.dirname(os.path.abspath(web_fixture.SITE)), "built")
        subprocess.run(["/usr/bin/python3", os.path.join(sources, "site.py"), sources, built, site], check=True)
        return site

    def page_module(self):
        return self.browser.execute_script(
            "return document.querySelector('script[type=module]').getAttribute('src')")

    def test_a_new_page_before_its_files_plays_the_kept_game_then_the_new(self):
        # A returning player, the game kept; a host that spreads the next
        # version serves its page (and worker) before its files: the kept
        # game plays; once the files are there, the next version does.
        site, _, url = self.own_host()
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.assertEqual(self.browser.execute_async_script("""
            var done = arguments[0];
            navigator.serviceWorker.ready.then(function () { return caches.keys(); })
              .then(function (names) { done(names.length); });"""), 1)
        kept = self.page_module()
        following = self.new_version()
        for name in ("index.html", "sw.js"):
            shutil.copy(os.path.join(following, name), os.path.join(site, name))
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() in ("ready", "broken") and self.state(), 20), "ready")
        self.assertEqual(self.page_module(), kept)
        self.plays_a_round()
        # The files come: the next version plays, at the latest a visit or
        # two later (once its worker has kept it).
        for name in os.listdir(following):
            shutil.copy(os.path.join(following, name), os.path.join(site, name))
        with open(os.path.join(following, "index.html"), encoding="utf-8") as f:
            wanted = re.search(r'<script type="module" src="([^"]+)"', f.read()).group(1)
        end = time.monotonic() + 30
        while time.monotonic() < end:
            self.browser.get(url)
            if self.until(lambda: self.state() in ("ready", "broken") and self.state(), 20) == "ready" and \
                    self.page_module() == wanted:
                break
            time.sleep(0.5)
        self.assertEqual(self.page_module(), wanted)
        self.assertEqual(self.state(), "ready")
        self.plays_a_round()

    def kept_files(self, url):
        """Waits for the service worker to keep the site; the addresses it
        keeps."""
        self.assertEqual(self.browser.execute_async_script("""
            var done = arguments[0];
            navigator.serviceWorker.ready.then(function () { return caches.keys(); })
              .then(function (names) { done(names.length); });"""), 1)
        with open(os.path.join(self.browser_site, "sw.js"), encoding="utf-8") as f:
            files = json.loads(f.read().split("var FILES = ")[1].split(";")[0])
        return [url + ("" if name == "./" else name) for name, *_ in files]

    def test_junk_in_the_kept_copies_or_a_hung_host_still_plays(self):
        site, host, url = self.own_host()
        self.browser_site = site
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        kept = self.kept_files(url)
        # Every kept copy spoilt (cut, or another's): the next visit, the
        # host up, plays, and puts sound copies in their place...
        self.browser.execute_async_script("""
            var kept = arguments[0], done = arguments[1];
            caches.keys().then(function (names) { return caches.open(names[0]); }).then(function (cache) {
              return Promise.all(kept.map(function (address, i) {
                return cache.put(address, new Response(i % 2 ? '' : 'junk ' + address));
              }));
            }).then(function () { done(); });""", kept)
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.plays_a_round()
        # ... so that without the network it plays all the same.
        host.shutdown()
        host.server_close()
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        # A host that takes the connections and never answers: the kept page
        # comes within a few seconds.
        hung = socket.socket()
        hung.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        hung.bind(("127.0.0.1", host.server_address[1]))
        hung.listen(64)
        self.addCleanup(hung.close)
        asked = time.monotonic()
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.assertLess(time.monotonic() - asked, 8)
        self.plays_a_round()

    def test_a_host_that_alters_files_still_plays_and_says_what_is_not_kept(self):
        # A host that adds its own line to the page and sends the icons
        # re-encoded: the game is kept all the same, and plays offline.
        site, host, url = self.own_host()
        self.browser_site = site
        with open(os.path.join(site, "index.html"), encoding="utf-8") as f:
            page = f.read()
        with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
            f.write(page.replace("</body>", "<script>window.hostsOwn = 1;</script>\n</body>"))
        for icon in glob.glob(os.path.join(site, "icon-*.png")) + glob.glob(os.path.join(site, "icon.*.svg")):
            with open(icon, "ab") as f:
                f.write(b"\n")
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.kept_files(url)
        host.shutdown()
        host.server_close()
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.assertEqual(self.browser.execute_script("return window.hostsOwn"), 1)
        self.plays_a_round()
        self.assertTrue(self.browser.find_element(By.ID, "offline").get_attribute("hidden"))

        # A file the game needs, altered on its way to the worker (a proxy
        # that changes what it revalidates): the game plays, the page says
        # once that it will not play offline, and nothing is left kept.
        folder = tempfile.mkdtemp(prefix="carolime-site-")
        self.addCleanup(shutil.rmtree, folder)
        site = os.path.join(folder, "site")
        shutil.copytree(web_fixture.SITE, site)

        honest = [False]

        class Altering(serve.Host):
            def send_head(self):
                if not honest[0] and re.search(r"police\.\w+\.woff2", self.path) and \
                        "no-cache" in self.headers.get("Cache-Control", ""):
                    return altered(self, lambda body: body + b"\0", "font/woff2")
                return super().send_head()
        url = self.serve_with(Altering, site)
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        said = self.until(lambda: self.browser.find_element(By.ID, "offline").text, 20)
        self.assertIn("hors ligne", said)
        self.assertEqual(self.browser.execute_async_script("""
            var done = arguments[0];
            navigator.serviceWorker.getRegistration().then(function (r) {
              return caches.keys().then(function (names) { done([names, !!(r && r.active)]); });
            });"""), [[], False])
        self.plays_a_round()
        # The host honest again: the next visit plays, and the game is kept
        # whole. Nothing of the altered answer stayed, in the worker or in
        # the browser's HTTP cache (which keeps the site's files a year).
        honest[0] = True
        self.browser.get(url)
        self.assertEqual(self.until(lambda: self.state() in ("ready", "broken") and self.state(), 20), "ready")
        self.assertEqual(self.browser.execute_async_script("""
            var done = arguments[0];
            navigator.serviceWorker.ready.then(function () { return caches.keys(); })
              .then(function (names) { done(names.length); });"""), 1)
        self.plays_a_round()


if __name__ == "__main__":
    web_fixture.main()
