#!/usr/bin/python3
"""Lays out the web site for hosting: every file the page loads named by a
hash of its content (carolime3.<hash>.wasm), so that a host may keep them
for a year and two versions never mix, each loaded with its Subresource
Integrity checked; the page, its modules, its manifest and its service
worker told those names and digests. The site folder holds exactly one
version: what an earlier build left there is removed.

The sources stay valid as written, so that editors and tools follow them:
the modules import one another as './scores.js', which is rewritten here
to the hashed name; the page names its files plainly ('page.js', with an
empty integrity="" where the digest goes); and the few lists that only the
laid-out site knows are placeholders of plain JavaScript
(`self.__CAROLIME_FILES || []`, what the sources use before they are laid
out), each replaced here, whole, by its value.

    web/site.py SOURCE_FOLDER BUILT_FOLDER SITE_FOLDER
"""
import base64
import hashlib
import json
import os
import re
import shutil
import sys

# Files the site serves as they are, built or copied into the built folder.
ASSETS = ["carolime3.js", "carolime3.wasm", "carolime3.data", "police.woff2", "icon.svg",
          "icon-192.png", "icon-512.png"]
# What the page shows around the game, which it plays without (kept
# offline when it comes whole, and never in the way of the rest).
ICONS = ["icon.svg", "icon-192.png", "icon-512.png", "manifest.webmanifest"]
# The page's modules, each after the ones it imports.
MODULES = ["notes.js", "load.js", "sound.js", "keys.js", "scores.js", "tell.js", "game.js", "page.js"]
# The page's first script and its styles, as they are.
PAGE_FILES = ["start.js", "page.css"]


def hashed(name, data):
    stem, dot, extension = name.rpartition(".")
    return "%s.%s.%s" % (stem, hashlib.sha256(data).hexdigest()[:12], extension)


def integrity(data):
    return "sha384-" + base64.b64encode(hashlib.sha384(data).digest()).decode()


def fail(why):
    raise SystemExit("site.py: " + why)


def placeholder(text, name, value, where):
    """The one placeholder `name` in `text` replaced by `value`."""
    if text.count(name) != 1:
        fail("%s: %s should stand exactly once" % (where, name))
    return text.replace(name, value)


def fill_module(text, names, where):
    """A module's imports of the site's other modules, './x.js', as laid
    out; an import of anything else is a mistake."""
    def laid(match):
        name = match.group(3)
        if name not in names:
            fail("%s imports %s, which is not laid out" % (where, name))
        return match.group(1) + match.group(2) + "./" + names[name] + match.group(2)
    return re.sub(r"""(\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])\./([^'"]+)\2""", laid, text)


def fill_page(text, names, digests):
    """The page's references to the site's files, as laid out, with their
    digests where the page asks for them (an empty integrity="")."""
    def laid(match):
        attribute, name, check = match.group(1), match.group(2), match.group(3)
        if name not in names:
            return match.group(0)
        laid_out = '%s="%s"' % (attribute, names[name])
        return laid_out + (' integrity="%s"' % digests[name] if check else "")
    text = re.sub(r'\b(href|src)="([^":/?#]+)"( integrity="")?', laid, text)
    if 'integrity=""' in text:
        fail("index.html asks for the digest of a file that is not laid out")
    return text


def fill_manifest(text, names):
    manifest = json.loads(text)
    for icon in manifest.get("icons", []):
        if icon["src"] not in names:
            fail("the manifest names %s, which is not laid out" % icon["src"])
        icon["src"] = names[icon["src"]]
    return json.dumps(manifest, ensure_ascii=False, indent=2) + "\n"


def main():
    source, built, site = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(site, exist_ok=True)
    for old in os.listdir(site):
        path = os.path.join(site, old)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    names, digests, sizes = {}, {}, {}

    def put(name, data):
        names[name] = hashed(name, data)
        digests[name] = integrity(data)
        sizes[name] = len(data)
        with open(os.path.join(site, names[name]), "wb") as f:
            f.write(data)

    def read(name):
        with open(os.path.join(source, name), encoding="utf-8") as f:
            return f.read()

    for name in ASSETS:
        with open(os.path.join(built, name), "rb") as f:
            put(name, f.read())
    for name in PAGE_FILES:
        put(name, read(name).encode())
    laid_out = json.dumps({name: [names[name], digests[name], sizes[name]] for name in ASSETS})
    for name in MODULES:
        text = fill_module(read(name), names, name)
        if name == "load.js":
            text = placeholder(text, "self.__CAROLIME_SITE || {}", laid_out, name)
        put(name, text.encode())
    put("manifest.webmanifest", fill_manifest(read("manifest.webmanifest"), names).encode())
    page = fill_page(read("index.html"), names, digests)
    with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
        f.write(page)
    # The worker keeps the page and every hashed file, each with its digest
    # and whether the game needs it to play.
    files = [["./", integrity(page.encode()), True]] + sorted(
        [names[n], digests[n], n not in ICONS] for n in names)
    version = hashlib.sha256((json.dumps(files) + page).encode()).hexdigest()[:12]
    worker = placeholder(read("sw.js"), "self.__CAROLIME_VERSION || 'source'", json.dumps(version),
                         "sw.js")
    worker = placeholder(worker, "self.__CAROLIME_FILES || []", json.dumps(files), "sw.js")
    with open(os.path.join(site, "sw.js"), "w", encoding="utf-8") as f:
        f.write(worker)


if __name__ == "__main__":
    main()
