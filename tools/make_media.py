#!/usr/bin/python3
"""Makes the game's media: the font, the three note pictures and the three
instrument sounds, all from free sources on a Debian machine.

    sudo apt-get install fonts-dejavu-core python3-pil python3-numpy
    tools/make_media.py            # writes into media/

The pictures are drawn and the sounds synthesised here, so the same script
always gives the same files. Its outputs are committed: building and playing
the game need neither this script nor its packages.
"""
import os
import shutil
import sys
import wave

import numpy as np
from PIL import Image, ImageDraw

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MEDIA = os.path.join(ROOT, "media")

FONT_SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_LICENCE = "/usr/share/doc/fonts-dejavu-core/copyright"

PICTURE_SIZE = 100
SUPERSAMPLE = 8
RATE = 44100

# Colours are far apart in hue so that a glance tells the notes apart.
NOTES = [
    ("note_verte.jpg", (20, 160, 50)),
    ("note_rouge.jpg", (215, 30, 35)),
    ("note_bleue.jpg", (30, 80, 215)),
]

# Sizes of the installed icons, made from the green note's picture.
ICON_SIZES = [48, 128, 256]


def draw_note(colour, size):
    """An eighth note in `colour` on white, drawn large and scaled down so
    that its edges are smooth."""
    s = size * SUPERSAMPLE
    img = Image.new("RGB", (s, s), (255, 255, 255))
    d = ImageDraw.Draw(img)
    u = s / 100.0
    # A round disc behind the note, pale in the note's colour, makes the
    # colour read at once even at a glance.
    pale = tuple(int(255 - (255 - c) * 0.22) for c in colour)
    d.ellipse([3 * u, 3 * u, 97 * u, 97 * u], fill=pale, outline=colour, width=int(3 * u))
    # Head: a tilted ellipse, drawn on its own layer and rotated.
    head = Image.new("L", (s, s), 0)
    hd = ImageDraw.Draw(head)
    cx, cy = 42 * u, 70 * u
    hd.ellipse([cx - 15 * u, cy - 10.5 * u, cx + 15 * u, cy + 10.5 * u], fill=255)
    head = head.rotate(25, center=(cx, cy), resample=Image.BICUBIC)
    img.paste(colour, (0, 0), head)
    # Stem, rising from the right of the head.
    d.rectangle([54 * u, 20 * u, 58.5 * u, 68 * u], fill=colour)
    # Flag.
    d.polygon([(58 * u, 20 * u), (77 * u, 36 * u), (76 * u, 50 * u), (69 * u, 60 * u),
               (71 * u, 48 * u), (66 * u, 39 * u), (58 * u, 34 * u)], fill=colour)
    return img.resize((size, size), Image.LANCZOS)


def envelope(n, attack, release):
    env = np.ones(n)
    a = int(attack * RATE)
    r = int(release * RATE)
    env[:a] = np.linspace(0.0, 1.0, a, endpoint=False) if a else env[:a]
    env[n - r:] *= np.linspace(1.0, 0.0, r)
    return env


def trumpet(freq, seconds=0.5):
    """A brass tone: rich odd and even harmonics whose brightness grows
    with the attack, and a vibrato that sets in after the attack."""
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    vib_depth = np.clip((t - 0.12) / 0.15, 0.0, 1.0) * 0.006
    phase = 2 * np.pi * np.cumsum(freq * (1 + vib_depth * np.sin(2 * np.pi * 5.5 * t))) / RATE
    bright = np.clip(t / 0.05, 0.0, 1.0)
    out = np.zeros(n)
    for k in range(1, 16):
        amp = (1.0 / k ** 0.9) * (bright ** (0.3 * (k - 1)) if k > 1 else 1.0)
        if k * freq > RATE / 2.2:
            break
        out += amp * np.sin(k * phase)
    # A brass attack starts with a breathy, slightly sharp blip.
    out *= envelope(n, 0.025, 0.06) * (1.0 - 0.15 * np.clip(t / 0.4, 0, 1))
    return out


def pluck(freq, seconds, blend, decay, brightness, seed):
    """Karplus-Strong: a burst of noise in a delay line as long as one
    period, smoothed on each pass. `blend` sets how much the loop filter
    darkens the tone, `decay` how fast the string dies away."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    period = RATE / freq
    p = int(period)
    frac = period - p
    line = rng.uniform(-1.0, 1.0, p)
    # Pre-filtering the burst sets the pick's brightness.
    for _ in range(brightness):
        line = 0.5 * (line + np.roll(line, 1))
    line -= line.mean()
    out = np.zeros(n)
    buf = list(line)
    prev = 0.0
    i = 0
    for j in range(n):
        cur = buf[i]
        out[j] = cur
        nxt = buf[(i + 1) % p]
        # Fractional delay by linear interpolation keeps the pitch in tune.
        filtered = decay * ((1 - blend) * cur + blend * ((1 - frac) * nxt + frac * prev))
        prev = cur
        buf[i] = filtered
        i = (i + 1) % p
    return out * envelope(n, 0.001, 0.03)


def guitar(freq):
    # A darker pick and a long ring, like a nylon string.
    return pluck(freq, 1.0, blend=0.5, decay=0.996, brightness=2, seed=1)


def banjo(freq):
    # Brighter pick, faster decay, shorter ring than the guitar.
    twang = pluck(freq, 0.6, blend=0.3, decay=0.985, brightness=0, seed=2)
    t = np.arange(len(twang)) / RATE
    return twang * np.exp(-t * 3.0)


def loudness(x):
    """RMS over the loudest 300 ms: what the ear takes as the note's level."""
    w = int(0.3 * RATE)
    sq = np.convolve(x * x, np.ones(w) / w, mode="valid")
    return float(np.sqrt(sq.max()))


def write_wav(path, samples):
    data = np.round(samples * 32767).astype("<i2").tobytes()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


def main():
    os.makedirs(os.path.join(MEDIA, "images"), exist_ok=True)
    os.makedirs(os.path.join(MEDIA, "songs"), exist_ok=True)

    shutil.copyfile(FONT_SOURCE, os.path.join(MEDIA, "police.ttf"))
    shutil.copyfile(FONT_LICENCE, os.path.join(MEDIA, "police-LICENSE.txt"))

    for name, colour in NOTES:
        draw_note(colour, PICTURE_SIZE).save(
            os.path.join(MEDIA, "images", name), "JPEG", quality=92, subsampling=0)

    icons = os.path.join(ROOT, "packaging", "icons")
    os.makedirs(icons, exist_ok=True)
    for size in ICON_SIZES:
        draw_note(NOTES[0][1], size).save(os.path.join(icons, "carolime3-%d.png" % size))

    # Three pitches of one C major chord, so the sequence can be followed by ear.
    sounds = {
        "trumpet.wav": trumpet(392.00),   # G4
        "guitar.wav": guitar(261.63),     # C4
        "banjo.wav": banjo(659.25),       # E5
    }
    # All three at the same loudness, with the loudest peak well clear of clipping.
    target = min(0.89 * loudness(s) / np.abs(s).max() for s in sounds.values())
    for name, s in sounds.items():
        s = s * (target / loudness(s))
        assert np.abs(s).max() < 0.9, name
        write_wav(os.path.join(MEDIA, "songs", name), s)
    print("media written to", MEDIA)


if __name__ == "__main__":
    sys.exit(main())
