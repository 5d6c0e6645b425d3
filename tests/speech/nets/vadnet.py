"""Trains the small speech/silence networks of the VAD tests from labelled
front-end frames and writes them with the project's model writers.

usage: vadnet.py KIND TRAIN OUTDIR [CONTEXT]
TRAIN: int32 N, int32 d, N x d float32 frames (in stream order), N uint8
labels (1 speech).
KIND dnn: a DNN-stage network over CONTEXT frames on each side (window rows
as the DNN stage builds them, dimension-major): OUTDIR/net (float text,
sigmoid hidden layer, softmax over [silence, speech]) and OUTDIR/trans.
KIND user: as dnn, over the four features that a multi-layer detector's
"USER" layer computes from each window; TRAIN then holds the windows'
samples as the frames.
KIND mlp: the MLP detector's files for CONTEXT frames on each side of
static and delta blocks of d / 2 values: OUTDIR/norm (mean, scale) and
OUTDIR/weight ("weigvec" W1^T, "weigvec" W2^T, "biasvec" b1, "biasvec" b2);
outputs [silence, speech]."""
import os
import struct
import sys

import numpy as np

import netfiles as nf

f32 = np.float32
HIDDEN = 8


def read_train(path):
    data = open(path, "rb").read()
    n, d = struct.unpack_from("<ii", data)
    x = np.frombuffer(data, dtype="<f4", count=n * d, offset=8).reshape(n, d).astype(np.float64)
    y = np.frombuffer(data, dtype=np.uint8, count=n, offset=8 + 4 * n * d).astype(np.float64)
    return x, y


def windows(x, ctx, order):
    """Rows of 2 ctx + 1 frames around each frame, edges repeated."""
    n = x.shape[0]
    rows = []
    for c in range(n):
        idx = np.clip(c + np.arange(-ctx, ctx + 1), 0, n - 1)
        rows.append(order(x[idx]))
    return np.stack(rows)


def fit(X, y, seed=5, steps=1500, lr=0.05):
    """Sigmoid hidden layer and a two-way softmax, full-batch Adam on the
    cross entropy with balanced class weights."""
    rng = np.random.default_rng(seed)
    n, d = X.shape
    W1 = rng.standard_normal((d, HIDDEN)) / np.sqrt(d)
    b1 = np.zeros(HIDDEN)
    W2 = rng.standard_normal((HIDDEN, 2)) / np.sqrt(HIDDEN)
    b2 = np.zeros(2)
    T = np.stack([1 - y, y], axis=1)
    w = np.where(y > 0.5, 0.5 / max(y.mean(), 1e-3), 0.5 / max(1 - y.mean(), 1e-3))[:, None] / n
    params = [W1, b1, W2, b2]
    m = [np.zeros_like(p) for p in params]
    v = [np.zeros_like(p) for p in params]
    for t in range(1, steps + 1):
        H = 1 / (1 + np.exp(-(X @ W1 + b1)))
        Z = H @ W2 + b2
        Z -= Z.max(axis=1, keepdims=True)
        P = np.exp(Z)
        P /= P.sum(axis=1, keepdims=True)
        G = (P - T) * w
        gW2, gb2 = H.T @ G, G.sum(axis=0)
        GH = G @ W2.T * H * (1 - H)
        gW1, gb1 = X.T @ GH, GH.sum(axis=0)
        for i, g in enumerate((gW1, gb1, gW2, gb2)):
            m[i] = 0.9 * m[i] + 0.1 * g
            v[i] = 0.999 * v[i] + 0.001 * g * g
            params[i] -= lr * (m[i] / (1 - 0.9 ** t)) / (np.sqrt(v[i] / (1 - 0.999 ** t)) + 1e-8)
    acc = ((P[:, 1] > 0.5) == (y > 0.5)).mean()
    return params, acc


def user_features(windows):
    """log energy, mean crossings, energy over the start level and over the
    loudest window, with the running statistics of one stream."""
    out = []
    max_e, log_max, count, start = f32(100000), f32(5), 0, f32(0)
    for x in windows.astype(f32):
        n = x.size
        mean = f32(x.sum(dtype=f32) / f32(n))
        e = f32(f32((x * x).sum(dtype=f32)) - f32(n) * mean * mean)
        if e <= 0:
            e = f32(1)
        le = np.log10(e)
        if e > max_e:
            max_e, log_max = e, le
        count += 1
        if count <= 5:
            start = f32((e + f32(count - 1) * start) / f32(count))
            if count == 5:
                start = np.log10(start)
        cross = 0.0
        if e > 1 and n >= 2:
            a, b = x[:-1], x[1:]
            cross = (((a < mean) & (mean < b)) | ((a > mean) & (mean > b))).sum() / n
        over_start = le - start if count >= 5 else le - np.log10(start)
        out.append([le, cross, over_start, le - log_max])
    return np.array(out, dtype=np.float64)


def text_block(name, values):
    return "%s %d\n%s\n" % (name, values.size, nf.text_values(values))


def main():
    kind, train, out = sys.argv[1], sys.argv[2], sys.argv[3]
    ctx = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    x, y = read_train(train)
    os.makedirs(out, exist_ok=True)
    if kind == "user":
        x = user_features(x)
    if kind in ("dnn", "user"):
        X = windows(x, ctx, lambda w: w.T.ravel())
        mean, std = X.mean(axis=0), X.std(axis=0) + 1e-3
        (W1, b1, W2, b2), acc = fit((X - mean) / std, y)
        layers = [(W1.T.astype(f32), b1.astype(f32), 0), (W2.T.astype(f32), b2.astype(f32), 1)]
        open(os.path.join(out, "net"), "wb").write(nf.float_net(layers, False))
        open(os.path.join(out, "trans"), "wb").write(nf.float_trans((-mean).astype(f32), (1 / std).astype(f32), False))
    elif kind == "mlp":
        s = x.shape[1] // 2
        mean, std = x.mean(axis=0), x.std(axis=0) + 1e-3
        xn = (x - mean) / std
        X = windows(xn, ctx, lambda w: np.concatenate([w[:, :s].ravel(), w[:, s:2 * s].ravel()]))
        (W1, b1, W2, b2), acc = fit(X, y)
        with open(os.path.join(out, "norm"), "w") as fo:
            fo.write(text_block("mean", mean) + text_block("scale", 1 / std))
        with open(os.path.join(out, "weight"), "w") as fo:
            fo.write(text_block("weigvec", W1.T) + text_block("weigvec", W2.T) + text_block("biasvec", b1) +
                     text_block("biasvec", b2))
    else:
        sys.exit("unknown kind " + kind)
    print("accuracy %.3f" % acc)


if __name__ == "__main__":
    main()
