"""The spoken commands of the camera, the syllable units of the command
model, and the files of its wake-up resource pack.

The words are the pinyin phrases of the camera's command table (without
tones, as the command matcher compares them); the voice reads the
tone-numbered forms below. The network's outputs are the dictionary units:
silence, filler (any other speech), then every syllable of the phrases.
"""
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "speech", "nets"))
import netfiles as nf  # noqa: E402  (the project's model writers)

# (command number of the camera's table, tone-numbered pinyin read by the voice)
PHRASES = [
    (0, "wo3 yao4 pai1 zhao4"),
    (0, "zhua1 pai1 zhao4 pian4"),
    (1, "wo3 yao4 lu4 xiang4"),
    (1, "zhua1 pai1 shi4 ping2"),
    (2, "da3 kai1 ping2 mu4"),
    (3, "guan1 bi4 ping2 mu4"),
    (4, "da3 kai1 lu4 yin1"),
    (5, "guan1 bi4 lu4 yin1"),
    (6, "da3 kai1 re4 dian3"),
    (7, "guan1 bi4 re4 dian3"),
    (8, "da3 kai1 qian2 lu4"),
    (8, "xian3 shi4 qian2 lu4"),
    (9, "da3 kai1 hou4 lu4"),
    (9, "xian3 shi4 hou4 lu4"),
]


def toneless(syllable):
    return syllable.rstrip("012345")


def word_of(pinyin):
    """The word text the engine reports: the phrase without tone numbers."""
    return " ".join(toneless(s) for s in pinyin.split())


WORDS = [word_of(p) for _, p in PHRASES]
SYLLABLES = sorted({toneless(s) for _, p in PHRASES for s in p.split()})
UNITS = ["sil", "fil"] + SYLLABLES
UNIT_INDEX = {u: i for i, u in enumerate(UNITS)}
SIL, FIL = 0, 1

# The camera's command table (rows of the voice task): a recognised word
# runs the first row whose text holds it.
ROWS = ["wo yao pai zhao;zhua pai zhao pian", "wo yao lu xiang;zhua pai shi ping", "da kai ping mu",
        "guan bi ping mu", "da kai lu yin", "guan bi lu yin", "da kai re dian", "guan bi re dian",
        "da kai qian lu;xian shi qian lu", "da kai hou lu;xian shi hou lu"]


def row_of(word):
    return next((i for i, r in enumerate(ROWS) if word and word in r), -1)


# Front end: 24 log mel filter-bank energies per 20 ms frame (25 ms window)
# from 120 Hz up, the same keys for the training features and for the
# device. Below 120 Hz a car's engine hum and rumble outweigh the voice,
# which has nothing there a syllable needs: without those bands the model
# detected 1.2 points more of the held-out validation commands (two runs,
# the same utterances for both models) with fewer near misses (3.9 % against
# 4.3 %); from 250 Hz up it fitted its training less well, and from 200 Hz
# up it detected less on validation (at the same threshold and 0.82 false
# alarms an hour, 87.9 % at 4.9 % of near misses against 89.5 % at 4.4 %),
# car noise at 5 dB included (65 % against 67 %): the rumble between 120 and
# 200 Hz is not what hides a command in loud car noise.
# Subtracting the mean of the last 2 s (the front end's sliding mean,
# FBANK_Z with a 100-frame window) made commands and near misses harder to
# tell apart: on the same validation utterances it detected 80.6 % at 3.5 %
# of near misses, against 89.8 % at 3.6 % without it. 32 channels detected
# no more: 86.8 % at 4.6 % against 87.5 % at 3.7 % for a retrain with 24.
FRONT_END = {"TARGETKIND": "FBANK", "NUMCHANS": "24", "WINDOWSIZE": "250000.0", "TARGETRATE": "200000.0",
             "PREEMCOEF": "0.97", "USEHAMMING": "1", "LOFREQ": "120.0"}
# The network sees 0.48 s before a frame and 0.24 s after it: most of a
# phrase by its last syllable, at little delay. 0.72 s before it (36 frames)
# raised more near misses at the same detection (on validation 87.9 % at
# 5.1 % of near misses, against 87.5 % at 3.7 % for a retrain with 0.48 s).
LEFT, RIGHT = 24, 12
# Wider than the first model's 192 and 128, and a third layer: on held-out
# voices each step detected more at the same share of near misses (on
# validation: 256 and 192 73.6 %, 384 and 256 80.0 %; with the third layer
# 83.3 % against 80.3 % on three times as many renditions, with fewer near
# misses). Wider still gained nothing: 512 and 384 before the third layer,
# nor 512, 384 and 384 (on validation 86.8 % at 3.3 % of near misses, two
# retrains of these sizes 86.1 % at 3.3 % and 85.1 % at 3.5 %). The chain
# takes about 0.003 of one core (bench/bench_speech.sh).
HIDDEN = (384, 256, 256)


def front_end_text(indent=""):
    return "".join("%s%s=%s;\n" % (indent, k, v) for k, v in FRONT_END.items())


def pack_config(thresh, wsmooth, wmax):
    """The wake-up configuration text "./wakeup.cfg.r" of the pack. The
    progressive smoothing scores a phrase's syllables in their order."""
    quoted = ",".join('"%s"' % w for w in WORDS)
    return """# Spoken commands: a syllable DNN (8-bit engine) under the DNN keyword back end.
use_vad=0;
use_dnn_wakeup=1;
dnn={
  version="commands.1";
  wsmooth=%d;
  wmax=%d;
  use_progressive_smooth=1;
  thresh=%.4f;
  dict=[%s];
  expwords=[%s];
  thresh_array=[%s];
  major_array=[%s];
  parm={
%s    use_dnn=1;
    dnn={
      use_custom_win=1;
      left_win=%d;
      right_win=%d;
      use_cblas=1;
      cblas={net_fn=${pwd}/commands.net;trans_fn=${pwd}/commands.trans;cache_size=1;data_type=2;is_bin=1;};
    };
  };
};
""" % (wsmooth, wmax, min(thresh), ",".join(UNITS), quoted, ",".join("%.4f" % t for t in thresh),
       ",".join("1" for _ in WORDS), front_end_text("    "), LEFT, RIGHT)


def quantised_layers(layers):
    """(W output-major, b, kind) float layers as 8-bit rows: value of code q of
    row o is q x scale[o] / 64."""
    out = []
    for W, b, kind in layers:
        m = np.maximum(np.abs(W).max(axis=1), 1e-12)
        scale = (m * 64.0 / 127.0).astype(np.float32)
        q = np.clip(np.round(W / m[:, None] * 127.0), -127, 127).astype(np.int8)
        out.append((q, scale, b.astype(np.float32), kind))
    return out


def write_pack_dir(out, layers, shift, scale, thresh, wsmooth, wmax):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "wakeup.cfg.r"), "w") as f:
        f.write(pack_config(thresh, wsmooth, wmax))
    with open(os.path.join(out, "commands.net"), "wb") as f:
        f.write(nf.dnn_net(quantised_layers(layers)))
    with open(os.path.join(out, "commands.trans"), "wb") as f:
        f.write(nf.dnn_trans(shift.astype(np.float32), scale.astype(np.float32)))


def pack(pack_tool, res_dir, out_path):
    subprocess.run([pack_tool, "write2", res_dir, out_path], check=True, stdout=subprocess.DEVNULL)


# Where the board keeps the engine's files (device paths).
DEVICE_DIR = "/usr/share/orlix"
DEVICE_PACK = DEVICE_DIR + "/commands.bin"
DEVICE_SCRIPTS = DEVICE_DIR + "/scripts"
DEVICE_LOG = "/tmp/orlix.log"


def engine_config(scripts, pack_path, log=None):
    """The engine configuration JSON; log: the engine log's file."""
    cfg = {"luaPath": scripts}
    if log:
        cfg["prof"] = {"enable": 1, "output": log}
    cfg["native"] = {"cn.wakeup": {"resBinPath": pack_path, "useOutputBoundary": 0}}
    return json.dumps(cfg, separators=(",", ":")) + "\n"


def start_params():
    return json.dumps({"request": {"env": ""}}, separators=(",", ":")) + "\n"
