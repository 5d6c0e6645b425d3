"""Writes a small fMPE model fitted to some frames and prints the frames'
numpy-computed transform.

Usage: fmpe_reference.py MODEL_OUT FRAMES C TOPN THRESH

FRAMES holds one frame vector per line. The model has two levels below the
root (4 leaves with 1 to 3 Gaussians each), C contexts, the frames' size,
means near chosen frames and the frames' variance, so posteriors are soft.
Prints one transformed frame per line, computed directly from the definition:
for every frame the nearest-first choice of TOPN leaves, posteriors against
the log-sum over the chosen leaves, context buckets of widening width, and
the posterior-weighted offsets subtracted with weight 1/(k + 1) for bucket k.
"""
import sys

import numpy as np


def main():
    out, frames_fn, c, topn, thresh = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    x = np.loadtxt(frames_fn, ndmin=2)
    t_n, d = x.shape
    rng = np.random.default_rng(5)
    var = x.var(axis=0) + 1e-3
    npos = 2 * c + 1
    levels = 2
    # Leaves: each gets Gaussians centred near distinct frames.
    leaves = []
    picks = rng.permutation(t_n)
    at = 0
    for leaf in range(1 << levels):
        gs = []
        for _ in range(1 + leaf % 3):
            mean = x[picks[at % t_n]] + rng.normal(0, 0.3, d) * np.sqrt(var)
            at += 1
            v = var * rng.uniform(0.8, 1.5, d)
            gconst = float(np.sum(np.log(2 * np.pi * v)))
            offs = rng.normal(0, 1, (npos, d))
            gs.append((mean, v, gconst, offs))
        leaves.append(gs)
    # Node centres: leaves at the mean of their Gaussians, parents of children.
    def centre(level, idx):
        if level == levels:
            return np.mean([g[0] for g in leaves[idx]], axis=0)
        return (centre(level + 1, 2 * idx) + centre(level + 1, 2 * idx + 1)) / 2

    lines = ["<NUMCLUSTERS> %d" % ((2 << levels) - 1), "<numlevels> %d" % levels, "<NUMCONTEXTS> %d" % c,
             "<VECSIZE> %d" % d]

    def vec(tag, v):
        lines.append("<%s> %d %s" % (tag, len(v), " ".join("%.9g" % a for a in v)))

    def write(level, idx):
        m = centre(level, idx)
        lines.append("<CLUSTER> %d" % idx)
        vec("MEAN", m)
        vec("VARIANCE", var)
        if level < levels:
            lines.append("<NUMGAUSS> 0")
            write(level + 1, 2 * idx)
            write(level + 1, 2 * idx + 1)
            return
        lines.append("<NUMGAUSS> %d" % len(leaves[idx]))
        for k, (mean, v, gconst, offs) in enumerate(leaves[idx]):
            lines.append("<GAUSSIAN> %d" % k)
            vec("MEAN", mean)
            vec("VARIANCE", v)
            lines.append("<GCONST> %.9g" % gconst)
            lines.append("<OFFSET> 0 " + " ".join("%.9g" % a for a in offs.ravel()))
            lines.append("<VarOffset> 0 " + " ".join("%.9g" % a for a in (offs.ravel() * 0 + 7)))

    write(0, 0)
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")

    # Leaf order of the nearest-first search, for one frame.
    def order(v, level, idx, acc):
        if len(acc) >= topn:
            return
        if level == levels:
            acc.append(idx)
            return
        dl = np.sum((v - centre(level + 1, 2 * idx)) ** 2)
        dr = np.sum((v - centre(level + 1, 2 * idx + 1)) ** 2)
        first, second = (2 * idx, 2 * idx + 1) if dl < dr else (2 * idx + 1, 2 * idx)
        order(v, level + 1, first, acc)
        order(v, level + 1, second, acc)

    posts = []  # per frame: list of (offsets, posterior)
    for t in range(t_n):
        chosen = []
        if topn > 0:
            order(x[t], 0, 0, chosen)
        gs = [g for leaf in chosen for g in leaves[leaf]]
        ll = np.array([-0.5 * (g[2] + np.sum((x[t] - g[0]) ** 2 / g[1])) for g in gs])
        p = np.exp(ll - np.logaddexp.reduce(ll)) if len(ll) else ll
        posts.append([(g[3], q) for g, q in zip(gs, p) if q >= thresh])
    span = c * (c + 3) // 2

    def bucket(dist):
        k = 1
        while (k + 1) * (k + 2) // 2 - 1 < dist:
            k += 1
        return k

    for t in range(t_n):
        y = x[t].copy()
        for offs, q in posts[t]:
            y -= q * offs[c]
        for s in range(max(0, t - span), min(t_n, t + span + 1)):
            if s == t:
                continue
            k = bucket(abs(s - t))
            pos = c + k if s < t else c - k
            for offs, q in posts[s]:
                y -= q / (k + 1) * offs[pos]
        print(" ".join("%.9g" % a for a in y))


main()
