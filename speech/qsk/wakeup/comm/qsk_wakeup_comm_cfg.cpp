// Reading the comm keyword configuration: keys, JSON corrections, the
// input-symbol table and the default word list.
#include "qsk/wakeup/comm/qsk_wakeup_comm_cfg.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "qsk/core/qsk_base.h"
#include "qsk/vite/parm/qsk_cfg_read.h"
#include "qsk/wakeup/qsk_wakeup_cfg_read.h"
#include "qsk/wakeup/qsk_wakeup_env.h"

namespace {

const char kCommCfgSource[] = "qsk_wakeup_comm_cfg";
#define COMM_CFG_LOG(...) qsk_log_print(kCommCfgSource, __func__, __LINE__, __VA_ARGS__)

// One symbol per line, line k standing for output element k; reading stops
// at the first empty line.
int ReadSymbols(const std::string &text, qsk_wakeup_comm_symbols *symbols) {
  std::istringstream in(text);
  std::string line;
  for (int k = 0; std::getline(in, line); ++k) {
    // Accepts files with CR LF line ends; a line holding only CR then counts as empty and ends the
    // table.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    // A repeated symbol keeps its first index, while k still advances: lines a, b, a, c give a 0,
    // b 1 and c 3.
    symbols->emplace(line, k);
  }
  return 0;
}

}  // namespace

// Overwrites the structure without freeing anything, so a configuration that already owns a word
// list must be cleaned first.
int qsk_wakeup_comm_cfg_init(qsk_wakeup_comm_cfg *cfg) {
  *cfg = qsk_wakeup_comm_cfg();
  return qsk_parm_cfg_init(&cfg->parm);
}

// Back ends borrow this word list, so they have to be deleted before the configuration is cleaned.
int qsk_wakeup_comm_cfg_clean(qsk_wakeup_comm_cfg *cfg) {
  qsk_wakeup_comm_wordlist_delete(cfg->wordlist);
  cfg->wordlist = nullptr;
  qsk_parm_cfg_clean(&cfg->parm);
  return 0;
}

int qsk_wakeup_comm_cfg_update_local(qsk_wakeup_comm_cfg *c, qsk_local_cfg *lc, const cJSON *json) {
  int len = 0;
  if (const char *t = qsk_cfg_read_text(lc, "insyms_fn", 0, &len)) c->insyms_fn.assign(t, static_cast<size_t>(len));
  // left_win is read before right_win because it sets the lower limit: with left_win 10, right_win
  // must be at least 11. This keeps the pair rings, right_win - left_win long, from being empty.
  if (!qsk_wakeup_read_int_in(lc, kCommCfgSource, "wsmooth", 1, kQskWakeupMaxWindow, &c->wsmooth) ||
      !qsk_wakeup_read_int_in(lc, kCommCfgSource, "wmax", 1, kQskWakeupMaxWindow, &c->wmax) ||
      !qsk_wakeup_read_int_in(lc, kCommCfgSource, "left_win", 0, kQskWakeupMaxWindow - 1, &c->left_win) ||
      !qsk_wakeup_read_int_in(lc, kCommCfgSource, "right_win", c->left_win + 1, kQskWakeupMaxWindow, &c->right_win))
    return -1;
  qsk_cfg_read_float(lc, "thresh", 0, &c->thresh);
  qsk_cfg_read_float(lc, "lis_thresh", 0, &c->lis_thresh);
  qsk_cfg_read_float(lc, "attenuation_rate", 0, &c->attenuation_rate);
  qsk_cfg_read_int(lc, "score_high_index", 0, &c->score_high_index);
  qsk_cfg_read_int(lc, "score_low_index", 0, &c->score_low_index);
  qsk_cfg_read_float(lc, "score_high_weight", 0, &c->score_high_weight);
  qsk_cfg_read_float(lc, "score_low_weight", 0, &c->score_low_weight);
  qsk_cfg_read_float(lc, "right_boundary_thresh", 0, &c->right_boundary_thresh);
  qsk_cfg_read_flag(lc, "use_output_boundary", 0, &c->use_output_boundary);
  qsk_cfg_read_flag(lc, "use_penalty", 0, &c->use_penalty);
  c->dims = qsk_wakeup_read_numbers<int>(lc, "dims");
  c->smooth_array = qsk_wakeup_read_numbers<int>(lc, "smooth_array");
  const cJSON *env = json ? cJSON_GetObjectItemCaseSensitive(json, "env") : nullptr;
  // A settings text in the JSON replaces the pack's words and thresholds together, so the two
  // sources never mix.
  if (!cJSON_IsString(env)) {
    c->expwords = qsk_wakeup_read_texts(lc, "expwords");
    c->thresh_array = qsk_wakeup_read_numbers<float>(lc, "thresh_array");
  }
  if (json) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(json, "wsmooth");
    // Zero and negative corrections are ignored, while values above the maximum pass here and fail
    // the range check below.
    if (cJSON_IsNumber(v) && v->valueint > 0) c->wsmooth = v->valueint;
    v = cJSON_GetObjectItemCaseSensitive(json, "wmax");
    if (cJSON_IsNumber(v) && v->valueint > 0) c->wmax = v->valueint;
    if (!qsk_wakeup_int_in(kCommCfgSource, "wsmooth", c->wsmooth, 1, kQskWakeupMaxWindow) ||
        !qsk_wakeup_int_in(kCommCfgSource, "wmax", c->wmax, 1, kQskWakeupMaxWindow))
      return -1;
    v = cJSON_GetObjectItemCaseSensitive(json, "use_output_boundary");
    // Takes a number only; a JSON true or false leaves the pack's value.
    if (cJSON_IsNumber(v)) c->use_output_boundary = v->valuedouble != 0;
  }
  if (cJSON_IsString(env)) {
    // The settings text's words and thresholds are the default words.
    qsk_wakeup_env *e = qsk_wakeup_env_new();
    if (!e) return -1;
    // Set before parsing, so the parser has this configuration's threshold at hand.
    e->default_thresh = c->thresh;
    const int rc = qsk_wakeup_env_parse(e, env->valuestring, static_cast<int>(std::strlen(env->valuestring)));
    if (rc == 0) {
      c->expwords = e->word_list;
      c->thresh_array = e->thresh_list;
    }
    // Released before the status is examined, so a rejected text does not leak it; the lists were
    // copied out only on success.
    qsk_wakeup_env_delete(e);
    if (rc != 0) return rc;
  }
  qsk_local_cfg *parm = qsk_local_cfg_find_lc(lc, "parm", 4);
  if (!parm) {
    COMM_CFG_LOG("no parm section: the scores come from its DNN.\n");
    return -1;
  }
  return qsk_parm_cfg_update_local(&c->parm, parm);
}

int qsk_wakeup_comm_cfg_update2(qsk_wakeup_comm_cfg *c, qsk_source_loader *loader) {
  int rc = qsk_parm_cfg_update2(&c->parm, loader);
  if (rc != 0) {
    COMM_CFG_LOG("update parm failed.\n");
    return rc;
  }
  // Set as soon as the front end has loaded, so a back end can be created even when no symbols or
  // default words follow.
  c->parm_ready = 1;
  if (c->insyms_fn.empty()) {
    COMM_CFG_LOG("invalid dictionary.\n");
    // Having no table is not an error, unlike a named table that cannot be loaded. has_symbols
    // stays 0, so neither default words nor a turn's own words can be built.
    return 0;
  }
  std::string text;
  if (qsk_wakeup_load_text(loader, c->insyms_fn, &text) != 0 || ReadSymbols(text, &c->symbols) != 0) {
    COMM_CFG_LOG("invalid dictionary.\n");
    return -1;
  }
  int lines = 0;
  // Derives the table size from the highest index, since repeated symbols make the map smaller
  // than the file: a, b, a, c has 3 entries but needs 4 outputs.
  for (const auto &sym : c->symbols) lines = std::max(lines, sym.second + 1);
  if (!qsk_wakeup_dnn_front_ok(kCommCfgSource, c->parm, lines)) return -1;
  c->has_symbols = 1;
  if (c->expwords.empty()) {
    COMM_CFG_LOG("no wakeup word(default) found\n");
    // Succeeds because a turn can still bring its own words; has_symbols is already set for that.
    return 0;
  }
  // Every word starts with the common threshold and the array overrides from the front: 3 words,
  // thresh 0.5 and an array holding only 0.3 give 0.3, 0.5, 0.5. Surplus array entries are
  // ignored.
  std::vector<float> thresholds(c->expwords.size(), c->thresh);
  for (size_t i = 0; i < c->expwords.size() && i < c->thresh_array.size(); ++i) thresholds[i] = c->thresh_array[i];
  c->wordlist = qsk_wakeup_comm_wordlist_new(&c->symbols, c->expwords, thresholds);
  return c->wordlist ? 0 : -1;
}

int qsk_wakeup_comm_cfg_update(qsk_wakeup_comm_cfg *c) { return qsk_wakeup_comm_cfg_update2(c, nullptr); }
