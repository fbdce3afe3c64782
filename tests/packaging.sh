#!/usr/bin/env bash
# The installed tree, the menu entry, and the two packages, checked from the
# outside with Debian's own tools.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/carolime3 usr/share/games/carolime3/carolime3 \
         usr/share/games/carolime3/police.ttf usr/share/games/carolime3/images/note_bleue.jpg \
         usr/share/games/carolime3/songs/guitar.wav usr/share/applications/carolime3.desktop \
         usr/share/icons/hicolor/48x48/apps/carolime3.png \
         usr/share/icons/hicolor/128x128/apps/carolime3.png \
         usr/share/icons/hicolor/256x256/apps/carolime3.png; do
  [ -e "$work/stage/$f" ] || fail "not installed: $f"
done
[ ! -e "$work/stage/carolime3" ] || fail "the portable folder must not be installed"
[ -x "$work/stage/usr/bin/carolime3" ] || fail "launcher not executable"
desktop-file-validate "$work/stage/usr/share/applications/carolime3.desktop"
grep -qx 'Categories=Game;LogicGame;' "$work/stage/usr/share/applications/carolime3.desktop"
for size in 48 128 256; do
  # A PNG's width and height stand big-endian at bytes 16 to 23.
  read -r -a dims <<<"$(od -An -tu1 -j16 -N8 "$work/stage/usr/share/icons/hicolor/${size}x${size}/apps/carolime3.png")"
  w=$(( dims[2] * 256 + dims[3] )); h=$(( dims[6] * 256 + dims[7] ))
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null
deb=$(ls "$work"/packages/carolime3_*.deb)
dpkg-deb --info "$deb" >/dev/null
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libsdl1.2debian libsdl-image1.2 libsdl-ttf2.0-0 libsdl-mixer1.2 libc6; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done
[ "$(dpkg-deb --field "$deb" Package)" = carolime3 ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Section)" = games ] || fail "section"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in ./usr/bin/carolime3 ./usr/share/games/carolime3/carolime3 \
         ./usr/share/applications/carolime3.desktop ./usr/share/icons/hicolor/256x256/apps/carolime3.png; do
  grep -qx -- "$f" <<<"$contents" || fail "not in the .deb: $f"
done
if grep -q -- '^\./carolime3/' <<<"$contents"; then fail "portable folder in the .deb"; fi

tarball=$(ls "$work"/packages/carolime3-*-portable.tar.gz)
mkdir "$work/portable"
tar xzf "$tarball" -C "$work/portable"
for f in carolime3/carolime3 carolime3/police.ttf carolime3/images/note_verte.jpg carolime3/songs/trumpet.wav; do
  [ -e "$work/portable/$f" ] || fail "not in the archive: $f"
done
[ ! -e "$work/portable/carolime3/bin" ] || fail "system layout in the archive"
echo "packaging: all checks passed"
