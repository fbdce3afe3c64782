#!/usr/bin/python3
"""Lays out the web site for hosting: every file the page loads named by a
hash of its content (carolime3.<hash>.wasm), so that a host may keep them
for a year and two versions never mix, each loaded with its Subresource
Integrity checked; the page, its modules, its manifest and its service
worker told those names and digests. The site folder holds exactly one
version: what an earlier build left there is removed.

    web/site.py SOURCE_FOLDER BUILT_FOLDER SITE_FOLDER
"""
import base64
import hashlib
import json
import os
import shutil
import sys

# Files the site serves as they are, built or copied into the built folder.
ASSETS = ["carolime3.js", "carolime3.wasm", "carolime3.data", "police.woff2", "icon.svg",
          "icon-192.png", "icon-512.png"]
# The page's modules, each after the ones it imports, then its manifest.
FILLED = ["notes.js", "load.js", "keys.js", "sound.js", "scores.js", "tell.js", "game.js", "page.js",
          "manifest.webmanifest"]


def hashed(name, data):
    stem, dot, extension = name.rpartition(".")
    return "%s.%s.%s" % (stem, hashlib.sha256(data).hexdigest()[:12], extension)


def integrity(data):
    return "sha384-" + base64.b64encode(hashlib.sha384(data).digest()).decode()


def fill(text, names, digests):
    for name, address in names.items():
        text = text.replace("{{%s}}" % name, address)
        text = text.replace("{{%s integrity}}" % name, digests[name])
    if "{{" in text:
        raise SystemExit("site.py: a name that is not laid out: " + text[text.index("{{"):][:40])
    return text


def main():
    source, built, site = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(site, exist_ok=True)
    for old in os.listdir(site):
        path = os.path.join(site, old)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    names, digests = {}, {}

    def put(name, data):
        names[name] = hashed(name, data)
        digests[name] = integrity(data)
        with open(os.path.join(site, names[name]), "wb") as f:
            f.write(data)

    for name in ASSETS:
        with open(os.path.join(built, name), "rb") as f:
            put(name, f.read())
    for name in FILLED:
        with open(os.path.join(source, name), encoding="utf-8") as f:
            put(name, fill(f.read(), names, digests).encode())
    with open(os.path.join(source, "index.html"), encoding="utf-8") as f:
        page = fill(f.read(), names, digests)
    with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
        f.write(page)
    # The worker keeps the page and every hashed file, each with its digest.
    files = [["./", integrity(page.encode())]] + sorted([names[n], digests[n]] for n in names)
    version = hashlib.sha256((json.dumps(files) + page).encode()).hexdigest()[:12]
    with open(os.path.join(source, "sw.js"), encoding="utf-8") as f:
        worker = f.read().replace("{{version}}", version).replace("{{files}}", json.dumps(files))
    with open(os.path.join(site, "sw.js"), "w", encoding="utf-8") as f:
        f.write(worker)


if __name__ == "__main__":
    main()
