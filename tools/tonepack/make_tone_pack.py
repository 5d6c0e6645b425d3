#!/usr/bin/python3
"""Makes the wake-up resource pack of the "tone" model, and test audio for it.

The tone model is a deterministic stand-in for a trained keyword network: its
front end takes 16 log mel filter-bank energies per 10 ms frame and one
softmax layer maps them to the units sil, fil, do, mi and so. The same layer
serves the three keyword back ends: the DNN back end (selected by default)
scores the units, the comm back end the same outputs as input symbols, and
the LSTM back end a fixed-point network of the same weights over the phones
blank, do, mi, so and SP. A unit of a
tone fires when its filter-bank channel stands far above the mean of the
other channels, which a pure tone at the channel's centre frequency does and
silence or broadband noise does not. The wake word "do mi so" is the three
tones in a row. The VAD gates the audio by energy alone (its HMM check is
switched off by an unreachable-low threshold), so a silent stream never
reaches the network.

  make_tone_pack.py DIR                 writes the pack's files into DIR
  make_tone_pack.py --wav OUT.wav SEQ   writes 16 kHz mono audio: SEQ is a
      comma list of do, mi, so (0.25 s tones), sil (0.25 s silence), noise
      (0.25 s white noise); each item may carry ":seconds".

Everything is computed, nothing is random but a fixed-seed noise, so the
same call writes the same bytes.
"""
import math
import os
import struct
import sys
import wave

import numpy as np

RATE = 16000
CHANS = 16
UNITS = ["sil", "fil", "do", "mi", "so"]
TONE_CHANNEL = {"do": 4, "mi": 8, "so": 12}
ALPHA = 3.0   # weight of a channel's contrast
BETA = 9.0    # contrast below which a tone unit loses to silence


def mel(f):
    return 1127.0 * math.log(1.0 + f / 700.0)


def channel_centre(chan):
    """Centre frequency of filter-bank channel chan (1-based) over 0..8 kHz."""
    m = chan * mel(RATE / 2) / (CHANS + 1)
    return 700.0 * (math.exp(m / 1127.0) - 1.0)


def network():
    """One softmax layer, output-major weights and bias."""
    W = np.zeros((len(UNITS), CHANS))
    b = np.zeros(len(UNITS))
    b[UNITS.index("fil")] = -3.0
    for unit, chan in TONE_CHANNEL.items():
        row = np.full(CHANS, -ALPHA / (CHANS - 1))
        row[chan - 1] = ALPHA
        W[UNITS.index(unit)] = row
        b[UNITS.index(unit)] = -BETA
    return W, b


def text_values(a):
    return " ".join("%.9g" % v for v in np.asarray(a).ravel())


def write_net(path):
    W, b = network()
    O, I = W.shape
    with open(path, "w") as f:
        f.write("<biasedlinearity> %d %d\nm %d %d\n%s\nv %d\n%s\n<softmax> %d %d\n" %
                (O, I, O, I, text_values(W), O, text_values(b), O, O))


def write_trans(path):
    with open(path, "w") as f:
        f.write("<bias> %d %d v %d %s\n" % (CHANS, CHANS, CHANS, text_values(np.zeros(CHANS))))
        f.write("<window> %d %d v %d %s\n" % (CHANS, CHANS, CHANS, text_values(np.ones(CHANS))))


PHONES = ["blk", "do", "mi", "so", "SP"]


def q20_block(a):
    a = np.atleast_2d(np.asarray(a, dtype=float))
    codes = np.round(a * 1048576.0).astype("<i4")
    return struct.pack("<hh", *a.shape) + codes.tobytes()


def framed(magic, version, body):
    return (magic + " " + version + " [BEGIN]").encode().ljust(32, b"\0") + body + b"[END]".ljust(16, b"\0")


def write_lstm(net_path, trans_path):
    """The tone layer as a fixed-point (Q20) LSTM file without recurrent
    layers: a softmax over the phones, blank where no tone stands out."""
    W, b = network()
    rows = [np.zeros(CHANS)] + [W[UNITS.index(p)] for p in ("do", "mi", "so")] + [np.zeros(CHANS)]
    bias = [0.0] + [b[UNITS.index(p)] for p in ("do", "mi", "so")] + [-20.0]
    K = len(PHONES)
    body = struct.pack("<hhBB", CHANS, K, 0, 0) + struct.pack("<hh", CHANS, K)
    body += q20_block([bias]) + q20_block(rows) + struct.pack("<B", 1)
    with open(net_path, "wb") as f:
        f.write(framed("LSTM_NNET", "VER=1.I32", body))
    with open(trans_path, "wb") as f:
        f.write(framed("LSTM_TRANS", "VER=1.I32", q20_block([np.zeros(CHANS)]) + q20_block([np.ones(CHANS)])))


def write_lstm_tables(out):
    """Phone list, dictionary (each tone a syllable of one phone), phone
    threshold values and edit costs of the LSTM keyword search."""
    n = len(PHONES) - 1
    with open(os.path.join(out, "tone.phn"), "w") as f:
        f.write("".join("%s %d\n" % (p, i) for i, p in enumerate(PHONES)))
    with open(os.path.join(out, "tone.dict"), "w") as f:
        f.write("do do\nmi mi\nso so\n")
    with open(os.path.join(out, "tone.pthr"), "w") as f:
        f.write("".join("%d 0 0\n" % i for i in range(1, n + 1)))
    sub = np.full((n, n), -3.0)
    np.fill_diagonal(sub, 0.0)
    ins = [-2.0, -2.0, -2.0, -0.2]
    dele = [-3.0, -3.0, -3.0, 0.0]
    with open(os.path.join(out, "tone.cost"), "w") as f:
        f.write("\n".join(" ".join("%g" % v for v in row) for row in sub) + "\n")
        f.write(" ".join("%g" % v for v in ins) + "\n" + " ".join("%g" % v for v in dele) + "\n")


def hmm(name):
    n = 13
    return ('~h "%s" <BEGINHMM> <NUMSTATES> 3 <STATE> 2\n<MEAN> %d %s\n<VARIANCE> %d %s\n<GCONST> %.6f\n'
            '<TRANSP> 3\n0 1 0\n0 0.5 0.5\n0 0 0\n<ENDHMM>\n' %
            (name, n, " ".join(["0"] * n), n, " ".join(["100"] * n), n * math.log(2 * math.pi * 100)))


CONFIG = """# Wake-up configuration of the tone model.
use_vad=1;
use_dnn_wakeup=1;
vad={
  version="tone-vad.1";
  left_margin=5;
  right_margin=10;
  min_speech=3;
  vad={
    hmmlist_fn=${pwd}/vad.list;
    hmm_fn=${pwd}/vad.mmf;
    hmm_prob_thresh=-1e30;
    parm={TARGETKIND=MFCC_0;};
  };
};
dnn={
  version="tone.1";
  wsmooth=10;
  wmax=20;
  thresh=0.5;
  dict=[sil,fil,do,mi,so];
  expwords=["do mi so"];
  thresh_array=[0.5];
  major_array=[1];
  parm={
    TARGETKIND=FBANK;
    NUMCHANS=16;
    use_dnn=1;
    dnn={
      win=0;
      use_blas=1;
      blas={net_fn=${pwd}/tone.net;trans_fn=${pwd}/tone.trans;};
    };
  };
};
comm={
  insyms_fn=${pwd}/tone.syms;
  thresh=0.3;
  expwords=["do:do mi:mi so:so"];
  thresh_array=[0.3];
  parm={
    TARGETKIND=FBANK;
    NUMCHANS=16;
    use_dnn=1;
    dnn={win=0;use_blas=1;blas={net_fn=${pwd}/tone.net;trans_fn=${pwd}/tone.trans;};};
  };
};
lstm={
  phn_fn=${pwd}/tone.phn;
  dict_fn=${pwd}/tone.dict;
  thresh_fn=${pwd}/tone.pthr;
  cost_fn=${pwd}/tone.cost;
  threshold=0.7;
  expwords=["do mi so"];
  parm={
    TARGETKIND=FBANK;
    NUMCHANS=16;
    use_lstm=1;
    lstm={is_bin=1;nnet_fn=${pwd}/tone.lstm;trans_fn=${pwd}/tone.ltrans;};
  };
};
"""


def write_pack_dir(out):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "wakeup.cfg.r"), "w") as f:
        f.write(CONFIG)
    write_net(os.path.join(out, "tone.net"))
    write_trans(os.path.join(out, "tone.trans"))
    with open(os.path.join(out, "tone.syms"), "w") as f:
        f.write("\n".join(UNITS) + "\n")
    write_lstm(os.path.join(out, "tone.lstm"), os.path.join(out, "tone.ltrans"))
    write_lstm_tables(out)
    with open(os.path.join(out, "vad.mmf"), "w") as f:
        f.write("~o <STREAMINFO> 1 13 <VECSIZE> 13 <MFCC_0> <DIAGC>\n" + hmm("sil") + hmm("noise") + hmm("speech"))
    with open(os.path.join(out, "vad.list"), "w") as f:
        f.write("sil\nnoise\nspeech\n")


def write_wav(path, sequence):
    rng = np.random.RandomState(12345)
    parts = []
    for item in sequence.split(","):
        name, _, secs = item.partition(":")
        n = int(round(float(secs or 0.25) * RATE))
        t = np.arange(n) / RATE
        if name in TONE_CHANNEL:
            parts.append(12000.0 * np.sin(2 * math.pi * channel_centre(TONE_CHANNEL[name]) * t))
        elif name == "noise":
            parts.append(rng.uniform(-12000.0, 12000.0, n))
        elif name == "sil":
            parts.append(np.zeros(n))
        else:
            raise SystemExit("unknown item %s" % name)
    pcm = np.round(np.concatenate(parts)).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def main(argv):
    if len(argv) == 4 and argv[1] == "--wav":
        write_wav(argv[2], argv[3])
    elif len(argv) == 2 and not argv[1].startswith("-"):
        write_pack_dir(argv[1])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
