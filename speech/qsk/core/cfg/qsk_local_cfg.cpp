// Parsed configuration tree: sections, items, lookups and updates.
#include "qsk/core/cfg/qsk_local_cfg.h"

#include <cstdlib>
#include <cstring>

namespace {
// Stores a configuration tree as sections whose items hang in a linked list, and finds, changes
// and writes them out. A sub-section is an item whose value is another section, and most lookups
// climb the parent pointers when a section has no fitting item. The setters look for the key first
// and overwrite the item they find, so a key set again keeps its place. Updates resolve a colon
// path to a section and then change one string. Replaced values stay in the heap until it goes.
// List nodes are cast straight to items, which works because q is the first member.
inline qsk_cfg_item *item_of(qsk_queue_node *n) { return reinterpret_cast<qsk_cfg_item *>(n); }

bool is_plain(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.' || c == '/' || c == '@';
}

// Decides whether text can be written without quotes. Null or empty text counts as not plain, so
// an empty array item is written as "" and does not vanish between two commas.
bool all_plain(const qsk_string *s) {
  if (!s || s->len <= 0) return false;
  for (int i = 0; i < s->len; ++i)
    if (!is_plain(static_cast<qsk_u8>(s->data[i]))) return false;
  return true;
}

// Writes byte by byte so that a backslash can go in before a quote or backslash: a"b becomes
// "a\"b". A null string gives just the two quotes.
void push_escaped(qsk_strbuf *buf, const qsk_string *s) {
  qsk_strbuf_push(buf, "\"", 1);
  for (int i = 0; s && i < s->len; ++i) {
    if (s->data[i] == '"' || s->data[i] == '\\') qsk_strbuf_push(buf, "\\", 1);
    qsk_strbuf_push(buf, s->data + i, 1);
  }
  qsk_strbuf_push(buf, "\"", 1);
}

// Keys take no escapes: quote with a quote character the key does not hold.
void push_key(qsk_strbuf *buf, const qsk_string *k) {
  if (all_plain(k)) {
    qsk_strbuf_push(buf, k->data, k->len);
    return;
  }
  // A key such as a"b is written as 'a"b', while one with a space gets double quotes.
  const char *q = qsk_str_chr(k->data, k->len, '"') ? "'" : "\"";
  qsk_strbuf_push(buf, q, 1);
  qsk_strbuf_push(buf, k->data, k->len);
  qsk_strbuf_push(buf, q, 1);
}

// Leaves the item zeroed apart from its key, so the caller must set type and value.
qsk_cfg_item *new_item(qsk_cfg_queue *l, const char *key, int klen) {
  qsk_cfg_item *it = static_cast<qsk_cfg_item *>(qsk_heap_malloc_a(l->heap, sizeof(qsk_cfg_item), QSK_REC_ALIGN));
  if (!it) return nullptr;
  std::memset(it, 0, sizeof *it);
  it->key = qsk_cfg_queue_dup_string(l, key, klen);
  // Leaving before the item is linked keeps the list free of items without a key, which every
  // search dereferences.
  if (!it->key) return nullptr;
  qsk_cfg_queue_add(l, it);
  return it;
}

// An item of the wrong type does not end the search. If an inner section holds port as a
// sub-section and the outer one has port="80", a string lookup from inside returns "80". With up
// at 0 only the given section is tried.
qsk_cfg_item *find_typed(qsk_local_cfg *lc, const char *key, int len, int type, int up) {
  for (; lc; lc = up ? lc->parent : nullptr) {
    qsk_cfg_item *it = qsk_cfg_queue_find(lc->items, key, len);
    if (it && it->type == type) return it;
  }
  return nullptr;
}
}  // namespace

qsk_cfg_queue *qsk_cfg_queue_new_h(qsk_heap *heap) {
  qsk_cfg_queue *l = static_cast<qsk_cfg_queue *>(qsk_heap_malloc_a(heap, sizeof(qsk_cfg_queue), QSK_REC_ALIGN));
  if (!l) return nullptr;
  std::memset(l, 0, sizeof *l);
  l->heap = heap;
  return l;
}

qsk_cfg_item *qsk_cfg_queue_find(qsk_cfg_queue *l, const char *key, int len) {
  if (!l) return nullptr;
  for (qsk_queue_node *n = l->q.head; n; n = n->next) {
    qsk_cfg_item *it = item_of(n);
    // Comparing lengths first keeps memcmp within both keys, and the len test skips it for an
    // empty key, whose data is null.
    if (it->key->len == len && (len <= 0 || std::memcmp(it->key->data, key, static_cast<size_t>(len)) == 0))
      return it;
  }
  return nullptr;
}

// Does not check for an item with the same key. A second one would stay hidden, as searches return
// the first match.
void qsk_cfg_queue_add(qsk_cfg_queue *l, qsk_cfg_item *item) { qsk_queue_push(&l->q, &item->q); }

void qsk_cfg_queue_remove(qsk_cfg_queue *l, qsk_cfg_item *item) { qsk_queue_remove(&l->q, &item->q); }

qsk_string *qsk_cfg_queue_dup_string(qsk_cfg_queue *l, const char *data, int len) {
  if (len <= 0) {
    // Empty text still gets a record, so printing and writing can read len without a null check on
    // the string itself.
    qsk_string *s = static_cast<qsk_string *>(qsk_heap_malloc_a(l->heap, sizeof(qsk_string), QSK_REC_ALIGN));
    if (s) {
      s->data = nullptr;
      s->len = 0;
    }
    return s;
  }
  return qsk_heap_dup_string2(l->heap, data, len);
}

int qsk_cfg_queue_add_string(qsk_cfg_queue *l, const char *key, int klen, const char *value, int vlen) {
  qsk_cfg_item *it = qsk_cfg_queue_find(l, key, klen);
  // Removing an absent key also succeeds. After a removal, a lookup that climbs can see an outer
  // section's value again.
  if (vlen == 3 && std::memcmp(value, "nil", 3) == 0) {
    if (it) qsk_cfg_queue_remove(l, it);
    return 0;
  }
  if (!it && !(it = new_item(l, key, klen))) return -1;
  // An existing item may have been a section or an array; type and value change together so that
  // the union is read as what it holds.
  it->type = QSK_CFG_STRING;
  it->value.str = qsk_cfg_queue_dup_string(l, value, vlen);
  return 0;
}

// Stores the pointer without a copy and does not set lc->parent; lookups climb out of the section
// only once the caller has linked it.
int qsk_cfg_queue_add_lc(qsk_cfg_queue *l, const char *key, int klen, qsk_local_cfg *lc) {
  qsk_cfg_item *it = qsk_cfg_queue_find(l, key, klen);
  if (!it) {
    if (!(it = new_item(l, key, klen))) return -1;
    // The name shares the key's bytes, so it lasts as long as the list's heap.
    lc->name.data = it->key->data;
    lc->name.len = it->key->len;
  }
  it->type = QSK_CFG_LC;
  // A section already stored under this key is replaced as a whole, not merged.
  it->value.lc = lc;
  return 0;
}

int qsk_cfg_queue_add_array(qsk_cfg_queue *l, const char *key, int klen, qsk_array *array) {
  qsk_cfg_item *it = qsk_cfg_queue_find(l, key, klen);
  if (!it && !(it = new_item(l, key, klen))) return -1;
  it->type = QSK_CFG_ARRAY;
  // The array is not copied, so it must live as long as the tree.
  it->value.array = array;
  return 0;
}

void qsk_cfg_item_print(qsk_cfg_item *item) {
  // Width and precision both carry the length, since the text is counted and its data may be null
  // when empty. This output has no quotes or escapes, unlike qsk_cfg_queue_to_string.
  std::printf("%*.*s=", item->key->len, item->key->len, item->key->data);
  switch (item->type) {
    case QSK_CFG_STRING:
      std::printf("%*.*s", item->value.str->len, item->value.str->len,
                  item->value.str->data ? item->value.str->data : "");
      break;
    case QSK_CFG_LC:
      std::printf("{\n");
      qsk_cfg_queue_print(item->value.lc->items);
      std::printf("}");
      break;
    case QSK_CFG_ARRAY: {
      qsk_array *a = item->value.array;
      std::printf("[");
      for (unsigned i = 0; i < a->used; ++i) {
        qsk_string *s = static_cast<qsk_string **>(a->data)[i];
        std::printf(i ? ",%.*s" : "%.*s", s->len, s->data ? s->data : "");
      }
      std::printf("]");
      break;
    }
  }
  std::printf(";\n");
}

void qsk_cfg_queue_print(qsk_cfg_queue *l) {
  for (qsk_queue_node *n = l->q.head; n; n = n->next) qsk_cfg_item_print(item_of(n));
}

// Recurses into sub-sections and adds no spaces or line breaks. A string a holding x"y and an
// array b of 1 and "two words" give a="x\"y";b=[1,"two words"];
void qsk_cfg_queue_to_string(qsk_cfg_queue *l, qsk_strbuf *buf) {
  for (qsk_queue_node *n = l->q.head; n; n = n->next) {
    qsk_cfg_item *it = item_of(n);
    push_key(buf, it->key);
    qsk_strbuf_push(buf, "=", 1);
    switch (it->type) {
      case QSK_CFG_STRING:
        push_escaped(buf, it->value.str);
        break;
      case QSK_CFG_LC:
        qsk_strbuf_push(buf, "{", 1);
        qsk_cfg_queue_to_string(it->value.lc->items, buf);
        qsk_strbuf_push(buf, "}", 1);
        break;
      case QSK_CFG_ARRAY: {
        qsk_array *a = it->value.array;
        qsk_strbuf_push(buf, "[", 1);
        for (unsigned i = 0; i < a->used; ++i) {
          qsk_string *s = static_cast<qsk_string **>(a->data)[i];
          if (i) qsk_strbuf_push(buf, ",", 1);
          if (all_plain(s)) qsk_strbuf_push(buf, s->data, s->len);
          else push_escaped(buf, s);
        }
        qsk_strbuf_push(buf, "]", 1);
        break;
      }
    }
    qsk_strbuf_push(buf, ";", 1);
  }
}

qsk_local_cfg *qsk_local_cfg_new_h(qsk_heap *heap) {
  qsk_local_cfg *lc = static_cast<qsk_local_cfg *>(qsk_heap_malloc_a(heap, sizeof(qsk_local_cfg), QSK_REC_ALIGN));
  if (!lc) return nullptr;
  std::memset(lc, 0, sizeof *lc);
  lc->heap = heap;
  lc->items = qsk_cfg_queue_new_h(heap);
  // A section without an item list is reported as a failure, so callers can use items unchecked.
  // The parent stays null until someone links it.
  return lc->items ? lc : nullptr;
}

qsk_cfg_item *qsk_local_cfg_find_local(qsk_local_cfg *lc, const char *key, int len) {
  return lc ? qsk_cfg_queue_find(lc->items, key, len) : nullptr;
}

// Returns the nearest item of whatever type, so here an inner section does hide an outer string
// with the same key.
qsk_cfg_item *qsk_local_cfg_find(qsk_local_cfg *lc, const char *key, int len) {
  for (; lc; lc = lc->parent) {
    qsk_cfg_item *it = qsk_cfg_queue_find(lc->items, key, len);
    if (it) return it;
  }
  return nullptr;
}

qsk_string *qsk_local_cfg_find_string2(qsk_local_cfg *lc, const char *key, int len, int up) {
  qsk_cfg_item *it = find_typed(lc, key, len, QSK_CFG_STRING, up);
  return it ? it->value.str : nullptr;
}

qsk_string *qsk_local_cfg_find_string(qsk_local_cfg *lc, const char *key, int len) {
  return qsk_local_cfg_find_string2(lc, key, len, 1);
}

qsk_local_cfg *qsk_local_cfg_find_lc(qsk_local_cfg *lc, const char *key, int len) {
  qsk_cfg_item *it = find_typed(lc, key, len, QSK_CFG_LC, 1);
  return it ? it->value.lc : nullptr;
}

qsk_array *qsk_local_cfg_find_array(qsk_local_cfg *lc, const char *key, int len) {
  qsk_cfg_item *it = find_typed(lc, key, len, QSK_CFG_ARRAY, 1);
  return it ? it->value.array : nullptr;
}

// Makes a new array on each call, in the heap of the section asked, even when the source was found
// in an ancestor. Text that is missing or does not start with a number becomes 0.
static qsk_array *convert_array(qsk_local_cfg *lc, const char *key, int len, bool as_float) {
  qsk_array *src = lc ? qsk_local_cfg_find_array(lc, key, len) : nullptr;
  if (!src) return nullptr;
  // Both int32_t and float take 4 bytes, which the copies into the slots below rely on.
  qsk_array *dst = qsk_array_new_h(lc->heap, static_cast<int>(src->used), 4);
  if (!dst) return nullptr;
  for (unsigned i = 0; i < src->used; ++i) {
    qsk_string *s = static_cast<qsk_string **>(src->data)[i];
    const char *text = s && s->data ? s->data : "";
    void *slot = qsk_array_push(dst);
    if (!slot) return nullptr;
    if (as_float) {
      float f = static_cast<float>(std::atof(text));
      std::memcpy(slot, &f, 4);
    } else {
      int32_t v = std::atoi(text);
      std::memcpy(slot, &v, 4);
    }
  }
  return dst;
}

qsk_array *qsk_local_cfg_find_int_array(qsk_local_cfg *lc, const char *key, int len) {
  return convert_array(lc, key, len, false);
}

qsk_array *qsk_local_cfg_find_float_array(qsk_local_cfg *lc, const char *key, int len) {
  return convert_array(lc, key, len, true);
}

qsk_local_cfg *qsk_local_cfg_find_section(qsk_local_cfg *lc, const char *path, int len, qsk_string *last) {
  int start = 0;
  for (int i = 0; i < len && lc; ++i) {
    if (path[i] != ':') continue;
    // Each step climbs too: for "a:b:key", if a has no section b, an ancestor's b is taken. That
    // path leaves start at 4, so last becomes "key". A path without a colon returns lc itself with
    // the whole path in last.
    lc = qsk_local_cfg_find_lc(lc, path + start, i - start);
    start = i + 1;
  }
  if (last) {
    last->data = const_cast<char *>(path + start);
    last->len = len - start;
  }
  return lc;
}

qsk_local_cfg *qsk_local_cfg_find_section_lc(qsk_local_cfg *lc, const char *path, int len) {
  qsk_string last;
  lc = qsk_local_cfg_find_section(lc, path, len, &last);
  // The last name is looked up as a section as well, again through the ancestors.
  return lc ? qsk_local_cfg_find_lc(lc, last.data, last.len) : nullptr;
}

int qsk_local_cfg_update_hash(qsk_local_cfg *lc, qsk_cfg_arg *arg, int print) {
  // Empty values and paths to unknown sections are skipped, still with result 0.
  if (arg->value_len <= 0) return 0;
  qsk_string last;
  qsk_local_cfg *sec = qsk_local_cfg_find_section(lc, arg->key, arg->key_len, &last);
  if (!sec) return 0;
  // The search climbs, so "a:x" with x set only in the top section changes the top's x, and every
  // section that inherits it sees the new value. Only when no string is found does the key go into
  // the named section.
  qsk_cfg_item *it = find_typed(sec, last.data, last.len, QSK_CFG_STRING, 1);
  if (it) {
    // Copied into the tree's heap: the caller's argument text may go away.
    it->value.str = qsk_cfg_queue_dup_string(sec->items, arg->value, arg->value_len);
    if (print) std::printf("[cmd] update %.*s=%s\n", arg->key_len, arg->key, arg->value);
  } else {
    qsk_cfg_queue_add_string(sec->items, last.data, last.len, arg->value, arg->value_len);
    if (print) std::printf("[cmd] set %.*s=%s\n", arg->key_len, arg->key, arg->value);
  }
  return 0;
}

// Packs the tree and the print flag behind the single pointer that the queue walk hands to its
// hook.
struct update_hook {
  qsk_local_cfg *lc;
  int *print;
};

int qsk_local_cfg_hook_update(void *hook, void *arg) {
  update_hook *h = static_cast<update_hook *>(hook);
  return qsk_local_cfg_update_hash(h->lc, static_cast<qsk_cfg_arg *>(arg), *h->print);
}

int qsk_local_cfg_update_arg(qsk_local_cfg *lc, qsk_queue *args, int print) {
  if (print) std::printf("================ update ===============\n");
  // Lives on this stack frame, so the hook may use it only during the walk.
  update_hook hook = {lc, &print};
  // Arguments are applied one after another, so when two set the same key the later one wins.
  qsk_queue_walk(args, static_cast<int>(offsetof(qsk_cfg_arg, q)), qsk_local_cfg_hook_update, &hook);
  if (print) std::printf("=======================================\n\n");
  return 0;
}

void qsk_local_cfg_print(qsk_local_cfg *lc) { qsk_cfg_queue_print(lc->items); }

void qsk_local_cfg_value_to_string(qsk_local_cfg *lc, qsk_strbuf *buf) { qsk_cfg_queue_to_string(lc->items, buf); }
