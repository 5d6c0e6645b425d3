// HMM definition loader: the tokenizer, the top-level loop over macros, the
// readers of options, HMMs, states, mixtures, Gaussians, transition
// matrices and input transforms, and the HMM list readers.
#include "qsk/vite/model/qsk_hmmset_load.h"

#include <cmath>
#include <cstring>
#include <string>

#include "qsk/vite/parm/qsk_htk_hdr.h"

// Each row gives a keyword, its length and its code. LoadTop puts the rows into a hash for the
// <NAME> form, while the binary ":" form carries the code itself, so changing a code changes which
// binary models can be read.
const qsk_hmmsym symMap[61] = {
    {"BEGINHMM", 8, 0},     {"USE", 3, 1},         {"ENDHMM", 6, 2},        {"NUMMIXES", 8, 3},
    {"NUMSTATES", 9, 4},    {"STREAMINFO", 10, 5}, {"VECSIZE", 7, 6},       {"NULLD", 5, 7},
    {"POISSOND", 8, 8},     {"GAMMAD", 6, 9},      {"RELD", 4, 10},         {"GEND", 4, 11},
    {"DIAGC", 5, 12},       {"FULLC", 5, 13},      {"XFORMC", 6, 14},       {"STATE", 5, 15},
    {"TMIX", 4, 16},        {"MIXTURE", 7, 17},    {"STREAM", 6, 18},       {"SWEIGHTS", 8, 19},
    {"MEAN", 4, 20},        {"VARIANCE", 8, 21},   {"INVCOVAR", 8, 22},     {"XFORM", 5, 23},
    {"GCONST", 6, 24},      {"DURATION", 8, 25},   {"INVDIAGC", 8, 26},     {"TRANSP", 6, 27},
    {"DPROB", 5, 28},       {"LLTC", 4, 29},       {"LLTCOVAR", 8, 30},     {"PROJSIZE", 8, 31},
    {"RCLASS", 6, 110},     {"REGTREE", 7, 111},   {"NODE", 4, 112},        {"TNODE", 5, 113},
    {"HMMSETID", 8, 119},   {"PARMKIND", 8, 120},  {"MACRO", 5, 121},       {"EOF", 3, 122},
    {"XFORMKIND", 9, 90},   {"PARENTXFORM", 11, 91}, {"NUMXFORMS", 9, 92},  {"XFORMSET", 8, 93},
    {"LINXFORM", 8, 94},    {"OFFSET", 6, 95},     {"BIAS", 4, 96},         {"LOGDET", 6, 97},
    {"BLOCKINFO", 9, 98},   {"BLOCK", 5, 99},      {"BASECLASS", 9, 100},   {"CLASS", 5, 101},
    {"XFORMWGTSET", 11, 102}, {"CLASSXFORM", 10, 103}, {"MMFIDMASK", 9, 104}, {"PARAMETERS", 10, 105},
    {"NUMCLASSES", 10, 106}, {"ADAPTKIND", 9, 107}, {"PREQUAL", 7, 108},    {"INPUTXFORM", 10, 109},
    {"", 0, 123},
};

namespace {

// These values must equal the codes in symMap. Their order matters too: IsOption tests the range
// kNumStates to kXformC, and the duration kind is computed as an offset from kNullD.
enum Sym {
  kBeginHmm = 0, kNumMixes = 3, kNumStates = 4, kStreamInfo = 5, kVecSize = 6, kNullD = 7, kGenD = 11,
  kDiagC = 12, kFullC = 13, kXformC = 14, kState = 15, kMixture = 17, kStream = 18, kSWeights = 19,
  kMean = 20, kVariance = 21, kXform = 23, kGConst = 24, kInvDiagC = 26, kTransP = 27, kLltC = 29,
  kProjSize = 31, kParentXform = 91, kLinXform = 94, kOffset = 95, kLogDet = 97, kBlockInfo = 98,
  kBlock = 99, kMmfIdMask = 104, kPreQual = 108, kInputXform = 109, kHmmSetId = 119,
};

// Upper bounds of sizes read from a model: a transition matrix, a transform
// block and a vector are allocated before their data is read.
constexpr int kMaxStates = 1024;
// Bounds the vector size of an input transform as well as the rows and columns of each of its
// blocks.
constexpr int kMaxXformDim = 4096;
constexpr int kMaxMixes = 65536;

// Both fields are tested because the tokenizer leaves mtype at its last letter when a later token
// is a keyword.
bool IsMacro(const qsk_hmmtoken *t, char letter) { return t->sym == QSK_HMMSYM_MACRO && t->mtype == letter; }
// Bit 0 is raised by the first ":" token and the tokenizer does not clear it, so from then on
// numbers are read in binary form.
int Bin(const qsk_hmmtoken *t) { return t->flags & 1; }
int Next(qsk_hmmtoken *t, qsk_source *src) { return qsk_hmmtoken_get(t, src); }

// Widens a signed 16-bit value to int, so a negative size stays negative and is caught by the
// callers' range checks.
int ReadShort(qsk_source *src, qsk_hmmtoken *t, int *out) {
  int16_t v;
  if (qsk_source_read_short(src, &v, 1, Bin(t))) return -1;
  *out = v;
  return 0;
}

int ReadInt(qsk_source *src, qsk_hmmtoken *t, int *out) {
  int32_t v;
  if (qsk_source_read_int(src, &v, 1, Bin(t))) return -1;
  *out = v;
  return 0;
}

int ReadFloat(qsk_source *src, qsk_hmmtoken *t, float *out) { return qsk_source_read_float(src, out, 1, Bin(t)); }

// The name is copied out of t->name because that buffer is shared: a macro reference nested inside
// the definition being read overwrites it. An empty name is an error.
int ReadName(qsk_source *src, qsk_hmmtoken *t, std::string *out) {
  if (qsk_source_read_string(src, t->name) || t->name->used <= 0) return -1;
  out->assign(t->name->data, static_cast<size_t>(t->name->used));
  return 0;
}

// The range covers codes 4 to 14, from <NUMSTATES> to <XFORMC>. <LLTC> counts as an option only
// inside an HMM definition.
bool IsOption(int sym, bool in_hmm) {
  return (sym >= kNumStates && sym <= kXformC) || sym == kInvDiagC || sym == kProjSize || sym == kParentXform ||
         sym == kInputXform || sym == kHmmSetId || sym == QSK_HMMSYM_PARMKIND || (in_hmm && sym == kLltC);
}

// A macro reference ("~x name"): the structure, with its use count raised,
// and the token after the name.
int TakeRef(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, void **out) {
  qsk_hmm_struct_ref ref{};
  // load_struct reads only the name and leaves t on the macro, so t->mtype still selects the right
  // counter below.
  if (qsk_hmmset_load_struct(set, src, t, &ref)) return -1;
  switch (t->mtype) {
    // Vectors and matrices have no struct with a `used` field here, so their count goes through
    // qsk_inc_use.
    case 'u': case 'v': case 'w': case 't': case 'x': qsk_inc_use(ref.data); break;
    case 'm': ++static_cast<qsk_mixpdf *>(ref.data)->used; break;
    case 's': ++static_cast<qsk_state *>(ref.data)->used; break;
    case 'f': ++static_cast<qsk_linxform *>(ref.data)->used; break;
    case 'j': ++static_cast<qsk_inputxform *>(ref.data)->used; break;
    default: return -1;
  }
  *out = ref.data;
  return Next(t, src);
}

// n floats into a new heap vector; a variance is stored as reciprocals and
// must be positive.
int ReadVector(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, int n, bool variance, qsk_svector *out) {
  // Vectors are indexed from 1 to n, hence the read into v + 1.
  qsk_svector v = qsk_svector_newh(set->heap, n);
  if (!v || qsk_source_read_float(src, v + 1, n, Bin(t))) return -1;
  for (int i = 1; i <= n; ++i) {
    if (!std::isfinite(v[i])) return -1;
    if (variance) {
      if (!(v[i] > 0.0f)) return -1;
      // A variance of 4 is stored as 0.25. load_mixturepdf relies on this when it sums logarithms
      // for the Gaussian constant.
      v[i] = 1.0f / v[i];
    }
  }
  *out = v;
  return Next(t, src);
}

// <MEAN> n ... or <VARIANCE> n ...: the size must be the set's vector size.
int ReadSetVector(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, bool variance, qsk_svector *out) {
  int n;
  if (ReadShort(src, t, &n)) return -1;
  // The size in the file is redundant with the frozen set options, but a mismatch would give
  // vectors of a length that differs from the rest of the set.
  if (n != set->vec_size || n <= 0) {
    QSK_LOG("vector of %d in a set of %d\n", n, set->vec_size);
    return -1;
  }
  return ReadVector(set, src, t, n, variance, out);
}

int LoadTop(qsk_hmmset *set, qsk_source *src, int nslot, bool model);

// At most 39 characters up to `stop` (consumed) into buf, lower case made
// upper when asked; their count, or -1 at the end of input or a 40th.
int ReadUpTo(qsk_source *src, int stop, bool upper, char *buf) {
  for (int n = 0;; ++n) {
    const int k = qsk_source_read_char(src);
    if (k < 0) return -1;
    // The stop test comes before the length test, so 39 characters followed by `stop` still pass.
    // The text gets no terminating zero; callers must use the returned count.
    if (k == stop) return n;
    if (n == 39) return -1;
    // Codes above 0x60 move down by 0x20, so 'a' (0x61) becomes 'A' (0x41) and matches the
    // upper-case names in symMap.
    buf[n] = static_cast<char>(upper && k > 0x60 ? k - 0x20 : k);
  }
}

}  // namespace

// ---- tokenizer ----

int qsk_hmmtoken_get(qsk_hmmtoken *t, qsk_source *src) {
  // The first character after white space selects the kind of token. Only the token itself is
  // consumed: names and numbers that follow it are left in the source for the reader that knows
  // their type.
  int c;
  do {
    c = qsk_source_read_char(src);
  } while (c >= 0 && qsk_is_space(c));
  // The end of input is a token with result 0, not an error, so that LoadTop can finish normally
  // while a reader in the middle of a definition rejects it as an unexpected symbol.
  if (c < 0) {
    t->sym = QSK_HMMSYM_EOF;
    return 0;
  }
  switch (c) {
    case '~': {
      int m = qsk_source_read_char(src);
      if (m < 0) return -1;
      // Macro letters are folded to lower case, the other way from keywords: 'H' (0x48) becomes
      // 'h' (0x68).
      if (m <= 0x60) m += 0x20;
      if (!std::strchr("abcdfghijmorstuvwxy", m) || m == 0) return -1;
      t->sym = QSK_HMMSYM_MACRO;
      t->mtype = static_cast<char>(m);
      return 0;
    }
    case '<': {
      char buf[40];
      const int n = ReadUpTo(src, '>', true, buf);
      if (n < 0) return -1;
      // A keyword missing from the table is next tried as a parameter kind, since those are
      // written in the same brackets. Only when both fail is the token an error.
      if (auto *row = static_cast<const qsk_hmmsym *>(qsk_str_hash_find(t->keys, buf, n))) {
        t->sym = row->code;
        return 0;
      }
      unsigned short kind = 0;
      if (qsk_parmkind_from_string(&kind, buf, n)) return -1;
      t->sym = QSK_HMMSYM_PARMKIND;
      t->pkind = static_cast<short>(kind);
      return 0;
    }
    case ':': {
      // A binary keyword is ":" plus one code byte. The flag set here switches the numbers after
      // it to binary reading as well.
      t->flags |= 1;
      int code = qsk_source_read_char(src);
      // 119 is the highest keyword code. The rows above it describe tokens that need more than a
      // code, such as a macro with its letter, and cannot arrive in this form.
      if (code < 0 || code > 119) return -1;
      t->sym = code;
      return 0;
    }
    case '#': {
      char buf[40];
      const int n = ReadUpTo(src, '#', false, buf);
      // Only the n characters read are compared. The marker #!MMF!# then acts as "~h", so LoadTop
      // goes on to read an HMM name.
      if (n < 0 || n > 5 || std::memcmp(buf, "!MMF!", static_cast<size_t>(n)) != 0) return -1;
      t->sym = QSK_HMMSYM_MACRO;
      t->mtype = 'h';
      return 0;
    }
    // A period acts as "~h" when anything but space follows it, and as the end of input otherwise.
    case '.': {
      qsk_source_skip_sp(src, nullptr);
      int k = qsk_source_read_char(src);
      if (k < 0) {
        t->sym = QSK_HMMSYM_EOF;
        return 0;
      }
      // The character was read only to detect the end of input. It belongs to the HMM name, so it
      // must go back.
      src->unget(src->data, k);
      t->sym = QSK_HMMSYM_MACRO;
      t->mtype = 'h';
      return 0;
    }
    default:
      return -1;
  }
}

void qsk_hmmtoken_print(const qsk_hmmtoken *t) {
  for (const qsk_hmmsym &row : symMap)
    if (row.code == t->sym) {
      std::printf("sym: %*.*s\n", row.len, row.len, row.name);
      break;
    }
  if (t->sym == QSK_HMMSYM_MACRO) std::printf("type: \"%c\"\n", t->mtype);
}

// ---- top level ----

namespace {

// The loop fetches just the first token itself. Every reader it calls must return with t on the
// token after its own data, or the next macro is lost. `model` turns on the byte order setup, the
// final update and the messages. On failure nothing is rolled back: what was added to the set
// before stays there.
int LoadTop(qsk_hmmset *set, qsk_source *src, int nslot, bool model) {
  if (model) {
    const bool data_le = (set->flags & QSK_HMMSET_MMF_LE) != 0;
    // Bytes are swapped when the model and the machine differ in byte order: a model without the
    // little-endian flag is swapped on a little-endian machine and left alone on a big-endian one.
    // For transforms the caller's setting of the source stays in force.
    const bool swap = data_le != (qsk_is_little_endian() != 0);
    src->flags = swap ? (src->flags | QSK_SOURCE_SWAP) : (src->flags & ~QSK_SOURCE_SWAP);
  }
  qsk_hmmtoken t{};
  t.keys = qsk_str_hash_new(nslot);
  t.name = qsk_strbuf_new(64, 1.0f);
  int rc = -1;
  if (t.keys && t.name) {
    for (const qsk_hmmsym &row : symMap) qsk_str_hash_add(t.keys, row.name, row.len, const_cast<qsk_hmmsym *>(&row));
    rc = qsk_hmmtoken_get(&t, src);
    while (rc == 0) {
      if (t.sym == QSK_HMMSYM_EOF) {
        // The update runs once, after the last macro, and its result becomes the result of the
        // load.
        if (model) rc = qsk_hmmset_update(set);
        break;
      }
      if (t.sym != QSK_HMMSYM_MACRO) {
        // A stray token would otherwise end the load early as a success.
        if (model) QSK_LOG("unexpected token %d.\n", t.sym);
        rc = -1;
        break;
      }
      if (t.mtype == 'h') {
        if ((rc = qsk_hmmset_load_hmm(set, src, &t)) && model) QSK_LOG("read hmm failed.\n");
      } else if (t.mtype == 'o') {
        if ((rc = qsk_hmmset_load_options(set, src, &t)) && model) QSK_LOG("read option failed.\n");
      } else if ((rc = qsk_hmmset_load_share_data(set, src, &t)) && model) {
        QSK_LOG("read share data failed.\n");
      }
    }
  }
  if (t.keys) qsk_str_hash_delete(t.keys);
  if (t.name) qsk_strbuf_delete(t.name);
  return rc;
}

}  // namespace

int qsk_hmmset_load_model(void *set, qsk_source *src) { return LoadTop(static_cast<qsk_hmmset *>(set), src, 123, true); }

int qsk_hmmset_load_xform(void *set, qsk_source *src) { return LoadTop(static_cast<qsk_hmmset *>(set), src, 61, false); }

// ---- options ----

int qsk_hmmset_load_options(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t) {
  if (Next(t, src)) return -1;
  // load_option_value fetches the next token itself, so the loop ends on the first token that is
  // not an option, and that token is left for LoadTop.
  while (IsOption(t->sym, false))
    if (qsk_hmmset_load_option_value(set, src, t)) return -1;
  return qsk_hmmset_freeze_options(set);
}

int qsk_hmmset_load_option_value(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t) {
  // Once the options are frozen, a size may be repeated, as HMM definitions can do, but not
  // changed. The covariance, duration and parameter kinds are not held to this.
  const bool frozen = (set->flags & QSK_HMMSET_FROZEN) != 0;
  int v;
  switch (t->sym) {
    case kNumStates:
      if (ReadShort(src, t, &v)) return -1;
      // The state count belongs to one HMM, not to the set, so it travels back to load_hmmdef in
      // the token.
      t->nstate = v;
      break;
    case kStreamInfo: {
      int s;
      if (ReadShort(src, t, &s) || s < 1 || s > 4) return -1;
      // Element 0 holds the number of streams and 1 to 4 their widths: "2 26 13" gives {2, 26, 13,
      // 0, 0}. The zeroed tail lets the whole array be compared with the one in the set.
      short w[5] = {static_cast<short>(s)};
      for (int i = 1; i <= s; ++i) {
        if (ReadShort(src, t, &v) || v <= 0) return -1;
        w[i] = static_cast<short>(v);
      }
      // Gaussians already read were sized by the frozen options.
      if (frozen && std::memcmp(w, set->swidth, sizeof w) != 0) return -1;
      std::memcpy(set->swidth, w, sizeof w);
      break;
    }
    case kVecSize:
      if (ReadShort(src, t, &v) || v <= 0) return -1;
      if (frozen && v != set->vec_size) return -1;
      set->vec_size = static_cast<short>(v);
      break;
    case kDiagC: set->cov_kind = 0; break;
    case kInvDiagC: set->cov_kind = 1; break;
    case kFullC: set->cov_kind = 2; break;
    case kXformC: set->cov_kind = 3; break;
    case kLltC: set->cov_kind = 4; break;
    case QSK_HMMSYM_PARMKIND: set->pkind = t->pkind; break;
    // Option codes without a case of their own end up here. Outside the duration range they fail
    // the load.
    default:
      if (t->sym >= kNullD && t->sym <= kGenD) {
        // <NULLD>, code 7, gives 0 and <GEND>, code 11, gives 4.
        set->dur_kind = t->sym - kNullD;
        break;
      }
      return -1;
  }
  return Next(t, src);
}

int qsk_hmmset_freeze_options(qsk_hmmset *set) {
  // Freezing happens once. Later calls, one for each HMM definition or further option macro,
  // succeed without touching the sizes.
  if (set->flags & QSK_HMMSET_FROZEN) return 0;
  // Whichever of the two sizes is missing is derived from the other. Stream widths 26 and 13 give
  // a vector size of 39; a vector size of 39 alone gives a single stream of width 39. With neither
  // there is nothing to size the Gaussians by, so it fails.
  if (set->vec_size == 0) {
    if (set->swidth[0] <= 0 || set->swidth[1] <= 0) return -1;
    int sum = 0;
    for (int i = 1; i <= set->swidth[0]; ++i) sum += set->swidth[i];
    // vec_size is a short, so a larger sum would not fit.
    if (sum > 32767) return -1;
    set->vec_size = static_cast<short>(sum);
  } else if (set->swidth[0] == 0) {
    set->swidth[0] = 1;
    set->swidth[1] = set->vec_size;
  }
  set->flags |= QSK_HMMSET_FROZEN;
  return 0;
}

// ---- HMM definitions ----

int qsk_hmmset_load_hmm(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t) {
  std::string name;
  if (ReadName(src, t, &name)) {
    QSK_LOG("read hmm name failed.\n");
    return -1;
  }
  const int len = static_cast<int>(name.size());
  const int list_first = (set->flags & QSK_HMMSET_LIST_FIRST) ? 1 : 0;
  // Without a list read beforehand, each definition registers its own HMM, with the same logical
  // and physical name. With one, the list decides which HMMs exist.
  if (!list_first && qsk_hmmset_add_hmm(set, name.data(), len, name.data(), len)) return -1;
  qsk_hmm scratch{};
  qsk_hmm *hmm = qsk_hmmset_find_hmm(set, name.data(), len);
  if (!hmm) {
    // The definition must still be parsed in full, because the next macro can only be found by
    // reading past this one.
    hmm = &scratch;  // not on the list: read and dropped
  } else if (hmm->states) {
    qsk_hmmtoken_print(t);
    QSK_LOG("logic err[%.*s/%d].\n", len, name.data(), list_first);
    QSK_LOG("%.*s\n", hmm->name->len, hmm->name->data);
    return -1;
  }
  if (Next(t, src)) {
    QSK_LOG("read tok failed.\n");
    return -1;
  }
  if (qsk_hmmset_load_hmmdef(set, src, t, hmm)) {
    QSK_LOG("read hmmdef failed.\n");
    return -1;
  }
  return 0;
}

int qsk_hmmset_load_hmmdef(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_hmm *hmm) {
  if (t->sym != kBeginHmm || Next(t, src)) return -1;
  // <NUMSTATES> has to come before the first state, so a definition that starts directly with
  // <STATE> cannot be read.
  if (t->sym == kState) {
    qsk_hmmset_freeze_options(set);
    return -1;
  }
  int n = 0;
  while (IsOption(t->sym, true)) {
    // Cleared before each option so that a count left by an earlier HMM or option is not taken for
    // this one. The largest count seen is used.
    t->nstate = 0;
    if (qsk_hmmset_load_option_value(set, src, t)) return -1;
    if (t->nstate > n) n = t->nstate;
  }
  if (t->sym != kState || qsk_hmmset_freeze_options(set)) return -1;
  // The count includes the entry and exit states, so three is the smallest with an emitting state.
  // With n = 5 the emitting states are 2, 3 and 4.
  if (n <= 2 || n > kMaxStates) return -1;
  auto **states = static_cast<qsk_state **>(
      qsk_heap_malloc_a(set->heap, static_cast<unsigned>(sizeof(qsk_state *)) * static_cast<unsigned>(n), alignof(qsk_state *)));
  if (!states) return -1;
  // Slots are indexed by state number, leaving 0 and 1 null. The zeroing is needed by both checks
  // below: a non-null slot means a state given twice, a null one a state never given.
  std::memset(states, 0, sizeof(qsk_state *) * static_cast<size_t>(n));
  while (t->sym == kState) {
    int i;
    if (ReadShort(src, t, &i) || i < 2 || i > n - 1 || states[i]) return -1;
    if (Next(t, src) || qsk_hmmset_load_stateinfo(set, src, t, &states[i])) return -1;
  }
  // Numbering and scoring need every emitting state.
  for (int i = 2; i < n; ++i)
    if (!states[i]) {
      QSK_LOG("state %d undefined.\n", i);
      return -1;
    }
  if (t->sym != kTransP && !IsMacro(t, 't')) return -1;
  qsk_smatrix trans = nullptr;
  if (qsk_hmmset_load_transmat(set, src, t, &trans)) return -1;
  // A matrix taken from a "~t" macro was read without knowing this HMM, so its size can be checked
  // only here.
  if (qsk_matrix_rows(trans) != n || qsk_matrix_cols(trans) != n) return -1;
  // The HMM is filled in last, so that a failure above leaves it without states instead of half
  // defined.
  hmm->nstate = static_cast<short>(n);
  hmm->states = states;
  hmm->trans = trans;
  if (n > set->max_state) set->max_state = n;
  return Next(t, src);  // <ENDHMM>, passed over
}

// ---- data macros ----

int qsk_hmmset_load_share_data(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t) {
  // Saved now because tokens read inside the definition can replace t->mtype.
  const char letter = t->mtype;
  std::string name;
  if (ReadName(src, t, &name)) return -1;
  const int len = static_cast<int>(name.size());
  qsk_string *interned = qsk_hmmset_find_name(set, name.data(), len);
  if (!interned) return -1;
  void *data = nullptr;
  // An input transform carries its own vector size and may come before the options. The other
  // kinds are sized by the set and need the options frozen first.
  if (letter == 'j') {
    qsk_inputxform *x = nullptr;
    if (Next(t, src) || qsk_hmmset_load_inputxform(set, src, t, &x)) return -1;
    data = x;
  } else {
    if (!(set->flags & QSK_HMMSET_FROZEN)) return -1;
    if (Next(t, src)) return -1;
    int rc = -1;
    switch (letter) {
      case 'm': rc = qsk_hmmset_load_mixturepdf(set, src, t, reinterpret_cast<qsk_mixpdf **>(&data)); break;
      case 's': {
        qsk_state *s = nullptr;
        rc = qsk_hmmset_load_stateinfo(set, src, t, &s);
        // Only a state defined as a macro gets a name here; one written inside an HMM does not.
        if (rc == 0) s->name = interned;
        data = s;
        break;
      }
      case 't': rc = qsk_hmmset_load_transmat(set, src, t, reinterpret_cast<qsk_smatrix *>(&data)); break;
      // The keyword is required because load_mean would also accept a "~u" reference, which is not
      // allowed as the body of a mean macro. The variance case follows the same rule.
      case 'u': rc = t->sym == kMean ? qsk_hmmset_load_mean(set, src, t, reinterpret_cast<qsk_svector *>(&data)) : -1; break;
      case 'v':
        rc = t->sym == kVariance ? qsk_hmmset_load_variance(set, src, t, reinterpret_cast<qsk_svector *>(&data)) : -1;
        break;
      default:
        // Definitions of other kinds are not read; stopping here would leave
        // the rest of the model unread behind a success.
        QSK_LOG("macro ~%c not supported.\n", letter);
        return -1;
    }
    if (rc) return rc;
  }
  // Registered only after its data is complete, so a reference finds a finished structure.
  return qsk_hmmset_add_macro(set, letter, interned->data, interned->len, data);
}

// ---- states, mixtures, Gaussians ----

int qsk_hmmset_load_stateinfo(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_state **out) {
  if (IsMacro(t, 's')) return TakeRef(set, src, t, reinterpret_cast<void **>(out));
  const int S = set->swidth[0];
  // One mixture per stream unless <NUMMIXES> says otherwise. Entry 0 is unused, to match the
  // stream numbers, which start at 1.
  int nmix[5] = {0, 1, 1, 1, 1};
  if (t->sym == kNumMixes) {
    for (int i = 1; i <= S; ++i)
      if (ReadShort(src, t, &nmix[i]) || nmix[i] < 1) return -1;
    if (Next(t, src)) return -1;
  }
  qsk_state *s = qsk_hmmset_new_state(set);
  if (!s) return -1;
  if (t->sym == kSWeights || IsMacro(t, 'w')) {
    if (qsk_hmmset_load_sweights(set, src, t, &s->weights)) return -1;
  } else {
    s->weights = qsk_svector_newh(set->heap, S);
    if (!s->weights) return -1;
    // A state without stream weights counts all its streams equally.
    for (int i = 1; i <= S; ++i) s->weights[i] = 1.0f;
  }
  s->streams = qsk_hmmset_new_streams(set, S);
  if (!s->streams) return -1;
  // A count of -1 marks a stream not yet read. It is replaced only after the stream's mixtures are
  // in, and it is how a stream given twice is noticed.
  for (int k = 0; k < S; ++k) s->streams[k] = {-1, nullptr};
  // <STREAM> is optional: without it the streams are taken in order. Since S passes must fill S
  // different streams, none can be missing at the end.
  for (int p = 1; p <= S; ++p) {
    int k = p, m = nmix[p];
    if (t->sym == kStream) {
      if (ReadShort(src, t, &k) || k < 1 || k > S || Next(t, src)) return -1;
    }
    if (t->sym == kNumMixes) {
      // A count given inside a stream replaces the one from the state's own <NUMMIXES>.
      if (ReadShort(src, t, &m) || m < 1 || Next(t, src)) return -1;
    }
    qsk_stream &st = s->streams[k - 1];
    if (st.nmix >= 0 || m > kMaxMixes) return -1;
    st.mix = qsk_hmmset_new_mixtures(set, m);
    if (!st.mix) return -1;
    for (int c = 0; c < m; ++c)
      if (qsk_hmmset_load_mixture(set, src, t, m, &st.mix[c])) return -1;
    st.nmix = m;
  }
  *out = s;
  return 0;
}

int qsk_hmmset_load_sweights(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_svector *out) {
  if (IsMacro(t, 'w')) {
    void *v = nullptr;
    if (TakeRef(set, src, t, &v)) return -1;
    // The macro may have been defined with any length; scoring needs one weight per stream.
    if (qsk_vector_len(v) != set->swidth[0]) return -1;
    *out = static_cast<qsk_svector>(v);
    return 0;
  }
  int n;
  if (t->sym != kSWeights || ReadShort(src, t, &n) || n != set->swidth[0]) return -1;
  return ReadVector(set, src, t, n, false, out);
}

int qsk_hmmset_load_mixture(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, int m, qsk_mixture *out) {
  float w = 1.0f;
  if (t->sym == kMixture) {
    int k;
    if (ReadShort(src, t, &k) || ReadFloat(src, t, &w)) return -1;
    // Written as !(w >= 0) so that NaN is refused too.
    if (k < 1 || k > m || !(w >= 0.0f) || !std::isfinite(w) || Next(t, src)) return -1;
  }
  // Weights are kept as natural logarithms: 0.5 becomes about -0.693, and a component without
  // <MIXTURE> has weight 1 and so logarithm 0.
  out->weight = static_cast<float>(std::log(static_cast<double>(w)));
  out->pdf = nullptr;
  return qsk_hmmset_load_mixturepdf(set, src, t, &out->pdf);
}

int qsk_hmmset_load_mixturepdf(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_mixpdf **out) {
  if (IsMacro(t, 'm')) return TakeRef(set, src, t, reinterpret_cast<void **>(out));
  qsk_mixpdf *g = qsk_hmmset_new_mixpdf(set);
  if (!g) return -1;
  // A Gaussian without mean or variance cannot be scored.
  if (!(t->sym == kMean || IsMacro(t, 'u')) || qsk_hmmset_load_mean(set, src, t, &g->mean)) return -1;
  if (!(t->sym == kVariance || IsMacro(t, 'v')) || qsk_hmmset_load_variance(set, src, t, &g->var)) return -1;
  if (t->sym == kGConst) {
    if (ReadFloat(src, t, &g->gconst) || !std::isfinite(g->gconst) || Next(t, src)) return -1;
  } else {
    // Without <GCONST> the constant is computed as HTK does; log zero there
    // would make this Gaussian outscore every other by 5e9.
    const int n = qsk_vector_len(g->var);
    // Computes n log(2 pi) plus the sum of the log variances; the logarithms are subtracted
    // because the vector holds reciprocals. Variances 4 and 1, stored as 0.25 and 1, give 3.676 +
    // 1.386 = 5.062.
    double c = n * std::log(2.0 * M_PI);
    const bool finished = qsk_get_hook(g->var) != nullptr;  // shared, already -0.5/var
    // For variance 4 a finished vector holds -0.125, and the factor -2 brings back the reciprocal
    // 0.25.
    for (int i = 1; i <= n; ++i) c -= std::log(finished ? -2.0 * g->var[i] : static_cast<double>(g->var[i]));
    g->gconst = static_cast<float>(c);
  }
  // Must follow the constant, which is worked out from the variance as it stands before this
  // Gaussian's own post-processing.
  qsk_mixpdf_post_process(set, g);
  *out = g;
  return 0;
}

int qsk_hmmset_load_mean(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_svector *out) {
  if (IsMacro(t, 'u')) return TakeRef(set, src, t, reinterpret_cast<void **>(out));
  return t->sym == kMean ? ReadSetVector(set, src, t, false, out) : -1;
}

int qsk_hmmset_load_variance(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_svector *out) {
  if (IsMacro(t, 'v')) return TakeRef(set, src, t, reinterpret_cast<void **>(out));
  return t->sym == kVariance ? ReadSetVector(set, src, t, true, out) : -1;
}

// Returns with t on the token after the matrix, in both the inline and the macro form. The
// probabilities are stored as logarithms, indexed from 1.
int qsk_hmmset_load_transmat(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_smatrix *out) {
  if (IsMacro(t, 't')) return TakeRef(set, src, t, reinterpret_cast<void **>(out));
  int n;
  if (t->sym != kTransP || ReadShort(src, t, &n) || n <= 0 || n > kMaxStates) return -1;
  qsk_smatrix a = qsk_smatrix_newh(set->heap, n, n);
  if (!a) return -1;
  for (int i = 1; i <= n; ++i) {
    if (qsk_source_read_float(src, a[i] + 1, n, Bin(t))) return -1;
    // Nothing leaves the exit state, so its row becomes log zero whatever the file says. It is
    // still read, to keep the source in step.
    if (i == n) {
      for (int j = 1; j <= n; ++j) a[i][j] = static_cast<float>(QSK_LZERO);
      break;
    }
    float sum = 0.0f;
    for (int j = 1; j <= n; ++j) {
      const float x = a[i][j];
      sum += x;
      // The bound lies below the smallest positive float, so it catches zero and negative values,
      // whose logarithm cannot be taken. A probability of 0.5 becomes about -0.693.
      a[i][j] = x <= 2.45e-308 ? static_cast<float>(QSK_LZERO) : static_cast<float>(std::log(static_cast<double>(x)));
    }
    // The sum is taken before the logarithms, and a row such as 0.6 and 0.4 may be off by one
    // percent for rounding. The negated test also refuses a NaN.
    if (!(sum >= 0.99f && sum <= 1.01f)) {
      QSK_LOG("transition row %d sums to %f.\n", i, sum);
      return -1;
    }
  }
  *out = a;
  return Next(t, src);
}

// ---- input transforms ----

int qsk_hmmset_load_struct(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_hmm_struct_ref *ref) {
  std::string name;
  if (ReadName(src, t, &name)) return -1;
  qsk_macro *m = qsk_hmmset_find_macro(set, t->mtype, name.data(), static_cast<int>(name.size()));
  if (!m) {
    QSK_LOG("macro ~%c %s undefined.\n", t->mtype, name.c_str());
    return -1;
  }
  // The kind groups letters by the type behind the pointer: vectors, matrices, then one value for
  // each struct. TakeRef goes by the letter instead, so a state works there although its kind is
  // -1.
  switch (t->mtype) {
    case 'u': case 'v': case 'w': ref->kind = 0; break;
    case 't': case 'x': ref->kind = 1; break;
    case 'm': ref->kind = 2; break;
    case 'f': ref->kind = 3; break;
    case 'j': ref->kind = 4; break;
    default: ref->kind = -1; break;
  }
  ref->data = m->data;
  return 0;
}

int qsk_hmmset_load_inputxform(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_inputxform **out) {
  qsk_inputxform *x = nullptr;
  if (IsMacro(t, 'j')) {
    if (TakeRef(set, src, t, reinterpret_cast<void **>(&x))) return -1;
  } else {
    std::string mask;
    // The order is fixed: mask, parameter kind, optional <PREQUAL>, then <LINXFORM>.
    if (t->sym != kMmfIdMask || ReadName(src, t, &mask) || Next(t, src)) return -1;
    if (t->sym != QSK_HMMSYM_PARMKIND) return -1;
    x = static_cast<qsk_inputxform *>(qsk_heap_zalloc(set->heap, static_cast<int>(sizeof(qsk_inputxform))));
    if (!x) return -1;
    x->mask = qsk_heap_dup_string2(set->heap, mask.data(), static_cast<int>(mask.size()));
    x->pkind = t->pkind;
    if (!x->mask || Next(t, src)) return -1;
    if (t->sym == kPreQual) {
      x->flags |= 1;
      if (Next(t, src)) return -1;
    }
    if (t->sym != kLinXform || Next(t, src) || qsk_hmmset_load_linxform(set, src, t, &x->xform)) return -1;
  }
  // The transform read last becomes the one the set uses, whether it was defined here or
  // referenced.
  set->xform = x;
  *out = x;
  return 0;
}

int qsk_hmmset_load_linxform(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_linxform **out) {
  if (IsMacro(t, 'f')) return TakeRef(set, src, t, reinterpret_cast<void **>(out));
  int n, nb;
  // The size is read as a 32-bit value here, while the <VECSIZE> of the set options is 16 bits. In
  // a binary model the two must not be exchanged.
  if (t->sym != kVecSize || ReadInt(src, t, &n) || n <= 0 || n > kMaxXformDim || Next(t, src)) return -1;
  if (t->sym == kOffset) {
    Next(t, src);
    QSK_LOG("dummy read bias\n");
    return -1;
  }
  auto *x = static_cast<qsk_linxform *>(qsk_heap_zalloc(set->heap, static_cast<int>(sizeof(qsk_linxform))));
  if (!x) return -1;
  x->vec_size = n;
  if (t->sym == kLogDet && (ReadFloat(src, t, &x->det) || Next(t, src))) return -1;
  // Each block covers at least one dimension, so there cannot be more blocks than dimensions.
  if (t->sym != kBlockInfo || ReadInt(src, t, &nb) || nb <= 0 || nb > n) return -1;
  x->block_size = qsk_int_vector_new_h(set->heap, nb);
  x->xform = static_cast<qsk_smatrix *>(
      qsk_heap_zalloc(set->heap, static_cast<int>(sizeof(qsk_smatrix)) * (nb + 1)));
  if (!x->block_size || !x->xform) return -1;
  if (qsk_source_read_int(src, x->block_size + 1, nb, Bin(t)) || Next(t, src)) return -1;
  for (int i = 1; i <= nb; ++i) {
    int k;
    if (x->block_size[i] <= 0 || x->block_size[i] > n) return -1;
    // Blocks must appear in order, each with its own number, starting at 1.
    if (t->sym != kBlock || ReadInt(src, t, &k) || k != i || Next(t, src)) return -1;
    if (qsk_hmmset_load_transfrom(set, src, t, &x->xform[i])) return -1;
  }
  if (t->sym == kVariance) {
    int m;
    // The size is checked against this transform and not against the set, whose options may not be
    // known yet. The values are stored as reciprocals, like other variances.
    if (ReadShort(src, t, &m) || m != n || ReadVector(set, src, t, m, true, &x->vfloor)) return -1;
  }
  *out = x;
  return 0;
}

// A block may be rectangular, and its values are kept as read, without the logarithms or row sums
// of a transition matrix.
int qsk_hmmset_load_transfrom(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_smatrix *out) {
  if (IsMacro(t, 'x')) return TakeRef(set, src, t, reinterpret_cast<void **>(out));
  int rows, cols;
  if (t->sym != kXform || ReadShort(src, t, &rows) || ReadShort(src, t, &cols)) return -1;
  if (rows <= 0 || cols <= 0 || rows > kMaxXformDim || cols > kMaxXformDim) return -1;
  qsk_smatrix m = qsk_smatrix_newh(set->heap, rows, cols);
  if (!m) return -1;
  for (int i = 1; i <= rows; ++i)
    if (qsk_source_read_float(src, m[i] + 1, cols, Bin(t))) return -1;
  *out = m;
  return Next(t, src);
}

// ---- HMM lists ----

int qsk_hmmset_load_list(void *target, qsk_source *src) {
  // Reads a text list with one HMM per line: a logical name, optionally followed by the physical
  // name of the HMM that serves it.
  auto *set = static_cast<qsk_hmmset *>(target);
  qsk_strbuf *buf = qsk_strbuf_new(64, 1.0f);
  if (!buf) return -1;
  std::string logical;
  int rc = 0;
  for (;;) {
    int nl = 0;
    qsk_source_skip_sp(src, &nl);
    if (qsk_source_read_string(src, buf)) break;  // end of input: done
    // Copied because buf is used again for the physical name.
    logical.assign(buf->data, static_cast<size_t>(buf->used));
    qsk_source_skip_sp(src, &nl);
    const int llen = static_cast<int>(logical.size());
    // A line break right after the logical name means that the HMM serves as its own physical one.
    if (nl) {
      rc = qsk_hmmset_add_hmm(set, logical.data(), llen, logical.data(), llen);
    } else if (qsk_source_read_string(src, buf)) {
      rc = -1;
    } else {
      rc = qsk_hmmset_add_hmm(set, logical.data(), llen, buf->data, buf->used);
    }
    if (rc) break;
  }
  qsk_strbuf_delete(buf);
  return rc;
}

int qsk_hmmset_load_list2(void *target, qsk_source *src) {
  auto *set = static_cast<qsk_hmmset *>(target);
  // A source that can expose its data in memory is walked in place; others are read entry by
  // entry.
  if (src->info && src->info(src->data)) return qsk_hmmset_load_list4(set, src);
  return qsk_hmmset_load_list3(set, src);
}

int qsk_hmmset_load_list3(qsk_hmmset *set, qsk_source *src) {
  int32_t count;
  if (qsk_source_fill(src, &count, 4) || count < 0) return -1;
  // The length is one signed byte, at most 127, so any length that passes the sign check fits. The
  // name is not terminated, so its length goes along with it.
  char name[128];
  for (int32_t i = 0; i < count; ++i) {
    qsk_s8 len;
    if (qsk_source_read_i8(src, &len, 1)) {
      QSK_LOG("read k len failed\n");
      return -1;
    }
    if (len < 0) return -1;
    if (qsk_source_fill(src, name, len)) {
      QSK_LOG("read k v failed(%d)\n", len);
      return -1;
    }
    if (qsk_hmmset_add_hmm2(set, name, len)) return -1;
  }
  return 0;
}

namespace {

// Walks the in-memory binary list, checking every length against the data
// that remains; fn(name, len) per entry.
template <class Fn>
int WalkMemoryList(qsk_source *src, Fn fn) {
  const auto *data = static_cast<const qsk_string *>(src->info(src->data));
  if (!data || data->len < 4) return -1;
  int32_t count;
  // Copied bytewise, as the data need not be aligned for an int. The count is taken in the
  // machine's own byte order.
  std::memcpy(&count, data->data, 4);
  const int size = data->len;
  // Each entry takes at least its length byte, so the bytes after the count limit the number of
  // entries. The last bound keeps the size computed in load_list4 within an int.
  if (count < 0 || count > size - 4 || count > INT32_MAX / static_cast<int>(sizeof(qsk_hmm))) return -1;
  int pos = 4;
  for (int32_t i = 0; i < count; ++i) {
    if (pos >= size) return -1;
    const int len = static_cast<qsk_s8>(data->data[pos++]);
    if (len < 0 || len > size - pos) return -1;
    // The name points into the source's memory and has no terminator, so a callback that keeps it
    // must copy it.
    if (fn(i, count, data->data + pos, len)) return -1;
    pos += len;
  }
  return 0;
}

}  // namespace

int qsk_hmmset_load_list4(qsk_hmmset *set, qsk_source *src) {
  qsk_hmm *block = nullptr;
  return WalkMemoryList(src, [set, &block](int i, int count, const char *name, int len) {
    // All HMMs come from one zeroed block, allocated at the first entry because the count is known
    // only inside the walk. An empty list allocates nothing.
    if (!block) {
      block = static_cast<qsk_hmm *>(qsk_heap_zalloc(set->heap, static_cast<int>(sizeof(qsk_hmm)) * count));
      if (!block) return -1;
    }
    qsk_hmm *h = &block[i];
    h->name = qsk_heap_dup_string2(set->heap, name, len);
    auto **slot = static_cast<qsk_hmm **>(qsk_larray_push(set->hmm_list));
    if (!h->name || !slot) return -1;
    *slot = h;
    // The index follows the order of the list and continues after HMMs already in the set.
    h->index = set->nhmm++;
    // The key handed over is the heap copy, not the name in the source's memory.
    qsk_str_hash_add(set->hmm_hash, h->name->data, len, h);
    return 0;
  });
}

// Reads the same layout as load_list4 but adds each HMM through add_hmm2 instead of carving it
// from a shared block.
int qsk_hmmset_load_list5(qsk_hmmset *set, qsk_source *src) {
  return WalkMemoryList(src, [set](int, int, const char *name, int len) { return qsk_hmmset_add_hmm2(set, name, len); });
}
