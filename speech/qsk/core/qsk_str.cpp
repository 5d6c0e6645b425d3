// Counted strings, plain text helpers, hashes, UTF helpers, the attribute
// list parser and debug printers.
#include "qsk/core/qsk_str.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qsk/core/qsk_source.h"

// The list is fixed, so the result does not change with the locale as isspace can. Values outside
// the byte range, such as the -1 that sources return at the end of input, give 0.
int qsk_is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

qsk_string *qsk_string_new(int len) {
  // A negative len adds no bytes to the allocation but is still stored in len, which is why the
  // loops and comparisons below test for len <= 0.
  size_t extra = len > 0 ? static_cast<size_t>(len) : 0;
  qsk_string *s = static_cast<qsk_string *>(std::calloc(1, sizeof(qsk_string) + extra));
  if (!s) return nullptr;
  // The bytes start right behind the record in the same block, so data must not be freed by itself
  // or outlive the record.
  s->data = len > 0 ? reinterpret_cast<char *>(s + 1) : nullptr;
  s->len = len;
  return s;
}

int qsk_string_delete(qsk_string *s) {
  std::free(s);
  return 0;
}

qsk_string *qsk_string_dup_data(const void *data, int len) {
  if (len < 0) len = 0;
  // Adding the terminating zero to INT32_MAX would overflow the int passed to qsk_string_new.
  if (len == INT32_MAX) return nullptr;
  // The block comes zeroed, so the byte after the copy is already the terminator. Copying "abc"
  // gives len 4, and comparing that record with the plain 3 bytes through qsk_string_cmp returns
  // 1, not 0.
  qsk_string *s = qsk_string_new(len + 1);
  if (s && data && len > 0) std::memcpy(s->data, data, static_cast<size_t>(len));
  return s;
}

int qsk_string_cmp(const qsk_string *s, const char *data, int len) {
  if (s->len != len) return s->len - len;
  if (len <= 0) return 0;
  return std::strncmp(s->data, data, static_cast<size_t>(len));
}

// Null is checked only after the identity test, so two null pointers count as equal. The result
// tells equal from different and gives no order to sort by.
int qsk_string_cmp2(const qsk_string *a, const qsk_string *b) {
  if (a == b) return 0;
  if (!a || !b || a->len != b->len) return -1;
  if (a->len <= 0) return 0;
  return std::memcmp(a->data, b->data, static_cast<size_t>(a->len)) == 0 ? 0 : -1;
}

int qsk_string_cmp_withstart(const qsk_string *s, const char *data, int len) {
  if (s->len < len) return s->len - len;
  if (len <= 0) return 0;
  return std::strncmp(s->data, data, static_cast<size_t>(len));
}

int qsk_string_is_char_in(const qsk_string *s, int c) {
  for (int i = 0; i < s->len; ++i)
    if (static_cast<qsk_u8>(s->data[i]) == static_cast<qsk_u8>(c)) return 1;
  return 0;
}

int qsk_string_char_count(const qsk_string *s, int c) {
  int n = 0;
  // Both sides are reduced to an unsigned byte, so a caller may pass either 0xE9 or the negative
  // char value of the same byte.
  for (int i = 0; i < s->len; ++i) n += static_cast<qsk_u8>(s->data[i]) == static_cast<qsk_u8>(c);
  return n;
}

int qsk_str_char_count(const char *text, int c) {
  int n = 0;
  for (; text && *text; ++text) n += static_cast<qsk_u8>(*text) == static_cast<qsk_u8>(c);
  return n;
}

// Null entries in the array are skipped, but s itself must not be null. Two empty strings match
// without their data pointers being read.
int qsk_string_array_has(qsk_string **array, int count, const qsk_string *s) {
  for (int i = 0; i < count; ++i) {
    const qsk_string *e = array[i];
    if (e && e->len == s->len && (s->len <= 0 || std::memcmp(e->data, s->data, s->len) == 0)) return 1;
  }
  return 0;
}

int qsk_string_to_ord(const qsk_string *s) {
  uint32_t v = 0;
  for (int i = 0; i < s->len && i < 4; ++i) {
    int32_t b = static_cast<qsk_s8>(s->data[i]);
    // Bytes from 0x80 up are sign-extended and so borrow from the higher bytes. "ab" gives 97 + 98
    // * 256 = 25185, while the bytes FF 01 give -1 + 256 = 255. Bytes after the fourth are
    // ignored.
    v += static_cast<uint32_t>(b) << (8 * i);
  }
  return static_cast<int>(v);
}

int qsk_string_str(const qsk_string *s, const char *pattern, int plen) {
  return qsk_str_str(s->data, s->len, pattern, plen);
}

char *qsk_string_to_str(const qsk_string *s) { return qsk_data_to_str(s->data, s->len); }

// The block has size bytes, of which at most len are filled; when len is smaller than size the
// tail is left uninitialised.
void *qsk_data_dup(const void *data, int len, int size) {
  if (size <= 0) return nullptr;
  void *p = std::malloc(static_cast<size_t>(size));
  if (p && data && len > 0) std::memcpy(p, data, static_cast<size_t>(len < size ? len : size));
  return p;
}

// With len <= 0 this returns null, because the size is then not positive, whereas qsk_data_to_str
// returns an empty text for the same input.
void *qsk_data_dup2(const void *data, int len) { return qsk_data_dup(data, len, len); }

char *qsk_data_to_str(const void *data, int len) {
  if (len < 0) len = 0;
  char *p = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
  if (!p) return nullptr;
  if (data && len > 0) std::memcpy(p, data, static_cast<size_t>(len));
  p[len] = 0;
  return p;
}

char *qsk_str_dup(const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char *p = static_cast<char *>(std::malloc(n));
  if (p) std::memcpy(p, text, n);
  return p;
}

char *qsk_str_dup_len(const char *text, int size) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  if (size < 0 || static_cast<size_t>(size) < n) return nullptr;
  // The zeroed block means that the room beyond the text reads as zeros, so the caller can extend
  // the text in place up to size - 1 characters.
  char *p = static_cast<char *>(std::calloc(1, static_cast<size_t>(size)));
  if (p) std::memcpy(p, text, n);
  return p;
}

char *qsk_itoa(int v) {
  // The longest result, "-2147483648", takes 12 bytes with its terminator.
  char tmp[16];
  std::snprintf(tmp, sizeof tmp, "%d", v);
  return qsk_str_dup(tmp);
}

// Works in two passes, one to add up the lengths and one to copy, so the argument list is started
// twice. The list must end with a null of type const char *; without it the loop reads arguments
// that were not passed.
char *str_merge(const char *first, ...) {
  if (!first) return nullptr;
  size_t total = 0;
  va_list ap;
  va_start(ap, first);
  for (const char *t = first; t; t = va_arg(ap, const char *)) total += std::strlen(t);
  va_end(ap);
  if (total == 0) return nullptr;
  char *p = static_cast<char *>(std::calloc(1, total + 1));
  if (!p) return nullptr;
  char *w = p;
  va_start(ap, first);
  for (const char *t = first; t; t = va_arg(ap, const char *)) {
    size_t n = std::strlen(t);
    std::memcpy(w, t, n);
    w += n;
  }
  va_end(ap);
  return p;
}

const char *qsk_str_chr(const char *data, int len, int c) {
  for (int i = 0; i < len; ++i)
    if (static_cast<qsk_u8>(data[i]) == static_cast<qsk_u8>(c)) return data + i;
  return nullptr;
}

// The length test comes first so that i + plen stays within len and memcmp never reads past the
// data. An empty pattern is reported as not found.
int qsk_str_str(const char *data, int len, const char *pattern, int plen) {
  if (len <= 0 || plen <= 0 || plen > len) return -1;
  for (int i = 0; i + plen <= len; ++i)
    if (std::memcmp(data + i, pattern, static_cast<size_t>(plen)) == 0) return i;
  return -1;
}

// j counts how many pattern bytes match so far. For the pattern "ab" in "aabc", the second "a"
// breaks the match and starts a new one, "b" completes it, and the result points to "c".
const char *qsk_str_found(const char *text, const char *pattern, int plen) {
  if (!text || plen <= 0) return nullptr;
  int j = 0;
  for (const char *p = text; *p; ++p) {
    if (*p == pattern[j]) {
      if (++j == plen) return p[1] ? p + 1 : nullptr;
    } else if (j > 0) {
      j = 0;
      // The byte that broke a partial match may itself be the first byte of the next one, so it is
      // tested again before moving on.
      if (*p == pattern[0] && ++j == plen) return p[1] ? p + 1 : nullptr;
    }
  }
  return nullptr;
}

int qsk_char_to_hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int64_t qsk_str_atoi(const char *data, int len) {
  if (len < 1) return 0;
  int i = 0;
  while (i < len && qsk_is_space(static_cast<qsk_u8>(data[i]))) ++i;
  bool neg = false;
  if (i < len && data[i] == '-') {
    neg = true;
    ++i;
  }
  // The value is built unsigned so that too many digits wrap instead of overflowing a signed type.
  // "-12x" builds 12, stops at "x", and the unsigned subtraction from 0 becomes -12. Without
  // digits the result is 0.
  uint64_t v = 0;
  for (; i < len && data[i] >= '0' && data[i] <= '9'; ++i) v = v * 10u + static_cast<uint64_t>(data[i] - '0');
  return static_cast<int64_t>(neg ? 0u - v : v);
}

// Parsing is left to qsk_source_atof, so numbers in memory and in files follow the same rules. The
// temporary source must be cleaned once its initialiser succeeded, also when no number was found;
// a failed initialiser returns before that.
double qsk_str_atof(const char *data, int len) {
  qsk_source src;
  if (len < 0) len = 0;
  if (qsk_source_init_str(&src, data, len) != 0) return 0;
  double v = 0;
  if (qsk_source_atof(&src, &v) != 0) v = 0;
  qsk_source_clean_str(&src);
  return v;
}

// start is the offset of the open run, or -1 between runs. Splitting ",a,,b" at commas calls fn
// with "a" as index 0 and "b" as index 1 and returns 2. Each piece points into data without a
// terminating zero, and the result of fn is ignored.
int qsk_str_split(const char *data, int len, int sep, void *user, qsk_str_split_f fn) {
  int count = 0, start = -1;
  for (int i = 0; i <= len; ++i) {
    // The position after the last byte counts as a separator, which closes a run that reaches the
    // end. The i == len test must stay first, since data[len] may not be readable.
    bool is_sep = i == len || static_cast<qsk_u8>(data[i]) == static_cast<qsk_u8>(sep);
    if (is_sep) {
      if (start >= 0) {
        fn(user, const_cast<char *>(data + start), i - start, count);
        ++count;
      }
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  return count;
}

// Works like qsk_str_split with the separator test handed to is_sep. The same user pointer goes to
// both callbacks, so it must suit both.
int qsk_str_split2(const char *data, int len, void *user, qsk_str_split_f fn, qsk_str_is_sep_f is_sep) {
  int count = 0, start = -1;
  for (int i = 0; i <= len; ++i) {
    bool s = i == len || is_sep(user, static_cast<qsk_u8>(data[i]));
    if (s) {
      if (start >= 0) {
        fn(user, const_cast<char *>(data + start), i - start, count);
        ++count;
      }
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  return count;
}

int zero_dispose(void *p) {
  if (p) std::free(p);
  return 0;
}

int qsk_utf8_bytes(qsk_s8 c) {
  if (c >= 0) return 1;
  unsigned b = static_cast<qsk_u8>(c);
  if (!(b & 0x20)) return 2;
  int n = 3;
  // Each further set bit below bit 5 lengthens the sequence by one. 0xE2 has bit 4 clear and gives
  // 3, 0xF0 has only bit 4 set and gives 4, and 0xFF gives 8.
  for (int bit = 4; bit >= 0 && (b & (1u << bit)); --bit) ++n;
  return n;
}

int qsk_utf8_len(const char *data, int len) {
  int n = 0;
  // The step is taken from the first byte alone, so a last character cut off by len still counts
  // as one and its missing bytes are not read.
  for (int i = 0; i < len; i += qsk_utf8_bytes(static_cast<qsk_s8>(data[i]))) ++n;
  return n;
}

// Only ASCII letters change. Bytes of multi-byte characters are outside A to Z, so they stay
// intact and the length is unchanged.
void qsk_utf8_tolower(char *data, int len) {
  for (int i = 0; i < len; ++i)
    if (data[i] >= 'A' && data[i] <= 'Z') data[i] = static_cast<char>(data[i] - 'A' + 'a');
}

int qsk_utf16_to_utf8(int c, char *out) {
  unsigned u = static_cast<unsigned>(c);
  qsk_u8 *o = reinterpret_cast<qsk_u8 *>(out);
  if (u < 0x80) {
    o[0] = static_cast<qsk_u8>(u);
    return 1;
  }
  if (u < 0x800) {
    o[0] = static_cast<qsk_u8>(0xC0 | (u >> 6));
    o[1] = static_cast<qsk_u8>(0x80 | (u & 0x3F));
    return 2;
  }
  // Only the low 16 bits of c are used here, and a surrogate half is encoded by itself rather than
  // joined with its partner. 0x20AC becomes E2 82 AC.
  o[0] = static_cast<qsk_u8>(0xE0 | ((u >> 12) & 0x0F));
  o[1] = static_cast<qsk_u8>(0x80 | ((u >> 6) & 0x3F));
  o[2] = static_cast<qsk_u8>(0x80 | (u & 0x3F));
  return 3;
}

int qsk_utf8_to_utf16(const char *p) {
  const qsk_u8 *b = reinterpret_cast<const qsk_u8 *>(p);
  switch (qsk_utf8_bytes(static_cast<qsk_s8>(b[0]))) {
    case 1: return b[0];
    // The mask removes the marker bits of the first byte after the shift. C3 A9 gives 0xC0 | 0x29
    // = 0xE9.
    case 2: return ((b[0] << 6) & 0x7FF) | (b[1] & 0x3F);
    case 3: return ((b[0] << 12) & 0xFFFF) | ((b[1] << 6) & 0xFFF) | (b[2] & 0x3F);
    default: return 0;
  }
}

int str_is_utf8(const char *data, int len) {
  int i = 0;
  while (i < len) {
    qsk_u8 b = static_cast<qsk_u8>(data[i]);
    int follow = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    ++i;
    // The loop also stops at len, so a buffer that ends in the middle of a character is accepted;
    // this suits text that arrives in blocks.
    for (int k = 0; k < follow && i < len; ++k, ++i)
      if ((static_cast<qsk_u8>(data[i]) & 0xC0) != 0x80) return 0;
  }
  return 1;
}

// GBK conversion entry points: kept for callers that link them; they convert
// nothing (no GBK table ships with the library).
int utf8_to_gbk(const char *, int, char *, int) { return 0; }
int gbk_to_utf8(const char *, int, char *, int) { return 0; }
int utf8_to_gbk_2(const char *, int, char *, int) { return 0; }
int gbk_to_utf8_2(const char *, int, char *, int) { return 0; }
int gbk_to_utf8_3(const char *, int, char *, int) { return 0; }
int utf8_to_gbk_3(const char *, int, char *, int) { return 0; }

static uint32_t hash16(const char *data, int len) {
  uint32_t h = 0;
  // Bytes are added as signed values whatever the sign of char on the platform, which keeps the
  // hash the same everywhere. "ab" gives 97 - 1 = 96, then 96 * 16 + 98 - 1 = 1633.
  for (int i = 0; i < len; ++i) h = h * 16u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<qsk_s8>(data[i]))) - 1u;
  return h;
}

uint32_t hash_string_value(const char *text) {
  if (!text) return 0;
  return hash16(text, static_cast<int>(std::strlen(text)));
}

uint32_t hash_string(const char *text, uint32_t n) { return n ? hash_string_value(text) % n : 0; }

uint32_t hash_string_value_len2(const char *data, int len, uint32_t n) {
  if (len <= 0 || n == 0) return 0;
  return hash16(data, len) % n;
}

uint32_t hash_string_value_len_seed(const char *data, int len, uint32_t n) {
  if (len <= 0 || n == 0) return 0;
  uint32_t h = 0;
  for (int i = 0; i < len; ++i) h = h * 131u + static_cast<qsk_u8>(data[i]);
  // Clearing the top bit before the modulo is part of the result, so code that computes buckets
  // elsewhere must do the same. "ab" gives 97 * 131 + 98 = 12805, which is bucket 5 for n = 10.
  return (h & 0x7FFFFFFFu) % n;
}

int qsk_str_attr_parse(const char *data, int len, void *user, qsk_str_attr_f fn) {
  return qsk_str_attr_parse2(data, len, user, fn, nullptr);
}

// A state machine over single bytes: 0 seeks the opening bracket, 1 a key's start, 2 is inside a
// key, 3 follows a key and a space, 4 seeks a value, 5 is inside one, 6 follows a value and a
// space. For "[a=1, b]" fn gets a with 1, then b with a null value, and consumed is 8. A list that
// ends without its closer keeps earlier callbacks, but the pair still open is not reported.
int qsk_str_attr_parse2(const char *data, int len, void *user, qsk_str_attr_f fn, int *consumed) {
  int state = 0;
  char closer = 0;
  // Both records live on this stack frame and point into data, so fn must copy whatever it wants
  // to keep. They are not zero-terminated.
  qsk_string key = {nullptr, 0}, value = {nullptr, 0};
  int i = 0;
  bool done = false;
  for (; i < len && !done; ++i) {
    char c = data[i];
    bool sp = qsk_is_space(static_cast<qsk_u8>(c));
    switch (state) {
      case 0:
        if (c == '[' || c == '{') {
          // Only the bracket that matches the opening one ends the list, so "}" inside [...] is an
          // ordinary byte.
          closer = c == '[' ? ']' : '}';
          state = 1;
        }
        break;
      case 1:
        if (sp) break;
        if (c == closer) {
          done = true;
          break;
        }
        key.data = const_cast<char *>(data + i);
        key.len = 1;
        state = 2;
        break;
      case 2:
        if (c == '=') {
          state = 4;
        } else if (c == ',') {
          fn(user, &key, nullptr);
          state = 1;
        } else if (c == closer) {
          fn(user, &key, nullptr);
          done = true;
        } else if (sp) {
          state = 3;
        } else {
          ++key.len;
        }
        break;
      case 3:
        if (c == '=') {
          state = 4;
        } else if (c == ',') {
          fn(user, &key, nullptr);
          state = 1;
        } else if (c == closer) {
          fn(user, &key, nullptr);
          done = true;
        }
        break;
      case 4:
        if (sp) break;
        value.data = const_cast<char *>(data + i);
        value.len = 1;
        state = 5;
        break;
      case 5:
        if (sp || c == ',' || c == closer) {
          fn(user, &key, &value);
          if (c == ',') state = 1;
          else if (c == closer) done = true;
          else state = 6;
        } else {
          ++value.len;
        }
        break;
      case 6:
        if (c == ',') {
          state = 1;
        } else if (c == closer) {
          done = true;
        } else if (!sp) {
          // A new key may start after a space without a comma, so "[a=1 b=2]" yields the same two
          // pairs as "[a=1, b=2]".
          key.data = const_cast<char *>(data + i);
          key.len = 1;
          state = 2;
        }
        break;
    }
  }
  // The loop increments i once more after done is set, so this is the offset just behind the
  // closing bracket, where the caller can go on parsing. Without a closer it equals len when len
  // is not negative.
  if (consumed) *consumed = i;
  return 0;
}

void print_data_f2(FILE *f, const void *data, int len, int newline) {
  const qsk_u8 *b = static_cast<const qsk_u8 *>(data);
  std::fprintf(f, "(%d,", len);
  for (int i = 0; i < len; ++i) {
    if (std::isprint(b[i])) std::fputc(b[i], f);
    else std::fprintf(f, "\\x%02x", b[i]);
    // A newline byte is printed as an escape first; the real line break after it only makes long
    // text easier to read.
    if (newline && b[i] == '\n') std::fputc('\n', f);
  }
  std::fprintf(f, ")\n");
}

void print_data_f(FILE *f, const void *data, int len) { print_data_f2(f, data, len, 0); }
void print_data(const void *data, int len) { print_data_f2(stdout, data, len, 0); }

void print_hex2(const void *data, int len) {
  const qsk_u8 *b = static_cast<const qsk_u8 *>(data);
  for (int i = 0; i < len; ++i) std::printf("\\x%02x", b[i]);
}

void print_hex(const void *data, int len) {
  std::printf("(%d,", len);
  print_hex2(data, len);
  std::printf(")\n");
}

void print_data2(const void *data, int len) {
  if (len > 0) std::fwrite(data, 1, static_cast<size_t>(len), stdout);
}

// Prints the bytes as the braces of a C array initialiser, 32 to a line, so the output can be
// pasted into source behind a declaration. The last byte gets no comma.
void print_char(const void *data, int len) {
  const qsk_u8 *b = static_cast<const qsk_u8 *>(data);
  std::printf("{");
  for (int i = 0; i < len; ++i) {
    if (i > 0 && i % 32 == 0) std::printf("\n");
    std::printf(i + 1 < len ? "%#x," : "%#x", b[i]);
  }
  std::printf("};");
}

void print_float(const float *values, int n) {
  QSK_LOG("%s\n", std::string(35, '=').c_str());
  for (int i = 0; i < n; ++i) std::printf("v[%d]=%f\n", i, static_cast<double>(values[i]));
}
