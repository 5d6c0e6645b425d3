// Web sessions: capacity, lookup by exact id, values and their destructors,
// close while held, the time-out sweep on an injected clock, the monotonic
// access time, and the distribution of the random ids.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "middleware/web/web_session.h"
#include "platform/plat_clock.h"
#include "support/board_fixture.h"

namespace {

// Exercises the session table through its own calls, without a server. A test initialises the
// module with the capacity it needs, opens sessions by id, holds one with Find and lets it go with
// Release; the fixture's teardown removes the table again. The callbacks below log destructor
// calls and timed-out ids in file-level variables, which SetUp clears. The sweep test replaces the
// clock with g_now, while the date test runs on the board's clock. The counter is atomic because
// the last release may come from a reader thread.
std::atomic<int> g_dtorCalls{0};
std::vector<UPTR> g_dtorValues;
std::vector<std::string> g_timedOut;
// In the same unit as the session time-outs: opened at 1000 with a time-out of 50, a session is
// due at 1050.
u64 g_now = 1000;

void CountingDtor(UPTR value) {
  g_dtorCalls++;
  g_dtorValues.push_back(value);
}
u64 FakeClock() { return g_now; }
void OnTimeout(const char* id) { g_timedOut.emplace_back(id); }

// The buffer starts zeroed, so a failed open returns an empty string. EXPECT is used because
// ASSERT cannot appear in a function that returns a value.
std::string Open(u32 timeout = 50) {
  char id[QMW_WEB_SESSION_ID_SIZE] = {0};
  EXPECT_EQ(0u, QMW_WEB_SessionOpen(timeout, id));
  return id;
}

class WebSessionTest : public ::testing::Test {
 protected:
  // Leaves the module uninitialised on purpose: the capacity differs per test, and one test needs
  // the table to be absent.
  void SetUp() override {
    g_dtorCalls = 0;
    g_dtorValues.clear();
    g_timedOut.clear();
    QMW_WEB_SessionSetClock(nullptr);
  }
  // The exit code is ignored, since a test that never initialised the module gets an error here.
  void TearDown() override {
    QMW_WEB_SessionModuleExit();
    QMW_WEB_SessionSetClock(nullptr);
  }
};

TEST_F(WebSessionTest, UninitialisedTableRefusesEverything) {
  char id[QMW_WEB_SESSION_ID_SIZE];
  char** ids = nullptr;
  u32 count = 0;
  EXPECT_EQ(0x1b000018u, QMW_WEB_SessionOpen(50, id));
  // The id has the valid 31 characters, so the code can only be about the absent table and not
  // about the length.
  EXPECT_EQ(0x1b000018u, QMW_WEB_SessionClose("s123456789012345678901234567890"));
  EXPECT_EQ(0x1b000018u, QMW_WEB_SessionGetIDs(&ids, &count));
  EXPECT_EQ(0x1b000018u, QMW_WEB_SessionModuleExit());
  EXPECT_EQ(nullptr, QMW_WEB_SessionFind("s123456789012345678901234567890"));
}

TEST_F(WebSessionTest, InitZeroAllowsHundredAndSecondInitChangesNothing) {
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(0));
  EXPECT_EQ(0x1b000017u, QMW_WEB_SessionModuleInit(3));
  // These 100 opens would fail after the third if the refused second init had lowered the capacity
  // to 3.
  for (int i = 0; i < 100; ++i) Open();
  char id[QMW_WEB_SESSION_ID_SIZE];
  EXPECT_EQ(0x1b000019u, QMW_WEB_SessionOpen(50, id));
  // The table is still full here, so this code shows that the null buffer is checked before the
  // capacity.
  EXPECT_EQ(0x1b000015u, QMW_WEB_SessionOpen(50, nullptr));
}

TEST_F(WebSessionTest, FullTableOpensAgainAfterOneClose) {
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(8));
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(Open());
  char id[QMW_WEB_SESSION_ID_SIZE];
  EXPECT_EQ(0x1b000019u, QMW_WEB_SessionOpen(50, id));
  EXPECT_EQ(0u, QMW_WEB_SessionClose(ids[3].c_str()));
  EXPECT_EQ(0u, QMW_WEB_SessionOpen(50, id));

  // Listing gives the ids in the order of opening, the closed one gone.
  char** list = nullptr;
  u32 count = 0;
  ASSERT_EQ(0u, QMW_WEB_SessionGetIDs(&list, &count));
  ASSERT_EQ(8u, count);
  EXPECT_EQ(ids[0], list[0]);
  // With ids[3] gone the later ones move up by one: ids[4] is at index 3 and the new session at
  // index 7.
  EXPECT_EQ(ids[4], list[3]);
  EXPECT_STREQ(id, list[7]);
  // The caller owns the list and gives it back together with its count.
  QMW_WEB_SessionFreeIDs(list, count);
}

TEST_F(WebSessionTest, IdsAreFoundOnlyByTheirExactLength) {
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(8));
  std::string id = Open();
  ASSERT_EQ(31u, id.size());
  EXPECT_EQ('s', id[0]);

  const std::string unknown(31, 'x');
  struct Case {
    std::string text;
    bool found;
    u32 closeRc;
  } cases[] = {
      {id.substr(0, 30), false, 0x1b000015},  // a matching prefix
      {id + "x", false, 0x1b000015},
      {"", false, 0x1b000015},
      {unknown, false, 0},  // 31 characters, not in the table
      {id, true, 0},
  };
  // All lookups come before any close, because the last row closes the real session.
  for (const Case& c : cases) {
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(c.text.c_str());
    EXPECT_EQ(c.found, s != nullptr) << c.text;
    if (s != nullptr) {
      char copy[QMW_WEB_SESSION_ID_SIZE];
      // An id of 31 characters needs 32 bytes with its terminator, so a size of 31 is refused
      // rather than cutting the id short.
      EXPECT_EQ(0x1b000015u, QMW_WEB_SessionGetID(s, copy, 31));
      ASSERT_EQ(0u, QMW_WEB_SessionGetID(s, copy, sizeof(copy)));
      EXPECT_EQ(id, copy);
      // Each successful Find takes a hold that has to be released, or the session would outlive
      // its close.
      QMW_WEB_SessionRelease(s);
    }
  }
  for (const Case& c : cases) EXPECT_EQ(c.closeRc, QMW_WEB_SessionClose(c.text.c_str())) << c.text;
  EXPECT_EQ(0x1b000015u, QMW_WEB_SessionClose(nullptr));
  EXPECT_EQ(nullptr, QMW_WEB_SessionFind(nullptr));
  EXPECT_EQ(nullptr, QMW_WEB_SessionFind(id.c_str()));
}

TEST_F(WebSessionTest, ClosedWhileHeldStaysUsableAndDestructorsRunOnceAtLastRelease) {
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(8));
  std::string id = Open();
  QMW_WEB_S_SESSION* a = QMW_WEB_SessionFind(id.c_str());
  QMW_WEB_S_SESSION* b = QMW_WEB_SessionFind(id.c_str());
  ASSERT_NE(nullptr, a);
  // Two lookups give the same object with two holds, not two copies.
  ASSERT_EQ(a, b);
  ASSERT_EQ(0u, QMW_WEB_SessionSetValue(a, "one", 1, CountingDtor));
  ASSERT_EQ(0u, QMW_WEB_SessionSetValue(a, "two", 2, CountingDtor));
  ASSERT_EQ(0u, QMW_WEB_SessionSetValue(a, "plain", 3, nullptr));

  ASSERT_EQ(0u, QMW_WEB_SessionClose(id.c_str()));
  EXPECT_EQ(nullptr, QMW_WEB_SessionFind(id.c_str()));
  // The holder still reads and sets values of the closed session.
  UPTR v = 0;
  EXPECT_EQ(0u, QMW_WEB_SessionGetValue(a, "two", &v));
  EXPECT_EQ(2u, v);
  EXPECT_EQ(0u, QMW_WEB_SessionSetValue(a, "three", 4, CountingDtor));

  // The first release leaves a's hold in place, so no destructor may run yet.
  QMW_WEB_SessionRelease(b);
  EXPECT_EQ(0, g_dtorCalls.load());
  QMW_WEB_SessionRelease(a);
  EXPECT_EQ(3, g_dtorCalls.load());
  // Destructors run in the order the values were set, including the 4 added after the close.
  // "plain" has none and is not counted.
  EXPECT_EQ((std::vector<UPTR>{1, 2, 4}), g_dtorValues);
}

TEST_F(WebSessionTest, ReplacedValueIsDestroyedOnceAndMovesToTheEnd) {
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(8));
  std::string id = Open();
  QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id.c_str());
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(0u, QMW_WEB_SessionSetValue(s, "Name", 10, CountingDtor));
  ASSERT_EQ(0u, QMW_WEB_SessionSetValue(s, "name", 20, CountingDtor));  // another name
  // Setting an existing name destroys the old value, 10, at once and appends the new one. The
  // count stays at 2 and "Name" now follows "name".
  ASSERT_EQ(0u, QMW_WEB_SessionSetValue(s, "Name", 11, CountingDtor));
  EXPECT_EQ(1, g_dtorCalls.load());
  EXPECT_EQ(10u, g_dtorValues[0]);
  EXPECT_EQ(2u, s->ulValueCount);
  EXPECT_STREQ("Name", s->pstLastValue->pszName);

  UPTR v = 0;
  EXPECT_EQ(0u, QMW_WEB_SessionGetValue(s, "Name", &v));
  EXPECT_EQ(11u, v);
  EXPECT_EQ(0u, QMW_WEB_SessionGetValue(s, "name", &v));
  EXPECT_EQ(20u, v);
  // Names are case-sensitive, so "NAME" is a valid name that is not found, while an empty name is
  // a bad argument with another code.
  EXPECT_EQ(0x1b00001bu, QMW_WEB_SessionGetValue(s, "NAME", &v));
  EXPECT_EQ(0x1b000015u, QMW_WEB_SessionGetValue(s, "", &v));
  EXPECT_EQ(0x1b000015u, QMW_WEB_SessionSetValue(s, "", 1, nullptr));
  EXPECT_EQ(0x1b000015u, QMW_WEB_SessionSetValue(nullptr, "x", 1, nullptr));

  // A pointer value is pointer-sized.
  static int target;
  ASSERT_EQ(0u, QMW_WEB_SessionSetValue(s, "ptr", reinterpret_cast<UPTR>(&target), nullptr));
  EXPECT_EQ(0u, QMW_WEB_SessionGetValue(s, "ptr", &v));
  EXPECT_EQ(&target, reinterpret_cast<int*>(v));

  QMW_WEB_SessionRelease(s);
  QMW_WEB_SessionClose(id.c_str());
  // The replaced 10, then 11 and 20 at the end, make three calls. The pointer was set without a
  // destructor.
  EXPECT_EQ(3, g_dtorCalls.load());
}

TEST_F(WebSessionTest, EmptyTableListsNothing) {
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(8));
  // Starts from values that are plainly wrong, to prove that the call writes both outputs even
  // with no sessions. The null list and zero count must then be accepted by the free call.
  char** list = reinterpret_cast<char**>(1);
  u32 count = 7;
  ASSERT_EQ(0u, QMW_WEB_SessionGetIDs(&list, &count));
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(0u, count);
  QMW_WEB_SessionFreeIDs(list, count);
  EXPECT_EQ(0x1b000015u, QMW_WEB_SessionGetIDs(nullptr, &count));
  EXPECT_EQ(0x1b000015u, QMW_WEB_SessionRelease(nullptr));
}

TEST_F(WebSessionTest, SweepClosesIdleSessionsOnTheInjectedClock) {
  // Injected before the first open, so that the sessions get their access times from g_now.
  QMW_WEB_SessionSetClock(FakeClock);
  g_now = 1000;
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(8));
  std::string idle = Open(50);
  std::string busy = Open(50);
  std::string held = Open(50);
  QMW_WEB_S_SESSION* h = QMW_WEB_SessionFind(held.c_str());
  ASSERT_EQ(0u, QMW_WEB_SessionSetValue(h, "v", 7, CountingDtor));

  g_now = 1030;
  QMW_WEB_S_SESSION* b = QMW_WEB_SessionFind(busy.c_str());
  // Moves the due time of this session from 1050 to 1080, which is why the sweep at 1050 spares
  // it.
  QMW_WEB_SessionSetAccessTime(b);
  u32 t = 0;
  QMW_WEB_SessionGetAccessTime(b, &t);
  EXPECT_EQ(1030u, t);
  QMW_WEB_SessionRelease(b);

  g_now = 1049;
  QMW_WEB_SessionCheckTimeout(OnTimeout);
  EXPECT_TRUE(g_timedOut.empty());

  g_now = 1050;  // last access + time-out is at or below now
  QMW_WEB_SessionCheckTimeout(OnTimeout);
  // Being held does not protect a session from the sweep. The ids are reported in the order of
  // opening.
  EXPECT_EQ((std::vector<std::string>{idle, held}), g_timedOut);
  EXPECT_EQ(nullptr, QMW_WEB_SessionFind(idle.c_str()));
  QMW_WEB_S_SESSION* still = QMW_WEB_SessionFind(busy.c_str());
  EXPECT_NE(nullptr, still);
  QMW_WEB_SessionRelease(still);

  // The swept session that was held lives until its holder lets go.
  EXPECT_EQ(0, g_dtorCalls.load());
  UPTR v = 0;
  EXPECT_EQ(0u, QMW_WEB_SessionGetValue(h, "v", &v));
  QMW_WEB_SessionRelease(h);
  EXPECT_EQ(1, g_dtorCalls.load());
}

// Built on the board fixture because its test changes the system date, and injects no clock so
// that the module's default one is tested.
class WebSessionClockTest : public BoardTest {
 protected:
  void TearDown() override {
    QMW_WEB_SessionModuleExit();
    BoardTest::TearDown();
  }
};

TEST_F(WebSessionClockTest, SettingTheDateNeitherAgesNorRefreshesASession) {
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(8));
  std::string id = Open(50);
  QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id.c_str());
  u32 before = 0;
  QMW_WEB_SessionGetAccessTime(s, &before);
  QMW_WEB_SessionRelease(s);

  // A year forward: if ages came from the date, the 50 of the time-out would be long past and the
  // sweep would close the session.
  ASSERT_EQ(0, PLAT_SetTime(PLAT_Time() + 365 * 24 * 3600));
  QMW_WEB_SessionCheckTimeout(nullptr);
  s = QMW_WEB_SessionFind(id.c_str());
  ASSERT_NE(nullptr, s);
  u32 after = 0;
  QMW_WEB_SessionGetAccessTime(s, &after);
  // Allows for a tick or two between the calls. The subtraction is unsigned, so an access time
  // that went backwards would wrap to a huge number and fail as well.
  EXPECT_LE(after - before, 2u);
  QMW_WEB_SessionRelease(s);
}

// Every id is "s" and 30 of the 62 letters and digits, each equally likely
// at every position: a chi-square test per position over 100,000 ids (61
// degrees of freedom; 140 lies far in the tail, while a modulo bias of the
// random bytes gives several hundred).
TEST_F(WebSessionTest, IdCharactersAreUniformAtEveryPosition) {
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(1));
  const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  int index[256];
  // Characters outside the alphabet keep -1, which the check on k below turns into a failure.
  for (int& i : index) i = -1;
  for (int i = 0; i < 62; ++i) index[static_cast<u8>(alphabet[i])] = i;

  const int kIds = 100000;
  std::vector<std::vector<int>> counts(31, std::vector<int>(62, 0));
  for (int n = 0; n < kIds; ++n) {
    char id[QMW_WEB_SESSION_ID_SIZE];
    ASSERT_EQ(0u, QMW_WEB_SessionOpen(1, id));
    ASSERT_EQ(31u, strlen(id));
    ASSERT_EQ('s', id[0]);
    // Starts at 1 because position 0 is the fixed "s".
    for (int p = 1; p < 31; ++p) {
      int k = index[static_cast<u8>(id[p])];
      ASSERT_GE(k, 0) << id;
      counts[p][k]++;
    }
    // The table holds one session, so the next open needs this close.
    ASSERT_EQ(0u, QMW_WEB_SessionClose(id));
  }
  const double expected = kIds / 62.0;
  for (int p = 1; p < 31; ++p) {
    double chi = 0;
    // About 1612.9 of each character are expected, so a count of 1700 adds roughly 4.7 to the sum.
    for (int k = 0; k < 62; ++k) chi += (counts[p][k] - expected) * (counts[p][k] - expected) / expected;
    // As 256 = 4 x 62 + 8, taking a random byte modulo 62 would favour eight characters with 5/256
    // against 4/256, and the sum would come to about 660.
    EXPECT_LT(chi, 140.0) << "position " << p;
  }
}

TEST_F(WebSessionTest, ConcurrentFindReleaseAndCloseDestroyEachSessionOnce) {
  ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(64));
  std::vector<std::string> ids;
  for (int i = 0; i < 32; ++i) {
    ids.push_back(Open());
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(ids.back().c_str());
    QMW_WEB_SessionSetValue(s, "v", static_cast<UPTR>(i), CountingDtor);
    // Drops the hold of the setup, which leaves the table and the readers to decide when a session
    // ends.
    QMW_WEB_SessionRelease(s);
  }
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The threads read ids by reference, so the vector must be complete before they start and stay
    // unchanged until they are joined.
    readers.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (const std::string& id : ids) {
          QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id.c_str());
          // Expected once the main thread has closed this id; the other ids are still tried.
          if (s == nullptr) continue;
          UPTR v = 0;
          QMW_WEB_SessionGetValue(s, "v", &v);
          QMW_WEB_SessionSetAccessTime(s);
          QMW_WEB_SessionRelease(s);
        }
      }
    });
  }
  for (const std::string& id : ids) QMW_WEB_SessionClose(id.c_str());
  // Joined before counting, since a reader may hold the last reference to a closed session and run
  // its destructor. A total of 32 means one call per session.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(32, g_dtorCalls.load());
}

}  // namespace
