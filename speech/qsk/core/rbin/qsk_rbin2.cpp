// Resource packs, second form: table read at open, items loaded on demand.
#include "qsk/core/rbin/qsk_rbin2.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "qsk/core/qsk_os.h"

namespace {
// Reads and writes packs that begin with a table of names, offsets and lengths, every number as
// four little-endian bytes. qsk_rbin2_read keeps the file open; an item's bytes are later fetched
// whole by qsk_rbin2_load_item or streamed in pieces through the functions ending in _x. Items,
// their names and heap-loaded data live in the pack's heap until qsk_rbin2_delete. The file
// position, the pack's buffer and each item's pos are shared, so only one streamed item per pack
// can be in use at a time.
constexpr int kPackBlock = 4096;

// The cast holds only while q is the first member of the item.
inline qsk_rbin2_item *item2_of(qsk_queue_node *n) { return reinterpret_cast<qsk_rbin2_item *>(n); }

// Builds the value from single bytes, so the result does not depend on the host's byte order: 01
// 02 00 00 gives 1 + 2 * 256 = 513. The shifts are done unsigned to keep the top byte out of the
// sign bit.
int32_t rd_le32(const qsk_u8 *b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

void wr_le32(qsk_u8 *b, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<qsk_u8>(u >> (8 * i));
}

bool read_le32(FILE *f, int32_t *v) {
  qsk_u8 b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = rd_le32(b);
  return true;
}

bool write_le32(FILE *f, int32_t v) {
  qsk_u8 b[4];
  wr_le32(b, v);
  return std::fwrite(b, 1, 4, f) == 4;
}

// The last letter of the name decides whether the data is stored complemented. qsk_rbin2_read and
// qsk_rbin2_add2 both ask here and must agree, or a written pack would read back inverted.
bool ends_with_r(const char *name, int len) { return len > 0 && name[len - 1] == 'r'; }
}  // namespace

void qsk_rbin_reverse_data(void *data, int len) {
  qsk_u8 *p = static_cast<qsk_u8 *>(data);
  int i = 0;
  // Bulk in 8-byte words, then the tail byte by byte.
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    // memcpy allows p + i to be unaligned, and byte order does not matter because every bit is
    // flipped. For 20 bytes the loop takes two words and leaves 4 bytes for the tail.
    std::memcpy(&w, p + i, 8);
    w = ~w;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < len; ++i) p[i] = static_cast<qsk_u8>(~p[i]);
}

// Returns 0 for an empty name, a leading slash, an embedded zero byte or a path component that is
// exactly "..". "a/../b" is refused, while "./a" and "..a" pass.
int qsk_rbin_name_is_safe(const char *name, int len) {
  if (len <= 0 || name[0] == '/') return 0;
  if (std::memchr(name, 0, static_cast<size_t>(len))) return 0;
  int start = 0;
  // Running up to i == len treats the end like a slash, so the last component is tested as well.
  for (int i = 0; i <= len; ++i) {
    if (i < len && name[i] != '/') continue;
    if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return 0;
    start = i + 1;
  }
  return 1;
}

qsk_rbin2 *qsk_rbin2_new(void) {
  qsk_rbin2 *rb = static_cast<qsk_rbin2 *>(std::calloc(1, sizeof(qsk_rbin2)));
  if (!rb) return nullptr;
  rb->heap = qsk_heap_new(kPackBlock);
  rb->buf = qsk_strbuf_new(kPackBlock, 1.0f);
  if (!rb->heap || !rb->buf) {
    // The delete copes with a half-built pack: the list is still empty and each missing part is
    // tolerated.
    qsk_rbin2_delete(rb);
    return nullptr;
  }
  return rb;
}

void qsk_rbin2_delete(qsk_rbin2 *rb) {
  if (!rb) return;
  // Must come before the heap goes, since the items themselves lie in it; only data in system
  // memory needs this release.
  for (qsk_queue_node *n = rb->list.head; n; n = n->next) qsk_rbin2_item_release(item2_of(n));
  qsk_strbuf_delete(rb->buf);
  if (rb->f) std::fclose(rb->f);
  if (rb->heap) qsk_heap_delete(rb->heap);
  std::free(rb);
}

qsk_rbin2_item *qsk_rbin2_new_item(qsk_rbin2 *rb) {
  qsk_rbin2_item *it = static_cast<qsk_rbin2_item *>(qsk_heap_malloc_a(rb->heap, sizeof(qsk_rbin2_item), QSK_REC_ALIGN));
  if (!it) return nullptr;
  std::memset(it, 0, sizeof *it);
  it->rb = rb;
  // An offset of -1 marks an item with no place in a file, which loading and streaming refuse.
  it->offset = -1;
  return it;
}

int qsk_rbin2_read(qsk_rbin2 *rb, const char *path) {
  if (rb->f) {
    std::fclose(rb->f);
    rb->f = nullptr;
  }
  FILE *f = std::fopen(path, "rb");
  if (!f) return -1;
  long fsize = file_length(f);
  int32_t n = 0;
  // An entry takes at least 12 bytes besides its name, so a file of 100 bytes can list at most 96
  // / 12 = 8 items. The bound stops a wrong count before the loop starts.
  bool ok = fsize >= 4 && fsize <= INT32_MAX && read_le32(f, &n) && n >= 0 && n <= (fsize - 4) / 12;
  qsk_queue items;
  qsk_queue_init2(&items);
  int64_t table_end = 4;
  for (int32_t i = 0; ok && i < n; ++i) {
    int32_t len = 0, off = 0, dlen = 0;
    // The name length is checked against the file size before memory for it is taken; table_end
    // counts the entries accepted so far.
    ok = read_le32(f, &len) && len >= 0 && table_end + 12 + len <= fsize;
    qsk_rbin2_item *it = ok ? qsk_rbin2_new_item(rb) : nullptr;
    char *name = ok && it ? static_cast<char *>(qsk_heap_malloc(rb->heap, static_cast<unsigned>(len) + 1)) : nullptr;
    ok = ok && name && std::fread(name, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len) &&
         read_le32(f, &off) && read_le32(f, &dlen);
    if (!ok) break;
    table_end += 12 + len;
    // Names are complemented in every pack, whatever their last letter; that letter can be looked
    // at only after this step.
    qsk_rbin_reverse_data(name, len);
    name[len] = 0;
    // Data must lie inside the file (64-bit sums cannot overflow here).
    if (off < 0 || dlen < 0 || static_cast<int64_t>(off) + dlen > fsize) {
      ok = false;
      break;
    }
    it->name.data = name;
    it->name.len = len;
    it->offset = off;
    it->len = dlen;
    if (ends_with_r(name, len)) it->flags |= QSK_RBIN2_COMPLEMENT;
    qsk_queue_push(&items, &it->q);
  }
  if (ok) {
    // Items join the pack only when the whole table was good. After a failure their memory stays
    // in the heap until the pack is deleted.
    for (qsk_queue_node *n2; (n2 = qsk_queue_pop(&items)) != nullptr;) qsk_queue_push(&rb->list, n2);
    rb->f = f;
    rb->fn = qsk_heap_dup_str(rb->heap, path);
    return 0;
  }
  std::fclose(f);
  return -1;
}

qsk_rbin2_item *qsk_rbin2_get(qsk_rbin2 *rb, const char *name, int len) {
  for (qsk_queue_node *n = rb->list.head; n; n = n->next) {
    qsk_rbin2_item *it = item2_of(n);
    if (qsk_string_cmp(&it->name, name, len) == 0) return it;
  }
  return nullptr;
}

// Fetches the whole item and rewinds it; an item already loaded is left untouched, its pos
// included. in_heap decides the lifetime: heap data lasts as long as the pack, while system memory
// is freed by qsk_rbin2_item_release.
int qsk_rbin2_load_item(qsk_rbin2 *rb, qsk_rbin2_item *item, int in_heap) {
  if (item->data) return 0;
  if (!rb->f || item->offset < 0) return -1;
  // The file position is shared by all items and streams, so each load seeks anew.
  if (std::fseek(rb->f, item->offset, SEEK_SET) != 0) return -1;
  qsk_string *s = in_heap ? qsk_heap_dup_string2(rb->heap, nullptr, item->len) : qsk_string_new(item->len + 1);
  if (!s) return -1;
  s->len = item->len;
  if (item->len > 0 && std::fread(s->data, 1, static_cast<size_t>(item->len), rb->f) != static_cast<size_t>(item->len)) {
    if (!in_heap) qsk_string_delete(s);
    return -1;
  }
  if (s->data) s->data[item->len] = 0;
  // Only item->len bytes are flipped, which leaves the terminating zero alone.
  if (item->flags & QSK_RBIN2_COMPLEMENT) qsk_rbin_reverse_data(s->data, item->len);
  item->data = s;
  // This flag is how the release later tells the two kinds of memory apart, so it has to match the
  // allocation made above.
  if (in_heap) item->flags &= ~QSK_RBIN2_SYSDATA;
  else item->flags |= QSK_RBIN2_SYSDATA;
  item->pos = 0;
  return 0;
}

void qsk_rbin2_item_release(qsk_rbin2_item *item) {
  // Heap data cannot be freed singly and stays loaded. Clearing data lets a later load fetch the
  // item again.
  if (item->data && (item->flags & QSK_RBIN2_SYSDATA)) {
    qsk_string_delete(item->data);
    item->data = nullptr;
    item->flags &= ~QSK_RBIN2_SYSDATA;
  }
}

qsk_rbin2_item *qsk_rbin2_get2(qsk_rbin2 *rb, const char *name, int len) {
  qsk_rbin2_item *it = qsk_rbin2_get(rb, name, len);
  if (!it) return nullptr;
  // Loads into the heap, so the returned item's data remains valid until the pack is deleted.
  if (!it->data && qsk_rbin2_load_item(rb, it, 1) != 0) return nullptr;
  return it;
}

int qsk_rbin2_load_all(qsk_rbin2 *rb) {
  for (qsk_queue_node *n = rb->list.head; n; n = n->next) {
    qsk_rbin2_item *it = item2_of(n);
    if (!it->data && qsk_rbin2_load_item(rb, it, 1) != 0) return -1;
  }
  return 0;
}

int qsk_rbin2_load_file(void *hook, void *target, qsk_source_load_f load, const char *name) {
  qsk_rbin2 *rb = static_cast<qsk_rbin2 *>(hook);
  qsk_rbin2_item *it = qsk_rbin2_get(rb, name, static_cast<int>(std::strlen(name)));
  if (!it) {
    QSK_LOG("[%s] not found\n", name);
    return -1;
  }
  bool temporary = false;
  if (!it->data) {
    // Loaded into system memory for this one call, so that reading many files does not grow the
    // heap.
    int r = qsk_rbin2_load_item(rb, it, 0);
    if (r != 0) {
      QSK_LOG("[%s] load failed\n", name);
      return r;
    }
    temporary = true;
  }
  qsk_source s;
  qsk_source_init_rbin2(&s, it);
  int r = load(target, &s);
  // From here the bytes are gone, so load must not leave pointers into them in target. An item
  // that was loaded beforehand is kept.
  if (temporary) qsk_rbin2_item_release(it);
  return r;
}

// ---- sources over loaded items ----

int qsk_rbin2_item_get(void *p) {
  qsk_rbin2_item *it = static_cast<qsk_rbin2_item *>(p);
  if (!it->data || it->pos >= it->data->len) return -1;
  // Going through qsk_u8 returns bytes 128 to 255 as positive numbers, so none is mistaken for the
  // end mark -1.
  return static_cast<qsk_u8>(it->data->data[it->pos++]);
}

int qsk_rbin2_item_unget(void *p, int c) {
  qsk_rbin2_item *it = static_cast<qsk_rbin2_item *>(p);
  if (c >= 0 && it->pos > 0) --it->pos;
  return 0;
}

int qsk_rbin2_item_get2(void *p, char *dst, int n) {
  qsk_rbin2_item *it = static_cast<qsk_rbin2_item *>(p);
  // Refuses without moving when fewer than n bytes remain; the streaming counterpart
  // qsk_rbin2_item_get2_x behaves differently.
  if (n < 0 || !it->data || it->data->len - it->pos < n) return -1;
  if (n > 0) std::memcpy(dst, it->data->data + it->pos, static_cast<size_t>(n));
  it->pos += n;
  return n;
}

// Hands out the item's own string, not a copy, so it is valid only as long as the loaded data.
void *qsk_rbin2_item_get3(void *p) { return static_cast<qsk_rbin2_item *>(p)->data; }

int qsk_rbin2_item_seek(void *p, int offset) {
  qsk_rbin2_item *it = static_cast<qsk_rbin2_item *>(p);
  // offset may equal the length; the next get then reports the end.
  if (!it->data || offset < 0 || offset > it->data->len) return -1;
  it->pos = offset;
  return 0;
}

namespace {
inline bool pack_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The pack token reader over any get/unget pair.
template <class Get, class Unget>
int pack_token(Get get, Unget unget, qsk_strbuf *buf) {
  int c;
  do {
    c = get();
  } while (c >= 0 && pack_space(c));
  // Only blanks were left, so there is no token. An empty quoted token returns 0 instead and adds
  // nothing to buf, which the caller has to clear between tokens.
  if (c < 0) return -1;
  if (c == '"' || c == '\'') {
    const int q = c;
    int start = buf->used;
    // Inside quotes a backslash is an ordinary byte, so the same quote character cannot occur in
    // the text.
    for (c = get(); c >= 0 && c != q; c = get()) {
      char b = static_cast<char>(c);
      qsk_strbuf_push(buf, &b, 1);
    }
    // An unterminated quote keeps the bytes up to the end but the last one.
    if (c < 0 && buf->used > start) --buf->used;
    return 0;
  }
  for (; c >= 0 && !pack_space(c); c = get()) {
    if (c == '\\') {
      int d = get();
      if (d >= '0' && d <= '7') {
        int d2 = get(), d3 = get();
        c = ((d - '0') * 64 + (d2 - '0') * 8 + (d3 - '0')) & 0xFF;
      } else {
        // Before anything but an octal digit the backslash is kept and the next byte is taken
        // unchecked, so a backslash and a blank both enter the token without ending it.
        char b = '\\';
        qsk_strbuf_push(buf, &b, 1);
        if (d < 0) break;
        c = d;
      }
    }
    char b = static_cast<char>(c);
    qsk_strbuf_push(buf, &b, 1);
  }
  if (c >= 0) unget(c);
  return 0;
}
}  // namespace

int qsk_rbin2_read_string(void *p, qsk_strbuf *buf) {
  return pack_token([p] { return qsk_rbin2_item_get(p); }, [p](int c) { qsk_rbin2_item_unget(p, c); }, buf);
}

// Unlike the other two readers, this one decodes escapes inside quotes too, and a backslash before
// a non-octal byte is dropped: \" inside a quoted token yields a plain quote that does not end it.
int qsk_rbin2_read_string2(void *p, qsk_strbuf *buf) {
  int c;
  do {
    c = qsk_rbin2_item_get(p);
  } while (c >= 0 && pack_space(c));
  if (c < 0) return -1;
  int q = 0;
  if (c == '"' || c == '\'') {
    q = c;
    if ((c = qsk_rbin2_item_get(p)) < 0) return 0;
  }
  for (; c >= 0; c = qsk_rbin2_item_get(p)) {
    if (q ? c == q : pack_space(c)) {
      // The blank after an unquoted token is put back so that the caller can still see a line end;
      // a closing quote is consumed.
      if (!q) qsk_rbin2_item_unget(p, c);
      return 0;
    }
    if (c == '\\') {
      if ((c = qsk_rbin2_item_get(p)) < 0) return -1;
      if (c >= '0' && c <= '7') {
        int d2 = qsk_rbin2_item_get(p), d3 = qsk_rbin2_item_get(p);
        if (d2 < '0' || d2 > '7' || d3 < '0' || d3 > '7') return -1;
        // \101 gives 1 * 64 + 0 * 8 + 1 = 65, the letter A. The mask keeps values above 255, such
        // as \777, within one byte.
        c = ((c - '0') * 64 + (d2 - '0') * 8 + (d3 - '0')) & 0xFF;
      }
    }
    char b = static_cast<char>(c);
    qsk_strbuf_push(buf, &b, 1);
  }
  return 0;
}

int qsk_rbin2_read_string3(void *p, qsk_strbuf *buf) {
  int c;
  do {
    c = qsk_rbin2_item_get(p);
  } while (c >= 0 && pack_space(c));
  if (c < 0) return -1;
  if (c == '"' || c == '\'') {
    int q = c;
    for (c = qsk_rbin2_item_get(p); c >= 0 && c != q; c = qsk_rbin2_item_get(p)) {
      char b = static_cast<char>(c);
      qsk_strbuf_push(buf, &b, 1);
    }
    return 0;
  }
  // Unquoted tokens are copied raw, backslashes included.
  for (; c >= 0 && !pack_space(c); c = qsk_rbin2_item_get(p)) {
    char b = static_cast<char>(c);
    qsk_strbuf_push(buf, &b, 1);
  }
  if (c >= 0) qsk_rbin2_item_unget(p, c);
  return 0;
}

void qsk_source_init_rbin2(qsk_source *s, qsk_rbin2_item *item) {
  qsk_source_init(s);
  // The position is kept in the item, so a new source rewinds any other one over it. The item
  // should be loaded first; without data every read reports the end.
  item->pos = 0;
  s->data = item;
  s->get = qsk_rbin2_item_get;
  s->unget = qsk_rbin2_item_unget;
  s->read = qsk_rbin2_item_get2;
  s->info = qsk_rbin2_item_get3;
  s->read_string = qsk_rbin2_read_string;
  s->seek = qsk_rbin2_item_seek;
}

// ---- streaming sources ----

namespace {
// Loads the next piece of the item into the pack's buffer. Unread bytes are data[pos .. end),
// consumed counts the item bytes fetched so far, and consumed - end is therefore the item offset
// of the buffer's first byte.
bool refill_x(qsk_rbin2_item *it) {
  qsk_rbin2 *rb = it->rb;
  if (!rb->f || it->consumed >= it->len) return false;
  int n = it->len - it->consumed;
  // The buffer is filled to its capacity but never grown here: with 4096 bytes, an item of 10000
  // arrives as 4096, 4096 and 1808.
  if (n > rb->buf->capacity) n = rb->buf->capacity;
  // Other loads may have moved the file since the last piece, so the place is worked out from the
  // item each time.
  if (std::fseek(rb->f, static_cast<long>(it->offset) + it->consumed, SEEK_SET) != 0) return false;
  size_t got = std::fread(rb->buf->data, 1, static_cast<size_t>(n), rb->f);
  if (got == 0) return false;
  if (it->flags & QSK_RBIN2_COMPLEMENT) qsk_rbin_reverse_data(rb->buf->data, static_cast<int>(got));
  rb->buf->used = static_cast<int>(got);
  it->pos = 0;
  it->end = static_cast<int>(got);
  it->consumed += static_cast<int>(got);
  return true;
}
}  // namespace

int qsk_rbin2_item_get_x(void *p) {
  qsk_rbin2_item *it = static_cast<qsk_rbin2_item *>(p);
  if (it->pos >= it->end && !refill_x(it)) return -1;
  return static_cast<qsk_u8>(it->rb->buf->data[it->pos++]);
}

int qsk_rbin2_item_get2_x(void *p, char *dst, int n) {
  qsk_rbin2_item *it = static_cast<qsk_rbin2_item *>(p);
  if (n < 0) return -1;
  int done = 0;
  while (done < n) {
    // When the item ends early the bytes copied so far stay in dst and count as read, so a failed
    // read cannot simply be repeated.
    if (it->pos >= it->end && !refill_x(it)) return -1;
    int take = it->end - it->pos;
    if (take > n - done) take = n - done;
    std::memcpy(dst + done, it->rb->buf->data + it->pos, static_cast<size_t>(take));
    it->pos += take;
    done += take;
  }
  return n;
}

int qsk_rbin2_item_unget_x(void *p, int c) {
  qsk_rbin2_item *it = static_cast<qsk_rbin2_item *>(p);
  if (c < 0) return 0;
  if (it->pos > 0) {
    --it->pos;
    return 0;
  }
  // At the start of the buffer: step the item's file position back instead.
  if (it->consumed - it->end <= 0) return -1;
  // With consumed 8192 and end 4096 the buffer starts at 4096, so consumed becomes 4095. Emptying
  // the window makes the next get refill from there and return the byte before the old buffer
  // start.
  it->consumed -= it->end + 1;
  it->pos = it->end = 0;
  ++it->nunget;
  return 0;
}

int qsk_rbin2_item_seek_x(void *p, int offset) {
  qsk_rbin2_item *it = static_cast<qsk_rbin2_item *>(p);
  if (offset < 0 || offset > it->len || !it->rb->f) return -1;
  if (std::fseek(it->rb->f, static_cast<long>(it->offset) + offset, SEEK_SET) != 0) return -1;
  it->consumed = offset;
  // An empty window discards the old piece, so the next read has to refill from the new offset.
  it->pos = it->end = 0;
  return 0;
}

int qsk_source_init_rbin2_x(qsk_source *s, qsk_rbin2_item *item) {
  qsk_source_init(s);
  // Items made by qsk_rbin2_add2 have no file offset and cannot be streamed.
  if (!item->rb->f || item->offset < 0) return -1;
  item->pos = item->end = item->consumed = 0;
  item->nunget = 0;
  if (std::fseek(item->rb->f, item->offset, SEEK_SET) != 0) return -1;
  item->rb->buf->used = 0;
  s->data = item;
  s->get = qsk_rbin2_item_get_x;
  s->unget = qsk_rbin2_item_unget_x;
  s->read = qsk_rbin2_item_get2_x;
  s->seek = qsk_rbin2_item_seek_x;
  return 0;
}

// ---- writing ----

void qsk_rbin2_print(qsk_rbin2 *rb) {
  for (qsk_queue_node *n = rb->list.head; n; n = n->next) {
    qsk_rbin2_item *it = item2_of(n);
    QSK_LOG("[%.*s],pos=%d,len=%d\n", it->name.len, it->name.data, it->offset, it->len);
  }
}

// Stores the name with "./" in front, so "cfg" must later be looked up as "./cfg". The data is not
// copied: it has to outlive its use through the pack, and since it is not marked as system data, a
// release leaves it alone.
qsk_rbin2_item *qsk_rbin2_add2(qsk_rbin2 *rb, const char *name, int nlen, const char *data, int len) {
  if (nlen < 0 || len < 0) return nullptr;
  qsk_rbin2_item *it = qsk_rbin2_new_item(rb);
  if (!it) return nullptr;
  qsk_string *nm = qsk_heap_dup_string2(rb->heap, nullptr, nlen + 2);
  qsk_string *d = static_cast<qsk_string *>(qsk_heap_malloc_a(rb->heap, sizeof(qsk_string), QSK_REC_ALIGN));
  if (!nm || !d) return nullptr;
  nm->data[0] = '.';
  nm->data[1] = '/';
  if (nlen > 0) std::memcpy(nm->data + 2, name, static_cast<size_t>(nlen));
  it->name = *nm;
  d->data = const_cast<char *>(data);
  d->len = len;
  it->data = d;
  it->len = len;
  if (ends_with_r(name, nlen)) it->flags |= QSK_RBIN2_COMPLEMENT;
  qsk_queue_push(&rb->list, &it->q);
  return it;
}

int qsk_rbin2_add(qsk_rbin2 *rb, qsk_string *name, const char *path) {
  int len = 0;
  char *data = file_read_buf(path, &len);
  if (!data) return -1;
  // On success the heap takes over the buffer, which is why it is freed here only when the
  // hand-over fails.
  if (!qsk_heap_add_large(rb->heap, data, len + 1)) {
    std::free(data);
    return -1;
  }
  return qsk_rbin2_add2(rb, name->data, name->len, data, len) ? 0 : -1;
}

int qsk_rbin2_write_data(FILE *f, const char *data, int len) {
  char tmp[4096];
  for (int i = 0; i < len;) {
    int n = len - i < static_cast<int>(sizeof tmp) ? len - i : static_cast<int>(sizeof tmp);
    // Works on a copy in pieces of up to 4096 bytes, so the caller's data stays plain.
    std::memcpy(tmp, data + i, static_cast<size_t>(n));
    qsk_rbin_reverse_data(tmp, n);
    if (std::fwrite(tmp, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) return -1;
    i += n;
  }
  return 0;
}

int qsk_rbin2_write(qsk_rbin2 *rb, const char *path) {
  int64_t offset = 4;
  int count = 0;
  for (qsk_queue_node *n = rb->list.head; n; n = n->next, ++count) {
    qsk_rbin2_item *it = item2_of(n);
    // Everything is loaded before the output is opened, so a failing load creates no file.
    if (!it->data && qsk_rbin2_load_item(rb, it, 1) != 0) return -1;
    // This adds up to where the data area begins: names of 5 and 7 bytes give 4 + 17 + 19 = 40.
    // The first item then starts at 40, and if it has 100 bytes the second starts at 140.
    offset += 12 + it->name.len;
  }
  FILE *f = qsk_file_open(path, "wb");
  if (!f) return -1;
  bool ok = write_le32(f, count);
  for (qsk_queue_node *n = rb->list.head; ok && n; n = n->next) {
    qsk_rbin2_item *it = item2_of(n);
    // Offsets are stored in 32 bits, so the end of each item's data has to fit as well.
    if (offset + it->len > INT32_MAX) {
      ok = false;
      break;
    }
    ok = write_le32(f, it->name.len) && qsk_rbin2_write_data(f, it->name.data, it->name.len) == 0 &&
         write_le32(f, static_cast<int32_t>(offset)) && write_le32(f, it->len);
    offset += it->len;
  }
  // Must run in the same order as the table loop, because the offsets written there assume the
  // data follows in list order without gaps.
  for (qsk_queue_node *n = rb->list.head; ok && n; n = n->next) {
    qsk_rbin2_item *it = item2_of(n);
    if (it->len == 0) continue;
    if (it->flags & QSK_RBIN2_COMPLEMENT) ok = qsk_rbin2_write_data(f, it->data->data, it->len) == 0;
    else ok = std::fwrite(it->data->data, 1, static_cast<size_t>(it->len), f) == static_cast<size_t>(it->len);
  }
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

int qsk_rbin2_extract(qsk_rbin2 *rb, const char *dir) {
  for (qsk_queue_node *n = rb->list.head; n; n = n->next) {
    qsk_rbin2_item *it = item2_of(n);
    // Data loaded here stays in the heap, so extracting a whole pack holds all of it in memory.
    if (!it->data && qsk_rbin2_load_item(rb, it, 1) != 0) {
      QSK_LOG("load [%.*s] failed\n", it->name.len, it->name.data);
      return -1;
    }
    if (!qsk_rbin_name_is_safe(it->name.data, it->name.len)) {
      QSK_LOG("refused [%.*s]\n", it->name.len, it->name.data);
      return -1;
    }
    std::string path = std::string(dir) + "/" + std::string(it->name.data, static_cast<size_t>(it->name.len));
    QSK_LOG("write [%s]\n", path.c_str());
    // The first failure ends the run and leaves the files already written in place.
    if (file_write_buf(path.c_str(), it->data->data, it->len) != 0) return -1;
  }
  return 0;
}
