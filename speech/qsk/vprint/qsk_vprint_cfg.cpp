/* Voiceprint configuration: keys, loading of the models and of the
 * speakers, the stand-alone form and clean-up (see qsk_vprint_cfg.h). */
#include "qsk/vprint/qsk_vprint_cfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qsk/vite/parm/qsk_cfg_read.h"
#include "qsk/vprint/qsk_vprint_text.h"

int qsk_vprint_cfg_init(qsk_vprint_cfg *c) {
  // This also wipes the pack and file pointers, so it must run before they are set. It comes ahead
  // of the three section initialisers, whose defaults it would otherwise erase.
  std::memset(c, 0, sizeof *c);
  qsk_parm_cfg_init(&c->parm);
  qsk_ivct_init(&c->ivector);
  qsk_plda_cfg_init(&c->plda);
  c->energy = -1;
  c->anti_num = 2;
  c->max_enroll_num = 5;
  c->anti_selection = QSK_ANTI_BY_COS;
  return 0;
}

// The parsed text is left alone because names such as anti_ivct_fn point into it. Pointers freed
// here are set to null, so cleaning again does not free them twice.
int qsk_vprint_cfg_clean(qsk_vprint_cfg *c) {
  qsk_vprint_register_clear(&c->registers);
  qsk_delete_ivct_queue(&c->anti_pool);
  c->register_count = 0;
  qsk_plda_cfg_clean(&c->plda);
  qsk_ivct_clean(&c->ivector);
  qsk_parm_cfg_clean(&c->parm);
  std::free(c->cmvn_sd);
  std::free(c->cmvn_mean);
  std::free(c->train_path);
  c->cmvn_sd = c->cmvn_mean = nullptr;
  c->train_path = nullptr;
  return 0;
}

int qsk_vprint_cfg_update_local(qsk_vprint_cfg *c, qsk_local_cfg *lc) {
  qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "parm", 4);
  if (!sub) {
    QSK_LOG("parm config error.\n");
    return -1;
  }
  int rc = qsk_parm_cfg_update_local(&c->parm, sub);
  if (rc != 0) return rc;
  if (!(sub = qsk_local_cfg_find_lc(lc, "ivector", 7))) {
    QSK_LOG("load ivector  config error.\n");
    return 0;
  }
  qsk_ivct_update_local(&c->ivector, sub);
  int flag, len;
  // As a bit-field, use_plda cannot be passed by address, hence the int in between.
  if (qsk_cfg_read_flag(lc, "use_plda", 0, &flag)) c->use_plda = flag;
  if (c->use_plda) {
    if (!(sub = qsk_local_cfg_find_lc(lc, "plda", 4))) {
      QSK_LOG("load plda config error.\n");
      return 0;
    }
    qsk_plda_cfg_update_local(&c->plda, sub);
  }
  if (const char *t = qsk_cfg_read_text(lc, "anti_ivct_fn", 0, &len)) c->anti_ivct_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "select_anti_type", 0, &len)) {
    // Only these two exact spellings change the choice. Any other text is logged and the present
    // selection stays, which after init is QSK_ANTI_BY_COS.
    if (std::strcmp(t, "plda") == 0) {
      c->anti_selection = QSK_ANTI_BY_PLDA;
      c->select_anti_type = t;
    } else if (std::strcmp(t, "IVCT_COS") == 0) {
      c->anti_selection = QSK_ANTI_BY_COS;
      c->select_anti_type = t;
    } else {
      QSK_LOG("Unsuport select anti type :[%s],please change to  plda or ivector.\n", t);
    }
  }
  qsk_cfg_read_int(lc, "max_enroll_num", 0, &c->max_enroll_num);
  qsk_cfg_read_int(lc, "start_anti_index", 0, &c->start_anti_index);
  qsk_cfg_read_int(lc, "anti_num", 0, &c->anti_num);
  qsk_cfg_read_int(lc, "doing_type", 0, &c->doing_type);
  if (qsk_cfg_read_flag(lc, "use_cmvn", 0, &flag)) c->use_cmvn = flag;
  return 0;
}

int qsk_vprint_cfg_update2(qsk_vprint_cfg *c, qsk_source_loader *loader) {
  // The front end is loaded first because the size of the normalisation vectors is taken from it
  // below.
  int rc = qsk_parm_cfg_update2(&c->parm, loader);
  if (rc != 0) return rc;
  if (c->use_cmvn) {
    // With an hlda matrix its row count is the feature size, otherwise vec_size is: a 39 x 52
    // matrix gives vectors of 39.
    const int n = c->parm.hlda ? qsk_matrix_rows(c->parm.hlda) : c->parm.vec_size;
    std::free(c->cmvn_sd);
    std::free(c->cmvn_mean);
    c->cmvn_sd = qsk_vector_new(n);
    c->cmvn_mean = qsk_vector_new(n);
    if (!c->cmvn_sd || !c->cmvn_mean) return -1;
  }
  if (c->anti_ivct_fn) {
    // Emptying the pool first means a repeated update does not keep the former anti-speakers.
    qsk_delete_ivct_queue(&c->anti_pool);
    if ((rc = qsk_vp::LoadItem(loader, &c->anti_pool, qsk_source_read_anti, c->anti_ivct_fn)) != 0) {
      QSK_LOG("load anti ivector failed.\n");
      return -1;
    }
  }
  if ((rc = qsk_ivct_update2(&c->ivector, loader)) != 0) {
    QSK_LOG("update ivector configuration failed.\n");
    return rc;
  }
  // A scorer without its model refuses to score; the rest still serves.
  if (c->use_plda) qsk_plda_cfg_update2(&c->plda, loader);
  return 0;
}

int qsk_vprint_cfg_update(qsk_vprint_cfg *c) { return qsk_vprint_cfg_update2(c, nullptr); }

namespace {

// "a/b/x.cfg" gives "a/b" and "x.cfg" gives ".". The root needs its own case: for "/x.cfg" the
// slash is at 0 and substr would return an empty string.
std::string Directory(const char *path) {
  const std::string p(path);
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

qsk_vprint_cfg *qsk_vprint_cfg_new(const char *path, int is_pack) {
  if (!path) return nullptr;
  auto *c = static_cast<qsk_vprint_cfg *>(std::calloc(1, sizeof(qsk_vprint_cfg)));
  if (!c) return nullptr;
  qsk_vprint_cfg_init(c);
  // Starting at -1 lets each failing branch of the pack chain fall through to the common clean-up
  // at the end.
  int rc = -1;
  qsk_source_loader loader{};
  if (is_pack) {
    c->pack = qsk_rbin2_new();
    static const char kItem[] = "./vprint.cfg.r";
    qsk_rbin2_item *item = nullptr;
    if (!c->pack || qsk_rbin2_read(c->pack, path) != 0) {
      QSK_LOG("read rbin file %s failed.\n", path);
    } else if (!(item = qsk_rbin2_get2(c->pack, kItem, static_cast<int>(sizeof kItem - 1)))) {
      // "pwd" is defined before the text is fed, so that the text can refer to it.
      QSK_LOG("%s not found in %s.\n", kItem, path);
    } else if ((c->file = qsk_cfg_file_new()) && qsk_cfg_file_add_var(c->file, "pwd", 3, ".", 1) == 0) {
      rc = qsk_cfg_file_feed2(c->file, item->data->data, item->data->len, c->pack);
    }
    loader = {c->pack, qsk_rbin2_load_file};
  } else {
    c->file = qsk_cfg_file_new_fn2(path, 1);
    rc = c->file ? 0 : -1;
  }
  if (rc == 0) rc = qsk_vprint_cfg_update_local(c, c->file->main);
  // The result is ignored on purpose: without a readable speaker file the configuration still
  // serves, with nobody registered. It runs after the keys are read and before the models are
  // loaded.
  if (rc == 0) qsk_vprint_cfg_set_ivct_path(c, Directory(path).c_str());
  if (rc == 0) rc = qsk_vprint_cfg_update2(c, is_pack ? &loader : nullptr);
  if (rc != 0) {
    // Works on a half-built configuration too, since calloc and init left null whatever was not
    // reached.
    qsk_vprint_cfg_delete(c);
    return nullptr;
  }
  return c;
}

void qsk_vprint_cfg_delete(qsk_vprint_cfg *c) {
  if (!c) return;
  // The clean-up runs while the text and the pack still exist, because the configuration holds
  // pointers into the text. The structure itself goes last.
  qsk_vprint_cfg_clean(c);
  if (c->file) qsk_cfg_file_delete(c->file);
  if (c->pack) qsk_rbin2_delete(c->pack);
  std::free(c);
}

int qsk_vprint_cfg_set_ivct_path(qsk_vprint_cfg *c, const char *directory) {
  // The old path and speakers go first, so no failure below can leave speakers of the former
  // directory registered. The directory argument must therefore not point into train_path.
  std::free(c->train_path);
  c->train_path = nullptr;
  qsk_vprint_register_clear(&c->registers);
  c->register_count = 0;
  if (!directory) return -1;
  const std::string path = std::string(directory) + "/train_ivct.txt";
  c->train_path = strdup(path.c_str());
  if (!c->train_path) return -1;
  // The file is read into a local queue, and its speakers join the configuration only when the
  // whole file was read without error.
  qsk_queue regs{};
  qsk_source src;
  int rc = qsk_source_init_file(&src, c->train_path);
  // A file that cannot be opened skips this block, so only one that opened but did not parse is
  // renamed. In both cases train_path stays set, and a later save can write a new file there.
  if (rc == 0) {
    rc = qsk_source_read_register(&regs, &src);
    qsk_source_clean_file(&src);
    // A damaged file is kept aside: the next save would overwrite it.
    if (rc != 0) {
      const std::string bad = path + ".bad";
      if (std::rename(path.c_str(), bad.c_str()) == 0) QSK_LOG("damaged %s kept as %s.\n", path.c_str(), bad.c_str());
    }
  }
  if (rc != 0) {
    QSK_LOG("train ivctor resource is empty or load train ivector failed.\n");
    return rc;
  }
  qsk_queue_link(&c->registers, &regs);
  // register_count mirrors the queue length and has to be updated whenever the queue changes.
  c->register_count = c->registers.length;
  return 0;
}

int qsk_vprint_cfg_save_registers(qsk_vprint_cfg *c) {
  // The whole queue is written, not just a change, so a speaker missing from registers is missing
  // from the new file as well. train_path comes from qsk_vprint_cfg_set_ivct_path, which must have
  // run before.
  return qsk_vprint_save_registers(c->train_path, &c->registers);
}
