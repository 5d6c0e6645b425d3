"""Writes one network test case into a folder: the model files, the "dnn"
configuration text (cfg.txt), the input frames (frames.bin) and the expected
outputs of the library (expect.bin).

usage: netcase.py CASE OUTDIR SEED
frames.bin: int32 N, int32 d, N x d float32.
expect.bin: int32 N, int32 kind (0 floats, 1 codes), then per frame: int32
shared (index of the frame whose output it reuses, 0 for its own), int32 n,
n values (float32, or int32 codes)."""
import os
import struct
import sys

import numpy as np

import lstmnet as lm
import netfiles as nf

f32 = np.float32

CASES = {
    # float engine
    "blas_text": dict(engine="blas", d=3, L=3, R=1, pad=2, layers=[(9, 0), (7, 2), (5, 1)], cache=3, N=11),
    "blas_bin_skip": dict(engine="blas", d=4, L=2, R=2, layers=[(6, 0), (3, 1)], cache=4, N=10, skip=1,
                          binary=True, space_byte=True),
    "blas_linear_output": dict(engine="blas", d=2, L=1, R=1, layers=[(5, 3), (4, 1)], cache=1, N=5, linear=True),
    # 8-bit engine
    "cblas": dict(engine="cblas", d=5, L=3, R=3, layers=[(33, 0), (18, 2), (6, 1)], cache=3, N=13),
    "cblas_skip": dict(engine="cblas", d=3, L=2, R=3, layers=[(17, 2), (4, 3)], cache=4, N=9, skip=2),
    "cblas_wrap": dict(engine="cblas", d=8, L=5, R=5, layers=[(20, 3)], cache=2, N=6, wrap=True, linear=True),
    # flat engine, float path
    "flat_float_text": dict(engine="flat", d=3, L=2, R=2, layers=[(11, 0), (7, 2), (4, 1)], cache=10, N=23),
    "flat_float_bin_notranspose": dict(engine="flat", d=2, L=1, R=3, layers=[(6, 3), (5, 1)], cache=4, N=9,
                                       binary=True, transpose=False),
    "flat_float_skip": dict(engine="flat", d=2, L=2, R=1, layers=[(5, 0), (3, 1)], cache=2, N=12, skip=2),
    # flat engine, fixed-point paths
    "flat_fix8": dict(engine="flat", fix=0, d=3, L=2, R=2, layers=[(12, 0), (9, 2), (5, 1)], cache=4, N=14),
    "flat_fix8_part": dict(engine="flat", fix=0, part=True, d=4, L=3, R=3, layers=[(16, 2), (16, 0), (8, 1)],
                           cache=8, N=17),
    "flat_fix16_file": dict(engine="flat", fix=1, fixfile=True, layer0fix=True, trans_matrix=True, min_avg=0.5,
                            d=3, L=2, R=2, layers=[(13, 2), (10, 0), (6, 1)], cache=5, N=12),
    "flat_fix32_linear": dict(engine="flat", fix=2, min_avg=0.3, d=3, L=1, R=1, layers=[(10, 0), (7, 3), (5, 1)],
                              cache=3, N=8, linear=True),
    "flat_fix16_lazy": dict(engine="flat", fix=1, lazy=True, d=3, L=1, R=2, layers=[(9, 0), (8, 2), (5, 1)],
                            cache=3, N=7),
    # GRU post-processor
    "gru_text": dict(engine="gru", d=5, gru=[(6, 4), (5, 3)], K=4, cache=3, N=11, inner=1, labels=True),
    "gru_fixed8": dict(engine="gru", fixed8=True, d=4, gru=[(7, 5), (6, 4)], K=3, cache=4, N=17, skip=1,
                       inner=1, flags=(1, 0)),
    "gru_fixed8_plain": dict(engine="gru", fixed8=True, d=6, gru=[(8, 5)], K=5, cache=1, N=6, labels=True),
    # LSTM post-processor, one case per kind and form
    "lstm_text": dict(engine="lstm", kind=0, d=5, lstm=[(5, 3), (4, 3)], K=4, cache=3, N=11, labels=True),
    "lstm_float_bin_skip": dict(engine="lstm", kind=0, binary=True, d=4, lstm=[(6, 4)], K=3, cache=1, N=10, skip=2,
                                linear=True, clip=-0.4),
    "lstm_nolayer": dict(engine="lstm", kind=0, binary=True, d=4, lstm=[], K=3, cache=2, N=5),
    "lstm_q20": dict(engine="lstm", kind=1, d=9, lstm=[(5, 4), (6, 3)], K=4, cache=4, N=9, linear=True),
    "lstm_q20_softmax": dict(engine="lstm", kind=1, d=3, lstm=[(4, 3)], K=5, cache=2, N=6, labels=True),
    "lstm_q12": dict(engine="lstm", kind=2, d=6, lstm=[(5, 4), (4, 3)], K=4, cache=3, N=10, linear=True,
                     post_scale=2),
    "lstm_q12_softmax": dict(engine="lstm", kind=2, d=3, lstm=[(4, 2)], K=3, cache=1, N=5, labels=True),
    "lstm_i8": dict(engine="lstm", kind=3, d=5, lstm=[(6, 4), (5, 3)], flags=(1, 0), K=4, cache=4, N=13, inner=1,
                    labels=True),
    "lstm_i8_plain": dict(engine="lstm", kind=3, d=4, lstm=[(5, 3)], K=3, cache=1, N=7, linear=True),
    # rows longer than the products' sixteen lanes, with a remainder
    "lstm_wide": dict(engine="lstm", kind=0, binary=True, d=21, lstm=[(18, 17)], K=5, cache=2, N=6),
    "lstm_q12_wide": dict(engine="lstm", kind=2, d=19, lstm=[(17, 16)], K=3, cache=2, N=5, linear=True),
    "lstm_i8_wide": dict(engine="lstm", kind=3, d=33, lstm=[(20, 17)], K=4, cache=3, N=7, linear=True),
}


def lstm_case(c, rng, out, frames):
    kind = c["kind"]
    layers, o = lm.random_model(rng, kind, c["d"], c["lstm"], c["K"])
    for l, flag in zip(layers, c.get("flags", ())):
        l["skip"] = flag
    o["softmax"] = 0 if c.get("linear") else 1
    d = c["d"]
    shift = (rng.standard_normal(d) * 0.1).astype(f32)
    scale = (1 + rng.random(d) * 0.5).astype(f32)
    version = "VER=1." + {0: "F", 1: "I32", 2: "I16", 3: "I8"}[kind]
    binary = kind != 0 or c.get("binary", False)
    net_fn, trans_fn = os.path.join(out, "net"), os.path.join(out, "trans")
    if binary:
        open(net_fn, "wb").write(lm.lstm_net_bin(version, layers, o))
        if kind == 1:
            shift_q, scale_q = np.round(shift * 2 ** 20).astype(np.int64), np.round(scale * 2 ** 20).astype(np.int64)
            open(trans_fn, "wb").write(lm.lstm_trans_bin("VER=1.I32", shift_q, scale_q))
            shift, scale = (shift_q * 2.0 ** -20).astype(f32), (scale_q * 2.0 ** -20).astype(f32)
        elif kind == 2:
            shift_q, scale_q = np.round(shift * 4096).astype(np.int64), np.round(scale * 4096).astype(np.int64)
            open(trans_fn, "wb").write(lm.lstm_trans_bin("VER=1.I16", shift_q, scale_q))
            shift, scale = (shift_q.astype(f32) / f32(4096)), (scale_q.astype(f32) / f32(4096))
        else:
            open(trans_fn, "wb").write(lm.lstm_trans_bin("VER=1.F", shift, scale))
    else:
        open(net_fn, "wb").write(lm.lstm_net_text(layers, o))
        open(trans_fn, "wb").write(lm.lstm_trans_text(shift, scale))
    cfg = 'nnet_fn="%s";trans_fn="%s";cache_size=%d;is_bin=%d;skip_frame=%d;inner_skip_frame=%d;' % (
        net_fn, trans_fn, c["cache"], int(binary), c.get("skip", 0), c.get("inner", 0))
    if c.get("linear"):
        cfg += "use_linear_output=1;"
    if "clip" in c:
        cfg += "opt_clipping=%r;" % c["clip"]
    if "post_scale" in c:
        cfg += "post_scale=%d;" % c["post_scale"]
    priors = None
    if c.get("labels"):
        counts = rng.integers(1, 50, size=c["K"]).astype(np.float64)
        lab = os.path.join(out, "labels")
        open(lab, "wb").write(nf.label_counts(counts))
        cfg += 'label_count_fn="%s";' % lab
        priors = (-np.log(counts / counts.sum())).astype(f32)
    net = lm.Net(kind, layers, o, c["cache"], clip=c.get("clip", 50.0), post_scale=c.get("post_scale", 1),
                 linear=c.get("linear", False), priors=priors, skip=c.get("skip", 0), inner=c.get("inner", 0))
    for idx, fr in enumerate(frames, 1):
        net.feed(idx, fr, shift, scale)
    net.flush()
    return cfg, net.outs


def gru_case(c, rng, out, frames):
    d, N = c["d"], c["N"]
    shift = (rng.standard_normal(d) * 0.1).astype(f32)
    scale = (1 + rng.random(d) * 0.5).astype(f32)
    fixed8 = c.get("fixed8", False)
    layers, ref = [], []
    I = d
    for i, (Nc, R) in enumerate(c["gru"]):
        l, lr = {}, {}
        for key, shape in (("Wz", (Nc, I)), ("Wh", (Nc, I)), ("Uz", (Nc, R)), ("Uh", (Nc, R)), ("P", (R, Nc))):
            if fixed8:
                q = rng.integers(-127, 128, size=shape)
                sh = 6
                sc = f32(rng.random() * 2 + 0.5) / f32(np.sqrt(shape[1]))
                l[key] = lr[key] = (q, sc, sh)
            else:
                l[key] = lr[key] = (rng.standard_normal(shape) / np.sqrt(shape[1])).astype(f32)
        for key in ("bz", "bh"):
            l[key] = lr[key] = (rng.standard_normal(Nc) * 0.2).astype(f32)
        l["skip"] = lr["skip"] = c.get("flags", (0,) * 8)[i]
        layers.append(l)
        ref.append(lr)
        I = R
    K = c["K"]
    out_w = (rng.standard_normal((K, I)) / np.sqrt(I)).astype(f32)
    out_b = (rng.standard_normal(K) * 0.1).astype(f32)
    net_fn, trans_fn = os.path.join(out, "net"), os.path.join(out, "trans")
    if fixed8:
        open(net_fn, "wb").write(nf.gru_net_bin(d, layers, out_w, out_b, 1))
        open(trans_fn, "wb").write(nf.gru_trans_bin(shift, scale))
    else:
        open(net_fn, "wb").write(nf.gru_net_text(layers, out_w, out_b, 1, skip_before=(1,)))
        open(trans_fn, "wb").write(nf.gru_trans_text(shift, scale))
    cfg = 'nnet_fn="%s";trans_fn="%s";cache_size=%d;is_bin=%d;skip_frame=%d;inner_skip_frame=%d;' % (
        net_fn, trans_fn, c["cache"], int(fixed8), c.get("skip", 0), c.get("inner", 0))
    priors = None
    if c.get("labels"):
        counts = rng.integers(1, 50, size=K).astype(np.float64)
        lab = os.path.join(out, "labels")
        open(lab, "wb").write(nf.label_counts(counts))
        cfg += 'label_count_fn="%s";' % lab
        priors = (-np.log(counts / counts.sum())).astype(f32)
    outs = nf.gru_stream(frames, shift, scale, ref, out_w, out_b, 1, priors, c["cache"], c.get("skip", 0),
                         c.get("inner", 0), fixed8, False)
    return cfg, outs


def rand_layers(rng, I, spec, scale=0.5):
    out = []
    for O, kind in spec:
        W = (rng.standard_normal((O, I)) * scale / np.sqrt(I) * 3).astype(f32)
        b = (rng.standard_normal(O) * 0.3).astype(f32)
        out.append((W, b, kind))
        I = O
    return out


def main():
    name, out, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    c = CASES[name]
    rng = np.random.default_rng(seed)
    d, L, R, N = c["d"], c.get("L", 0), c.get("R", 0), c["N"]
    pad = c.get("pad", 0)
    I = (L + R + 1) * d + pad
    frames = rng.standard_normal((N, d)).astype(f32)
    shift = (rng.standard_normal(I) * 0.1).astype(f32)
    scale = (1 + rng.random(I) * 0.5).astype(f32)
    expand = np.array([0.25 * (k + 1) for k in range(pad)], dtype=f32)
    binary = c.get("binary", False)
    linear = c.get("linear", False)
    skip = c.get("skip", 0)
    eng = c["engine"]
    os.makedirs(out, exist_ok=True)
    if eng in ("gru", "lstm"):
        cfg, outs = (gru_case if eng == "gru" else lstm_case)(c, rng, out, frames)
        open(os.path.join(out, "cfg.txt"), "w").write(cfg)
        with open(os.path.join(out, "frames.bin"), "wb") as fo:
            fo.write(struct.pack("<ii", N, d) + frames.astype("<f4").tobytes())
        with open(os.path.join(out, "expect.bin"), "wb") as fo:
            fo.write(struct.pack("<ii", len(outs), 0))
            for idx, y in outs:
                fo.write(struct.pack("<ii", idx, y.size) + y.astype("<f4").tobytes())
        return
    net_fn, trans_fn = os.path.join(out, "net"), os.path.join(out, "trans")
    cfg = ["win=%d;" % L if L == R else "use_custom_win=1;left_win=%d;right_win=%d;" % (L, R)]
    if pad:
        cfg.append("padding_frame=%d;expand_array=[%s];" % (pad, ",".join(repr(float(v)) for v in expand)))
    if skip:
        cfg.append("skip_frame=%d;" % skip)
    if linear:
        cfg.append("use_linear_output=1;")
    layers = rand_layers(rng, I, c["layers"])
    kind = 0
    capacity = c["cache"]

    def trans_rows(X):
        return ((X + shift).astype(f32) * scale).astype(f32)

    if eng == "blas":
        if c.get("space_byte"):
            # A weight whose first byte is white space (0x20) inside a binary value.
            layers[0][0][0, 0] = np.frombuffer(b"\x20\x00\x80\x3f", dtype="<f4")[0]
        open(net_fn, "wb").write(nf.float_net(layers, binary))
        open(trans_fn, "wb").write(nf.float_trans(shift, scale, binary))
        cfg.append('use_blas=1;blas={net_fn="%s";trans_fn="%s";cache_size=%d;is_bin=%d;};' % (
            net_fn, trans_fn, c["cache"], int(binary)))
        ref = [(W.T.copy(), b, k) for W, b, k in layers]
        engine = lambda X: nf.blas_forward(trans_rows(X), ref, linear)
    elif eng == "cblas":
        q_layers = []
        for W, b, k in layers:
            if c.get("wrap"):
                # Positive inputs and weights: the 16-bit lanes of paired rows wrap.
                Q = np.full(W.shape, 127, dtype=np.int64)
                Q[:, ::7] = 90
            else:
                Q = rng.integers(-127, 128, size=W.shape)
            sc = (np.abs(rng.standard_normal(W.shape[0])) * 0.05 + 0.01).astype(f32)
            q_layers.append((Q, sc, b, k))
        if c.get("wrap"):
            frames = np.abs(frames) + f32(1)
            shift[:] = 0
            scale[:] = 1
        open(net_fn, "wb").write(nf.dnn_net(q_layers))
        open(trans_fn, "wb").write(nf.dnn_trans(shift, scale))
        cfg.append('use_cblas=1;cblas={net_fn="%s";trans_fn="%s";cache_size=%d;data_type=2;is_bin=1;};' % (
            net_fn, trans_fn, c["cache"]))
        engine = lambda X: nf.cblas_forward(trans_rows(X), q_layers, linear)
    else:
        fix = c.get("fix")
        transpose = c.get("transpose", True)
        flat = ['net_fn="%s";trans_fn="%s";cache_size=%d;is_bin=%d;use_transpose=%d;' % (
            net_fn, trans_fn, c["cache"], int(binary), int(transpose))]
        max_w, max_b = 127.0, 255.0
        open(trans_fn, "wb").write(nf.float_trans(shift, scale, binary))
        if skip:
            capacity = (skip + 1) * c["cache"]
        if fix is None:
            open(net_fn, "wb").write(nf.float_net(layers, binary, transpose))
            ref = [(W.T.copy(), b, k) for W, b, k in layers]
            engine = lambda X: nf.flat_float_forward(trans_rows(X), ref, linear)
        else:
            flat.append("use_fix_float=1;data_type=%d;" % fix)
            if c.get("part"):
                flat.append("use_part=1;nx=4;")
            if c.get("min_avg"):
                flat.append("min_avg_scale=%r;" % c["min_avg"])
            if c.get("trans_matrix"):
                flat.append("use_fix_trans_matrix=1;")
            if c.get("lazy"):
                cfg.append("use_lazy_out=1;")
                flat.append("use_lazy_out=1;")
            ref = []
            for i, (W, b, k) in enumerate(layers):
                Wi = W.T.copy()
                if i == 0 and not c.get("layer0fix"):
                    ref.append(dict(kind=k, W=Wi, b=b))
                    continue
                Q, s, bq = nf.fix_quantise_layer(Wi, b, max_w, max_b, fix)
                out_major = (c.get("trans_matrix") and fix != 0) or (c.get("lazy") and k == 1 and not c.get("fixfile"))
                ref.append(dict(kind=k, Q=Q, scale=s, bias=bq, data_type=fix, out_major=bool(out_major)))
            if c.get("fixfile"):
                flat.append("use_fix_res=1;")
                if c.get("layer0fix"):
                    flat.append("use_layer0_fix_float=1;")
                fl = []
                for l in ref:
                    if "W" in l:
                        fl.append(dict(kind=l["kind"], float=(l["W"], l["b"])))
                    else:
                        fl.append(dict(kind=l["kind"], fix=(l["Q"], l["scale"], l["bias"])))
                open(net_fn, "wb").write(nf.fix_net(fl, fix))
            else:
                open(net_fn, "wb").write(nf.float_net(layers, binary, transpose))
            lazy = c.get("lazy", False)
            if lazy:
                kind = 1

            def engine(X, ref=ref, lazy=lazy):
                k2, Y = nf.flat_fix_forward(trans_rows(X), ref, max_b, c.get("min_avg", 0.0), linear, lazy)
                return Y
        cfg.append("flat={%s};" % "".join(flat))
    open(os.path.join(out, "cfg.txt"), "w").write("".join(cfg))
    with open(os.path.join(out, "frames.bin"), "wb") as fo:
        fo.write(struct.pack("<ii", N, d) + frames.astype("<f4").tobytes())
    res = nf.stage(frames, L, R, expand, skip, capacity, engine)
    with open(os.path.join(out, "expect.bin"), "wb") as fo:
        fo.write(struct.pack("<ii", N, kind))
        for shared, y in res:
            if y is None:
                fo.write(struct.pack("<ii", shared, 0))
            else:
                y = np.asarray(y)
                fo.write(struct.pack("<ii", shared, y.size))
                fo.write((y.astype("<i4") if kind else y.astype("<f4")).tobytes())
    if eng == "flat" and c.get("lazy"):
        # The last layer's affine values for per-output evaluation.
        last = ref[-1]
        with open(os.path.join(out, "lazy.bin"), "wb") as fo:
            for shared, y in res:
                if y is None:
                    continue
                z = nf.wrap32(np.asarray(y, dtype=np.int64) @ last["Q"] + last["bias"])
                fo.write((z.astype(f32) * (f32(1) / f32(f32(last["scale"]) * f32(max_b)))).astype("<f4").tobytes())


if __name__ == "__main__":
    main()
