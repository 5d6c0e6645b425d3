/* Handle of the voiceprint's plain interface (spk_train.h, spk_test.h):
 * the configuration and the engine object. The handle owns the engine
 * object, and the configuration when spk_train_new / spk_test_new made it;
 * the wake-up engine's handles borrow its voiceprint section.
 *
 * A wake-up engine creates its voiceprint object through spk_train_new2 /
 * spk_test_new2, which reach the engine through the peer table below: the
 * wake-up core fills it in when it starts, until then they return null. */
#ifndef SPK_HANDLE_H
#define SPK_HANDLE_H

#include "qsk/vprint/qsk_vprint_cfg.h"

QSK_BEGIN_DECLS

typedef struct spk_handle {
  qsk_vprint_cfg *cfg;
  void *engine;       /* vprint_train or vprint_test */
  int owns_cfg;
} spk_handle;

struct qsk_wakeup;

/* What the voiceprint asks of the wake-up engine that makes it. */
typedef struct spk_wakeup_peers {
  /* The engine's voiceprint configuration, or null. */
  qsk_vprint_cfg *(*vprint_cfg)(struct qsk_wakeup *engine);
  /* Stores the handle as the engine's trainer (train 1) or tester (0). */
  void (*set_handle)(struct qsk_wakeup *engine, spk_handle *h, int train);
} spk_wakeup_peers;

/* The table (process-wide); both entries start null. */
spk_wakeup_peers *spk_WakeupPeers(void);

QSK_END_DECLS

#endif /* SPK_HANDLE_H */
