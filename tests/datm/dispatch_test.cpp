// Requests through real provider tasks on their own queues: the split per
// provider function, the dispatch order, observers, failures in the middle,
// the public query/update calls, and a long random run that must give every
// block back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "datm/datm_provider.h"

namespace {

using namespace datmtest;
using Events = std::vector<std::string>;

// Three providers on three tasks, over the id ranges of the program's web
// (2-24), media (27-64) and system (72-88) providers.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBus();
    start_ = Counts();
    a_ = std::make_unique<ProviderTask>(kQueueA);
    b_ = std::make_unique<ProviderTask>(kQueueB);
    c_ = std::make_unique<ProviderTask>(kQueueC);
    a_->Start();
    b_->Start();
    c_->Start();
    RegisterRange(kQueueA, 2, 24, kProv1);
    RegisterRange(kQueueB, 27, 64, kProv2);
    RegisterRange(kQueueC, 72, 88, kProv3);
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    c_.reset();
    DATMClearRegistry();
    EXPECT_EQ(start_, Counts()) << "every block back in its pool";
  }
  u32 Messages() const { return a_->Received() + b_->Received() + c_->Received(); }

  PoolCounts start_{};
  std::unique_ptr<ProviderTask> a_, b_, c_;
};

TEST_F(DispatchTest, OneOperationPerProviderFunctionInArrayOrder) {
  struct Case {
    std::vector<u32> ids;
    Events events;
  } cases[] = {
      {{}, {}},
      {{2, 3}, {"P1 U 2,3"}},
      {{2, 28}, {"P1 U 2", "P2 U 28"}},
      // The provider whose last id stands earliest goes first.
      {{28, 2, 29}, {"P1 U 2", "P2 U 28,29"}},
      {{72, 28, 2, 73}, {"P2 U 28", "P1 U 2", "P3 U 72,73"}},
  };
  for (const Case& c : cases) {
    u32 before = Messages();
    std::vector<u32> values(c.ids.size(), 7);
    EXPECT_EQ(0u, Submit(true, c.ids, &values));
    EXPECT_EQ(c.events, TakeLog());
    EXPECT_EQ(c.events.size(), Messages() - before);
    for (u32 id : c.ids) EXPECT_EQ(7u, Store()[id]);
  }
}

TEST_F(DispatchTest, QueryWritesIntoTheCallersBuffers) {
  Store()[5] = 55;
  Store()[40] = 4040;
  Store()[75] = 7575;
  std::vector<u32> values;
  EXPECT_EQ(0u, Submit(false, {40, 5, 75}, &values));
  EXPECT_EQ((std::vector<u32>{4040, 55, 7575}), values);
  EXPECT_EQ((Events{"P2 Q 40", "P1 Q 5", "P3 Q 75"}), TakeLog());
}

TEST_F(DispatchTest, FailureInTheSecondOperationLeavesTheFirstAndSkipsTheThird) {
  Setups()[2].failId = 30;
  Setups()[2].failCode = 0x170043;
  ContentValue* content = nullptr;
  std::vector<u32> values = {1, 2, 3, 4};
  EXPECT_EQ(0x170043u, Submit(true, {2, 28, 30, 72}, &values, &content));
  EXPECT_EQ((Events{"P1 U 2", "P2 U 28,30"}), TakeLog());
  EXPECT_EQ(1u, a_->Received());
  EXPECT_EQ(1u, b_->Received());
  EXPECT_EQ(0u, c_->Received());
  EXPECT_EQ(1u, Store()[2]);   // applied, and stays so
  EXPECT_EQ(2u, Store()[28]);  // rows before the failing one, by the provider's own rule
  EXPECT_EQ(0u, Store()[30]);
  EXPECT_EQ(0u, Store()[72]);  // never sent

  // The failing operation's result and error detail are in the content.
  EXPECT_EQ(0x170043u, content->ulRet);
  u32 errId = 0;
  EXPECT_EQ(0u, CONTENT_ErrorGet(content, &errId));
  EXPECT_EQ(30u, errId);
  void* arg = nullptr;
  EXPECT_EQ(0u, CONTENT_ErrorInfoGet(content, &arg));
  ASSERT_NE(nullptr, arg);
  EXPECT_EQ(0x170043u, *static_cast<u32*>(arg));
  EXPECT_EQ(0u, CONTENT_ValueFree(content));
  EXPECT_EQ(1u, ErrFrees().load());
}

TEST_F(DispatchTest, RequestWithoutAProviderFailsBeforeAnythingIsSent) {
  const std::vector<u32> cases[] = {{2, 1}, {1, 2}, {28, 66, 2}, {2, 101}, {28, 200}};
  for (const std::vector<u32>& ids : cases) {
    for (bool update : {true, false}) {
      std::vector<u32> values(ids.size(), 9);
      EXPECT_EQ(2u, Submit(update, ids, &values));
      EXPECT_EQ(0u, Messages());
      EXPECT_TRUE(TakeLog().empty());
      EXPECT_EQ(0u, Store()[2]);
      EXPECT_EQ(0u, Store()[28]);
    }
  }
}

TEST_F(DispatchTest, ObserversRunOnceEachInTheirOrderOnTheProviderTask) {
  // 28: A then B; 29: C; S on both 28 and 29; Q on 2 (another provider).
  const u32 both[] = {28, 29};
  ASSERT_EQ(0u, DATMRegisterObserver(28, FakeObserver<1>));  // A
  ASSERT_EQ(0u, DATMRegisterObserver(28, FakeObserver<2>));  // B
  ASSERT_EQ(0u, DATMRegisterObserver(29, FakeObserver<3>));  // C
  ASSERT_EQ(0u, CONTENT_ObserverRegister(both, 2, FakeObserver<4>));  // S
  ASSERT_EQ(0u, DATMRegisterObserver(2, FakeObserver<5>));   // Q

  std::vector<u32> values = {1, 2, 3};
  EXPECT_EQ(0u, Submit(true, {28, 29, 2}, &values));
  std::vector<std::thread::id> threads;
  Events events;
  {
    std::lock_guard<std::mutex> l(LogLock());
    events = Log();
    threads = LogThreads();
  }
  TakeLog();
  // Media first (its last id, 29, stands before 2); per parameter the oldest
  // registration first, 28's before 29's, and S once, among 29's.
  EXPECT_EQ((Events{"P2 U 28,29", "O1 28", "O2 28", "O3 28", "O4 28", "P1 U 2", "O5 2"}), events);
  // All on the provider tasks, before the requester went on.
  ASSERT_EQ(7u, threads.size());
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(b_->ThreadId(), threads[i]);
  EXPECT_EQ(a_->ThreadId(), threads[5]);
  EXPECT_EQ(a_->ThreadId(), threads[6]);

  // A query calls none, nor does a failed update, nor a provider's
  // "unchanged" code, which fails the operation here like any other.
  EXPECT_EQ(0u, Submit(false, {28, 29}, &values));
  EXPECT_EQ((Events{"P2 Q 28,29"}), TakeLog());
  Setups()[2].failId = 29;
  for (u32 code : {0x170044u, 0x7fffffffu}) {
    Setups()[2].failCode = code;
    EXPECT_EQ(code, Submit(true, {28, 29}, &values));
    EXPECT_EQ((Events{"P2 U 28,29"}), TakeLog());
  }
}

TEST_F(DispatchTest, PublicCallsAnswerOnlyTheirOwnCodes) {
  u32 web = 42, media = 43;
  const u32 ids[] = {2, 28};
  void* values[] = {&web, &media};
  const u32 lens[] = {4, 4};
  EXPECT_EQ(0u, DATM_UpdateProvider(2, ids, values, lens));
  EXPECT_EQ(42u, Store()[2]);
  EXPECT_EQ(43u, Store()[28]);
  u32 out[2] = {0, 0};
  void* buffers[] = {&out[0], &out[1]};
  EXPECT_EQ(0u, DATM_QueryProvider(2, ids, buffers, lens));
  EXPECT_EQ(42u, out[0]);
  EXPECT_EQ(43u, out[1]);
  TakeLog();

  // A provider's refusal, an id without provider, a missing value, null
  // arrays: all 0x170009.
  Setups()[1].failId = 2;
  Setups()[1].failCode = 0x17000e;
  EXPECT_EQ(0x170009u, DATM_UpdateProvider(2, ids, values, lens));
  Setups()[1] = FakeSetup{};
  const u32 noProvider[] = {28, 70};
  EXPECT_EQ(0x170009u, DATM_UpdateProvider(2, noProvider, values, lens));
  void* missing[] = {&web, nullptr};
  media = 99;
  EXPECT_EQ(0x170009u, DATM_UpdateProvider(2, ids, missing, lens));
  EXPECT_EQ(0x170009u, DATM_QueryProvider(1, nullptr, buffers, lens));
  EXPECT_EQ(0u, DATM_QueryProvider(0, nullptr, nullptr, nullptr));
  EXPECT_EQ((Events{"P1 U 2"}), TakeLog());
  EXPECT_EQ(43u, Store()[28]);  // the request with a missing value sent nothing
}

TEST_F(DispatchTest, RandomRequestsGiveEveryBlockBack) {
  // Observers on some ids; providers that refuse some ids; ids without a
  // provider; queries and updates mixed. Sizes stay within the pools'
  // starting counts, so each pool must end exactly where it began.
  for (int k = 1; k <= 3; ++k) Setups()[k].quiet = true;
  Setups()[1].failId = 9;
  Setups()[1].failCode = 0x170044;
  Setups()[2].failId = 50;
  Setups()[2].failCode = 0x7fffffff;
  const u32 obsIds[] = {3, 28, 29, 30, 75};
  ASSERT_EQ(0u, CONTENT_ObserverRegister(obsIds, 5, [](OperNode*) -> u32 { return 0; }));
  ASSERT_EQ(0u, CONTENT_ObserverRegister(obsIds + 1, 3, [](OperNode*) -> u32 { return 0; }));

  std::mt19937 rng(1234);
  u32 ok = 0, failed = 0;
  testing::internal::CaptureStdout();  // "DATMOperProcess fail!" per refusal
  for (int i = 0; i < 10000; ++i) {
    std::vector<u32> ids(rng() % 9);
    for (u32& id : ids) id = rng() % 100;  // 0..99: many ids have no provider
    std::vector<u32> values(ids.size(), rng() % 50);
    u32 rc = Submit(rng() % 2 == 0, ids, &values);
    (rc == 0 ? ok : failed)++;
    if (i % 1000 == 0) {
      EXPECT_EQ(start_, Counts()) << "after request " << i;
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_GT(ok, 1000u);
  EXPECT_GT(failed, 1000u);
  EXPECT_TRUE(TakeLog().empty());
}

}  // namespace
