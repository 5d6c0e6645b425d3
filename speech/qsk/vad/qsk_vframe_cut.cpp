#include "qsk/vad/qsk_vframe_cut.h"

int qsk_vframe_cut(qsk_short_buffer *buf, int frame_size, int frame_step, const char *data, int bytes, void *engine,
                   qsk_vframe_pop_f pop, qsk_vframe_take_f take) {
  int done = 0;
  do {
    // A full buffer takes part of the bytes; the rest goes in once the
    // windows cut below have made room.
    const int took = bytes > done ? qsk_short_buffer_push_c(buf, data + done, bytes - done) : 0;
    done += took;
    if (bytes > done && took == 0 && buf->write - buf->read < frame_size) return -1;  // buffer below one window
    while (buf->write - buf->read >= frame_size) {
      qsk_vframe *f = pop(engine);
      if (!f) return -1;
      qsk_short_buffer_peek(buf, f);
      qsk_short_buffer_skip(buf, frame_step, frame_size);
      const int rc = take(engine, f);
      if (rc != 0) return rc;
    }
  } while (done < bytes);
  return 0;
}
