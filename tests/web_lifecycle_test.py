#!/usr/bin/python3
"""The page's life in the browser: hidden in the middle of a demonstration
and shown again, frozen and woken with a key pressed meanwhile, left in a
game by Back or by closing the tab.

    tests/web_lifecycle_test.py build/web/site WebLifecycle.test_...
"""
import time

import web_fixture
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from web_fixture import WebGame, ARROWS


class WebLifecycle(WebGame):
    def test_a_demonstration_played_to_a_hidden_page_is_played_again(self):
        # The tab goes to the background as round 2's demonstration begins
        # and comes back a few seconds later: the player sees the whole
        # demonstration, the same sequence, from "Observez attentivement !",
        # and plays on.
        self.open_and_start()
        first = self.watch()
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("bravo", 10))
        self.assertTrue(self.wait_for("observez", 10))
        game = self.browser.current_window_handle
        self.browser.switch_to.new_window("tab")
        time.sleep(4)  # the demonstration's two notes take three seconds
        self.browser.close()
        self.browser.switch_to.window(game)
        seen = []
        self.assertTrue(self.wait_for("observez", 10, seen), seen)
        self.assertTrue(self.browser.execute_script("return document.visibilityState") == "visible")
        second = self.watch()
        self.assertEqual(len(second), 2)
        self.assertEqual(second[0], first[0])
        for note in second:
            self.press(ARROWS[note])
        self.assertTrue(self.wait_for("bravo", 10))

    def test_hiding_the_page_in_a_demonstration_changes_neither_round_nor_score(self):
        # A player who switches tabs (or apps, on a phone) three times in
        # round 2's demonstration: it is played again once seen, said as
        # the same round, and the turn, the end's line and the kept record
        # are the game's own count of rounds begun, 2, not one more for
        # each time it was played again.
        self.open_and_start()
        first = self.watch()
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("observez", 10))
        game = self.browser.current_window_handle
        for _ in range(3):
            self.browser.switch_to.new_window("tab")
            time.sleep(0.3)
            self.browser.close()
            self.browser.switch_to.window(game)
            time.sleep(0.4)
        text = lambda which: self.browser.execute_script(
            "return document.getElementById(arguments[0]).textContent", which).replace("\u00a0", " ")
        said = self.until(lambda: "vous" in text("status") and text("status"), 40)
        self.assertEqual(said, "C\u2019est \u00e0 vous ! 2 notes")
        self.assertEqual(text("turn"), "Manche 2 \u00b7 \u00e0 vous : 2 notes")
        self.press(Keys.ESCAPE)
        said = self.until(lambda: "perdu" in text("status") and text("status"), 10)
        self.assertTrue(said and said.startswith("Vous avez perdu. Score : 2. Record : 2."), said)
        self.assertTrue(text("result").startswith("Score : 2 \u00b7 Record : 2"), text("result"))
        self.end_on_the_end_screen()
        self.assertEqual(self.scores(), "Record : 2\nDernier Score : 2\n")
        # The next visit shows the game's record, not an inflated one.
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.assertIn("Record : 2", self.shown_scores().replace("\u00a0", " "))

    def test_a_key_pressed_into_a_frozen_page_never_sticks_the_game(self):
        # The page frozen in round 2's turn (as a phone freezes a tab it put
        # away), an arrow pressed meanwhile, then woken: the key is played
        # when the page wakes, in order, and the round goes on to "Bravo !"
        # and the next demonstration.
        self.open_and_start()
        first = self.watch()
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("bravo", 10))
        second = self.watch()
        time.sleep(1.5)  # the sound rests while the player thinks
        sounds = lambda: self.browser.execute_script("return window.__sounds")
        before = sounds()
        self.browser.execute_cdp_cmd("Page.setWebLifecycleState", {"state": "frozen"})
        self.press(ARROWS[second[0]])
        time.sleep(3)
        self.browser.execute_cdp_cmd("Page.setWebLifecycleState", {"state": "active"})
        # (Frozen, the page counts as hidden: the player comes back to it.)
        game = self.browser.current_window_handle
        self.browser.switch_to.new_window("tab")
        self.browser.close()
        self.browser.switch_to.window(game)
        # The key's one note, whole, once the page is awake.
        self.assertTrue(self.until(lambda: sounds() == before + 1, 5))
        self.press(ARROWS[second[1]])
        self.assertTrue(self.wait_for("bravo", 10))
        third = self.watch()
        self.assertEqual(third[:2], second)

    def test_a_game_left_by_back_or_by_closing_the_tab_keeps_its_score(self):
        # As a closed window on the desktop: the game left in round 2's
        # turn by another address, then Back: the page is loaded anew, the
        # score (the rounds begun) and the record kept.
        self.browser.get(self.url)
        self.browser.execute_script("indexedDB.deleteDatabase('/save'); localStorage.clear()")
        self.open_and_start()
        first = self.watch()
        self.press(ARROWS[first[0]])
        self.assertTrue(self.wait_for("bravo", 10))
        self.watch()
        self.browser.get(self.url + "nothing-here")
        self.browser.back()
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        shown = "Record\u00a0:\u00a0%d \u00b7 Dernier\u00a0Score\u00a0:\u00a0%d"
        self.assertEqual(self.until(self.shown_scores, 5), shown % (2, 2))
        # A game of that page, left in round 1 by closing its tab: kept too,
        # with the record it had.
        game = self.browser.current_window_handle
        other = self.new_tab()
        self.browser.switch_to.window(game)
        self.browser.find_element(By.ID, "start").click()
        self.watch()
        self.browser.close()
        self.browser.switch_to.window(other)
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.assertEqual(self.until(self.shown_scores, 5), shown % (2, 1))
        # The next game reads it: lost at once, the record still 2.
        self.browser.find_element(By.ID, "start").click()
        self.lose_at_once()
        self.assertEqual(self.until(
            lambda: self.scores() == "Record : 2\nDernier Score : 1\n" and "kept", 5), "kept")


if __name__ == "__main__":
    web_fixture.main()
