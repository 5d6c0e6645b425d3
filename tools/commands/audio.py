"""Synthetic speech, its transformations and the backgrounds of the command
model: espeak-ng voices through its library (which also tells where every
word, here every syllable, begins), sox for resampling and noise, ffmpeg for
codec round trips, numpy for the rest, and the project's own front end
(qsk_feat) for the features.

Every random choice comes from a numpy generator seeded by the caller, and
sox and ffmpeg run repeatable (no dither, bit-exact), so a run makes the
same audio.
"""
import ctypes
import os
import struct
import subprocess
import tempfile

import numpy as np

RATE = 16000
WINDOW = 400        # frame window in samples (the front end's WINDOWSIZE)
STEP = 320          # frame shift in samples (the front end's TARGETRATE)

# espeak-ng's own voice variants. Training uses TRAIN_VOICES (and random
# variants of its own); the validation and test voices are named apart, each
# with its derived variants, and never appear in training.
TRAIN_VOICES = (
    "Alex Alicia Andrea Andy Annie AnxiousAndy Demonic Diogo Gene Gene2 Henrique Hugo Jacky Marco Mario Michael "
    "Mike Nguyen RicishayMax RicishayMax2 RicishayMax3 Storm Tweaky UniRobot adam anika anikaRobot announcer "
    "antonio aunty belinda benjamin boris caleb croak david ed f1 f2 f3 f4 fast grandma grandpa gustave iven "
    "iven2 iven3 iven4 john kaukovalta klatt klatt2 klatt3 klatt5 klatt6 linda m1 m2 m3 m4 m5 m8 marcelo max "
    "michel miguel norbert pablo paul pedro quincy rob robert robosoft robosoft2 robosoft3 robosoft4 robosoft5 "
    "robosoft6 robosoft7 robosoft8 sandro shelby travis victor zac").split()
VALIDATION_VOICES = ["m6", "f5", "klatt4", "Lee"]
TEST_VOICES = ["m7", "Denis", "edward", "edward2", "steph", "steph2", "steph3"]

# Speaking rates (words per minute) and pitches (0-99) of espeak-ng: training
# takes multiples of ten, the held-out sets the values between them.
TRAIN_RATES = tuple(range(80, 281, 10))
TRAIN_PITCHES = tuple(range(10, 91, 10))
HELD_RATES = {"normal": tuple(range(125, 200, 10)), "slow": (85, 95, 105, 115), "fast": (215, 225, 235, 245)}
HELD_PITCHES = tuple(range(15, 86, 10))

_LIB = None
_EVENT_WORD = 1
_WORDGAP = 7


class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint), ("text_position", ctypes.c_int),
                ("length", ctypes.c_int), ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.POINTER(_Event))


ESPEAK_DATA = "/usr/lib/x86_64-linux-gnu/espeak-ng-data"


def variant_text(rng, name, source=False):
    """An espeak-ng voice variant of random speaker traits: pitch, the
    frequency, height and width of each formant, the frequency response
    of voiced sounds and some roughness, over a wider range than the
    shipped variants (a faint, strong or displaced formant, a dark or thin
    voice). source: the voice source varies too (training's speakers; the
    held-out ones stay as they were measured)."""
    base = int(rng.uniform(60, 210))
    lines = ["language variant", "name " + name, "gender " + ("male" if base < 130 else "female"), "",
             "pitch %d %d" % (base, base + int(rng.uniform(30, 120)))]
    scale = rng.uniform(0.78, 1.22)
    # Two speakers in five have one of formants 2-4 almost gone; one in three
    # has one of formants 3-5 far from its place (far down or far up) and weak.
    faint = int(rng.integers(2, 5)) if rng.random() < 0.4 else -1
    moved = int(rng.integers(3, 6)) if rng.random() < 0.35 else -1
    moved_freq = rng.uniform(0.05, 0.4) if rng.random() < 0.5 else rng.uniform(1.8, 3.0)
    moved_height = rng.uniform(0, 60)
    for k in range(9):
        freq = scale * rng.uniform(0.94, 1.06) if 1 <= k <= 5 else scale
        height = rng.uniform(30, 160) if 1 <= k <= 5 else rng.uniform(70, 130)
        if k == faint:
            height = rng.uniform(5, 30)
        if k == moved:
            freq, height = moved_freq, moved_height
        lines.append("formant %d %d %d %d" % (k, round(100 * freq), round(height), round(rng.uniform(60, 170))))
    lines.append("tone %d %d %d %d %d %d %d %d" % (
        rng.uniform(300, 800), rng.uniform(60, 230), rng.uniform(1000, 1600), rng.uniform(60, 230),
        rng.uniform(1800, 2800), rng.uniform(50, 220), rng.uniform(3000, 4500), rng.uniform(40, 200)))
    lines.append("flutter %d" % rng.uniform(0, 20))
    lines.append("roughness %d" % rng.integers(0, 4))
    if source:
        # Another glottal source (the Klatt synthesiser's modes), weaker or
        # stronger voicing against the consonants, breath over the formants.
        if rng.random() < 0.4:
            lines.append("klatt %d" % rng.integers(1, 7))
        if rng.random() < 0.6:
            lines.append("voicing %d" % rng.uniform(40, 180))
        if rng.random() < 0.5:
            lines.append("consonants %d %d" % (rng.uniform(50, 160), rng.uniform(40, 160)))
        if rng.random() < 0.25:
            lines.append("breath " + " ".join("%d" % rng.uniform(0, 30) for _ in range(8)))
            lines.append("breathw " + " ".join("%d" % rng.uniform(150, 400) for _ in range(8)))
        # Varying also how loud and how much longer each tone is said
        # (stressAmp 8-36 for two speakers in five, stressAdd -30 to 60 ms
        # for one in three) detected no more on validation: at the chosen
        # thresholds 88.8 % against 89.5 % without it, both at 0.82 false
        # alarms an hour (3.6 % of near misses against 4.4 %).
    return "\n".join(lines) + "\n"


def variant_data(root, rng, count, prefix="rv", source=False):
    """A copy of espeak-ng's data under root (links to the installed files)
    with count random variants prefix00, prefix01, ... beside the shipped
    ones (source: see variant_text); returns (data folder, variant names)."""
    assert count <= 100
    data = os.path.join(root, "espeak-ng-data")
    os.makedirs(os.path.join(data, "voices", "!v"))
    for entry in os.listdir(ESPEAK_DATA):
        if entry != "voices":
            os.symlink(os.path.join(ESPEAK_DATA, entry), os.path.join(data, entry))
    for entry in os.listdir(os.path.join(ESPEAK_DATA, "voices")):
        # Without the mbrola voices (not used), so that espeak-ng's voice
        # list (at most 349 entries) has room for the new variants.
        if entry not in ("!v", "mb"):
            os.symlink(os.path.join(ESPEAK_DATA, "voices", entry), os.path.join(data, "voices", entry))
    vdir = os.path.join(data, "voices", "!v")
    for entry in os.listdir(os.path.join(ESPEAK_DATA, "voices", "!v")):
        os.symlink(os.path.join(ESPEAK_DATA, "voices", "!v", entry), os.path.join(vdir, entry))
    names = ["%s%02d" % (prefix, i) for i in range(count)]
    for name in names:
        with open(os.path.join(vdir, name), "w") as f:
            f.write(variant_text(rng, name, source))
    return data, names


class Voice:
    """espeak-ng in synchronous mode: text -> (16 kHz float samples, sample
    index where each word begins). data: an espeak-ng data folder (default
    the installed one); the library takes it once per process."""

    def __init__(self, data=None):
        global _LIB
        if _LIB is None:
            _LIB = ctypes.CDLL("libespeak-ng.so.1")
        self.rate = _LIB.espeak_Initialize(2, 0, data.encode() if data else None, 0x8000)  # synchronous, no exit on error
        if self.rate <= 0:
            raise RuntimeError("espeak-ng does not start")
        self._chunks, self._starts = [], []
        self._cb = _CALLBACK(self._collect)
        _LIB.espeak_SetSynthCallback(self._cb)

    def _collect(self, wav, n, events):
        if n > 0:
            self._chunks.append(np.ctypeslib.as_array(wav, (n,)).copy())
        i = 0
        while events[i].type != 0:
            if events[i].type == _EVENT_WORD:
                self._starts.append(events[i].sample)
            i += 1
        return 0

    def say(self, text, voice, rate, pitch, gap=0):
        """gap: pause between words in units of 10 ms (espeak-ng -g)."""
        if _LIB.espeak_SetVoiceByName(voice.encode()) != 0:
            raise RuntimeError("espeak-ng has no voice " + voice)
        for param, value in ((1, rate), (2, 60), (3, pitch), (4, 50), (_WORDGAP, gap)):
            _LIB.espeak_SetParameter(param, value, 0)
        self._chunks, self._starts = [], []
        data = text.encode()
        if _LIB.espeak_Synth(data, len(data) + 1, 0, 1, 0, 1, None, None) != 0:
            raise RuntimeError("espeak-ng failed on " + text)
        pcm = np.concatenate(self._chunks) if self._chunks else np.zeros(0, np.int16)
        ratio = RATE / self.rate
        return resample(pcm.astype(np.float32), self.rate / RATE), [int(round(s * ratio)) for s in self._starts]


def resample(x, factor):
    """x played factor times faster (band-limited, by the FFT): duration,
    pitch and formants all change by the factor; also the rate change
    espeak-ng's 22050 Hz -> 16 kHz."""
    n = len(x)
    m = int(round(n / factor))
    if n == 0 or m == 0:
        return np.zeros(m, np.float32)
    pad = int(0.05 * RATE)
    X = np.fft.rfft(np.concatenate([x, np.zeros(pad, np.float32)]).astype(np.float64))
    size = int(round((n + pad) / factor))
    k = min(len(X), size // 2 + 1)
    Y = np.zeros(size // 2 + 1, np.complex128)
    Y[:k] = X[:k]
    return (np.fft.irfft(Y, size)[:m] * (size / (n + pad))).astype(np.float32)


def sox_noise(kind, seconds, seed):
    """sox's pink, brown or white noise, unit RMS."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "n.raw")
        subprocess.run(["sox", "-R", "-D", "-n", "-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32",
                        "-c", "1", out, "synth", str(seconds), kind + "noise"], check=True)
        x = np.fromfile(out, dtype="<f4").astype(np.float32)
    # sox -R repeats the same noise: a seeded circular shift makes tracks differ.
    x = np.roll(x, int(np.random.default_rng(seed).integers(len(x))))
    return x / max(float(np.sqrt(np.mean(x * x))), 1e-9)


def unit(x):
    x = x.astype(np.float32)
    return x / max(float(np.sqrt(np.mean(x * x))), 1e-9)


def lowpass(x, hz):
    X = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / RATE)
    return np.fft.irfft(X / np.sqrt(1 + (f / hz) ** 4), len(x))


def engine_hum(seconds, rng, low=22.0, high=95.0):
    """A car engine: harmonics of a slowly wandering firing frequency (a
    base between low and high Hz) with rumble, unit RMS."""
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    base = rng.uniform(low, high)
    f0 = base * (1 + 0.25 * np.sin(2 * np.pi * rng.uniform(0.02, 0.08) * t + rng.uniform(0, 6.28))
                 + 0.08 * np.sin(2 * np.pi * rng.uniform(0.2, 0.5) * t))
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    x = np.zeros(n)
    for h in range(1, 13):
        x += rng.uniform(0.3, 1.0) / h * np.sin(h * phase + rng.uniform(0, 6.28))
    rumble = np.cumsum(rng.standard_normal(n))
    rumble -= np.convolve(rumble, np.ones(400) / 400, mode="same")
    x += rng.uniform(0.1, 0.5) * rumble / max(np.std(rumble), 1e-9)
    return unit(x)


def road_noise(seconds, rng):
    """Tyres on the road: low-passed noise whose level follows the surface."""
    n = int(seconds * RATE)
    x = lowpass(rng.standard_normal(n), rng.uniform(200, 900))
    env = 1 + 0.4 * lowpass(rng.standard_normal(n), 2.0) / 0.05
    return unit(x * np.clip(env, 0.2, 3))


def wind_noise(seconds, rng):
    """Wind at an open window or past the mirrors: band noise in gusts."""
    n = int(seconds * RATE)
    x = lowpass(rng.standard_normal(n), rng.uniform(400, 2500))
    x -= lowpass(x, 60)
    gust = lowpass(rng.standard_normal(n), 0.5)
    return unit(x * np.exp(2.5 * gust / max(np.std(gust), 1e-9) * 0.3))


def fan_noise(seconds, rng):
    """The cabin's blower: broad noise with resonances and a blade tone."""
    n = int(seconds * RATE)
    x = rng.standard_normal(n)
    X = np.fft.rfft(x)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    shape = np.zeros_like(f)
    for _ in range(3):
        c, w = rng.uniform(200, 4000), rng.uniform(100, 800)
        shape += np.exp(-0.5 * ((f - c) / w) ** 2)
    x = np.fft.irfft(X * (0.2 + shape), n)
    t = np.arange(n) / RATE
    x = unit(x) + rng.uniform(0.05, 0.4) * np.sin(2 * np.pi * rng.uniform(120, 400) * t)
    return unit(x)


def indicator(seconds, rng):
    """Turn-signal clicks over a little cabin noise."""
    n = int(seconds * RATE)
    x = 0.05 * lowpass(rng.standard_normal(n), 500)
    period = int(rng.uniform(0.35, 0.5) * RATE)
    click = np.exp(-np.arange(300) / 40.0) * rng.standard_normal(300)
    for at in range(int(rng.integers(period)), n - 300, period):
        x[at:at + 300] += click
    return unit(x)


class Noises:
    """Long tracks of each car background; pieces are cut at random places.
    seed: tracks of one set (training and each held-out set have their own)."""
    KINDS = ("pink", "brown", "hum", "road", "wind", "fan", "indicator")

    def __init__(self, seconds, seed):
        rng = np.random.default_rng(seed)
        self.tracks = {"pink": sox_noise("pink", seconds, seed), "brown": sox_noise("brown", seconds, seed + 1),
                       "hum": np.concatenate([engine_hum(seconds / 4, rng) for _ in range(4)]),
                       "road": road_noise(seconds, rng), "wind": wind_noise(seconds, rng),
                       "fan": np.concatenate([fan_noise(seconds / 4, rng) for _ in range(4)]),
                       "indicator": indicator(seconds, rng)}

    def piece(self, kind, n, rng):
        track = self.tracks[kind]
        if n >= len(track):
            return np.resize(track, n)
        at = int(rng.integers(0, len(track) - n))
        return track[at:at + n]

    def mixed(self, n, rng):
        """A car background: one to three kinds at random relative levels."""
        kinds = rng.choice(len(self.KINDS), int(rng.integers(1, 4)), replace=False)
        x = sum(self.piece(self.KINDS[k], n, rng) * rng.uniform(0.3, 1.0) for k in kinds)
        return unit(x)


def music(seconds, rng):
    """Music-like tones: a melody of harmonic notes over chords and beats."""
    n = int(seconds * RATE)
    x = np.zeros(n)
    beat = 60.0 / rng.uniform(60, 180)
    root = rng.uniform(110, 330)
    scale = np.array([0, 2, 4, 5, 7, 9, 11, 12])
    t0 = 0.0
    while t0 < seconds:
        dur = beat * rng.choice([0.5, 1, 1, 2])
        a, b = int(t0 * RATE), min(n, int((t0 + dur) * RATE))
        if b <= a:
            break
        t = np.arange(b - a) / RATE
        env = np.minimum(1, t / 0.01) * np.exp(-t / rng.uniform(0.2, 1.5))
        for semis, gain in ((scale[rng.integers(8)] + 12, 1.0), (scale[rng.integers(8)], 0.5), (0, 0.4)):
            f = root * 2 ** (semis / 12.0)
            for h in range(1, 6):
                if h * f < RATE / 2:
                    x[a:b] += gain * env * rng.uniform(0.2, 1.0) / h * np.sin(2 * np.pi * h * f * t)
        if rng.random() < 0.5:
            m = min(b - a, 1600)
            x[a:a + m] += rng.uniform(0.2, 1.0) * rng.standard_normal(m) * np.exp(-np.arange(m) / 300.0)
        t0 += dur
    return unit(x)


def room_response(rng, rt60):
    """A synthetic room impulse response: the direct sound, a few early
    reflections and an exponentially decaying, darkening diffuse tail."""
    n = int(RATE * min(1.5 * rt60 + 0.02, 1.2))
    t = np.arange(n) / RATE
    tail = rng.standard_normal(n) * np.exp(-6.9 * t / rt60)
    # Air and walls absorb the high frequencies sooner: two halves of the
    # tail low-passed at different corners, mixed over time.
    dark = lowpass(tail, rng.uniform(1500, 4000))
    mix = np.clip(t / max(rt60, 1e-3), 0, 1)
    tail = (1 - mix) * tail + mix * dark
    start = int(rng.uniform(0.001, 0.006) * RATE)
    tail[:start] = 0
    h = tail / max(np.sqrt(np.sum(tail ** 2)), 1e-9) * 10 ** (-rng.uniform(-6, 10) / 20)
    h[0] += 1.0
    for _ in range(int(rng.integers(2, 7))):
        at = int(rng.uniform(0.002, 0.03) * RATE)
        if at < n:
            h[at] += rng.uniform(-0.6, 0.6)
    return h


def reverberate(x, h):
    m = len(x) + len(h) - 1
    size = 1 << int(np.ceil(np.log2(max(m, 2))))
    y = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:len(x)]
    return y.astype(np.float32)


def random_colour(pcm, rng, span_db=12.0):
    """pcm through a random smooth frequency response: gains of up to
    +-span_db at log-spaced frequencies, interpolated over log frequency
    (a microphone's, a cabin's or a speaker's own colour)."""
    at = np.array([60, 150, 300, 600, 1000, 1600, 2400, 3400, 4800, 6500, 8000], np.float64)
    gains = rng.uniform(-span_db, span_db, len(at))
    spec = np.fft.rfft(pcm.astype(np.float64))
    freqs = np.maximum(np.fft.rfftfreq(len(pcm), 1.0 / RATE), at[0])
    curve = 10 ** (np.interp(np.log(freqs), np.log(at), gains) / 20)
    return np.fft.irfft(spec * curve, len(pcm)).astype(np.float32)


def tilt(pcm, a):
    """First-order tilt x[n] - a x[n-1]: a > 0 thins, a < 0 darkens."""
    return (pcm - a * np.concatenate([[0.0], pcm[:-1]])).astype(np.float32)


# Codec round trips by ffmpeg: (name, encoder arguments, container, rate).
CODECS = (
    ("opus", ["-c:a", "libopus", "-b:a", "12k"], "ogg", 16000),
    ("opus-low", ["-c:a", "libopus", "-b:a", "8k"], "ogg", 16000),
    ("speex", ["-c:a", "libspeex", "-compression_level", "3"], "ogg", 16000),
    ("gsm", ["-c:a", "libgsm"], "gsm", 8000),
    ("mp3", ["-c:a", "libmp3lame", "-b:a", "24k"], "mp3", 16000),
    ("mulaw", ["-c:a", "pcm_mulaw"], "wav", 8000),
    ("g722", ["-c:a", "g722"], "wav", 16000),
)


def codec_round_trip(pcm, codec):
    """pcm (16 kHz) encoded and decoded again by ffmpeg; the same length."""
    name, args, ext, rate = next(c for c in CODECS if c[0] == codec)
    with tempfile.TemporaryDirectory() as d:
        src, enc, dst = os.path.join(d, "in.raw"), os.path.join(d, "enc." + ext), os.path.join(d, "out.raw")
        write_raw(src, pcm)
        base = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
        subprocess.run(base + ["-f", "s16le", "-ar", str(RATE), "-ac", "1", "-i", src, "-ar", str(rate)] + args +
                       ["-fflags", "+bitexact", "-flags:a", "+bitexact", enc], check=True)
        subprocess.run(base + ["-i", enc, "-f", "s16le", "-ar", str(RATE), "-ac", "1", "-fflags", "+bitexact",
                               "-flags:a", "+bitexact", dst], check=True)
        y = np.fromfile(dst, dtype="<i2").astype(np.float32)
    # Codecs delay the signal a little: keep the original's length.
    out = np.zeros(len(pcm), np.float32)
    out[:min(len(y), len(pcm))] = y[:len(pcm)]
    return out


def level(x):
    return float(np.sqrt(np.mean(x * x))) if len(x) else 0.0


def envelope(x, width=160):
    return np.convolve(np.abs(x), np.ones(width) / width, mode="same")


def speech_span(x, start_rel=0.05):
    """First and last sample of x above a fraction of its peak envelope."""
    env = envelope(x)
    on = np.nonzero(env > start_rel * env.max())[0] if len(x) and env.max() > 0 else []
    if len(on) == 0:
        return 0, len(x)
    return int(on[0]), int(on[-1]) + 1


def frame_labels(n_frames, segments, offset):
    """Per frame, the unit whose segment holds the frame's centre sample;
    segments: (first, end, unit) in samples relative to offset."""
    labels = np.zeros(n_frames, np.int16)
    centres = np.arange(n_frames) * STEP + WINDOW // 2 - offset
    for first, end, unit_ in segments:
        labels[(centres >= first) & (centres < end)] = unit_
    return labels


def read_htk(path):
    with open(path, "rb") as f:
        n, _, size, _ = struct.unpack(">iihh", f.read(12))
        return np.frombuffer(f.read(n * size), dtype=">f4").reshape(n, size // 4).astype(np.float32)


def features(qsk_feat, front_end_text, pcm):
    """Front-end frames of 16 kHz pcm by the project's own front end."""
    with tempfile.TemporaryDirectory() as d:
        cfg, raw, htk = (os.path.join(d, n) for n in ("fe.cfg", "a.raw", "a.htk"))
        with open(cfg, "w") as f:
            f.write(front_end_text)
        write_raw(raw, pcm)
        subprocess.run([qsk_feat, "--chunk", "3200", cfg, raw, htk], check=True, stdout=subprocess.DEVNULL)
        return read_htk(htk)


def write_raw(path, pcm):
    np.clip(np.round(pcm), -32768, 32767).astype("<i2").tofile(path)
