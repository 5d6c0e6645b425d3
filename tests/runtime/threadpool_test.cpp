// Component thread pool: round-robin order, full queues, argument checks,
// draining destruction and a concurrent stress run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/com_threadpool.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// A gate a task can block on until the test opens it.
struct Gate {
  std::mutex m;
  // One condition variable carries both signals, a task's arrival and the test's opening, so both
  // sides wake all waiters and let the predicates sort them out.
  std::condition_variable cv;
  // Neither flag is ever reset, so a signal sent before its waiter arrives is not lost: once the
  // gate is open, a later Enter passes straight through.
  bool open = false;
  bool entered = false;
  void Enter() {
    std::unique_lock<std::mutex> l(m);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

// A task function receives just one word, so the tasks find the running test's gate through this
// global. The gate lives in the fixture, so a test has to destroy its pool before it ends.
Gate* g_gate = nullptr;
void GateTask(UPTR) { g_gate->Enter(); }

std::mutex g_orderLock;
std::vector<std::string> g_order;
// The argument carries the address of a string, which must stay valid until a worker runs the
// task; hence the static arrays in the order test.
void RecordTask(UPTR arg) {
  std::lock_guard<std::mutex> l(g_orderLock);
  g_order.push_back(reinterpret_cast<const char*>(arg));
}

std::atomic<int> g_count{0};
void CountTask(UPTR) { g_count.fetch_add(1); }

class ThreadPoolTest : public ::testing::Test {
 protected:
  // The globals outlive a test, so results of the previous one are cleared here.
  void SetUp() override {
    g_gate = &gate_;
    g_order.clear();
    g_count = 0;
  }
  Gate gate_;
};

// The single worker is held in A0 while A1, A2 and then B1 are queued, so the recorded order
// depends on the pool's choice and not on timing. Queue B comes to the front although its task was
// added last, and A's tasks keep their own order.
TEST_F(ThreadPoolTest, NewQueueIsServedBeforeOlderTasksOfTheBusyQueue) {
  COM_S_THREAD_POOL* pool = nullptr;
  ASSERT_EQ(0u, COM_ThreadPoolInit(1, 10, 1, nullptr, &pool));
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "A", GateTask, 0));  // A0
  gate_.WaitEntered();
  static const char a1[] = "A1", a2[] = "A2", b1[] = "B1";
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "A", RecordTask, BSP_PtrToWord(a1)));
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "A", RecordTask, BSP_PtrToWord(a2)));
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "B", RecordTask, BSP_PtrToWord(b1)));
  gate_.Open();
  ASSERT_EQ(0u, COM_ThreadPoolDestroy(pool));
  // Destroy has run the queued tasks by the time it returns, so the list is read without its lock.
  EXPECT_EQ((std::vector<std::string>{"B1", "A1", "A2"}), g_order);
}

TEST_F(ThreadPoolTest, FullQueueRefusesOnNoWaitPool) {
  COM_S_THREAD_POOL* pool = nullptr;
  ASSERT_EQ(0u, COM_ThreadPoolInit(1, 2, 0, nullptr, &pool));
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "G", GateTask, 0));
  gate_.WaitEntered();
  EXPECT_EQ(0u, COM_ThreadPoolAddTask(pool, "Q", CountTask, 0));
  EXPECT_EQ(0u, COM_ThreadPoolAddTask(pool, "Q", CountTask, 0));
  // The worker is stuck on G, so both places of Q stay taken and the third add gets 7 at once
  // instead of waiting.
  EXPECT_EQ(7u, COM_ThreadPoolAddTask(pool, "Q", CountTask, 0));
  // Another queue has its own capacity.
  EXPECT_EQ(0u, COM_ThreadPoolAddTask(pool, "R", CountTask, 0));
  gate_.Open();
  ASSERT_EQ(0u, COM_ThreadPoolDestroy(pool));
  // Two tasks from Q and one from R; the refused one never runs.
  EXPECT_EQ(3, g_count.load());
}

TEST_F(ThreadPoolTest, FullQueueBlocksAdderUntilAWorkerTakesATask) {
  COM_S_THREAD_POOL* pool = nullptr;
  ASSERT_EQ(0u, COM_ThreadPoolInit(1, 2, 1, nullptr, &pool));
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "G", GateTask, 0));
  gate_.WaitEntered();
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "Q", CountTask, 0));
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "Q", CountTask, 0));
  // This add blocks, so it needs its own thread: the test thread must stay free to open the gate
  // that makes room.
  auto third = std::async(std::launch::async, [&] { return COM_ThreadPoolAddTask(pool, "Q", CountTask, 0); });
  EXPECT_EQ(std::future_status::timeout, third.wait_for(1s));  // still blocked a second later
  gate_.Open();
  EXPECT_EQ(0u, third.get());
  ASSERT_EQ(0u, COM_ThreadPoolDestroy(pool));
  EXPECT_EQ(3, g_count.load());
}

TEST_F(ThreadPoolTest, ArgumentChecksGiveTheirCodes) {
  COM_S_THREAD_POOL* pool = nullptr;
  EXPECT_EQ(4u, COM_ThreadPoolInit(0, 10, 1, nullptr, &pool));
  EXPECT_EQ(4u, COM_ThreadPoolInit(2, 0, 1, nullptr, &pool));
  EXPECT_EQ(4u, COM_ThreadPoolInit(2, 10, 1, nullptr, nullptr));
  // The failed calls, also those given a valid place for the result, left the pointer untouched.
  EXPECT_EQ(nullptr, pool);
  EXPECT_EQ(4u, COM_ThreadPoolAddTask(nullptr, "A", CountTask, 0));
  EXPECT_EQ(4u, COM_ThreadPoolDestroy(nullptr));

  ASSERT_EQ(0u, COM_ThreadPoolInit(2, 10, 1, nullptr, &pool));
  EXPECT_EQ(4u, COM_ThreadPoolAddTask(pool, nullptr, CountTask, 0));
  EXPECT_EQ(4u, COM_ThreadPoolAddTask(pool, "", CountTask, 0));
  // A missing function has its own code, 8, and counts as an error here because this pool was
  // created without a default function.
  EXPECT_EQ(8u, COM_ThreadPoolAddTask(pool, "A", nullptr, 0));
  ASSERT_EQ(0u, COM_ThreadPoolDestroy(pool));

  // With a default function a task may come without one.
  ASSERT_EQ(0u, COM_ThreadPoolInit(2, 10, 1, CountTask, &pool));
  EXPECT_EQ(0u, COM_ThreadPoolAddTask(pool, "A", nullptr, 0));
  ASSERT_EQ(0u, COM_ThreadPoolDestroy(pool));
  EXPECT_EQ(1, g_count.load());
}

TEST_F(ThreadPoolTest, DestroyRunsEveryQueuedTaskAndRefusesNewWork) {
  COM_S_THREAD_POOL* pool = nullptr;
  ASSERT_EQ(0u, COM_ThreadPoolInit(1, 10, 1, nullptr, &pool));
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "G", GateTask, 0));
  gate_.WaitEntered();
  // Y gets the tasks for i = 0, 2 and 4, X those for 1 and 3. The held worker keeps all five
  // queued until destruction has begun.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, i % 2 ? "X" : "Y", CountTask, 0));
  // Destroy waits for the worker inside the gate, so calling it on the test thread would hang
  // before the gate could open.
  auto destroy = std::async(std::launch::async, [&] { return COM_ThreadPoolDestroy(pool); });
  // Adds are accepted until destruction begins, refused from then on.
  u32 rc = 0;
  int accepted = 0;
  // X already holds two of its ten tasks, so at most eight of these adds fit. A further one would
  // wait for room until destruction turns it away with 6.
  for (int i = 0; i < 400 && rc != 6; ++i) {
    rc = COM_ThreadPoolAddTask(pool, "X", CountTask, 0);
    if (rc == 0) ++accepted;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(6u, rc);
  // The gate must still be closed here: it keeps the first destroy from finishing, so the pool
  // still exists for this second call.
  EXPECT_EQ(6u, COM_ThreadPoolDestroy(pool));
  gate_.Open();
  EXPECT_EQ(0u, destroy.get());
  // Every add that returned 0 must have run, including those that slipped in before destruction
  // began.
  EXPECT_EQ(5 + accepted, g_count.load());
}

TEST_F(ThreadPoolTest, DestroyReleasesAddersWaitingForRoom) {
  COM_S_THREAD_POOL* pool = nullptr;
  ASSERT_EQ(0u, COM_ThreadPoolInit(1, 1, 1, nullptr, &pool));
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "G", GateTask, 0));
  gate_.WaitEntered();
  ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "Q", CountTask, 0));
  auto waiter = std::async(std::launch::async, [&] { return COM_ThreadPoolAddTask(pool, "Q", CountTask, 0); });
  EXPECT_EQ(std::future_status::timeout, waiter.wait_for(1s));
  auto destroy = std::async(std::launch::async, [&] { return COM_ThreadPoolDestroy(pool); });
  // The gate is still closed, so no place in Q can have come free; it is the destruction that ends
  // this wait.
  EXPECT_EQ(6u, waiter.get());
  gate_.Open();
  EXPECT_EQ(0u, destroy.get());
  // The task already in Q ran, while the one whose adder was turned away did not.
  EXPECT_EQ(1, g_count.load());
}

// A spinning worker takes tasks that come one by one (an add then wakes
// nobody), and after a quiet spell every worker sleeps again.
TEST_F(ThreadPoolTest, SpinningWorkerTakesLoneTasksThenSleeps) {
  COM_S_THREAD_POOL* pool = nullptr;
  ASSERT_EQ(0u, COM_ThreadPoolInit(3, 10, 1, nullptr, &pool));
  EXPECT_EQ(4u, COM_PoolSetSpin(nullptr, 10));
  ASSERT_EQ(0u, COM_PoolSetSpin(pool, 500));
  auto waitFor = [](const std::function<bool()>& cond) { return WaitUntil(cond, 60, 5); };
  // Both counters are read under the pool's lock, so the pair belongs to one moment.
  auto idleWorkers = [pool] {
    pthread_mutex_lock(&pool->stLock);
    const u32 idle = pool->ulIdle, spinning = pool->ulSpinning;
    pthread_mutex_unlock(&pool->stLock);
    return std::make_pair(idle, spinning);
  };
  // Waiting for task i before adding the next keeps at most one task queued. The pauses vary: i =
  // 1 has none, i = 3 a short one, and i = 150, divisible by both 50 and 3, takes the long one.
  for (int i = 1; i <= 200; ++i) {
    ASSERT_EQ(0u, COM_ThreadPoolAddTask(pool, "L", CountTask, 0));
    // Right after the last (spinner busy), a moment later (spinner
    // watching) or after it gave up (everyone asleep).
    if (i % 50 == 0) std::this_thread::sleep_for(20ms);
    else if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(waitFor([&] { return g_count.load() == i; })) << "task " << i << " not run";
  }
  EXPECT_TRUE(waitFor([&] { return idleWorkers() == std::make_pair(3u, 0u); }));
  ASSERT_EQ(0u, COM_ThreadPoolDestroy(pool));
  EXPECT_EQ(200, g_count.load());
}

// Many adders on one small queue while the workers drain it to empty (and so
// free it) over and over: every task runs once, nothing is lost or freed
// twice. Meant for the sanitizer builds.
TEST_F(ThreadPoolTest, StressManyAddersOnOneFullQueue) {
  for (int round = 0; round < 20; ++round) {
    g_count = 0;
    COM_S_THREAD_POOL* pool = nullptr;
    // With waiting enabled, an add to the full queue of two blocks instead of failing, so any
    // nonzero code counts as a failure.
    ASSERT_EQ(0u, COM_ThreadPoolInit(3, 2, 1, nullptr, &pool));
    // Every other round one idle worker watches for work before sleeping.
    ASSERT_EQ(0u, COM_PoolSetSpin(pool, round % 2 ? 20 : 0));
    constexpr int kAdders = 6, kEach = 50;
    std::vector<std::thread> adders;
    std::atomic<int> failures{0};
    for (int a = 0; a < kAdders; ++a)
      adders.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          if (COM_ThreadPoolAddTask(pool, "S", CountTask, 0) != 0) failures.fetch_add(1);
          if (i % 7 == 0) std::this_thread::yield();
        }
      });
    // All adders must be done before the destroy, which would refuse their remaining adds with 6.
    for (auto& t : adders) t.join();
    ASSERT_EQ(0u, COM_ThreadPoolDestroy(pool));
    EXPECT_EQ(0, failures.load());
    // Six adders with 50 tasks apiece make 300 per round; a lost task would leave the count lower,
    // one run twice would raise it.
    EXPECT_EQ(kAdders * kEach, g_count.load());
  }
}

}  // namespace
