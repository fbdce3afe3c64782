#!/usr/bin/python3
"""The web build, played in a real browser (headless Chromium, driven by
Selenium) as a player plays it: the site served on 127.0.0.1, a click to
start, the canvas's pixels read to follow the game, real key presses.

    tests/web_test.py build/web/site
"""
import glob
import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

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
        the page hands it to Web Audio."""
        cls.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__sounds = 0;
            window.__startedIn = [];
            var start = AudioBufferSourceNode.prototype.start;
            AudioBufferSourceNode.prototype.start = function () {
              window.__sounds++;
              window.__startedIn.push(this.context.state);
              return start.apply(this, arguments);
            };"""})
        cls.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": SCREENS})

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

    # ---- The games

    def sound_state(self):
        return self.browser.execute_script("return window.carolime.soundState()")

    def test_two_games_and_the_record_kept_across_visits(self):
        self.open_and_start()
        first = self.watch()
        self.assertEqual(len(first), 1)
        # The player thinks: a second after the note ended, the sound rests.
        self.assertEqual(self.until(lambda: self.sound_state() == "suspended" and "rests", 3), "rests")
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("note%d" % first[0], 10))
        self.assertTrue(self.wait_for("bravo", 10))
        second = self.watch()
        self.assertEqual(second[:1], first)
        self.assertEqual(len(second), 2)
        # A wrong arrow ends play: its note is never shown.
        seen = []
        self.press(ARROWS[(second[0] + 1) % 3])
        self.assertTrue(self.wait_for("gameOver", 10, seen))
        self.assertEqual(seen, ["gameOver"])
        self.end_on_the_end_screen()
        self.assertEqual(self.until(self.scores, 5), "Record : 2\nDernier Score : 2\n")
        self.assertEqual(self.shown_scores(), "Record\u00a0:\u00a02 \u00b7 Dernier\u00a0Score\u00a0:\u00a02")
        # Every note shown was heard: 1 + 1 + 2, each started in a running
        # context; and the context rests again once they are over.
        self.assertEqual(self.browser.execute_script("return window.__sounds"), 4)
        self.assertEqual(self.browser.execute_script("return window.__startedIn"), ["running"] * 4)
        self.assertEqual(self.until(lambda: self.sound_state() == "suspended" and "rests", 3), "rests")

        # Another visit: the record is still there after a lost first round.
        self.open_and_start()
        self.watch()
        self.press(Keys.ESCAPE)
        self.end_on_the_end_screen()
        self.assertEqual(self.until(
            lambda: self.scores() == "Record : 2\nDernier Score : 1\n" and "kept", 5), "kept")

        # "Rejouer" starts a fresh game, in the same visit.
        self.browser.find_element(By.ID, "start").click()
        self.assertEqual(len(self.watch()), 1)
        self.press(Keys.ESCAPE)
        self.end_on_the_end_screen()

        # The page never scrolled for the arrows, and the game said nothing
        # to the console that is an error.
        self.assertEqual(self.browser.execute_script("return window.scrollY"), 0)
        self.assertEqual(self.console_errors(), [])

    def console_errors(self):
        return [e["message"] for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]

    def shown_scores(self):
        return self.browser.execute_script("return document.getElementById('scores').textContent")

    # ---- Phones, tablets, small windows: by touch

    def emulate(self, width, height):
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 2, "mobile": True})
        self.browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                     {"enabled": True, "maxTouchPoints": 5})

    def plain_screen(self):
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})

    def box(self, selector):
        return self.browser.execute_script(
            "var r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight];", selector)

    def tap(self, x, y):
        for kind, points in (("touchStart", [{"x": x, "y": y}]), ("touchEnd", [])):
            self.browser.execute_cdp_cmd("Input.dispatchTouchEvent",
                                         {"type": kind, "touchPoints": points})

    def tap_on(self, selector):
        left, top, right, bottom = self.box(selector)[:4]
        self.tap((left + right) / 2, (top + bottom) / 2)

    def test_plays_by_touch_on_a_phone_and_on_small_screens(self):
        pads = ["#left", "#right", "#up"]
        try:
            for width, height in ((390, 844), (844, 390), (320, 480)):
                with self.subTest(screen="%dx%d" % (width, height)):
                    self.emulate(width, height)
                    self.browser.get(self.url)
                    self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
                    # The whole stage and the three buttons are in view, and
                    # the stage keeps the game's 4:3.
                    for selector in ["#stage"] + pads:
                        left, top, right, bottom, w, h = self.box(selector)
                        self.assertTrue(left >= 0 and top >= 0 and right <= w and bottom <= h,
                                        (selector, left, top, right, bottom, w, h))
                    left, top, right, bottom = self.box("#stage")[:4]
                    self.assertAlmostEqual((right - left) / (bottom - top), 4 / 3, delta=0.02)
                    self.tap_on("#start")
                    first = self.watch()
                    self.tap_on(pads[first[0]])
                    self.assertTrue(self.wait_for("note%d" % first[0], 10))
                    self.assertTrue(self.wait_for("bravo", 10))
                    second = self.watch()
                    # The note's own place on the stage counts as well.
                    left, top, right, bottom = self.box("#stage")[:4]
                    scale = (right - left) / 800
                    place = [(60, 540), (740, 540), (400, 60)][second[0]]
                    self.tap(left + place[0] * scale, top + place[1] * scale)
                    self.assertTrue(self.wait_for("note%d" % second[0], 10))
                    pad_before = [self.box(p)[:4] for p in pads]
                    self.tap_on(pads[(second[1] + 1) % 3])  # wrong: the game is over
                    self.assertTrue(self.wait_for("gameOver", 10))
                    # The end on the stage, readable: the score, the record,
                    # how to go on by touch; nothing else moved.
                    result = self.box("#result")
                    stage = self.box("#stage")
                    self.assertTrue(result[1] >= stage[1] and result[3] <= stage[3] and result[3] > result[1])
                    self.assertIn("Score\u00a0: 2 \u00b7 Record\u00a0:", self.browser.execute_script(
                        "return document.getElementById('result').textContent"))
                    self.assertIn("Touchez l\u2019\u00e9cran ou \u00c9chap pour continuer",
                                  self.browser.execute_script(
                                      "return document.getElementById('result').textContent"))
                    self.tap_on("#stage")  # leaves the end screen
                    self.assertEqual(self.until(lambda: self.state() == "over" and "over", 5), "over")
                    self.assertEqual([self.box(p)[:4] for p in pads], pad_before)
                    self.assertEqual(self.browser.execute_script("return window.scrollY"), 0)
        finally:
            self.plain_screen()

    def test_a_window_zoomed_to_400_percent_plays(self):
        """A 1280 x 800 window at 400 %: 320 x 200 CSS pixels. The stage and
        the buttons in view and large enough to play, nothing wider than
        the window; a round played with the buttons."""
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 320, "height": 200, "deviceScaleFactor": 4, "mobile": False})
        try:
            self.browser.get(self.url)
            self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
            width, height = self.browser.execute_script(
                "return [document.documentElement.clientWidth, innerHeight];")
            for selector, least in (("#stage", (200, 150)), ("#left", (44, 44)), ("#up", (44, 44)),
                                    ("#right", (44, 44))):
                left, top, right, bottom = self.box(selector)[:4]
                self.assertGreaterEqual((right - left, bottom - top), least, selector)
                self.assertTrue(left >= 0 and top >= 0 and right <= width and bottom <= height,
                                (selector, left, top, right, bottom))
            self.assertLessEqual(self.browser.execute_script(
                "return document.documentElement.scrollWidth"), width)
            self.browser.find_element(By.ID, "start").click()
            first = self.watch()
            self.browser.find_element(By.ID, BUTTONS[first[0]]).click()
            self.assertTrue(self.wait_for("bravo", 10))
            self.press(Keys.ESCAPE)
            self.end_on_the_end_screen()
        finally:
            self.plain_screen()

    def test_nothing_scrolls_at_any_size(self):
        """A scan of screens from 320 x 480 up, the record line shown: the
        page never scrolls, and the stage and the buttons stay in view."""
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.browser.execute_script(
            "document.getElementById('scores').textContent = "
            "'Record\u00a0:\u00a012 \u00b7 Dernier\u00a0Score\u00a0:\u00a010';")
        bad = []
        try:
            for width in (320, 360, 390, 412, 480, 568, 640, 768, 844, 1024, 1280, 1920):
                for height in (480, 568, 640, 740, 844, 900, 1080):
                    self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 1,
                        "mobile": width < 800})
                    fits = self.browser.execute_script("""
                        return new Promise(function (done) {
                          requestAnimationFrame(function () { requestAnimationFrame(function () {
                            var page = document.scrollingElement;
                            var inView = ['#stage', '#left', '#up', '#right', '#rules'].every(function (s) {
                              var r = document.querySelector(s).getBoundingClientRect();
                              return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight + 0.5 &&
                                     r.right <= innerWidth + 0.5;
                            });
                            done(page.scrollHeight <= innerHeight && page.scrollWidth <= innerWidth && inView);
                          }); });
                        });""")
                    if not fits:
                        bad.append("%dx%d" % (width, height))
        finally:
            self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.assertEqual(bad, [])

    # ---- The keyboard

    def test_the_keys_are_never_lost(self):
        # A click beside the stage: the arrows still play.
        self.open_and_start()
        first = self.watch()
        ActionChains(self.browser).move_to_element_with_offset(
            self.browser.find_element(By.TAG_NAME, "body"), 5, 5).click().perform()
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("bravo", 10))
        self.press(Keys.ESCAPE)  # typed during "Bravo !": judged after round two's demonstration
        self.end_on_the_end_screen()
        # Keyboard alone: Tab reaches the start first, Enter starts; the
        # replay takes the focus and Space starts it, and an Escape typed at
        # once is not lost.
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.press(Keys.TAB)
        self.assertEqual(self.browser.execute_script("return document.activeElement.id"), "start")
        self.press(Keys.ENTER)
        self.assertEqual(len(self.watch()), 1)
        self.press(Keys.ESCAPE)
        self.end_on_the_end_screen()
        self.assertEqual(self.browser.execute_script("return document.activeElement.id"), "start")
        ActionChains(self.browser).send_keys(Keys.SPACE).send_keys(Keys.ESCAPE).perform()
        self.assertTrue(self.wait_for("gameOver", 10))
        self.press(Keys.ESCAPE)
        self.assertEqual(self.until(lambda: self.state() == "over" and "over", 5), "over")
        # Tab is the page's, never the game's: it leaves the replay button.
        self.press(Keys.TAB)
        self.assertNotEqual(self.browser.execute_script("return document.activeElement.id"), "start")
        self.assertEqual(self.console_errors(), [])

    def hold_enter(self, repeats):
        """Enter held down on whatever has the focus: one press, then the
        keyboard's repeats, then the release."""
        enter = {"key": "Enter", "code": "Enter", "windowsVirtualKeyCode": 13,
                 "nativeVirtualKeyCode": 13}
        self.browser.execute_cdp_cmd("Input.dispatchKeyEvent",
                                     {"type": "keyDown", "text": "\r", **enter})
        for _ in range(repeats):
            self.browser.execute_cdp_cmd("Input.dispatchKeyEvent",
                                         {"type": "keyDown", "text": "\r", "autoRepeat": True,
                                          **enter})
        self.browser.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": "keyUp", **enter})

    def test_one_press_is_one_note(self):
        self.open_and_start()
        first = self.watch()
        # A right or middle click on the note's button presses nothing.
        box = self.browser.execute_script(
            "var r = document.getElementById(arguments[0]).getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];", BUTTONS[first[0]])
        for mouse in ("right", "middle"):
            for kind in ("mousePressed", "mouseReleased"):
                self.browser.execute_cdp_cmd("Input.dispatchMouseEvent", {
                    "type": kind, "x": box[0], "y": box[1], "button": mouse, "clickCount": 1})
        time.sleep(0.3)
        self.assertEqual(self.look(), "white")
        # Enter held on the focused button of the note: one note, whatever
        # the keyboard repeats; the next round then waits for its answers.
        self.browser.execute_script("document.getElementById(arguments[0]).focus()",
                                    BUTTONS[first[0]])
        self.hold_enter(30)
        self.assertTrue(self.wait_for("bravo", 10))
        self.assertEqual(len(self.watch()), 2)
        time.sleep(0.7)
        self.assertEqual(self.look(), "white", "the repeats were taken for answers")
        self.press(Keys.ESCAPE)
        self.assertTrue(self.wait_for("gameOver", 10))
        # An arrow with a modifier is the browser's (Alt+Left goes back): not
        # prevented; a plain one is the game's.
        prevented = self.browser.execute_script("""
            var seen = [];
            [['altKey'], ['ctrlKey'], ['metaKey'], ['shiftKey'], []].forEach(function (mods) {
              var init = {key: 'ArrowLeft', bubbles: true, cancelable: true};
              mods.forEach(function (m) { init[m] = true; });
              var down = new KeyboardEvent('keydown', init);
              document.body.dispatchEvent(down);
              document.body.dispatchEvent(new KeyboardEvent('keyup', init));
              seen.push(down.defaultPrevented);
            });
            return seen;""")
        self.assertEqual(prevented, [False, False, False, False, True])
        self.press(Keys.ESCAPE)
        self.assertEqual(self.until(lambda: self.state() == "over" and "over", 5), "over")
        self.assertEqual(self.console_errors(), [])

    # ---- What is shown is said

    def look_and_lit(self):
        """What the canvas shows, and which note buttons are lit, at one
        moment."""
        return self.browser.execute_script(
            "var shown = (function () {" + LOOK + "})();"
            "return [shown, ['left', 'right', 'up'].filter(function (id) {"
            "  return document.getElementById(id).classList.contains('lit'); })];")

    def watch_lit(self, timeout=30):
        """A demonstration watched as `watch` does, each note's button lit
        while its note is shown and only then; the notes."""
        self.assertTrue(self.wait_for("observez", 10))
        found, screens = self.drawn("avous", timeout)
        self.assertTrue(found, screens)
        for shown, lit in screens:
            self.assertEqual(lit, [BUTTONS[int(shown[4])]] if shown.startswith("note") else [], shown)
        self.assertTrue(self.wait_for("white", 10))
        return notes_shown([shown for shown, lit in screens])

    def test_what_is_shown_is_said(self):
        self.browser.get(self.url)
        self.browser.execute_script("indexedDB.deleteDatabase('/save')")
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        stage = self.browser.find_element(By.ID, "stage")
        self.assertEqual(stage.get_attribute("role"), "application")
        self.assertIn("fl\u00e8che", stage.get_attribute("aria-label"))
        self.assertIn("Trompette", self.browser.find_element(By.ID, "left").get_attribute("aria-label"))
        # High contrast (forced colours): every button keeps a visible edge,
        # and so does the stage.
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "forced-colors", "value": "active"}]})
        try:
            edges = self.browser.execute_script("""
                return ['left', 'up', 'right', 'stage'].map(function (id) {
                  var style = getComputedStyle(document.getElementById(id));
                  var width = id === 'stage' ? style.outlineWidth : style.borderTopWidth;
                  var colour = id === 'stage' ? style.outlineColor : style.borderTopColor;
                  return [id, parseFloat(width), colour !== style.backgroundColor];
                });""")
            for name, width, apart in edges:
                self.assertGreaterEqual(width, 2 if name != "stage" else 1, name)
                self.assertTrue(apart, name)
        finally:
            self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        # Each change of the status region, with what the canvas showed then.
        self.browser.execute_script("""
            var status = document.getElementById('status');
            window.said = [];
            new MutationObserver(function () {
              var shown = (function () {""" + LOOK + """})();
              window.said.push([status.textContent, status.getAttribute('aria-live'), shown]);
            }).observe(status, {childList: true, characterData: true, subtree: true});""")
        self.browser.find_element(By.ID, "start").click()
        first = self.watch_lit()
        self.assertEqual(self.browser.execute_script("return document.activeElement.id"), "stage")
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("bravo", 10))
        self.assertEqual(len(self.watch_lit()), 2)
        self.press(Keys.ESCAPE)
        self.assertTrue(self.wait_for("gameOver", 10))
        # The end, readable on the stage itself: the score, the record, the
        # way on.
        shown = self.browser.execute_script("""
            var r = document.getElementById('result'), s = document.getElementById('stage');
            var a = r.getBoundingClientRect(), b = s.getBoundingClientRect();
            return [r.hidden, r.textContent, a.top >= b.top && a.bottom <= b.bottom && a.height > 0];""")
        self.assertFalse(shown[0])
        self.assertIn("Score\u00a0: 2 \u00b7 Record\u00a0: 2", shown[1])
        self.assertIn("\u00c9chap pour continuer", shown[1])
        self.assertTrue(shown[2], "the result stands on the stage")
        said = self.browser.execute_script("return window.said")
        nb = "\u00a0"
        self.assertEqual([s[0] for s in said], [
            "Observez attentivement%s! Manche 1" % nb,
            "C\u2019est \u00e0 vous%s! 1 note" % nb,
            "Bravo%s!" % nb,
            "Observez attentivement%s! Manche 2" % nb,
            "C\u2019est \u00e0 vous%s! 2 notes" % nb,
            "Vous avez perdu. Score%s: 2. Record%s: 2. \u00c9chap pour continuer." % (nb, nb),
        ])
        # Each said as its picture is drawn (the canvas shows it already, or
        # still shows the screen before it), the end assertively.
        before = {"observez": ("white", "observez", "bravo", "other"), "avous": ("white", "avous", "note0", "note1", "note2", "other"),
                  "bravo": ("bravo", "note0", "note1", "note2", "other"), "gameOver": ("white", "gameOver", "other")}
        for (text, live, shown), screen in zip(said, ["observez", "avous", "bravo", "observez",
                                                       "avous", "gameOver"]):
            self.assertIn(shown, before[screen], text)
        self.assertEqual([s[1] for s in said], ["polite"] * 5 + ["assertive"])
        self.press(Keys.ESCAPE)
        self.assertEqual(self.until(lambda: self.state() == "over" and "over", 5), "over")
        self.assertEqual(self.console_errors(), [])

    def turn(self):
        return self.browser.execute_script("return document.getElementById('turn').textContent")

    def test_the_notes_heard_with_their_names(self):
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        # Each change of the status region, with the buttons lit then.
        self.browser.execute_script("""
            var status = document.getElementById('status');
            window.said = [];
            new MutationObserver(function () {
              window.said.push([status.textContent, ['left', 'right', 'up'].filter(function (id) {
                return document.getElementById(id).classList.contains('lit'); })]);
            }).observe(status, {childList: true, characterData: true, subtree: true});""")
        before = self.browser.execute_script("return window.__sounds")
        listen = self.browser.find_element(By.ID, "listen")
        self.assertEqual(listen.text, "\u00c9couter les notes")
        listen.click()
        said = self.until(lambda: (lambda s: len(s) >= 3 and s)(
            self.browser.execute_script("return window.said")), 6)
        self.assertEqual(said, [
            ["Trompette, note verte, fl\u00e8che gauche", ["left"]],
            ["Guitare, note rouge, fl\u00e8che droite", ["right"]],
            ["Banjo, note bleue, fl\u00e8che haut", ["up"]],
        ])
        self.assertEqual(self.browser.execute_script("return window.__sounds") - before, 3)
        self.assertEqual(self.until(lambda: self.look_and_lit()[1] == [] and "dark", 3), "dark")
        # Then a game as usual, with the round and the turn beside the
        # stage; the notes are not offered while it plays, and are again
        # after it.
        self.browser.find_element(By.ID, "start").click()
        self.assertFalse(listen.is_displayed())
        first = self.watch()
        self.assertEqual(self.turn(), "Manche 1 \u00b7 \u00e0 vous\u00a0: 1 note")
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("observez", 10))
        self.assertEqual(self.until(lambda: self.turn() == "Manche 2 \u00b7 observez" and "shown", 2),
                         "shown")
        self.press(Keys.ESCAPE)
        self.end_on_the_end_screen()
        self.assertTrue(listen.is_displayed())
        self.assertEqual(self.console_errors(), [])

    def test_axe_finds_nothing_to_mend(self):
        """axe-core's checks at the start, in play, on the end screen and
        at "Rejouer"."""
        axe = os.path.join(os.environ["CAROLIME_NODE_MODULES"], "axe-core", "axe.min.js")
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        with open(axe, encoding="utf-8") as script:
            self.browser.execute_script(script.read())

        def check(phase):
            found = self.browser.execute_async_script("""
                var done = arguments[0];
                axe.run(document, {resultTypes: ['violations']}).then(function (r) {
                  done(r.violations.map(function (v) {
                    return v.id + ': ' + v.nodes.map(function (n) { return n.target.join(' '); }).join(', ');
                  }));
                }, function (e) { done(['axe: ' + e]); });""")
            self.assertEqual(found, [], phase)
        check("the start")
        self.browser.find_element(By.ID, "start").click()
        self.assertTrue(self.wait_for("observez", 10))
        check("a game")
        self.press(Keys.ESCAPE)
        self.assertTrue(self.wait_for("gameOver", 10))
        check("the end screen")
        self.press(Keys.ESCAPE)
        self.assertEqual(self.until(lambda: self.state() == "over" and "over", 5), "over")
        check("Rejouer")

    # ---- The record

    def lose_at_once(self):
        self.watch()
        self.press(Keys.ESCAPE)
        self.end_on_the_end_screen()

    def test_the_record_is_the_best_of_two_pages_and_survives_junk(self):
        self.browser.get(self.url)
        self.browser.execute_script("indexedDB.deleteDatabase('/save')")
        first = self.browser.current_window_handle
        self.open_and_start()
        self.lose_at_once()
        # Two pages of the site, both loaded: the first scores 2, then the
        # second, loaded before that, scores 1; the record stays 2. (The
        # second is loaded before the first game starts, so that its loading
        # cannot hide the first demonstration's start.)
        second = self.new_tab()
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.browser.switch_to.window(first)
        self.plays_a_round()
        self.assertEqual(self.until(self.scores, 5), "Record : 2\nDernier Score : 2\n")
        self.browser.switch_to.window(second)
        self.browser.find_element(By.ID, "start").click()
        self.lose_at_once()
        self.assertEqual(self.until(
            lambda: self.scores() == "Record : 2\nDernier Score : 1\n" and "kept", 5), "kept")
        self.browser.close()
        self.browser.switch_to.window(first)
        # A kept entry that is no score file (a date that is a string): the
        # page says so once in the console, and the game ends and saves.
        self.browser.execute_async_script("""
            var done = arguments[0];
            var open = indexedDB.open('/save');
            open.onsuccess = function () {
              var tx = open.result.transaction('FILE_DATA', 'readwrite');
              tx.objectStore('FILE_DATA').put({timestamp: 'yesterday', mode: 33206,
                contents: new Uint8Array([1, 2, 3])}, '/save/score.txt');
              tx.oncomplete = function () { open.result.close(); done(); };
            };""")
        self.open_and_start()
        self.lose_at_once()
        self.assertEqual(self.until(
            lambda: self.scores() == "Record : 1\nDernier Score : 1\n" and "saved", 5), "saved")
        self.assertEqual(self.console_errors(), [])

    # ---- Memory

    def heap(self):
        self.browser.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        return self.browser.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]

    def lock_holders(self):
        return self.browser.execute_async_script(
            "var done = arguments[0];"
            "navigator.locks.query().then(function (s) { done(s.held.length); });")

    def test_a_frozen_tab_or_a_full_storage_ends_the_game_all_the_same(self):
        self.browser.get(self.url)
        self.browser.execute_script("indexedDB.deleteDatabase('/save')")
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        # A storage with no room for the first record: the game ends as
        # usual, the page says so once, and the site's lock is free again.
        origin = self.url.rstrip("/")
        self.browser.execute_cdp_cmd("Storage.overrideQuotaForOrigin",
                                     {"origin": origin, "quotaSize": 1})
        try:
            self.browser.find_element(By.ID, "start").click()
            self.watch()
            self.press(Keys.ESCAPE)
            self.assertTrue(self.wait_for("gameOver", 10))
            self.press(Keys.ESCAPE)
            self.assertEqual(self.until(lambda: self.state() == "over" and "over", 10), "over")
            self.assertIn("pas pu", self.shown_scores())
            self.assertEqual(self.lock_holders(), 0)
        finally:
            self.browser.execute_cdp_cmd("Storage.overrideQuotaForOrigin", {"origin": origin})
        # Another tab takes the site's lock for the scores and never lets it
        # go, as a frozen tab would: this tab's game still ends, its record
        # kept, a few seconds later.
        first = self.browser.current_window_handle
        holder = self.new_tab()
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.browser.execute_script(
            "navigator.locks.request('carolime3-scores', function () {"
            "  return new Promise(function () {}); });")
        self.assertTrue(self.until(lambda: self.lock_holders() == 1, 5))
        self.browser.switch_to.window(first)
        self.browser.find_element(By.ID, "start").click()
        self.watch()
        self.press(Keys.ESCAPE)
        self.assertTrue(self.wait_for("gameOver", 10))
        left = time.monotonic()
        self.press(Keys.ESCAPE)
        self.assertEqual(self.until(lambda: self.state() == "over" and "over", 10), "over")
        self.assertLess(time.monotonic() - left, 10)
        self.assertEqual(self.until(self.scores, 5), "Record : 1\nDernier Score : 1\n")
        self.assertIn("Record\u00a0:\u00a01", self.shown_scores())
        self.browser.switch_to.window(holder)
        self.browser.close()
        self.browser.switch_to.window(first)

    def test_twenty_games_leave_no_garbage(self):
        self.open_and_start()
        self.lose_at_once()
        first = self.heap()
        fetched = "return performance.getEntriesByType('resource').length"
        requests = self.browser.execute_script(fetched)
        for _ in range(19):
            self.browser.find_element(By.ID, "start").click()
            self.lose_at_once()
        # Every game after the first from what the page already holds: not
        # one request more.
        self.assertEqual(self.browser.execute_script(fetched), requests)
        grown = (self.heap() - first) / 1e6
        print("JS heap after the first game %.1f MB, after twenty %+.2f MB" % (first / 1e6, grown),
              file=sys.stderr)
        self.assertLess(grown, 5, "the heap grew %.1f MB over 19 games" % grown)

    # ---- Loading, hosting, offline

    def test_the_host_compresses_and_caches(self):
        def get(path):
            request = urllib.request.Request(self.url + path, headers={"Accept-Encoding": "gzip"})
            with urllib.request.urlopen(request) as response:
                return response.headers
        page = get("")
        self.assertEqual(page["Content-Encoding"], "gzip")
        self.assertEqual(page["Cache-Control"], "no-cache")
        html = open(os.path.join(SITE, "index.html"), encoding="utf-8").read()
        for name in ("carolime3", "page"):
            address = html.split('src="%s.' % name)[1].split('"')[0]
            self.assertRegex(address, r"^[0-9a-f]{12}\.js$")
            headers = get(name + "." + address)
            self.assertEqual(headers["Content-Encoding"], "gzip")
            self.assertIn("immutable", headers["Cache-Control"])
        self.assertEqual(get("sw.js")["Cache-Control"], "no-cache")

    def test_plays_offline_after_the_first_visit(self):
        host = serve.server(SITE)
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


    # ---- Deployments and kept copies

    def own_host(self):
        """A copy of the site on a host of its own (an origin with nothing
        kept yet): the folder, the host and its address."""
        folder = tempfile.mkdtemp(prefix="carolime-site-")
        self.addCleanup(shutil.rmtree, folder)
        site = os.path.join(folder, "site")
        shutil.copytree(SITE, site)
        host = serve.server(site)
        threading.Thread(target=host.serve_forever, daemon=True).start()
        self.addCleanup(host.server_close)
        self.addCleanup(host.shutdown)
        return site, host, "http://127.0.0.1:%d/" % host.server_address[1]

    def plays_a_round(self):
        self.browser.find_element(By.ID, "start").click()
        first = self.watch()
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("bravo", 10))
        self.press(Keys.ESCAPE)
        self.end_on_the_end_screen()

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

    def kept_files(self, url):
        """Waits for the service worker to keep the site; the addresses it
        keeps."""
        self.assertEqual(self.browser.execute_async_script("""
            var done = arguments[0];
            navigator.serviceWorker.ready.then(function () { return caches.keys(); })
              .then(function (names) { done(names.length); });"""), 1)
        with open(os.path.join(self.browser_site, "sw.js"), encoding="utf-8") as f:
            files = json.loads(f.read().split("var FILES = ")[1].split(";")[0])
        return [url + ("" if name == "./" else name) for name, _ in files]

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

if __name__ == "__main__":
    SITE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
