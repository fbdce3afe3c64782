#!/usr/bin/python3
"""Makes the game's media: the font, the three note pictures, the icons and
the three instrument sounds, all from free sources on a Debian machine.

    sudo apt-get install fonts-dejavu-core python3-pil python3-numpy \
        fluidsynth fluid-soundfont-gm libebur128-1 python3-fonttools python3-brotli
    tools/make_media.py                       # writes into media/
    tools/make_media.py --spectrograms DIR    # and a picture of each sound

The pictures are drawn here; the sounds are recorded instruments of the
FluidR3 General MIDI bank, played by FluidSynth and shaped here, so the same
script always gives the same files. Its outputs are committed: building and
playing the game need neither this script nor its packages.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np
from PIL import Image, ImageDraw

import sounds as sounds_check

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MEDIA = os.path.join(ROOT, "media")

FONT_SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_LICENCE = "/usr/share/doc/fonts-dejavu-core/copyright"

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"

# The three instruments: General MIDI program (counted from 0) and key.
INSTRUMENTS = [
    ("trumpet.wav", 56, 67),   # Trumpet, G4
    ("guitar.wav", 24, 60),    # Acoustic Guitar (nylon), C4
    ("banjo.wav", 105, 76),    # Banjo, E5
]
NOTE_SECONDS = 0.6    # how long the key is held
SOUND_SECONDS = 0.85  # the whole sound, its fade included
FADE_SECONDS = 0.25
TARGET_LUFS = -16.0
PEAK_LIMIT_DBFS = -1.5  # a little under the rule's -1 dBFS, for the 16-bit rounding

PICTURE_SIZE = 100
SUPERSAMPLE = 8
RATE = sounds_check.RATE

# Colours are far apart in hue so that a glance tells the notes apart.
NOTES = [
    ("note_verte.jpg", (20, 160, 50)),
    ("note_rouge.jpg", (215, 30, 35)),
    ("note_bleue.jpg", (30, 80, 215)),
]

# Sizes of the installed icons, made from the green note's picture, and of
# the web page's (a phone's home screen asks for these two).
ICON_SIZES = [48, 128, 256]
WEB_ICON_SIZES = [192, 512]
# The Windows game's icon, every size Windows shows (Explorer's lists and
# tiles, the taskbar, Alt+Tab, at every scale), each drawn at its size.
WINDOWS_ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]

# What the web page writes with its font: Latin-1, as the game's messages,
# and the few signs of the page's own French (arrows, apostrophe, ellipsis,
# dashes).
WEB_FONT_CHARACTERS = list(range(0x20, 0x7F)) + list(range(0xA0, 0x100)) + [
    0x2013, 0x2014, 0x2019, 0x201C, 0x201D, 0x2026, 0x2190, 0x2191, 0x2192, 0x2193]


def web_font(source, path):
    """The font cut down to what the page writes, as WOFF2: a tenth of the
    whole font to download."""
    from fontTools import subset
    options = subset.Options()
    options.flavor = "woff2"
    options.name_IDs = ["*"]           # the licence and the names stay
    options.notdef_outline = True
    font = subset.load_font(source, options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=WEB_FONT_CHARACTERS)
    subsetter.subset(font)
    subset.save_font(font, path, options)


def draw_note(colour, size, clear=False):
    """An eighth note in `colour` on white (or, `clear`, on nothing outside
    its disc), drawn large and scaled down so that its edges are smooth."""
    s = size * SUPERSAMPLE
    img = Image.new("RGBA" if clear else "RGB", (s, s), (255, 255, 255, 0) if clear else (255, 255, 255))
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


def windows_icon(colour, path):
    """An .ico holding the note at every Windows size, each a PNG (what
    Windows reads since Vista), smallest first."""
    images = []
    for size in WINDOWS_ICON_SIZES:
        png = io.BytesIO()
        draw_note(colour, size, clear=True).save(png, "PNG", optimize=True)
        images.append((size, png.getvalue()))
    offset = 6 + 16 * len(images)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        for size, data in images:
            side = 0 if size == 256 else size  # 0 is 256 in an icon's directory
            f.write(struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset))
            offset += len(data)
        for _, data in images:
            f.write(data)


def midi_file(program, key, seconds):
    """A standard MIDI file of one note: `program` (General MIDI, from 0)
    played at `key` for `seconds`, at full velocity."""
    division = 480                     # ticks a quarter note; 120 bpm: 960 a second
    ticks = int(seconds * 960)

    def vlq(n):                        # MIDI's variable-length quantity
        out = [n & 0x7F]
        while n > 0x7F:
            n >>= 7
            out.insert(0, (n & 0x7F) | 0x80)
        return bytes(out)

    events = (vlq(0) + bytes([0xC0, program]) +
              vlq(0) + bytes([0x90, key, 110]) +
              vlq(ticks) + bytes([0x80, key, 0]) +
              vlq(480) + bytes([0xFF, 0x2F, 0x00]))
    header = b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + \
        (1).to_bytes(2, "big") + division.to_bytes(2, "big")
    return header + b"MTrk" + len(events).to_bytes(4, "big") + events


def render(program, key, seconds):
    """The note as FluidSynth plays it from the FluidR3 bank: dry (no reverb
    or chorus, so the sounds do not smear into each other), in floating
    point, mixed down to mono."""
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "note.mid")
        raw = os.path.join(tmp, "note.raw")
        with open(mid, "wb") as f:
            f.write(midi_file(program, key, seconds))
        subprocess.run(["fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "1.0",
                        "-r", str(RATE), "-T", "raw", "-O", "float", "-F", raw, SOUNDFONT, mid],
                       check=True, stdout=subprocess.DEVNULL)
        stereo = np.fromfile(raw, dtype="<f4").astype(np.float64).reshape(-1, 2)
    return stereo.mean(axis=1)


def shape(x):
    """Starts the sound at once and ends it quietly within the game's time
    for a note: cut a millisecond before the first sound, faded in over that
    millisecond (no click), kept for SOUND_SECONDS, and faded out over the
    last FADE_SECONDS on a half cosine."""
    threshold = np.abs(x).max() * 10 ** (-50 / 20)
    start = max(0, int(np.argmax(np.abs(x) > threshold)) - int(0.001 * RATE))
    x = x[start:start + int(SOUND_SECONDS * RATE)].copy()
    fade_in = int(0.001 * RATE)
    x[:fade_in] *= np.linspace(0.0, 1.0, fade_in, endpoint=False)
    fade = int(FADE_SECONDS * RATE)
    x[-fade:] *= 0.5 * (1 + np.cos(np.linspace(0, np.pi, fade)))
    return x


def write_wav(path, samples):
    data = np.round(np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


def spectrogram(samples, path):
    """A picture of the sound, time left to right over SOUND_SECONDS, 0 to
    8 kHz bottom to top, 80 dB of range from black to white."""
    n, hop = 2048, 128
    window = np.hanning(n)
    padded = np.concatenate([samples, np.zeros(n)])
    frames = [padded[i:i + n] * window for i in range(0, len(samples), hop)]
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    db = 10 * np.log10(power + 1e-12)
    db = np.clip((db - db.max() + 80) / 80, 0, 1)
    bins = int(8000 / (RATE / n))
    img = (255 * db[:, :bins].T[::-1]).astype(np.uint8)
    Image.fromarray(img, "L").resize((600, 300)).save(path)


def note_svg(colour):
    """The note picture as a scalable icon: the same shapes as draw_note."""
    hexc = "#%02x%02x%02x" % colour
    pale = "#%02x%02x%02x" % tuple(int(255 - (255 - c) * 0.22) for c in colour)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">\n'
        '  <circle cx="50" cy="50" r="47" fill="%s" stroke="%s" stroke-width="3"/>\n'
        '  <ellipse cx="42" cy="70" rx="15" ry="10.5" fill="%s" transform="rotate(-25 42 70)"/>\n'
        '  <rect x="54" y="20" width="4.5" height="48" fill="%s"/>\n'
        '  <polygon points="58,20 77,36 76,50 69,60 71,48 66,39 58,34" fill="%s"/>\n'
        '</svg>\n' % (pale, hexc, hexc, hexc, hexc))


def main():
    spectrograms = None
    if len(sys.argv) == 3 and sys.argv[1] == "--spectrograms":
        spectrograms = sys.argv[2]
        os.makedirs(spectrograms, exist_ok=True)
    elif len(sys.argv) != 1:
        sys.exit("usage: %s [--spectrograms FOLDER]" % sys.argv[0])
    os.makedirs(os.path.join(MEDIA, "images"), exist_ok=True)
    os.makedirs(os.path.join(MEDIA, "songs"), exist_ok=True)

    shutil.copyfile(FONT_SOURCE, os.path.join(MEDIA, "police.ttf"))
    shutil.copyfile(FONT_LICENCE, os.path.join(MEDIA, "police-LICENSE.txt"))

    for name, colour in NOTES:
        draw_note(colour, PICTURE_SIZE).save(
            os.path.join(MEDIA, "images", name), "JPEG", quality=92, subsampling=0)

    icons = os.path.join(ROOT, "packaging", "icons")
    os.makedirs(icons, exist_ok=True)
    for size in ICON_SIZES + WEB_ICON_SIZES:
        draw_note(NOTES[0][1], size).save(os.path.join(icons, "carolime3-%d.png" % size))
    windows_icon(NOTES[0][1], os.path.join(ROOT, "packaging", "windows", "carolime3.ico"))
    web_font(os.path.join(MEDIA, "police.ttf"), os.path.join(MEDIA, "police-latin1.woff2"))

    # Three pitches of one C major chord, so the sequence can be followed by
    # ear, each from its own instrument of the General MIDI bank.
    sounds = {name: shape(render(program, key, NOTE_SECONDS))
              for name, program, key in INSTRUMENTS}
    # One loudness for all three, as loud as the loudest peak allows.
    level = {name: sounds_check.integrated_loudness(x) for name, x in sounds.items()}
    peak = {name: sounds_check.dbfs(np.abs(x).max()) for name, x in sounds.items()}
    target = min(TARGET_LUFS, min(level[n] + PEAK_LIMIT_DBFS - peak[n] for n in sounds))
    figures = {}
    for name, x in sounds.items():
        path = os.path.join(MEDIA, "songs", name)
        write_wav(path, x * 10 ** ((target - level[name]) / 20))
        figures[name] = sounds_check.measure(sounds_check.read_wav(path))
        if spectrograms:
            spectrogram(sounds_check.read_wav(path), os.path.join(spectrograms, name + ".png"))
    for name, f in sorted(figures.items()):
        print("%-12s %.3f s, first sound at %.1f ms, peak %.2f dBFS, %.2f LUFS, "
              "last 10 ms below %.1f dBFS" % (name, f["seconds"], f["onset_ms"], f["peak_dbfs"],
                                              f["lufs"], f["end_dbfs"]))
    wrong = sounds_check.problems(figures)
    if wrong:
        sys.exit("the sounds break the game's rules: " + "; ".join(wrong))

    svg = os.path.join(ROOT, "packaging", "icons", "carolime3.svg")
    with open(svg, "w") as f:
        f.write(note_svg(NOTES[0][1]))
    print("media written to", MEDIA)


if __name__ == "__main__":
    sys.exit(main())
