// List readers, range checks and the text-item loader that the keyword back
// ends' configurations share.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_array.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/parm/qsk_parm_cfg.h"

// The texts of the list key (empty when absent).
inline std::vector<std::string> qsk_wakeup_read_texts(qsk_local_cfg *lc, const char *key) {
  std::vector<std::string> out;
  qsk_array *a = qsk_local_cfg_find_array(lc, key, static_cast<int>(std::char_traits<char>::length(key)));
  for (unsigned i = 0; a && i < a->used; ++i) {
    qsk_string *s = *static_cast<qsk_string **>(qsk_array_get(a, i));
    out.emplace_back(s && s->data ? std::string(s->data, static_cast<size_t>(s->len)) : std::string());
  }
  return out;
}

// The numbers of the list key, int or float (empty when absent).
template <typename T>
std::vector<T> qsk_wakeup_read_numbers(qsk_local_cfg *lc, const char *key) {
  std::vector<T> out;
  const int len = static_cast<int>(std::char_traits<char>::length(key));
  qsk_array *a = std::is_same<T, float>::value ? qsk_local_cfg_find_float_array(lc, key, len)
                                               : qsk_local_cfg_find_int_array(lc, key, len);
  for (unsigned i = 0; a && i < a->used; ++i) out.push_back(*static_cast<T *>(qsk_array_get(a, i)));
  return out;
}

// The whole named item, through the loader (a pack) or as a plain file
// without one. 0, or -1 when it cannot be read.
inline int qsk_wakeup_load_text(qsk_source_loader *loader, const std::string &name, std::string *out) {
  auto read = [](void *target, qsk_source *src) {
    qsk_string *s = qsk_source_read_file(src);
    if (!s) return -1;
    // The reader's length counts a final zero byte.
    static_cast<std::string *>(target)->assign(s->data, static_cast<size_t>(s->len > 0 ? s->len - 1 : 0));
    qsk_string_delete(s);
    return 0;
  };
  out->clear();
  if (name.empty()) return -1;
  return loader ? qsk_source_loader_load(loader, out, read, name.c_str())
                : qsk_source_load_file(out, read, name.c_str());
}

// ---- range checks: a value out of range refuses the configuration ----

// Frames a scoring window may span: 10 s at the usual 10 ms frame step, far
// beyond any spoken word, and rings of that length stay small.
constexpr int kQskWakeupMaxWindow = 1000;

// Reads an integer key that sizes a window or a ring: its text must be a
// whole number (optionally signed, nothing else) in [lo, hi]; an absent key
// keeps *v. false after a message from source naming the key, its text and
// the range.
bool qsk_wakeup_read_int_in(qsk_local_cfg *lc, const char *source, const char *key, int lo, int hi, int *v);
// A value already read (a default, a JSON correction, a list entry) in
// [lo, hi]; false after the same message.
bool qsk_wakeup_int_in(const char *source, const char *key, int v, int lo, int hi);
// The keyword back ends score the log posteriors of a DNN: their front end
// must end in the DNN stage, with an output for each of the units they score
// (outputs 0 .. units - 1). false after a message from source.
bool qsk_wakeup_dnn_front_ok(const char *source, const qsk_parm_cfg &parm, int units);
