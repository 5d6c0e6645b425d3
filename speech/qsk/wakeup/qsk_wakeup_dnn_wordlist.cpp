// Word list of the DNN keyword back end: splitting wake words into
// dictionary units, the per-turn rings and the "words" fragment of the
// result texts.
#include "qsk/wakeup/qsk_wakeup_dnn_wordlist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>

#include "qsk/core/qsk_base.h"

namespace {

// Turns wake words into a tree of words, positions and alternatives that refer to dictionary units
// by index, and manages the score buffers attached to it. The dictionary must be built first,
// because Build splits each word through Split and Match against it; the finished list keeps no
// pointer to it. For a turn, alloc sizes and zeroes the rings and renders the words fragment,
// while reset empties the rings, so alloc has to run again before they are indexed. The caller
// owns the list and ends it with qsk_wakeup_dnn_wordlist_delete.
constexpr int kMaxMatch = 6;
constexpr size_t kMaxPositions = 100;
constexpr size_t kMaxAlternatives = 255;

// Longest dictionary text at text[at..]: its index and length, or -1.
int Match(const qsk_wakeup_dict *dict, const std::string &text, size_t at, int *len) {
  // The caller keeps at below text.size(), so the subtraction cannot wrap and at least one byte is
  // tried. The limit counts bytes, not characters, so longer dictionary texts are not found.
  const int left = static_cast<int>(std::min<size_t>(text.size() - at, kMaxMatch));
  // Going from long to short makes the longest entry win: with "ni" and "nihao" in the dictionary,
  // "nihao" matches at n = 5 and "ni" is not tried.
  for (int n = left; n >= 1; --n) {
    auto it = dict->index.find(text.substr(at, static_cast<size_t>(n)));
    if (it != dict->index.end()) {
      *len = n;
      return it->second;
    }
  }
  return -1;
}

// Splits a word into positions of alternative units. false when a byte run
// matches nothing or the word is too long: with keep_prefix (vprint kind)
// the positions found so far are kept instead.
bool Split(const qsk_wakeup_dict *dict, const std::string &text, bool alternatives, bool keep_prefix,
           std::vector<std::vector<int>> *positions) {
  positions->clear();
  // Stays set across white space until the next unit, so with units a, b and c both "a|b c" and
  // "a| b c" give the positions {a, b} and {c}.
  bool alt_next = false;
  size_t at = 0;
  while (at < text.size()) {
    // The cast matters: std::isspace is undefined for negative values, which the bytes of
    // non-ASCII text can have as plain char.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (std::isspace(c)) {
      ++at;
      continue;
    }
    // Without alternatives "|" is not special and goes to Match like other bytes.
    if (alternatives && c == '|') {
      alt_next = true;
      ++at;
      continue;
    }
    int len = 0;
    const int unit = Match(dict, text, at, &len);
    if (unit < 0) return keep_prefix;
    // A leading "|" has no position to join, so its unit opens the first one.
    if (alt_next && !positions->empty()) {
      positions->back().push_back(unit);
      // The two size limits reject the whole word, even with keep_prefix.
      if (positions->back().size() > kMaxAlternatives) return false;
    } else {
      positions->push_back({unit});
      if (positions->size() > kMaxPositions) return false;
    }
    alt_next = false;
    at += static_cast<size_t>(len);
  }
  return true;
}

qsk_wakeup_dnn_wordlist *Build(const qsk_wakeup_dict *dict, const std::vector<std::string> &words,
                               const std::vector<float> &thresholds, const int *majors,
                               const unsigned char *dynamic, int diff_win, bool vprint_kind) {
  qsk_wakeup_dnn_wordlist *list = new (std::nothrow) qsk_wakeup_dnn_wordlist;
  if (!list) return nullptr;
  // Only the value 1 turns per-unit windows on; other nonzero values leave them off.
  list->diff_win = diff_win == 1;
  list->vprint_kind = vprint_kind;
  list->unit_count = dict ? dict->count : 0;
  list->units.resize(static_cast<size_t>(list->unit_count));
  for (int u = 0; u < list->unit_count; ++u) {
    list->units[static_cast<size_t>(u)].index = u;
    list->units[static_cast<size_t>(u)].active = u < 2;
  }
  std::vector<std::vector<int>> positions;
  for (size_t i = 0; i < words.size() && dict; ++i) {
    // The test for empty positions is needed for the vprint kind, where Split returns true even if
    // the very first bytes match nothing, and for words of white space only.
    if (!Split(dict, words[i], !vprint_kind, vprint_kind, &positions) || positions.empty()) {
      // One word that cannot be split leaves out only itself.
      QSK_LOG("wake word skipped, not in the dictionary: %s\n", words[i].c_str());
      continue;
    }
    qsk_wakeup_dnn_word w;
    w.text = words[i];
    for (const std::vector<int> &units : positions) {
      qsk_wakeup_dnn_pos p;
      for (int u : units) {
        qsk_wakeup_dnn_alt a;
        a.unit = u;
        p.alts.push_back(a);
        list->units[static_cast<size_t>(u)].active = true;
      }
      w.positions.push_back(p);
    }
    w.npos = static_cast<int>(w.positions.size());
    w.thresh = i < thresholds.size() ? thresholds[i] : 0.0f;
    // Indexed by the input position i, not by the place in list->words, so a skipped word does not
    // shift the flags of those after it. majors and dynamic, when given, must therefore have an
    // entry for each input word.
    w.major = majors ? majors[i] : 0;
    w.dynamic = dynamic ? dynamic[i] : 0;
    list->words.push_back(std::move(w));
  }
  list->word_count = static_cast<int>(list->words.size());
  return list;
}

}  // namespace

void qsk_wakeup_dict_build(qsk_wakeup_dict *dict, const std::vector<std::string> &units) {
  dict->index.clear();
  // emplace does not overwrite, so for units "a", "b", "a" the text "a" stays at 0. The count is
  // still 3, which keeps indices in step with the network outputs.
  for (size_t i = 0; i < units.size(); ++i) dict->index.emplace(units[i], static_cast<int>(i));
  dict->count = static_cast<int>(units.size());
}

qsk_wakeup_dnn_wordlist *qsk_wakeup_dnn_wordlist_new(const qsk_wakeup_dict *dict, const std::vector<std::string> &words,
                                                     const std::vector<float> &thresholds, const int *majors,
                                                     const unsigned char *dynamic, int diff_win) {
  return Build(dict, words, thresholds, majors, dynamic, diff_win, false);
}

qsk_wakeup_dnn_wordlist *qsk_wakeup_vprint_wordlist_new(const qsk_wakeup_dict *dict,
                                                        const std::vector<std::string> &words,
                                                        const std::vector<float> &thresholds, const int *majors,
                                                        int diff_win) {
  return Build(dict, words, thresholds, majors, nullptr, diff_win, true);
}

void qsk_wakeup_json_escape(std::string *out, const char *text, int len) {
  for (int i = 0; i < len; ++i) {
    // Read as unsigned so that bytes from 0x80 up are not taken for control bytes; UTF-8 text
    // passes through unchanged.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      // Holds the six characters of one escape and the terminating zero.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out->append(esc);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

int qsk_wakeup_dnn_wordlist_alloc(qsk_wakeup_dnn_wordlist *list, int hist, const std::vector<int> *smooth,
                                  const std::vector<int> *max) {
  if (!list || list->unit_count == 0) return -1;
  // At least one slot, so that a history of 0 or less still gives valid rings.
  int R = std::max(hist, 1);
  if (list->diff_win) {
    list->smooth_wins = smooth ? *smooth : std::vector<int>();
    list->max_wins = max ? *max : std::vector<int>();
    // The unit rings must cover the longest maximum window: a history of 30 with windows 20 and 50
    // gives R = 50 and ring_last = 49.
    for (int m : list->max_wins) R = std::max(R, m);
    list->ring_last = R - 1;
  }
  for (qsk_wakeup_dnn_unit &u : list->units) {
    u.raw.assign(static_cast<size_t>(R), 0.0f);
    u.smoothed.assign(static_cast<size_t>(R), 0.0f);
    u.left_frame = 0;
  }
  list->words_json.clear();
  for (qsk_wakeup_dnn_word &w : list->words) {
    if (!list->words_json.empty()) list->words_json += ',';
    list->words_json += '"';
    qsk_wakeup_json_escape(&list->words_json, w.text.data(), static_cast<int>(w.text.size()));
    // Large enough for the largest float, whose 39 digits, sign, point and decimals take under 50
    // characters with the quote and colon.
    char value[64];
    std::snprintf(value, sizeof value, "\":%0.4f", static_cast<double>(w.thresh));
    list->words_json += value;
    for (qsk_wakeup_dnn_pos &p : w.positions) {
      p.peak_frame = 0;
      for (qsk_wakeup_dnn_alt &a : p.alts) {
        a.ring = R;
        if (list->diff_win) {
          const size_t i = static_cast<size_t>(a.unit);
          // Units beyond either window array keep R as their ring length. Otherwise it is one more
          // than the larger window: smoothing 10 and maximum 20 give 21.
          if (i < list->smooth_wins.size() && i < list->max_wins.size())
            a.ring = std::max(list->smooth_wins[i], list->max_wins[i]) + 1;
        }
        // Storage is never shorter than R, even when ring is: with ring 21 and R 30, 30 floats are
        // allocated.
        const size_t n = static_cast<size_t>(std::max(a.ring, R));
        a.smoothed.assign(n, 0.0f);
        a.input.assign(n, 0.0f);
        if (list->diff_win) a.raw.assign(n, 0.0f);
        a.m = 0.0f;
      }
    }
    w.conf = 0.0f;
    w.max_conf = 0.0f;
  }
  return 0;
}

void qsk_wakeup_dnn_wordlist_reset(qsk_wakeup_dnn_wordlist *list) {
  if (!list) return;
  for (qsk_wakeup_dnn_unit &u : list->units) {
    // clear leaves the vectors with size 0, unlike the zero-filled rings of alloc. The words,
    // thresholds and words_json stay for the next turn.
    u.raw.clear();
    u.smoothed.clear();
    u.left_frame = 0;
  }
  for (qsk_wakeup_dnn_word &w : list->words) {
    for (qsk_wakeup_dnn_pos &p : w.positions) {
      p.peak_frame = 0;
      for (qsk_wakeup_dnn_alt &a : p.alts) {
        a.smoothed.clear();
        a.raw.clear();
        a.input.clear();
        a.m = 0.0f;
      }
    }
    w.max_conf = 0.0f;
  }
}

void qsk_wakeup_dnn_wordlist_delete(qsk_wakeup_dnn_wordlist *list) { delete list; }
