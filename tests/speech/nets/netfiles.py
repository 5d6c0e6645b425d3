"""Writers of the network model files (the project's own; the library only
reads them) and a numpy reference of the networks' arithmetic."""
import struct

import numpy as np

f32 = np.float32
TAGS = {0: "<sigmoid>", 1: "<softmax>", 2: "<relu>", 3: "<linear>"}


def i16(v):
    return struct.pack("<h", int(v))


def i32(v):
    return struct.pack("<i", int(v))


def u8(v):
    return struct.pack("<B", int(v))


def floats(a):
    return np.asarray(a, dtype="<f4").tobytes()


def header(magic, version):
    return (magic + " " + version + " [BEGIN]").encode().ljust(32, b"\0")


def trailer(word="[END]"):
    return word.encode().ljust(16, b"\0")


def text_values(a):
    return " ".join(repr(float(v)) for v in np.asarray(a, dtype=f32).ravel())


# ---- float network and transform files (float and flat engines) ----

def float_net(layers, binary, transpose=True):
    """layers: (W output-major O x I, bias O, kind). With transpose the file
    holds A=O, B=I and W row-major; without, A=I, B=O and W^T row-major."""
    out = b""
    for W, b, kind in layers:
        O, I = W.shape
        A, B, M = (O, I, W) if transpose else (I, O, W.T)
        tag = TAGS[kind]
        if binary:
            out += b"<biasedlinearity> " + i32(A) + i32(B) + b" m " + i32(A) + i32(B) + floats(M)
            out += b" v " + i32(O) + floats(b) + b" " + tag.encode() + b" " + i32(O) + i32(O) + b"\n"
        else:
            out += ("<biasedlinearity> %d %d\nm %d %d\n%s\nv %d\n%s\n%s %d %d\n" % (
                A, B, A, B, text_values(M), O, text_values(b), tag, O, O)).encode()
    return out


def float_trans(shift, scale, binary):
    out = b""
    for tag, v in (("<bias>", shift), ("<window>", scale)):
        n = len(v)
        if binary:
            out += tag.encode() + b" " + i32(n) + i32(n) + b" v " + i32(n) + floats(v) + b"\n"
        else:
            out += ("%s %d %d v %d %s\n" % (tag, n, n, n, text_values(v))).encode()
    return out


# ---- 8-bit DNN files ----

def dnn_trans(shift, scale, version="VER=1.F"):
    n = len(shift)
    return header("DNN_TRANS", version) + i16(0) + i16(n) + floats(shift) + i16(0) + i16(n) + floats(scale)


def dnn_net(layers, version="VER=1.I8", end="[END]"):
    """layers: (codes int8 O x I, row scales O, bias O, kind)."""
    out = header("DNN_NNET", version) + i16(layers[0][0].shape[0]) + i16(0) + u8(len(layers)) + u8(0)
    for q, sc, b, kind in layers:
        O, I = q.shape
        out += i16(O) + i16(I) + floats(sc) + q.astype(np.int8).tobytes() + i16(0) + i16(O) + floats(b)
        out += TAGS[kind].encode().ljust(16, b"\0")
    return out + trailer(end)


# ---- flat fixed network file ----

def fix_net(layers, data_type):
    """layers: dicts with 'fix' (codes input-major I x O, scale, bias codes or
    None) or 'float' (W input-major I x O, bias or None), and 'kind'."""
    out = i32(len(layers))
    width = {0: "<i1", 1: "<i2", 2: "<i4"}[data_type]
    for l in layers:
        tag = TAGS[l["kind"]].encode()
        if "float" in l:
            W, b = l["float"]
            out += i32(W.shape[0]) + i32(W.shape[1]) + floats(W)
            out += u8(b is not None) + (floats(b) if b is not None else b"")
        else:
            Q, s, bq = l["fix"]
            out += floats([s]) + i32(Q.shape[0]) + i32(Q.shape[1]) + np.asarray(Q, dtype=width).tobytes()
            out += u8(bq is not None) + (np.asarray(bq, dtype="<i4").tobytes() if bq is not None else b"")
        out += i32(len(tag)) + tag
    return out


# ---- reference arithmetic ----

def seq_sum(v):
    s = f32(0)
    for x in v:
        s = f32(s + x)
    return s


def ann_sigmoid(x):
    e = np.exp(-x.astype(np.float64)).astype(f32).astype(np.float64)
    return (1.0 / (1.0 + e)).astype(f32)


def ann_softmax_log(row):
    m = row.max()
    e = np.exp((row - m).astype(np.float64)).astype(f32)
    s = seq_sum(e)
    p = (e * (f32(1) / s)).astype(f32)
    return np.log(p.astype(np.float64)).astype(f32)


def float_activation(o, kind, linear_output):
    if kind == 0:
        return ann_sigmoid(o)
    if kind == 2:
        return np.maximum(o, f32(0))
    if kind == 1 and not linear_output:
        return np.stack([ann_softmax_log(r) for r in o])
    return o


def blas_forward(X, layers, linear_output):
    """X: k x I transformed rows; layers: (W input-major, b, kind). Bias first,
    then the products of nonzero inputs in input order."""
    x = X.astype(f32)
    for W, b, kind in layers:
        out = np.tile(b.astype(f32), (x.shape[0], 1))
        for i in range(W.shape[0]):
            a = x[:, i:i + 1]
            nz = (a != 0).ravel()
            out[nz] = (out[nz] + (a[nz] * W[i]).astype(f32)).astype(f32)
        x = float_activation(out, kind, linear_output)
    return x


def flat_float_layer(x, W, b, kind, linear_output):
    out = (x[:, 0:1] * W[0]).astype(f32)
    for k in range(1, W.shape[0]):
        out = (out + (x[:, k:k + 1] * W[k]).astype(f32)).astype(f32)
    if b is not None:
        out = (out + b).astype(f32)
    return float_activation(out, kind, linear_output)


def flat_float_forward(X, layers, linear_output):
    x = X.astype(f32)
    for W, b, kind in layers:
        x = flat_float_layer(x, W, b, kind, linear_output)
    return x


def quantise(x, s):
    """Round half away of s x x (single product), saturated to int32."""
    p = (f32(s) * np.asarray(x, dtype=f32)).astype(f32).astype(np.float64)
    q = np.trunc(np.where(p > 0, p + 0.5, p - 0.5))
    return np.clip(np.nan_to_num(q), -2**31, 2**31 - 1).astype(np.int64)


def wrap32(v):
    return ((np.asarray(v, dtype=np.int64) + 2**31) % 2**32 - 2**31).astype(np.int64)


# cblas: per-row 7-bit codes, 16-bit lanes for paired rows.
def cblas_quant(x):
    codes = np.zeros(x.shape, dtype=np.int64)
    scales = np.zeros(x.shape[0], dtype=f32)
    for r in range(x.shape[0]):
        mx = np.max(np.abs(x[r])) if x.shape[1] else f32(0)
        with np.errstate(divide="ignore"):
            s = f32(64) / f32(mx)
        scales[r] = s
        if mx == 0:
            continue
        p = (s * x[r]).astype(f32).astype(np.float64)
        v = np.trunc(np.where(x[r] > 0, p + 0.5, p - 0.5))
        codes[r] = np.clip(v, -64, 63).astype(np.int64)
    return codes, scales


def cblas_dot(q, W, paired):
    """q: I codes, W: O x I int8 -> O int32 sums."""
    I = q.shape[0]
    P = W.astype(np.int64) * q
    if not paired:
        return P.sum(axis=1)
    c16 = I // 16 * 16
    blocks = P[:, :c16].reshape(W.shape[0], -1, 2, 8).sum(axis=(1, 2))
    lanes = (blocks + 32768) % 65536 - 32768
    return lanes.sum(axis=1) + P[:, c16:].sum(axis=1)


def recip_estimate(d):
    u = d.view(np.uint32).astype(np.int64)
    exp = (u >> 23) & 0xFF
    scaled = 256 | ((u >> 15) & 0xFF)
    a = scaled * 2 + 1
    b = (1 << 19) // a
    est = (b + 1) // 2
    rexp = 253 - exp
    bits = ((np.maximum(rexp, 0) << 23) | ((est & 0xFF) << 15)).astype(np.uint32)
    out = bits.view(f32).copy()
    out[rexp <= 0] = 0
    out[np.isinf(d)] = 0
    return out


def recip_step(a, b):
    with np.errstate(invalid="ignore"):
        r = (f32(2) - (a * b).astype(f32)).astype(f32)
    special = (np.isinf(a) & (b == 0)) | ((a == 0) & np.isinf(b))
    r[special] = 2
    return r


def cblas_sigmoid(v):
    v = v.astype(f32).ravel().copy()
    n4 = v.size // 4 * 4
    y = np.clip(-v[:n4], f32(-88.3762626647949), f32(88.3762626647949)).astype(f32)
    fx = np.floor((y * f32(1.44269504088896341)).astype(f32) + f32(0.5)).astype(f32)
    r = (y - (fx * f32(0.693359375)).astype(f32)).astype(f32)
    r = (r - (fx * f32(-2.12194440e-4)).astype(f32)).astype(f32)
    p = (f32(1.9875691500e-4) * r).astype(f32)
    for c in (1.3981999507e-3, 8.3334519073e-3, 4.1665795894e-2, 1.6666665459e-1):
        p = ((p + f32(c)).astype(f32) * r).astype(f32)
    p = (p + f32(5.0000001201e-1)).astype(f32)
    e = (p * (r * r).astype(f32)).astype(f32)
    e = ((e + r).astype(f32) + f32(1)).astype(f32)
    pow2 = ((fx.astype(np.int64) + 127).astype(np.uint32) << np.uint32(23)).view(f32)
    with np.errstate(over="ignore", invalid="ignore"):
        e = (e * pow2).astype(f32)
        d = (f32(1) + e).astype(f32)
        x = recip_estimate(d)
        x = (x * recip_step(d, x)).astype(f32)
        x = (x * recip_step(d, x)).astype(f32)
    v[:n4] = x
    v[n4:] = ann_sigmoid(v[n4:])
    return v


def cblas_softmax_log(o):
    out = o.copy()
    for r in range(o.shape[0]):
        row = o[r]
        m = row.max()
        e = np.exp((row - m).astype(np.float64)).astype(f32)
        s = seq_sum(e)
        out[r] = (e * (f32(1) / s)).astype(f32)
    return np.log(out.astype(np.float64)).astype(f32)


def cblas_forward(X, layers, linear_output):
    """X: k x I transformed rows (one batch); layers: (codes O x I, scales O, bias O, kind)."""
    x = X.astype(f32)
    k = x.shape[0]
    for q, sc, b, kind in layers:
        codes, s = cblas_quant(x)
        out = np.zeros((k, q.shape[0]), dtype=f32)
        for r in range(k):
            d = cblas_dot(codes[r], q, r < k // 2 * 2)
            with np.errstate(divide="ignore"):
                f = (sc / f32(s[r] * f32(64))).astype(f32)
            out[r] = (f * d.astype(f32)).astype(f32)
        out = (out + b).astype(f32)
        if kind == 0:
            out = cblas_sigmoid(out).reshape(out.shape)
        elif kind == 1 and not linear_output:
            out = cblas_softmax_log(out)
        elif kind == 2:
            out = np.maximum(out, f32(0))
        x = out
    return x


# flat fixed point
def fix_quantise_layer(W, b, max_w, max_b, data_type):
    """A float layer (W input-major) quantised as the engine does on load."""
    m = f32(np.max(np.abs(W)))
    s = f32(max_w) / m if m > 0 else f32(max_w)
    Q = quantise(W, s)
    Q = Q.astype({0: np.int8, 1: np.int16, 2: np.int32}[data_type]).astype(np.int64)
    bq = None
    if b is not None:
        p = ((b.astype(f32) * s).astype(f32) * f32(max_b)).astype(f32).astype(np.float64)
        bq = np.clip(np.trunc(np.where(p > 0, p + 0.5, p - 0.5)), -2**31, 2**31 - 1).astype(np.int64)
    return Q, s, bq


def mean_abs_code(x):
    s = seq_sum(np.abs(x.ravel()).astype(f32))
    return int(np.trunc(f32(s / f32(x.size))))


def fix_product(x, Q, data_type, out_major, min_avg_scale):
    x = np.asarray(x, dtype=np.int64)
    if not out_major and data_type != 0 and min_avg_scale != 0:
        t = int(np.trunc(f32(f32(mean_abs_code(x)) * f32(min_avg_scale))))
        x = np.where(np.abs(x) <= t, 0, x)
    if out_major and data_type == 1:
        i8 = x.shape[1] // 8 * 8
        x = x.copy()
        x[:, :i8] = x[:, :i8].astype(np.int16)
    return wrap32(x @ Q)


def fix_activation(z, l, max_b, linear_output):
    """Returns ('codes', int array) or ('floats', float32 array)."""
    s = f32(l["scale"])
    if l.get("bias") is not None:
        z = wrap32(z + l["bias"])
    kind = l["kind"]
    if kind == 0:
        k = f32(-1) / f32(f32(max_b) * s)
        e = np.exp((z.astype(f32) * k).astype(np.float64)).astype(f32)
        return "codes", np.trunc((f32(max_b) / (f32(1) + e)).astype(f32)).astype(np.int64)
    if kind in (2, 3):
        if kind == 2:
            z = np.maximum(z, 0)
        p = (z.astype(np.float64) * (1.0 / float(s))).astype(f32).astype(np.float64)
        return "codes", np.trunc(np.where(p > 0, p + 0.5, p - 0.5)).astype(np.int64)
    if linear_output:
        return "codes", z
    a = f32(1) / f32(s * f32(max_b))
    out = np.zeros(z.shape, dtype=f32)
    for r in range(z.shape[0]):
        m = z[r].max()
        e = np.exp(((a * z[r].astype(f32)).astype(f32) - (a * f32(m))).astype(f32).astype(np.float64)).astype(f32)
        L = f32(np.log(np.float64(f32(1) / seq_sum(e))))
        out[r] = (L + np.log(e.astype(np.float64)).astype(f32)).astype(f32)
    return "floats", out


def flat_fix_forward(X, layers, max_b, min_avg_scale, linear_output, lazy):
    """layers: dicts with kind, and float (W, b) or fix Q (input-major), scale,
    bias, data_type, out_major. Returns ('floats'|'codes', rows)."""
    first = layers[0]
    if "W" in first:
        out0 = flat_float_layer(X, first["W"], first.get("b"), first["kind"], linear_output)
        if len(layers) == 1:
            return "floats", out0
        x = quantise(out0, max_b)
        kind_x = "codes"
    else:
        x0 = quantise(X, max_b)
        kind_x, x = fix_activation(fix_product(x0, first["Q"], first["data_type"], first["out_major"], min_avg_scale),
                                   first, max_b, linear_output)
    for i in range(1, len(layers)):
        if lazy and i + 1 == len(layers):
            return "codes", x
        l = layers[i]
        z = fix_product(x if kind_x == "codes" else x.view(np.int32).astype(np.int64), l["Q"], l["data_type"],
                        l["out_major"], min_avg_scale)
        kind_x, x = fix_activation(z, l, max_b, linear_output)
    last = layers[-1]
    if last["kind"] == 1:
        if kind_x == "codes":
            return "floats", (x.astype(f32) * (f32(1) / f32(f32(last["scale"]) * f32(max_b)))).astype(f32)
        return "floats", x
    return "floats", (x.astype(f32) / f32(max_b)).astype(f32)


def stage(frames, L, R, expand, skip, capacity, engine):
    """The DNN stage's windows, skipping and batches over all frames of one
    stream (flushed at the end). engine(rows) -> outputs of those rows.
    Returns per frame (shared frame index or 0, output row or None)."""
    N, d = frames.shape
    n = L + R + 1
    rows = []
    for c in range(N):
        win = np.clip(c + np.arange(n) - L, 0, N - 1)
        rows.append(np.concatenate([frames[win].T.ravel(), expand]).astype(f32))
    m = skip + 1 if skip > 0 else 0
    computed = [m <= 1 or (c + 1) % m == 1 for c in range(N)]
    result = [None] * N
    kept = 0
    for b0 in range(0, N, capacity):
        chunk = list(range(b0, min(N, b0 + capacity)))
        idx = [c for c in chunk if computed[c]]
        Y = engine(np.stack([rows[c] for c in idx])) if idx else None
        j = 0
        for c in chunk:
            if computed[c]:
                result[c] = (0, Y[j])
                j += 1
                kept = c + 1
            else:
                result[c] = (kept, None)
    return result


# ---- GRU files and reference ----

def label_counts(counts):
    return ("[ " + " ".join(repr(float(c)) for c in counts) + " ]\n").encode()


def gru_trans_text(shift, scale):
    d = len(shift)
    return ("<Nnet>\n<AddShift> %d %d <LearnRateCoef> 0 [ %s ]\n<Rescale> %d %d <LearnRateCoef> 0 [ %s ]\n</Nnet>\n" % (
        d, d, text_values(shift), d, d, text_values(scale))).encode()


def gru_trans_bin(shift, scale, version="VER=1.F"):
    d = len(shift)
    return header("GRU_TRANS", version) + i16(1) + i16(d) + floats(shift) + i16(1) + i16(d) + floats(scale) + trailer()


def gru_net_text(layers, out_w, out_b, softmax, skip_before=()):
    """layers: dicts Wz, Wh (N x I), Uz, Uh (N x R), P (R x N), bz, bh."""
    s = "<Nnet>\n"
    for i, l in enumerate(layers):
        if i in skip_before:
            s += "<Skipframe> 1 1\n"
        N, I = l["Wz"].shape
        R = l["P"].shape[0]
        s += "<GruProjectMReluStreams> %d %d\n<CellDim> %d <LearnRateCoef> 1\n" % (R, I, N)
        s += "[ %s %s ]\n[ %s %s ]\n[ %s ]\n[ %s %s ]\n" % (
            text_values(l["Wz"]), text_values(l["Wh"]), text_values(l["Uz"]), text_values(l["Uh"]),
            text_values(l["P"]), text_values(l["bz"]), text_values(l["bh"]))
    K, I = out_w.shape
    s += "<AffineTransform> %d %d <LearnRateCoef> 1 <BiasLearnRateCoef> 1 <MaxNorm> 0\n[ %s ]\n[ %s ]\n" % (
        K, I, text_values(out_w), text_values(out_b))
    s += ("<Softmax> %d %d\n" % (K, K)) if softmax else "<Linear> 0 0\n"
    return (s + "</Nnet>\n").encode()


def gru_net_bin(in_dim, layers, out_w, out_b, softmax, end="[END]"):
    """layers: dicts with Wz, Wh, Uz, Uh, P as (codes, scale, shift), bz, bh, skip."""
    out = header("GRU_NNET", "VER=1.I8") + i16(in_dim) + i16(0) + u8(len(layers))
    for l in layers:
        N, I = l["Wz"][0].shape
        R = l["P"][0].shape[0]
        out += i16(I) + i16(R) + i16(N)
        for key in ("Wz", "Wh", "Uz", "Uh", "P"):
            q, sc, sh = l[key]
            out += floats([sc]) + i16(sh) + np.asarray(q, dtype=np.int8).tobytes()
        out += floats(l["bz"]) + floats(l["bh"]) + i16(l.get("skip", 0))
    K, I = out_w.shape
    out += i16(I) + i16(K) + i16(1) + i16(K) + floats(out_b) + i16(K) + i16(I) + floats(out_w) + u8(softmax)
    return out + trailer(end)


def f32_dot_rows(A, B):
    """A (rows x k) B^T (m x k), each sum in float32 from index 0."""
    out = np.zeros((A.shape[0], B.shape[0]), dtype=f32)
    for i in range(A.shape[1]):
        out = (out + (A[:, i:i + 1] * B[:, i]).astype(f32)).astype(f32)
    return out


def q8(x, m):
    p = (f32(m) * x.astype(f32)).astype(f32)
    v = np.trunc(np.where(p > 0, (p + f32(0.5)).astype(f32), (p - f32(0.5)).astype(f32)))
    return np.clip(v, -128, 127).astype(np.int64)


def fixed8_abt(Aq, mA, Bm, Y=None):
    q, sc, sh = Bm
    factor = float(f32(sc)) / (mA * 2.0 ** sh)
    v = (Aq @ q.astype(np.int64).T).astype(np.float64) * factor
    if Y is not None:
        v = Y.astype(np.float64) + v
    return v.astype(f32)


def gru_sigmoid(x):
    e = np.exp(-x.astype(np.float64)).astype(f32)
    return (f32(1) / (f32(1) + e)).astype(f32)


def gru_stream(frames, shift, scale, layers, out_w, out_b, softmax, priors, cache, skip, inner, fixed8, linear):
    """Per kept output frame: (1-based frame index, output row)."""
    outs = []
    pending = []
    state = {"first": True, "h": [None] * len(layers), "r": [None] * len(layers), "F": 0}

    def run(T):
        if T == 0:
            return
        F, q = state["F"], inner
        X = np.stack([x for _, x in pending]).astype(f32)
        compacted = False

        def keep_rows(M):
            idx = [t for t in range(1, M.shape[0] + 1) if (F + q + t - T) % (q + 1) == 0]
            return M[[t - 1 for t in idx]]
        for li, l in enumerate(layers):
            N = l["bz"].shape[0]
            R = (l["P"][0] if fixed8 else l["P"]).shape[0]
            if state["first"]:
                state["h"][li] = np.zeros(N, dtype=f32)
                state["r"][li] = np.zeros(R, dtype=f32)
            steps = X.shape[0]
            if fixed8:
                Xq = q8(X, 16)
                Z = fixed8_abt(Xq, 16.0, l["Wz"])
                C = fixed8_abt(Xq, 16.0, l["Wh"])
            else:
                Z = f32_dot_rows(X, l["Wz"])
                C = f32_dot_rows(X, l["Wh"])
            Z = (Z + l["bz"]).astype(f32)
            C = (C + l["bh"]).astype(f32)
            hp, rp = state["h"][li], state["r"][li]
            rs = []
            for t in range(steps):
                if fixed8:
                    rq = q8(rp[None, :], 16)
                    z = fixed8_abt(rq, 16.0, l["Uz"], Z[t:t + 1])[0]
                    cd = fixed8_abt(rq, 16.0, l["Uh"], C[t:t + 1])[0]
                else:
                    z = (Z[t] + f32_dot_rows(rp[None, :], l["Uz"])[0]).astype(f32)
                    cd = (C[t] + f32_dot_rows(rp[None, :], l["Uh"])[0]).astype(f32)
                z = gru_sigmoid(z)
                cd = np.tanh(cd).astype(f32)
                h = (z * hp).astype(f32)
                h = ((f32(-1) * (z * cd).astype(f32)).astype(f32) + h).astype(f32)
                h = (h + cd).astype(f32)
                if fixed8:
                    r = fixed8_abt(q8(h[None, :], 64), 64.0, l["P"])[0]
                else:
                    r = f32_dot_rows(h[None, :], l["P"])[0]
                rs.append(r)
                hp, rp = h, r
            state["h"][li], state["r"][li] = hp, rp
            X = np.stack(rs).astype(f32) if rs else np.zeros((0, R), dtype=f32)
            point = l.get("skip", 0) if fixed8 else li == 0
            if q and point and not compacted:
                X = keep_rows(X)
                compacted = True
        if q and not compacted:
            X = keep_rows(X)
        state["first"] = False
        Y = (f32_dot_rows(X, out_w) + out_b).astype(f32) if X.shape[0] else X
        row = 0
        for k, (idx, _) in enumerate(pending):
            if q and (F + q + k - T + 1) % (q + 1) != 0:
                continue
            y = Y[row].copy()
            row += 1
            if softmax and not linear:
                y = ann_softmax_log(y)
            if priors is not None:
                y = (y + priors).astype(f32)
            outs.append((idx, y))
        pending.clear()

    for idx, fr in enumerate(frames, 1):
        state["F"] += 1
        if skip and state["F"] % (skip + 1) != 0:
            continue
        x = ((fr + shift).astype(f32) * scale).astype(f32)
        pending.append((idx, x))
        if len(pending) == cache:
            run(cache)
    run(len(pending))
    return outs
