// Trace print: the ring "DebugFile", its limits and counters, and the drain
// to the session that switched trace output on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/bsp_msg.h"
#include "shell/mem_file.h"
#include "shell/shell_fixture.h"
#include "shell/trace.h"
#include "shell/trace_state.h"

namespace {

class TraceTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(0u, q_create("MDBG", 100, 0, &queue_));
    saved_ = m_ulQueueIDs[BSP_QUEUE_MDBG];
    m_ulQueueIDs[BSP_QUEUE_MDBG] = queue_;
  }
  void TearDown() override {
    BSP_S_MSG msg;
    while (ReceiveMessage(BSP_QUEUE_MDBG, BSP_MSG_NOWAIT, 0, &msg) == 0) std::free(BSP_WordToPtr<void>(msg.slParam1));
    m_ulQueueIDs[BSP_QUEUE_MDBG] = saved_;
    q_delete(queue_);
    SessionTest::TearDown();
  }
  // Runs one drain round and hands its message to the session side, as MDBG
  // does. Returns what the client received.
  std::string DrainToClient() {
    if (TRACE_DrainOnce() == 0) return "";
    BSP_S_MSG msg;
    EXPECT_EQ(0u, ReceiveMessage(BSP_QUEUE_MDBG, BSP_MSG_NOWAIT, 0, &msg));
    EXPECT_EQ(TELNET_TRACE_OUTPUT, msg.usMsgID);
    EXPECT_EQ(static_cast<u32>(session_->slSocket) & 0xFFFF, msg.usSubMsgID);
    EXPECT_EQ(static_cast<u32>(BSP_QUEUE_MDBG), msg.ulSrcQueueIdx);
    TELNET_HandleMessage(msg);
    return DrainSocket(client_, 10);
  }
  u32 queue_ = BSP_NO_QUEUE;
  u32 saved_ = BSP_NO_QUEUE;
};

TEST_F(TraceTest, BeforeSetupTracingIsOffAndNothingIsStored) {
  TRACE_Reset();
  EXPECT_EQ(1u, TracePrintf("early %d", 1));
  EXPECT_EQ(nullptr, m_pStreamFile);
  ASSERT_EQ(0u, TRACE_Setup());
  EXPECT_EQ(0u, MEMFILE_RecordCount(m_pStreamFile));
  EXPECT_EQ(20u, m_ulCurrenctIdleNum);
  EXPECT_EQ(0u, TracePrintf("now %d", 2));
  EXPECT_EQ(1u, MEMFILE_RecordCount(m_pStreamFile));
  // A second set-up keeps the ring and only switches tracing on.
  m_bDebugTraceFlag = 0;
  ASSERT_EQ(0u, TRACE_Setup());
  EXPECT_EQ(1u, m_bDebugTraceFlag.load());
  EXPECT_EQ(1u, MEMFILE_RecordCount(m_pStreamFile));
}

TEST_F(TraceTest, RingKeeps255RecordsOfAtMost255Characters) {
  std::string longLine(300, 'L');
  EXPECT_EQ(0u, TracePrintf("%s", longLine.c_str()));
  EXPECT_EQ(300u, m_ulMaxTraceLen);
  for (int i = 1; i < 300; ++i) EXPECT_EQ(0u, TracePrintf("line %03d", i));
  EXPECT_EQ(255u, MEMFILE_RecordCount(m_pStreamFile));
  // A full ring drops lines without counting them as lost.
  EXPECT_EQ(0u, m_ulLostTraceCount);

  char rec[MEMFILE_RECORD_SIZE];
  ASSERT_EQ(255u, MEMFILE_ReadRecord(m_pStreamFile, rec, sizeof rec));
  EXPECT_EQ(std::string(255, 'L'), rec);
  std::string last;
  while (MEMFILE_ReadRecord(m_pStreamFile, rec, sizeof rec) > 0) last = rec;
  EXPECT_EQ("line 254", last);
  // Formatting stops at 2000 characters.
  std::string huge(5000, 'H');
  EXPECT_EQ(0u, TracePrintf("%s", huge.c_str()));
  EXPECT_EQ(2000u, m_ulMaxTraceLen);
}

TEST_F(TraceTest, NoFreeBufferCountsTheLineAsLost) {
  std::vector<char*> held;
  while (char* b = TRACE_TakeBuffer()) held.push_back(b);
  EXPECT_EQ(20u, held.size());
  u32 lostBefore = m_ulLostTraceCount;
  EXPECT_EQ(1u, TracePrintf("no buffer"));
  EXPECT_EQ(lostBefore + 1, m_ulLostTraceCount);
  EXPECT_EQ(0u, MEMFILE_RecordCount(m_pStreamFile));
  for (char* b : held) TRACE_GiveBuffer(b);
  EXPECT_EQ(0u, TracePrintf("buffer again"));
}

TEST_F(TraceTest, TraceInfoShowsCounters) {
  TracePrintf("%s", std::string(42, 'x').c_str());
  std::string out = Dispatch("trace traceinfo");
  EXPECT_NE(std::string::npos, out.find("TraceInfo: \r\n Out Flag = 1, Record MaxTraceLen = 42 \r\n"));
  EXPECT_NE(std::string::npos, out.find(" LostTraceCount = 0, Current IdleNum = 20 TraceBuf = 0x"));
  for (const char* row : {"\r\n 00    0x", "\r\n 04    0x", "\r\n 24    0x"})
    EXPECT_NE(std::string::npos, out.find(row)) << row;
}

TEST_F(TraceTest, DrainSendsRingToTheTraceSessionInBlocks) {
  // Nothing goes out before "trace on".
  for (int i = 0; i < 300; ++i) TracePrintf("\r\n[%s][%d][Debug]:tick %03d", "Worker", 7, i);
  EXPECT_EQ(0u, TRACE_DrainOnce());
  Dispatch("trace on");

  std::string all;
  int rounds = 0;
  for (std::string got; !(got = DrainToClient()).empty(); ++rounds) {
    // One block holds fewer than 4096 characters plus its last record.
    EXPECT_LT(got.size(), 4096u + 2 * 255 + 64);
    all += got;
  }
  EXPECT_GT(rounds, 1);
  EXPECT_NE(std::string::npos, all.find("[Worker][7][Debug]:tick 000\r\n"));
  EXPECT_NE(std::string::npos, all.find("[Worker][7][Debug]:tick 254\r\n"));
  EXPECT_EQ(std::string::npos, all.find("tick 255"));
  EXPECT_NE(std::string::npos, all.find("\n\rmain-> "));

  // Once the session is gone the drain switches output off.
  TracePrintf("after");
  TELNET_CloseAllSessions();
  EXPECT_EQ(0u, TRACE_DrainOnce());
  EXPECT_EQ(0u, m_stTraceFlagList.ulOn);
}

TEST_F(TraceTest, ComponentLevelsGateTheirTraces) {
  struct {
    u8 level;
    u32 records;  // two per written trace: prefix and message
  } cases[] = {{TRACE_LEVEL_OFF, 0}, {TRACE_LEVEL_ERROR, 2}, {TRACE_LEVEL_DEBUG, 4}, {TRACE_LEVEL_ALL, 6}};
  char rec[MEMFILE_RECORD_SIZE];
  for (auto& c : cases) {
    while (MEMFILE_ReadRecord(m_pStreamFile, rec, sizeof rec) > 0) {
    }
    u8 myLevel = c.level;
    TRACE_ERROR(myLevel, "e%d", 1);
    TRACE_DEBUG(myLevel, "d%d", 2);
    TRACE_ALL(myLevel, "a%d", 3);
    EXPECT_EQ(c.records, MEMFILE_RecordCount(m_pStreamFile)) << int(c.level);
  }
  MEMFILE_ReadRecord(m_pStreamFile, rec, sizeof rec);
  EXPECT_NE(std::string::npos, std::string(rec).find("][Error]:"));
}

}  // namespace
