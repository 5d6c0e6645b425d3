// Text helpers shared by the voiceprint's readers and writers: a token
// buffer that frees itself, the "C" number format for writers, the atomic
// replacement of a file and item loading with or without a loader.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <unistd.h>

#include <string>

#include "qsk/core/qsk_source.h"

namespace qsk_vp {

// One token buffer for the length of a reader.
struct Token {
  qsk_strbuf *b = qsk_strbuf_new(64, 1.0f);
  ~Token() {
    if (b) qsk_strbuf_delete(b);
  }
  Token() = default;
  Token(const Token &) = delete;
  Token &operator=(const Token &) = delete;
  // Next token; false at the end of input.
  bool Next(qsk_source *src) { return b && qsk_source_read_string(src, b) == 0; }
  bool Is(const char *text) const {
    const int n = static_cast<int>(std::strlen(text));
    return b->used == n && std::memcmp(b->data, text, static_cast<size_t>(n)) == 0;
  }
  int len() const { return b->used; }
  const char *data() const { return b->data; }
};

// Numbers are written in the "C" format while an instance lives, whatever
// locale the host set; only the calling thread is switched.
class CNumbers {
 public:
  CNumbers() : c_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_) old_ = uselocale(c_);
  }
  ~CNumbers() {
    if (c_) {
      uselocale(old_);
      freelocale(c_);
    }
  }
  CNumbers(const CNumbers &) = delete;
  CNumbers &operator=(const CNumbers &) = delete;

 private:
  locale_t c_;
  locale_t old_ = LC_GLOBAL_LOCALE;
};

// Writes path through write(FILE *) into path + ".tmp", flushes it to the
// disk and renames it over path; 0, or -1 (the old file stays) when any
// step fails.
template <class W>
int ReplaceFile(const char *path, W write) {
  if (!path || !*path) return -1;
  std::string tmp = std::string(path) + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "w");
  if (!f) return -1;
  int rc;
  {
    CNumbers c;
    rc = write(f);
  }
  if (std::fflush(f) != 0 || ferror(f)) rc = -1;
  if (rc == 0 && fsync(fileno(f)) != 0) rc = -1;
  if (std::fclose(f) != 0) rc = -1;
  if (rc == 0 && std::rename(tmp.c_str(), path) != 0) rc = -1;
  if (rc != 0) std::remove(tmp.c_str());
  return rc;
}

// Loads the named item through the loader, or as a plain file without one;
// -1 for a missing name.
inline int LoadItem(qsk_source_loader *loader, void *target, qsk_source_load_f fn, const char *name) {
  if (!name) return -1;
  if (loader) return qsk_source_loader_load(loader, target, fn, name);
  return qsk_source_load_file(target, fn, name);
}

// The readers of binary model forms: no binary layout exists, so a
// configuration that selects one fails instead of running without a model.
inline int RefuseBinary(const char *what) {
  QSK_LOG("binary %s form has no reader; use the text form.\n", what);
  return -1;
}

}  // namespace qsk_vp
