// Synchronous provider messages: the semaphore pool, sends that fail,
// receives without a handle, signals during the wait, and stalled providers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "bus_fixture.h"
#include "trace_ring.h"

namespace {

using namespace datmtest;

// Drives the blocking send of the bus from both ends: a request becomes a message on the
// provider's queue, and its sender sleeps on a node from a shared semaphore pool until the
// provider has answered. Tests hold the provider back with a gate or a delay to look at the
// waiting state. The pool is judged through its debug text, which a test compares whole or takes
// apart. The gate has to open before a sender is joined, since a waiting sender cannot return
// earlier.
class SynMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBus();
    RegisterRange(kQueueA, 2, 24, kProv1);
  }
  void TearDown() override {
    DATMClearRegistry();
    TRACE_Reset();
  }
  static std::string PoolText() {
    char text[2048];
    EXPECT_EQ(0, DATMMsgDebugSemPoolInfo(text, sizeof text));
    return text;
  }
  static u32 Total() {
    char text[2048];
    DATMMsgDebugSemPoolInfo(text, sizeof text);
    u32 total = 0;
    std::sscanf(std::strstr(text, "<Total>"), "<Total>%u", &total);
    return total;
  }
};

TEST_F(SynMsgTest, NineWaitingSendersGrowThePoolToNine) {
  // The pool may already hold more than nine nodes, so later checks use the larger of the two.
  // With 12 before, 12 in total and 3 free are expected; with 1 before, 9 and 0.
  const u32 before = Total();
  ProviderTask task(kQueueA);
  std::atomic<bool> gate{false};
  task.Start(&gate);
  std::vector<std::thread> senders;
  std::atomic<u32> failures{0};
  for (u32 i = 0; i < 9; ++i) {
    senders.emplace_back([i, &failures] {
      std::vector<u32> v = {i};
      // Sender i writes value i to id 2 + i, so ids 2 to 10 each get their own value and a
      // mixed-up answer shows in the store.
      if (Submit(true, {2 + i}, &v) != 0) ++failures;
    });
  }
  // All nine wait at once before the provider takes the first.
  while (q_msgnum(m_ulQueueIDs[kQueueA]) < 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string waiting = PoolText();
  // Holds because a sender has its node before its message is in the queue; nine queued messages
  // mean nine nodes taken.
  EXPECT_NE(std::string::npos, waiting.find("<Free>" + std::to_string(std::max(before, 9u) - 9) + "</Free>"));
  gate = true;
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(0u, failures.load());
  EXPECT_EQ(9u, task.Received());
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(i, Store()[2 + i]);

  // Afterwards every node is free again; eight addresses to a line.
  const u32 total = std::max(before, 9u);
  std::string text = PoolText();
  std::ostringstream head;
  head << "<SemPool>\r\n\t<Total>" << total << "</Total>\r\n\t<Free>" << total << "</Free>\r\n\t<SemList>\r\n\t\t";
  EXPECT_EQ(0u, text.find(head.str())) << text;
  const std::string tail = "\r\n\t</SemList>\r\n</SemPool>\r\n";
  // Guards the unsigned subtractions below, which would wrap on a shorter text.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
  std::string list = text.substr(head.str().size(), text.size() - head.str().size() - tail.size());
  std::vector<u32> perLine;
  size_t pos = 0;
  // Splits the list at its line breaks and counts addresses by their closing h, which no hex digit
  // can be mistaken for. The last line has no break after it, so it is counted before the loop
  // ends.
  for (;;) {
    size_t end = list.find("\r\n\t\t", pos);
    std::string line = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    u32 n = 0;
    for (char ch : line) n += ch == 'h';
    perLine.push_back(n);
    if (end == std::string::npos) break;
    pos = end + 4;
  }
  if (total == 9) {
    EXPECT_EQ((std::vector<u32>{8, 1}), perLine);
  }
  u32 sum = 0;
  for (u32 n : perLine) sum += n;
  EXPECT_EQ(total, sum);
}

TEST_F(SynMsgTest, SendThatCannotBeQueuedGivesTheNodeBack) {
  const std::string before = PoolText();
  OperNode oper;
  std::memset(&oper, 0, sizeof oper);
  for (u32 dst : {kQueueA, 30u}) {  // no queue at 6 now; 30 is no index at all
    DATM_S_SYN_MSG msg = {dst, CONTENT_MSG_PROVIDER, 0, BSP_PtrToWord(&oper), sizeof oper};
    EXPECT_EQ(0x40000008u, DATMSynMessageSnd(&msg));
  }
  // The whole text is compared, so the counts, the addresses and their order must all be as
  // before.
  EXPECT_EQ(before, PoolText());
  EXPECT_EQ(0x40000001u, DATMSynMessageSnd(nullptr));
  // The same through a request: its failure is 2, and nothing applied.
  std::vector<u32> v = {5};
  EXPECT_EQ(2u, Submit(true, {2}, &v));
  EXPECT_EQ(0u, Store()[2]);
}

TEST_F(SynMsgTest, ReceiveWithoutHandleReleasesNobody) {
  BSP_S_MSG msg = {0, CONTENT_MSG_PROVIDER, 0, 0, 0};
  DATM_S_SEM_NODE* node = nullptr;
  EXPECT_EQ(0x40000001u, DATMSynMessageRcv(&msg, &node));
  EXPECT_EQ(nullptr, node);
  EXPECT_EQ(0x40000001u, DATMSynMessageRcv(nullptr, &node));
  EXPECT_EQ(2u, CONTENT_ContentProcess(&msg));
  EXPECT_EQ(0x40000001u, DATMSynMessageRelease(nullptr));
  EXPECT_EQ(0x40000001u, DATMSemPoolGet(nullptr, &node));
  EXPECT_EQ(0x40000001u, DATMSemPoolPut(m_hDmSem, nullptr));
  // A real buffer, so that the zero size alone causes the second refusal.
  char small[1];
  EXPECT_EQ(-1, DATMMsgDebugSemPoolInfo(nullptr, 10));
  EXPECT_EQ(-1, DATMMsgDebugSemPoolInfo(small, 0));
}

// Has to be a real function: SIGUSR1's default action would end the process, and an ignored signal
// would not interrupt the wait.
void NoopHandler(int) {}

TEST_F(SynMsgTest, SignalDuringTheWaitDoesNotReleaseTheSender) {
  StartTraceRing();
  struct sigaction sa, old;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = NoopHandler;  // no SA_RESTART: the wait sees EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));

  ProviderTask task(kQueueA);
  std::atomic<bool> gate{false};
  task.Start(&gate);
  std::atomic<bool> done{false};
  std::atomic<pthread_t> self{};
  u32 rc = 99;
  std::thread sender([&] {
    // Stored before the request goes out, so once the queue shows the message the main thread can
    // read a valid id.
    self = pthread_self();
    std::vector<u32> v = {77};
    rc = Submit(true, {2}, &v);
    done = true;
  });
  while (q_msgnum(m_ulQueueIDs[kQueueA]) < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 5; ++i) {
    pthread_kill(self.load(), SIGUSR1);
    // Pending signals of the same number merge, so the pause gives each one time to arrive
    // separately.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // With the gate still closed, a finished sender could only mean that an interrupted wait was
  // taken for an answer.
  EXPECT_FALSE(done.load());
  gate = true;
  sender.join();
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(77u, Store()[2]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_NE(std::string::npos, TakeTrace().find("ERROR: Sem Wait Err! (Sem="));
}

TEST_F(SynMsgTest, StalledProviderIsTracedAndStillWaitedFor) {
  StartTraceRing();
  DATMSynMsgSetStallTraceMs(20);
  // 150 ms leaves ample room for the reports at 20 and 40 ms, and the request must still succeed
  // after them.
  Setups()[1].delayMs = 150;
  ProviderTask task(kQueueA);
  task.Start();
  std::vector<u32> v = {3};
  EXPECT_EQ(0u, Submit(true, {2}, &v));
  EXPECT_EQ(3u, Store()[2]);
  std::string trace = TakeTrace();
  EXPECT_NE(std::string::npos, trace.find("[ERR]: provider of queue 6 has not answered for 20 ms, still waiting!"))
      << trace;
  EXPECT_NE(std::string::npos, trace.find("has not answered for 40 ms"));
}

}  // namespace
