// Making and freeing the handles of the voiceprint's plain interface, one
// template for the trainer and the tester.
#pragma once

#include <cstdlib>
#include <new>

#include "qsk/api/spk_handle.h"
#include "qsk/vprint/qsk_vprint.h"

namespace spk {

// Engine of type E on cfg inside a new handle; null (cfg untouched) when
// memory runs out or the engine cannot be built.
template <class E>
spk_handle *Make(qsk_vprint_cfg *cfg, int owns_cfg) {
  auto *h = static_cast<spk_handle *>(std::calloc(1, sizeof(spk_handle)));
  if (!h) {
    QSK_LOG("out of memory.\n");
    return nullptr;
  }
  E *e = new (std::nothrow) E(cfg);
  if (!e || !e->valid()) {
    delete e;
    std::free(h);
    return nullptr;
  }
  h->cfg = cfg;
  h->engine = e;
  h->owns_cfg = owns_cfg;
  return h;
}

template <class E>
spk_handle *New(const char *path, int is_pack) {
  qsk_vprint_cfg *cfg = qsk_vprint_cfg_new(path, is_pack != 0);
  if (!cfg) {
    QSK_LOG("invalid config file. %s\n", path ? path : "");
    return nullptr;
  }
  spk_handle *h = Make<E>(cfg, 1);
  if (!h) qsk_vprint_cfg_delete(cfg);
  return h;
}

template <class E>
spk_handle *New2(struct qsk_wakeup *engine, int train) {
  spk_wakeup_peers *p = spk_WakeupPeers();
  qsk_vprint_cfg *cfg = engine && p->vprint_cfg ? p->vprint_cfg(engine) : nullptr;
  spk_handle *h = cfg ? Make<E>(cfg, 0) : nullptr;
  if (h && p->set_handle) p->set_handle(engine, h, train);
  return h;
}

template <class E>
void Delete(spk_handle *h) {
  if (!h) return;
  delete static_cast<E *>(h->engine);
  if (h->owns_cfg) qsk_vprint_cfg_delete(h->cfg);
  std::free(h);
}

template <class E>
E *Of(spk_handle *h) {
  return h ? static_cast<E *>(h->engine) : nullptr;
}

}  // namespace spk
