#!/usr/bin/python3
"""The page's sources as an editor and its tools see them, and the site laid
out from them: every script under web/ parses as written (Node's own
check: the page's modules as modules, the worker and the game's text
library as scripts), every import in the sources leads to a file beside it,
and in the built site every import, every file the page, the manifest and
the worker name, is there.

    tests/web_sources_test.py WEB_FOLDER SITE_FOLDER
"""
import glob
import json
import os
import re
import subprocess
import sys
import unittest

WEB, SITE = sys.argv[1], sys.argv[2]
# The scripts that are not modules: the service worker, and the library of
# JavaScript that emscripten links into the game.
SCRIPTS = {"sw.js", "latin1_text.js"}
IMPORT = re.compile(r"""(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])([^'"]+)\1""")


def imports(path):
    with open(path, encoding="utf-8") as f:
        return [m.group(2) for m in IMPORT.finditer(f.read())]


class WebSources(unittest.TestCase):
    def test_every_script_parses_as_written(self):
        scripts = sorted(glob.glob(os.path.join(WEB, "*.js")))
        self.assertGreater(len(scripts), 5)
        for path in scripts:
            name = os.path.basename(path)
            with self.subTest(script=name):
                if name in SCRIPTS:
                    check = subprocess.run(["node", "--check", path], capture_output=True, text=True)
                else:
                    with open(path, "rb") as source:
                        check = subprocess.run(["node", "--input-type=module", "--check"],
                                               stdin=source, capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stderr)

    def test_the_sources_import_files_beside_them(self):
        for path in glob.glob(os.path.join(WEB, "*.js")):
            for target in imports(path):
                with self.subTest(module=os.path.basename(path), imports=target):
                    self.assertTrue(target.startswith("./"), "a relative import")
                    self.assertTrue(os.path.isfile(os.path.join(WEB, target)))

    def test_the_site_has_every_file_it_names(self):
        site = set(os.listdir(SITE))
        named = []
        for path in glob.glob(os.path.join(SITE, "*.js")):
            for target in imports(path):
                self.assertTrue(target.startswith("./"), target)
                named.append((os.path.basename(path), target[2:]))
        with open(os.path.join(SITE, "index.html"), encoding="utf-8") as f:
            page = f.read()
        for target in re.findall(r'\b(?:href|src)="([^":/?#]+)"', page):
            named.append(("index.html", target))
        self.assertNotIn('integrity=""', page)
        manifest = [n for n in site if n.endswith(".webmanifest")]
        self.assertEqual(len(manifest), 1)
        with open(os.path.join(SITE, manifest[0]), encoding="utf-8") as f:
            for icon in json.load(f)["icons"]:
                named.append((manifest[0], icon["src"]))
        with open(os.path.join(SITE, "sw.js"), encoding="utf-8") as f:
            worker = f.read()
        self.assertNotIn("self.__CAROLIME", worker)
        files = json.loads(re.search(r"var FILES = (.*);", worker).group(1))
        for address, digest, needed in files:
            self.assertTrue(digest.startswith("sha384-"))
            self.assertEqual(needed, not re.match(r"(icon|manifest)\b", address), address)
            if address != "./":
                named.append(("sw.js", address))
        self.assertGreater(len(named), 20)
        for where, target in named:
            with self.subTest(where=where, names=target):
                self.assertIn(target, site)
        # Every module and the game's files are the worker's to keep.
        kept = {address for address, *_ in files}
        for name in site - {"index.html", "sw.js"}:
            self.assertIn(name, kept)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
