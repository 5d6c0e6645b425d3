// Reading the DNN keyword configuration and its stand-alone vprint-kind
// relative. Both share the scoring keys, the front end, the dictionary and
// the default word list; one reader serves both.
#include "qsk/wakeup/qsk_wakeup_dnn_cfg.h"

#include <algorithm>

#include "qsk/core/qsk_array.h"
#include "qsk/core/qsk_base.h"
#include "qsk/vite/parm/qsk_cfg_read.h"
#include "qsk/wakeup/qsk_wakeup_cfg_read.h"

namespace {

// Fills the two keyword configurations in two stages: the update_local functions copy settings
// into the structs, and the update2 functions load the front end's resources and derive the
// dictionary, the joined expected words and the default word list. The templates ReadCommon,
// UpdateCommon and Clean serve both structs because these use the same field names. Calls go init,
// update_local, update2, clean: init sets the defaults, update2 works from the fields update_local
// stored, and clean deletes the word list update2 made.
std::vector<std::string> Texts(qsk_local_cfg *lc, const char *key) { return qsk_wakeup_read_texts(lc, key); }

template <typename T>
std::vector<T> Numbers(qsk_local_cfg *lc, const char *key) {
  return qsk_wakeup_read_numbers<T>(lc, key);
}

void Flag(qsk_local_cfg *lc, const char *key, int *v) { qsk_cfg_read_flag(lc, key, 0, v); }

const char kDnnCfgSource[] = "qsk_wakeup_dnn_cfg";

// Every window in 1 .. kQskWakeupMaxWindow frames.
bool WindowsOk(const char *key, const std::vector<int> &wins) {
  // An empty list passes, so leaving a window array out of the settings is no error.
  for (int w : wins)
    if (!qsk_wakeup_int_in(kDnnCfgSource, key, w, 1, kQskWakeupMaxWindow)) return false;
  return true;
}

// Keys both configurations share. -1 when a window is out of range or the
// front end's section is missing.
template <typename C>
int ReadCommon(C *c, qsk_local_cfg *lc) {
  // These windows come first, so one out of range ends the reading before the keys below are
  // looked at. Only max_win may be 0.
  if (!qsk_wakeup_read_int_in(lc, kDnnCfgSource, "wsmooth", 1, kQskWakeupMaxWindow, &c->wsmooth) ||
      !qsk_wakeup_read_int_in(lc, kDnnCfgSource, "wmax", 1, kQskWakeupMaxWindow, &c->wmax) ||
      !qsk_wakeup_read_int_in(lc, kDnnCfgSource, "max_win", 0, kQskWakeupMaxWindow, &c->max_win))
    return -1;
  qsk_cfg_read_float(lc, "thresh", 0, &c->thresh);
  qsk_cfg_read_int(lc, "score_high_index", 0, &c->score_high_index);
  qsk_cfg_read_int(lc, "score_low_index", 0, &c->score_low_index);
  qsk_cfg_read_float(lc, "score_high_weight", 0, &c->score_high_weight);
  qsk_cfg_read_float(lc, "score_low_weight", 0, &c->score_low_weight);
  qsk_cfg_read_float(lc, "right_boundary_thresh", 0, &c->right_boundary_thresh);
  qsk_cfg_read_int(lc, "start", 0, &c->start);
  qsk_cfg_read_int(lc, "end", 0, &c->end);
  qsk_cfg_read_int(lc, "sil_count_max", 0, &c->sil_count_max);
  qsk_cfg_read_int(lc, "wakeup_past_time", 0, &c->wakeup_past_time);
  qsk_cfg_read_int(lc, "wakeup_word_duration", 0, &c->wakeup_word_duration);
  qsk_cfg_read_float(lc, "sil_min_thresh", 0, &c->sil_min_thresh);
  qsk_cfg_read_float(lc, "rethresh", 0, &c->rethresh);
  Flag(lc, "use_diff_win", &c->use_diff_win);
  Flag(lc, "use_progressive_smooth", &c->use_progressive_smooth);
  Flag(lc, "use_penalty", &c->use_penalty);
  Flag(lc, "use_output_boundary", &c->use_output_boundary);
  Flag(lc, "use_sil_restart", &c->use_sil_restart);
  Flag(lc, "debug", &c->debug);
  c->dims = Numbers<int>(lc, "dims");
  c->maxwins = Numbers<int>(lc, "maxwins");
  c->dict_units = Texts(lc, "dict");
  c->expwords = Texts(lc, "expwords");
  c->thresh_array = Numbers<float>(lc, "thresh_array");
  c->smooth_array = Numbers<int>(lc, "smooth_array");
  c->max_array = Numbers<int>(lc, "max_array");
  c->major_array = Numbers<int>(lc, "major_array");
  if (!WindowsOk("smooth_array", c->smooth_array) || !WindowsOk("max_array", c->max_array)) return -1;
  // With per-unit windows, max_win is raised to the largest entry of max_array and is not lowered:
  // 0 with entries 20, 35, 30 becomes 35, while 40 stays 40. This has to follow the reads of
  // use_diff_win, max_win and max_array.
  if (c->use_diff_win)
    for (int m : c->max_array) c->max_win = std::max(c->max_win, m);
  qsk_local_cfg *parm = qsk_local_cfg_find_lc(lc, "parm", 4);
  if (!parm) {
    qsk_log_print(kDnnCfgSource, __func__, __LINE__, "no parm section: the scores come from its DNN.\n");
    return -1;
  }
  return qsk_parm_cfg_update_local(&c->parm, parm);
}

// Front-end resources, dictionary, expected words and default word list.
template <typename C>
int UpdateCommon(C *c, qsk_source_loader *loader, bool vprint_kind, int *has_dict) {
  const int rc = qsk_parm_cfg_update2(&c->parm, loader);
  if (rc != 0) {
    qsk_log_print(kDnnCfgSource, __func__, __LINE__, "update parm failed.\n");
    return rc;
  }
  // The check needs only the number of units, so it runs before anything is derived; a failure
  // here leaves parm_ready and the word list untouched.
  if (!qsk_wakeup_dnn_front_ok(kDnnCfgSource, c->parm, static_cast<int>(c->dict_units.size()))) return -1;
  // Says that the front end is usable, not that a word list exists. An empty dictionary or an
  // empty expwords still returns 0 below, with wordlist as init left it, so callers must test the
  // pointer.
  c->parm_ready = 1;
  *has_dict = !c->dict_units.empty();
  if (!*has_dict) {
    qsk_log_print(kDnnCfgSource, __func__, __LINE__, "invalid dictionary.\n");
    return 0;
  }
  // Has to come before the word list is made, since the builder takes both the unit count and the
  // text lookup from dict.
  qsk_wakeup_dict_build(&c->dict, c->dict_units);
  // Cleared first so that a repeated call does not append to the old text; the words "a" and "b"
  // give "a,b".
  c->expected_words.clear();
  for (const std::string &w : c->expwords) c->expected_words += (c->expected_words.empty() ? "" : ",") + w;
  if (c->expwords.empty()) {
    qsk_log_print(kDnnCfgSource, __func__, __LINE__, "no wakeup word(default) found\n");
    return 0;
  }
  // Both vectors get one entry per word, whatever the lengths in the settings, because the builder
  // indexes majors without a length check. With three words, thresh 1.5 and a thresh_array holding
  // only 0.6, the thresholds are 0.6, 1.5, 1.5. Surplus array entries are ignored.
  std::vector<float> thresholds(c->expwords.size(), c->thresh);
  std::vector<int> majors(c->expwords.size(), 0);
  for (size_t i = 0; i < c->expwords.size(); ++i) {
    if (i < c->thresh_array.size()) thresholds[i] = c->thresh_array[i];
    if (i < c->major_array.size()) majors[i] = c->major_array[i] != 0;
  }
  c->wordlist = vprint_kind
                    ? qsk_wakeup_vprint_wordlist_new(&c->dict, c->expwords, thresholds, majors.data(), c->use_diff_win)
                    : qsk_wakeup_dnn_wordlist_new(&c->dict, c->expwords, thresholds, majors.data(), nullptr,
                                                  c->use_diff_win);
  // The list is null only when its allocation fails. Words that cannot be split are merely left
  // out, so even a list without words returns 0.
  return c->wordlist ? 0 : -1;
}

template <typename C>
void Clean(C *c) {
  // Deleting null is allowed, so a configuration that never reached update2 can be cleaned too,
  // and the null stored next keeps a second call from deleting the list twice.
  qsk_wakeup_dnn_wordlist_delete(c->wordlist);
  c->wordlist = nullptr;
  qsk_parm_cfg_clean(&c->parm);
}

}  // namespace

int qsk_wakeup_dnn_cfg_init(qsk_wakeup_dnn_cfg *cfg) {
  *cfg = qsk_wakeup_dnn_cfg();
  // The fresh struct assigned above also nulls wordlist without deleting it, so a configuration
  // that has been through update2 must be cleaned before it is initialised again.
  return qsk_parm_cfg_init(&cfg->parm);
}

int qsk_wakeup_dnn_cfg_clean(qsk_wakeup_dnn_cfg *cfg) {
  Clean(cfg);
  return 0;
}

int qsk_wakeup_dnn_cfg_update_local(qsk_wakeup_dnn_cfg *c, qsk_local_cfg *lc) {
  // The keys only this struct has are read before the shared ones, so they are already stored when
  // ReadCommon fails. The return value depends on the shared part alone.
  qsk_cfg_read_float(lc, "left_boundary_thresh", 0, &c->left_boundary_thresh);
  qsk_cfg_read_float(lc, "max_left_boundary", 0, &c->max_left_boundary);
  qsk_cfg_read_float(lc, "min_left_boundary", 0, &c->min_left_boundary);
  qsk_cfg_read_float(lc, "max_right_boundary", 0, &c->max_right_boundary);
  qsk_cfg_read_float(lc, "min_right_boundary", 0, &c->min_right_boundary);
  qsk_cfg_read_int(lc, "score_false_reduce_duration", 0, &c->score_false_reduce_duration);
  qsk_cfg_read_int(lc, "score_false_reduce_nowakeup_duration", 0, &c->score_false_reduce_nowakeup_duration);
  qsk_cfg_read_int(lc, "score_easy_wakeup_duration", 0, &c->score_easy_wakeup_duration);
  qsk_cfg_read_float(lc, "score_false_reduce_coef", 0, &c->score_false_reduce_coef);
  qsk_cfg_read_float(lc, "score_easy_wakeup_coef", 0, &c->score_easy_wakeup_coef);
  qsk_cfg_read_float(lc, "score_easy_wakeup_nowakeup_coef", 0, &c->score_easy_wakeup_nowakeup_coef);
  Flag(lc, "use_duration_penalty", &c->use_duration_penalty);
  int len = 0;
  // A null result keeps the earlier value, which after init is the empty string. The text is
  // copied by its reported length.
  if (const char *t = qsk_cfg_read_text(lc, "debug_path", 0, &len)) c->debug_path.assign(t, static_cast<size_t>(len));
  if (const char *t = qsk_cfg_read_text(lc, "version", 0, &len)) c->version.assign(t, static_cast<size_t>(len));
  return ReadCommon(c, lc);
}

int qsk_wakeup_dnn_cfg_update2(qsk_wakeup_dnn_cfg *c, qsk_source_loader *loader) {
  return UpdateCommon(c, loader, false, &c->has_dict);
}

int qsk_wakeup_dnn_cfg_update(qsk_wakeup_dnn_cfg *c) { return qsk_wakeup_dnn_cfg_update2(c, nullptr); }

int qsk_wakeup_vprint_cfg_init(qsk_wakeup_vprint_cfg *cfg) {
  *cfg = qsk_wakeup_vprint_cfg();
  return qsk_parm_cfg_init(&cfg->parm);
}

int qsk_wakeup_vprint_cfg_clean(qsk_wakeup_vprint_cfg *cfg) {
  Clean(cfg);
  return 0;
}

int qsk_wakeup_vprint_cfg_update_local(qsk_wakeup_vprint_cfg *c, qsk_local_cfg *lc) { return ReadCommon(c, lc); }

int qsk_wakeup_vprint_cfg_update2(qsk_wakeup_vprint_cfg *c, qsk_source_loader *loader) {
  // This struct has no has_dict field, so the flag goes into a local and is dropped.
  int has_dict = 0;
  return UpdateCommon(c, loader, true, &has_dict);
}

int qsk_wakeup_vprint_cfg_update(qsk_wakeup_vprint_cfg *c) { return qsk_wakeup_vprint_cfg_update2(c, nullptr); }
