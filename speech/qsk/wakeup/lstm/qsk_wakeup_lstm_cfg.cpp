// Reading the LSTM keyword configuration: keys, the phone list, the
// dictionary, the phone thresholds, the edit costs and the keyword list.
#include "qsk/wakeup/lstm/qsk_wakeup_lstm_cfg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <sstream>

#include "qsk/core/qsk_base.h"
#include "qsk/vite/parm/qsk_cfg_read.h"
#include "qsk/wakeup/qsk_wakeup_cfg_read.h"

namespace {

// Loads the resources of the phone search and compiles keywords into phone sequences with
// acceptance thresholds. The local update only stores names and numbers; the second update reads
// the texts and builds the default list. The phone list has to come first, since the dictionary
// resolves names through it and the thresholds and costs are sized by it. Word lists built later
// for a turn use the same tables and keep pointers into the dictionary, so the configuration must
// outlive them.
#define LSTM_CFG_LOG(...) qsk_log_print("qsk_wakeup_lstm_cfg", __func__, __LINE__, __VA_ARGS__)

constexpr size_t kMaxSyllable = 15;
constexpr size_t kMaxPhoneName = 7;
constexpr size_t kMaxDictFields = 6;
// Starting value for the shortest keyword, which limits min_len to 256 / 2 = 128.
constexpr int kMaxMinLen = 256;

// Pairs "name id" until the text ends or a pair cannot be read. Entry k must
// carry id k: the search indexes the list by id.
int ReadPhones(qsk_wakeup_lstm_cfg *c, const std::string &text) {
  std::istringstream in(text);
  std::string name;
  int id = 0;
  while (in >> name >> id) {
    // A repeated name ends the reading without an error, and the phones before it are kept.
    if (!c->phone_hash.emplace(name, static_cast<int>(c->phones.size())).second) break;
    if (id != static_cast<int>(c->phones.size())) {
      LSTM_CFG_LOG("phone %s has id %d at place %d.\n", name.c_str(), id, static_cast<int>(c->phones.size()));
      return -1;
    }
    c->phones.push_back({name, id, 0.0f});
  }
  // At least one phone besides the blank is needed, as the cost tables have one row per non-blank
  // phone.
  if (c->phones.size() < 2) return -1;
  c->blank_index = 0;
  const auto sp = c->phone_hash.find("SP");
  // Without a phone named "SP" the last phone of the list takes its place.
  c->sp_index = static_cast<int16_t>(sp != c->phone_hash.end() ? sp->second : static_cast<int>(c->phones.size()) - 1);
  return 0;
}

// One syllable and up to five phone names per line; further fields are
// ignored, phone names not in the phone list dropped. A last line without
// its line end is read as well.
int ReadDict(qsk_wakeup_lstm_cfg *c, const std::string &text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string w;
    while (f.size() < kMaxDictFields && fields >> w) f.push_back(w);
    if (f.empty()) continue;
    if (f.size() == 1) {
      LSTM_CFG_LOG("[W] found a pinyin without phone sequence, %s\n", f[0].c_str());
      continue;
    }
    bool too_long = f[0].size() > kMaxSyllable;
    for (size_t i = 1; i < f.size(); ++i) too_long = too_long || f[i].size() > kMaxPhoneName;
    // One overlong field drops the whole line, so a syllable is not stored with part of its
    // phones.
    if (too_long) {
      LSTM_CFG_LOG("[W] dictionary field too long, line skipped: %.40s\n", line.c_str());
      continue;
    }
    qsk_wakeup_lstm_syllable syl{f[0], {}};
    for (size_t i = 1; i < f.size(); ++i) {
      const auto p = c->phone_hash.find(f[i]);
      if (p != c->phone_hash.end()) syl.phones.push_back(p->second);
    }
    // emplace keeps an existing entry, so the first line for a syllable wins over later ones.
    c->dict.emplace(f[0], std::move(syl));
  }
  return 0;
}

// Phone 0 gets ln(blank_threshold); then records "id value ignored".
int ReadThresholds(qsk_wakeup_lstm_cfg *c, const std::string &text) {
  // Set before the records are read, so a record for id 0 replaces it. A blank_threshold of 0.8
  // gives -0.223. Other phones without a record keep 0.
  c->phones[0].value = std::log(c->blank_threshold);
  std::istringstream in(text);
  int id = 0;
  double value = 0, unused = 0;
  while (in >> id) {
    if (!(in >> value >> unused) || id < 0 || id >= static_cast<int>(c->phones.size())) return -1;
    c->phones[static_cast<size_t>(id)].value = static_cast<float>(value);
  }
  // Reading an id fails both at the end of the text and at a word that is not a number; only the
  // first is success.
  return in.eof() ? 0 : -1;
}

bool ReadFloats(std::istringstream &in, std::vector<float> *out, size_t n) {
  out->assign(n, 0.0f);
  for (float &v : *out)
    if (!(in >> v)) return false;
  return true;
}

// The three tables follow each other in one stream, so their order matters while line breaks do
// not. For 4 phones n is 3, and the text must supply 9 substitution, 3 insertion and 3 deletion
// costs.
int ReadCosts(qsk_wakeup_lstm_cfg *c, const std::string &text) {
  const size_t n = c->phones.size() - 1;
  std::istringstream in(text);
  if (!ReadFloats(in, &c->substitution_cost, n * n)) {
    LSTM_CFG_LOG("[W] load rep error matrix failed.\n");
    return -1;
  }
  if (!ReadFloats(in, &c->insertion_cost, n)) {
    LSTM_CFG_LOG("[W] load ins error vector failed.\n");
    return -1;
  }
  if (!ReadFloats(in, &c->deletion_cost, n)) {
    LSTM_CFG_LOG("[W] load del error vector failed.\n");
    return -1;
  }
  return 0;
}

int LoadStep(qsk_wakeup_lstm_cfg *c, qsk_source_loader *loader, const std::string &name,
             int (*read)(qsk_wakeup_lstm_cfg *, const std::string &), const char *failed) {
  std::string text;
  if (qsk_wakeup_load_text(loader, name, &text) != 0 || read(c, text) != 0) {
    LSTM_CFG_LOG("%s\n", failed);
    return -1;
  }
  return 0;
}

}  // namespace

// The assignment overwrites the wordlist pointer without freeing it, so a configuration already in
// use has to be cleaned first.
int qsk_wakeup_lstm_cfg_init(qsk_wakeup_lstm_cfg *cfg) {
  *cfg = qsk_wakeup_lstm_cfg();
  return qsk_parm_cfg_init(&cfg->parm);
}

int qsk_wakeup_lstm_cfg_clean(qsk_wakeup_lstm_cfg *cfg) {
  qsk_wakeup_lstm_wordlist_delete(cfg->wordlist);
  cfg->wordlist = nullptr;
  qsk_parm_cfg_clean(&cfg->parm);
  return 0;
}

int qsk_wakeup_lstm_cfg_update_local(qsk_wakeup_lstm_cfg *c, qsk_local_cfg *lc) {
  int len = 0;
  const struct {
    const char *key;
    std::string *to;
  } names[] = {{"dict_fn", &c->dict_fn}, {"thresh_fn", &c->thresh_fn}, {"phn_fn", &c->phn_fn}, {"cost_fn", &c->cost_fn}};
  // A key that is absent leaves the earlier name as it was, whereas the two lists below are
  // replaced outright.
  for (const auto &n : names)
    if (const char *t = qsk_cfg_read_text(lc, n.key, 0, &len)) n.to->assign(t, static_cast<size_t>(len));
  qsk_cfg_read_float(lc, "blank_threshold", 0, &c->blank_threshold);
  qsk_cfg_read_float(lc, "threshold", 0, &c->threshold);
  c->wrd_thresholds = qsk_wakeup_read_numbers<float>(lc, "wrd_thresholds");
  c->expwords = qsk_wakeup_read_texts(lc, "expwords");
  qsk_local_cfg *parm = qsk_local_cfg_find_lc(lc, "parm", 4);
  if (parm) qsk_parm_cfg_update_local(&c->parm, parm);
  return 0;
}

int qsk_wakeup_lstm_cfg_update2(qsk_wakeup_lstm_cfg *c, qsk_source_loader *loader) {
  if (qsk_parm_cfg_update2(&c->parm, loader) != 0) {
    LSTM_CFG_LOG("update parm failed.\n");
    return -1;
  }
  c->parm_ready = 1;
  // The chain stops at the first failing step, so no reader runs on tables that an earlier one did
  // not finish.
  if (LoadStep(c, loader, c->phn_fn, ReadPhones, "load phone failed.") != 0 ||
      LoadStep(c, loader, c->dict_fn, ReadDict, "load dict failed.") != 0 ||
      LoadStep(c, loader, c->thresh_fn, ReadThresholds, "load thresh failed.") != 0 ||
      LoadStep(c, loader, c->cost_fn, ReadCosts, "load cost failed.") != 0)
    return -1;
  c->wordlist = qsk_wakeup_lstm_wordlist_new(c, c->expwords, c->wrd_thresholds, c->threshold, c->sp_index);
  return c->wordlist ? 0 : -1;
}

int qsk_wakeup_lstm_cfg_update(qsk_wakeup_lstm_cfg *c) { return qsk_wakeup_lstm_cfg_update2(c, nullptr); }

qsk_wakeup_lstm_wordlist *qsk_wakeup_lstm_wordlist_new(const qsk_wakeup_lstm_cfg *cfg,
                                                       const std::vector<std::string> &words,
                                                       const std::vector<float> &wrd_thresholds, float threshold,
                                                       int sp_index) {
  auto *l = new (std::nothrow) qsk_wakeup_lstm_wordlist;
  if (!l) return nullptr;
  l->cfg = cfg;
  l->sp_index = sp_index;
  const auto value = [cfg](int id) {
    // An id outside the phone list counts as 0, which adds nothing to the sum of logarithms.
    return id >= 0 && id < static_cast<int>(cfg->phones.size()) ? cfg->phones[static_cast<size_t>(id)].value : 0.0f;
  };
  int shortest = kMaxMinLen;
  for (size_t i = 0; i < words.size(); ++i) {
    qsk_wakeup_lstm_word w;
    w.text = words[i];
    float s = 0.0f;
    w.phone_ids.push_back(sp_index);
    s += value(sp_index);
    std::istringstream in(w.text);
    std::string syl;
    while (in >> syl) {
      const auto found = cfg->dict.find(syl);
      if (found == cfg->dict.end()) {
        // The syllable adds neither phones nor threshold values, so the keyword is searched in a
        // shorter form. If no syllable is found, only the two sp_index entries remain.
        std::printf("cannot find pinyin: [%s]\n", syl.c_str());
        continue;
      }
      // Elements of an unordered_map stay in place when it rehashes, so this pointer holds until
      // the entry is erased or the dictionary is destroyed.
      w.syllables.push_back(&found->second);
      for (int p : found->second.phones) {
        w.phone_ids.push_back(p);
        s += value(p);
      }
    }
    w.phone_ids.push_back(sp_index);
    s += value(sp_index);
    const int m = static_cast<int>(w.phone_ids.size());
    if (m > QSK_WAKEUP_LSTM_DP_MAX)
      LSTM_CFG_LOG("keyword %s has %d phones, more than the search takes; it is never found.\n", w.text.c_str(), m);
    const float base = i < wrd_thresholds.size() ? wrd_thresholds[i] : threshold;
    // The base is scaled by the geometric mean of the phones' thresholds, which keeps long and
    // short keywords comparable. Values -0.2, -0.6, -0.4, -0.2 sum to -1.4 over 4 phones;
    // exp(-0.35) is 0.705, and a base of 0.7 gives about 0.493.
    w.threshold = base * static_cast<float>(std::exp(s / static_cast<float>(m)));
    shortest = std::min(shortest, m);
    l->words.push_back(std::move(w));
  }
  std::fflush(stdout);
  // Half the shortest phone sequence, rounded down: 7 phones require at least 3 segments before an
  // alignment is tried.
  l->dp.min_len = words.empty() ? 128 : shortest / 2;
  return l;
}

void qsk_wakeup_lstm_wordlist_reset(qsk_wakeup_lstm_wordlist *l) {
  if (!l) return;
  // The scores must go back to 0, otherwise the next scan would report the previous utterance's
  // word again. Texts, phones and thresholds stay.
  for (qsk_wakeup_lstm_word &w : l->words) w.score = 0.0f;
  qsk_wakeup_lstm_dp_reset(&l->dp);
}

// Frees the words and the search state; the syllables they point to belong to the configuration's
// dictionary.
void qsk_wakeup_lstm_wordlist_delete(qsk_wakeup_lstm_wordlist *l) { delete l; }
