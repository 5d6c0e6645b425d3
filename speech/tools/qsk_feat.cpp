// qsk_feat: runs a configured feature front end over raw PCM (16-bit
// little-endian mono) and writes the frames as an HTK parameter file, so
// outside tools can check them.
//
//   qsk_feat [--section NAME] [--chunk BYTES] [--print-cfg] [--f0 FILE] CFG PCM OUT
//
// CFG is a configuration text; the front-end keys are read from its main
// section or from the named sub-section. PCM is fed in blocks of --chunk
// bytes (default 320). With "use_f0", --f0 writes the pitch tracker's f0
// list ("f0" and one value per 10 ms frame, 0 unvoiced). Exit status 0 on success, 1 on bad use, 2 on a
// configuration error, 3 when a file cannot be read or written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/core/qsk_os.h"
#include "qsk/vite/f0/qsk_f0.h"
#include "qsk/vite/parm/qsk_parm.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qsk_feat [--section NAME] [--chunk BYTES] [--print-cfg] [--f0 FILE] CFG PCM OUT\n");
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string section, f0_path;
  int chunk = 320;
  bool print_cfg = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (!std::strcmp(argv[i], "--section") && i + 1 < argc) section = argv[++i];
    else if (!std::strcmp(argv[i], "--chunk") && i + 1 < argc) chunk = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--print-cfg")) print_cfg = true;
    else if (!std::strcmp(argv[i], "--f0") && i + 1 < argc) f0_path = argv[++i];
    else return Usage();
  }
  if (argc - i != 3 || chunk < 1) return Usage();
  const char *cfg_path = argv[i], *pcm_path = argv[i + 1], *out_path = argv[i + 2];

  qsk_cfg_file *file = qsk_cfg_file_new();
  if (!file || qsk_cfg_file_feed_fn(file, cfg_path) != 0) {
    std::fprintf(stderr, "qsk_feat: cannot read configuration %s\n", cfg_path);
    qsk_cfg_file_delete(file);
    return 3;
  }
  qsk_local_cfg *lc = file->main;
  if (!section.empty()) lc = qsk_local_cfg_find_lc(lc, section.c_str(), static_cast<int>(section.size()));
  qsk_parm_cfg cfg;
  qsk_parm_cfg_init(&cfg);
  int rc = 0;
  qsk_parm *parm = nullptr;
  if (!lc || qsk_parm_cfg_update_local(&cfg, lc) || qsk_parm_cfg_update(&cfg) ||
      !(parm = qsk_parm_new(&cfg, nullptr))) {
    std::fprintf(stderr, "qsk_feat: bad front-end configuration\n");
    rc = 2;
  }
  if (rc == 0 && print_cfg) qsk_parm_cfg_print(&cfg);
  int len = 0;
  char *pcm = rc == 0 ? file_read_buf(pcm_path, &len) : nullptr;
  if (rc == 0 && !pcm) {
    std::fprintf(stderr, "qsk_feat: cannot read %s\n", pcm_path);
    rc = 3;
  }
  if (rc == 0) {
    qsk_queue out;
    std::memset(&out, 0, sizeof out);
    qsk_parm_set_output_queue(parm, &out);
    for (int off = 0; off < len; off += chunk) qsk_parm_feed2(parm, 0, pcm + off, len - off < chunk ? len - off : chunk);
    qsk_parm_feed2(parm, 1, nullptr, 0);
    std::string kind(cfg.target_kind, static_cast<size_t>(cfg.target_kind_len));
    const int period = static_cast<int>(cfg.window_step);
    if (qsk_feature_queue_write(&out, out_path, period, kind.c_str()) != 0) {
      std::fprintf(stderr, "qsk_feat: cannot write %s\n", out_path);
      rc = 3;
    } else {
      std::printf("frames=%d size=%d\n", out.length,
                  out.head ? qsk_vector_len(qsk_feature_of_q(out.head)->rv) : 0);
    }
    if (rc == 0 && !f0_path.empty()) {
      FILE *f = parm->f0 ? std::fopen(f0_path.c_str(), "w") : nullptr;
      if (f) qsk_f0_print_file(parm->f0, f);
      if (!f || std::fclose(f) != 0) {
        std::fprintf(stderr, "qsk_feat: no f0 list for %s\n", f0_path.c_str());
        rc = 3;
      }
    }
    qsk_queue_node *n;
    while ((n = qsk_queue_pop(&out)) != nullptr) qsk_feature_push_back(qsk_feature_of_q(n));
  }
  std::free(pcm);
  qsk_parm_delete(parm);
  qsk_parm_cfg_clean(&cfg);
  qsk_cfg_file_delete(file);
  return rc;
}
