// The configuration providers behind the parameter bus, as the CFGPVD task
// serves them: a fresh configuration (reset to defaults) on a fresh board,
// the providers registered and a thread serving queue 5, with one-value
// update and query helpers.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "cfg_fixture.h"
#include "cfg_provider_task.h"
#include "datm/datm_center.h"
#include "datm/datm_provider.h"
#include "datm/datm_provider_cfg.h"
#include "runtime/bsp_msg.h"

class CfgBusTest : public CfgTest {
 protected:
  void SetUp() override {
    CfgTest::SetUp();
    DATM_Init();
    DATMClearRegistry();
    u32 id = BSP_NO_QUEUE;
    ASSERT_EQ(0u, q_create("CFGPVD", 100, 0, &id));
    savedQueue_ = m_ulQueueIDs[DATM_CFGPVD_QUEUE];
    m_ulQueueIDs[DATM_CFGPVD_QUEUE] = id;
    cfgtest::Captured([] { DATM_CfgReset(); });
    cfgtest::PeerCallClear();
    task_.Start();
  }
  void TearDown() override {
    task_.Stop();
    q_delete(m_ulQueueIDs[DATM_CFGPVD_QUEUE]);
    m_ulQueueIDs[DATM_CFGPVD_QUEUE] = savedQueue_;
    DATMClearRegistry();
    CfgTest::TearDown();
  }
  // One-value update and query (output captured).
  static u32 Update(u32 id, const void* value, u32 len) {
    u32 rc = 0;
    cfgtest::Captured([&] {
      u32 ids[] = {id};
      void* values[] = {const_cast<void*>(value)};
      u32 lens[] = {len};
      rc = DATM_UpdateProvider(1, ids, values, lens);
    });
    return rc;
  }
  static u32 UpdateU32(u32 id, u32 v) { return Update(id, &v, 4); }
  static u32 UpdateText(u32 id, const std::string& text, u32 field = 64) {
    std::vector<char> buf(field, 0);
    std::copy(text.begin(), text.end(), buf.begin());
    return Update(id, buf.data(), field);
  }
  static u32 Query(u32 id, void* buffer, u32 len) {
    u32 rc = 0;
    cfgtest::Captured([&] {
      u32 ids[] = {id};
      void* bufs[] = {buffer};
      u32 lens[] = {len};
      rc = DATM_QueryProvider(1, ids, bufs, lens);
    });
    return rc;
  }
  static bool Called(const std::string& call) {
    auto log = cfgtest::PeerCallLog();
    return std::find(log.begin(), log.end(), call) != log.end();
  }

  CfgProviderTask task_;
  u32 savedQueue_ = BSP_NO_QUEUE;
};
