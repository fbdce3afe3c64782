#!/usr/bin/python3
"""The web build behind a host's Content-Security-Policy: under the strict
policy docs/web.md gives, the game plays and nothing is refused; under a
policy that refuses a part the game needs, the page says in words what the
host must allow, never "Chargement..." for ever.

    tests/web_policy_test.py build/web/site WebPolicy.test_...
"""
import web_fixture
from selenium.webdriver.common.by import By
from web_fixture import WebGame, serve

# The strict policy of docs/web.md, word for word.
STRICT = ("default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self'; "
          "font-src 'self'; connect-src 'self'; worker-src 'self'; manifest-src 'self'; base-uri 'none'; "
          "form-action 'none'; frame-ancestors 'none'")

# Every refusal the page meets, kept for the test.
WATCH = """
window.__refused = [];
document.addEventListener('securitypolicyviolation', function (e) {
  window.__refused.push((e.effectiveDirective || e.violatedDirective) + ' ' + e.blockedURI);
});"""


class WebPolicy(WebGame):
    def host_with(self, policy):
        """The site served with `policy` on every answer."""
        class Strict(serve.Host):
            def end_headers(self):
                self.send_header("Content-Security-Policy", policy)
                super().end_headers()
        self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH})
        return self.serve_with(Strict)

    def test_under_a_strict_policy_the_game_plays_and_nothing_is_refused(self):
        self.browser.get(self.host_with(STRICT))
        self.assertEqual(self.until(lambda: self.state() == "ready" and "ready", 20), "ready")
        self.plays_a_round()
        self.assertEqual(self.browser.execute_script("return window.__refused"), [])
        # Kept for offline play too: the worker came.
        self.assertTrue(self.until(lambda: self.browser.execute_script(
            "return !!(navigator.serviceWorker && navigator.serviceWorker.controller)"), 10) or
            self.browser.execute_async_script("""
              var done = arguments[0];
              navigator.serviceWorker.getRegistration().then(function (r) { done(!!(r && r.active)); });"""))

    def test_a_policy_that_refuses_a_part_says_what_to_allow(self):
        cases = [
            # No WebAssembly: the game itself refused.
            ("default-src 'self'; style-src 'self'",
             "refuse le jeu compil\u00e9 (WebAssembly). Son h\u00e9bergeur doit autoriser "
             "'wasm-unsafe-eval' dans script-src."),
            # The game's files from its own site refused.
            ("default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'",
             "Son h\u00e9bergeur doit autoriser 'self' dans connect-src."),
        ]
        for policy, said in cases:
            with self.subTest(policy=policy):
                self.browser.get(self.host_with(policy))
                shown = self.until(lambda: self.state() == "broken" and
                                   self.browser.find_element(By.ID, "start").text, 20)
                self.assertTrue(shown, "the page said nothing: %r" % self.browser.find_element(
                    By.ID, "start").text)
                self.assertIn("Content-Security-Policy", shown)
                self.assertIn(said, shown)

        # No script at all: after a while the page's own words, not
        # "Chargement..." alone.
        self.browser.get(self.host_with("default-src 'self'; script-src 'none'"))
        stuck = self.browser.find_element(By.ID, "stuck")
        self.assertTrue(self.until(lambda: stuck.is_displayed(), 20), "nothing said")
        self.assertIn("script-src 'self' 'wasm-unsafe-eval'", stuck.text)


if __name__ == "__main__":
    web_fixture.main()
