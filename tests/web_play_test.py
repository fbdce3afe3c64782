#!/usr/bin/python3
"""The web build in a real browser: the game played by keys in Chromium:
rounds, the end, the record kept, the keys never lost nor doubled, and
memory over many games.

    tests/web_play_test.py build/web/site WebPlay.test_...
"""
import sys
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import web_fixture
from web_fixture import WebGame, ARROWS, BUTTONS


class WebPlay(WebGame):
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
        # Every note shown was heard: 1 + 1 + 2, each played whole (those
        # after a rest started into the waking context); and the context
        # rests again once they are over.
        self.assertEqual(self.browser.execute_script("return window.__sounds"), 4)
        self.assertEqual(self.until(lambda: self.browser.execute_script("return window.__whole")
                                    == [True] * 4 and "whole", 3), "whole",
                         self.browser.execute_script("return window.__whole"))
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


if __name__ == "__main__":
    web_fixture.main()
