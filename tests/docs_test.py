#!/usr/bin/python3
"""The README and the documents stay true to the repository: every command
they give is there and can be run, every link leads to a file that exists,
and every file of the repository that they name in code is there.

    tests/docs_test.py SOURCE_FOLDER
"""
import glob
import os
import re
import sys
import unittest

ROOT = None
# The folders of the repository whose files the documents name.
FOLDERS = ("src", "tests", "web", "bench", "scripts", "tools", "packaging", "media", "docs", ".ci")


def documents():
    found = [os.path.join(ROOT, "README.md"), os.path.join(ROOT, "bench", "README.md")]
    found += sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
    return found


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Documents(unittest.TestCase):
    def test_the_readme_links_every_document(self):
        readme = read(os.path.join(ROOT, "README.md"))
        for path in documents()[1:]:
            with self.subTest(document=os.path.relpath(path, ROOT)):
                self.assertIn("(%s)" % os.path.relpath(path, ROOT), readme)

    def test_every_command_given_is_there(self):
        commands = 0
        for path in documents():
            # A command stands on its own indented line, as the README gives
            # the two that matter.
            for line in re.findall(r"(?m)^    ((?:scripts|bench|tools|\.ci)/\S+)", read(path)):
                commands += 1
                with self.subTest(document=os.path.relpath(path, ROOT), command=line):
                    program = os.path.join(ROOT, line)
                    self.assertTrue(os.path.isfile(program), "no such command")
                    self.assertTrue(os.access(program, os.X_OK), "not executable")
        self.assertGreaterEqual(commands, 4)

    def test_every_link_leads_somewhere(self):
        links = 0
        for path in documents():
            for target in re.findall(r"\]\(([^)\s]+)\)", read(path)):
                if re.match(r"[a-z]+:", target):
                    continue  # another site's: not this repository's to check
                links += 1
                with self.subTest(document=os.path.relpath(path, ROOT), link=target):
                    where = os.path.normpath(os.path.join(os.path.dirname(path),
                                                          target.split("#")[0]))
                    self.assertTrue(os.path.exists(where), "leads nowhere")
        self.assertGreaterEqual(links, 10)

    def test_every_file_named_is_there(self):
        named = 0
        for path in documents():
            for name in re.findall(r"`([^`\s]+)`", read(path)):
                if not name.startswith(tuple(f + "/" for f in FOLDERS)):
                    continue
                named += 1
                with self.subTest(document=os.path.relpath(path, ROOT), names=name):
                    pattern = os.path.join(ROOT, name.rstrip("/"))
                    self.assertTrue(glob.glob(pattern) or glob.glob(pattern + "*"),
                                    "no such file or folder")
        self.assertGreaterEqual(named, 20)


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
