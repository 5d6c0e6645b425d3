// The tone model's wake-up pack for tests: made by tools/tonepack, optionally
// with its configuration text edited by a sed script, packed by the pack
// tool; and audio sequences of the same tool.
#pragma once

#include <string>
#include <vector>

#include "speech/qsk_test_util.h"

namespace wakeuptest {

inline std::string ToneTool() { return std::string(CAM_SOURCE_DIR) + "/tools/tonepack/make_tone_pack.py"; }

// The tool's pack folder, made once per test process.
inline const std::string &TonePackFiles() {
  static qsktest::TempDir dir;
  static bool made = false;
  if (!made) {
    int rc = -1;
    qsktest::Run("'" + ToneTool() + "' '" + dir / "res" + "'", &rc);
    EXPECT_EQ(rc, 0);
    made = true;
  }
  static const std::string res = dir / "res";
  return res;
}

struct TonePack {
  qsktest::TempDir dir;
  // edit: a sed script for the configuration text; add: files packed
  // beside the model's own.
  explicit TonePack(const std::string &edit = "", const std::vector<std::string> &add = {}) {
    int rc = -1;
    qsktest::Run("cp -r '" + TonePackFiles() + "' '" + dir / "res" + "'", &rc);
    EXPECT_EQ(rc, 0);
    for (const std::string &f : add) {
      qsktest::Run("cp '" + f + "' '" + dir / "res" + "'", &rc);
      EXPECT_EQ(rc, 0) << f;
    }
    if (!edit.empty()) {
      qsktest::Run("sed -i '" + edit + "' '" + dir / "res/wakeup.cfg.r" + "'", &rc);
      EXPECT_EQ(rc, 0);
    }
    qsktest::Run(qsktest::PackTool() + " write2 '" + dir / "res" + "' '" + dir / "tone.bin" + "'", &rc);
    EXPECT_EQ(rc, 0);
  }
  std::string Path() const { return dir / "tone.bin"; }
  // A WAV file of a tone-tool sequence (items do, mi, so, sil, noise).
  std::string Wav(const std::string &seq, const std::string &name = "a.wav") const {
    int rc = -1;
    qsktest::Run("'" + ToneTool() + "' --wav '" + dir / name + "' '" + seq + "'", &rc);
    EXPECT_EQ(rc, 0);
    return dir / name;
  }
  // The 16-bit PCM of such a sequence (the tool writes a 44-byte header).
  std::string Audio(const std::string &seq) const { return qsktest::ReadFile(Wav(seq)).substr(44); }
};

}  // namespace wakeuptest
