// Test helpers for the configuration: a fresh board per test with the
// configuration record, the media record, the index, the neighbour-call log
// and the product model reset. A fixture of a component above links its own
// entries of the neighbour calls in LinkPeers.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cfg_peer_log.h"
#include "datm/datm_cfg.h"
#include "datm/datm_cfg_peers.h"
#include "datm/datm_default.h"
#include "datm/datm_media.h"
#include "support/board_fixture.h"
#include "support/command_output.h"
#include "sysm/sysm_cfgfile.h"
#include "sysm/sysm_model.h"

namespace cfgtest {

inline void NoSleep(u32) {}

// Runs f with stdout captured and returns what it printed.
template <typename F>
std::string Captured(F f) {
  return StdoutOf(f);
}

// Output of a shell command.
inline std::string Sh(const std::string& cmd) { return CommandOutput(cmd); }

// Replaces the first occurrence of from in text.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace cfgtest

class CfgTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    std::memset(&g_stDatmCfgInfo, 0, sizeof g_stDatmCfgInfo);
    std::memset(&g_MediaInfo, 0, sizeof g_MediaInfo);
    DATM_ResetCfgPeers();
    cfgtest::LogPeerCalls();
    LinkPeers();
    DATM_SetSleepHook(cfgtest::NoSleep);
    m_bIsParkingStart = 0;
    g_ProductModel = SYSM_MODEL_TARN2S_LITE;
    ASSERT_EQ(0u, SYSM_CfgInitInnerIndex());
  }
  virtual void LinkPeers() {}
  void TearDown() override {
    DATM_SetSleepHook(nullptr);
    BoardTest::TearDown();
  }
  std::string CfgPath() const { return Path("/usr/cfg/configparam.xml"); }
  std::string CfgText() const { return ReadFile(CfgPath()); }
  // The file's inode: a save replaces the file, so a new inode means a save.
  ino_t CfgInode() const {
    struct stat st {};
    return ::stat(CfgPath().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string CmdLog() const { return ReadFile(Path("/board/log/cmd.log")); }
};
