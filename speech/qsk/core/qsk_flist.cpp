// Lists of names read from text files.
#include "qsk/core/qsk_flist.h"

#include <cstdlib>
#include <cstring>

#include "qsk/core/qsk_os.h"

// Builds a list of names by passing text byte by byte through a two-state reader. qsk_flist_feed
// drives qsk_flist_feed_c, which uses state to choose between starting and continuing a name. The
// name grows in buf, then qsk_flist_append copies it into the heap and queues it. Items and names
// share that heap, so they live until qsk_flist_delete.
qsk_flist *qsk_flist_new(const char *path) {
  char *text = nullptr;
  int len = 0;
  if (path) {
    text = file_read_buf(path, &len);
    if (!text) return nullptr;
  }
  qsk_flist *l = static_cast<qsk_flist *>(std::calloc(1, sizeof(qsk_flist)));
  if (l) {
    l->heap = qsk_heap_new(4096);
    l->buf = qsk_strbuf_new(1024, 1.0f);
    if (!l->heap || !l->buf) {
      // calloc zeroed the record, so the part that failed to allocate is null here.
      qsk_flist_delete(l);
      l = nullptr;
    } else if (text) {
      qsk_flist_feed(l, text, len);
    }
  }
  // The names were copied into the heap, so the file text can go.
  std::free(text);
  return l;
}

int qsk_flist_delete(qsk_flist *l) {
  if (!l) return 0;
  qsk_strbuf_delete(l->buf);
  if (l->heap) qsk_heap_delete(l->heap);
  std::free(l);
  return 0;
}

void qsk_flist_append(qsk_flist *l, const char *data, int len) {
  qsk_flist_item *it =
      static_cast<qsk_flist_item *>(qsk_heap_malloc_a(l->heap, sizeof(qsk_flist_item), QSK_REC_ALIGN));
  if (!it) return;
  // Heap memory is not cleared, so the item is zeroed before use.
  std::memset(it, 0, sizeof *it);
  // The copy is needed because buf is overwritten by the next name.
  it->name = qsk_heap_dup_string2(l->heap, data, len);
  if (!it->name) return;
  qsk_queue_push(&l->list, &it->q);
}

void qsk_flist_feed_start(qsk_flist *l, int c) {
  // State stays 0, so blank lines and an end mark between names add nothing.
  if (c < 0 || qsk_is_space(c)) return;
  l->state = 1;
  l->buf->used = 0;
  char b = static_cast<char>(c);
  qsk_strbuf_push(l->buf, &b, 1);
}

void qsk_flist_feed_append(qsk_flist *l, int c) {
  // The end mark also closes a name, so a last line without a newline is kept.
  if (c < 0 || c == '\n') {
    qsk_flist_append(l, l->buf->data, l->buf->used);
    l->state = 0;
    return;
  }
  char b = static_cast<char>(c);
  qsk_strbuf_push(l->buf, &b, 1);
}

void qsk_flist_feed_c(qsk_flist *l, int c) {
  if (l->state == 0) qsk_flist_feed_start(l, c);
  else qsk_flist_feed_append(l, c);
}

void qsk_flist_feed(qsk_flist *l, const char *data, int len) {
  l->state = 0;
  // The cast keeps bytes from 0x80 up from turning negative and passing for the end mark.
  for (int i = 0; i < len; ++i) qsk_flist_feed_c(l, static_cast<qsk_u8>(data[i]));
  qsk_flist_feed_c(l, -1);
}

int qsk_flist_process(const char *path, void *user, qsk_flist_f fn) {
  qsk_flist *l = qsk_flist_new(path);
  if (!l) return 0;
  // The cast works because q is the first member of the item. Names die with the list below, so fn
  // must copy what it keeps.
  for (qsk_queue_node *n = l->list.head; n; n = n->next)
    fn(user, reinterpret_cast<qsk_flist_item *>(n)->name->data);
  qsk_flist_delete(l);
  return 0;
}
