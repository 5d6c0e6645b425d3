"""Writes a random HMM set in HTK text form with frames, and prints the
frames' state log-likelihoods computed with numpy.

Usage: hmm_reference.py OUTDIR SEED STREAMS

OUTDIR receives "model.mmf" (global options, one shared state macro, three
HMMs of 3 to 5 states with 1 to 4 Gaussians per stream, a component weight
of 0 in one place), "list" (the three names and a logical alias), and
"frames.txt" (one frame per line). Prints, per frame, the log-likelihood of
the first emitting state of each HMM in list order: per stream the log-sum
over components of ln w - 0.5 (gconst + sum (x - mean)^2 / var) on the whole
frame, and with several streams the weighted sum of the stream values.
"""
import os
import sys

import numpy as np

LZERO = -1.0e10


def logsum(values):
    hi = max(values)
    if hi < -0.5e10:
        return LZERO
    return hi + np.log(np.sum(np.exp(np.array(values) - hi)))


def main():
    out, seed, streams = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = np.random.default_rng(seed)
    d = 6
    width = [d // streams] * streams
    width[-1] += d - sum(width)

    def state():
        st = {"weights": rng.uniform(0.5, 1.5, streams) if streams > 1 else np.ones(1), "streams": []}
        for _ in range(streams):
            m = int(rng.integers(1, 5))
            w = rng.dirichlet(np.ones(m))
            comps = []
            for k in range(m):
                mean = rng.normal(0, 2, d)
                var = rng.uniform(0.3, 3.0, d)
                gconst = d * np.log(2 * np.pi) + np.sum(np.log(var))
                comps.append((w[k], mean, var, gconst))
            st["streams"].append(comps)
        return st

    def state_text(st):
        lines = ["<NUMMIXES> " + " ".join(str(len(c)) for c in st["streams"])]
        if streams > 1:
            lines.append("<SWEIGHTS> %d %s" % (streams, " ".join("%.9g" % w for w in st["weights"])))
        for s, comps in enumerate(st["streams"]):
            if streams > 1:
                lines.append("<STREAM> %d" % (s + 1))
            # Components in reverse numbering: the reading order is kept.
            for k in reversed(range(len(comps))):
                w, mean, var, g = comps[k]
                lines.append("<MIXTURE> %d %.9g" % (k + 1, w))
                lines.append("<MEAN> %d\n %s" % (d, " ".join("%.9g" % v for v in mean)))
                lines.append("<VARIANCE> %d\n %s" % (d, " ".join("%.9g" % v for v in var)))
                lines.append("<GCONST> %.9g" % g)
        return "\n".join(lines)

    shared = state()
    text = ["~o <STREAMINFO> %d %s <VECSIZE> %d <MFCC_E>" % (streams, " ".join(map(str, width)), d),
            '~s "shared"', state_text(shared)]
    names = ["sil", "speech", "noise"]
    first = []
    for h, name in enumerate(names):
        n = 3 + h
        states = [shared if h == 1 else state()] + [shared if (h == 2 and i == 1) else state() for i in range(1, n - 2)]
        first.append(states[0])
        text.append('~h "%s"\n<BEGINHMM> <NUMSTATES> %d' % (name, n))
        for i, st in enumerate(states):
            text.append("<STATE> %d" % (i + 2))
            text.append('~s "shared"' if st is shared else state_text(st))
        trans = np.zeros((n, n))
        trans[0, 1] = 1
        for i in range(1, n - 1):
            p = rng.uniform(0.2, 0.8)
            trans[i, i] = p
            trans[i, i + 1] = 1 - p
        text.append("<TRANSP> %d" % n)
        text.extend(" ".join("%.9g" % v for v in row) for row in trans)
        text.append("<ENDHMM>")
    with open(os.path.join(out, "model.mmf"), "w") as f:
        f.write("\n".join(text) + "\n")
    with open(os.path.join(out, "list"), "w") as f:
        f.write("sil\nspeech\nnoise\nbreath noise\n")

    frames = rng.normal(0, 2.5, (25, d))
    np.savetxt(os.path.join(out, "frames.txt"), frames, fmt="%.9g")
    for x in frames:
        row = []
        for st in first:
            accs = []
            for comps in st["streams"]:
                accs.append(logsum([np.log(w) - 0.5 * (g + np.sum((x - mean) ** 2 / var)) for w, mean, var, g in comps]))
            row.append(accs[0] if streams == 1 else float(np.dot(st["weights"], accs)))
        print(" ".join("%.9g" % v for v in row))


if __name__ == "__main__":
    main()
