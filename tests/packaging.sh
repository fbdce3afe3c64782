#!/usr/bin/env bash
# The installed tree, the menu and software-centre entries, the manual page
# and the two packages, checked from the outside with Debian's own tools.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$work/stage
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/games/carolime3 usr/lib/games/carolime3/carolime3 \
         usr/share/games/carolime3/police.ttf usr/share/games/carolime3/images/note_bleue.jpg \
         usr/share/games/carolime3/songs/guitar.wav \
         usr/share/applications/org.carolime.carolime3.desktop \
         usr/share/metainfo/org.carolime.carolime3.metainfo.xml \
         usr/share/icons/hicolor/48x48/apps/carolime3.png \
         usr/share/icons/hicolor/128x128/apps/carolime3.png \
         usr/share/icons/hicolor/256x256/apps/carolime3.png \
         usr/share/icons/hicolor/scalable/apps/carolime3.svg \
         usr/share/man/man6/carolime3.6.gz \
         usr/share/doc/carolime3/copyright usr/share/doc/carolime3/changelog.gz; do
  [ -e "$stage/$f" ] || fail "not installed: $f"
done
[ ! -e "$stage/carolime3" ] || fail "the portable folder must not be installed"
[ ! -e "$stage/usr/share/games/carolime3/carolime3" ] || fail "the game binary in share"
[ -x "$stage/usr/games/carolime3" ] || fail "launcher not executable"

# The launcher reaches the installed game: without a display, it is the
# game itself that says so.
set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME= \
      SDL_VIDEODRIVER= "$stage/usr/games/carolime3" 2>&1)
status=$?
set -e
[ "$status" = 1 ] || fail "launcher without a display: status $status: $out"
grep -q "carolime3: cannot open the 800x600 window" <<<"$out" || fail "launcher: $out"
# (Its links to the media stand only while a game runs.)
[ -f "$work/home/.local/share/carolime3/.playing" ] || fail "the launcher made no folder of the player's"
[ ! -L "$work/home/.local/share/carolime3/songs/banjo.wav" ] || fail "a link to the media left behind"

desktop-file-validate "$stage/usr/share/applications/org.carolime.carolime3.desktop"
grep -qx 'Categories=Game;LogicGame;' "$stage/usr/share/applications/org.carolime.carolime3.desktop"
for size in 48 128 256; do
  # A PNG's width and height stand big-endian at bytes 16 to 23.
  read -r -a dims <<<"$(od -An -tu1 -j16 -N8 "$stage/usr/share/icons/hicolor/${size}x${size}/apps/carolime3.png")"
  w=$(( dims[2] * 256 + dims[3] )); h=$(( dims[6] * 256 + dims[7] ))
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done

# The software-centre entry: valid, with not even a pedantic note.
notes=$(appstreamcli validate --pedantic --no-net --no-color \
        "$stage/usr/share/metainfo/org.carolime.carolime3.metainfo.xml" 2>&1) ||
  fail "metainfo: $notes"
if grep -E '^[EWIP]: ' <<<"$notes"; then fail "metainfo has notes"; fi

# The manual page, read as lintian reads it: not one warning.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
           man --warnings -E UTF-8 -l -Tutf8 -Z "$stage/usr/share/man/man6/carolime3.6.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "manual page: $warnings"

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null
deb=$(ls "$work"/packages/carolime3_*.deb)
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libsdl1.2debian libsdl-image1.2 libsdl-ttf2.0-0 libsdl-mixer1.2 libc6; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done
# SDL 1.2: the maintained one first, so that apt installs it; classic SDL
# 1.2 does as well.
case "$depends" in *"libsdl1.2-compat-shim | libsdl1.2debian"*) ;;
  *) fail "Depends does not put sdl12-compat first: $depends" ;; esac
[ "$(dpkg-deb --field "$deb" Package)" = carolime3 ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Section)" = games ] || fail "section"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in ./usr/games/carolime3 ./usr/lib/games/carolime3/carolime3 \
         ./usr/share/applications/org.carolime.carolime3.desktop \
         ./usr/share/metainfo/org.carolime.carolime3.metainfo.xml \
         ./usr/share/man/man6/carolime3.6.gz ./usr/share/doc/carolime3/copyright; do
  grep -qx -- "$f" <<<"$contents" || fail "not in the .deb: $f"
done
if grep -q -- '^\./carolime3/' <<<"$contents"; then fail "portable folder in the .deb"; fi

# Debian's own verdict on the package: no error, no warning.
verdict=$(lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$verdict" ] || fail "lintian: $verdict"

tarball=$(ls "$work"/packages/carolime3-*-portable.tar.gz)
mkdir "$work/portable"
tar xzf "$tarball" -C "$work/portable"
for f in carolime3/carolime3 carolime3/police.ttf carolime3/images/note_verte.jpg \
         carolime3/songs/trumpet.wav carolime3/LICENSE carolime3/songs/LICENSE.txt; do
  [ -e "$work/portable/$f" ] || fail "not in the archive: $f"
done
[ ! -e "$work/portable/carolime3/games" ] || fail "system layout in the archive"
echo "packaging: all checks passed"
