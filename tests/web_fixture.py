#!/usr/bin/python3
"""What the tests of the web build share: the site served on 127.0.0.1, a
real browser (headless Chromium, driven by Selenium) for each test class,
and the helpers that play as a player plays: a click to start, the
canvas's pixels read to follow the game, real key presses. Each
tests/web_*_test.py file holds the tests of one concern, run as

    tests/web_play_test.py build/web/site WebPlay.test_...
"""
import functools
import os
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

SITE = None
ARROWS = [Keys.ARROW_LEFT, Keys.ARROW_RIGHT, Keys.ARROW_UP]
BUTTONS = ["left", "right", "up"]  # the on-screen button of each note

# Run in the page: what the canvas shows, by name (shared with the Firefox
# test).
LOOK = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "web_look.js"),
            encoding="utf-8").read()

# What the game draws, kept by the page (see the file).
SCREENS = ("(function () {\nfunction look() {\n" + LOOK + "\n}\n" +
           open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "web_screens.js"),
                encoding="utf-8").read() + "\n})();")


def notes_shown(screens):
    """The notes among screens drawn one after another, a note counted once
    for each time it is shown (drawn again as it stands, it is the same)."""
    return [int(now[4]) for before, now in zip([None] + screens, screens)
            if now.startswith("note") and now != before]


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
import serve  # noqa: E402  (the site's host, as scripts/web --serve runs it)



class WebGame(unittest.TestCase):
    """A browser of its own and the site's host, for one test class."""

    @classmethod
    def setUpClass(cls):
        cls.server = serve.server(SITE)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.url = "http://127.0.0.1:%d/" % cls.server.server_address[1]
        cls.profile = tempfile.TemporaryDirectory()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1000,800",
                     "--user-data-dir=" + cls.profile.name]:
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium will not start as root without it
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.prepare_tab()

    @classmethod
    def prepare_tab(cls):
        """What the tests watch, put in each page of the tab that has the
        focus: the screens drawn, and every sound the game starts, counted as
        the page hands it to Web Audio, and whether the context played it
        whole (its clock, which stands still while the context rests, gone
        on by the sound's length from its start to its end)."""
        cls.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__sounds = 0;
            window.__whole = [];
            var start = AudioBufferSourceNode.prototype.start;
            AudioBufferSourceNode.prototype.start = function (when) {
              window.__sounds++;
              var context = this.context;
              var from = Math.max(context.currentTime, when || 0);
              var length = this.buffer ? this.buffer.duration : 0;
              this.addEventListener('ended', function () {
                window.__whole.push(context.currentTime - from >= length - 0.01);
              });
              return start.apply(this, arguments);
            };"""})
        cls.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": SCREENS})

    def serve_with(self, handler, site=None):
        """`site` (the built site unless said) served by `handler`, a
        serve.Host of the test's own, until the test ends: its address."""
        host = serve.Server(("127.0.0.1", 0), functools.partial(handler, directory=site or SITE))
        threading.Thread(target=host.serve_forever, daemon=True).start()
        self.addCleanup(host.server_close)
        self.addCleanup(host.shutdown)
        return "http://127.0.0.1:%d/" % host.server_address[1]

    def new_tab(self):
        self.browser.switch_to.new_window("tab")
        self.prepare_tab()
        return self.browser.current_window_handle

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.shutdown()
        cls.profile.cleanup()

    # ---- Helpers

    def state(self):
        return self.browser.execute_script("return window.carolime && window.carolime.state")

    def until(self, what, timeout, pause=0.01):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = what()
            if value:
                return value
            time.sleep(pause)
        return None

    def look(self):
        return self.browser.execute_script(LOOK)

    def drawn(self, screen, timeout):
        """Waits until the canvas shows `screen`, still or newly drawn since
        the screen last waited for on this page (or since the page's start):
        whether it came, and the screens drawn on the way, that one last,
        each [what the canvas showed, the note buttons lit]."""
        end = time.monotonic() + timeout
        while True:
            found, screens = self.browser.execute_script(
                "return window.__drawnSince(arguments[0])", screen)
            if found or time.monotonic() >= end:
                return found, screens
            time.sleep(0.02)

    def wait_for(self, screen, timeout, seen=None):
        """Waits until the game draws `screen` (see `drawn`); each screen
        drawn on the way goes into `seen`."""
        found, screens = self.drawn(screen, timeout)
        if seen is not None:
            seen.extend(shown for shown, lit in screens)
        return found

    def press(self, key):
        ActionChains(self.browser).send_keys(key).perform()

    def open_and_start(self):
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.browser.find_element(By.ID, "start").click()

    def watch(self):
        """One demonstration, from "Observez attentivement !" to the white
        screen of the turn: the notes it showed."""
        self.assertTrue(self.wait_for("observez", 10))
        seen = []
        self.assertTrue(self.wait_for("avous", 30, seen), seen)
        self.assertNotIn("other", seen)
        self.assertTrue(self.wait_for("white", 10))
        return notes_shown(seen)

    def scores(self):
        return self.browser.execute_script(
            "try { return window.carolime.game.FS.readFile('/save/score.txt', "
            "{encoding: 'utf8'}); } catch (e) { return null; }")

    def end_on_the_end_screen(self):
        self.assertTrue(self.wait_for("gameOver", 10))
        self.press(Keys.ESCAPE)
        self.assertEqual(self.until(lambda: self.state() == "over" and "over", 5), "over")

    def sound_state(self):
        return self.browser.execute_script("return window.carolime.soundState()")

    def console_errors(self):
        return [e["message"] for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]

    def shown_scores(self):
        return self.browser.execute_script("return document.getElementById('scores').textContent")

    def box(self, selector):
        """Where the element stands in the window: left, top, right, bottom,
        and the window's width and height."""
        return self.browser.execute_script(
            "var r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight];", selector)

    def heap(self):
        """The page's JS heap in use, after a garbage collection."""
        self.browser.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        return self.browser.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]

    def lose_at_once(self):
        self.watch()
        self.press(Keys.ESCAPE)
        self.end_on_the_end_screen()

    def plays_a_round(self):
        self.browser.find_element(By.ID, "start").click()
        first = self.watch()
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("bravo", 10))
        self.press(Keys.ESCAPE)
        self.end_on_the_end_screen()


def main():
    """Runs the tests named on the command line, the site's folder first."""
    global SITE
    SITE = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__", verbosity=2)
