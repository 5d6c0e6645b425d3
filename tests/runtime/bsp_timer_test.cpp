/*
 * Drives the software timer table by calling BSPSigroutine by hand, one call for each 250 ms tick,
 * and counts the messages that arrive in the queues. This makes most tests independent of real
 * time; the last one runs the real tick loop in a thread and measures it. The table is shared by
 * the whole process, so the fixture initialises it again before and after each test. Timer ids
 * carry the slot number as their remainder by BSP_TIMER_SLOTS, which several tests use to find the
 * slot.
 */
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "runtime/bsp_timer.h"
#include "runtime/queue_fixture.h"

namespace {

class TimerTest : public QueueTest {
 protected:
  void SetUp() override {
    BSP_SoftTimerInit();
    MakeQueue(BSP_QUEUE_MMC);
    MakeQueue(BSP_QUEUE_WEB);
  }
  void TearDown() override {
    // Timers are cleared before the base class cleans up, so that none is left armed for a queue
    // of this test.
    BSP_SoftTimerInit();
    QueueTest::TearDown();
  }
  static BSP_S_MSG Msg(u16 id, UPTR p1 = 0) {
    BSP_S_MSG m{};
    // Just a recognisable value; a test checks that it arrives unchanged with the message.
    m.ulSrcQueueIdx = 12;
    m.usMsgID = id;
    m.slParam1 = p1;
    return m;
  }
  // Ticks n times and returns how many messages reached the queue.
  static size_t TickAndCount(u32 idx, int n) {
    for (int i = 0; i < n; ++i) BSPSigroutine();
    // Draining also empties the queue, so the next count starts from zero.
    return Drain(idx).size();
  }
};

TEST_F(TimerTest, IntervalRoundsDownToWholeTicks) {
  // The interval is divided by 250 and the rest dropped: 499 gives 1 tick and 1999 gives 7, which
  // is 1750 ms. Below 250 no tick is left, and arming fails with code 3.
  struct Case {
    u32 ms;
    u32 rc;
    int ticks;  // first expiry on this tick
  } cases[] = {{0, 3, 0}, {249, 3, 0}, {250, 0, 1}, {499, 0, 1}, {500, 0, 2}, {1000, 0, 4}, {1999, 0, 7}};
  for (const Case& c : cases) {
    BSP_S_MSG m = Msg(MMC_PIC_FLUSH_TIMER, c.ms);
    u32 id = 0xdead;
    ASSERT_EQ(BSP_SetTimer(c.ms, BSP_QUEUE_MMC, BSP_TIMER_ONESHOT, &m, &id), c.rc) << c.ms;
    if (c.rc != 0) {
      EXPECT_EQ(id, 0xdeadu) << "refused arm leaves the id";
      EXPECT_EQ(BSP_TimerActiveCount(), 0u);
      continue;
    }
    EXPECT_EQ(TickAndCount(BSP_QUEUE_MMC, c.ticks - 1), 0u) << c.ms;
    // The comma operator makes sure that the tick runs before the queue is drained.
    auto got = (BSPSigroutine(), Drain(BSP_QUEUE_MMC));
    ASSERT_EQ(got.size(), 1u) << c.ms;
    EXPECT_EQ(got[0].slParam1, c.ms);
    EXPECT_EQ(got[0].ulSrcQueueIdx, 12u);
    EXPECT_EQ(TickAndCount(BSP_QUEUE_MMC, 10), 0u) << "one-shot fires once";
  }
}

TEST_F(TimerTest, ChecksRunInOrderFullThenTypeThenInterval) {
  BSP_S_MSG m = Msg(MMC_CHECK_TIMER);
  u32 id;
  // An interval of 100 would be refused with 3, so getting 2 shows that the type is checked first.
  // Types 0 and 3 are both outside the valid ones, and a missing message gives the same code.
  EXPECT_EQ(BSP_SetTimer(100, BSP_QUEUE_MMC, 0, &m, &id), 2u);
  EXPECT_EQ(BSP_SetTimer(100, BSP_QUEUE_MMC, 3, &m, &id), 2u);
  EXPECT_EQ(BSP_SetTimer(1000, BSP_QUEUE_MMC, BSP_TIMER_PERIODIC, nullptr, &id), 2u);
  std::set<u32> ids;
  for (u32 i = 0; i < BSP_TIMER_SLOTS; ++i) {
    ASSERT_EQ(BSP_SetTimer(60000, BSP_QUEUE_MMC, BSP_TIMER_PERIODIC, &m, &id), 0u);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
  // A thousand different ids with 999 as the largest can only be 0 to 999.
  EXPECT_EQ(*ids.rbegin(), 999u) << "first ids are the slot numbers";
  // Full comes first, even with a bad type and a bad interval.
  EXPECT_EQ(BSP_SetTimer(100, BSP_QUEUE_MMC, 0, &m, &id), 1u);
  EXPECT_EQ(BSP_SetTimer(1000, BSP_QUEUE_MMC, BSP_TIMER_ONESHOT, &m, &id), 1u);
  // One stop makes room; the freed slot is reused first.
  ASSERT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, 500), 0u);
  ASSERT_EQ(BSP_SetTimer(1000, BSP_QUEUE_MMC, BSP_TIMER_ONESHOT, &m, &id), 0u);
  // The remainder shows the slot, and the id as a whole must differ, as 1500 would. That is how an
  // old id can be told from the slot's new user.
  EXPECT_EQ(id % BSP_TIMER_SLOTS, 500u);
  EXPECT_NE(id, 500u) << "a reused slot gives a new id";
}

TEST_F(TimerTest, StopCodesAndWrongQueueKeepsFiring) {
  BSP_S_MSG m = Msg(MMC_CHECK_TIMER);
  u32 id;
  ASSERT_EQ(BSP_SetTimer(250, BSP_QUEUE_MMC, BSP_TIMER_PERIODIC, &m, &id), 0u);
  EXPECT_EQ(BSP_StopTimer(24, id), 2u);
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, 0x7FFFFFFFu), 2u);
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, 0xFFFFFFFFu), 2u);
  // The id is within range, but its slot holds no timer, so the code is 1 and not the 2 of an
  // impossible argument.
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, id + 1), 1u) << "never armed";
  // Stopping needs the queue the timer was armed for; a wrong one gives 3 and changes nothing.
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_WEB, id), 3u);
  EXPECT_EQ(TickAndCount(BSP_QUEUE_MMC, 3), 3u) << "still armed after a wrong-queue stop";
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, id), 0u);
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, id), 1u);
  EXPECT_EQ(TickAndCount(BSP_QUEUE_MMC, 3), 0u);
}

TEST_F(TimerTest, FiredOneShotFreesItsSlotAndALateStopIsHarmless) {
  BSP_S_MSG m = Msg(MMC_DISK_STATE_TIMER);
  u32 fired;
  ASSERT_EQ(BSP_SetTimer(250, BSP_QUEUE_MMC, BSP_TIMER_ONESHOT, &m, &fired), 0u);
  EXPECT_EQ(TickAndCount(BSP_QUEUE_MMC, 1), 1u);
  EXPECT_EQ(BSP_TimerActiveCount(), 0u);
  // The slot goes to the next timer; the owner's late stop must not touch it.
  u32 next;
  ASSERT_EQ(BSP_SetTimer(250, BSP_QUEUE_MMC, BSP_TIMER_PERIODIC, &m, &next), 0u);
  EXPECT_EQ(next % BSP_TIMER_SLOTS, fired % BSP_TIMER_SLOTS);
  // The old id has the same slot as the new timer, so the stop must compare the whole id. Going by
  // slot alone would stop a timer that belongs to someone else.
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, fired), 1u);
  EXPECT_EQ(TickAndCount(BSP_QUEUE_MMC, 2), 2u);
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, next), 0u);
}

TEST_F(TimerTest, TenThousandFiredOneShotsLeaveTheTableUsable) {
  BSP_S_MSG m = Msg(MMC_DB_NORMAL_FILE_DEL_PUSH);
  // 100 rounds of 100 timers make 10000, ten times the table's size, so this works only if each
  // fired timer gives its slot back.
  for (int round = 0; round < 100; ++round) {
    u32 id;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(BSP_SetTimer(250, BSP_QUEUE_MMC, BSP_TIMER_ONESHOT, &m, &id), 0u);
    ASSERT_EQ(TickAndCount(BSP_QUEUE_MMC, 1), 100u);
  }
  EXPECT_EQ(BSP_TimerActiveCount(), 0u);
  u32 id;
  EXPECT_EQ(BSP_SetTimer(250, BSP_QUEUE_MMC, BSP_TIMER_ONESHOT, &m, &id), 0u);
  // New ids must stay below the value that BSP_StopTimer refuses as out of range.
  EXPECT_LT(id, 0x7FFFFFFFu);
}

TEST_F(TimerTest, StopInTheMiddleSwapsTheLastInAndBothIdsKeepWorking) {
  u32 ids[4];
  for (u32 i = 0; i < 4; ++i) {
    BSP_S_MSG m = Msg(MMC_PIC_FLUSH_TIMER, i);
    ASSERT_EQ(BSP_SetTimer(250, BSP_QUEUE_MMC, BSP_TIMER_PERIODIC, &m, &ids[i]), 0u);
  }
  // The position is noted before the stop, because that is the gap the last active slot has to
  // fill.
  u32 pos1 = m_aTimerTab[ids[1] % 1000].position;
  ASSERT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, ids[1]), 0u);
  // The entry behind the 1000 slot numbers holds the count of active timers.
  EXPECT_EQ(m_TmIndexTab[1000], 3u);
  EXPECT_EQ(m_TmIndexTab[pos1], ids[3] % 1000) << "last active moved into the gap";
  EXPECT_EQ(m_aTimerTab[ids[3] % 1000].position, pos1);
  // The index table and the positions stay a permutation and its inverse.
  for (u32 p = 0; p < 1000; ++p) ASSERT_EQ(m_aTimerTab[m_TmIndexTab[p]].position, p);
  // A multiset keeps duplicates, so a timer that fired twice in the tick would show up.
  std::multiset<UPTR> got;
  BSPSigroutine();
  for (const auto& msg : Drain(BSP_QUEUE_MMC)) got.insert(msg.slParam1);
  EXPECT_EQ(got, (std::multiset<UPTR>{0, 2, 3}));
  // The moved timer is stopped first, which fails if its stored position was not updated along
  // with the index table.
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, ids[3]), 0u);
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, ids[0]), 0u);
  EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, ids[2]), 0u);
  EXPECT_EQ(BSP_TimerActiveCount(), 0u);
}

TEST_F(TimerTest, TimerArmedFromItsOwnMessageHandlerDoesNotDeadlock) {
  // A task handling a timer's message may arm and stop timers at once.
  BSP_S_MSG m = Msg(UPD_FACTORY_AUTO_TEST);
  u32 id;
  ASSERT_EQ(BSP_SetTimer(250, BSP_QUEUE_MMC, BSP_TIMER_ONESHOT, &m, &id), 0u);
  // The handler blocks until the tick posts its message, then uses the timer calls while the tick
  // may still be running. A deadlock would show as a join that does not return.
  std::thread handler([&] {
    BSP_S_MSG got;
    ASSERT_EQ(ReceiveMessage(BSP_QUEUE_MMC, BSP_MSG_WAIT, 0, &got), 0u);
    u32 again;
    EXPECT_EQ(BSP_SetTimer(250, BSP_QUEUE_MMC, BSP_TIMER_ONESHOT, &got, &again), 0u);
    EXPECT_EQ(BSP_StopTimer(BSP_QUEUE_MMC, again), 0u);
  });
  BSPSigroutine();
  handler.join();
}

TEST_F(TimerTest, PeriodicTimerRunsOnRealTimeWithoutDrift) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop{false};
  std::thread ticker([&] { BSP_SoftTimerRunTicks(&stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // ticking by now
  BSP_S_MSG m = Msg(CTIMER_CHECK);
  u32 id;
  // Taken before arming, so the measured times include the cost of the call itself.
  auto armed = Clock::now();
  ASSERT_EQ(BSP_SetTimer(1000, BSP_QUEUE_MMC, BSP_TIMER_PERIODIC, &m, &id), 0u);
  std::vector<double> at;
  for (int i = 0; i < 4; ++i) {
    BSP_S_MSG got;
    ASSERT_EQ(ReceiveMessage(BSP_QUEUE_MMC, BSP_MSG_WAIT, 0, &got), 0u);
    at.push_back(std::chrono::duration<double, std::milli>(Clock::now() - armed).count());
  }
  // The tick loop ends through this flag, so it has to be set before the join.
  stop = true;
  ticker.join();
  // 1000 ms is 4 ticks, but arming falls somewhere between two ticks, so the first message comes
  // after 750 to 1000 ms. The limits add a margin of 5 ms below and 60 ms above.
  EXPECT_GE(at[0], 745.0);
  EXPECT_LE(at[0], 1060.0);
  // Deadlines come from the previous one: the k-th message is k periods
  // after the first, whatever each tick costs.
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(at[k] - at[0], 1000.0 * k, 60.0) << k;
}

}  // namespace
