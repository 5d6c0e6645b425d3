// Byte sources over buffered files, plain files and memory strings, and the
// token, line, number and array readers built on them.
#include "qsk/core/qsk_source.h"

#include <cmath>
#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace {
// Reads bytes through a set of callbacks, so that the same token, line, number and array readers
// work over a buffered file, a plain FILE or text in memory. An init function zeroes the source
// and fills in data and callbacks, and the matching clean function releases data. In between, the
// readers pull bytes through get, which gives 0 to 255 or a negative value at the end, and the
// token and number readers hand back the byte that ended an item. They rely on no more than one
// byte of pushback. The load functions wrap open, a caller's callback and close into one call.
constexpr int kFileBuf = 4096;
}

int qsk_is_little_endian(void) {
  const uint16_t one = 1;
  qsk_u8 b;
  std::memcpy(&b, &one, 1);
  return b == 1;
}

void qsk_swap_short(void *p) {
  qsk_u8 *b = static_cast<qsk_u8 *>(p);
  qsk_u8 t = b[0];
  b[0] = b[1];
  b[1] = t;
}

// Works on bytes, so it also serves floats without ever handling a swapped pattern as a float
// value.
void qsk_swap_int32(void *p) {
  qsk_u8 *b = static_cast<qsk_u8 *>(p);
  qsk_u8 t = b[0];
  b[0] = b[3];
  b[3] = t;
  t = b[1];
  b[1] = b[2];
  b[2] = t;
}

void qsk_swap_int32_x(void *p) { qsk_swap_int32(p); }

void qsk_source_init(qsk_source *s) {
  std::memset(s, 0, sizeof *s);
  // Binary numbers are taken to be big-endian, so a little-endian host has to swap them after
  // reading.
  s->flags = qsk_is_little_endian() ? QSK_SOURCE_SWAP : 0u;
}

// ---- buffered file items ----

qsk_source_file_item *qsk_source_file_item_new(FILE *f) {
  // On success the item takes over f and its delete function closes it. On failure f stays open
  // for the caller to close, as qsk_source_init_file does.
  qsk_source_file_item *it = static_cast<qsk_source_file_item *>(std::calloc(1, sizeof *it));
  if (!it) return nullptr;
  it->buf = static_cast<qsk_u8 *>(std::malloc(kFileBuf));
  if (!it->buf) {
    std::free(it);
    return nullptr;
  }
  it->f = f;
  it->size = kFileBuf;
  return it;
}

void qsk_source_file_item_delete(qsk_source_file_item *it) {
  if (!it) return;
  if (it->f) std::fclose(it->f);
  std::free(it->buf);
  std::free(it);
}

static bool file_item_refill(qsk_source_file_item *it) {
  if (it->eof) return false;
  size_t got = std::fread(it->buf, 1, static_cast<size_t>(it->size), it->f);
  // A short read marks the end, and later refills then fail without touching the file until a seek
  // clears the mark.
  if (got < static_cast<size_t>(it->size)) it->eof = 1;
  it->pos = 0;
  it->end = static_cast<int>(got);
  return got > 0;
}

int qsk_source_file_item_get(void *p) {
  qsk_source_file_item *it = static_cast<qsk_source_file_item *>(p);
  if (it->pos >= it->end && !file_item_refill(it)) return -1;
  return it->buf[it->pos++];
}

int qsk_source_file_item_unget(void *p, int c) {
  qsk_source_file_item *it = static_cast<qsk_source_file_item *>(p);
  if (c < 0) return 0;
  // One unget after a successful get has room, since get leaves pos at 1 or more. A refill starts
  // the buffer afresh, so bytes from before it cannot be pushed back.
  if (it->pos <= 0) {
    QSK_LOG("unget\n");
    return -1;
  }
  it->buf[--it->pos] = static_cast<qsk_u8>(c);
  return 0;
}

int qsk_source_file_item_get_buf(void *p, char *dst, int n) {
  qsk_source_file_item *it = static_cast<qsk_source_file_item *>(p);
  if (n < 0) return -1;
  int done = 0;
  while (done < n) {
    // All n bytes are needed: if the input ends early the result is -1, though the part already
    // copied to dst has been consumed.
    if (it->pos >= it->end && !file_item_refill(it)) return -1;
    int take = it->end - it->pos;
    if (take > n - done) take = n - done;
    std::memcpy(dst + done, it->buf + it->pos, static_cast<size_t>(take));
    it->pos += take;
    done += take;
  }
  return n;
}

int qsk_source_file_item_seek(void *p, int offset) {
  qsk_source_file_item *it = static_cast<qsk_source_file_item *>(p);
  if (offset < 0 || std::fseek(it->f, offset, SEEK_SET) != 0) return -1;
  it->eof = 0;
  // An empty buffer forces the next get to refill from the new position; otherwise old bytes would
  // still be handed out.
  it->pos = it->end = 0;
  return 0;
}

int qsk_source_init_file(qsk_source *s, const char *path) {
  // Zeroing first leaves data null when the open fails, so qsk_source_clean_file can still be
  // called.
  qsk_source_init(s);
  FILE *f = std::fopen(path, "rb");
  if (!f) return -1;
  qsk_source_file_item *it = qsk_source_file_item_new(f);
  if (!it) {
    std::fclose(f);
    return -1;
  }
  s->data = it;
  s->get = qsk_source_file_item_get;
  s->unget = qsk_source_file_item_unget;
  s->read = qsk_source_file_item_get_buf;
  s->seek = qsk_source_file_item_seek;
  return 0;
}

int qsk_source_clean_file(qsk_source *s) {
  if (s->data) qsk_source_file_item_delete(static_cast<qsk_source_file_item *>(s->data));
  s->data = nullptr;
  return 0;
}

// ---- plain files ----

static int plain_get(void *f) { return std::fgetc(static_cast<FILE *>(f)); }

int qsk_file_unget(void *f, int c) {
  if (c < 0) return 0;
  return std::ungetc(c, static_cast<FILE *>(f)) == EOF ? -1 : 0;
}

int qsk_source_file_seek(void *f, int offset) {
  if (offset < 0) return -1;
  return std::fseek(static_cast<FILE *>(f), offset, SEEK_SET) == 0 ? 0 : -1;
}

int qsk_source_init_file2(qsk_source *s, const char *path) {
  qsk_source_init(s);
  FILE *f = std::fopen(path, "rb");
  if (!f) return -1;
  s->data = f;
  // read stays null for this kind of source, so qsk_source_fill goes byte by byte through get.
  s->get = plain_get;
  s->unget = qsk_file_unget;
  s->seek = qsk_source_file_seek;
  return 0;
}

int qsk_source_clean_file2(qsk_source *s) {
  if (s->data) std::fclose(static_cast<FILE *>(s->data));
  s->data = nullptr;
  return 0;
}

// ---- memory strings ----

qsk_source_str *qsk_source_str_new(const char *data, int len) {
  qsk_source_str *r = static_cast<qsk_source_str *>(std::calloc(1, sizeof *r));
  if (r) qsk_source_str_set(r, data, len);
  return r;
}

void qsk_source_str_set(qsk_source_str *r, const char *data, int len) {
  // Only the pointer is kept, so the text must stay valid for as long as it is read.
  r->data = data;
  r->len = len < 0 ? 0 : len;
  r->pos = 0;
}

int qsk_source_str_get(void *p) {
  qsk_source_str *r = static_cast<qsk_source_str *>(p);
  if (r->pos >= r->len) return -1;
  // The unsigned cast keeps bytes from 0x80 up from looking like the negative end mark.
  return static_cast<qsk_u8>(r->data[r->pos++]);
}

int qsk_sources_str_unget(void *p, int c) {
  qsk_source_str *r = static_cast<qsk_source_str *>(p);
  if (r->pos > 0 && c != -1) --r->pos;
  return 0;
}

int qsk_source_init_str(qsk_source *s, const char *data, int len) {
  qsk_source_init(s);
  qsk_source_str *r = qsk_source_str_new(data, len);
  if (!r) return -1;
  s->data = r;
  s->get = qsk_source_str_get;
  s->unget = qsk_sources_str_unget;
  return 0;
}

void qsk_source_set_str(qsk_source *s, const char *data, int len) {
  qsk_source_str_set(static_cast<qsk_source_str *>(s->data), data, len);
}

void qsk_source_clean_str(qsk_source *s) {
  std::free(s->data);
  s->data = nullptr;
}

// ---- reading ----

int qsk_source_read_char(qsk_source *s) { return s->get(s->data); }

static inline void unget(qsk_source *s, int c) {
  // Ignoring a negative c lets the readers hand back whatever ended their loop, end of input
  // included.
  if (c >= 0 && s->unget) s->unget(s->data, c);
}

int qsk_source_peek(qsk_source *s) {
  int c = s->get(s->data);
  unget(s, c);
  return c;
}

int qsk_source_read_i8(qsk_source *s, qsk_s8 *dst, int n) {
  for (int i = 0; i < n; ++i) {
    int c = s->get(s->data);
    if (c < 0) return -1;
    dst[i] = static_cast<qsk_s8>(static_cast<qsk_u8>(c));
  }
  return 0;
}

int qsk_source_fill(qsk_source *s, void *dst, int n) {
  if (n < 0) return -1;
  if (s->read) return s->read(s->data, static_cast<char *>(dst), n) == n ? 0 : -1;
  qsk_u8 *d = static_cast<qsk_u8 *>(dst);
  for (int i = 0; i < n; ++i) {
    int c = s->get(s->data);
    if (c < 0) return -1;
    d[i] = static_cast<qsk_u8>(c);
  }
  return 0;
}

int qsk_source_read_string(qsk_source *s, qsk_strbuf *buf) {
  buf->used = 0;
  return qsk_source_read_string2(s, buf);
}

static inline bool is_octal(int c) { return c >= '0' && c <= '7'; }

int qsk_source_read_string2(qsk_source *s, qsk_strbuf *buf) {
  // Without this callback the token is added to buf as it stands; clearing buf first is left to
  // qsk_source_read_string. A result of 0 can come with an empty token, as for a pair of quotes.
  if (s->read_string) return s->read_string(s->data, buf);
  int c;
  do {
    c = s->get(s->data);
  } while (c >= 0 && qsk_is_space(c));
  if (c < 0) return -1;
  int quote = 0;
  if (c == '"' || c == '\'') {
    quote = c;
    c = s->get(s->data);
    if (c < 0) return 0;
  }
  for (; c >= 0; c = s->get(s->data)) {
    if (quote ? c == quote : qsk_is_space(c)) {
      // The space goes back so that a following qsk_source_skip_sp can notice a newline; a closing
      // quote is consumed.
      if (!quote) unget(s, c);
      return 0;
    }
    if (c == '\\') {
      c = s->get(s->data);
      if (c < 0) return -1;
      // An octal escape needs three digits: \101 gives 1 * 64 + 0 * 8 + 1 = 65, the letter A.
      // After a backslash any other character stands for itself, so \" puts a quote inside a
      // quoted token.
      if (is_octal(c)) {
        int d2 = s->get(s->data), d3 = d2 >= 0 ? s->get(s->data) : -1;
        if (!is_octal(d2) || !is_octal(d3)) return -1;
        c = ((c - '0') * 64 + (d2 - '0') * 8 + (d3 - '0')) & 0xFF;
      }
    }
    char b = static_cast<char>(c);
    qsk_strbuf_push(buf, &b, 1);
  }
  return 0;
}

int qsk_source_read_line2(qsk_source *s, qsk_strbuf *buf, int *eof) {
  buf->used = 0;
  if (eof) *eof = 0;
  for (;;) {
    int c = s->get(s->data);
    if (c < 0) {
      // A last line without a newline arrives in buf together with eof set, so buf must be looked
      // at before stopping.
      if (eof) *eof = 1;
      return 0;
    }
    if (c == '\n') return 0;
    char b = static_cast<char>(c);
    qsk_strbuf_push(buf, &b, 1);
  }
}

int qsk_source_read_line(qsk_source *s, qsk_strbuf *buf) { return qsk_source_read_line2(s, buf, nullptr); }

int qsk_source_skip_sp(qsk_source *s, int *nl) {
  if (nl) *nl = 0;
  for (;;) {
    int c = s->get(s->data);
    if (c < 0) {
      if (nl) *nl = 1;
      return 0;
    }
    if (!qsk_is_space(c)) {
      unget(s, c);
      return 0;
    }
    if (c == '\n' && nl) *nl = 1;
  }
}

int qsk_source_seek_to2(qsk_source *s, const char *pattern, int len, qsk_strbuf *buf) {
  if (buf) buf->used = 0;
  if (len <= 0) return 0;
  int j = 0;
  for (;;) {
    int c = s->get(s->data);
    if (c < 0) return -1;
    if (buf) {
      char b = static_cast<char>(c);
      qsk_strbuf_push(buf, &b, 1);
    }
    if (c == static_cast<qsk_u8>(pattern[j])) {
      if (++j == len) {
        // buf has collected the pattern as well; cutting len bytes leaves just the text before it.
        if (buf) buf->used -= len;
        return 0;
      }
    } else {
      j = 0;
    }
  }
}

int qsk_source_seek_to(qsk_source *s, const char *pattern, int len) {
  return qsk_source_seek_to2(s, pattern, len, nullptr);
}

int qsk_source_read_utf8_char(qsk_source *s, qsk_strbuf *buf) {
  buf->used = 0;
  int c = s->get(s->data);
  if (c < 0) return -1;
  int n = qsk_utf8_bytes(static_cast<qsk_s8>(static_cast<qsk_u8>(c)));
  for (int i = 0; i < n; ++i) {
    // The first byte is already in c, so reading starts with the second. Input that ends inside a
    // character gives -1 and leaves the partial bytes in buf.
    if (i > 0 && (c = s->get(s->data)) < 0) return -1;
    char b = static_cast<char>(c);
    qsk_strbuf_push(buf, &b, 1);
  }
  return 0;
}

int qsk_source_get_lines(int *count, qsk_source *s) {
  int n = 0;
  bool in_line = false;
  for (int c = s->get(s->data); c >= 0; c = s->get(s->data)) {
    // A line counts at its first character, so empty lines are left out and a last line without a
    // newline is included: a, an empty line and b give 2.
    if (c == '\n') {
      in_line = false;
    } else if (!in_line) {
      in_line = true;
      ++n;
    }
  }
  *count = n;
  return 0;
}

int qsk_source_read_file2(qsk_source *s, qsk_strbuf *buf) {
  buf->used = 0;
  char tmp[4096];
  int n = 0;
  for (int c = s->get(s->data); c >= 0; c = s->get(s->data)) {
    tmp[n++] = static_cast<char>(c);
    if (n == static_cast<int>(sizeof tmp)) {
      qsk_strbuf_push(buf, tmp, n);
      n = 0;
    }
  }
  qsk_strbuf_push(buf, tmp, n);
  return 0;
}

qsk_string *qsk_source_read_file(qsk_source *s) {
  qsk_strbuf *buf = qsk_strbuf_new(4096, 1.0f);
  if (!buf) return nullptr;
  qsk_source_read_file2(s, buf);
  qsk_string *str = qsk_string_dup_data(buf->data, buf->used);
  qsk_strbuf_delete(buf);
  return str;
}

int qsk_source_seek(qsk_source *s, int offset) { return s->seek ? s->seek(s->data, offset) : -1; }

static int skip_space_get(qsk_source *s) {
  int c;
  do {
    c = s->get(s->data);
  } while (c >= 0 && qsk_is_space(c));
  return c;
}

int qsk_source_atoi(qsk_source *s, int *v) {
  int c = skip_space_get(s);
  if (c < '0' || c > '9') return -1;
  uint32_t acc = 0;
  // Unsigned arithmetic wraps instead of overflowing, so 4294967295 is accepted and stored as -1.
  for (; c >= '0' && c <= '9'; c = s->get(s->data)) acc = acc * 10u + static_cast<uint32_t>(c - '0');
  unget(s, c);
  *v = static_cast<int32_t>(acc);
  return 0;
}

int qsk_source_atof(qsk_source *s, double *v) {
  // All digits are gathered as one whole number and the decimals counted in k, so that scaling
  // happens once. For 1.25e3, sum is 125, k is 2 and x is 3; e is then 1 and the result 125 * 10 =
  // 1250.
  int c = skip_space_get(s);
  bool neg = false;
  if (c == '+' || c == '-') {
    neg = c == '-';
    c = s->get(s->data);
  }
  double sum = 0;
  int ndigits = 0, k = 0;
  for (; c >= '0' && c <= '9'; c = s->get(s->data), ++ndigits) sum = sum * 10 + (c - '0');
  if (c == '.') {
    c = s->get(s->data);
    for (; c >= '0' && c <= '9'; c = s->get(s->data), ++ndigits, ++k) sum = sum * 10 + (c - '0');
  }
  if (ndigits == 0) {
    unget(s, c);
    return -1;
  }
  int64_t x = 0;
  if (c == 'e' || c == 'E') {
    c = s->get(s->data);
    bool eneg = false;
    if (c == '+' || c == '-') {
      eneg = c == '-';
      c = s->get(s->data);
    }
    // x stops growing once it reaches 100000000, so a long run of digits cannot overflow it but is
    // still consumed.
    for (; c >= '0' && c <= '9'; c = s->get(s->data))
      if (x < 100000000) x = x * 10 + (c - '0');
    if (eneg) x = -x;
  }
  unget(s, c);
  int64_t e = x - k;
  if (e < -1021 || e > 1024) return -1;
  double value = neg ? -sum : sum;
  double p = 10;
  // Builds the power by repeated squaring: 5 is binary 101, so value is multiplied by 10 and by
  // 10000 while 100 is passed over. Negative exponents divide, because small powers of ten are
  // exact in a double and 0.1 is not.
  for (uint64_t bits = static_cast<uint64_t>(e < 0 ? -e : e); bits; bits >>= 1) {
    if (bits & 1u) value = e > 0 ? value * p : value / p;
    p *= p;
  }
  // Catches a result that grew to infinity, as 1e400 does.
  if (std::fabs(value) > DBL_MAX) return -1;
  *v = value;
  return 0;
}

namespace {

// Reads n numbers: binary ones as raw bytes, byte-swapped when the source
// says so; text ones one by one through `text`, which stores into its slot.
template <typename T, typename Text>
int ReadNumbers(qsk_source *s, T *dst, int n, int bin, void (*swap)(void *), Text text) {
  if (n < 0) return -1;
  if (bin) {
    // The byte count passed on is an int, so for four-byte elements n may be at most 536870911.
    if (n > INT32_MAX / static_cast<int>(sizeof(T))) return -1;
    int r = qsk_source_fill(s, dst, n * static_cast<int>(sizeof(T)));
    if (r != 0) return r;
    if (s->flags & QSK_SOURCE_SWAP)
      for (int i = 0; i < n; ++i) swap(dst + i);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    int r = text(s, dst + i);
    // Stops at the first bad number; the slots before it keep their new values.
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

int qsk_source_read_int(qsk_source *s, int32_t *dst, int n, int bin) {
  return ReadNumbers(s, dst, n, bin, qsk_swap_int32, [](qsk_source *src, int32_t *out) {
    int v;
    int r = qsk_source_atoi(src, &v);
    if (r == 0) *out = v;
    return r;
  });
}

int qsk_source_read_short(qsk_source *s, int16_t *dst, int n, int bin) {
  return ReadNumbers(s, dst, n, bin, qsk_swap_short, [](qsk_source *src, int16_t *out) {
    int v;
    int r = qsk_source_atoi(src, &v);
    // Keeps the low 16 bits: 65535 is stored as -1 and 70000 as 70000 - 65536 = 4464.
    if (r == 0) *out = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
    return r;
  });
}

int qsk_source_read_float(qsk_source *s, float *dst, int n, int bin) {
  return ReadNumbers(s, dst, n, bin, qsk_swap_int32, [](qsk_source *src, float *out) {
    double v;
    int r = qsk_source_atof(src, &v);
    if (r == 0) *out = static_cast<float>(v);
    return r;
  });
}

int qsk_source_read_double(qsk_source *s, double *dst, int n) {
  for (int i = 0; i < n; ++i) {
    int r = qsk_source_atof(s, dst + i);
    if (r != 0) return r;
  }
  return 0;
}

int qsk_file_write_float(FILE *f, const float *values, int n, int bin, int swap) {
  if (n < 0) return -1;
  if (!bin) {
    for (int i = 0; i < n; ++i) std::fprintf(f, " %e", static_cast<double>(values[i]));
    return 0;
  }
  float tmp[256];
  for (int i = 0; i < n;) {
    int m = n - i < 256 ? n - i : 256;
    // Swapping is done in a copy, so the caller's values stay unchanged. Output meant for
    // qsk_source_read_float needs swap set on a little-endian host, since sources expect
    // big-endian data.
    std::memcpy(tmp, values + i, static_cast<size_t>(m) * sizeof(float));
    if (swap)
      for (int j = 0; j < m; ++j) qsk_swap_int32(tmp + j);
    if (std::fwrite(tmp, sizeof(float), static_cast<size_t>(m), f) != static_cast<size_t>(m)) return -1;
    i += m;
  }
  return 0;
}

int qsk_source_load_file(void *target, qsk_source_load_f load, const char *path) {
  qsk_source s;
  int ret = qsk_source_init_file(&s, path);
  if (ret == 0) {
    // The source lives only for this call, so load must not keep a pointer to it.
    ret = load(target, &s);
    qsk_source_clean_file(&s);
  }
  if (ret != 0) QSK_LOG("load %s failed.\n", path);
  return ret;
}

int qsk_source_load_file_v(void *, void *target, qsk_source_load_f load, const char *path) {
  // The ignored first argument is the hook that qsk_source_loader_load passes to vf.
  return qsk_source_load_file(target, load, path);
}

int qsk_source_loader_load(qsk_source_loader *l, void *target, qsk_source_load_f load, const char *name) {
  return l->vf(l->hook, target, load, name);
}

static int count_lines(void *target, qsk_source *s) { return qsk_source_get_lines(static_cast<int *>(target), s); }

int qsk_source_loader_file_lines(qsk_source_loader *l, const char *name) {
  int n = 0;
  // A failed load gives -1, which keeps it apart from a file with no counted lines, which gives 0.
  return qsk_source_loader_load(l, &n, count_lines, name) == 0 ? n : -1;
}
