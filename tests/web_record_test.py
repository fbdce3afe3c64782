#!/usr/bin/python3
"""The web build in a real browser: the record: two pages taking turns, junk in
the storage, a frozen lock holder and a full storage.

    tests/web_record_test.py build/web/site WebRecord.test_...
"""
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import web_fixture
from web_fixture import ARROWS, WebGame


class WebRecord(WebGame):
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
        # page says so once in the console, and the game ends and saves; the
        # record survives in the page's spare copy of the last save.
        self.spoil_the_kept_score()
        self.open_and_start()
        self.lose_at_once()
        self.assertEqual(self.until(
            lambda: self.scores() == "Record : 2\nDernier Score : 1\n" and "saved", 5), "saved")
        self.assertEqual(self.console_errors(), [])
        # The spare copy spoilt too (no score file's text): a fresh record.
        self.browser.execute_script("localStorage.setItem('carolime3:score.txt', 'Record : lots')")
        self.spoil_the_kept_score()
        self.open_and_start()
        self.lose_at_once()
        self.assertEqual(self.until(
            lambda: self.scores() == "Record : 1\nDernier Score : 1\n" and "saved", 5), "saved")

    def spoil_the_kept_score(self):
        """The score file as the browser keeps it replaced by an entry that
        is none (a date that is a string, three bytes)."""
        self.browser.execute_async_script("""
            var done = arguments[0];
            var open = indexedDB.open('/save');
            open.onsuccess = function () {
              var tx = open.result.transaction('FILE_DATA', 'readwrite');
              tx.objectStore('FILE_DATA').put({timestamp: 'yesterday', mode: 33206,
                contents: new Uint8Array([1, 2, 3])}, '/save/score.txt');
              tx.oncomplete = function () { open.result.close(); done(); };
            };""")

    def lock_holders(self):
        return self.browser.execute_async_script(
            "var done = arguments[0];"
            "navigator.locks.query().then(function (s) { done(s.held.length); });")

    def test_a_frozen_tab_or_a_full_storage_ends_the_game_all_the_same(self):
        self.browser.get(self.url)
        self.browser.execute_script("indexedDB.deleteDatabase('/save')")
        self.browser.get(self.url)
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        # A storage with no room for the first record, the page's small
        # storage full too: the game ends as usual, the page says so once,
        # and the site's lock is free again.
        origin = self.url.rstrip("/")
        self.browser.execute_cdp_cmd("Storage.overrideQuotaForOrigin",
                                     {"origin": origin, "quotaSize": 1})
        self.browser.execute_script("""
            Storage.prototype.setItem = function () {
              throw new DOMException('full', 'QuotaExceededError');
            };""")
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

    def test_a_small_storage_quota_still_keeps_the_record(self):
        # 20 kB for the whole site: the offline copy of the game takes far
        # more, and the browser's database refuses the score beside it. A
        # record is a few bytes: it is kept all the same, across visits.
        self.browser.get(self.url)
        self.browser.execute_script("indexedDB.deleteDatabase('/save'); localStorage.clear()")
        origin = self.url.rstrip("/")
        self.browser.execute_cdp_cmd("Storage.overrideQuotaForOrigin",
                                     {"origin": origin, "quotaSize": 20000})
        try:
            self.open_and_start()
            first = self.watch()
            self.press(ARROWS[first[0]])
            self.assertTrue(self.wait_for("bravo", 10))
            self.watch()
            self.press(Keys.ESCAPE)
            self.end_on_the_end_screen()
            self.assertEqual(self.until(self.scores, 5), "Record : 2\nDernier Score : 2\n")
            self.assertEqual(self.shown_scores(), "Record\u00a0:\u00a02 \u00b7 Dernier\u00a0Score\u00a0:\u00a02")
            # Another visit: shown at once, and the next game's save keeps
            # the record it read.
            self.open_and_start()
            self.assertEqual(self.shown_scores(), "Record\u00a0:\u00a02 \u00b7 Dernier\u00a0Score\u00a0:\u00a02")
            self.watch()
            self.press(Keys.ESCAPE)
            self.end_on_the_end_screen()
            self.assertEqual(self.until(
                lambda: self.shown_scores().startswith("Record\u00a0:\u00a02 \u00b7 Dernier\u00a0Score\u00a0:\u00a01")
                and "kept", 5), "kept")
        finally:
            self.browser.execute_cdp_cmd("Storage.overrideQuotaForOrigin", {"origin": origin})


if __name__ == "__main__":
    web_fixture.main()
