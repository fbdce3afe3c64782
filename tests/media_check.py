#!/usr/bin/python3
"""The committed sounds, checked as the game needs them: 16-bit mono at
44.1 kHz, sounding at once, ending in silence, short enough not to run into
the next note, at one loudness and clear of clipping."""
import os
import sys

MEDIA, TOOLS = sys.argv[1], sys.argv[2]
sys.path.insert(0, TOOLS)
import sounds  # noqa: E402

figures = {}
for name in ("trumpet.wav", "guitar.wav", "banjo.wav"):
    figures[name] = sounds.measure(sounds.read_wav(os.path.join(MEDIA, "songs", name)))
    f = figures[name]
    print("%-12s %.3f s, first sound at %.1f ms, peak %.2f dBFS, %.2f LUFS"
          % (name, f["seconds"], f["onset_ms"], f["peak_dbfs"], f["lufs"]))
wrong = sounds.problems(figures)
for problem in wrong:
    print("FAIL:", problem)
sys.exit(1 if wrong else 0)
