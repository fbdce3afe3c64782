"""What the game asks of its three sounds, measured: the format, how soon
each starts and how quietly it ends, its length, its peak, and its loudness
by EBU R128 (ITU-R BS.1770), through Debian's libebur128.

Used by the media script as it makes the sounds, and by the media check on
the committed files.
"""
import ctypes
import ctypes.util
import wave

import numpy as np

RATE = 44100
MAX_SECONDS = 0.9        # shorter than the game's 1 s between two notes
ONSET_MS = 5             # the first sound within this much of the start
PEAK_DBFS = -1.0         # no peak above this
LOUDNESS_SPREAD_LU = 1.0 # all three within this of each other
SOUND_DBFS = -40.0       # a sample above this is sound
END_DBFS = -50.0         # the last 10 ms stay below this: no click at the end


def dbfs(x):
    return 20 * np.log10(max(float(x), 1e-12))


def _ebur128():
    name = ctypes.util.find_library("ebur128") or "libebur128.so.1"
    lib = ctypes.CDLL(name)
    lib.ebur128_init.restype = ctypes.c_void_p
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_add_frames_double.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double),
                                              ctypes.c_size_t]
    lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    return lib


EBUR128_MODE_I = (1 << 2) | (1 << 0)


def integrated_loudness(samples):
    """Integrated loudness of mono samples in [-1, 1], in LUFS."""
    lib = _ebur128()
    state = ctypes.c_void_p(lib.ebur128_init(1, RATE, EBUR128_MODE_I))
    if not state:
        raise RuntimeError("libebur128 could not start")
    data = np.ascontiguousarray(samples, dtype=np.float64)
    lib.ebur128_add_frames_double(state, data.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
                                  len(data))
    out = ctypes.c_double()
    lib.ebur128_loudness_global(state, ctypes.byref(out))
    lib.ebur128_destroy(ctypes.byref(state))
    return out.value


def read_wav(path):
    """The samples of a 16-bit mono 44.1 kHz WAV file, in [-1, 1]; raises if
    the file has another format."""
    with wave.open(path, "rb") as w:
        fmt = (w.getnchannels(), w.getsampwidth(), w.getframerate())
        if fmt != (1, 2, RATE):
            raise ValueError("%s: %d channel(s), %d bytes a sample, %d Hz: not 16-bit mono "
                             "at 44.1 kHz" % ((path,) + fmt))
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype="<i2").astype(np.float64) / 32768.0


def measure(samples):
    """The figures the game's rules are about, for one sound."""
    level = np.abs(samples)
    loud = np.nonzero(level > 10 ** (SOUND_DBFS / 20))[0]
    tail = level[-int(0.010 * RATE):]
    return {
        "seconds": len(samples) / RATE,
        "onset_ms": 1000.0 * loud[0] / RATE if len(loud) else float("inf"),
        "end_dbfs": dbfs(tail.max()),
        "peak_dbfs": dbfs(level.max()),
        "lufs": integrated_loudness(samples),
    }


def problems(figures):
    """What breaks the rules, for a dict of name -> measure(); empty if all is well."""
    found = []
    for name, f in sorted(figures.items()):
        if f["seconds"] > MAX_SECONDS:
            found.append("%s lasts %.3f s" % (name, f["seconds"]))
        if f["onset_ms"] > ONSET_MS:
            found.append("%s starts after %.1f ms" % (name, f["onset_ms"]))
        if f["end_dbfs"] > END_DBFS:
            found.append("%s ends at %.1f dBFS, not in silence" % (name, f["end_dbfs"]))
        if f["peak_dbfs"] > PEAK_DBFS:
            found.append("%s peaks at %.2f dBFS" % (name, f["peak_dbfs"]))
    levels = [f["lufs"] for f in figures.values()]
    if max(levels) - min(levels) > LOUDNESS_SPREAD_LU:
        found.append("loudness spread %.2f LU" % (max(levels) - min(levels)))
    return found
