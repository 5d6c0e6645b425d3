"""Writers of the LSTM model files (binary kinds F, I32, I16, I8 and the text
forms) and a reference of the LSTM forward pass that follows the library's
arithmetic step by step: float32 element-wise steps, float dot products summed
in index order, Q20/Q12 integer rules, the C library's exp/tanh/tanhf."""
import ctypes
import math

import numpy as np

from netfiles import (f32, floats, header, i16, i32, trailer, u8, text_values, f32_dot_rows, ann_softmax_log,
                      label_counts, wrap32)

_libm = ctypes.CDLL("libm.so.6")
_libm.tanhf.restype = ctypes.c_float
_libm.tanhf.argtypes = [ctypes.c_float]

KIND = {"F": 0, "I32": 1, "I16": 2, "I8": 3}


# ---- writers ----

def block(kind, a, scale=None, shift=None):
    """One value block. kind: f (float32), q20 (int32), q12 (int16),
    b8 (scale, shift, int8), b16 (shift, int16)."""
    a = np.atleast_2d(np.asarray(a))
    rows, cols = a.shape
    out = i16(rows) + i16(cols)
    if kind == "f":
        return out + floats(a)
    if kind == "q20":
        return out + a.astype("<i4").tobytes()
    if kind == "q12":
        return out + a.astype("<i2").tobytes()
    if kind == "b8":
        return out + floats([scale]) + i16(shift) + a.astype(np.int8).tobytes()
    return out + i16(shift) + a.astype("<i2").tobytes()


def lstm_net_bin(version, layers, out, end="[END]"):
    """layers: dicts Wx, Wr, b, pi, pf, po, Wp (arrays of the kind's codes;
    I8: Wx, Wr, Wp as (codes, scale, shift), peepholes (codes, shift), b float),
    skip (I8). out: dict W, b, softmax (I8: W as (codes, shift))."""
    k = version.split(".")[1]
    plain = {"F": "f", "I32": "q20", "I16": "q12"}.get(k)
    first_in = layers[0]["in"] if layers else out["in"]
    s = header("LSTM_NNET", "VER=1." + k) + i16(first_in) + i16(out["K"]) + u8(len(layers)) + u8(0)
    for l in layers:
        if k == "I16":
            s += floats([0.5])
        s += i16(l["in"]) + i16(l["R"]) + i16(l["N"])
        for key in ("Wx", "Wr", "b", "pi", "pf", "po", "Wp"):
            if k != "I8":
                s += block(plain, l[key])
            elif key == "b":
                s += block("f", l[key])
            elif key in ("pi", "pf", "po"):
                s += block("b16", l[key][0], shift=l[key][1])
            else:
                s += block("b8", l[key][0], scale=l[key][1], shift=l[key][2])
        if k == "I8":
            s += i16(l.get("skip", 0))
    if k == "I16":
        s += floats([0.25])
    s += i16(out["in"]) + i16(out["K"])
    if k == "I8":
        s += block("f", out["b"]) + block("b16", out["W"][0], shift=out["W"][1])
    else:
        s += block(plain, out["b"]) + block(plain, out["W"])
    return s + u8(out["softmax"]) + trailer(end)


def lstm_trans_bin(version, shift, scale):
    k = version.split(".")[1]
    kind = {"F": "f", "I32": "q20", "I16": "q12"}[k]
    return header("LSTM_TRANS", version) + block(kind, shift) + block(kind, scale) + trailer()


def lstm_net_text(layers, out):
    s = "<Nnet>\n"
    for l in layers:
        s += "<LstmProjectedStreamsFast> %d %d <ClipGradient> 5 <LearnRateCoef> 1 <BiasLearnRateCoef> 1\n" % (
            l["R"], l["in"])
        s += "<CellDim> %d <CellClip> 50\n" % l["N"]
        for key in ("Wx", "Wr", "b", "pi", "pf", "po", "Wp"):
            s += "[ %s ]\n" % text_values(l[key])
    s += "<AffineTransform> %d %d <LearnRateCoef> 1 <BiasLearnRateCoef> 1 <MaxNorm> 0\n[ %s ]\n[ %s ]\n" % (
        out["K"], out["in"], text_values(out["W"]), text_values(out["b"]))
    s += ("<Softmax> %d %d\n" % (out["K"], out["K"])) if out["softmax"] else "<Linear> 0 0\n"
    return (s + "</Nnet>\n").encode()


def lstm_trans_text(shift, scale):
    d = len(shift)
    return ("<Nnet>\n<AddShift> %d %d <LearnRateCoef> 0 [ %s ]\n<Rescale> %d %d <LearnRateCoef> 0 [ %s ]\n</Nnet>\n"
            % (d, d, text_values(shift), d, d, text_values(scale))).encode()


# ---- kernels ----

def c_sigmoid(x):
    """1 / (1 + exp(-x)), exp in double, the rest in float."""
    e = np.array([math.exp(-float(v)) for v in np.ravel(x)], dtype=np.float64).astype(f32).reshape(np.shape(x))
    return (f32(1) / (f32(1) + e)).astype(f32)


def c_tanh(x):
    return np.array([math.tanh(float(v)) for v in np.ravel(x)], dtype=np.float64).astype(f32).reshape(np.shape(x))


def fdot(A, B, Y=None):
    """Y + A B^T with every dot product summed in float from index 0."""
    d = f32_dot_rows(np.atleast_2d(A).astype(f32), np.atleast_2d(B).astype(f32))
    return d if Y is None else (Y + d).astype(f32)


def sat(v, bits):
    lo, hi = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    return np.clip(np.asarray(v, dtype=np.int64), lo, hi)


def p20(a, b):
    s = (np.asarray(a, dtype=np.int64) * np.asarray(b, dtype=np.int64) + (1 << 30)) >> 31
    return wrap32(sat(s, 32) << 11)


def dot20(A, B):
    """Q20 products of the rows of A (m x k) and B (n x k)."""
    A = np.atleast_2d(A).astype(np.int64)
    B = np.atleast_2d(B).astype(np.int64)
    k = A.shape[1]
    k8 = k // 8 * 8
    out = np.zeros((A.shape[0], B.shape[0]), dtype=np.int64)
    for i in range(A.shape[0]):
        for j in range(B.shape[0]):
            lanes = int(np.sum(sat((A[i, :k8] * B[j, :k8] + (1 << 30)) >> 31, 32))) if k8 else 0
            dot = int(wrap32((lanes << 11) & 0xffffffff))
            for t in range(k8, k):
                dot = int(wrap32(dot + int(wrap32((int(A[i, t]) * int(B[j, t])) >> 20))))
            out[i, j] = dot
    return out


def sig20(q):
    out = []
    for v in np.ravel(q):
        y = f32(-f32(int(v))) / f32(1048576.0)
        e = cephes_expf(f32(y))
        ef = f32(e * f32(1048576.0))
        t = 2**31 - 1 if ef >= f32(2147483647.0) else int(math.trunc(float(ef)))
        out.append((1 << 40) // (t + (1 << 20)))
    return np.array(out, dtype=np.int64).reshape(np.shape(q))


def cephes_expf(y):
    y = f32(min(max(y, f32(-88.3762626647949)), f32(88.3762626647949)))
    fx = f32(np.floor(f32(f32(y * f32(1.44269504088896341)) + f32(0.5))))
    r = f32(f32(y - f32(fx * f32(0.693359375))) - f32(fx * f32(-2.12194440e-4)))
    p = f32(f32(1.9875691500e-4) * r)
    for c in (1.3981999507e-3, 8.3334519073e-3, 4.1665795894e-2, 1.6666665459e-1):
        p = f32(f32(p + f32(c)) * r)
    p = f32(p + f32(5.0000001201e-1))
    e = f32(f32(f32(p * f32(r * r)) + r) + f32(1))
    k = int(fx) + 127
    return f32(e * np.array([k << 23], dtype=np.uint32).view(np.float32)[0])


def tanh20(q):
    out = []
    for v in np.ravel(q):
        t = f32(f32(_libm.tanhf(float(f32(int(v)) / f32(1048576.0)))) * f32(1048576.0))
        out.append(round_away(float(t)))
    return np.array(out, dtype=np.int64).reshape(np.shape(q))


def round_away(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def q12_round(x):
    return int(sat(round_away(float(x) * 4096.0), 16))


def dot12(A, B):
    A = np.atleast_2d(A).astype(np.int64)
    B = np.atleast_2d(B).astype(np.int64)
    return wrap32(A @ B.T) >> 12


def fixed(x, shift, lo, hi):
    """applyfixed: codes and the values they stand for."""
    m = f32(2 ** shift)
    p = (m * np.asarray(x, dtype=f32)).astype(f32)
    q = np.trunc(np.where(p > 0, (p + f32(0.5)).astype(f32), (p - f32(0.5)).astype(f32)))
    q = np.clip(q, lo, hi)
    return q.astype(np.int64), (q.astype(f32) * (f32(1) / m)).astype(f32)


def abt8(Aq, a_scale, a_shift, Bq, b_scale, b_shift, Y=None):
    factor = f32(f32(f32(a_scale) * f32(b_scale)) / f32(2 ** a_shift * 2 ** b_shift))
    dot = wrap32(np.atleast_2d(Aq).astype(np.int64) @ np.atleast_2d(Bq).astype(np.int64).T)
    v = (dot.astype(f32) * f32(1)).astype(f32) * factor
    v = v.astype(f32)
    return v if Y is None else (Y + v).astype(f32)


def diag8(D, S, v, shift):
    k = f32(f32(1) / f32(f32(2 ** shift) * f32(1024)))
    t = (((np.asarray(v).astype(f32) * np.asarray(S).astype(f32)).astype(f32) * k).astype(f32) * f32(1)).astype(f32)
    return (D + t).astype(f32)


def ann_softmax(row):
    e = np.exp((row - row.max()).astype(np.float64)).astype(f32)
    s = f32(0)
    for v in e:
        s = f32(s + v)
    return (e * f32(1.0 / float(s))).astype(f32)


# ---- forward pass ----

class Net:
    """kind: 0 float, 1 Q20, 2 Q12, 3 8-bit. layers: dicts in, R, N, Wx, Wr,
    b, pi, pf, po, Wp (the file's codes), skip. out: in, K, W, b, softmax."""

    def __init__(self, kind, layers, out, cache, clip=50.0, post_scale=1, linear=False, priors=None, skip=0, inner=0):
        self.kind, self.layers, self.out, self.cache = kind, layers, out, cache
        self.clip, self.post_scale, self.linear, self.priors = f32(abs(clip)), post_scale, linear, priors
        self.skip, self.inner = skip, inner
        dt = {0: f32, 1: np.int64, 2: np.int64, 3: f32}[kind]
        self.P = [np.zeros((cache + 2, 7 * l["N"] + l["R"]), dtype=dt) for l in layers]
        self.PF = [np.zeros((cache + 2, 7 * l["N"] + l["R"]), dtype=f32) for l in layers]
        self.saved = [None] * len(layers)
        self.first = True
        self.F = skip
        self.pending = []
        self.outs = []

    def feed(self, idx, x, shift, scale):
        self.F += 1
        if self.skip and self.F % (self.skip + 1) != 0:
            return
        n = min(len(x), self.layers[0]["in"] if self.layers else self.out["in"])
        x = ((x[:n] + shift[:n]).astype(f32) * scale[:n]).astype(f32)
        if self.kind == 1:
            x = np.array([sat(round_away(float(v) * 1048576.0), 32) for v in x], dtype=np.int64)
        elif self.kind == 2:
            x = np.array([q12_round(v) for v in x], dtype=np.int64)
        self.pending.append((idx, x))
        if len(self.pending) == self.cache:
            self.run(self.cache)

    def flush(self):
        self.run(len(self.pending))

    def start(self, li):
        if self.first:
            self.P[li][:] = 0
            self.PF[li][:] = 0
        else:
            self.P[li][0] = self.saved[li]

    def run(self, T):
        if T == 0:
            return
        X = np.stack([x for _, x in self.pending])
        q = self.inner
        skipping = False
        for li, l in enumerate(self.layers):
            self.start(li)
            if self.kind == 0:
                X = self.plain_layer(li, l, X.astype(f32), T, False)
            elif self.kind == 1:
                X = self.plain_layer(li, l, X, T, True)
            elif self.kind == 2:
                X = self.q12_layer(li, l, X, T)
            else:
                X = self.i8_layer(li, l, X, T, skipping)
                if l.get("skip") == 1 and q:
                    skipping = True
            self.saved[li] = self.P[li][T].copy()
        dropping = self.kind == 3 and q != 0
        if dropping:
            X = X[[t - 1 for t in range(1, T + 1) if (self.F - T + t + q) % (q + 1) == 0]]
        Y = self.output(X) if X.shape[0] else X
        row = 0
        for k, (idx, _) in enumerate(self.pending):
            if dropping and (self.F + k + q - T + 1) % (q + 1) != 0:
                continue
            y = Y[row].astype(f32).copy()
            row += 1
            softmax = self.out["softmax"] and not self.linear
            if self.kind == 1:
                if softmax:
                    y = ann_softmax(y)
            else:
                if softmax:
                    y = ann_softmax_log(y)
                if self.priors is not None:
                    y = (y + self.priors).astype(f32)
            self.outs.append((idx, y))
        self.pending = []
        self.first = False

    def plain_layer(self, li, l, X, T, q20):
        N, R = l["N"], l["R"]
        P = self.P[li]
        if q20:
            one = 1 << 20
            G = wrap32(dot20(X, l["Wx"]) + l["b"])
        else:
            G = (fdot(X, l["Wx"]) + l["b"]).astype(f32)
        P[1:T + 1, :4 * N] = G
        for t in range(1, T + 1):
            pv, rw = P[t - 1], P[t]
            cp = pv[4 * N:5 * N]
            if q20:
                rw[:4 * N] = wrap32(rw[:4 * N] + dot20(pv[7 * N:], l["Wr"])[0])
                i = wrap32(rw[N:2 * N] + p20(cp, l["pi"]))
                f = wrap32(rw[2 * N:3 * N] + p20(cp, l["pf"]))
                i, f, g = sig20(i), sig20(f), tanh20(rw[:N])
                c = wrap32(p20(one, p20(g, i)) + p20(0, rw[4 * N:5 * N]))
                c = wrap32(p20(one, p20(cp, f)) + p20(one, c))
                c = np.clip(c, -52428800, 52428800)
                h = tanh20(c)
                o = sig20(wrap32(rw[3 * N:4 * N] + p20(c, l["po"])))
                m = wrap32(p20(one, p20(h, o)) + p20(0, rw[6 * N:7 * N]))
                r = dot20(m, l["Wp"])[0]
            else:
                rw[:4 * N] = fdot(pv[7 * N:], l["Wr"], rw[:4 * N][None, :])[0]
                i = (rw[N:2 * N] + (l["pi"] * cp).astype(f32)).astype(f32)
                f = (rw[2 * N:3 * N] + (l["pf"] * cp).astype(f32)).astype(f32)
                i, f, g = c_sigmoid(i), c_sigmoid(f), c_tanh(rw[:N])
                c = (g * i).astype(f32)
                c = ((cp * f).astype(f32) + c).astype(f32)
                c = np.clip(c, -self.clip, self.clip).astype(f32)
                h = c_tanh(c)
                o = c_sigmoid((rw[3 * N:4 * N] + (l["po"] * c).astype(f32)).astype(f32))
                m = (h * o).astype(f32)
                r = fdot(m, l["Wp"])[0]
            rw[:N], rw[N:2 * N], rw[2 * N:3 * N], rw[3 * N:4 * N] = g, i, f, o
            rw[4 * N:5 * N], rw[5 * N:6 * N], rw[6 * N:7 * N], rw[7 * N:] = c, h, m, r
        return P[1:T + 1, 7 * N:].copy()

    def q12_layer(self, li, l, X, T):
        N, R = l["N"], l["R"]
        P, PF = self.P[li], self.PF[li]
        P[1:T + 1, :4 * N] = sat(sat(dot12(X, l["Wx"]), 16) + l["b"], 16)
        clamp = lambda v: np.clip(v, f32(-8), f32(8)).astype(f32)
        for t in range(1, T + 1):
            pv, rw = P[t - 1], P[t]
            rw[:4 * N] = sat(rw[:4 * N] + dot12(pv[7 * N:], l["Wr"])[0], 16)
            cp = pv[4 * N:5 * N]
            rw[N:2 * N] = sat((rw[N:2 * N] * 4096 + l["pi"] * cp) >> 12, 16)
            rw[2 * N:3 * N] = sat((rw[2 * N:3 * N] * 4096 + l["pf"] * cp) >> 12, 16)
            tf = lambda v: (np.asarray(v).astype(f32) / f32(4096)).astype(f32)
            g, i, f, cpf = tf(rw[:N]), tf(rw[N:2 * N]), tf(rw[2 * N:3 * N]), tf(cp)
            i = clamp(c_sigmoid(i))
            f = clamp(c_sigmoid(f))
            g = clamp(c_tanh(g))
            c = clamp((g * i).astype(f32))
            c = clamp(((cpf * f).astype(f32) + c).astype(f32))
            h = clamp(c_tanh(c))
            rw[4 * N:5 * N] = [q12_round(v) for v in c]
            rw[3 * N:4 * N] = sat((rw[3 * N:4 * N] * 4096 + l["po"] * rw[4 * N:5 * N]) >> 12, 16)
            o = clamp(c_sigmoid(tf(rw[3 * N:4 * N])))
            m = clamp((h * o).astype(f32))
            rw[6 * N:7 * N] = [q12_round(v) for v in m]
            rw[7 * N:] = sat(dot12(rw[6 * N:7 * N], l["Wp"])[0], 16)
        return P[1:T + 1, 7 * N:].copy()

    def i8_layer(self, li, l, X, T, skipping):
        N, R = l["N"], l["R"]
        P = self.P[li]
        q, cs = self.inner, self.cache
        Xq, _ = fixed(X, 4, -128, 127)
        wq, ws, wsh = l["Wx"]
        P[1:T + 1, :4 * N] = (abt8(Xq, 1.0, 4, wq, ws, wsh) + l["b"]).astype(f32)
        for t in range(1, T + 1):
            n = self.F - T + t
            if skipping and (n + q) % (q + 1) != 0:
                continue
            pv, rw = P[t - 1], P[t]
            if skipping and cs != 1:
                v = n - q - 1
                I = 0 if v < 0 else v % cs
                if I != t - 1:
                    pv[4 * N:5 * N] = P[I, 4 * N:5 * N]
                    pv[7 * N:] = P[I, 7 * N:]
            rq, _ = fixed(pv[7 * N:], 4, -128, 127)
            wq, ws, wsh = l["Wr"]
            rw[:4 * N] = abt8(rq, 1.0, 4, wq, ws, wsh, rw[:4 * N][None, :])[0]
            cq, pv[4 * N:5 * N] = fixed(pv[4 * N:5 * N], 10, -32768, 32767)
            i = diag8(rw[N:2 * N], cq, l["pi"][0], l["pi"][1])
            f = diag8(rw[2 * N:3 * N], cq, l["pf"][0], l["pf"][1])
            i, f, g = c_sigmoid(i), c_sigmoid(f), c_tanh(rw[:N])
            c = (g * i).astype(f32)
            c = ((pv[4 * N:5 * N] * f).astype(f32) + c).astype(f32)
            c = np.clip(c, -self.clip, self.clip).astype(f32)
            h = c_tanh(c)
            cq2, c = fixed(c, 10, -32768, 32767)
            o = c_sigmoid(diag8(rw[3 * N:4 * N], cq2, l["po"][0], l["po"][1]))
            m = (h * o).astype(f32)
            a = f32(np.max(np.abs(m))) if N else f32(0)
            if a > 0:
                m = (m * (f32(1) / a)).astype(f32)
            mq, m = fixed(m, 6, -128, 127)
            if a > 0:
                m = (m * a).astype(f32)
            wq, ws, wsh = l["Wp"]
            r = abt8(mq, a, 6, wq, ws, wsh)[0]
            rw[:N], rw[N:2 * N], rw[2 * N:3 * N], rw[3 * N:4 * N] = g, i, f, o
            rw[4 * N:5 * N], rw[5 * N:6 * N], rw[6 * N:7 * N], rw[7 * N:] = c, h, m, r
        return P[1:T + 1, 7 * N:].copy()

    def output(self, X):
        o = self.out
        if self.kind == 0:
            return (fdot(X, o["W"]) + o["b"]).astype(f32)
        if self.kind == 1:
            Y = wrap32(dot20(X, o["W"]) + o["b"])
            return (Y.astype(f32) * f32(1.0 / 1048576.0)).astype(f32)
        if self.kind == 2:
            Y = sat(sat(dot12(X, o["W"]), 16) + o["b"], 16)
            return ((Y.astype(f32) / f32(4096)).astype(f32) * f32(self.post_scale)).astype(f32)
        Xq, _ = fixed(X, 10, -32768, 32767)
        wq, wsh = o["W"]
        return (abt8(Xq, 1.0, 10, wq, 1.0, wsh) + o["b"]).astype(f32)


# ---- random models ----

def random_model(rng, kind, d, spec, K):
    """spec: (N, R) per layer. Returns layers and output layer in file codes."""
    layers = []
    I = d
    for N, R in spec:
        l = {"in": I, "R": R, "N": N}
        shapes = {"Wx": (4 * N, I), "Wr": (4 * N, R), "b": (4 * N,), "pi": (N,), "pf": (N,), "po": (N,),
                  "Wp": (R, N)}
        for key, shape in shapes.items():
            fan = shape[1] if len(shape) == 2 else 1
            w = rng.standard_normal(shape) / np.sqrt(fan) * (0.3 if len(shape) == 1 else 1.0)
            if kind == 0:
                l[key] = w.astype(f32)
            elif kind == 1:
                l[key] = np.round(w * 2 ** 20).astype(np.int64)
            elif kind == 2:
                l[key] = np.round(w * 4096).astype(np.int64)
            elif key == "b":
                l[key] = w.astype(f32)
            elif len(shape) == 1:
                l[key] = (np.round(w * 2 ** 12).astype(np.int64), 12)
            else:
                l[key] = (rng.integers(-127, 128, size=shape), f32(rng.random() + 0.5) / f32(np.sqrt(fan)), 6)
        layers.append(l)
        I = R
    w = rng.standard_normal((K, I)) / np.sqrt(I)
    b = rng.standard_normal(K) * 0.2
    if kind == 0:
        out = {"W": w.astype(f32), "b": b.astype(f32)}
    elif kind == 1:
        out = {"W": np.round(w * 2 ** 20).astype(np.int64), "b": np.round(b * 2 ** 20).astype(np.int64)}
    elif kind == 2:
        out = {"W": np.round(w * 4096).astype(np.int64), "b": np.round(b * 4096).astype(np.int64)}
    else:
        out = {"W": (np.round(w * 2 ** 10).astype(np.int64), 10), "b": b.astype(f32)}
    out.update({"in": I, "K": K})
    return layers, out
