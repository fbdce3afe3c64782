#!/usr/bin/python3
"""The web build in a real browser: what is shown is said: the status region,
the lit buttons, the notes heard with their names, axe-core's checks.

    tests/web_told_test.py build/web/site WebTold.test_...
"""
import array
import io
import os
import subprocess
import time
import wave

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import web_fixture
from web_fixture import WebGame, ARROWS, BUTTONS, LOOK, notes_shown


class WebTold(WebGame):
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
        # (The first round begins without a word, what the status said
        # before taken away: the key that started it is what a screen
        # reader says then.)
        said = [s for s in self.browser.execute_script("return window.said") if s[0]]
        nb = "\u00a0"
        self.assertEqual([s[0] for s in said], [
            "C\u2019est \u00e0 vous%s! 1 note" % nb,
            "Bravo%s!" % nb,
            "Manche 2.",
            "C\u2019est \u00e0 vous%s! 2 notes" % nb,
            "Vous avez perdu. Score%s: 2. Record%s: 2. \u00c9chap pour continuer." % (nb, nb),
        ])
        # Each said as its picture is drawn (the canvas shows it already, or
        # still shows the screen before it), the end assertively.
        before = {"observez": ("white", "observez", "bravo", "other"), "avous": ("white", "avous", "note0", "note1", "note2", "other"),
                  "bravo": ("bravo", "note0", "note1", "note2", "other"), "gameOver": ("white", "gameOver", "other")}
        for (text, live, shown), screen in zip(said, ["avous", "bravo", "observez",
                                                       "avous", "gameOver"]):
            self.assertIn(shown, before[screen], text)
        self.assertEqual([s[1] for s in said], ["polite"] * 4 + ["assertive"])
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
            self.browser.execute_script("return window.said")), 10)
        self.assertEqual(said, [
            ["Trompette, note verte, fl\u00e8che gauche", ["left"]],
            ["Guitare, note rouge, fl\u00e8che droite", ["right"]],
            ["Banjo, note bleue, fl\u00e8che haut", ["up"]],
        ])
        self.assertEqual(self.browser.execute_script("return window.__sounds") - before, 3)
        self.assertEqual(self.until(lambda: self.look_and_lit()[1] == [] and "dark", 5), "dark")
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

    def test_the_notes_in_a_hidden_page_are_played_again_once_seen(self):
        # "Écouter les notes", then the tab put away after the first
        # note for as long as the others take: nothing plays unseen, and
        # once the page is seen again the three notes play whole, from the
        # first, each with its name.
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.browser.execute_script("""
            var status = document.getElementById('status');
            window.said = [];
            new MutationObserver(function () { window.said.push(status.textContent); })
              .observe(status, {childList: true, characterData: true, subtree: true});""")
        sounds = lambda: self.browser.execute_script("return window.__sounds")
        said = lambda: self.browser.execute_script("return window.said")
        self.browser.find_element(By.ID, "listen").click()
        self.assertTrue(self.until(lambda: len(said()) >= 1, 10))
        game = self.browser.current_window_handle
        at_hide = sounds()
        self.browser.switch_to.new_window("tab")
        time.sleep(6)  # the two other notes would have played by then
        self.browser.close()
        self.browser.switch_to.window(game)
        self.assertEqual(sounds(), at_hide, "notes played to a hidden page")
        names = ["Trompette, note verte, fl\u00e8che gauche", "Guitare, note rouge, fl\u00e8che droite",
                 "Banjo, note bleue, fl\u00e8che haut"]
        heard = self.until(lambda: (lambda s: len(s) >= 4 and s)(said()), 15)
        self.assertTrue(heard, said())
        self.assertEqual(heard[0], names[0])
        self.assertEqual(heard[-3:], names)
        self.assertEqual(sounds() - at_hide, 3)
        self.assertEqual(self.console_errors(), [])

    def spoken_seconds(self, text):
        """How long espeak-ng, the voice of Debian's screen reader, takes to
        say `text` in French at its usual rate: to its last sound."""
        data = subprocess.run(["espeak-ng", "-v", "fr", "--stdout", text], capture_output=True,
                              check=True).stdout
        voice = wave.open(io.BytesIO(data))
        samples = array.array("h", voice.readframes(voice.getnframes()))
        last = max(i for i, v in enumerate(samples) if abs(v) > 300)
        return last / voice.getframerate()

    def test_the_words_end_before_the_next_note(self):
        # What the page says as a demonstration begins is over before its
        # first note, a second later, up to round 40 (with 0.1 s for the
        # screen reader to begin); each name of "Ecouter les notes" is over
        # before the next note (Orca hears of it a quarter of a second after
        # its note starts, and a pause is left before the next).
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        words = self.browser.execute_async_script("""
            var done = arguments[0];
            var module = function (name) {
              return [].map.call(document.querySelectorAll('link[rel=modulepreload]'), function (l) {
                return l.href; }).filter(function (h) { return h.indexOf('/' + name + '.') >= 0; })[0];
            };
            Promise.all([import(module('tell')), import(module('notes'))]).then(function (m) {
              var rounds = [];
              for (var n = 1; n <= 40; n++) rounds.push(m[0].watchWords(n));
              done([rounds, m[0].LISTEN_STEP_MS, m[1].NOTES.map(function (note) { return note.name; })]);
            });""")
        rounds, step_ms, names = words
        self.assertEqual(rounds[0], "")
        for text in rounds[1:]:
            self.assertLessEqual(self.spoken_seconds(text), 0.9, text)
        for name in names:
            self.assertLessEqual(self.spoken_seconds(name), step_ms / 1000 - 0.5, name)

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


if __name__ == "__main__":
    web_fixture.main()
