/* Signal processing of one analysis window: mel filter bank, mel cepstra or
 * PLP cepstra, with the optional 0th coefficient and log energy, following
 * HTK's front end. Every table and work vector is made by qsk_sigp_init, so
 * processing a window allocates nothing. */
#ifndef QSK_SIGP_H
#define QSK_SIGP_H

#include "qsk/vite/parm/qsk_parm_cfg.h"

QSK_BEGIN_DECLS

typedef struct FBankInfo {
  int frameSize;
  int numChans;
  int sampPeriod;   /* 100 ns units */
  int fftN;         /* FFT length: power of two >= frameSize (doubled by DOUBLEFFT) */
  int klo, khi;     /* first and last bin used (bin k is frequency k - 1) */
  float fres;
  float mlo, mhi;   /* mel range */
  qsk_vector cf;    /* numChans + 1 centre frequencies in mel */
  qsk_short_vector loChan; /* fftN / 2: lower channel of each bin, -1 outside */
  qsk_vector loWt;  /* fftN / 2: weight toward the lower channel */
  qsk_vector x;     /* fftN: FFT work area */
  unsigned usePower : 1;
  unsigned takeLogs : 1;
} FBankInfo;

typedef struct qsk_sigp {
  qsk_parm_cfg *cfg;
  qsk_vector ham;       /* Hamming window of frame_size */
  qsk_vector fbank;     /* numChans */
  FBankInfo info;
  qsk_vector cep;       /* numCepCoef + 1 (every kind but FBANK) */
  qsk_vector cepwin;    /* lifter weights */
  int cepwin_lifter;
  qsk_vector dct;       /* MFCC: numCepCoef x numChans cosines, row-major from cell 1 */
  /* PLP analysis (every kind but MFCC and FBANK) */
  qsk_vector as;        /* numChans + 2 */
  qsk_vector eql;       /* numChans */
  qsk_vector ac;        /* lpc_order + 1 */
  qsk_vector lp;        /* lpc_order */
  qsk_vector work;      /* lpc_order + 1 */
  qsk_double_matrix cm; /* lpc_order + 1 rows of numChans + 2 */
} qsk_sigp;

/* Builds every table for cfg (updated); 0 or -1 when memory runs out (then
 * clean). MFCC and FBANK have their own analysis; every other kind (PLP,
 * MELSPEC, LPC, LPREFC, LPCEPSTRA, IREFC, USER, DISCRETE) is the PLP analysis,
 * of the magnitude (or power) filter bank for PLP and MELSPEC and of its logs
 * for the rest. */
int qsk_sigp_init(qsk_sigp *sigp, qsk_parm_cfg *cfg);
int qsk_sigp_clean(qsk_sigp *sigp);
/* Processes one window of frame_size samples (changed in place) and writes
 * the static coefficients to out[0], out[1], ...: the cepstra (or filter-bank
 * values) x CEPSCALE, then c0 x CEPSCALE with _0 (0 for FBANK), then log
 * energy with _E (-1e10 for a silent window). */
void qsk_sigp_procss(qsk_sigp *sigp, qsk_vector window, float *out);

/* Steps that can be used alone. */
int qsk_parm_init_fbankinfo(FBankInfo *info, qsk_parm_cfg *cfg);
void qsk_param_clean_fbankinfo(FBankInfo *info);
void FBankInfo_print(FBankInfo *info);
/* Equal-loudness curve and cosine table of the PLP analysis. */
void qsk_sigp_init_plp(FBankInfo *info, int lpc_order, qsk_vector eql, qsk_double_matrix cm);
/* Window preparation (DC removal, pre-emphasis, Hamming); the energy. */
double qsk_sigp_pre(qsk_sigp *sigp, qsk_vector window);
void qsk_sigp_ham(qsk_sigp *sigp, qsk_vector window);
/* (Re)makes the lifter window for lifter coefficient and count; 0 or -1. */
int qsk_sigp_create_cepwin(qsk_sigp *sigp, int lifter, int count);
void qsk_sigp_WeightCepstrum(qsk_sigp *sigp, qsk_vector cep);

QSK_END_DECLS

#endif /* QSK_SIGP_H */
