"""Corpora of the command model: command phrases and non-command speech
rendered by espeak-ng voices, placed over backgrounds at chosen levels, as
one 16 kHz stream with a unit label per front-end frame."""
import numpy as np

import audio
import commandset as cs

UNIT_INDEX = {u: i for i, u in enumerate(cs.UNITS)}


class Utterance:
    """16 kHz samples and (first, end, unit) segments in samples."""

    def __init__(self, pcm, segments, phrase=None, voice=""):
        self.pcm, self.segments, self.phrase, self.voice = pcm, segments, phrase, voice


def render(voice, items):
    """items: (espeak voice name, text, rate, pitch, kind, phrase) with kind
    "pinyin" (syllables labelled by unit) or "english" (all filler). All
    renditions are resampled by one sox run."""
    raws, starts = [], []
    for name, text, rate, pitch, _, _ in items:
        pcm, st = voice.say(text, name, rate, pitch)
        raws.append(pcm)
        starts.append(st)
    gap = voice.rate // 10
    joined = np.concatenate([np.concatenate([r, np.zeros(gap, np.int16)]) for r in raws])
    out16 = audio.sox_resample(joined, voice.rate)
    ratio = audio.RATE / voice.rate
    utts, at = [], 0
    for (name, text, rate, pitch, kind, phrase), raw, st in zip(items, raws, starts):
        a, b = int(round(at * ratio)), int(round((at + len(raw)) * ratio))
        pcm = out16[a:b].copy()
        at += len(raw) + gap
        on, off = audio.speech_span(pcm)
        if kind == "english":
            segments = [(on, off, cs.FIL)]
        else:
            syl = text.split()
            bounds = [int(round(s * ratio)) for s in st[:len(syl)]]
            while len(bounds) < len(syl):  # a word event missing: spread evenly
                bounds.append(bounds[-1] if bounds else on)
            bounds[0] = max(bounds[0], on)
            ends = bounds[1:] + [off]
            segments = [(max(f, on), min(e, off), UNIT_INDEX.get(cs.toneless(s), cs.FIL))
                        for f, e, s in zip(bounds, ends, syl)]
        utts.append(Utterance(pcm, segments, phrase, "%s/%d/%d" % (name.split("+")[-1], rate, pitch)))
    return utts


def command_items(rng, count, voices, rates, pitches):
    items = []
    for k, (_, pinyin) in enumerate(cs.PHRASES):
        for _ in range(count):
            v = voices[rng.integers(len(voices))]
            items.append(("cmn-latn-pinyin+" + v, pinyin, int(rng.choice(rates)) + int(rng.integers(-6, 7)),
                          int(rng.choice(pitches)) + int(rng.integers(-4, 5)), "pinyin", k))
    return items


# Syllables that sound close to each syllable of the phrases (another
# initial, final or tone): a command with one of them in place of one of its
# own syllables is a near miss the model must not take for the command.
NEAR = {
    "bi": "pi2 di4 mi3 ji1 bei4", "da": "ta1 ba3 na4 dai4 sha1", "dian": "tian1 jian4 nian2 dan1 lian2",
    "guan": "kuan1 gan1 huan4 gong1 guang1", "hou": "kou3 gou3 tou2 zou3 he2", "kai": "gai4 hai2 tai4 kan4 lai2",
    "lu": "nu3 du4 ru4 hu2 lou2", "mu": "bu4 nu3 mo3 fu2 men2", "pai": "bai2 tai2 pei2 pan4 mai3",
    "pian": "bian1 tian1 pin3 mian4 piao4", "ping": "bing1 pin2 ting2 min2 peng2",
    "qian": "jian4 xian1 qiang2 quan2 tian1", "re": "le5 ri4 ze2 ruo4 he2", "shi": "si4 chi1 zhi1 xi1 shu1",
    "wo": "guo2 duo1 wu3 huo3 zuo3", "xian": "xiang3 qian2 jian4 xin1 shan1",
    "xiang": "qiang2 jiang1 xian1 xing2 shang4", "yao": "you3 yang2 miao4 jiao4 rao4",
    "yin": "ying2 xin1 lin2 yan2 jin1", "zhao": "zhou1 shao3 zao3 chao3 jiao4",
    "zhua": "zhuang4 shua1 hua4 zha2 zhuo1",
}


def near_miss_text(rng):
    """A command phrase with one syllable swapped for a close-sounding one,
    alone or inside other syllables."""
    phrase = cs.PHRASES[rng.integers(len(cs.PHRASES))][1].split()
    at = int(rng.integers(len(phrase)))
    choices = NEAR[cs.toneless(phrase[at])].split()
    phrase[at] = choices[rng.integers(len(choices))]
    before = list(rng.choice(audio.OTHER_SYLLABLES, int(rng.integers(0, 4))))
    after = list(rng.choice(audio.OTHER_SYLLABLES, int(rng.integers(0, 4))))
    text = " ".join(before + phrase + after)
    if any(cs.word_of(p) in cs.word_of(text) for _, p in cs.PHRASES):
        return near_miss_text(rng)
    return text


def other_text(rng, near_miss=0.0):
    """A Mandarin sentence that is no command: a near miss (share near_miss),
    otherwise other syllables, in one case of three around one half of a
    command phrase."""
    if near_miss and rng.random() < near_miss:
        return near_miss_text(rng)
    n = int(rng.integers(3, 10))
    words = list(rng.choice(audio.OTHER_SYLLABLES, n))
    if rng.random() < 0.33:
        phrase = cs.PHRASES[rng.integers(len(cs.PHRASES))][1].split()
        half = phrase[:2] if rng.random() < 0.5 else phrase[2:]
        at = int(rng.integers(0, n + 1))
        words[at:at] = half
        text = " ".join(words)
        if any(cs.word_of(p) in cs.word_of(text) for _, p in cs.PHRASES):
            return other_text(rng)
        return text
    return " ".join(words)


def other_items(rng, mandarin, english, voices, rates, pitches, near_miss=0.0):
    items = []
    for _ in range(mandarin):
        text = other_text(rng, near_miss)
        v = voices[rng.integers(len(voices))]
        items.append(("cmn-latn-pinyin+" + v, text, int(rng.choice(rates)), int(rng.choice(pitches)), "pinyin",
                      None))
    for _ in range(english):
        v = voices[rng.integers(len(voices))]
        items.append(("en+" + v, audio.ENGLISH[rng.integers(len(audio.ENGLISH))], int(rng.choice(rates)),
                      int(rng.choice(pitches)), "english", None))
    return items


class Stream:
    """Utterances laid out one after another over a background."""

    def __init__(self):
        self.parts, self.labels_at, self.length = [], [], 0
        self.placed = []   # (first sample, end sample, phrase or None, snr, voice/rate/pitch)

    def add(self, utt, rng, noises, snr, kind, gain_db, pad=(0.2, 0.6), tilt=0.0, colour=False):
        """tilt: a first-order filter x[n] - tilt x[n-1] over the speech (a
        microphone's or a room's colour); colour: a random smooth frequency
        response over it as well."""
        before = int(rng.uniform(*pad) * audio.RATE)
        after = int(rng.uniform(*pad) * audio.RATE)
        n = before + len(utt.pcm) + after
        block = np.zeros(n, np.float32)
        pcm = utt.pcm - tilt * np.concatenate([[0.0], utt.pcm[:-1]]).astype(np.float32) if tilt else utt.pcm
        if colour:
            pcm = audio.random_colour(pcm, rng)
        on, off = audio.speech_span(pcm)
        speech = pcm * (10 ** (gain_db / 20) / max(audio.level(pcm[on:off]), 1e-9))
        block[before:before + len(speech)] = speech
        if snr is not None:
            block += noises.piece(kind, n, rng) * (audio.level(speech[on:off]) / 10 ** (snr / 20))
        self._append(block, [(before + f, before + e, u) for f, e, u in utt.segments])
        self.placed.append((self.length - n + before + on, self.length - n + before + off, utt.phrase, snr, utt.voice))

    def add_background(self, seconds, rng, noises, kind, gain_db):
        n = int(seconds * audio.RATE)
        block = np.zeros(n, np.float32) if kind is None else noises.piece(kind, n, rng) * 10 ** (gain_db / 20)
        self._append(block, [])

    def _append(self, block, segments):
        self.parts.append(block)
        self.labels_at.append((self.length, segments))
        self.length += len(block)

    def pcm(self):
        return np.concatenate(self.parts) if self.parts else np.zeros(0, np.float32)

    def labels(self, n_frames):
        labels = np.zeros(n_frames, np.int16)
        for offset, segments in self.labels_at:
            if not segments:
                continue
            first = max(0, (offset - audio.WINDOW) // audio.STEP)
            last = min(n_frames, (offset + max(e for _, e, _ in segments)) // audio.STEP + 1)
            part = audio.frame_labels(last - first, segments, offset - first * audio.STEP)
            sel = part != 0
            labels[first:last][sel] = part[sel]
        return labels
