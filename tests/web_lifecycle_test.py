#!/usr/bin/python3
"""The page's life in the browser: hidden in the middle of a demonstration
and shown again, frozen and woken with a key pressed meanwhile.

    tests/web_lifecycle_test.py build/web/site WebLifecycle.test_...
"""
import time

import web_fixture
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


if __name__ == "__main__":
    web_fixture.main()
