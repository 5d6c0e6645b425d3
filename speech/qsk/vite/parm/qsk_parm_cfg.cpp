// Front-end configuration: key reading, derived sizes and data loading.
#include "qsk/vite/parm/qsk_parm_cfg.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/gru/qsk_gru_cfg.h"
#include "qsk/vite/lstm/qsk_lstm_cfg.h"
#include "qsk/vite/math/qsk_math.h"
#include "qsk/vite/parm/qsk_cfg_read.h"
#include "qsk/vite/parm/qsk_htk_hdr.h"

namespace {

// A network section: made (or reset) at its own defaults, then read.
template <typename C>
int ReadNetSection(qsk_local_cfg *lc, const char *name, C **cfg, int (*init)(C *), int (*local)(C *, qsk_local_cfg *)) {
  // A missing section counts as success and leaves *cfg as it was, possibly null; UpdateNet later
  // makes a default object in that case.
  qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, name, static_cast<int>(std::strlen(name)));
  if (!sub) return 0;
  // An object from an earlier read is reused, so *cfg is allocated at most once until FreeNet
  // nulls it.
  if (!*cfg && !(*cfg = new (std::nothrow) C())) return -1;
  init(*cfg);
  return local(*cfg, sub);
}

// Loads the data of a network that is switched on. If ReadNetSection found no section, the object
// is made here at its defaults, so update2 gets a real object either way.
template <typename C>
int UpdateNet(C **cfg, int (*init)(C *), int (*update2)(C *, qsk_source_loader *), qsk_source_loader *l) {
  if (!*cfg) {
    if (!(*cfg = new (std::nothrow) C())) return -1;
    init(*cfg);
  }
  return update2(*cfg, l);
}

// clean releases what the object holds before the object itself goes. The pointer is nulled last,
// so a second call returns at once and a later update can allocate again.
template <typename C>
void FreeNet(C **cfg, int (*clean)(C *)) {
  if (!*cfg) return;
  clean(*cfg);
  delete *cfg;
  *cfg = nullptr;
}

// Upper limits used by CheckRanges. Some are also spelled out in its messages (1048576 samples,
// windows of 1 to 100), so change both together.
constexpr int kMaxCache = 100000;
constexpr int kMaxFrame = 1 << 20;
// 67108864 samples for the whole pending buffer, a tighter bound than the two separate limits:
// with cache_size at 100000 a window may hold at most 671 samples.
constexpr long long kMaxBufferSamples = 1LL << 26;
constexpr int kMaxChans = 1000;
constexpr int kMaxWin = 100;

// Adapters to the loader's callback type. The target is the address of the matrix pointer, not the
// matrix, so that the reader can store a new matrix there.
int LoadHlda(void *target, qsk_source *src) { return qsk_hlda_read(static_cast<qsk_matrix *>(target), src); }
int LoadHldaBin(void *target, qsk_source *src) {
  return qsk_source_read_hlda_bin(static_cast<qsk_matrix *>(target), src);
}

// With a loader the name is resolved by it; without one the name is opened as a file. Both routes
// run the same callback on the same target.
int Load(qsk_source_loader *loader, void *target, qsk_source_load_f fn, const char *name) {
  if (loader) return qsk_source_loader_load(loader, target, fn, name);
  return qsk_source_load_file(target, fn, name);
}

// The finite test matters because std::atof accepts "inf" and "nan", and these values are used as
// divisors and to derive sizes.
bool Positive(float v) { return std::isfinite(v) && v > 0.0f; }

// Kinds the window analysis makes: the filter bank, mel cepstra, and the PLP
// analysis, which also serves MELSPEC, LPC, LPREFC, LPCEPSTRA, IREFC, USER and
// DISCRETE, and the block analysis of FDLP. WAVEFORM (samples, not features)
// has none.
bool HasAnalysis(int base_kind) { return base_kind >= QSK_LPC && base_kind <= QSK_FDLP; }

// The FDLP analysis works on its own sizes: the window and step in samples of
// SAMPLERATE (even, for the DCT of the padded block), and at least one
// envelope point per energy step.
const char *CheckFdlp(const qsk_parm_cfg *c) {
  // This is SAMPLERATE in Hz, a separate setting from the SOURCERATE period that frame_size and
  // frame_step come from.
  const double fs = c->sample_rate;
  // Written as a negated range so that NaN, for which both comparisons are false, is rejected too.
  if (!(fs >= 1000.0 && fs <= 192000.0)) return "SAMPLERATE must be 1000 to 192000 for FDLP";
  // Both products are truncated to whole samples. The defaults at 16000 Hz give a window of 400
  // and a step of 160, both even.
  const int win = static_cast<int>(c->window_size / 1e7 * fs), step = static_cast<int>(fs * c->window_step / 1e7);
  if (win < 2 || step < 1 || step > win || (win & 1) || (step & 1)) return "FDLP window and step must be even, step <= window";
  // g is the number of samples per envelope point. At 16000 Hz it is 40, so the default fdlp_win
  // of 400 and fdlp_step of 160 give w = 10 points with an overlap o = 6, hence a hop of 4. A hop
  // below 1 would not advance.
  const double g = fs * 20.0 / 8000.0;
  const int w = static_cast<int>(c->fdlp_win / g), o = static_cast<int>((c->fdlp_win - c->fdlp_step) / g);
  if (w < 1 || o < 0 || w - o < 1) return "FDLP energy window too short";
  if (c->dct_low < 0 || c->dct_high <= c->dct_low) return "DCTLOW and DCTHIGH must satisfy 0 <= DCTLOW < DCTHIGH";
  // fdlp_ceps is not read from any key in this configuration; it stays at the 12 set by
  // qsk_parm_cfg_init unless a caller changes the field.
  if (c->fdlp_ceps < 2 || c->numCepCoef != c->fdlp_ceps) return "FDLP needs NUMCEPS equal to its 12 cepstra";
  if (c->ZERO || c->ENERGY) return "FDLP takes neither _0 nor _E";
  return nullptr;
}

// Kinds whose analysis runs the linear prediction (everything but MFCC and FBANK).
bool UsesLpc(int base_kind) { return base_kind != QSK_MFCC && base_kind != QSK_FBANK; }

// Range checks of the values a front end depends on; 0 or -1 after a log line.
int CheckRanges(const qsk_parm_cfg *c) {
  // Holds the first rule broken; the else-if chain stops there. The buffer product is taken in 64
  // bits because 100000 x 1048576 overflows an int. Differential windows are checked only when
  // their order is enabled, and each order needs the one below it. Run qsk_parm_cfg_update_inform
  // first: it sets feature_basic_cols for FBANK and FDLP, which the NUMCEPS comparison relies on.
  const char *what = nullptr;
  if (!Positive(c->src_sample_rate) || !Positive(c->window_size) || !Positive(c->window_step))
    what = "SOURCERATE, WINDOWSIZE and TARGETRATE must be positive";
  else if (c->frame_size < 2 || c->frame_size > kMaxFrame)
    what = "window must hold 2 to 1048576 samples";
  else if (c->frame_step < 1 || c->frame_step > c->frame_size)
    what = "frame step must be 1 sample to one window";
  else if (c->cache_size < 1 || c->cache_size > kMaxCache ||
           static_cast<long long>(c->cache_size) * c->frame_size > kMaxBufferSamples)
    what = "cache_size out of range";
  else if (c->fbank_num_chans < 1 || c->fbank_num_chans > kMaxChans)
    what = "NUMCHANS out of range";
  else if (c->numCepCoef < 1 || c->numCepCoef > kMaxChans)
    what = "NUMCEPS out of range";
  else if (UsesLpc(c->base_kind) && (c->lpc_order < 1 || c->lpc_order > kMaxChans))
    what = "LPCORDER out of range";
  else if (c->base_kind != QSK_FBANK && c->numCepCoef != c->feature_basic_cols)
    what = "NUMCEPS must equal feature_basic_cols";
  else if ((c->DELTA && (c->del_win < 1 || c->del_win > kMaxWin)) ||
           (c->ACCS && (c->acc_win < 1 || c->acc_win > kMaxWin)) ||
           (c->THIRD && (c->third_win < 1 || c->third_win > kMaxWin)))
    what = "differential windows must be 1 to 100";
  else if ((c->ACCS && !c->DELTA) || (c->THIRD && !c->ACCS))
    what = "_A needs _D and _T needs _A";
  else if (c->base_kind == QSK_FDLP)
    what = CheckFdlp(c);
  if (!what) return 0;
  QSK_LOG("%s\n", what);
  return -1;
}

}  // namespace

// ---- shared key readers ----

const char *qsk_cfg_read_text(qsk_local_cfg *lc, const char *key, int inherit, int *len) {
  // A null section reads as a missing key, so the typed readers below need no check of their own.
  // The result points into the section's string and is not a copy: whoever keeps it depends on the
  // section staying alive.
  if (!lc) return nullptr;
  qsk_string *s = qsk_local_cfg_find_string2(lc, key, static_cast<int>(std::strlen(key)), inherit);
  if (!s || !s->data) return nullptr;
  if (len) *len = s->len;
  return s->data;
}

// Returns 1 when the key exists, else 0 with *v untouched, which is how defaults survive. Text
// without a leading number still counts as found and gives 0.
int qsk_cfg_read_int(qsk_local_cfg *lc, const char *key, int inherit, int *v) {
  const char *t = qsk_cfg_read_text(lc, key, inherit, nullptr);
  if (!t) return 0;
  *v = std::atoi(t);
  return 1;
}

// Same contract as qsk_cfg_read_int. Infinity and NaN can come through here, so ranges must be
// checked by the user of the value.
int qsk_cfg_read_float(qsk_local_cfg *lc, const char *key, int inherit, float *v) {
  const char *t = qsk_cfg_read_text(lc, key, inherit, nullptr);
  if (!t) return 0;
  *v = static_cast<float>(std::atof(t));
  return 1;
}

// Only the number 1 switches a flag on: "0", "2" and "true" all store 0. A present key can
// therefore also clear a flag that is on by default.
int qsk_cfg_read_flag(qsk_local_cfg *lc, const char *key, int inherit, int *v) {
  int i = 0;
  if (!qsk_cfg_read_int(lc, key, inherit, &i)) return 0;
  *v = i == 1;
  return 1;
}

// Reads a tag, a count and that many values. With seek set, strings before the tag are skipped
// until the source runs out; without it the very first string must be the tag. *out must be null
// or a block that std::free accepts.
int qsk_read_tagged_vector(qsk_source *src, const char *tag, int seek, qsk_vector *out) {
  qsk_strbuf *buf = qsk_strbuf_new(64, 1.0f);
  if (!buf) return -1;
  const int tlen = static_cast<int>(std::strlen(tag));
  int rc = -1;
  while (qsk_source_read_string(src, buf) == 0) {
    if (buf->used == tlen && std::memcmp(buf->data, tag, tlen) == 0) {
      rc = 0;
      break;
    }
    if (!seek) break;
  }
  qsk_strbuf_delete(buf);
  if (rc) return -1;
  int32_t n = 0;
  // The count comes from the data, so it is bounded before it decides the size of an allocation.
  if (qsk_source_read_int(src, &n, 1, 0) || n < 1 || n > 1000000) return -1;
  qsk_vector v = qsk_vector_new(n);
  if (!v) return -1;
  if (qsk_source_read_vector(src, v, 0)) {
    std::free(v);
    return -1;
  }
  // The old vector is released only after the new one has been read in full, so each failure above
  // leaves *out as it was.
  std::free(*out);
  *out = v;
  return 0;
}

// ---- configuration ----

double qsk_win2sigma(int win) {
  // Denominator of the regression formula for differentials, twice the sum of the squared offsets.
  // A window of 2 gives 2 x (1 + 4) = 10.
  double s = 0.0;
  for (int i = 1; i <= win; ++i) s += static_cast<double>(i) * i;
  return 2.0 * s;
}

int qsk_parm_cfg_init(qsk_parm_cfg *c) {
  // Clears every pointer without freeing it, so call this on a new or already cleaned
  // configuration. The null pointers tell the later steps that nothing is loaded yet.
  std::memset(c, 0, sizeof *c);
  c->sample_rate = 16000.0f;
  // Times are in units of 100 ns: a 25 ms window, a 10 ms step and, with src_sample_rate, a 62.5
  // microsecond sample period, which is 16 kHz.
  c->window_size = 250000.0f;
  c->window_step = 100000.0f;
  c->src_sample_rate = 625.0f;
  // The length excludes the terminator. It is stored separately and must be set together with the
  // pointer, since users of target_kind go by the length.
  c->target_kind = "PLP_0_D_A_T";
  c->target_kind_len = 11;
  c->fbank_num_chans = 20;
  c->numCepCoef = 12;
  c->cepLifter = 22;
  c->lpc_order = 12;
  c->feature_basic_cols = 12;
  c->del_win = c->acc_win = c->third_win = 2;
  c->preEmph = 0.97f;
  c->cepScale = 1.0f;
  c->loFBankFreq = c->hiFBankFreq = -1.0f;
  c->warpFreq = 1.0f;
  c->compressFact = 0.33f;
  c->sil_floor = 50.0f;
  c->cache_size = 100;
  // Provisional: qsk_parm_cfg_update2 replaces it with the base kind parsed from target_kind.
  c->base_kind = 13;
  c->rawEnergy = 1;
  c->useHam = 1;
  c->dct_low = 20;
  c->dct_high = 7600;
  c->fdlp_pole_rate = 160;
  c->fdlp_win = 400;
  c->fdlp_step = 160;
  c->fdlp_ceps = 12;
  qsk_zmean_cfg_init(&c->zmean);
  qsk_cvn_cfg_init(&c->cvn);
  qsk_fmpe_cfg_init(&c->fmpe);
  qsk_f0_cfg_init(&c->f0);
  return 0;
}

// First phase: copies keys into the configuration without deriving sizes or loading the front
// end's own data. Missing keys keep the current values, so qsk_parm_cfg_init must come first and
// qsk_parm_cfg_update2 must follow.
int qsk_parm_cfg_update_local(qsk_parm_cfg *c, qsk_local_cfg *lc) {
  int f = 0;
// Every use passes inherit as 1. use_f0 is read without the macro because it is looked up with
// inherit 0.
#define QSK_FLAG(key, field) \
  if (qsk_cfg_read_flag(lc, key, 1, &f)) c->field = f ? 1u : 0u
  QSK_FLAG("use_hlda_bin", use_hlda_bin);
  qsk_cfg_read_int(lc, "feature_basic_cols", 1, &c->feature_basic_cols);
  qsk_cfg_read_int(lc, "cache_size", 1, &c->cache_size);
  qsk_cfg_read_float(lc, "WINDOWSIZE", 1, &c->window_size);
  qsk_cfg_read_float(lc, "TARGETRATE", 1, &c->window_step);
  qsk_cfg_read_float(lc, "SOURCERATE", 1, &c->src_sample_rate);
  qsk_cfg_read_float(lc, "SAMPLERATE", 1, &c->sample_rate);
  int len = 0;
  // Borrowed from the section, as is hlda_fn below. Neither is freed by qsk_parm_cfg_clean, and lc
  // must stay alive as long as they are used.
  if (const char *t = qsk_cfg_read_text(lc, "TARGETKIND", 1, &len)) {
    c->target_kind = t;
    c->target_kind_len = len;
  }
  qsk_cfg_read_int(lc, "NUMCHANS", 1, &c->fbank_num_chans);
  qsk_cfg_read_int(lc, "NUMCEPS", 1, &c->numCepCoef);
  qsk_cfg_read_int(lc, "CEPLIFTER", 1, &c->cepLifter);
  qsk_cfg_read_int(lc, "LPCORDER", 1, &c->lpc_order);
  qsk_cfg_read_int(lc, "DELTAWINDOW", 1, &c->del_win);
  qsk_cfg_read_int(lc, "ACCWINDOW", 1, &c->acc_win);
  qsk_cfg_read_int(lc, "THIRDWINDOW", 1, &c->third_win);
  qsk_cfg_read_int(lc, "DCTLOW", 1, &c->dct_low);
  qsk_cfg_read_int(lc, "DCTHIGH", 1, &c->dct_high);
  qsk_cfg_read_float(lc, "PREEMCOEF", 1, &c->preEmph);
  qsk_cfg_read_float(lc, "CEPSCALE", 1, &c->cepScale);
  qsk_cfg_read_float(lc, "LOFREQ", 1, &c->loFBankFreq);
  qsk_cfg_read_float(lc, "HIFREQ", 1, &c->hiFBankFreq);
  qsk_cfg_read_float(lc, "WARPFREQ", 1, &c->warpFreq);
  qsk_cfg_read_float(lc, "WARPLCUTOFF", 1, &c->warpLowerCutOff);
  qsk_cfg_read_float(lc, "WARPUCUTOFF", 1, &c->warpUpperCutOff);
  qsk_cfg_read_float(lc, "COMPRESSFACT", 1, &c->compressFact);
  qsk_cfg_read_float(lc, "ADDDITHER", 1, &c->add_dither);
  QSK_FLAG("ZMEANSOURCE", zMeanSrc);
  QSK_FLAG("RAWENERGY", rawEnergy);
  QSK_FLAG("USEHAMMING", useHam);
  QSK_FLAG("USEPOWER", use_power);
  QSK_FLAG("DOUBLEFFT", double_fft);
  qsk_cfg_read_float(lc, "ESCALE", 1, &c->escale);
  qsk_cfg_read_float(lc, "SILFLOOR", 1, &c->sil_floor);
  QSK_FLAG("ENORMALISE", ENORMALISE);
  QSK_FLAG("SIMPLEDIFFS", simple_diffs);
  QSK_FLAG("use_z", use_z);
  QSK_FLAG("use_cmn", use_cmn);
  QSK_FLAG("use_cvn", use_cvn);
  QSK_FLAG("use_fmpe", use_fmpe);
  QSK_FLAG("use_dnn", use_dnn);
  QSK_FLAG("use_lstm", use_lstm);
  QSK_FLAG("use_gru", use_gru);
  if (qsk_cfg_read_flag(lc, "use_f0", 0, &f)) c->use_f0 = f ? 1u : 0u;
#undef QSK_FLAG
  qsk_cfg_read_int(lc, "align", 1, &c->align);
  if (const char *t = qsk_cfg_read_text(lc, "hlda_fn", 0, nullptr)) c->hlda_fn = t;

  // The mean, variance and fMPE stages require their sections once switched on; a missing one
  // fails with -1. The number after each section name is its length and must follow any renaming.
  int rc = 0;
  if (c->use_cmn) {
    qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "zmean", 5);
    if (!sub) return -1;
    if ((rc = qsk_zmean_cfg_update_local(&c->zmean, sub))) return rc;
  }
  if (c->use_cvn) {
    qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "cvn", 3);
    if (!sub) return -1;
    if ((rc = qsk_cvn_cfg_update_local(&c->cvn, sub))) return rc;
  }
  if (c->use_fmpe) {
    qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "fmpe", 4);
    if (!sub) return -1;
    if ((rc = qsk_fmpe_cfg_update_local(&c->fmpe, sub))) return rc;
  }
  if (c->use_f0) {
    // Keys of the "f0" section are its own (not inherited); it is optional.
    qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "f0", 2);
    if (sub && (rc = qsk_f0_cfg_update_local(&c->f0, sub))) return rc;
  }
  // Network sections are optional: a switched-on network without its section
  // fails at the update, for want of files.
  if (c->use_dnn && (rc = ReadNetSection(lc, "dnn", &c->dnn, qsk_dnn_cfg_init, qsk_dnn_cfg_update_local))) return rc;
  if (c->use_lstm && (rc = ReadNetSection(lc, "lstm", &c->lstm, qsk_lstm_cfg_init, qsk_lstm_cfg_update_local)))
    return rc;
  if (c->use_gru && (rc = ReadNetSection(lc, "gru", &c->gru, qsk_gru_cfg_init, qsk_gru_cfg_update_local))) return rc;
  return 0;
}

// Derives the vector sizes, and can be repeated without changing the result. PLP_0_D_A_T with 12
// cepstra has 12 + 1 = 13 static values and 13 x 4 = 52 in all; a pitch value makes that 14 and
// 56.
void qsk_parm_cfg_update_inform(qsk_parm_cfg *c) {
  int basic = c->feature_basic_cols;
  // For these two kinds the analysis fixes the number of basic values, so a configured
  // feature_basic_cols is overwritten.
  if (c->base_kind == QSK_FBANK) basic = c->feature_basic_cols = c->fbank_num_chans;
  else if (c->base_kind == QSK_FDLP) basic = c->feature_basic_cols = c->numCepCoef;
  c->static_size = basic + (c->ZERO ? 1 : 0) + (c->ENERGY ? 1 : 0) + (c->use_f0 ? 1 : 0);
  c->vec_size = c->static_size * (1 + (c->DELTA ? 1 : 0) + (c->ACCS ? 1 : 0) + (c->THIRD ? 1 : 0));
}

// Second phase: parses the kind, derives sizes, checks ranges, loads data, then checks that the
// data fits. No file is loaded before the ranges pass. On a non-zero return the configuration may
// be partly updated and still needs qsk_parm_cfg_clean.
int qsk_parm_cfg_update2(qsk_parm_cfg *c, qsk_source_loader *loader) {
  // The dither draws from the front end's own generator (seeded with 12345
  // per front end); the process-wide rand() is left alone.
  unsigned short kind = c->parm_kind;
  if (qsk_parmkind_from_string(&kind, c->target_kind, c->target_kind_len)) {
    QSK_LOG("unknown TARGETKIND %.*s\n", c->target_kind_len, c->target_kind);
    return -1;
  }
  c->parm_kind = kind;
  // Converts times to samples: 100000 / 625 = 160 for the step and 250000 / 625 = 400 for the
  // window. frame_dur is then computed back from the whole-sample step, here 0.01 seconds, so it
  // matches the step really taken.
  c->frame_step = qsk_float_to_i32(static_cast<double>(c->window_step) / c->src_sample_rate);
  c->frame_size = qsk_float_to_i32(static_cast<double>(c->window_size) / c->src_sample_rate);
  c->frame_dur = static_cast<float>(static_cast<double>(c->src_sample_rate) * c->frame_step / 1e7);
  c->ENERGY = (kind & QSK_HASENERGY) != 0;
  c->DELTA = (kind & QSK_HASDELTA) != 0;
  c->ACCS = (kind & QSK_HASACCS) != 0;
  c->THIRD = (kind & QSK_HASTHIRD) != 0;
  c->ZMEAN = (kind & QSK_HASZEROM) != 0;
  c->ZERO = (kind & QSK_HASZEROC) != 0;
  // The low six bits hold the base kind; the qualifier flags tested above lie outside them.
  c->base_kind = kind & 0x3f;
  if (!HasAnalysis(c->base_kind)) {
    QSK_LOG("TARGETKIND %.*s has no front end here\n", c->target_kind_len, c->target_kind);
    return -1;
  }
  // Without an energy value there is nothing to normalise. Otherwise the floor goes from decibels
  // to a natural logarithm by ln(10) / 10: 50 dB becomes about 11.51.
  if (!c->ENERGY) c->ENORMALISE = 0;
  else if (c->ENORMALISE) c->sil_floor_log = static_cast<float>(c->sil_floor * 2.302585092994046 / 10.0);
  c->del_sigma = qsk_win2sigma(c->del_win);
  c->acc_sigma = qsk_win2sigma(c->acc_win);
  c->third_sigma = qsk_win2sigma(c->third_win);
  qsk_parm_cfg_update_inform(c);
  if (CheckRanges(c)) return -1;

  // A failed HLDA load is held back until the other stages have loaded, so an error from one of
  // them is returned in preference to this one.
  int hlda_rc = 0;
  if (c->hlda_fn) {
    // Lets a repeated update replace the matrix. Nulling the pointer before the load keeps a
    // failed load from leaving a freed matrix behind for qsk_parm_cfg_clean.
    std::free(c->hlda);
    c->hlda = nullptr;
    hlda_rc = Load(loader, &c->hlda, c->use_hlda_bin ? LoadHldaBin : LoadHlda, c->hlda_fn);
  }
  int rc = 0;
  if (c->use_cmn && (rc = qsk_zmean_cfg_update(&c->zmean, loader))) return rc;
  if (c->use_cvn && (rc = qsk_cvn_cfg_update(&c->cvn, loader))) return rc;
  if (c->use_fmpe && (rc = qsk_fmpe_cfg_update(&c->fmpe, loader))) return rc;
  if (c->use_f0) {
    if ((rc = qsk_f0_cfg_update(&c->f0))) return rc;
    // The tracker is fixed at 16 kHz and 10 ms, and the frames take their
    // pitch from its running average.
    if (!c->f0.use_avg || c->frame_step != 160 || qsk_parm_cfg_get_sample_rate(c) != 16000 ||
        c->base_kind == QSK_FDLP) {
      QSK_LOG("use_f0 needs f0 use_avg, 16 kHz and a 10 ms step\n");
      return -1;
    }
  }
  if (c->use_dnn && (rc = UpdateNet(&c->dnn, qsk_dnn_cfg_init, qsk_dnn_cfg_update2, loader))) return rc;
  if (c->use_lstm && (rc = UpdateNet(&c->lstm, qsk_lstm_cfg_init, qsk_lstm_cfg_update2, loader))) return rc;
  if (c->use_gru && (rc = UpdateNet(&c->gru, qsk_gru_cfg_init, qsk_gru_cfg_update2, loader))) return rc;
  qsk_parm_cfg_update_inform(c);
  if (hlda_rc) return hlda_rc;
  // Data must fit the vectors it is applied to.
  if (c->hlda && (qsk_matrix_rows(c->hlda) < 1 || qsk_matrix_cols(c->hlda) < 1 ||
                  qsk_matrix_cols(c->hlda) > c->vec_size)) {
    // Columns are the input side and rows the output: a 39x52 matrix turns 52 values into 39.
    // Fewer columns than vec_size are accepted, more would read past the vector.
    QSK_LOG("HLDA %dx%d does not fit vectors of %d\n", qsk_matrix_rows(c->hlda), qsk_matrix_cols(c->hlda),
            c->vec_size);
    return -1;
  }
  // The mean may be shorter than the vector but not longer, while the variance below must cover
  // the whole vector and may be longer.
  if (c->use_cmn && c->zmean.cmn && qsk_vector_len(c->zmean.cmn) > c->vec_size) {
    QSK_LOG("mean of %d values exceeds vectors of %d\n", qsk_vector_len(c->zmean.cmn), c->vec_size);
    return -1;
  }
  if (c->use_cvn && qsk_vector_len(c->cvn.varscale) < c->vec_size) {
    QSK_LOG("variance of %d values is shorter than vectors of %d\n", qsk_vector_len(c->cvn.varscale), c->vec_size);
    return -1;
  }
  // fMPE works on the projected vector with HLDA, else on the whole vector.
  const int fmpe_size = c->hlda ? qsk_matrix_rows(c->hlda) : c->vec_size;
  // Unlike the mean and variance, the model size must match exactly. With a 39-row HLDA that means
  // 39, even when vec_size is 52.
  if (c->use_fmpe && qsk_fmpe_clusterhierarchy_vecsize(c->fmpe.hierarchy) != fmpe_size) {
    QSK_LOG("fmpe model of %d values does not fit vectors of %d\n",
            qsk_fmpe_clusterhierarchy_vecsize(c->fmpe.hierarchy), fmpe_size);
    return -1;
  }
  return 0;
}

// With no loader, Load opens the HLDA by its file name.
int qsk_parm_cfg_update(qsk_parm_cfg *c) { return qsk_parm_cfg_update2(c, nullptr); }

// Releases the loaded data but not c itself.
int qsk_parm_cfg_clean(qsk_parm_cfg *c) {
  std::free(c->hlda);
  c->hlda = nullptr;
  qsk_zmean_cfg_clean(&c->zmean);
  qsk_cvn_cfg_clean(&c->cvn);
  qsk_fmpe_cfg_clean(&c->fmpe);
  // Depends on the flag, so use_f0 must not be cleared between the update and this call.
  if (c->use_f0) qsk_f0_cfg_clean(&c->f0);
  FreeNet(&c->dnn, qsk_dnn_cfg_clean);
  FreeNet(&c->lstm, qsk_lstm_cfg_clean);
  FreeNet(&c->gru, qsk_gru_cfg_clean);
  return 0;
}

int qsk_parm_cfg_bytes(qsk_parm_cfg *c) {
  int bytes = 0;
  if (c->hlda) bytes = static_cast<int>(qsk_matrix_bytes(qsk_matrix_rows(c->hlda), qsk_matrix_cols(c->hlda)));
  if (c->use_dnn && c->dnn) bytes += qsk_dnn_cfg_bytes(c->dnn);
  if (c->use_lstm && c->lstm) bytes += qsk_lstm_cfg_bytes(c->lstm);
  return bytes;
}

// Rate in Hz from the 100 ns sample period: 1e7 / 625 = 16000. A period that is not positive gives
// 0 instead of a division by zero. SAMPLERATE plays no part.
int qsk_parm_cfg_get_sample_rate(qsk_parm_cfg *c) {
  return c->src_sample_rate > 0.0f ? qsk_float_to_i32(1e7 / c->src_sample_rate) : 0;
}

void qsk_parm_cfg_print(qsk_parm_cfg *c) {
  auto pf = [](const char *k, double v) { std::printf("%s:\t%f\n", k, v); };
  auto pi = [](const char *k, int v) { std::printf("%s:\t%d\n", k, v); };
  std::printf("----------- PARM -------------\n");
  pf("window_size", c->window_size);
  pf("window_step", c->window_step);
  pf("src_sample_rate", c->src_sample_rate);
  pf("frame_dur", c->frame_dur);
  // The length serves as both width and precision, so printing stops there even if the text has no
  // terminator.
  std::printf("PARM:\t%*.*s\n", c->target_kind_len, c->target_kind_len, c->target_kind);
  pi("fbank_num_chans", c->fbank_num_chans);
  pi("numCepCoef", c->numCepCoef);
  pi("cepLifter", c->cepLifter);
  pi("lpc_order", c->lpc_order);
  pi("del_win", c->del_win);
  pi("acc_win", c->acc_win);
  pi("third_win", c->third_win);
  pf("preEmph", c->preEmph);
  pf("cepScale", c->cepScale);
  pf("loFBankFreq", c->loFBankFreq);
  pf("hiFBankFreq", c->hiFBankFreq);
  pf("warpFreq", c->warpFreq);
  pf("warpLowerCutOff", c->warpLowerCutOff);
  pf("warpUpperCutOff", c->warpUpperCutOff);
  pf("compressFact", c->compressFact);
  pi("zMeanSrc", c->zMeanSrc);
  pi("rawEnergy", c->rawEnergy);
  pi("useHam", c->useHam);
  pi("use_power", c->use_power);
  pi("double_fft", c->double_fft);
  pi("ENERGY", c->ENERGY);
  pi("DELTA", c->DELTA);
  pi("NULLE", c->NULLE);
  pi("ACCS", c->ACCS);
  pi("THIRD", c->THIRD);
  pi("ZMEAN", c->ZMEAN);
  pi("ZERO", c->ZERO);
  std::fflush(stdout);
}

// Overwrites only these fields, so call it after qsk_parm_cfg_init and before the update that
// derives the sizes. At 16 kHz it gives a step of 320 samples and a window of 480; use_f0, which
// needs a step of 160, is refused with it.
void qsk_parm_cfg_set_example(qsk_parm_cfg *c) {
  c->window_step = 200000.0f;
  c->window_size = 300000.0f;
  c->preEmph = 0.97f;
  c->fbank_num_chans = 24;
  c->numCepCoef = 12;
  c->cepScale = 10.0f;
  c->compressFact = 1.0f / 3.0f;
  c->zMeanSrc = 1;
  c->useHam = 1;
  c->use_power = 1;
  c->target_kind = "PLP_0_D_A_T";
  c->target_kind_len = 11;
}
