// A configured front end for tests: configuration text in, frames out.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/parm/qsk_parm.h"

namespace qsktest {

using Frames = std::vector<std::vector<double>>;

// Keeps the return codes of the configuration steps; p is null when one
// failed. Checks at the end that every pooled record went back.
struct ConfiguredFrontEnd {
  qsk_cfg_file *file = nullptr;
  qsk_parm_cfg cfg;
  qsk_parm *p = nullptr;
  qsk_queue q;
  int rc_local = -1, rc_update = -1;

  explicit ConfiguredFrontEnd(const std::string &text) {
    file = qsk_cfg_file_new();
    qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size()));
    qsk_parm_cfg_init(&cfg);
    rc_local = qsk_parm_cfg_update_local(&cfg, file->main);
    if (rc_local == 0) rc_update = qsk_parm_cfg_update(&cfg);
    if (rc_update == 0) p = qsk_parm_new(&cfg, nullptr);
    std::memset(&q, 0, sizeof q);
    if (p) qsk_parm_set_output_queue(p, &q);
  }
  ~ConfiguredFrontEnd() {
    if (p) {
      qsk_parm_reset(p);
      EXPECT_EQ(p->feature_hoard.use_length, 0);
      qsk_parm_delete(p);
    }
    qsk_parm_cfg_clean(&cfg);
    qsk_cfg_file_delete(file);
  }
  ConfiguredFrontEnd(const ConfiguredFrontEnd &) = delete;
  ConfiguredFrontEnd &operator=(const ConfiguredFrontEnd &) = delete;

  void Feed(const std::vector<short> &pcm, int is_end = 0) {
    qsk_parm_feed(p, is_end, pcm.data(), static_cast<int>(pcm.size()));
  }
  // Drains the output queue: rv of each frame; the first index in *first.
  Frames Take(int *first_index = nullptr) {
    Frames out;
    qsk_queue_node *n;
    while ((n = qsk_queue_pop(&q)) != nullptr) {
      qsk_feature *f = qsk_feature_of_q(n);
      if (first_index && out.empty()) *first_index = f->index;
      out.emplace_back(f->rv + 1, f->rv + 1 + qsk_vector_len(f->rv));
      qsk_feature_push_back(f);
    }
    return out;
  }
};

// Two tones over deterministic noise whose level changes every 50 ms, so
// that every band carries energy and frames differ.
inline std::vector<short> NoisyTones(int samples) {
  std::vector<short> pcm(samples);
  unsigned s = 7;
  for (int i = 0; i < samples; ++i) {
    s = s * 1103515245u + 12345u;
    const double noise = static_cast<int>((s >> 16) & 0x7fff) - 16384;
    pcm[i] = static_cast<short>(3000 * std::sin(i * 0.11) + 2000 * std::sin(i * 0.53) + noise / (4 + (i / 800) % 5));
  }
  return pcm;
}

// Lines of numbers printed by a command (a numpy reference).
inline Frames ReadRows(const std::string &text) {
  Frames out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    std::vector<double> row;
    for (double v; cells >> v;) row.push_back(v);
    out.push_back(row);
  }
  return out;
}

}  // namespace qsktest
