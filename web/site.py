#!/usr/bin/python3
"""Lays out the web site for hosting: every file the page loads named with a
hash of its content (as a query), so that a host may keep them for a year
and a new version never mixes with an old one; the page, its manifest and
its service worker told those names.

    web/site.py SOURCE_FOLDER SITE_FOLDER
"""
import hashlib
import json
import os
import sys

# Files the site serves as they are, built or copied into the site folder.
ASSETS = ["carolime3.js", "carolime3.wasm", "carolime3.data", "police.woff2", "icon.svg",
          "icon-192.png", "icon-512.png"]
# The page's modules, each after the ones it imports.
MODULES = ["load.js", "keys.js", "sound.js", "scores.js", "tell.js", "game.js", "page.js"]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:12]


def fill(text, names):
    for name, address in names.items():
        text = text.replace("{{%s}}" % name, address)
    return text


def main():
    source, site = sys.argv[1], sys.argv[2]
    names = {name: "%s?v=%s" % (name, digest(os.path.join(site, name))) for name in ASSETS}
    # The page's modules name the game's files and the modules they import
    # (each after those it names); the page names its modules and its
    # manifest.
    for name in MODULES + ["manifest.webmanifest"]:
        with open(os.path.join(source, name), encoding="utf-8") as f:
            text = fill(f.read(), names)
        with open(os.path.join(site, name), "w", encoding="utf-8") as f:
            f.write(text)
        names[name] = "%s?v=%s" % (name, digest(os.path.join(site, name)))
    with open(os.path.join(source, "index.html"), encoding="utf-8") as f:
        page = fill(f.read(), names)
    with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
        f.write(page)
    files = ["./"] + sorted(names.values())
    version = hashlib.sha256(("".join(files) + page).encode()).hexdigest()[:12]
    with open(os.path.join(source, "sw.js"), encoding="utf-8") as f:
        worker = f.read().replace("{{version}}", version).replace("{{files}}", json.dumps(files))
    with open(os.path.join(site, "sw.js"), "w", encoding="utf-8") as f:
        f.write(worker)


if __name__ == "__main__":
    main()
