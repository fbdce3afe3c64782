#!/usr/bin/python3
"""The web build as a player meets it, in headless Chromium: the site's
size, start-up, key -> picture, and what the page costs while the game
waits for a key. A benchmark, not a test: it prints figures, and judges
none.

    bench/web_bench.py build/web/site [answers]
"""
import gzip
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_test  # noqa: E402  (the browser, the server and the robot's eyes)

from selenium.webdriver.common.by import By  # noqa: E402

# Counted in the page from its first line: the timers it sets, the frames
# it asks for, and when the game's canvas is drawn on.
PROBE = """
window.__bench = {timers: 0, frames: 0, draws: [], keys: []};
var setTimeout0 = window.setTimeout;
window.setTimeout = function () { window.__bench.timers++; return setTimeout0.apply(this, arguments); };
var raf0 = window.requestAnimationFrame;
window.requestAnimationFrame = function () { window.__bench.frames++; return raf0.apply(this, arguments); };
['drawImage', 'fillRect', 'putImageData'].forEach(function (name) {
  var f = CanvasRenderingContext2D.prototype[name];
  CanvasRenderingContext2D.prototype[name] = function () {
    if (this.canvas.isConnected) window.__bench.draws.push(performance.now());
    return f.apply(this, arguments);
  };
});
window.addEventListener('keydown', function () { window.__bench.keys.push(performance.now()); }, true);
"""


def percentile(values, p):
    values = sorted(values)
    rank = max(1, min(len(values), -(-len(values) * p // 100)))
    return values[int(rank) - 1]


def row(what, values, unit):
    if not values:
        print("%-44s %9s" % (what, "none"))
        return
    print("%-44s %9.2f %9.2f %9.2f  %-4s %4d" % (what, statistics.median(values),
                                               percentile(values, 95), max(values), unit,
                                               len(values)))


class Bench(web_test.WebGame):
    def runTest(self):
        pass


def main():
    site = os.path.abspath(sys.argv[1])
    wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    web_test.SITE = site

    raw = zipped = 0
    for name in sorted(os.listdir(site)):
        data = open(os.path.join(site, name), "rb").read()
        raw += len(data)
        zipped += len(gzip.compress(data, 9))
    print("site: %d files, %.0f KB, %.0f KB gzipped" % (len(os.listdir(site)), raw / 1024,
                                                        zipped / 1024))

    Bench.setUpClass()
    bench = Bench()
    browser = bench.browser
    browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PROBE})
    browser.execute_cdp_cmd("Performance.enable", {})
    to_button, to_frame, picture, timers, frames, cpu = [], [], [], [], [], []

    def metric(name):
        metrics = browser.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
        return next(m["value"] for m in metrics if m["name"] == name)

    def start():
        browser.get(bench.url)
        bench.until(lambda: bench.state() == "ready", 20)
        to_button.append(browser.execute_script("return window.carolime.readyAt"))
        clicked = browser.execute_script("return performance.now()")
        browser.find_element(By.ID, "start").click()
        bench.until(lambda: browser.execute_script("return window.__bench.draws.length"), 5)
        to_frame.append(browser.execute_script("return window.__bench.draws[0]") - clicked)

    try:
        for _ in range(4):  # start-ups alone
            start()
        start()  # and one game, played right until enough answers are timed
        while len(picture) < wanted:
            sequence = bench.watch()
            # The player thinks for two seconds: what the page does meanwhile.
            before = browser.execute_script("return [window.__bench.timers, window.__bench.frames]")
            busy, at = metric("TaskDuration"), time.monotonic()
            time.sleep(2)
            wall = time.monotonic() - at
            after = browser.execute_script("return [window.__bench.timers, window.__bench.frames]")
            cpu.append(100 * (metric("TaskDuration") - busy) / wall)
            timers.append((after[0] - before[0]) / wall)
            frames.append((after[1] - before[1]) / wall)
            for note in sequence:
                browser.execute_script("window.__bench.draws = []; window.__bench.keys = [];")
                bench.press(web_test.ARROWS[note])
                bench.until(lambda: browser.execute_script("return window.__bench.draws.length"), 2)
                key, draw = browser.execute_script(
                    "return [window.__bench.keys[0], window.__bench.draws[0]]")
                picture.append(draw - key)
                time.sleep(0.6)  # the note stands 500 ms
        bench.press(web_test.Keys.ESCAPE)
        bench.end_on_the_end_screen()
    finally:
        Bench.tearDownClass()

    print("\nCarolime 3 in headless Chromium: %d start-ups, one game of %d answers\n"
          % (len(to_button), len(picture)))
    print("%-44s %9s %9s %9s  %-4s %4s" % ("", "median", "p95", "max", "", "n"))
    row("start-up: navigation -> button ready", to_button, "ms")
    row("start-up: click -> first frame drawn", to_frame, "ms")
    row("key down -> answered note drawn", picture, "ms")
    row("timers a second, waiting for a key", timers, "/s")
    row("animation frames a second, waiting", frames, "/s")
    row("CPU of the page, waiting for a key", cpu, "%")


if __name__ == "__main__":
    main()
