// The web framework's worker pool: its result codes, the app's "ROOT" queue
// behaviour when full, and the non-blocking add for the HTTP engine thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "middleware/web/web_threadpool.h"

namespace {

using namespace std::chrono_literals;

std::mutex g_lock;
std::condition_variable g_cv;
bool g_open = false;
int g_busy = 0;
std::atomic<int> g_done{0};

// A request that holds its worker until the test opens the gate.
void SlowRequest(UPTR) {
  std::unique_lock<std::mutex> l(g_lock);
  ++g_busy;
  g_cv.notify_all();
  g_cv.wait(l, [] { return g_open; });
  g_done.fetch_add(1);
}

void WaitBusy(int n) {
  std::unique_lock<std::mutex> l(g_lock);
  g_cv.wait(l, [&] { return g_busy >= n; });
}

void OpenGate() {
  std::lock_guard<std::mutex> l(g_lock);
  g_open = true;
  g_cv.notify_all();
}

class WebThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_open = false;
    g_busy = 0;
    g_done = 0;
  }
};

TEST_F(WebThreadPoolTest, ErrorsUseTheFrameworkCodes) {
  QMW_WEB_S_THREAD_POOL* pool = nullptr;
  EXPECT_EQ(0x1b000015u, QMW_WEB_ThreadPoolInit(0, 10, 1, nullptr, &pool));
  EXPECT_EQ(0x1b000015u, QMW_WEB_ThreadPoolInit(10, 0, 1, nullptr, &pool));
  // No out pointer: refused before any worker starts.
  EXPECT_EQ(0x1b000015u, QMW_WEB_ThreadPoolInit(2, 10, 1, nullptr, nullptr));
  EXPECT_EQ(nullptr, pool);
  EXPECT_EQ(0x1b000015u, QMW_WEB_ThreadPoolAddTask(nullptr, "ROOT", SlowRequest, 0));
  EXPECT_EQ(0x1b000015u, QMW_WEB_ThreadPoolDestroy(nullptr));

  ASSERT_EQ(0u, QMW_WEB_ThreadPoolInit(1, 1, 0, nullptr, &pool));
  EXPECT_EQ(0x1b000015u, QMW_WEB_ThreadPoolAddTask(pool, "", SlowRequest, 0));
  EXPECT_EQ(0x1b000026u, QMW_WEB_ThreadPoolAddTask(pool, "ROOT", nullptr, 0));
  ASSERT_EQ(0u, QMW_WEB_ThreadPoolAddTask(pool, "ROOT", SlowRequest, 0));
  WaitBusy(1);
  ASSERT_EQ(0u, QMW_WEB_ThreadPoolAddTask(pool, "ROOT", SlowRequest, 0));
  EXPECT_EQ(0x1b000025u, QMW_WEB_ThreadPoolAddTask(pool, "ROOT", SlowRequest, 0));

  auto destroy = std::async(std::launch::async, [&] { return QMW_WEB_ThreadPoolDestroy(pool); });
  u32 rc = 0;
  for (int i = 0; i < 400 && rc != 0x1b000024u; ++i) {
    rc = QMW_WEB_ThreadPoolAddTask(pool, "OTHER", SlowRequest, 0);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(0x1b000024u, rc);
  EXPECT_EQ(0x1b000024u, QMW_WEB_ThreadPoolDestroy(pool));
  OpenGate();
  EXPECT_EQ(0u, destroy.get());
}

// The app's pool: 10 workers, 10 places in "ROOT", waiting when full.
TEST_F(WebThreadPoolTest, EleventhWaitingRequestBlocksUntilAWorkerTakesOne) {
  QMW_WEB_S_THREAD_POOL* pool = nullptr;
  ASSERT_EQ(0u, QMW_WEB_ThreadPoolInit(10, 10, 1, nullptr, &pool));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0u, QMW_WEB_ThreadPoolAddTask(pool, "ROOT", SlowRequest, 0));
  WaitBusy(10);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0u, QMW_WEB_ThreadPoolAddTask(pool, "ROOT", SlowRequest, 0));

  // The HTTP engine's thread must not block: its add is refused at once.
  EXPECT_EQ(0x1b000025u, QMW_WEB_ThreadPoolTryAddTask(pool, "ROOT", SlowRequest, 0));

  auto eleventh = std::async(std::launch::async,
                             [&] { return QMW_WEB_ThreadPoolAddTask(pool, "ROOT", SlowRequest, 0); });
  EXPECT_EQ(std::future_status::timeout, eleventh.wait_for(1s));  // still blocked a second later
  OpenGate();
  EXPECT_EQ(0u, eleventh.get());
  EXPECT_EQ(0u, QMW_WEB_ThreadPoolDestroy(pool));
  EXPECT_EQ(21, g_done.load());
}

}  // namespace
