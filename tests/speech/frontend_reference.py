"""Independent numpy computation of the linear-prediction front-end kinds.

Usage: frontend_reference.py PCM_FILE 'KEY=VALUE;KEY=VALUE;...'

PCM_FILE holds little-endian 16-bit mono samples; the second argument is the
front end's configuration text (keys read with their default when absent).
Prints one line per frame: the statics (cepstra, then c0 with _0, then log
energy with _E), followed by the regression blocks of _D, _A and _T.

Computed in double precision with other means than the front end's own: a
numpy real FFT, triangular filters by interpolation, the autocorrelation as the
inverse DFT of the mirrored auditory spectrum, the predictor from a dense
solve of the normal equations, and the cepstrum of 1/A(z) from the log of its
frequency response.
"""
import sys

import numpy as np

LOG_KINDS = {"LPC", "LPREFC", "LPCEPSTRA", "IREFC", "USER", "DISCRETE"}
NO_LOG_KINDS = {"MELSPEC", "PLP"}


def main():
    pcm = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
    cfg = dict(kv.split("=", 1) for kv in sys.argv[2].split(";") if kv)

    def num(key, default):
        return float(cfg.get(key, default))

    def flag(key, default):
        return int(cfg.get(key, default)) == 1

    parts = cfg.get("TARGETKIND", "PLP_0_D_A_T").split("_")
    base, quals = parts[0], set(parts[1:])
    if base == "LPDELCEP":
        base, quals = "LPCEPSTRA", quals | {"D"}
    if base not in LOG_KINDS | NO_LOG_KINDS:
        sys.exit("kind %s is not a linear-prediction kind" % base)
    period = num("SOURCERATE", 625)
    fs = 1e7 / period
    win = int(num("WINDOWSIZE", 250000) / period)
    step = int(num("TARGETRATE", 100000) / period)
    chans = int(num("NUMCHANS", 20))
    ceps = int(num("NUMCEPS", 12))
    lifter = int(num("CEPLIFTER", 22))
    order = int(num("LPCORDER", 12))
    preemph = num("PREEMCOEF", 0.97)
    cepscale = num("CEPSCALE", 1.0)
    compress = num("COMPRESSFACT", 0.33)
    lo, hi = num("LOFREQ", -1), num("HIFREQ", -1)

    # Windows, DC removal, energy, pre-emphasis, Hamming.
    frames = np.lib.stride_tricks.sliding_window_view(pcm, win)[::step].copy()
    if flag("ZMEANSOURCE", 0):
        frames -= frames.mean(axis=1, keepdims=True)
    raw_energy = flag("RAWENERGY", 1)
    energy = (frames**2).sum(axis=1)
    if preemph != 0:
        first = frames[:, :1] * (1 - preemph)
        frames = np.hstack([first, frames[:, 1:] - preemph * frames[:, :-1]])
    if flag("USEHAMMING", 1):
        frames = frames * np.hamming(win)
    if not raw_energy:
        energy = (frames**2).sum(axis=1)

    # Spectrum and triangular mel filters between the band edges; DC and
    # Nyquist take no part.
    nfft = 2
    while nfft < win:
        nfft *= 2
    if flag("DOUBLEFFT", 0):
        nfft *= 2
    spec = np.abs(np.fft.rfft(frames, nfft))
    if flag("USEPOWER", 0):
        spec = spec**2

    def mel(hz):
        return 1127.0 * np.log(1.0 + hz / 700.0)

    first_bin, last_bin = 1, nfft // 2 - 1
    mlo, mhi = 0.0, mel(fs / 2)
    if lo >= 0:
        mlo = mel(lo)
        first_bin = max(1, int(lo * nfft / fs + 1.5))
    if hi >= 0:
        mhi = mel(hi)
        last_bin = min(nfft // 2 - 1, int(hi * nfft / fs + 0.5) - 1)
    bins = np.arange(first_bin, last_bin + 1)
    bin_mel = mel(bins * fs / nfft)
    centres = mlo + (mhi - mlo) * np.arange(chans + 2) / (chans + 1)
    weights = np.array(
        [np.interp(bin_mel, centres[j - 1 : j + 2], [0.0, 1.0, 0.0], left=0.0, right=0.0) for j in range(1, chans + 1)]
    )
    fbank = spec[:, bins] @ weights.T
    if base in LOG_KINDS:
        fbank = np.log(np.maximum(fbank, 1.0))

    # Equal loudness and intensity-loudness compression.
    f2 = (700.0 * (np.exp(centres[1 : chans + 1] / 1127.0) - 1.0)) ** 2
    loud = (f2 / (f2 + 1.6e5)) ** 2 * (f2 + 1.44e6) / (f2 + 9.61e6)
    aud = (np.maximum(fbank, 1.0) * loud) ** compress
    aud = np.hstack([aud[:, :1], aud, aud[:, -1:]])

    # Autocorrelation: inverse DFT of the even spectrum of 2 (chans + 1) points.
    mirrored = np.hstack([aud, aud[:, -2:0:-1]])
    r = np.fft.ifft(mirrored, axis=1).real[:, : order + 1]

    out = []
    nresp = 8192
    for t in range(len(frames)):
        toeplitz = r[t, np.abs(np.subtract.outer(np.arange(order), np.arange(order)))]
        a = np.linalg.solve(toeplitz, -r[t, 1 : order + 1])
        err = r[t, 0] + a @ r[t, 1 : order + 1]
        # Cepstrum of 1/A(z), A minimum phase: minus that of A.
        resp = np.fft.fft(np.concatenate([[1.0], a]), nresp)
        log_a = np.log(np.abs(resp)) + 1j * np.unwrap(np.angle(resp))
        cep = -np.fft.ifft(log_a).real[1 : ceps + 1]
        if lifter >= 1:
            cep = cep * (1 + lifter / 2.0 * np.sin(np.pi * np.arange(1, ceps + 1) / lifter))
        row = list(cep * cepscale)
        if "0" in quals:
            row.append(np.log(err) * cepscale)
        if "E" in quals:
            row.append(np.log(energy[t]) if energy[t] >= 2.45e-308 else -1e10)
        out.append(row)
    out = np.array(out)

    # Regression blocks with the first and last frames repeated beyond the ends.
    def regress(block, half):
        n = len(block)
        idx = np.arange(n)
        acc = sum(i * (block[np.minimum(idx + i, n - 1)] - block[np.maximum(idx - i, 0)]) for i in range(1, half + 1))
        return acc / (2.0 * sum(i * i for i in range(1, half + 1)))

    blocks = [out]
    for qual, key in (("D", "DELTAWINDOW"), ("A", "ACCWINDOW"), ("T", "THIRDWINDOW")):
        if qual not in quals:
            break
        blocks.append(regress(blocks[-1], int(num(key, 2))))
    for row in np.hstack(blocks):
        print(" ".join("%.10g" % v for v in row))


main()
