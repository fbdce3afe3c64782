#!/usr/bin/env bash
# The Debian package as a player gets it: installed with apt into a stock
# Debian 12 (a minimal root, made once with debootstrap and kept in the
# cache), started through its menu entry's command on a small screen of its
# own, then removed. Checks that apt brings sdl12-compat's shim (not classic
# SDL 1.2), that the window fits the 640 x 480 screen, that the game plays
# and keeps its score, and that removing the package leaves the score and
# nothing that leads nowhere. Needs root (chroot, mounts); skipped without.
#
#     tests/stock_debian.sh BUILD_DIR
set -euo pipefail
build=$1
skip=77
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "skipped: needs root for its chroot"; exit $skip; }

cache=${XDG_CACHE_HOME:-$HOME/.cache}/carolime3/stock-debian
mkdir -p "$cache/archives/partial" "$cache/lists/partial"
# One root at a time is made; every test run unpacks its own copy.
pristine=$cache/bookworm-minbase.tar
if [ ! -s "$pristine" ]; then
  (
    flock -w 900 9 || fail "another run kept the stock root's lock"
    if [ ! -s "$pristine" ]; then
      mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
      made=$(mktemp -d)
      # (A mirror busy with other downloads may drop one: tried three times.)
      for try in 1 2 3; do
        rm -rf "$made/root"
        debootstrap --variant=minbase bookworm "$made/root" "$mirror" >"$cache/debootstrap.log" 2>&1 && break
        [ "$try" = 3 ] && fail "debootstrap, three times: see $cache/debootstrap.log"
        echo "debootstrap failed ($(tail -1 "$cache/debootstrap.log")); trying again" >&2
        sleep 5
      done
      cp /etc/apt/sources.list.d/debian.sources "$made/root/etc/apt/sources.list.d/"
      rm -f "$made/root/etc/apt/sources.list"
      tar -C "$made/root" -cf "$pristine.new" .
      mv "$pristine.new" "$pristine"
      rm -rf "$made"
    fi
  ) 9>"$cache/.lock"
fi

work=$(mktemp -d)
root=$work/root
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  for m in var/cache/apt/archives var/lib/apt/lists tmp/.X11-unix dev/shm dev proc; do
    mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$root"
tar -C "$root" -xf "$pristine"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount -t tmpfs shm "$root/dev/shm"
# Downloads kept across runs; apt's lists too (each run brings them up to
# date). Each run has folders of its own, made of hard links to the kept
# files (apt replaces a file, never writes into one), so that runs side by
# side never wait on each other's apt locks; what a run brought is kept for
# the next ones. (Taking or giving back the kept files is a moment's work,
# under a lock of its own.)
keep_lock=$cache/.keep-lock
# The plain files of a folder (apt's lock left out).
files_of() {
  local f
  for f in "$1"/*; do [ -f "$f" ] && [ "${f##*/}" != lock ] && printf '%s\0' "$f"; done
  return 0
}
# Files put into a folder: hard links where both are on one file system,
# copies where not; a file already there is left as it is.
put_into() {
  local dest=$1
  xargs -0 -r sh -c 'cp -l -n -t "$0" "$@" 2>/dev/null || cp -n -t "$0" "$@"' "$dest"
}
mkdir -p "$work/apt/archives/partial" "$work/apt/lists/partial"
(
  flock -w 60 9 || fail "another run kept the apt folders' lock for a minute"
  files_of "$cache/archives" | put_into "$work/apt/archives"
  files_of "$cache/lists" | put_into "$work/apt/lists"
) 9>"$keep_lock"
# What this run brought, kept for the next ones; with `lists`, its lists
# (up to date) in the place of those kept.
give_back() {
  (
    flock -w 60 9 || exit 0
    files_of "$work/apt/archives" | put_into "$cache/archives"
    if [ "${1:-}" = lists ]; then
      files_of "$cache/lists" | xargs -0 -r rm -f
      files_of "$work/apt/lists" | put_into "$cache/lists"
    fi
  ) 9>"$keep_lock"
}
mount --bind "$work/apt/archives" "$root/var/cache/apt/archives"
mount --bind "$work/apt/lists" "$root/var/lib/apt/lists"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# A command in the root, with a clean environment of its own.
root_command=(chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root)
in_root() { "${root_command[@]}" "$@"; }
# apt within a bound, `seconds` at most: a mirror or a proxy that stopped
# answering in the middle of an answer was seen to hold apt-get for more
# than 13 minutes.
apt_within() {
  local seconds=$1
  shift
  timeout -k 10 "$seconds" "${root_command[@]}" \
    DEBIAN_FRONTEND=noninteractive apt-get -q -o Acquire::Retries=3 -o Acquire::http::Timeout=30 "$@"
}

# The package, as built by the test command.
deb=$(ls "$build"/carolime3_*_amd64.deb 2>/dev/null | head -n 1 || true)
[ -n "$deb" ] || { cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null; deb=$(ls "$work"/packages/carolime3_*_amd64.deb); }
cp "$deb" "$root/tmp/carolime3.deb"
# The lists brought up to date; where the network does not answer in time,
# those of the last run serve (apt puts a source's new lists in place only
# once all of them have come).
if apt_within 180 update >"$work/apt.log" 2>&1; then
  give_back lists
else
  if compgen -G "$root/var/lib/apt/lists/*_Packages" >/dev/null; then
    echo "apt-get update failed or did not end within 180 s; going on with the lists of the last run:" >&2
    tail -5 "$work/apt.log" >&2
  else
    cat "$work/apt.log" >&2
    fail "apt-get update, with no lists kept from an earlier run"
  fi
fi
apt_within 600 -y install /tmp/carolime3.deb >>"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log" >&2; fail "apt-get install of the package (within 600 s)"; }
give_back
in_root dpkg-query -W -f '${Status}\n' libsdl1.2-compat-shim | grep -q "install ok installed" ||
  fail "apt did not bring sdl12-compat's shim: $(in_root dpkg-query -W 'libsdl1.2*' 2>&1 | tr '\n' ' ')"
if in_root dpkg-query -W -f '${Status}\n' libsdl1.2debian 2>/dev/null | grep -q "install ok installed"; then
  fail "apt brought classic SDL 1.2"
fi

# A small screen of the test's own, reached from the root through its socket.
# (On a display number drawn at random, another one where it cannot take
# it: another root's server may hold a number this /tmp knows nothing of.
# Never reset: an X server resets as its last client leaves, and refuses a
# client that comes meanwhile, as the game came between two of xdotool's.)
for attempt in 1 2 3 4 5 6 7 8; do
  : >"$work/displayfd"
  Xvfb ":$(( 100 + RANDOM % 29900 ))" -displayfd 7 -screen 0 640x480x24 -nolisten tcp -noreset \
    7>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 300); do
    [ -s "$work/displayfd" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/displayfd" ] && break
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; xvfb=
done
[ -s "$work/displayfd" ] || fail "Xvfb did not start on 8 displays: $(cat "$work/xvfb.log")"
display=:$(head -n 1 "$work/displayfd")
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

# Started as the menu starts it: its entry's command, from the home folder.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/org.carolime.carolime3.desktop" | head -n 1)
command=${exec_line%% %*}
home=/tmp/player
mkdir -p "$root$home"
# The screen answers before the game is started on it.
for _ in $(seq 1 100); do DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
# The game's window, by its caption (empty where there is none).
game_window() { DISPLAY=$display xdotool search --name '^Carolime 3$' 2>/dev/null | head -n 1 || true; }
start_game() {
  chroot "$root" /usr/bin/env -i PATH=/usr/games:/usr/bin:/bin LANG=C.UTF-8 HOME=$home DISPLAY="$display" \
    SDL_AUDIODRIVER=dummy sh -c "cd '$home' && exec $command" >"$work/game.log" 2>&1 &
  game=$!
  window=
  for _ in $(seq 1 300); do
    window=$(game_window) && [ -n "$window" ] && break
    kill -0 "$game" 2>/dev/null || break
    sleep 0.1
  done
}
start_game
if [ -z "$window" ]; then
  # What the screen and its socket were then, for whoever reads the failure.
  echo "the game on $display said: $(cat "$work/game.log")" >&2
  echo "the screen answers the host: $(DISPLAY=$display xdotool getdisplaygeometry 2>&1)" >&2
  echo "its socket in the root: $(ls -la "$root/tmp/.X11-unix/X${display#:}" 2>&1); Xvfb: $(cat "$work/xvfb.log")" >&2
  fail "no window within 30 s"
fi
# (Measured once it stands: a window that goes as it is measured, on a busy
# machine, is looked for again, and one never measured is said.)
geometry=
for _ in $(seq 1 50); do
  geometry=$(DISPLAY=$display xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/^ *Geometry: //p' || true)
  [ -n "$geometry" ] && break
  sleep 0.1
  window=$(game_window)
done
[ -n "$geometry" ] || fail "the game's window could not be measured; the game said: $(cat "$work/game.log")"
width=${geometry%x*}
height=${geometry#*x}
[ "$width" -le 640 ] && [ "$height" -le 480 ] || fail "the window is $geometry on a 640 x 480 screen"
[ "$width" -ge 560 ] || fail "the window is $geometry: not fitted, but shrunk"
# Escape, again and again: the first ends play at the first turn, a later
# one the end screen.
DISPLAY=$display xdotool windowfocus --sync "$window" 2>/dev/null || true
for _ in $(seq 1 60); do
  kill -0 "$game" 2>/dev/null || break
  DISPLAY=$display xdotool key Escape 2>/dev/null || true
  sleep 0.5
done
kill -0 "$game" 2>/dev/null && fail "the game did not end on Escape"
wait "$game" || fail "the game ended with status $?: $(cat "$work/game.log")"
own=$root$home/.local/share/carolime3
[ "$(cat "$own/score.txt" 2>/dev/null)" = "$(printf 'Record : 1\nDernier Score : 1')" ] ||
  fail "score.txt: $(cat "$own/score.txt" 2>&1); the game said: $(cat "$work/game.log")"

# Removed: the score stays, and nothing that leads nowhere.
apt_within 120 -y remove carolime3 >>"$work/apt.log" 2>&1 || fail "apt-get remove"
[ -f "$own/score.txt" ] || fail "removing the package took the score"
dangling=$(find "$own" -xtype l)
[ -z "$dangling" ] || fail "links that lead nowhere: $dangling"
echo "stock Debian 12: $(in_root dpkg-query -W -f '${Package} ${Version}\n' libsdl1.2-compat-shim), window $geometry on 640 x 480, score kept, nothing left that leads nowhere"
echo "1 passed, 0 failed"
