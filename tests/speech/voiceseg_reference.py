"""Runs the voiced-segment pipeline on a contour, written independently
with numpy, and prints the resulting f0 and energy contours.

Usage: voiceseg_reference.py CONTOUR ENERGY_THRESH RATIO MAX_SEG MIN_DUR PLS

CONTOUR holds one "f0 energy" pair per line. Steps: energy shift by the
integer part of the smallest positive energy below 32700; leading and
trailing trim (f0 < 50 or energy < thresh); runs of non-zero f0 starting at
a positive value; removal of runs whose mean energy is below ratio x the
longest run's; removal of runs shorter than MIN_DUR; merging of the closest
neighbours down to MAX_SEG with linear f0 across the gap; a joining pass
with gap limit 0; per run a 5-point median (runs of 6 or more), f0 steps,
pulse replacement and a 5-point mean of the steps (runs of 7 or more),
re-integration keeping the run's sum and a 3-point mean (runs of 6 or
more); then log f0 and log energy minus their means over each run's
frames but the last, unvoiced f0 as -1e10. Prints "f0 energy" per frame.
"""
import sys

import numpy as np


def main():
    path = sys.argv[1]
    thresh, ratio = float(sys.argv[2]), float(sys.argv[3])
    max_seg, min_dur, pls = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    data = np.loadtxt(path, ndmin=2)
    f0, e = data[:, 0].copy(), data[:, 1].copy()
    n = len(f0)
    pos = e[(e > 0) & (e < 32700)]
    e -= np.floor(pos.min()) if len(pos) else 32700
    for i in range(n):
        if f0[i] >= 50 and e[i] >= thresh:
            break
        f0[i] = 0
    for i in range(n - 1, 0, -1):
        if f0[i] >= 50 and e[i] >= thresh:
            break
        f0[i] = 0
    segs = []
    i = 0
    while i < n:
        if f0[i] > 0:
            j = i
            while j + 1 < n and f0[j + 1] != 0:
                j += 1
            segs.append([i, j, 0.0])
            i = j + 1
        else:
            i += 1
    for s in segs:
        s[2] = np.float32(np.float32(e[s[0]:s[1] + 1].sum()) / np.float32(s[1] - s[0] + 1))
    if segs:
        longest = max(segs, key=lambda s: (s[1] - s[0], -s[0]))
        ref = ratio * float(longest[2])
        for s in [s for s in segs if float(s[2]) < ref]:
            f0[s[0]:s[1] + 1] = 0
            segs.remove(s)
    for s in [s for s in segs if s[1] - s[0] + 1 < min_dur]:
        f0[s[0]:s[1] + 1] = 0
        segs.remove(s)

    def join(k):
        a, b = segs[k], segs[k + 1]
        for g in range(a[1] + 1, b[0]):
            f0[g] = f0[a[1]] + (g - a[1]) * (f0[b[0]] - f0[a[1]]) / (b[0] - a[1])
        gap = e[a[1] + 1:b[0]].sum()
        la, lb = a[1] - a[0] + 1, b[1] - b[0] + 1
        a[2] = np.float32((float(np.float32(la * a[2])) + gap + float(np.float32(lb * b[2]))) / (b[1] - a[0] + 1))
        a[1] = b[1]
        del segs[k + 1]

    while len(segs) > max_seg and len(segs) >= 2:
        gaps = [segs[k + 1][0] - segs[k][1] for k in range(len(segs) - 1)]
        join(int(np.argmin(gaps)))
    k = 0
    while k + 1 < len(segs):
        if segs[k + 1][0] - segs[k][1] - 1 <= 0:
            join(k)
        k += 1

    d = np.zeros(n)
    for s0, s1, _ in segs:
        if s1 - s0 >= 5:
            x = f0[s0:s1 + 1].copy()
            med = [np.median(x[k:k + 5]) for k in range(len(x) - 4)]
            f0[s0 + 2:s1 - 1] = med
            f0[s0:s0 + 2] = med[0]
            f0[s1 - 1:s1 + 1] = med[-1]
    for s0, s1, _ in segs:
        d[s0:s1] = np.diff(f0[s0:s1 + 1])
    for s0, s1, _ in segs:
        if (s1 - 1) - s0 <= 4:
            continue
        st = d[s0:s1].copy()
        m = len(st)
        small = np.abs(st) <= pls
        refm = st[small].mean() if small.any() else 0.0
        out = st.copy()
        for k in range(m):
            if abs(st[k]) < pls:
                continue
            ok = lambda j: 0 <= j < m and abs(st[j]) < pls // 2
            taken = [st[j] for j in range(k - 1, k - 5, -1) if ok(j)][:2]
            for j in range(k + 1, k + 5):
                if j == k + 4 and len(taken) >= 5:
                    break
                if ok(j):
                    taken.append(st[j])
            out[k] = np.mean(taken) if len(taken) >= 2 else refm
        padded = np.concatenate([[out[0]] * 2, out, [out[-1]] * 2])
        d[s0:s1] = [padded[k:k + 5].sum() / 5.0 for k in range(m)]
    for s0, s1, _ in segs:
        total = f0[s0:s1 + 1].sum()
        for k in range(s0, s1):
            f0[k + 1] = f0[k] + d[k]
        f0[s0:s1 + 1] += (total - f0[s0:s1 + 1].sum()) / (s1 - s0 + 1)
        if s1 - s0 > 4:
            x = np.concatenate([[f0[s0]], f0[s0:s1 + 1], [f0[s1]]])
            f0[s0:s1 + 1] = [(x[k] + x[k + 1] + x[k + 2]) / 3.0 for k in range(s1 - s0 + 1)]
    lf = np.where(f0 > 0, np.log(np.abs(f0) + (f0 == 0)), np.where(f0 < 0, -np.log(np.abs(f0) + (f0 == 0)), 0.0))
    le = np.where(e >= 1, np.log(np.maximum(e, 1)), 0.0)
    idx = [k for s0, s1, _ in segs for k in range(s0, s1)]
    mf = lf[idx].mean() if idx else 0.0
    me = le[idx].mean() if idx else 0.0
    lf = np.where(lf == 0, -1e10, lf - mf)
    le = le - me
    for a, b in zip(lf, le):
        print("%.12g %.12g" % (a, b))


if __name__ == "__main__":
    main()
