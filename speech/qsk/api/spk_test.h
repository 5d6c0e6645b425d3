/* Voiceprint verification, plain interface: forwards to vprint_test and
 * turns a null handle into -1 (nothing for delete and reset). */
#ifndef SPK_TEST_H
#define SPK_TEST_H

#include "qsk/api/spk_handle.h"

QSK_BEGIN_DECLS

spk_handle *spk_test_new(const char *path, int is_pack);
spk_handle *spk_test_new2(struct qsk_wakeup *engine);
void spk_test_delete(spk_handle *h);
void spk_test_reset(spk_handle *h);
int spk_test_feed(spk_handle *h, const char *data, int bytes);
/* Ends the utterance: extracts the i-vector and scores it; 0 or the error. */
int spk_test_end(spk_handle *h);
/* Copies the result name (a registered speaker or "others") into name
 * without a NUL byte, at most 99 bytes: the caller zero-fills its buffer.
 * *flag (when given) becomes 1 for a registered speaker, else 0; text is
 * not used. 0; -1 for a null handle. */
int spk_test_result(spk_handle *h, const char *text, char *name, int *flag);

QSK_END_DECLS

#endif /* SPK_TEST_H */
