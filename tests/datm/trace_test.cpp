// Trace lines of the parameter bus: silent at start, the line format, the
// per-module switch and the dump of a request.
#include <gtest/gtest.h>

#include <cinttypes>
#include <regex>
#include <string>

#include "bus_fixture.h"
#include "trace_ring.h"

namespace {

using namespace datmtest;

// Checks what the bus writes to the trace by running real requests against a live provider task
// and reading the lines back from the memory ring. Each module has a mask of level bits in a
// global table; a test sets a mask, submits, then takes the ring's text. Taking empties the ring,
// so a later take shows just what came since. The table outlives the fixture, so it is zeroed
// after each test to keep the next one silent.
class BusTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBus();
    StartTraceRing();
    task_.Start();
    RegisterRange(kQueueA, 2, 24, kProv1);
    ASSERT_EQ(0u, DATMRegisterObserver(3, FakeObserver<1>));
  }
  void TearDown() override {
    // The provider stops first, so no request is being served while the registry, masks and ring
    // are taken down.
    task_.Stop();
    DATMClearRegistry();
    for (auto& m : m_stDATMTrace.aulMask) m = 0;
    TRACE_Reset();
  }
  ProviderTask task_{kQueueA};
};

TEST_F(BusTraceTest, SilentUntilAModuleIsSwitchedOn) {
  std::vector<u32> v = {1, 2};
  EXPECT_EQ(0u, Submit(true, {2, 3}, &v));
  EXPECT_EQ("", TakeTrace());

  // Only the Msg module, only INFO: its lines and nothing else.
  m_stDATMTrace.aulMask[DATM_MOD_MSG] = DATM_TRACE_INFO;
  EXPECT_EQ(0u, Submit(true, {2, 3}, &v));
  std::string trace = TakeTrace();
  // The number and the address vary between builds and runs, so the pattern accepts any digits
  // there.
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(^\[DATMSynMessageSnd\]\[\d+\]\[INFO\]: start SendMessage!\(Oper=0x[0-9a-f]+\)\r\n)")))
      << trace;
  EXPECT_NE(std::string::npos, trace.find("[INFO]: end SendMessage && semwait!\r\n"));
  EXPECT_NE(std::string::npos, trace.find("[DATMSynMessageRcv]"));
  EXPECT_NE(std::string::npos, trace.find("[INFO]: sempost!\r\n"));
  EXPECT_EQ(std::string::npos, trace.find("Create Oper"));
  EXPECT_EQ(std::string::npos, trace.find("[DETAIL]"));
}

TEST_F(BusTraceTest, PacketDetailDumpsTheRequestBeforeSending) {
  m_stDATMTrace.aulMask[DATM_MOD_PACKET] = DATM_TRACE_DETAIL;
  // The dump is expected to show the addresses of a and b themselves, so both must outlive the
  // request.
  u32 a = 5, b = 6;
  ContentValue* c = nullptr;
  ASSERT_EQ(0u, CONTENT_ValueCreate(&c));
  CONTENT_ValuePut(c, 2, &a, 4);
  CONTENT_ValuePut(c, 3, &b, 4);
  ASSERT_EQ(0u, CONTENT_ProviderUpdate(c));
  // Ids 2 and 3 belong to one provider, so a single operation carries both. It stays readable
  // until the value is freed below.
  OperNode* op = c->pstOperList;
  char block[1024];
  // Built after the update because the operation's address is not known earlier. Err and Ret are 0
  // as nothing has been sent at the time of the dump, and the Data list is empty because both ids
  // have moved into the operation.
  std::snprintf(block, sizeof block,
                "<CONTENT>\r\n\t[Err]0x0[/Err]\r\n\t[Ret]0x0[/Ret]\r\n\t</Oper><0>\r\n\t\t[QID]6[/QID]\r\n"
                "\t\t[Type]0[/Type]\r\n\t\t[Addr]0x%" PRIxPTR "[/Addr]\r\n\t\t[Err]0x0[/Err]\r\n\t\t[Ret]0x0[/Ret]\r\n"
                "\t\t[Args][Content]0x%" PRIxPTR "\r\n\t\t<Oper--DataNode>\r\n\t\t      [ID]  [pValue]     [Len]\r\n"
                "\t\t%10d%9" PRIxPTR "h%10d\r\n\t\t%10d%9" PRIxPTR "h%10d\r\n\t\t</Oper--DataNode>\r\n"
                "\t\t<Oper--ObsNode>\r\n\t\t%9" PRIxPTR "h\r\n\t\t</Oper--ObsNode>\r\n\t</Oper><0>\r\n"
                "\t<Data>\r\n\t\t      [ID]  [pValue]     [Len]\r\n\t</Data>\r\n</CONTENT>\r\n",
                reinterpret_cast<UPTR>(kProv1.pfnUpdate), BSP_PtrToWord(op), 2, BSP_PtrToWord(&a), 4, 3,
                BSP_PtrToWord(&b), 4, reinterpret_cast<UPTR>(FakeObserver<1>));
  std::string trace = TakeTrace();
  EXPECT_NE(std::string::npos, trace.find(block)) << trace;
  // Per-node detail of the split, and no INFO lines.
  EXPECT_NE(std::string::npos, trace.find("[DETAIL]: \tadd datanode to opernode!"));
  EXPECT_NE(std::string::npos, trace.find("[DETAIL]: \t\tadd obs to oper!"));
  EXPECT_EQ(std::string::npos, trace.find("[INFO]"));
  CONTENT_ValueFree(c);
  EXPECT_NE(std::string::npos, TakeTrace().find("[DETAIL]: \t\tfree Oper(0x"));
}

TEST_F(BusTraceTest, LevelNamesAndLineFormat) {
  EXPECT_STREQ("ERR", DATMTraceLevelName(1));
  EXPECT_STREQ("INFO", DATMTraceLevelName(2));
  EXPECT_STREQ("DETAIL", DATMTraceLevelName(4));
  // Levels are single bits; 3 is ERR and INFO together and matches neither name.
  EXPECT_STREQ("UNKNOW", DATMTraceLevelName(3));
  EXPECT_EQ(-1, DATMTraceMaskInfo(nullptr));
  // No mask is set in this test, yet both lines must appear: the print itself does not filter by
  // mask. It also adds the line end.
  DATMTracePrint("F", 1, DATM_TRACE_DETAIL, "n=%d", 5);
  DATMTracePrint("G", 2, 3, "odd level");
  EXPECT_EQ("[F][1][DETAIL]: n=5\r\n[G][2][UNKNOW]: odd level\r\n", TakeTrace());
}

}  // namespace
