// Building the comm word list: tokens, shared unit nodes, pairs, and the
// rings of a turn.
#include "qsk/wakeup/comm/qsk_wakeup_comm_word.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "qsk/core/qsk_base.h"

namespace {

// Turns keyword texts into a word list and manages the buffers that list needs for a turn. Each
// text is split into tokens, each token is resolved to a shared node by its full text, and the
// nodes are grouped two by two into the word's pairs. Building a list leaves all rings empty; the
// alloc call sizes and zeroes them and has to come before anything indexes them, and the reset
// call empties them again. Words and pairs hold plain pointers into the list's own nodes, so they
// are valid only as long as the list.
constexpr size_t kMaxWordBytes = 255;
constexpr size_t kMaxTokens = 255;
constexpr int kWordTokenSpan = 15; /* a token's maximum looks back 15 frames per token of its word */

#define WORD_LOG(fn, ...) qsk_log_print("qsk_wakeup_comm_word", fn, __LINE__, __VA_ARGS__)

std::vector<std::string> Tokens(const std::string &word) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < word.size()) {
    while (at < word.size() && (word[at] == ' ' || word[at] == '\t')) ++at;
    size_t end = at;
    while (end < word.size() && word[end] != ' ' && word[end] != '\t') ++end;
    // The test drops the empty token that trailing blanks would otherwise give.
    if (end > at) out.push_back(word.substr(at, end - at));
    at = end;
  }
  return out;
}

// Byte length of the UTF-8 character whose lead byte is c.
size_t CharLen(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) return 2;
  if ((c & 0xf0) == 0xe0) return 3;
  if ((c & 0xf8) == 0xf0) return 4;
  return 1;
}

// The whole characters before the first ':' of a token.
std::string Display(const std::string &token) {
  const size_t colon = token.find(':');
  const size_t limit = colon == std::string::npos ? token.size() : colon;
  size_t at = 0;
  while (at < limit) {
    const size_t n = CharLen(static_cast<unsigned char>(token[at]));
    if (at + n > limit) break;
    at += n;
  }
  return token.substr(0, at);
}

}  // namespace

qsk_wakeup_comm_wordlist *qsk_wakeup_comm_wordlist_new(const qsk_wakeup_comm_symbols *symbols,
                                                       const std::vector<std::string> &words,
                                                       const std::vector<float> &thresholds) {
  auto *l = new (std::nothrow) qsk_wakeup_comm_wordlist;
  if (!l) {
    WORD_LOG("qsk_wakeup_comm_wordlist_new", "out of memory!\n");
    return nullptr;
  }
  for (size_t wi = 0; wi < words.size(); ++wi) {
    const std::string &text = words[wi];
    const std::vector<std::string> tokens = Tokens(text);
    if (text.size() > kMaxWordBytes || tokens.size() > kMaxTokens) {
      WORD_LOG("qsk_wakeup_comm_wordlist_new", "word too long, skipped: %.40s...\n", text.c_str());
      continue;
    }
    qsk_wakeup_comm_word w;
    w.ntok = static_cast<int>(tokens.size());
    // Rounded up: 3 tokens give 2 pairs, the second with n = 1 and unit[1] left NULL.
    w.npairs = (w.ntok + 1) / 2;
    w.pairs.resize(static_cast<size_t>(w.npairs));
    for (size_t i = 0; i < tokens.size(); ++i) {
      const std::string &tok = tokens[i];
      w.display += Display(tok);
      // This is a reference to the map slot, so setting node below also registers it for later
      // tokens of the same text.
      qsk_wakeup_comm_node *&node = l->nodes_by_text[tok];
      if (!node) {
        // The deque keeps earlier elements in place when it grows at the end; a vector could move
        // them and break the pointers already stored in words and pairs.
        l->nodes.emplace_back();
        node = &l->nodes.back();
        node->token = tok;
        const size_t colon = tok.find(':');
        const std::string sym = colon == std::string::npos ? std::string() : tok.substr(colon + 1);
        const auto found = symbols ? symbols->find(sym) : qsk_wakeup_comm_symbols::const_iterator();
        if (symbols && found != symbols->end())
          node->symbol = found->second;
        else
          qsk_log_print("qsk_wakeup_comm_word", "_wakeup_comm_update_expwrods", __LINE__, "invalid pinyin: %.*s\n",
                        static_cast<int>(sym.size()), sym.data());
      }
      qsk_wakeup_comm_pair &p = w.pairs[i / 2];
      p.unit[i % 2] = node;
      ++p.n;
      p.max = 0.0f;
      p.max_frame = 0;
      w.units.push_back(node);
    }
    // Indexed by the position in the input, not in l->words, so a skipped word does not shift the
    // thresholds of those after it. A missing threshold becomes 0.
    w.thresh = wi < thresholds.size() ? thresholds[wi] : 0.0f;
    l->words.push_back(std::move(w));
  }
  l->word_count = static_cast<int>(l->words.size());
  return l;
}

int qsk_wakeup_comm_wordlist_alloc(qsk_wakeup_comm_wordlist *l, int hist, int left_win, int right_win) {
  if (!l || l->words.empty()) return -1;
  int longest = 0;
  // Taken over the whole list because a node may serve several words. With a longest word of 4
  // tokens and hist 30, each smoothed ring gets max(30, 15 x 4) = 60 entries.
  for (const qsk_wakeup_comm_word &w : l->words) longest = std::max(longest, w.ntok);
  const size_t pair_ring = static_cast<size_t>(std::max(1, right_win - left_win));
  for (qsk_wakeup_comm_word &w : l->words)
    for (qsk_wakeup_comm_pair &p : w.pairs) {
      p.ring.assign(pair_ring, 0.0f);
      p.max = 0.0f;
      p.max_frame = 0;
    }
  for (qsk_wakeup_comm_node &n : l->nodes) {
    n.raw.assign(static_cast<size_t>(std::max(1, hist)), 0.0f);
    n.smoothed.assign(static_cast<size_t>(std::max({1, hist, kWordTokenSpan * longest})), 0.0f);
    n.max = 0.0f;
    n.max_frame = 0;
  }
  return 0;
}

void qsk_wakeup_comm_wordlist_reset(qsk_wakeup_comm_wordlist *l) {
  if (!l) return;
  for (qsk_wakeup_comm_word &w : l->words)
    for (qsk_wakeup_comm_pair &p : w.pairs) {
      p.ring.clear();
      p.max = 0.0f;
      p.max_frame = 0;
    }
  for (qsk_wakeup_comm_node &n : l->nodes) {
    n.raw.clear();
    n.smoothed.clear();
    n.max = 0.0f;
    n.max_frame = 0;
  }
}

void qsk_wakeup_comm_wordlist_delete(qsk_wakeup_comm_wordlist *l) { delete l; }

int _wakeup_remove_space(char *text, int len) {
  int out = 0;
  for (int i = 0; i < len; ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) text[out++] = text[i];
  // When nothing was removed no byte is written at text[len], so the buffer needs no room for a
  // terminator.
  if (out < len) text[out] = '\0';
  return out;
}
