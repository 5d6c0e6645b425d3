// Resource packs, first form: ASCII-decimal lengths, read whole.
#include "qsk/core/rbin/qsk_rbin.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "qsk/core/qsk_os.h"
#include "qsk/core/rbin/qsk_rbin2.h"

namespace {
// Holds a whole resource pack in memory as a list of items, each owning its name and data. Packs
// get in through qsk_rbin_read or, from single files, through qsk_rbin_read_scp followed by
// qsk_rbin_read_dn; they leave through qsk_rbin_write or qsk_rbin_extract. Names and data are
// complemented only in the file and are plain in memory. The read position of a source is kept in
// the item itself, so two sources over one item disturb each other. List nodes are cast straight
// to items, which works only while q is the first member of qsk_ritem.
inline qsk_ritem *item_of(qsk_queue_node *n) { return reinterpret_cast<qsk_ritem *>(n); }

void clear_items(qsk_queue *q) {
  // Each node is popped before it is freed, because its link to the next one lies inside the item.
  for (qsk_queue_node *n; (n = qsk_queue_pop(q)) != nullptr;) qsk_ritem_delete(item_of(n));
}
}  // namespace

qsk_rbin *qsk_rbin_new(void) {
  // The list gets no other setup, so an all-zero qsk_queue has to remain a valid empty queue.
  qsk_rbin *rb = static_cast<qsk_rbin *>(std::calloc(1, sizeof(qsk_rbin)));
  if (!rb) return nullptr;
  rb->buf = qsk_strbuf_new(1024, 1.0f);
  if (!rb->buf) {
    std::free(rb);
    return nullptr;
  }
  return rb;
}

void qsk_rbin_delete(qsk_rbin *rb) {
  if (!rb) return;
  clear_items(&rb->list);
  qsk_flist_delete(rb->flist);
  qsk_strbuf_delete(rb->buf);
  std::free(rb);
}

void qsk_ritem_delete(qsk_ritem *item) {
  if (!item) return;
  std::free(item->data);
  std::free(item->name.data);
  std::free(item);
}

int qsk_rbin_read_int_f(qsk_rbin *, FILE *f, int *out) {
  char field[11] = {0};
  if (std::fread(field, 1, 10, f) != 10) return -1;
  // Digits (an optional "-") up to the first zero byte; nothing else.
  int i = 0;
  bool neg = field[0] == '-';
  if (neg) ++i;
  int64_t v = 0;
  int digits = 0;
  // At most ten digits are read, so v cannot overflow 64 bits; 9999999999 is parsed and then
  // refused by the INT32_MAX test.
  for (; i < 10 && field[i] >= '0' && field[i] <= '9'; ++i, ++digits) v = v * 10 + (field[i] - '0');
  // Only zero bytes may follow the digits: "12" and eight zeros is 12, while "12" followed by a
  // blank fails.
  for (; i < 10; ++i)
    if (field[i] != 0) return -1;
  if (digits == 0 || v > INT32_MAX) return -1;
  *out = static_cast<int>(neg ? -v : v);
  return 0;
}

int qsk_rbin_write_int_f(qsk_rbin *, FILE *f, int value) {
  char field[16] = {0};
  std::snprintf(field, sizeof field, "%d", value);
  // Exactly ten bytes go out whatever the value; 2147483647 fills them all and leaves no zero
  // byte, so a reader must rely on the width.
  return std::fwrite(field, 1, 10, f) == 10 ? 0 : -1;
}

int qsk_rbin_read_data(qsk_rbin *, FILE *f, char *data, int len) {
  if (len < 0 || std::fread(data, 1, static_cast<size_t>(len), f) != static_cast<size_t>(len)) return -1;
  // Complementing is its own inverse, so the same routine serves reading and writing.
  qsk_rbin_reverse_data(data, len);
  return 0;
}

int qsk_rbin_write_data(qsk_rbin *, FILE *f, const char *data, int len) { return qsk_rbin2_write_data(f, data, len); }

int qsk_rbin_write_data2(FILE *f, const char *data, int len) {
  for (int i = 0; i < len; ++i)
    if (std::fputc(static_cast<qsk_u8>(~static_cast<qsk_u8>(data[i])), f) == EOF) return -1;
  return 0;
}

int qsk_file_write_reverse(FILE *f, const char *data, int len) { return qsk_rbin_write_data2(f, data, len); }

int qsk_rbin_read_data2(FILE *f, char *data, int len) {
  for (int i = 0; i < len; ++i) {
    int c = std::fgetc(f);
    if (c == EOF) return -1;
    data[i] = static_cast<char>(~static_cast<qsk_u8>(c));
  }
  return 0;
}

int qsk_bin_read_bin(qsk_rbin *rb, FILE *f) {
  long fsize = file_length(f);
  if (fsize < 0) return -1;
  int count = 0;
  if (qsk_rbin_read_int_f(rb, f, &count) != 0) return -1;
  // A pack with no items is valid and adds nothing.
  if (count <= 0) return 0;
  // Each item takes at least two 10-byte fields.
  if (count > (fsize - 10) / 20) return -1;
  // Items gather in a local queue first, so that a pack failing halfway leaves rb->list as it was.
  qsk_queue items;
  qsk_queue_init2(&items);
  int ret = 0;
  for (int i = 0; i < count && ret == 0; ++i) {
    int nlen = 0, dlen = 0;
    long left = fsize - std::ftell(f);
    // left is taken before the name length is read, so the 20 bytes cover that field and the data
    // length field: with 50 bytes left a name may have at most 30.
    if (qsk_rbin_read_int_f(rb, f, &nlen) != 0 || nlen < 0 || nlen > left - 20) {
      ret = -1;
      break;
    }
    qsk_ritem *it = static_cast<qsk_ritem *>(std::calloc(1, sizeof(qsk_ritem)));
    if (!it) {
      ret = -1;
      break;
    }
    // Queued before it is filled, so that clear_items also frees a half-read item on the error
    // paths.
    qsk_queue_push(&items, &it->q);
    // The extra zeroed byte terminates the name; name.len does not count it.
    it->name.data = static_cast<char *>(std::calloc(1, static_cast<size_t>(nlen) + 1));
    it->name.len = nlen;
    // The order follows the file. By the time dlen is compared, ftell stands behind its field, so
    // the difference is exactly what is left for data.
    if (!it->name.data || qsk_rbin_read_data(rb, f, it->name.data, nlen) != 0 ||
        qsk_rbin_read_int_f(rb, f, &dlen) != 0 || dlen < 0 || dlen > fsize - std::ftell(f)) {
      ret = -1;
      break;
    }
    if (dlen > 0) {
      it->data = static_cast<char *>(std::malloc(static_cast<size_t>(dlen)));
      if (!it->data || qsk_rbin_read_data(rb, f, it->data, dlen) != 0) {
        ret = -1;
        break;
      }
    }
    it->len = dlen;
  }
  if (ret != 0) {
    clear_items(&items);
    return -1;
  }
  for (qsk_queue_node *n; (n = qsk_queue_pop(&items)) != nullptr;) qsk_queue_push(&rb->list, n);
  return 0;
}

int qsk_rbin_read(qsk_rbin *rb, const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    QSK_LOG("%s not exist.\n", path);
    return -1;
  }
  int r = qsk_bin_read_bin(rb, f);
  std::fclose(f);
  return r;
}

qsk_ritem *qsk_rbin_find(qsk_rbin *rb, const char *name, int len) {
  for (qsk_queue_node *n = rb->list.head; n; n = n->next) {
    qsk_ritem *it = item_of(n);
    // Lengths are compared first, so "ab" does not match "abc"; among equal names the first in the
    // list wins.
    if (it->name.len == len && (len <= 0 || std::memcmp(it->name.data, name, static_cast<size_t>(len)) == 0))
      return it;
  }
  return nullptr;
}

int qsk_ritem_get(void *p) {
  qsk_ritem *it = static_cast<qsk_ritem *>(p);
  if (it->pos >= it->len) return -1;
  // The cast keeps a 0xFF byte at 255, distinct from the -1 that marks the end.
  return static_cast<qsk_u8>(it->data[it->pos++]);
}

int qsk_ritem_unget(void *p, int c) {
  qsk_ritem *it = static_cast<qsk_ritem *>(p);
  // Pushing back the end mark must not move the position. The byte itself is not stored; the next
  // get reads it from data again.
  if (c >= 0 && it->pos > 0) --it->pos;
  return 0;
}

int qsk_ritem_get2(void *p, char *dst, int n) {
  qsk_ritem *it = static_cast<qsk_ritem *>(p);
  // All or nothing: when fewer than n bytes remain, the position does not move.
  if (n < 0 || it->len - it->pos < n) return -1;
  if (n > 0) std::memcpy(dst, it->data + it->pos, static_cast<size_t>(n));
  it->pos += n;
  return n;
}

void qsk_source_init_rbin(qsk_source *s, qsk_ritem *item) {
  qsk_source_init(s);
  // Making a source rewinds the item, also for an earlier source still reading it.
  item->pos = 0;
  s->data = item;
  s->get = qsk_ritem_get;
  s->unget = qsk_ritem_unget;
  s->read = qsk_ritem_get2;
}

int qsk_rbin_load_file(void *hook, void *target, qsk_source_load_f load, const char *name) {
  qsk_ritem *it = qsk_rbin_find(static_cast<qsk_rbin *>(hook), name, static_cast<int>(std::strlen(name)));
  if (!it) return -1;
  qsk_source s;
  qsk_source_init_rbin(&s, it);
  return load(target, &s);
}

void qsk_ritem_print(qsk_ritem *item) {
  print_data(item->name.data, item->name.len);
  std::printf("data: %d\n", item->len);
}

int qsk_rbin_read_scp(qsk_rbin *rb, const char *path) {
  qsk_flist *l = qsk_flist_new(path);
  if (!l) return -1;
  // The old list goes only after the new one has loaded, so a failure keeps the previous names.
  qsk_flist_delete(rb->flist);
  rb->flist = l;
  return 0;
}

qsk_ritem *qsk_rbin_new_item(qsk_rbin *, const char *name, int nlen, const char *path) {
  int len = 0;
  char *data = file_read_buf(path, &len);
  if (!data) return nullptr;
  qsk_ritem *it = static_cast<qsk_ritem *>(std::calloc(1, sizeof(qsk_ritem)));
  if (!it) {
    std::free(data);
    return nullptr;
  }
  it->name.data = qsk_data_to_str(name, nlen);
  it->name.len = nlen;
  // An empty file keeps data null, as for an empty item read from a pack.
  if (len > 0) it->data = data;
  else std::free(data);
  it->len = len;
  return it;
}

int qsk_rbin_read_dn(qsk_rbin *rb, const char *dir) {
  if (!rb->flist) return 0;
  std::string base(dir);
  // "res" and "res/" lead to the same paths; an empty dir becomes "/".
  if (base.empty() || base.back() != '/') base += '/';
  for (qsk_queue_node *n = rb->flist->list.head; n; n = n->next) {
    qsk_string *name = reinterpret_cast<qsk_flist_item *>(n)->name;
    std::string path = base + std::string(name->data, static_cast<size_t>(name->len));
    qsk_ritem *it = qsk_rbin_new_item(rb, name->data, name->len, path.c_str());
    // Items added before the failing one stay in rb->list.
    if (!it) return -1;
    qsk_queue_push(&rb->list, &it->q);
  }
  return 0;
}

int qsk_rbin_write(qsk_rbin *rb, const char *dir, const char *path) {
  // Adds to whatever rb->list already holds, so items read from a pack earlier are written too;
  // without a name list only those are written.
  int r = qsk_rbin_read_dn(rb, dir);
  if (r != 0) return r;
  FILE *f = qsk_file_open(path, "wb");
  if (!f) return -1;
  bool ok = qsk_rbin_write_int_f(rb, f, rb->list.length) == 0;
  for (qsk_queue_node *n = rb->list.head; ok && n; n = n->next) {
    qsk_ritem *it = item_of(n);
    ok = qsk_rbin_write_int_f(rb, f, it->name.len) == 0 &&
         qsk_rbin_write_data(rb, f, it->name.data, it->name.len) == 0 &&
         qsk_rbin_write_int_f(rb, f, it->len) == 0 && qsk_rbin_write_data(rb, f, it->data, it->len) == 0;
  }
  // Buffered bytes may reach the disk only at this point, so a failing close counts as a failed
  // write.
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

int qsk_rbin_write_item(qsk_rbin *, qsk_ritem *item, const char *dir, int dlen) {
  if (!qsk_rbin_name_is_safe(item->name.data, item->name.len)) return -1;
  std::string path(dir, static_cast<size_t>(dlen));
  path += '/';
  path.append(item->name.data, static_cast<size_t>(item->name.len));
  return file_write_buf(path.c_str(), item->data, item->len);
}

int qsk_rbin_extract(qsk_rbin *rb, const char *dir) {
  if (rb->list.length <= 0) return -1;
  int dlen = static_cast<int>(std::strlen(dir));
  for (qsk_queue_node *n = rb->list.head; n; n = n->next) {
    qsk_ritem *it = item_of(n);
    // Stops at the first failure; files written before it stay on disk.
    if (qsk_rbin_write_item(rb, it, dir, dlen) != 0) {
      QSK_LOG("write %*.*s failed.\n", it->name.len, it->name.len, it->name.data);
      return -1;
    }
  }
  return 0;
}
