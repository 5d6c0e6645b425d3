// Growable byte buffer.
#include "qsk/core/qsk_strbuf.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Edits a run of bytes kept at the front of one heap block. Appending goes through
// qsk_strbuf_expand, which may move the block, so a pointer into data is stale after a call that
// adds bytes. The appenders return nothing: when growth fails the whole piece is dropped and used
// stays as it was, so a caller that must know compares used before and after. Functions that first
// set used to 0 build a new result in the same block, and their source must lie outside it.
qsk_strbuf *qsk_strbuf_new(int capacity, float rate) {
  if (capacity < 0) capacity = 0;
  qsk_strbuf *b = static_cast<qsk_strbuf *>(std::calloc(1, sizeof(qsk_strbuf)));
  if (!b) return nullptr;
  b->data = static_cast<char *>(std::malloc(capacity > 0 ? static_cast<size_t>(capacity) : 1u));
  if (!b->data) {
    std::free(b);
    return nullptr;
  }
  b->capacity = capacity;
  b->rate = rate + 1.0f;
  return b;
}

int qsk_strbuf_delete(qsk_strbuf *b) {
  if (b) {
    std::free(b->data);
    std::free(b);
  }
  return 0;
}

int qsk_strbuf_bytes(qsk_strbuf *b) { return b->capacity + static_cast<int>(sizeof(qsk_strbuf)); }

int qsk_strbuf_expand(qsk_strbuf *b, int n) {
  if (n < 0) return -1;
  // With 0 <= used <= capacity this subtraction cannot overflow, whereas used + n can, which is
  // why the sum below is made in 64 bits.
  if (b->capacity - b->used >= n) return 0;
  int64_t need = static_cast<int64_t>(b->used) + n;
  if (need > INT32_MAX) return -1;
  int64_t grown = qsk_float_to_i32(static_cast<double>(static_cast<float>(b->capacity) * b->rate));
  // With capacity 1024, factor 2 and used 1000, n = 100 gives need 1100 and grown 2048, so 2048
  // wins; n = 5000 gives need 6000, which wins.
  int64_t cap = need > grown ? need : grown;
  char *d = static_cast<char *>(std::malloc(static_cast<size_t>(cap)));
  if (!d) return -1;
  if (b->used > 0) std::memcpy(d, b->data, static_cast<size_t>(b->used));
  std::free(b->data);
  b->data = d;
  b->capacity = static_cast<int>(cap);
  return 0;
}

void qsk_strbuf_push(qsk_strbuf *b, const void *data, int len) {
  if (!data || len < 0) return;
  // Growing frees the old block before the copy below, so data must not point into this same
  // buffer.
  if (qsk_strbuf_expand(b, len) != 0) return;
  if (len > 0) std::memcpy(b->data + b->used, data, static_cast<size_t>(len));
  b->used += len;
}

void qsk_strbuf_push_front(qsk_strbuf *b, const void *data, int len) {
  if (!data || len < 0) return;
  if (qsk_strbuf_expand(b, len) != 0) return;
  if (len == 0) return;
  // The old content has to move up before the new bytes land at the front, and memmove is needed
  // because the two ranges may overlap.
  std::memmove(b->data + len, b->data, static_cast<size_t>(b->used));
  std::memcpy(b->data, data, static_cast<size_t>(len));
  b->used += len;
}

void qsk_strbuf_push_f(qsk_strbuf *b, const char *fmt, ...) {
  char tmp[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, so a 5000-byte result is cut to the
  // 4095 bytes that tmp really holds.
  if (n > 4095) n = 4095;
  qsk_strbuf_push(b, tmp, n);
}

int qsk_strbuf_pop(qsk_strbuf *b, void *dst, int n) {
  if (n < 0 || b->used < n) return -1;
  if (dst && n > 0) std::memcpy(dst, b->data, static_cast<size_t>(n));
  // The rest slides down to the front, so each pop costs time in proportion to the bytes that
  // remain.
  std::memmove(b->data, b->data + n, static_cast<size_t>(b->used - n));
  b->used -= n;
  return 0;
}

char *qsk_strbuf_to_str(qsk_strbuf *b) {
  if (b->used < 1) return nullptr;
  return qsk_data_to_str(b->data, b->used);
}

// The list must end with a null pointer, not a plain 0, because va_arg reads a pointer each time;
// the same holds for qsk_strbuf_merge2.
void qsk_strbuf_merge(qsk_strbuf *b, ...) {
  va_list ap;
  va_start(ap, b);
  for (qsk_string *s = va_arg(ap, qsk_string *); s; s = va_arg(ap, qsk_string *))
    qsk_strbuf_push(b, s->data, s->len);
  va_end(ap);
}

void qsk_strbuf_merge2(qsk_strbuf *b, ...) {
  va_list ap;
  va_start(ap, b);
  for (const char *t = va_arg(ap, const char *); t; t = va_arg(ap, const char *))
    qsk_strbuf_push(b, t, static_cast<int>(std::strlen(t)));
  va_end(ap);
}

void qsk_strbuf_print(qsk_strbuf *b) {
  if (b->used > 0) std::fwrite(b->data, 1, static_cast<size_t>(b->used), stdout);
  std::fputc('\n', stdout);
}

int qsk_strbuf_read(qsk_strbuf *b, const char *path) {
  b->used = 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return -1;
  int ret = -1;
  // The size comes from seeking to the end, so the file must be seekable; qsk_strbuf_read2 does
  // without that.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long len = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (len >= 0 && len < INT32_MAX && qsk_strbuf_expand(b, static_cast<int>(len)) == 0) {
      size_t got = std::fread(b->data, 1, static_cast<size_t>(len), f);
      b->used = static_cast<int>(got);
      ret = got == static_cast<size_t>(len) ? 0 : -1;
    }
  }
  std::fclose(f);
  return ret;
}

int qsk_strbuf_read2(qsk_strbuf *b, const char *path) {
  b->used = 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return -1;
  int ret = 0;
  for (;;) {
    if (qsk_strbuf_expand(b, 4096) != 0) {
      ret = -1;
      break;
    }
    size_t got = std::fread(b->data + b->used, 1, 4096, f);
    b->used += static_cast<int>(got);
    // A short piece ends the loop, so a file of exactly 8192 bytes takes a third read that returns
    // nothing.
    if (got < 4096) break;
  }
  std::fclose(f);
  return ret;
}

void qsk_strbuf_strip(qsk_strbuf *b) {
  int s = 0, e = b->used;
  while (s < e && qsk_is_space(static_cast<qsk_u8>(b->data[s]))) ++s;
  while (e > s && qsk_is_space(static_cast<qsk_u8>(b->data[e - 1]))) --e;
  if (s > 0) std::memmove(b->data, b->data + s, static_cast<size_t>(e - s));
  b->used = e - s;
}

void qsk_strbuf_pad0(qsk_strbuf *b, int n) {
  if (n <= 0 || qsk_strbuf_expand(b, n) != 0) return;
  std::memset(b->data + b->used, 0, static_cast<size_t>(n));
  b->used += n;
}

void qsk_strbuf_replace(qsk_strbuf *b, const char *src, int slen, const char *pattern, int plen,
                        const char *rep, int rlen) {
  b->used = 0;
  int pos = 0;
  while (pos < slen) {
    // An empty pattern counts as not found; otherwise pos would not advance and the loop would not
    // end.
    int off = plen > 0 ? qsk_str_str(src + pos, slen - pos, pattern, plen) : -1;
    if (off < 0) break;
    qsk_strbuf_push(b, src + pos, off);
    qsk_strbuf_push(b, rep, rlen);
    // The search resumes behind the match and never looks into rep: "a--b--" with "--" replaced by
    // "+" gives "a+b+".
    pos += off + plen;
  }
  if (pos < slen) qsk_strbuf_push(b, src + pos, slen - pos);
}

void qsk_strbuf_push_skip_ws(qsk_strbuf *b, const char *data, int len) {
  for (int i = 0; i < len; ++i)
    if (data[i] != ' ' && data[i] != '\t') qsk_strbuf_push(b, data + i, 1);
}

// A blank run between one-byte characters shrinks to one space, so "a \t b" becomes "a b". The
// space is held in pending until the next character is known; a multi-byte character or the end of
// the input discards it.
void qsk_strbuf_push_skip_utf8_ws(qsk_strbuf *b, const char *data, int len) {
  int prev = -1;
  bool pending = false;
  for (int i = 0; i < len;) {
    int n = qsk_utf8_bytes(static_cast<qsk_s8>(data[i]));
    // A character cut off by the end of the input is copied only as far as its bytes go.
    if (n > len - i) n = len - i;
    char c = data[i];
    if (n == 1 && (c == ' ' || c == '\t')) {
      if (prev == 1 || prev == -1) pending = true;
    } else if (n == 1) {
      if (pending) qsk_strbuf_push(b, " ", 1);
      qsk_strbuf_push(b, data + i, 1);
      pending = false;
    } else {
      qsk_strbuf_push(b, data + i, n);
      pending = false;
    }
    prev = n;
    i += n;
  }
}

void qsk_strbuf_push_add_escape_str(qsk_strbuf *b, const char *data, int len) {
  for (int i = 0; i < len; ++i) {
    if (data[i] == '\'' || data[i] == '"') qsk_strbuf_push(b, "\\", 1);
    qsk_strbuf_push(b, data + i, 1);
  }
}

int qsk_strbuf_string_to_str(qsk_strbuf *b, const char *data, int len) {
  b->used = 0;
  qsk_strbuf_push(b, data, len);
  // The zero byte is counted in used, so "abc" returns 4.
  qsk_strbuf_pad0(b, 1);
  return b->used;
}

void qsk_strbuf_parse_quote(qsk_strbuf *b, const char *data, int len) {
  b->used = 0;
  if (len <= 0) return;
  char q = data[0];
  if (q != '"' && q != '\'') {
    qsk_strbuf_push(b, data, len);
    return;
  }
  for (int i = 1; i < len; ++i) {
    if (data[i] == '\\') {
      // The byte after a backslash is taken literally, so an escaped quote does not end the text;
      // a backslash as the last byte adds nothing.
      if (++i < len) qsk_strbuf_push(b, data + i, 1);
    } else if (data[i] == q) {
      break;
    } else {
      qsk_strbuf_push(b, data + i, 1);
    }
  }
}
