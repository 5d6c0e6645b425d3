"""Synthetic speech and noise for the command model: espeak-ng voices
through its library (which also tells where every word, here every
syllable, begins), sox for resampling and coloured noise, and the project's
own front end (qsk_feat) for the features.

Every random choice comes from a numpy generator seeded by the caller, and
sox runs repeatable and without dither, so a run makes the same audio.
"""
import ctypes
import os
import struct
import subprocess
import tempfile

import numpy as np

RATE = 16000
STEP = 160          # frame shift in samples
WINDOW = 400        # frame window in samples

# Voice variants of espeak-ng; the held-out ones never appear in training.
TRAIN_VOICES = (
    "Alex Alicia Andrea Andy Annie AnxiousAndy Demonic Diogo Gene Gene2 Henrique Hugo Jacky Marco Mario Michael "
    "Mike Nguyen RicishayMax RicishayMax2 RicishayMax3 Storm Tweaky UniRobot adam anika anikaRobot announcer "
    "antonio aunty belinda benjamin boris caleb croak david ed f1 f2 f3 f4 fast grandma grandpa gustave iven "
    "iven2 iven3 iven4 john kaukovalta klatt klatt2 klatt3 klatt5 klatt6 linda m1 m2 m3 m4 m5 m8 marcelo max "
    "michel miguel norbert pablo paul pedro quincy rob robert robosoft robosoft2 robosoft3 robosoft4 robosoft5 "
    "robosoft6 robosoft7 robosoft8 sandro shelby travis victor zac").split()
# Held out: never in training, nor any variant derived from them.
HELD_OUT_VOICES = ["m6", "m7", "f5", "klatt4", "Denis", "Lee", "edward", "steph"]
TRAIN_RATES = (120, 140, 160, 180, 200)
HELD_OUT_RATES = (130, 170, 190)
TRAIN_PITCHES = (25, 40, 55, 70, 85)
HELD_OUT_PITCHES = (33, 48, 62)

# Non-command speech: sentences of other Mandarin syllables and English.
OTHER_SYLLABLES = (
    "ni3 hao3 wo3 men5 jin1 tian1 qu4 na3 li3 shang4 ban1 che1 kai1 man4 yi1 dian3 qian2 mian4 you3 hong2 deng1 "
    "zuo3 zhuan3 you4 zhuan3 ting2 che1 chang3 zhe4 ge4 lu4 kou3 dao4 le5 ma5 shi2 jian1 hai2 zao3 ba5 hao3 de5 "
    "xie4 xie5 bu4 yong4 ke4 qi5 ming2 tian1 jian4 zai4 jia1 li3 chi1 fan4 le5 yin1 yue4 sheng1 da4 xiao3 "
    "dian4 hua4 gei3 ma1 ma5 da3 ge4 fang4 shou3 ji1 chong1 dian4 kong1 tiao2 wen1 du4 re4 leng3 feng1 "
    "yu3 xue3 tian1 qi4 qing2 lang3 xia4 ban1 hui2 jia1 lu4 shang5 xiao3 xin1 an1 quan2 di4 yi1 ci4 "
    "xiang4 qian2 zou3 hou4 mian4 che1 liang4 duo1 shao3 gong1 li3 you2 jia4 ge2 pian2 yi5 gui4 "
    "pai2 zi5 zhao3 bu2 dao4 ping2 guo3 mu4 tou5 bi3 ji4 ben3 guan3 li3 dian4 nao3 yin2 hang2 ren2 min2 "
    "kai1 shi3 jie2 shu4 shi4 pin2 lu2 yin1 xiang3 shi4 qing5 wen4 ti2 dai4 ma3 pai4 dui4 zhua1 jin3").split()
ENGLISH = [
    "turn left at the next junction and keep to the right lane",
    "the traffic is heavy this morning on the ring road",
    "please remember to buy some milk on the way home",
    "what time does the meeting start tomorrow",
    "the weather will be sunny with a light breeze",
    "call my office and tell them I will be late",
    "there is a petrol station two kilometres ahead",
    "play some music and turn the volume down a little",
    "we should stop for lunch somewhere near the river",
    "the camera is recording the road in front of the car",
    "open the window please it is getting warm in here",
    "how far is it to the airport from here",
    "slow down there is a school on this street",
    "the parking garage closes at midnight",
    "did you remember to charge the phone last night",
    "take the second exit at the roundabout",
]

_LIB = None
_EVENT_WORD = 1


class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint), ("text_position", ctypes.c_int),
                ("length", ctypes.c_int), ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.POINTER(_Event))


ESPEAK_DATA = "/usr/lib/x86_64-linux-gnu/espeak-ng-data"


def variant_text(rng, name):
    """An espeak-ng voice variant of random speaker traits: pitch, the
    frequency, height and width of each formant, the frequency response
    of voiced sounds and some roughness, over a wider range than the
    shipped variants (a faint, strong or displaced formant, a dark or thin
    voice)."""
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
    return "\n".join(lines) + "\n"


def variant_data(root, rng, count, prefix="rv"):
    """A copy of espeak-ng's data under root (links to the installed files)
    with count random variants prefix00, prefix01, ... beside the shipped
    ones; returns (data folder, variant names)."""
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
            f.write(variant_text(rng, name))
    return data, names


class Voice:
    """espeak-ng in synchronous mode: text -> (samples at its own rate,
    sample index where each word begins). data: an espeak-ng data folder
    (default the installed one); the library takes it once per process.
    quiet: variants spoken at a lower amplitude (strong random formants
    would clip)."""

    def __init__(self, data=None, quiet=()):
        self.quiet = set(quiet)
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

    def say(self, text, voice, rate, pitch, amplitude=60):
        if voice.split("+")[-1] in self.quiet:
            amplitude = 30
        if _LIB.espeak_SetVoiceByName(voice.encode()) != 0:
            raise RuntimeError("espeak-ng has no voice " + voice)
        for param, value in ((1, rate), (2, amplitude), (3, pitch), (4, 50)):
            _LIB.espeak_SetParameter(param, value, 0)
        self._chunks, self._starts = [], []
        data = text.encode()
        if _LIB.espeak_Synth(data, len(data) + 1, 0, 1, 0, 1, None, None) != 0:
            raise RuntimeError("espeak-ng failed on " + text)
        pcm = np.concatenate(self._chunks) if self._chunks else np.zeros(0, np.int16)
        return pcm.astype(np.int16), list(self._starts)


def sox_resample(pcm, rate):
    """16 kHz samples of pcm (int16 at rate) by sox, without dither."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.raw"), os.path.join(d, "out.raw")
        pcm.astype("<i2").tofile(src)
        subprocess.run(["sox", "-V1", "-R", "-D", "-t", "raw", "-r", str(rate), "-e", "signed-integer", "-b", "16", "-c",
                        "1", src, "-t", "raw", "-r", str(RATE), "-e", "signed-integer", "-b", "16", "-c", "1", dst],
                       check=True)
        return np.fromfile(dst, dtype="<i2").astype(np.float32)


def sox_noise(kind, seconds):
    """sox's pink or brown noise, unit RMS."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "n.raw")
        subprocess.run(["sox", "-R", "-D", "-n", "-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32",
                        "-c", "1", out, "synth", str(seconds), kind + "noise"], check=True)
        x = np.fromfile(out, dtype="<f4").astype(np.float32)
    return x / max(float(np.sqrt(np.mean(x * x))), 1e-9)


def engine_hum(seconds, rng):
    """A car engine: harmonics of a slowly wandering firing frequency with
    rumble, unit RMS."""
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    f0 = 28.0 + 10.0 * np.sin(2 * np.pi * 0.05 * t + rng.uniform(0, 6.28)) + 4.0 * np.sin(2 * np.pi * 0.31 * t)
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    x = np.zeros(n)
    for h in range(1, 13):
        x += (1.0 / h) * np.sin(h * phase + rng.uniform(0, 6.28))
    rumble = np.cumsum(rng.standard_normal(n))
    rumble -= np.convolve(rumble, np.ones(400) / 400, mode="same")
    x += 0.3 * rumble / max(np.std(rumble), 1e-9)
    x = x.astype(np.float32)
    return x / float(np.sqrt(np.mean(x * x)))


class Noises:
    """Long tracks of each background; pieces are cut at random places."""
    KINDS = ("pink", "brown", "hum")

    def __init__(self, seconds, rng):
        self.tracks = {"pink": sox_noise("pink", seconds), "brown": sox_noise("brown", seconds),
                       "hum": engine_hum(seconds, rng)}

    def piece(self, kind, n, rng):
        track = self.tracks[kind]
        at = int(rng.integers(0, len(track) - n))
        return track[at:at + n]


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


def level(x):
    return float(np.sqrt(np.mean(x * x))) if len(x) else 0.0


def speech_span(x, start_rel=0.05):
    """First and last sample of x above a fraction of its peak envelope."""
    env = np.convolve(np.abs(x), np.ones(160) / 160, mode="same")
    on = np.nonzero(env > start_rel * env.max())[0] if len(x) and env.max() > 0 else []
    if len(on) == 0:
        return 0, len(x)
    return int(on[0]), int(on[-1]) + 1


def frames_of(n):
    return 0 if n < WINDOW else (n - WINDOW) // STEP + 1


def frame_labels(n_frames, segments, offset):
    """Per frame, the unit whose segment holds the frame's centre sample;
    segments: (first, end, unit) in samples relative to offset."""
    labels = np.zeros(n_frames, np.int16)
    centres = np.arange(n_frames) * STEP + WINDOW // 2 - offset
    for first, end, unit in segments:
        labels[(centres >= first) & (centres < end)] = unit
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
        np.clip(np.round(pcm), -32768, 32767).astype("<i2").tofile(raw)
        subprocess.run([qsk_feat, "--chunk", "3200", cfg, raw, htk], check=True, stdout=subprocess.DEVNULL)
        return read_htk(htk)


def write_raw(path, pcm):
    np.clip(np.round(pcm), -32768, 32767).astype("<i2").tofile(path)
