/* Voiceprint verification, plain interface (see spk_test.h). */
#include "qsk/api/spk_test.h"

#include "qsk/api/spk_make.h"

namespace {
// Each entry point fetches the vprint_test object out of the handle through T, which gives null
// for a null handle, and that test alone picks between forwarding and the fixed result.
vprint_test *T(spk_handle *h) { return spk::Of<vprint_test>(h); }
}  // namespace

spk_handle *spk_test_new(const char *path, int is_pack) { return spk::New<vprint_test>(path, is_pack); }

spk_handle *spk_test_new2(struct qsk_wakeup *engine) { return spk::New2<vprint_test>(engine, 0); }

void spk_test_delete(spk_handle *h) { spk::Delete<vprint_test>(h); }

void spk_test_reset(spk_handle *h) {
  if (T(h)) T(h)->reset();
}

int spk_test_feed(spk_handle *h, const char *data, int bytes) {
  return T(h) ? T(h)->feed(const_cast<char *>(data), bytes, false) : -1;
}

int spk_test_end(spk_handle *h) { return T(h) ? T(h)->feed(nullptr, 0, true) : -1; }

// get_result takes the flag by reference, so a null flag is replaced by a local.
int spk_test_result(spk_handle *h, const char *text, char *name, int *flag) {
  int unused = 0;
  return T(h) ? T(h)->get_result(text, name, flag ? *flag : unused) : -1;
}
