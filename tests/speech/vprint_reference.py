#!/usr/bin/python3
"""Independent voiceprint arithmetic in double precision, from the model
files themselves:
  vprint_reference.py ivector UBM TFILE FRAMES [norm]  -> the i-vector
  vprint_reference.py plda PLDA MEANS TEST              -> one MI score per mean
  vprint_reference.py train DIR M R SEED NAME=F,F.. ..  -> DIR/ubm.txt, t.txt,
      plda.txt and anti.txt made from HTK feature files: a diagonal GMM by EM,
      random T matrices, a PLDA from the utterances' i-vectors (each NAME a
      speaker); speakers named anti* become one anti-speaker per utterance
  vprint_reference.py scores DIR TEST NAME=F,F.. ..     -> "NAME:score" of the
      test utterance against each speaker's mean i-vector
FRAMES, MEANS and TEST hold one vector per line."""
import sys

import numpy as np


def tokens(path):
    with open(path) as f:
        return f.read().split()


def read_ubm(path):
    t = tokens(path)
    i, m, d = 0, None, None
    while m is None or d is None:
        if t[i] == "<mixtures>":
            m, i = int(t[i + 1]), i + 2
        elif t[i] == "<dim>":
            d, i = int(t[i + 1]), i + 2
        else:
            i += 1
    blocks = {}
    while t[i] != "</DiagGMM>":
        n = {"<GCONSTS>": m, "<WEIGHTS>": m, "<MEANS_INVVARS>": m * d, "<INV_VARS>": m * d}.get(t[i])
        if n is None:
            i += 1
            continue
        blocks[t[i]] = np.array(t[i + 2:i + 2 + n], float)
        i += 3 + n
    return blocks["<GCONSTS>"], blocks["<MEANS_INVVARS>"].reshape(m, d), blocks["<INV_VARS>"].reshape(m, d)


def read_t(path):
    t = tokens(path)
    sizes, i = {}, 0
    while t[i] != "<M>":
        if t[i] in ("<fea_dim>", "<cols>", "<nmixture>"):
            sizes[t[i]], i = int(t[i + 1]), i + 2
        else:
            i += 1
    d, r, m = sizes["<fea_dim>"], sizes["<cols>"], sizes["<nmixture>"]
    i += 1
    mats = []
    for _ in range(m):
        mats.append(np.array(t[i + 1:i + 1 + d * r], float).reshape(d, r))
        i += 2 + d * r
    assert t[i] == "<SigmaInv>"
    sinv = np.array(t[i + 2:i + 2 + m * d], float).reshape(m, d)
    i += 3 + m * d
    offset = float(t[i + 1]) if i < len(t) and t[i] == "<IvectorOffset>" else 0.0
    return np.array(mats), sinv, offset


def vectors(path):
    with open(path) as f:
        return np.array([[float(v) for v in line.split()] for line in f if line.strip()])


def ivector(ubm, tfile, frames, norm):
    x = vectors(frames) if frames != "-" else None
    return extract(read_ubm(ubm), read_t(tfile), x, norm)


def extract(ubm, tmat, x, norm=False):
    gconst, means_invvars, inv_vars = ubm
    t, sinv, offset = tmat
    r = t.shape[2]
    if x is None:
        x = np.zeros((0, means_invvars.shape[1]))
    ll = gconst + x @ means_invvars.T - 0.5 * (x * x) @ inv_vars.T
    post = np.exp(ll - ll.max(axis=1, keepdims=True)) if len(x) else ll
    post = post / post.sum(axis=1, keepdims=True) if len(x) else post
    n = post.sum(axis=0)
    f = post.T @ x
    precision = np.eye(r)
    linear = np.zeros(r)
    for c in range(t.shape[0]):
        ts = t[c].T * sinv[c]
        precision += n[c] * ts @ t[c]
        linear += ts @ f[c]
    linear[0] += offset
    w = np.linalg.solve(precision, linear)
    w[0] -= offset
    if norm:
        w = w / np.linalg.norm(w)
    return w


def read_plda(path):
    t = tokens(path)
    mats, i = {}, 0
    for tag in ("Mu", "Sigma", "V"):
        assert t[i] == tag
        rows, cols = int(t[i + 1]), int(t[i + 2])
        mats[tag] = np.array(t[i + 3:i + 3 + rows * cols], float).reshape(rows, cols)
        i += 3 + rows * cols
    return mats["Mu"][0], mats["Sigma"], mats["V"]


def mi_scores(model, means, x):
    mu, sigma, v = model
    sb = v @ v.T
    st = sb + sigma
    ist = np.linalg.inv(st)
    s = st - sb @ ist @ sb
    q = ist - np.linalg.inv(s)
    p = ist @ sb @ np.linalg.inv(s)
    b = x - mu
    return [(m - mu) @ q @ (m - mu) + b @ q @ b + 2 * b @ p @ (m - mu) for m in means]


def plda(path, means, test):
    return mi_scores(read_plda(path), vectors(means), vectors(test)[0])


def htk(path):
    """Frames of an HTK parameter file (big-endian floats)."""
    with open(path, "rb") as f:
        data = f.read()
    n, _, size, _ = np.frombuffer(data[:12], dtype=">i4,>i4,>i2,>i2")[0]
    return np.frombuffer(data[12:12 + n * size], dtype=">f4").reshape(n, size // 4).astype(float)


def groups(args):
    return [(a.split("=")[0], [htk(f) for f in a.split("=")[1].split(",")]) for a in args]


def fmt(values):
    return " ".join("%.8g" % v for v in values)


def train(out, m, r, seed, speakers):
    x = np.concatenate([u for _, utts in speakers for u in utts])
    d = x.shape[1]
    gvar = x.var(axis=0)
    means = x[np.linspace(0, len(x) - 1, m).astype(int)].copy()
    var = np.tile(gvar, (m, 1))
    w = np.full(m, 1.0 / m)
    for _ in range(15):
        ll = np.log(w) - 0.5 * (np.log(2 * np.pi * var).sum(1) + (((x[:, None, :] - means) ** 2) / var).sum(2))
        post = np.exp(ll - ll.max(1, keepdims=True))
        post /= post.sum(1, keepdims=True)
        n = post.sum(0) + 1e-6
        w = n / n.sum()
        means = (post.T @ x) / n[:, None]
        var = np.maximum((post.T @ (x * x)) / n[:, None] - means ** 2, 0.01 * gvar)
    gconst = np.log(w) - 0.5 * (d * np.log(2 * np.pi) + np.log(var).sum(1) + (means ** 2 / var).sum(1))
    with open(out + "/ubm.txt", "w") as f:
        f.write("<mixtures> %d <dim> %d\n<DiagGMM>\n<GCONSTS> [ %s ]\n<WEIGHTS> [ %s ]\n" % (m, d, fmt(gconst), fmt(w)))
        f.write("<MEANS_INVVARS> [\n%s ]\n" % "\n".join(fmt(row) for row in means / var))
        f.write("<INV_VARS> [\n%s ]\n</DiagGMM>\n" % "\n".join(fmt(row) for row in 1 / var))
    rng = np.random.default_rng(seed)
    t = rng.normal(0, 0.5, (m, d, r)) * np.sqrt(var)[:, :, None]
    with open(out + "/t.txt", "w") as f:
        f.write("<fea_dim> %d <cols> %d <nmixture> %d\n<M>\n" % (d, r, m))
        for c in range(m):
            f.write("[\n%s ]\n" % "\n".join(fmt(row) for row in t[c]))
        f.write("<SigmaInv> [\n%s ]\n" % "\n".join(fmt(row) for row in 1 / var))
    ubm, tmat = read_ubm(out + "/ubm.txt"), read_t(out + "/t.txt")
    ivs = [(name, np.array([extract(ubm, tmat, u) for u in utts])) for name, utts in speakers]
    classes = [v for name, v in ivs if not name.startswith("anti")] + [v[i:i + 1] for name, v in ivs if name.startswith("anti") for i in range(len(v))]
    allv = np.concatenate(classes)
    mu = allv.mean(0)
    within = sum(((c - c.mean(0)).T @ (c - c.mean(0))) for c in classes) / len(allv)
    within += 1e-3 * np.trace(within) / r * np.eye(r) + 1e-6 * np.eye(r)
    between = np.cov(np.array([c.mean(0) for c in classes]).T, bias=True) + 1e-3 * np.eye(r)
    v = np.linalg.cholesky(between)
    with open(out + "/plda.txt", "w") as f:
        for tag, mat in (("Mu", mu[None, :]), ("Sigma", within), ("V", v)):
            f.write("%s %d %d\n%s\n" % (tag, mat.shape[0], mat.shape[1], "\n".join(fmt(row) for row in mat)))
    with open(out + "/anti.txt", "w") as f:
        f.write("ivct_dim %d\n" % r)
        k = 0
        for name, vs in ivs:
            if name.startswith("anti"):
                for iv in vs:
                    k += 1
                    f.write("<name> %s%d 1 1 1\n%s\n%s\n" % (name, k, fmt(iv), fmt(iv)))


def scores(out, test, speakers):
    ubm, tmat = read_ubm(out + "/ubm.txt"), read_t(out + "/t.txt")
    x = extract(ubm, tmat, htk(test))
    means = [np.mean([extract(ubm, tmat, u) for u in utts], axis=0) for _, utts in speakers]
    return ["%s:%.6f" % (name, s) for (name, _), s in zip(speakers, mi_scores(read_plda(out + "/plda.txt"), means, x))]


if __name__ == "__main__":
    if sys.argv[1] == "train":
        train(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), groups(sys.argv[6:]))
        sys.exit(0)
    if sys.argv[1] == "scores":
        print(" ".join(scores(sys.argv[2], sys.argv[3], groups(sys.argv[4:]))))
        sys.exit(0)
    if sys.argv[1] == "ivector":
        out = ivector(sys.argv[2], sys.argv[3], sys.argv[4], len(sys.argv) > 5)
    else:
        out = plda(sys.argv[2], sys.argv[3], sys.argv[4])
    print(" ".join("%.9g" % v for v in out))
