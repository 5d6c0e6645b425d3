"""Corpora of the command model: what each utterance says and how it is
spoken and heard (an item), its rendering by espeak-ng and its
transformation (speed, colour, room, level, clipping), and blocks of
utterances over car backgrounds, rendered by worker processes.

An item is a dict:
  lang     "cmn" (pinyin syllables) or "en" (English text)
  syl      pinyin syllables (cmn) or the English text
  voice    espeak-ng variant name
  rate, pitch, gap   espeak-ng speed, pitch and word gap (10 ms units)
  split    per-syllable speech: each syllable read alone at its own rate
           (rates), joined with pauses (pauses, seconds)
  phrase, at   the command phrase (index into PHRASES) the syllables hold
           from syllable at on, or None. Every syllable of the phrases is
           labelled with its unit wherever it is said (a syllable is what
           it sounds like); other syllables and English are filler
  speed    resampling factor (formants, pitch and duration together)
  colour, tilt   random response (bool), first-order tilt
  rt60     room reverberation time (0: none)
  level    speech level, dB of RMS over 16-bit samples
  snr      background level below the speech in dB (None: none)
  clip     the speech's peak driven to this many times the converter's
           limit, then clipped (0: none)
  pad      silence before and after, seconds
"""
import os
import pickle
import sys
import tempfile

import numpy as np

import audio
import commandset as cs

_WORKER = {}
IGNORE = -1     # frame label that trains nothing
ONSET = 0.35    # share of a command syllable whose frames are not labelled


class SpeechCrash(Exception):
    """espeak-ng crashed on an utterance said on its own."""


def init_worker(data):
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    _WORKER["voice"] = audio.Voice(data)


def isolated(f, *args):
    """f(*args), run in a child process of its own while the worker redoes
    a job that crashed it even from a fresh start: each call then begins
    from the worker's fresh espeak-ng state and leaves it so. A child that
    a signal ends raises SpeechCrash: the utterance crashes espeak-ng
    whatever came before it."""
    if not _WORKER.get("isolate"):
        return f(*args)
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            try:
                outcome = (True, f(*args))
            except Exception as e:  # noqa: BLE001 - handed to the worker
                outcome = (False, e)
            with os.fdopen(w, "wb") as out:
                pickle.dump(outcome, out, protocol=pickle.HIGHEST_PROTOCOL)
        finally:
            os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as inp:
        data = inp.read()
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        raise SpeechCrash("espeak-ng ended by signal %d" % os.WTERMSIG(status))
    ok, value = pickle.loads(data)
    if not ok:
        raise value
    return value


def render(item):
    """(16 kHz float samples, [(first, end, unit)]) of an item, before the
    transformations."""
    voice = _WORKER["voice"]
    if item["lang"] == "en":
        pcm, _ = isolated(voice.say, item["syl"], "en+" + item["voice"], item["rate"], item["pitch"], item["gap"])
        on, off = audio.speech_span(pcm)
        return pcm, [(on, off, cs.FIL)]
    syl = item["syl"]
    name = "cmn-latn-pinyin+" + item["voice"]
    if item["split"]:
        parts, starts, at = [], [], 0
        for s, rate, pause in zip(syl, item["rates"], item["pauses"]):
            p, _ = isolated(voice.say, s, name, rate, item["pitch"])
            on, off = audio.speech_span(p, 0.02)
            p = p[max(0, on - 80):off + 80]
            gap = np.zeros(int(pause * audio.RATE), np.float32)
            parts += [p, gap]
            starts.append(at)
            at += len(p) + len(gap)
        pcm = np.concatenate(parts)
    else:
        pcm, starts = isolated(voice.say, " ".join(syl), name, item["rate"], item["pitch"], item["gap"])
        starts = starts[:len(syl)]
        on, _ = audio.speech_span(pcm)
        while len(starts) < len(syl):  # a word event missing: an empty segment
            starts.append(starts[-1] if starts else on)
    units = [cs.UNIT_INDEX.get(cs.toneless(s), cs.FIL) for s in syl]
    # Each syllable's segment runs from its start to the next one's, less
    # the quiet at either end (a pause belongs to no syllable).
    env = audio.envelope(pcm)
    floor = 0.03 * env.max() if len(env) else 0
    loud = env > floor
    ends = starts[1:] + [len(pcm)]
    # The start of a command syllable sounds like the start of others (the
    # zh of zhao and of zhang): no label there, the unit where it is heard.
    segments = []
    for first, end, u in zip(starts, ends, units):
        idx = np.nonzero(loud[first:end])[0]
        if len(idx):
            a, b = first + int(idx[0]), first + int(idx[-1]) + 1
            if u != cs.FIL:
                segments.append((a, a + int(ONSET * (b - a)), IGNORE))
                a += int(ONSET * (b - a))
            segments.append((a, b, u))
    return pcm, segments


def transform(item, pcm, segments, rng):
    """The item's speed, colour, room and level; clipping comes after the
    background is added (block())."""
    if item["speed"] != 1.0:
        pcm = audio.resample(pcm, item["speed"])
        segments = [(int(f / item["speed"]), int(e / item["speed"]), u) for f, e, u in segments]
    if item["tilt"]:
        pcm = audio.tilt(pcm, item["tilt"])
    if item["colour"]:
        pcm = audio.random_colour(pcm, rng)
    on, off = audio.speech_span(pcm)
    if item["rt60"]:
        pcm = np.concatenate([pcm, np.zeros(int(0.4 * audio.RATE), np.float32)])
        pcm = audio.reverberate(pcm, audio.room_response(rng, item["rt60"]))
    pcm = pcm * (10 ** (item["level"] / 20) / max(audio.level(pcm[on:off]), 1e-9))
    return pcm.astype(np.float32), segments, (on, off)


def block(job):
    """One block of a corpus: job = (seed, items, codec, tail). Returns the
    samples, the label segments and the placed utterances (first, end,
    item index) in block samples."""
    seed, items, codec, tail = job
    rng = np.random.default_rng(seed)
    noises = _WORKER["noises"]
    parts, segs, placed, length = [], [], [], 0
    for k, item in enumerate(items):
        if item["lang"] == "bg":   # a background alone: car noise, music or silence
            n = int(item["seconds"] * audio.RATE)
            gain = 10 ** (item["level"] / 20)
            if item["kind"] == "music":
                x = audio.music(item["seconds"], rng) * gain
                if item.get("snr") is not None:
                    x = x + noises.mixed(n, rng) * gain / 10 ** (item["snr"] / 20)
            elif item["kind"] == "silence":
                x = np.zeros(n, np.float32)
            else:
                x = noises.mixed(n, rng) * gain
            parts.append(x.astype(np.float32))
            placed.append((length, length + n, k))
            length += n
            continue
        try:
            pcm, segments = render(item)
        except SpeechCrash as e:
            # One utterance in thousands; the block goes on without it.
            sys.stderr.write("%s on %r (voice %s, rate %d): left out\n" % (
                e, item["syl"], item["voice"], item["rate"]))
            continue
        pcm, segments, (on, off) = transform(item, pcm, segments, rng)
        before, after = (int(p * audio.RATE) for p in item["pad"])
        x = np.zeros(before + len(pcm) + after, np.float32)
        x[before:before + len(pcm)] = pcm
        if item["snr"] is not None:
            speech = audio.level(pcm[on:off])
            x += noises.mixed(len(x), rng) * (speech / 10 ** (item["snr"] / 20))
        if item["clip"]:
            x = np.clip(x * (item["clip"] * 32767 / max(float(np.abs(pcm).max()), 1.0)), -32767, 32767)
        parts.append(x)
        segs += [(length + before + f, length + before + e, u) for f, e, u in segments]
        placed.append((length + before + on, length + before + off, k))
        length += len(x)
    parts.append(np.zeros(int(tail * audio.RATE), np.float32))
    pcm = np.concatenate(parts)
    if codec:
        pcm = audio.codec_round_trip(pcm, codec)
    return pcm, segs, placed


def block_features(job_and_tools):
    """A training block as front-end frames and their labels."""
    job, qsk_feat, front_end = job_and_tools
    pcm, segs, _ = block(job)
    F = audio.features(qsk_feat, front_end, pcm)
    return F, audio.frame_labels(len(F), segs, 0)


def _work(fn, jobs, first, step, out, data, isolate_first):
    init_worker(data)
    for i, job in zip(range(first, first + step * len(jobs), step), jobs):
        _WORKER["isolate"] = isolate_first and i == first
        result = fn(job)
        # Whole or not at all: a job's file means its result.
        path = os.path.join(out, "%d.pkl" % i)
        with open(path + ".part", "wb") as f:
            pickle.dump(result, f, protocol=pickle.HIGHEST_PROTOCOL)
        os.replace(path + ".part", path)


def run(jobs, fn, workers, data, noise_seed, noise_seconds):
    """fn over the jobs by worker processes, results in job order. Worker k
    takes jobs k, k + workers, ... in order, from a fresh start of espeak-ng
    (which keeps state from one text to the next), so the same jobs and
    worker count make the same results. espeak-ng has been seen to crash on
    rare texts after others, the job's own earlier ones among them: a worker
    that dies starts again, fresh, at the job it died on; one that dies in
    the job it began fresh redoes that job with each utterance in a process
    of its own (isolated()), where an utterance that still crashes raises
    SpeechCrash for fn to handle; a job that fails so too is an error. The
    workers are forked while no thread exists, with the background tracks
    already made."""
    import multiprocessing
    from multiprocessing.connection import wait
    if _WORKER.get("noise_key") != (noise_seed, noise_seconds):
        _WORKER["noises"] = audio.Noises(noise_seconds, noise_seed)
        _WORKER["noise_key"] = (noise_seed, noise_seconds)
    ctx = multiprocessing.get_context("fork")
    step = min(workers, len(jobs))
    with tempfile.TemporaryDirectory() as out:
        running = {}

        def start(first, isolate):
            p = ctx.Process(target=_work, args=(fn, jobs[first::step], first, step, out, data, isolate))
            p.start()
            running[p.sentinel] = (first, isolate, p)

        for k in range(step):
            start(k, False)
        while running:
            for sentinel in wait(list(running)):
                first, isolate, p = running.pop(sentinel)
                p.join()
                if p.exitcode == 0:
                    continue
                at = next((i for i in range(first, len(jobs), step)
                           if not os.path.exists(os.path.join(out, "%d.pkl" % i))), None)
                how = "worker %d of %d ended by %s" % (
                    first % step + 1, step, "signal %d" % -p.exitcode if p.exitcode < 0 else
                    "exit status %d" % p.exitcode)
                if at is None or (at == first and isolate):
                    for _, _, q in running.values():
                        q.kill()
                        q.join()
                    raise RuntimeError("%s %s" % (how, "after its last job" if at is None else
                                                  "in job %d of %d, which it redid with each utterance "
                                                  "in a process of its own" % (at, len(jobs))))
                if at == first:
                    sys.stderr.write("%s in job %d of %d, which it began from a fresh start; redoing it "
                                     "with each utterance in a process of its own\n" % (how, at, len(jobs)))
                else:
                    sys.stderr.write("%s in job %d of %d; starting it again there\n" % (how, at, len(jobs)))
                start(at, at == first)
        results = []
        for i in range(len(jobs)):
            with open(os.path.join(out, "%d.pkl" % i), "rb") as f:
                results.append(pickle.load(f))
        return results


def seconds(item):
    """About how long an item lasts."""
    if item["lang"] == "bg":
        return item["seconds"]
    words = len(item["syl"]) if item["lang"] == "cmn" else 1.5 * len(item["syl"].split())
    return 0.3 * words + sum(item["pad"])


def chunks(items, seconds_each):
    """Items cut into consecutive groups of about seconds_each."""
    out, cur, acc = [], [], 0.0
    for item in items:
        cur.append(item)
        acc += seconds(item)
        if acc >= seconds_each:
            out.append(cur)
            cur, acc = [], 0.0
    if cur:
        out.append(cur)
    return out
