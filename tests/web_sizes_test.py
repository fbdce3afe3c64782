#!/usr/bin/python3
"""The web build in a real browser: phones, tablets and small windows: by
touch, the stage and the buttons in view at every size, 400 % zoom.

    tests/web_sizes_test.py build/web/site WebSizes.test_...
"""


from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import web_fixture
from web_fixture import WebGame, BUTTONS


class WebSizes(WebGame):
    def emulate(self, width, height):
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 2, "mobile": True})
        self.browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                     {"enabled": True, "maxTouchPoints": 5})

    def plain_screen(self):
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})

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

    def test_a_window_zoomed_to_400_percent_or_as_small_as_200_plays(self):
        """A 1280 x 800 window at 400 % (320 x 200 CSS pixels), and small
        windows below the phones' 320 x 480, down to 200 x 200: the stage
        and the buttons in view and large enough to play, the words on the
        stage inside it, nothing wider than the window; a round played with
        the buttons."""
        for width, height, scale, stage in ((320, 200, 4, (200, 150)), (200, 200, 1, (96, 72)),
                                            (240, 320, 1, (140, 105)), (200, 480, 1, (96, 72)),
                                            (300, 250, 1, (180, 135))):
            with self.subTest(window="%dx%d at %d00 %%" % (width, height, scale)):
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": scale, "mobile": False})
                try:
                    self.plays_in_little_room(stage)
                finally:
                    self.plain_screen()

    def plays_in_little_room(self, stage):
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        width, height = self.browser.execute_script(
            "return [document.documentElement.clientWidth, innerHeight];")
        for selector, least in (("#stage", stage), ("#left", (44, 44)), ("#up", (44, 44)),
                                ("#right", (44, 44))):
            left, top, right, bottom = self.box(selector)[:4]
            self.assertGreaterEqual((right - left, bottom - top), least, selector)
            self.assertTrue(left >= 0 and top >= 0 and right <= width and bottom <= height,
                            (selector, left, top, right, bottom))
        self.assertLessEqual(self.browser.execute_script(
            "return document.documentElement.scrollWidth"), width)
        # The title, the start and "Écouter les notes" within the stage, each
        # word on a line of its own at most.
        left, top, right, bottom = self.box("#stage")[:4]
        for selector in ("#title", "#start", "#listen"):
            self.assertTrue(self.browser.execute_script(
                "var e = document.querySelector(arguments[0]), r = document.createRange();"
                "r.selectNodeContents(e); var t = r.getBoundingClientRect();"
                "return t.width > 0 && t.left >= arguments[1] - 1 && t.right <= arguments[2] + 1"
                " && t.top >= arguments[3] - 1 && t.bottom <= arguments[4] + 1;",
                selector, left, right, top, bottom), selector)
        self.browser.find_element(By.ID, "start").click()
        first = self.watch()
        self.browser.find_element(By.ID, BUTTONS[first[0]]).click()
        self.assertTrue(self.wait_for("bravo", 10))
        self.press(Keys.ESCAPE)
        self.end_on_the_end_screen()

    def test_nothing_scrolls_at_any_size(self):
        """A scan of screens from 320 x 480 up, and phones held sideways
        from 480 x 320 up, the record line shown: the page never scrolls,
        and the stage and the buttons stay in view."""
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.browser.execute_script(
            "document.getElementById('scores').textContent = "
            "'Record\u00a0:\u00a012 \u00b7 Dernier\u00a0Score\u00a0:\u00a010';")
        bad = []
        try:
            # (And a phone held sideways, as low as 320: 740 x 360 is most
            # phones'.)
            sizes = [(w, h) for w in (320, 360, 390, 412, 480, 568, 640, 768, 844, 1024, 1280, 1920)
                     for h in (480, 568, 640, 740, 844, 900, 1080)]
            sizes += [(w, h) for w in (480, 568, 640, 740, 768, 844, 1024, 1280, 1920) for h in (320, 360, 390)]
            for width, height in sizes:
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


if __name__ == "__main__":
    web_fixture.main()
