/* Front-end configuration: the settings from which every feature front end
 * (qsk_parm.h) is built. Keys carry HTK's front-end names (SOURCERATE,
 * TARGETKIND, NUMCHANS ...); an update step derives frame sizes in samples,
 * the parameter kind with its qualifier flags, the regression normalisers
 * and the feature sizes, and loads the HLDA projection and the data of the
 * enabled post-processors. Times are in 100 ns units.
 *
 * Post-processors available in this build: mean normalisation ("use_cmn",
 * section "zmean"), utterance mean subtraction ("use_z"), variance
 * normalisation ("use_cvn", section "cvn"), the HLDA projection, the fMPE
 * transform ("use_fmpe", section "fmpe"), the pitch feature ("use_f0",
 * section "f0" with its running average on: the pitch tracker works on
 * 16 kHz audio in 10 ms frames, so other rates and steps are refused) and
 * the networks: the DNN stage ("use_dnn", section "dnn"), the LSTM
 * ("use_lstm", "lstm") and the GRU ("use_gru", "gru"). */
#ifndef QSK_PARM_CFG_H
#define QSK_PARM_CFG_H

#include "qsk/vite/f0/qsk_f0.h"
#include "qsk/vite/math/qsk_matrix.h"
#include "qsk/vite/parm/post/cvn/qsk_cvn_cfg.h"
#include "qsk/vite/parm/post/fmpe/qsk_fmpe_cfg.h"
#include "qsk/vite/parm/post/zmean/qsk_zmean_cfg.h"

QSK_BEGIN_DECLS

typedef struct qsk_parm_cfg {
  float sample_rate;     /* SAMPLERATE, 16000 */
  float window_size;     /* WINDOWSIZE, 250000 */
  float window_step;     /* TARGETRATE, 100000 */
  float frame_dur;       /* frame period in seconds (derived) */
  float src_sample_rate; /* SOURCERATE, 625 */
  const char *target_kind; /* TARGETKIND text (not copied), "PLP_0_D_A_T" */
  int target_kind_len;
  unsigned short parm_kind; /* parsed from target_kind */
  int frame_size;        /* window in samples (derived) */
  int frame_step;        /* step in samples (derived) */
  int fbank_num_chans;   /* NUMCHANS, 20 */
  int numCepCoef;        /* NUMCEPS, 12 */
  int cepLifter;         /* CEPLIFTER, 22 */
  int lpc_order;         /* LPCORDER, 12 */
  int feature_basic_cols; /* feature_basic_cols, 12 */
  int del_win, acc_win, third_win; /* DELTAWINDOW, ACCWINDOW, THIRDWINDOW, 2 */
  float preEmph;         /* PREEMCOEF, 0.97 */
  float cepScale;        /* CEPSCALE, 1 */
  float loFBankFreq, hiFBankFreq; /* LOFREQ, HIFREQ, -1 (full band) */
  float warpFreq;        /* WARPFREQ, 1 */
  float warpLowerCutOff, warpUpperCutOff; /* WARPLCUTOFF, WARPUCUTOFF, 0 */
  float compressFact;    /* COMPRESSFACT, 0.33 */
  float escale;          /* ESCALE, 0 */
  float sil_floor;       /* SILFLOOR, 50 dB */
  float sil_floor_log;   /* sil_floor x ln 10 / 10 (derived) */
  float add_dither;      /* ADDDITHER, 0 */
  double del_sigma, acc_sigma, third_sigma; /* regression normalisers (derived) */
  int vec_size;          /* full vector size (derived) */
  int static_size;       /* static block size (derived) */
  const char *hlda_fn;   /* hlda_fn (configuration text), or null */
  qsk_matrix hlda;       /* loaded projection (free()), rows = output size */
  qsk_zmean_cfg zmean;
  qsk_cvn_cfg cvn;
  qsk_fmpe_cfg fmpe;
  qsk_f0_cfg f0;
  /* Network sections: made when their section is read (or at the update of
   * a switched-on network without one), owned, freed by clean. */
  struct qsk_dnn_cfg *dnn;
  struct qsk_lstm_cfg *lstm;
  struct qsk_gru_cfg *gru;
  int cache_size;        /* cache_size, 100: idle frames kept; buffer in windows */
  int align;             /* align, 0: kept for the engines */
  int base_kind;         /* parm_kind & 0x3f */
  /* chain switches */
  unsigned use_z : 1, use_cmn : 1, use_cvn : 1, use_fmpe : 1, use_f0 : 1, use_dnn : 1, use_lstm : 1, use_gru : 1;
  /* options */
  unsigned use_hlda_bin : 1, zMeanSrc : 1, rawEnergy : 1, useHam : 1, use_power : 1, double_fft : 1, fft_kind : 2;
  /* qualifier flags */
  unsigned ENERGY : 1, DELTA : 1, NULLE : 1, ACCS : 1, THIRD : 1, ZMEAN : 1, ZERO : 1, ENORMALISE : 1;
  unsigned simple_diffs : 1; /* SIMPLEDIFFS */
  int dct_low, dct_high;     /* DCTLOW, DCTHIGH: 20, 7600 */
  int fdlp_pole_rate, fdlp_bands, fdlp_win, fdlp_step, fdlp_ceps;
} qsk_parm_cfg;

/* Zeroes the record and sets the defaults; 0. */
int qsk_parm_cfg_init(qsk_parm_cfg *cfg);
/* Reads the keys of a section (texts stay the section's); 0, -1 for a
 * required sub-section that is missing or a post-processor this build does
 * not have, or the sub-reader's error. */
int qsk_parm_cfg_update_local(qsk_parm_cfg *cfg, qsk_local_cfg *section);
/* Derives the sizes and loads data through loader (null: plain files).
 * 0, or -1 for an unknown TARGETKIND, a kind without signal processing here,
 * values out of range, or data that does not fit; else a load's error. */
int qsk_parm_cfg_update2(qsk_parm_cfg *cfg, qsk_source_loader *loader);
int qsk_parm_cfg_update(qsk_parm_cfg *cfg);
/* Recomputes feature_basic_cols (FBANK, FDLP), static_size and vec_size. */
void qsk_parm_cfg_update_inform(qsk_parm_cfg *cfg);
/* 2 x (1^2 + ... + win^2); 0 for win <= 0. */
double qsk_win2sigma(int win);
/* Frees the HLDA matrix, the data of the sub-configurations and the network
 * sections; 0. */
int qsk_parm_cfg_clean(qsk_parm_cfg *cfg);
int qsk_parm_cfg_bytes(qsk_parm_cfg *cfg);
/* 10^7 / SOURCERATE, truncated. */
int qsk_parm_cfg_get_sample_rate(qsk_parm_cfg *cfg);
void qsk_parm_cfg_print(qsk_parm_cfg *cfg);
/* Preset: 20 ms step, 30 ms window, 24 channels, 12 cepstra, CEPSCALE 10,
 * PLP_0_D_A_T with zero-mean source, Hamming and power spectrum. */
void qsk_parm_cfg_set_example(qsk_parm_cfg *cfg);

QSK_END_DECLS

#endif /* QSK_PARM_CFG_H */
