// Wake-up configuration from a resource pack: the flags of the top section,
// the VAD section, the back end's section and its resources.
#include "qsk/wakeup/qsk_wakeup_cfg.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <new>

#include "qsk/core/qsk_base.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Name of the pack entry with the configuration text; looked up by length without the NUL.
const char kItem[] = "./wakeup.cfg.r";

}  // namespace

// The GMM functions succeed without doing anything; qsk_wakeup_new refuses this back end.
int qsk_wakeup_gmm_cfg_init(qsk_wakeup_gmm_cfg *) { return 0; }
int qsk_wakeup_gmm_cfg_clean(qsk_wakeup_gmm_cfg *) { return 0; }
int qsk_wakeup_gmm_cfg_update_local(qsk_wakeup_gmm_cfg *, qsk_local_cfg *) { return 0; }
int qsk_wakeup_gmm_cfg_update(qsk_wakeup_gmm_cfg *) { return 0; }
int qsk_wakeup_gmm_cfg_update2(qsk_wakeup_gmm_cfg *, qsk_source_loader *) { return 0; }

// Overwrites the whole record, so it must not run on a configuration that already owns sections, a
// file or a pack: their pointers would be lost. The back-end sections stay null until
// qsk_wakeup_cfg_update_local makes one.
int qsk_wakeup_cfg_init(qsk_wakeup_cfg *cfg) {
  *cfg = qsk_wakeup_cfg();
  qsk_vad2_cfg_init(&cfg->vad);
  qsk_vprint_cfg_init(&cfg->vprint);
  return 0;
}

// Accepts a partly loaded configuration, as each owned pointer is tested or may be null. The
// sections go first, then the parsed file and the pack they were read from.
int qsk_wakeup_cfg_clean(qsk_wakeup_cfg *cfg) {
  // Depends on use_vad still having the value it had at loading.
  if (cfg->use_vad) qsk_vad2_cfg_clean(&cfg->vad);
  // The voiceprint part is cleaned here, once, whether or not an engine was
  // built on the configuration.
  qsk_vprint_cfg_clean(&cfg->vprint);
  if (cfg->dnn) qsk_wakeup_dnn_cfg_clean(cfg->dnn);
  delete cfg->dnn;
  cfg->dnn = nullptr;
  delete cfg->gmm;
  cfg->gmm = nullptr;
  if (cfg->comm) qsk_wakeup_comm_cfg_clean(cfg->comm);
  delete cfg->comm;
  cfg->comm = nullptr;
  if (cfg->lstm) qsk_wakeup_lstm_cfg_clean(cfg->lstm);
  delete cfg->lstm;
  cfg->lstm = nullptr;
  if (cfg->cfg_file) qsk_cfg_file_delete(cfg->cfg_file);
  cfg->cfg_file = nullptr;
  if (cfg->pack) qsk_rbin2_delete(cfg->pack);
  cfg->pack = nullptr;
  return 0;
}

// Reads the flags, picks one back end and creates its section. On failure a section already
// allocated stays in cfg for qsk_wakeup_cfg_clean to free.
int qsk_wakeup_cfg_update_local(qsk_wakeup_cfg *cfg, qsk_local_cfg *lc, const cJSON *json) {
  qsk_cfg_read_flag(lc, "use_vad", 0, &cfg->use_vad);
  qsk_cfg_read_flag(lc, "use_vprint", 0, &cfg->use_vprint);
  qsk_cfg_read_flag(lc, "use_dnn_wakeup", 0, &cfg->use_dnn_wakeup);
  qsk_cfg_read_flag(lc, "use_gmm_wakeup", 0, &cfg->use_gmm_wakeup);
  qsk_cfg_read_flag(lc, "use_comm_wakeup", 0, &cfg->use_comm_wakeup);
  qsk_cfg_read_flag(lc, "use_lstm_dp", 0, &cfg->use_lstm_dp);
  const cJSON *vad_param = json ? cJSON_GetObjectItemCaseSensitive(json, "use_vad") : nullptr;
  // Only a JSON number overrides the pack's flag: 0 turns the VAD off and any other number on,
  // while true or false is ignored.
  if (cJSON_IsNumber(vad_param)) cfg->use_vad = vad_param->valuedouble != 0;

  // The back end: first match of comm, DNN, gmm, LSTM.
  const bool comm = cfg->use_comm_wakeup;
  const bool dnn = !comm && cfg->use_dnn_wakeup;
  // At most one choice holds: with both the DNN and LSTM flags set, the DNN wins.
  const bool lstm = !comm && !dnn && !cfg->use_gmm_wakeup && cfg->use_lstm_dp;
  if (cfg->use_vad) {
    qsk_local_cfg *vad = qsk_local_cfg_find_lc(lc, "vad", 3);
    // Without a VAD section of its own, the configuration may carry one under the back end's name.
    // If none is found, the defaults from qsk_vad2_cfg_init stay in force and loading goes on.
    if (!vad && dnn) vad = qsk_local_cfg_find_section_lc(lc, "dnnwakeup:vad", 13);
    if (!vad && lstm) vad = qsk_local_cfg_find_section_lc(lc, "lstm:vad", 8);
    if (vad && qsk_vad2_cfg_update_local(&cfg->vad, vad) != 0) return -1;
  }
  if (comm) {
    qsk_local_cfg *sec = qsk_local_cfg_find_lc(lc, "comm", 4);
    if (!sec) {
      QSK_LOG("no comm section for the comm keyword back end.\n");
      return -1;
    }
    cfg->comm = new (std::nothrow) qsk_wakeup_comm_cfg;
    if (!cfg->comm) return -1;
    qsk_wakeup_comm_cfg_init(cfg->comm);
    // Of the back ends, only this one also receives the caller's JSON parameters.
    return qsk_wakeup_comm_cfg_update_local(cfg->comm, sec, json);
  }
  if (lstm) {
    qsk_local_cfg *sec = qsk_local_cfg_find_lc(lc, "lstm", 4);
    if (!sec) {
      QSK_LOG("no lstm section for the lstm keyword back end.\n");
      return -1;
    }
    cfg->lstm = new (std::nothrow) qsk_wakeup_lstm_cfg;
    if (!cfg->lstm) return -1;
    qsk_wakeup_lstm_cfg_init(cfg->lstm);
    return qsk_wakeup_lstm_cfg_update_local(cfg->lstm, sec);
  }
  if (dnn) {
    qsk_local_cfg *sec = qsk_local_cfg_find_lc(lc, "dnn", 3);
    // The section may go by either name; "dnn" is preferred.
    if (!sec) sec = qsk_local_cfg_find_lc(lc, "dnnwakeup", 9);
    if (!sec) {
      QSK_LOG("no dnn section for the dnn keyword back end.\n");
      return -1;
    }
    cfg->dnn = new (std::nothrow) qsk_wakeup_dnn_cfg;
    if (!cfg->dnn) return -1;
    qsk_wakeup_dnn_cfg_init(cfg->dnn);
    if (qsk_wakeup_dnn_cfg_update_local(cfg->dnn, sec) != 0) return -1;
    // An empty version leaves the configuration's own value in place.
    if (!cfg->dnn->version.empty()) cfg->version = cfg->dnn->version;
    if (cfg->use_vprint) {
      qsk_local_cfg *vp = qsk_local_cfg_find_lc(sec, "vprint", 6);
      // A missing or bad voiceprint section is only logged, so keyword spotting still loads.
      if (!vp || qsk_vprint_cfg_update_local(&cfg->vprint, vp) != 0) QSK_LOG("update vprint cfg failed!\n");
    }
    return 0;
  }
  if (cfg->use_gmm_wakeup) {
    // The section is optional and nothing is read from it; without it gmm stays null and the call
    // still succeeds.
    if (qsk_local_cfg_find_lc(lc, "gmm", 3)) {
      cfg->gmm = new (std::nothrow) qsk_wakeup_gmm_cfg;
      if (!cfg->gmm) return -1;
    }
    return 0;
  }
  QSK_LOG("error in config, [comm, dnn, gmm, lstm, vprint]\n");
  return -1;
}

// Loads the resources of the sections that qsk_wakeup_cfg_update_local created, so it has to run
// after it. A VAD failure returns at once, before backend_parm is set.
int qsk_wakeup_cfg_update2(qsk_wakeup_cfg *cfg, qsk_source_loader *loader) {
  if (cfg->use_vad) {
    const int rc = qsk_vad2_cfg_update2(&cfg->vad, loader);
    if (rc != 0) {
      QSK_LOG("update vad resource failed.\n");
      return rc;
    }
  }
  int rc = 0;
  if (cfg->comm) {
    rc = qsk_wakeup_comm_cfg_update2(cfg->comm, loader);
    // Points into the section, so it is valid only until qsk_wakeup_cfg_clean deletes that
    // section.
    cfg->backend_parm = &cfg->comm->parm;
  } else if (cfg->lstm) {
    rc = qsk_wakeup_lstm_cfg_update2(cfg->lstm, loader);
    cfg->backend_parm = &cfg->lstm->parm;
  } else if (cfg->dnn) {
    rc = qsk_wakeup_dnn_cfg_update2(cfg->dnn, loader);
    if (cfg->use_vprint) {
      const int vrc = qsk_vprint_cfg_update2(&cfg->vprint, loader);
      // The voiceprint is loaded even if the DNN failed, and the first error is kept: 0 and then
      // -1 give -1. Here, unlike in the section reading, its failure fails the load.
      if (rc == 0) rc = vrc;
    }
    cfg->backend_parm = &cfg->dnn->parm;
  }
  return rc;
}

int qsk_wakeup_cfg_update(qsk_wakeup_cfg *cfg) { return qsk_wakeup_cfg_update2(cfg, nullptr); }

// Returns a configuration that the caller frees with qsk_wakeup_cfg_delete_bin, after any engine
// built on it. Null if any step fails.
qsk_wakeup_cfg *qsk_wakeup_cfg_new_bin(const char *pack_path, const char *json_params) {
  if (!pack_path) return nullptr;
  qsk_wakeup_cfg *cfg = new (std::nothrow) qsk_wakeup_cfg;
  if (!cfg) return nullptr;
  qsk_wakeup_cfg_init(cfg);
  cJSON *json = nullptr;
  // Stays -1 until the last step has succeeded, so success and failure can share the code at the
  // label.
  int rc = -1;
  qsk_rbin2_item *item = nullptr;
  cfg->pack = qsk_rbin2_new();
  if (!cfg->pack || qsk_rbin2_read(cfg->pack, pack_path) != 0) {
    QSK_LOG("read rbin file %s failed.\n", pack_path);
    goto fail;
  }
  item = qsk_rbin2_get2(cfg->pack, kItem, static_cast<int>(sizeof kItem - 1));
  if (!item || !item->data) {
    QSK_LOG("%s not found in %s.\n", kItem, pack_path);
    goto fail;
  }
  cfg->cfg_file = qsk_cfg_file_new();
  // The variable has to be defined before the text is fed, so that it is available during parsing.
  if (!cfg->cfg_file || qsk_cfg_file_add_var(cfg->cfg_file, "pwd", 3, ".", 1) != 0 ||
      qsk_cfg_file_feed2(cfg->cfg_file, item->data->data, item->data->len, cfg->pack) != 0)
    goto fail;
  if (json_params) {
    json = cJSON_Parse(json_params);
    // Malformed parameters fail the load, whereas a null string just means no overrides.
    if (!json) goto fail;
  }
  if (qsk_wakeup_cfg_update_local(cfg, cfg->cfg_file->main, json) != 0) goto fail;
  if (cfg->use_vprint) {
    // The voiceprint keeps its registered speakers beside the pack; a
    // missing or damaged file leaves nobody registered.
    const char *slash = std::strrchr(pack_path, '/');
    // "/data/w.bin" gives "/data" and "w.bin" gives "."; "/w.bin" gives an empty string, which the
    // next line turns into "/".
    const std::string dir = slash ? std::string(pack_path, static_cast<size_t>(slash - pack_path)) : std::string(".");
    qsk_vprint_cfg_set_ivct_path(&cfg->vprint, dir.empty() ? "/" : dir.c_str());
  }
  {
    // The inner block keeps this initialisation out of the scope that the earlier jumps to the
    // label enter, which C++ requires.
    qsk_source_loader loader{cfg->pack, qsk_rbin2_load_file};
    if (qsk_wakeup_cfg_update2(cfg, &loader) != 0) goto fail;
  }
  rc = 0;
fail:
  // Also reached with json still null, which cJSON_Delete accepts.
  cJSON_Delete(json);
  if (rc != 0) {
    qsk_wakeup_cfg_delete_bin(cfg);
    return nullptr;
  }
  return cfg;
}

void qsk_wakeup_cfg_delete_bin(qsk_wakeup_cfg *cfg) {
  if (!cfg) return;
  qsk_wakeup_cfg_clean(cfg);
  delete cfg;
}
