// Configuration-text parser: one handler per state takes one byte and
// returns 0 to go on or -1 for an error (most errors log a message).
#include "qsk/core/cfg/qsk_cfg_file.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "qsk/core/qsk_os.h"

namespace {

// Turns configuration text into a tree of sections, one byte at a time. The feed functions reach
// qsk_cfg_file_feed_string, which hands each byte to step, and step picks the handler for
// f->state. Handlers gather text in the key, value and var buffers and store an item in the
// section f->cur; "{" and "}" move f->cur down and up. A handler that meets a byte belonging to
// the next state sets that state and calls step again with the same byte. Includes feed a nested
// text through the same parser, so buffers, state and flags are shared with the including text.
inline bool is_key_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.' || c == '/' || c == '@';
}
inline bool is_oct(int c) { return c >= '0' && c <= '7'; }
inline void push_c(qsk_strbuf *b, int c) {
  char ch = static_cast<char>(c);
  qsk_strbuf_push(b, &ch, 1);
}
inline bool in_quote(const qsk_cfg_file *f) { return f->flags & QSK_CFG_F_QUOTE; }
// Remembers which quote character opened the text, so the other kind can stand inside it as an
// ordinary byte.
inline void set_quote(qsk_cfg_file *f, int q) {
  f->quote = static_cast<qsk_u8>(q);
  f->flags |= QSK_CFG_F_QUOTE;
}
inline void clear_quote(qsk_cfg_file *f) { f->flags &= static_cast<qsk_u8>(~QSK_CFG_F_QUOTE); }

// Directory part of a path: the bytes before its last "/" searched from the
// second byte on; empty when there is none.
std::string dir_part(const char *path, int len) {
  int last = -1;
  // Starting at 1 leaves out a leading "/": "/x.cfg" gives an empty result, while "./res/x.cfg"
  // has its last "/" at index 5 and gives "./res".
  for (int i = 1; i < len; ++i)
    if (path[i] == '/') last = i;
  return last > 0 ? std::string(path, static_cast<size_t>(last)) : std::string();
}

int step(qsk_cfg_file *f, int c);

}  // namespace

// ---- life cycle ----

qsk_cfg_file *qsk_cfg_file_new_ex(int buf_size, int heap_block) {
  // calloc matters here: state, include_depth and both pack pointers start at zero, and
  // qsk_cfg_file_init does not set them.
  qsk_cfg_file *f = static_cast<qsk_cfg_file *>(std::calloc(1, sizeof(qsk_cfg_file)));
  if (!f) return nullptr;
  f->heap = qsk_heap_new(heap_block);
  f->key = qsk_strbuf_new(buf_size, 1.0f);
  f->value = qsk_strbuf_new(buf_size, 1.0f);
  f->var = qsk_strbuf_new(buf_size, 1.0f);
  // Init comes last in the test because it allocates the main section from f->heap.
  if (!f->heap || !f->key || !f->value || !f->var || qsk_cfg_file_init(f) != 0) {
    qsk_cfg_file_delete(f);
    return nullptr;
  }
  return f;
}

qsk_cfg_file *qsk_cfg_file_new(void) { return qsk_cfg_file_new_ex(2048, 4096); }

// Storing the pack does not switch on pack mode: step looks at feed_rbin, which qsk_cfg_file_feed2
// sets for the length of one feed.
qsk_cfg_file *qsk_cfg_file_new_rbin2(qsk_rbin2 *rb) {
  qsk_cfg_file *f = qsk_cfg_file_new();
  if (f) {
    f->rbin = rb;
    f->flags |= QSK_CFG_F_RBIN;
  }
  return f;
}

// Makes an empty main section and selects it. Expects an empty section queue, so that main becomes
// its first entry; the parse state is left for qsk_cfg_file_feed to set.
int qsk_cfg_file_init(qsk_cfg_file *f) {
  f->main = qsk_local_cfg_new_h(f->heap);
  if (!f->main) return -1;
  f->main->name.data = const_cast<char *>("main");
  f->main->name.len = 4;
  f->cur = f->main;
  qsk_queue_push(&f->sections, &f->main->q);
  f->flags &= static_cast<qsk_u8>(~(QSK_CFG_F_ESCAPE | QSK_CFG_F_INCLUDE));
  f->depth = 0;
  return 0;
}

// The sections live in the heap, so the queue is emptied and the array pointer dropped along with
// it. Variables added with qsk_cfg_file_add_var go too and must be added again before the next
// feed.
int qsk_cfg_file_reset(qsk_cfg_file *f) {
  qsk_queue_init2(&f->sections);
  qsk_heap_reset(f->heap);
  f->flags &= static_cast<qsk_u8>(~(QSK_CFG_F_QUOTE | QSK_CFG_F_INCLUDE));
  f->array = nullptr;
  return qsk_cfg_file_init(f);
}

int qsk_cfg_file_delete(qsk_cfg_file *f) {
  if (!f) return 0;
  if (f->heap) qsk_heap_delete(f->heap);
  qsk_strbuf_delete(f->key);
  qsk_strbuf_delete(f->value);
  qsk_strbuf_delete(f->var);
  std::free(f);
  return 0;
}

int qsk_cfg_file_bytes(qsk_cfg_file *f) {
  return qsk_heap_bytes(f->heap) + qsk_strbuf_bytes(f->key) + qsk_strbuf_bytes(f->value) +
         qsk_strbuf_bytes(f->var) + static_cast<int>(sizeof(qsk_cfg_file));
}

int qsk_cfg_file_bytes2(qsk_cfg_file *f) { return qsk_cfg_file_bytes(f); }

int qsk_cfg_file_add_var(qsk_cfg_file *f, const char *name, int nlen, const char *value, int vlen) {
  qsk_cfg_queue_add_string(f->main->items, name, nlen, value, vlen);
  return 0;
}

// Also drops an open quote and a pending escape, so the next byte is read as plain syntax. A
// pending include stays set; callers that need it gone clear it themselves.
void qsk_cfg_file_set_state(qsk_cfg_file *f, int state) {
  f->state = state;
  f->flags &= static_cast<qsk_u8>(~(QSK_CFG_F_ESCAPE | QSK_CFG_F_QUOTE));
}

// Goes on from whatever state the parser is in, which lets feed_included use it without returning
// to main. A plain value is stored when its ";" arrives, not at the end of the text.
int qsk_cfg_file_feed_string(qsk_cfg_file *f, const char *text, int len) {
  if (!text || len <= 0) return -1;
  int r = 0;
  for (int i = 0; i < len; ++i) {
    // The cast keeps bytes from 0x80 up positive where char is signed.
    r = step(f, static_cast<qsk_u8>(text[i]));
    if (r != 0) {
      print_data(text, i);
      return r;
    }
  }
  return r;
}

// Rewinds the position but keeps the tree, so several texts can be fed in turn and add to the same
// sections.
int qsk_cfg_file_feed(qsk_cfg_file *f, const char *text, int len) {
  qsk_cfg_file_set_state(f, 0);
  f->flags &= static_cast<qsk_u8>(~QSK_CFG_F_INCLUDE);
  f->cur = f->main;
  f->depth = 0;
  return qsk_cfg_file_feed_string(f, text, len);
}

int qsk_cfg_file_feed2(qsk_cfg_file *f, const char *text, int len, qsk_rbin2 *rb) {
  qsk_rbin2 *saved = f->feed_rbin;
  // A non-null pack here is what selects pack mode; the earlier value is put back even when the
  // feed fails.
  f->feed_rbin = rb;
  int r = qsk_cfg_file_feed(f, text, len);
  f->feed_rbin = saved;
  return r;
}

int qsk_cfg_file_feed_fn(qsk_cfg_file *f, const char *path) {
  int len = 0;
  char *text = file_read_buf(path, &len);
  if (!text) return -1;
  int r = qsk_cfg_file_feed(f, text, len);
  std::free(text);
  return r;
}

qsk_cfg_file *qsk_cfg_file_new_fn2(const char *path, int set_pwd) {
  int len = 0;
  char *text = file_read_buf(path, &len);
  if (!text) return nullptr;
  qsk_cfg_file *f = qsk_cfg_file_new();
  if (f) {
    if (set_pwd) {
      // pwd has to be defined before the feed so that ${pwd} resolves in the text. For
      // "cfg/a/x.cfg" it is "cfg/a".
      std::string pwd = dir_part(path, static_cast<int>(std::strlen(path)));
      qsk_cfg_file_add_var(f, "pwd", 3, pwd.data(), static_cast<int>(pwd.size()));
    }
    if (qsk_cfg_file_feed(f, text, len) != 0) {
      qsk_cfg_file_delete(f);
      f = nullptr;
    }
  }
  std::free(text);
  return f;
}

qsk_cfg_file *qsk_cfg_file_new_fn(const char *path) { return qsk_cfg_file_new_fn2(path, 1); }

void qsk_cfg_file_print(qsk_cfg_file *f) { qsk_local_cfg_print(f->main); }

// ---- includes ----

namespace {

// Feeds an included text in the current section with pwd set to dir; the
// section, depth and pwd of the including text are restored on every path.
int feed_included(qsk_cfg_file *f, const char *text, int len, const std::string &dir) {
  qsk_local_cfg *cur = f->cur;
  int depth = f->depth;
  // Looks at the current section's own items. A string pwd is overwritten and its old pointer put
  // back later; a pwd of another type is unlinked for the time of the include and then added
  // again.
  qsk_cfg_item *pwd = qsk_cfg_queue_find(cur->items, "pwd", 3);
  bool had_string = pwd && pwd->type == QSK_CFG_STRING;
  qsk_string *saved = had_string ? pwd->value.str : nullptr;
  if (pwd && !had_string) qsk_cfg_queue_remove(cur->items, pwd);
  qsk_cfg_queue_add_string(cur->items, "pwd", 3, dir.data(), static_cast<int>(dir.size()));
  if (dir.empty()) {  // an empty value is still a defined variable
    qsk_cfg_item *it = qsk_cfg_queue_find(cur->items, "pwd", 3);
    if (!it) qsk_cfg_queue_add_string(cur->items, "pwd", 3, "", 0);
  }
  // Counts the includes now running. Both include functions refuse at 16, so a file that includes
  // itself ends in an error: the sixteenth level still starts with a count of 15, the next one
  // fails.
  ++f->include_depth;
  qsk_cfg_file_set_state(f, 0);
  int r = qsk_cfg_file_feed_string(f, text, len);
  --f->include_depth;
  // Braces left open or closed once too often in the included text therefore do not shift the
  // section in which the including text goes on.
  f->cur = cur;
  f->depth = depth;
  qsk_cfg_item *tmp = qsk_cfg_queue_find(cur->items, "pwd", 3);
  if (had_string) {
    if (tmp) {
      tmp->type = QSK_CFG_STRING;
      tmp->value.str = saved;
    } else {
      qsk_cfg_queue_add(cur->items, pwd);
    }
  } else {
    if (tmp) qsk_cfg_queue_remove(cur->items, tmp);
    if (pwd) qsk_cfg_queue_add(cur->items, pwd);
  }
  // The included text may have ended inside a quote, a comment or an unfinished include; the
  // including text must not inherit that.
  qsk_cfg_file_set_state(f, 0);
  f->flags &= static_cast<qsk_u8>(~QSK_CFG_F_INCLUDE);
  return r;
}

// Removes each "/../" together with the directory name in front of it.
std::string fold_parent_dirs(std::string p) {
  // In "./a/b/../x.cfg" the match is at 5 and the "/" before it at 3, so "b/../" is erased,
  // leaving "./a/x.cfg". A leading "../" has no "/" in front and stays. Each round shortens the
  // path, so the loop ends.
  for (size_t at; (at = p.find("/../")) != std::string::npos;) {
    size_t prev = at == 0 ? std::string::npos : p.rfind('/', at - 1);
    size_t from = prev == std::string::npos ? 0 : prev + 1;
    p.erase(from, at + 4 - from);
  }
  return p;
}

int qsk_cfg_file_process_include2(qsk_cfg_file *f, qsk_rbin2 *rb) {
  std::string path(f->value->data, static_cast<size_t>(f->value->used));
  f->flags &= static_cast<qsk_u8>(~QSK_CFG_F_INCLUDE);
  std::string folded = fold_parent_dirs(path);
  std::string tail = folded;
  // Dropping one dot turns "./res/x.cfg" into "/res/x.cfg" and "../res/x.cfg" into "./res/x.cfg";
  // the result is compared with the end of the item names, and the first match in list order wins.
  if (!tail.empty() && tail[0] == '.') tail.erase(0, 1);
  qsk_rbin2_item *found = nullptr;
  if (!tail.empty() && f->include_depth < QSK_CFG_INCLUDE_DEPTH) {
    for (qsk_queue_node *n = rb->list.head; n && !found; n = n->next) {
      // The cast relies on the queue node being at the start of qsk_rbin2_item.
      qsk_rbin2_item *it = reinterpret_cast<qsk_rbin2_item *>(n);
      int nl = it->name.len, tl = static_cast<int>(tail.size());
      if (nl < tl || std::memcmp(it->name.data + nl - tl, tail.data(), tail.size()) != 0) continue;
      // The match must start at a path boundary: "x.cfg" is not "./yx.cfg".
      if (nl == tl || tail[0] == '/' || it->name.data[nl - tl - 1] == '/') found = it;
    }
  }
  // An item's data is loaded on first use; one that already has its data is taken as it is.
  if (!found || (!found->data && qsk_rbin2_load_item(rb, found, 1) != 0) || !found->data) {
    QSK_LOG("include %s error.\n", path.c_str());
    return -1;
  }
  // pwd names the item's folder inside the pack ("../res/x.cfg" lies in "./res").
  const std::string &where = tail.compare(0, 2, "./") == 0 ? tail : folded;
  // For "./res/x.cfg" the tail is "/res/x.cfg", so the folded path is used and gives "./res" as
  // well.
  std::string dir = dir_part(where.data(), static_cast<int>(where.size()));
  return feed_included(f, found->data->data, found->data->len, dir);
}

}  // namespace

int qsk_cfg_file_process_include(qsk_cfg_file *f) {
  std::string path(f->value->data, static_cast<size_t>(f->value->used));
  // Must be cleared before the nested feed, or the first value in the included text would itself
  // be taken for an include path.
  f->flags &= static_cast<qsk_u8>(~QSK_CFG_F_INCLUDE);
  if (f->include_depth >= QSK_CFG_INCLUDE_DEPTH) {
    QSK_LOG("include %s error.\n", path.c_str());
    return -1;
  }
  int len = 0;
  char *text = file_read_buf(path.c_str(), &len);
  if (!text) {
    QSK_LOG("%s not found.\n", path.c_str());
    return -1;
  }
  int r = feed_included(f, text, len, dir_part(path.data(), static_cast<int>(path.size())));
  std::free(text);
  return r;
}

// ---- the state handlers ----

namespace {

// Between statements, bytes that start nothing are skipped, which covers spaces and the ";" after
// a "}" or "]". A "}" with no open section is an error.
int qsk_cfg_file_feed_expr_start(qsk_cfg_file *f, int c) {
  if (is_key_char(c)) {
    f->key->used = 0;
    f->state = 1;
    push_c(f->key, c);
  } else if (c == '"' || c == '\'') {
    f->key->used = 0;
    f->state = 1;
    set_quote(f, c);
  } else if (c == '}') {
    if (f->depth <= 0) return -1;
    f->cur = f->cur->parent;
    --f->depth;
  } else if (c == '#') {
    f->key->used = 0;
    f->state = 12;
  }
  return 0;
}

// Spaces in an unquoted key are skipped rather than ending it, so "a b=1" defines "ab". A quoted
// key takes every byte up to its closing quote.
int qsk_cfg_file_feed_expr_tok_start(qsk_cfg_file *f, int c) {
  if (in_quote(f)) {
    if (c == f->quote) {
      clear_quote(f);
      f->state = 2;
    } else {
      push_c(f->key, c);
    }
  } else if (is_key_char(c)) {
    push_c(f->key, c);
  } else if (c == '=') {
    f->state = 3;
  } else if (!qsk_is_space(c)) {
    return -1;
  }
  return 0;
}

int qsk_cfg_file_feed_expr_tok_wait_eq(qsk_cfg_file *f, int c) {
  if (c == '=') f->state = 3;
  return 0;
}

int open_section(qsk_cfg_file *f) {
  // A section name seen before in this section is entered again, so its statements join the
  // existing ones, also across includes and feeds.
  qsk_cfg_item *it = qsk_cfg_queue_find(f->cur->items, f->key->data, f->key->used);
  qsk_local_cfg *lc;
  if (it && it->type == QSK_CFG_LC) {
    lc = it->value.lc;
  } else {
    lc = qsk_local_cfg_new_h(f->heap);
    if (!lc || qsk_cfg_queue_add_lc(f->cur->items, f->key->data, f->key->used, lc) != 0) return -1;
    qsk_queue_push(&f->sections, &lc->q);
    // The closing "}" follows this link to get back.
    lc->parent = f->cur;
  }
  f->cur = lc;
  ++f->depth;
  f->state = 0;
  return 0;
}

// Decides by the first byte whether a section, an array or a string follows. Only the double quote
// opens a string here, unlike keys and array items, and an empty value has to be written ""
// because a bare ";" is an error.
int qsk_cfg_file_feed_expr_value_start(qsk_cfg_file *f, int c) {
  if (c == '{') return open_section(f);
  if (c == '[') {
    f->array = qsk_array_new_h(f->heap, 5, sizeof(qsk_string *));
    // The array joins the section while still empty; later states fill it through f->array.
    if (!f->array || qsk_cfg_queue_add_array(f->cur->items, f->key->data, f->key->used, f->array) != 0) return -1;
    f->state = 9;
    return 0;
  }
  if (is_key_char(c) || c == '$') {
    f->value->used = 0;
    f->state = 4;
    return step(f, c);
  }
  if (c == '"') {
    f->value->used = 0;
    f->state = 4;
    set_quote(f, c);
    return 0;
  }
  if (qsk_is_space(c)) return 0;
  QSK_LOG("expect expr value start %c.\n", c);
  return -1;
}

// Handles state 4. The backslash is tested before the quote, so \" does not end a string, and the
// quote flag stays set while the escape states run. Inside quotes "$" is an ordinary byte. An
// unquoted value must run straight up to its ";", since a space is an error.
int value_tok_start(qsk_cfg_file *f, int c, const char *func) {
  if (c == '\\') {
    f->state = 13;
  } else if (in_quote(f)) {
    if (c == f->quote) {
      clear_quote(f);
      f->state = 5;
    } else {
      push_c(f->value, c);
    }
  } else if (is_key_char(c)) {
    push_c(f->value, c);
  } else if (c == ';') {
    f->state = 5;
    return step(f, c);
  } else if (c == '$') {
    f->ret_state = 4;
    f->state = 6;
  } else {
    qsk_log_print(__FILE__, func, __LINE__, "expect var value %c end.\n", c);
    return -1;
  }
  return 0;
}

// The two variants differ just in the function name they pass on for the log message.
int qsk_cfg_file_feed_expr_value_tok_start(qsk_cfg_file *f, int c) { return value_tok_start(f, c, __func__); }
int qsk_cfg_file_feed_expr_value_tok_start2(qsk_cfg_file *f, int c) { return value_tok_start(f, c, __func__); }

int qsk_cfg_file_feed_expr_value_tok_end(qsk_cfg_file *f, int c) {
  if (c == ';') {
    f->state = 0;
    // After "#include" the value is a path to read, not an item to store.
    if (f->flags & QSK_CFG_F_INCLUDE) return qsk_cfg_file_process_include(f);
    return qsk_cfg_queue_add_string(f->cur->items, f->key->data, f->key->used, f->value->data, f->value->used);
  }
  if (qsk_is_space(c)) return 0;
  QSK_LOG("expect \";\"\n");
  return -1;
}

int qsk_cfg_file_feed_expr_value_tok_end2(qsk_cfg_file *f, int c) {
  if (c == ';') {
    f->state = 0;
    if (f->flags & QSK_CFG_F_INCLUDE) return qsk_cfg_file_process_include2(f, f->feed_rbin);
    return qsk_cfg_queue_add_string(f->cur->items, f->key->data, f->key->used, f->value->data, f->value->used);
  }
  if (qsk_is_space(c)) return 0;
  QSK_LOG("expect \";\"\n");
  return -1;
}

int qsk_cfg_file_feed_var_start(qsk_cfg_file *f, int c) {
  if (c == '{') {
    f->state = 7;
    return 0;
  }
  QSK_LOG("expect var { start.\n");
  return -1;
}

int qsk_cfg_file_feed_var_tok(qsk_cfg_file *f, int c) {
  if (qsk_is_space(c)) return 0;
  f->var->used = 0;
  f->state = 8;
  return step(f, c);
}

int qsk_cfg_file_feed_var_tok_start(qsk_cfg_file *f, int c) {
  if (is_key_char(c)) {
    push_c(f->var, c);
  } else if (c == '}') {
    qsk_string *v = qsk_local_cfg_find_string(f->cur, f->var->data, f->var->used);
    if (!v) {
      QSK_LOG("var %*.*s not found.\n", f->var->used, f->var->used, f->var->data);
      return -1;
    }
    // The variable's text is appended to what the value already holds, so with dir=/res; the value
    // ${dir}/a becomes "/res/a". It is not scanned again: a "$" or quote in it stays as it is.
    if (v->len > 0) qsk_strbuf_push(f->value, v->data, v->len);
    f->state = f->ret_state;
  } else if (!qsk_is_space(c)) {
    QSK_LOG("expect expr tok start.\n");
    return -1;
  }
  return 0;
}

// Runs after "[" and after each ",". A "]" or "," found here passes on through states 10 and 11
// without adding an item, so "[]" is an empty array and "[a,,b]" has two items.
int qsk_cfg_file_feed_array_start(qsk_cfg_file *f, int c) {
  if (qsk_is_space(c)) return 0;
  f->value->used = 0;
  f->state = 10;
  return step(f, c);
}

int add_array_item(qsk_cfg_file *f) {
  // The item needs its own copy in the heap because f->value is reused for the next one.
  qsk_string *s = qsk_heap_dup_string2(f->heap, f->value->data, f->value->used);
  qsk_string **slot = static_cast<qsk_string **>(qsk_array_push(f->array));
  if (!s || !slot) return -1;
  *slot = s;
  return 0;
}

// Escapes are simpler than in plain values: inside quotes a backslash takes the next byte
// literally, so \n gives "n", and outside quotes it is an ordinary byte. A quoted empty item is
// stored, an unquoted one is not.
int qsk_cfg_file_feed_array_tok_start(qsk_cfg_file *f, int c) {
  if (f->flags & QSK_CFG_F_ESCAPE) {
    push_c(f->value, c);
    f->flags &= static_cast<qsk_u8>(~QSK_CFG_F_ESCAPE);
  } else if (in_quote(f)) {
    if (c == f->quote) {
      clear_quote(f);
      f->state = 11;
      return add_array_item(f);
    }
    if (c == '\\') f->flags |= QSK_CFG_F_ESCAPE;
    else push_c(f->value, c);
  } else if (qsk_is_space(c) || c == ',' || c == ']') {
    if (f->value->used > 0 && add_array_item(f) != 0) return -1;
    f->state = 11;
    if (c != ',' && c != ']') return 0;
    return step(f, c);
  } else if (c == '$') {
    f->ret_state = 10;
    f->state = 6;
  } else if ((c == '"' || c == '\'') && f->value->used == 0) {
    set_quote(f, c);
  } else {
    push_c(f->value, c);
  }
  return 0;
}

int qsk_cfg_file_feed_array_tok_end(qsk_cfg_file *f, int c) {
  if (c == ',') {
    f->state = 9;
  } else if (c == ']') {
    f->state = 0;
  } else if (!qsk_is_space(c)) {
    QSK_LOG("expect array tok like \",\" or \"]\",buf found[%c]\n", c);
    return -1;
  }
  return 0;
}

// Collects the first seven bytes after "#" in the key buffer to recognise "include", which must
// follow the "#" directly. On a match the path is read like any value; otherwise the rest of the
// line is skipped.
int qsk_cfg_file_feed_comment(qsk_cfg_file *f, int c) {
  if (c == '\n') {
    f->state = 0;
    return 0;
  }
  if (f->key->used < 7) {
    push_c(f->key, c);
    if (f->key->used == 7 && std::memcmp(f->key->data, "include", 7) == 0) {
      f->flags |= QSK_CFG_F_INCLUDE;
      f->state = 3;
    }
  }
  return 0;
}

// Hex escapes take exactly two digits and octal ones exactly three. For \x41, 4 * 16 + 1 = 65, an
// "A"; \101 gives 1, then 8, then 65 as well.
int qsk_cfg_file_feed_escape_start(qsk_cfg_file *f, int c) {
  if (c == 'x' || c == 'X') {
    f->escape = 0;
    f->state = 14;
  } else if (is_oct(c)) {
    f->escape = static_cast<qsk_u8>(c - '0');
    f->state = 16;
  } else {
    push_c(f->value, c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
    f->state = 4;
  }
  return 0;
}

int qsk_cfg_file_feed_escape_x1(qsk_cfg_file *f, int c) {
  int v = qsk_char_to_hex(c);
  if (v < 0) return -1;
  f->escape = static_cast<qsk_u8>(v);
  f->state = 15;
  return 0;
}

int qsk_cfg_file_feed_escape_x2(qsk_cfg_file *f, int c) {
  int v = qsk_char_to_hex(c);
  if (v < 0) return -1;
  push_c(f->value, f->escape * 16 + v);
  f->state = 4;
  return 0;
}

int qsk_cfg_file_feed_escape_o1(qsk_cfg_file *f, int c) {
  if (!is_oct(c)) return -1;
  f->escape = static_cast<qsk_u8>(f->escape * 8 + (c - '0'));
  f->state = 17;
  return 0;
}

int qsk_cfg_file_feed_escape_o2(qsk_cfg_file *f, int c) {
  if (!is_oct(c)) return -1;
  // Three octal digits can exceed a byte: \777 makes 63 * 8 + 7 = 511, and the mask keeps 255.
  push_c(f->value, (f->escape * 8 + (c - '0')) & 0xFF);
  f->state = 4;
  return 0;
}

// Pack mode changes states 4 and 5 alone. It is read from feed_rbin for each byte, so texts
// included from a pack resolve their own includes in that pack too.
int step(qsk_cfg_file *f, int c) {
  const bool pack = f->feed_rbin != nullptr;
  switch (f->state) {
    case 0: return qsk_cfg_file_feed_expr_start(f, c);
    case 1: return qsk_cfg_file_feed_expr_tok_start(f, c);
    case 2: return qsk_cfg_file_feed_expr_tok_wait_eq(f, c);
    case 3: return qsk_cfg_file_feed_expr_value_start(f, c);
    case 4: return pack ? qsk_cfg_file_feed_expr_value_tok_start2(f, c) : qsk_cfg_file_feed_expr_value_tok_start(f, c);
    case 5: return pack ? qsk_cfg_file_feed_expr_value_tok_end2(f, c) : qsk_cfg_file_feed_expr_value_tok_end(f, c);
    case 6: return qsk_cfg_file_feed_var_start(f, c);
    case 7: return qsk_cfg_file_feed_var_tok(f, c);
    case 8: return qsk_cfg_file_feed_var_tok_start(f, c);
    case 9: return qsk_cfg_file_feed_array_start(f, c);
    case 10: return qsk_cfg_file_feed_array_tok_start(f, c);
    case 11: return qsk_cfg_file_feed_array_tok_end(f, c);
    case 12: return qsk_cfg_file_feed_comment(f, c);
    case 13: return qsk_cfg_file_feed_escape_start(f, c);
    case 14: return qsk_cfg_file_feed_escape_x1(f, c);
    case 15: return qsk_cfg_file_feed_escape_x2(f, c);
    case 16: return qsk_cfg_file_feed_escape_o1(f, c);
    case 17: return qsk_cfg_file_feed_escape_o2(f, c);
    default: return -1;
  }
}

}  // namespace
