#!/usr/bin/python3
"""Independent voiceprint arithmetic in double precision, from the model
files themselves:
  vprint_reference.py ivector UBM TFILE FRAMES [norm]  -> the i-vector
  vprint_reference.py plda PLDA MEANS TEST              -> one MI score per mean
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
    gconst, means_invvars, inv_vars = read_ubm(ubm)
    t, sinv, offset = read_t(tfile)
    r = t.shape[2]
    x = vectors(frames) if frames != "-" else np.zeros((0, means_invvars.shape[1]))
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


def plda(path, means, test):
    t = tokens(path)
    mats, i = {}, 0
    for tag in ("Mu", "Sigma", "V"):
        assert t[i] == tag
        rows, cols = int(t[i + 1]), int(t[i + 2])
        mats[tag] = np.array(t[i + 3:i + 3 + rows * cols], float).reshape(rows, cols)
        i += 3 + rows * cols
    mu, sigma, v = mats["Mu"][0], mats["Sigma"], mats["V"]
    sb = v @ v.T
    st = sb + sigma
    ist = np.linalg.inv(st)
    s = st - sb @ ist @ sb
    q = ist - np.linalg.inv(s)
    p = ist @ sb @ np.linalg.inv(s)
    b = vectors(test)[0] - mu
    return [(m - mu) @ q @ (m - mu) + b @ q @ b + 2 * b @ p @ (m - mu) for m in vectors(means)]


if __name__ == "__main__":
    if sys.argv[1] == "ivector":
        out = ivector(sys.argv[2], sys.argv[3], sys.argv[4], len(sys.argv) > 5)
    else:
        out = plda(sys.argv[2], sys.argv[3], sys.argv[4])
    print(" ".join("%.9g" % v for v in out))
