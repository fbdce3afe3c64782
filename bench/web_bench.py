#!/usr/bin/python3
"""The web build as a player meets it, in headless Chromium, served as
scripts/web --serve serves it: the site's size and what a first visit
transfers, start-up (also on a slow mobile link), key -> picture (a key
and a pointer press on a note button), what the page and the whole browser
cost while the game waits for a key, with the page's sound at rest or not,
and the heap after thirty games. A benchmark, not a test: it prints
figures, and judges none.

    bench/web_bench.py build/web/site [answers]
"""
import gzip
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_fixture as web_test  # noqa: E402  (the browser, the server and the robot's eyes)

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
window.addEventListener('pointerdown', function () { window.__bench.keys.push(performance.now()); }, true);
"""


def browser_cpu_seconds(profile):
    """CPU time so far of every process of the browser: the ones started
    with this profile folder, and their children (renderers, GPU, audio)."""
    total = 0.0
    ticks = os.sysconf("SC_CLK_TCK")
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if profile.encode() not in f.read():
                    continue
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / ticks
        except OSError:
            continue
    return total


LIGHTHOUSE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "lighthouse",
                          "node_modules", ".bin", "lighthouse")


def lighthouse(url):
    """Lighthouse's four scores, mobile and desktop, with Debian's Chromium;
    nothing when bench/run has not installed it."""
    if not os.path.exists(LIGHTHOUSE):
        print("lighthouse: not installed (bench/run installs it from npm)")
        return
    flags = ["--headless=new", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium will not start as root without it
    for preset in ("mobile", "desktop"):
        with tempfile.TemporaryDirectory() as out:
            report = os.path.join(out, "report.json")
            command = [LIGHTHOUSE, url, "--chrome-flags=" + " ".join(flags), "--quiet",
                       "--only-categories=performance,accessibility,best-practices,seo",
                       "--output=json", "--output-path=" + report]
            if preset == "desktop":
                command.append("--preset=desktop")
            subprocess.run(command, check=True, env=dict(os.environ, CHROME_PATH="/usr/bin/chromium"))
            with open(report) as f:
                r = json.load(f)
        scores = ", ".join("%s %d" % (name, round(c["score"] * 100))
                           for name, c in r["categories"].items())
        audits = r["audits"]
        print("lighthouse %s: %s; first contentful paint %s, largest %s, %s" % (
            preset, scores, audits["first-contentful-paint"]["displayValue"],
            audits["largest-contentful-paint"]["displayValue"],
            audits["total-byte-weight"]["displayValue"]))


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

    host = web_test.serve.server(site)
    threading.Thread(target=host.serve_forever, daemon=True).start()
    lighthouse("http://127.0.0.1:%d/" % host.server_address[1])
    host.shutdown()

    Bench.setUpClass()
    bench = Bench()
    browser = bench.browser
    browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PROBE})
    browser.execute_cdp_cmd("Performance.enable", {})
    to_button, to_frame, picture, pointer, timers, frames, cpu = [], [], [], [], [], [], []
    whole_idle, whole_playing = [], []
    profile = bench.profile.name

    def metric(name):
        metrics = browser.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
        return next(m["value"] for m in metrics if m["name"] == name)

    def first_visit(slow):
        """A visit with nothing kept: what it transfers, and when the button
        is ready (on 1.6 Mbit/s and 150 ms round trips when `slow`)."""
        browser.get("about:blank")
        browser.execute_cdp_cmd("Network.enable", {})
        browser.execute_cdp_cmd("Network.clearBrowserCache", {})
        browser.execute_cdp_cmd("Storage.clearDataForOrigin", {
            "origin": bench.url.rstrip("/"), "storageTypes": "all"})
        browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 150 if slow else 0,
            "downloadThroughput": 1.6e6 / 8 if slow else -1,
            "uploadThroughput": 0.75e6 / 8 if slow else -1})
        browser.get(bench.url)
        bench.until(lambda: bench.state() == "ready", 60)
        ready = browser.execute_script("return window.carolime.readyAt")
        sent = browser.execute_script("""
            return performance.getEntriesByType('navigation').concat(
              performance.getEntriesByType('resource')).reduce(function (sum, e) {
                return sum + e.transferSize; }, 0);""")
        browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        return ready, sent

    def start():
        browser.get(bench.url)
        bench.until(lambda: bench.state() == "ready", 20)
        to_button.append(browser.execute_script("return window.carolime.readyAt"))
        clicked = browser.execute_script("return performance.now()")
        browser.find_element(By.ID, "start").click()
        bench.until(lambda: browser.execute_script("return window.__bench.draws.length"), 5)
        to_frame.append(browser.execute_script("return window.__bench.draws[0]") - clicked)

    def answered(how, note):
        browser.execute_script("window.__bench.draws = []; window.__bench.keys = [];")
        if how == "key":
            bench.press(web_test.ARROWS[note])
        else:
            left, top, right, bottom = bench.box(["#left", "#right", "#up"][note])[:4]
            for kind in ("mousePressed", "mouseReleased"):
                browser.execute_cdp_cmd("Input.dispatchMouseEvent", {
                    "type": kind, "x": (left + right) / 2, "y": (top + bottom) / 2,
                    "button": "left", "clickCount": 1})
        bench.until(lambda: browser.execute_script("return window.__bench.draws.length"), 2)
        key, draw = browser.execute_script(
            "return [window.__bench.keys[0], window.__bench.draws[0]]")
        (picture if how == "key" else pointer).append(draw - key)

    heap_first = heap_last = None
    try:
        fast_ready, transferred = first_visit(False)
        installable = browser.execute_cdp_cmd("Page.getInstallabilityErrors", {})["installabilityErrors"]
        slow_ready, slow_transferred = first_visit(True)
        for _ in range(4):  # start-ups alone
            start()
        start()  # and one game, played right until enough answers are timed
        while len(picture) < wanted or len(pointer) < wanted:
            sequence = bench.watch()
            # The player thinks: what the page does meanwhile, and what the
            # whole browser does with the sound at rest, then awake (woken
            # by hand, as it would stay with a sound context never
            # suspended). The whole browser from the second round on: after
            # a load it keeps the site and compiles for some seconds,
            # whatever the page does.
            rested = bench.until(lambda: bench.sound_state() == "suspended", 3)
            time.sleep(2)  # the robot's own looking at the canvas settles
            before = browser.execute_script("return [window.__bench.timers, window.__bench.frames]")
            busy, at = metric("TaskDuration"), time.monotonic()
            whole = browser_cpu_seconds(profile)
            time.sleep(2)
            wall = time.monotonic() - at
            if rested and len(sequence) > 1:
                whole_idle.append(100 * (browser_cpu_seconds(profile) - whole) / wall)
            after = browser.execute_script("return [window.__bench.timers, window.__bench.frames]")
            cpu.append(100 * (metric("TaskDuration") - busy) / wall)
            timers.append((after[0] - before[0]) / wall)
            frames.append((after[1] - before[1]) / wall)
            if len(sequence) > 1:
                browser.execute_script("new AudioContext().resume()")
                bench.until(lambda: bench.sound_state() == "running", 2)
                time.sleep(1)
                whole, whole_at = browser_cpu_seconds(profile), time.monotonic()
                time.sleep(2)
                whole_playing.append(100 * (browser_cpu_seconds(profile) - whole) /
                                     (time.monotonic() - whole_at))
            for i, note in enumerate(sequence):
                answered("key" if i % 2 == 0 else "pointer", note)
                time.sleep(0.6)  # the note stands 500 ms
        bench.press(web_test.Keys.ESCAPE)  # judged after the next demonstration
        bench.wait_for("gameOver", 60)
        bench.end_on_the_end_screen()
        # Thirty games with "Rejouer", each lost at once: the heap after a
        # collection, after the first and after the last.
        for game in range(30):
            browser.find_element(By.ID, "start").click()
            bench.lose_at_once()
            if game in (0, 29):
                used = bench.heap() / 1e6
                heap_first, heap_last = (used, heap_last) if game == 0 else (heap_first, used)
    finally:
        Bench.tearDownClass()

    print("first visit, nothing kept: %.0f KB transferred (gzipped by the host); button ready "
          "after %.0f ms; on 1.6 Mbit/s and 150 ms round trips %.0f ms (%.0f KB)"
          % (transferred / 1024, fast_ready, slow_ready, slow_transferred / 1024))
    print("installable as an app: %s" % ("yes" if not installable else
                                          "no: " + ", ".join(e["errorId"] for e in installable)))
    print("JS heap after a collection: %.2f MB after the first of 30 games, %.2f MB after the "
          "last" % (heap_first, heap_last))
    print("\nCarolime 3 in headless Chromium: %d start-ups, one game of %d answers\n"
          % (len(to_button), len(picture)))
    print("%-44s %9s %9s %9s  %-4s %4s" % ("", "median", "p95", "max", "", "n"))
    row("start-up: navigation -> button ready", to_button, "ms")
    row("start-up: click -> first frame drawn", to_frame, "ms")
    row("key down -> answered note drawn", picture, "ms")
    row("pointer press on a button -> note drawn", pointer, "ms")
    row("timers a second, waiting for a key", timers, "/s")
    row("animation frames a second, waiting", frames, "/s")
    row("CPU of the page, waiting for a key", cpu, "%")
    row("CPU of all the browser, waiting, sound at rest", whole_idle, "%")
    row("CPU of all the browser, waiting, sound kept awake", whole_playing, "%")


if __name__ == "__main__":
    main()
