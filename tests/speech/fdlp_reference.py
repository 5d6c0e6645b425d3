"""Independent numpy computation of the FDLP cepstra of one block.

Usage: fdlp_reference.py PCM_FILE [PREEMPH]

PCM_FILE holds little-endian 16-bit mono samples at 16 kHz (25 ms window,
10 ms step, DCT band 20 to 7600 Hz). Prints one line per frame with its 12
cepstra. No dither: the front end's dither of 1e-4 is far below the
comparison's tolerance.

Computed in double precision with other means than the front end's: the DCT
from a mirrored complex FFT, the autocorrelation with np.correlate, the
predictor from a dense solve of the normal equations, the envelope from the
frequency response of the predictor polynomial.
"""
import sys

import numpy as np


def hz2mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    return np.where(hz < 1000, hz / 66.666664, 15 + np.log(np.maximum(hz, 1e-9) / 1000) / 0.06875181714678862)


def dct_ortho(x):
    n = len(x)
    v = np.fft.fft(np.concatenate([x, x[::-1]]))[:n]
    c = np.real(np.exp(-1j * np.pi * np.arange(n) / (2 * n)) * v) / 2 * np.sqrt(2.0 / n)
    c[0] /= np.sqrt(2.0)
    return c


def main():
    pcm = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
    preemph = float(sys.argv[2]) if len(sys.argv) > 2 else 0.97
    fs, win, step = 16000.0, 400, 160
    m = len(pcm)
    n = win + step * ((m - win) // step)
    x = pcm[:n].copy()
    if preemph != 0:
        x = np.concatenate([[x[0] * (1 - preemph)], x[1:] - preemph * x[:-1]])
    p2 = 2 * step
    x = np.concatenate([x[:p2][::-1], x, x[-p2:][::-1]])
    big_n = len(x)
    d = dct_ortho(x)
    lo = int(20 * 2 * big_n / fs)
    hi = int(7600 * 2 * big_n / fs + 0.5)
    d = d[lo:hi]
    k = len(d)
    top = hz2mel(8000.0)
    nb = int(np.ceil(top)) + 1
    mel = hz2mel(np.arange(k) * 8000.0 / (k - 1))
    order = int(round(k * 160 / fs))
    g = fs * 20 / 8000
    h = int(np.floor(big_n / g))
    q = max(order + 1, h)
    envs = []
    for i in range(nb):
        c = i * top / (nb - 1)
        wts = np.exp(-0.5 * (mel - c) ** 2)
        idx = np.nonzero(wts >= 0.003981071)[0]
        r = wts[idx] * d[idx]
        ac = np.correlate(r, r, "full")[len(r) - 1:] / len(r)
        ac = np.concatenate([ac, np.zeros(max(0, order + 1 - len(ac)))])
        toe = np.array([[ac[abs(a - b)] for b in range(order)] for a in range(order)])
        a = np.concatenate([[1.0], np.linalg.solve(toe, -ac[1:order + 1])])
        resp = np.fft.rfft(a, 2 * q - 2)[:q]
        envs.append(2.0 / np.abs(resp) ** 2)
    w = int(np.floor(400 / g))
    o = int(np.floor((400 - 160) / g))
    hop = w - o
    t_n = q // hop - 1
    ham = np.hamming(w)
    energy = np.zeros((nb, t_n))
    for b, e in enumerate(envs):
        e = np.concatenate([e, np.zeros(w)])
        for t in range(t_n):
            energy[b, t] = np.dot(ham, e[t * hop:t * hop + w])
    ceps = 12
    i = np.arange(ceps)[:, None]
    j = np.arange(nb)[None, :]
    basis = np.sqrt(2.0 / nb) * np.cos(np.pi * i * (2 * j + 1) / (2 * nb))
    basis[0] /= np.sqrt(2.0)
    cep = basis @ np.log(energy)
    lift = np.array([1.0] + [r ** 0.6 for r in range(2, ceps)] + [0.0])
    cep *= lift[:, None]
    for t in range(2, t_n - 2):
        print(" ".join("%.9g" % v for v in cep[:, t]))


main()
