// Configuration of the multi-layer detector: the cascade's keys and one
// section per layer with its smoothing keys and front end.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/core/qsk_os.h"
#include "qsk/vad/qsk_vad_pack.h"
#include "qsk/vad/mulvad/qsk_mulvad.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/parm/qsk_htk_hdr.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Reads the cascade's settings in two stages and releases them again. The first stage takes the
// keys and allocates one entry per layer, each with its smoothing values and front end; the second
// loads the front ends, checks their networks and copies the frame sizes that the detector needs.
// The second therefore has to run after the first and before a detector is made.
constexpr int kMaxLayers = 16;

}  // namespace

int qsk_mulvad_cfg_init(qsk_mulvad_cfg *c) {
  std::memset(c, 0, sizeof *c);
  c->cache = 100;
  c->frame_size = 400;
  c->frame_step = 320;
  return 0;
}

int qsk_mulvad_layer_cfg_init(qsk_mulvad_layer_cfg *c) {
  std::memset(c, 0, sizeof *c);
  c->mid_win = 2;
  c->sil_seek = 10;
  c->sil_hit = 8;
  c->speech_seek = 10;
  c->speech_hit = 8;
  c->speech_th = -10.0f;
  return qsk_parm_cfg_init(&c->parm);
}

int qsk_mulvad_layer_cfg_update_local(qsk_mulvad_layer_cfg *c, qsk_local_cfg *lc) {
  qsk_cfg_read_int(lc, "mid_win", 0, &c->mid_win);
  qsk_cfg_read_int(lc, "sil_seek", 0, &c->sil_seek);
  qsk_cfg_read_int(lc, "sil_hit", 0, &c->sil_hit);
  qsk_cfg_read_int(lc, "speech_seek", 0, &c->speech_seek);
  qsk_cfg_read_int(lc, "speech_hit", 0, &c->speech_hit);
  float th = -1.0f;
  qsk_cfg_read_float(lc, "speech_th", 0, &th);
  // The key is a probability but scores are logs, so 0.5 becomes about -0.693. An absent key
  // leaves th at -1 and gives -10, as does a negative one; 0 becomes minus infinity.
  c->speech_th = th < 0 ? -10.0f : std::log(th);
  // The sizes become ring capacities.
  if (c->mid_win > 10000 || c->sil_seek < 1 || c->speech_seek < 1 || c->sil_seek > 10000 || c->speech_seek > 10000) {
    QSK_LOG("mulvad layer window or seek out of range.\n");
    return -1;
  }
  qsk_local_cfg *parm = qsk_local_cfg_find_lc(lc, "parm", 4);
  // The front-end section is required here, so a layer without one fails the whole configuration.
  return parm ? qsk_parm_cfg_update_local(&c->parm, parm) : -1;
}

int qsk_mulvad_cfg_update_local(qsk_mulvad_cfg *c, qsk_local_cfg *lc) {
  qsk_cfg_read_int(lc, "layer_num", 0, &c->layer_num);
  qsk_cfg_read_int(lc, "out_layer", 0, &c->out_layer);
  // Only cascades that end with their last layer are served.
  if (c->layer_num < 1 || c->layer_num > kMaxLayers || c->out_layer != c->layer_num - 1) {
    QSK_LOG("mulvad layer_num %d and out_layer %d not supported.\n", c->layer_num, c->out_layer);
    return -1;
  }
  std::free(c->layers);
  // The entries stay in c->layers when a later section fails, so qsk_mulvad_cfg_clean still has to
  // be called to free them.
  c->layers = static_cast<qsk_mulvad_layer_cfg *>(std::calloc(c->layer_num, sizeof(qsk_mulvad_layer_cfg)));
  if (!c->layers) return -1;
  for (int i = 0; i < c->layer_num; ++i) {
    char name[16];
    // The limit of 16 layers makes "layer15" the longest name, well within the buffer, and len is
    // the full length of the section name.
    const int len = std::snprintf(name, sizeof name, "layer%d", i);
    qsk_mulvad_layer_cfg_init(&c->layers[i]);
    qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, name, len);
    if (!sub || qsk_mulvad_layer_cfg_update_local(&c->layers[i], sub) != 0) {
      QSK_LOG("mulvad %s missing or invalid.\n", name);
      return -1;
    }
  }
  return 0;
}

int qsk_mulvad_cfg_update2(qsk_mulvad_cfg *c, qsk_source_loader *loader) {
  if (!c->layers || c->layer_num < 1) return -1;
  for (int i = 0; i < c->layer_num; ++i) {
    qsk_mulvad_layer_cfg *l = &c->layers[i];
    // Comes before the checks because they read the loaded network. The first failing layer stops
    // the loop and leaves the later ones incomplete.
    const int rc = qsk_parm_cfg_update2(&l->parm, loader);
    if (rc != 0) return rc;
    // Every layer judges the second output of its network.
    if (!l->parm.use_dnn || !l->parm.dnn || l->parm.dnn->out_cols < 2) {
      QSK_LOG("mulvad layer%d needs a dnn with 2 outputs.\n", i);
      return -1;
    }
    // A "USER" layer computes four features of its own per window.
    l->user = l->parm.base_kind == QSK_USER;
    if (l->user) l->parm.vec_size = 4;
  }
  // Audio is cut once for the whole cascade, so a single pair of sizes serves all layers.
  const qsk_parm_cfg *last = &c->layers[c->layer_num - 1].parm;
  c->frame_size = last->frame_size;
  c->frame_step = last->frame_step;
  return 0;
}

int qsk_mulvad_cfg_update(qsk_mulvad_cfg *c) { return qsk_mulvad_cfg_update2(c, nullptr); }

int qsk_mulvad_cfg_clean(qsk_mulvad_cfg *c) {
  if (c->layers)
    for (int i = 0; i < c->layer_num; ++i) qsk_parm_cfg_clean(&c->layers[i].parm);
  std::free(c->layers);
  // Leaves layers null and the count 0, so a second clean finds nothing to free. The pack pointers
  // are wiped as well, without being released.
  std::memset(c, 0, sizeof *c);
  return 0;
}

qsk_mulvad_cfg *qsk_mulvad_cfg_new_bin(const char *pack_path, const char *item_name) {
  return qsk_vad_pack_new_cfg<qsk_mulvad_cfg>(pack_path, item_name, qsk_mulvad_cfg_init, qsk_mulvad_cfg_update_local,
                                           qsk_mulvad_cfg_update2, qsk_mulvad_cfg_clean);
}

int qsk_mulvad_cfg_delete(qsk_mulvad_cfg *c) {
  if (!c) return 0;
  // Both pointers are saved because the clean zeroes them. The pack and its item are deleted only
  // after the clean, since the configuration uses texts that belong to them.
  qsk_rbin *rb = c->rbin;
  qsk_cfg_file *file = c->cfg_file;
  qsk_mulvad_cfg_clean(c);
  if (rb) qsk_rbin_delete(rb);
  if (file) qsk_cfg_file_delete(file);
  std::free(c);
  return 0;
}
