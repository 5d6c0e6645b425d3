/* Word list of the comm keyword back end (qsk_wakeup_comm.h). A wake word
 * is a blank-separated list of tokens, each a display part (whole UTF-8
 * characters), a colon and a symbol of the input-symbol table; tokens are
 * grouped two by two into pairs. Tokens of the same text anywhere in the
 * list share one unit node, whose rings hold that symbol's posteriors. */
#ifndef QSK_WAKEUP_COMM_WORD_H
#define QSK_WAKEUP_COMM_WORD_H

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

/* Input-symbol table: symbol text -> line number (the network output). */
typedef std::unordered_map<std::string, int> qsk_wakeup_comm_symbols;

/* One distinct token: its symbol's rings, its recent maximum and the frame
 * of that maximum. */
struct qsk_wakeup_comm_node {
  int symbol = -1;                  /* line number, -1 when not in the table */
  std::string token;
  std::vector<float> raw, smoothed; /* H entries; max(H, 15 x longest word) entries */
  float max = 0.0f;
  int max_frame = 0;
};

struct qsk_wakeup_comm_pair {
  qsk_wakeup_comm_node *unit[2] = {nullptr, nullptr};
  std::vector<float> ring;          /* right_win - left_win entries */
  float max = 0.0f;
  int max_frame = 0;
  int n = 0;                        /* tokens in the pair: 1 or 2 */
};

struct qsk_wakeup_comm_word {
  std::string display;              /* the display parts of all tokens */
  std::vector<qsk_wakeup_comm_pair> pairs;
  std::vector<qsk_wakeup_comm_node *> units; /* per token */
  float thresh = 0.0f;
  int ntok = 0, npairs = 0;
};

struct qsk_wakeup_comm_wordlist {
  std::deque<qsk_wakeup_comm_node> nodes; /* in order of first appearance */
  std::unordered_map<std::string, qsk_wakeup_comm_node *> nodes_by_text;
  std::vector<qsk_wakeup_comm_word> words;
  int word_count = 0;
};

/* Words longer than 255 bytes or with more than 255 tokens are left out
 * with a log line; a token whose symbol is not in the table logs
 * "invalid pinyin: ..." and always scores 0. thresholds holds one value
 * per word. NULL after "out of memory!". */
qsk_wakeup_comm_wordlist *qsk_wakeup_comm_wordlist_new(const qsk_wakeup_comm_symbols *symbols,
                                                       const std::vector<std::string> &words,
                                                       const std::vector<float> &thresholds);
/* Zeroed rings for a turn: H for the raw rings, right_win - left_win for
 * the pair rings. 0; -1 for a NULL or empty list. */
int qsk_wakeup_comm_wordlist_alloc(qsk_wakeup_comm_wordlist *list, int hist, int left_win, int right_win);
/* Rings dropped, maxima and peak frames cleared; NULL allowed. */
void qsk_wakeup_comm_wordlist_reset(qsk_wakeup_comm_wordlist *list);
void qsk_wakeup_comm_wordlist_delete(qsk_wakeup_comm_wordlist *list);

/* Removes every white-space byte of text[0..len) in place, writes a NUL
 * after the rest when it became shorter; the remaining length. */
int _wakeup_remove_space(char *text, int len);

#endif /* QSK_WAKEUP_COMM_WORD_H */
