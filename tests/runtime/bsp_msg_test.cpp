/*
 * Exercises the message queues, the rule that sorts messages for the web task, and the start of
 * tasks from a table. Most cases make a queue, send into it with SendMessage and read back with
 * ReceiveMessage, both addressed by an index into the shared m_ulQueueIDs. Refusals show up twice,
 * as a return code and as text on standard output, so many calls run inside CaptureOut. The last
 * case lets BSP_StartTaskTable build queues and tasks itself and checks their order through the
 * printed lines and one message passed between two slots.
 */
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "runtime/bsp_msg.h"
#include "runtime/bsp_task.h"
#include "runtime/queue_fixture.h"

namespace {

TEST_F(QueueTest, SendAndReceiveCarryEveryField) {
  MakeQueue(BSP_QUEUE_MMC);
  // With a 64-bit UPTR this is 0xFFFFFFFFFFFFFFFA; a parameter cut to 32 bits on the way would
  // come back as 0xFFFFFFFA and fail the comparison.
  UPTR big = ~static_cast<UPTR>(0) - 5;  // a full-width word survives the trip
  ASSERT_EQ(SendMessage(12, BSP_QUEUE_MMC, MMC_PIC_FLUSH_TIMER, 7, big, 42), 0u);
  BSP_S_MSG m;
  ASSERT_EQ(ReceiveMessage(BSP_QUEUE_MMC, BSP_MSG_WAIT, 0, &m), 0u);
  EXPECT_EQ(m.ulSrcQueueIdx, 12u);
  EXPECT_EQ(m.usMsgID, MMC_PIC_FLUSH_TIMER);
  EXPECT_EQ(m.usSubMsgID, 7);
  EXPECT_EQ(m.slParam1, big);
  EXPECT_EQ(m.slParam2, 42u);
}

TEST_F(QueueTest, QueueIsPrivateToItsOwnerAndSizedInMessages) {
  MakeQueue(BSP_QUEUE_WEB, 100);
  struct msqid_ds ds;
  ASSERT_EQ(msgctl(static_cast<int>(m_ulQueueIDs[BSP_QUEUE_WEB]), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  // The system counts a queue's limit in bytes, so a depth of 100 messages must appear as 100
  // message sizes.
  EXPECT_EQ(ds.msg_qbytes, 100 * sizeof(BSP_S_MSG));
}

TEST_F(QueueTest, FullQueueRefusesTheHundredAndFirstAndLogsIt) {
  MakeQueue(BSP_QUEUE_LED);
  // Nobody receives here, so i = 0 to 99 fills the queue. The next send carries 100 as its first
  // parameter, which is the P1=0x00000064 expected in the log line.
  for (u32 i = 0; i < 100; ++i) ASSERT_EQ(SendMessage(8, BSP_QUEUE_LED, LED_SET_MODE, 0, i, 1), 0u) << i;
  u32 rc = 0;
  std::string out = CaptureOut([&] { rc = SendMessage(8, BSP_QUEUE_LED, LED_SET_MODE, 0, 100, 1); });
  EXPECT_EQ(rc, 1u);
  EXPECT_NE(out.find("[q_send 233] errno : "), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nSend Msg fail(err=0x00000001 Src=8 Dst=8 MsgID=4700 SubID=0 P1=0x00000064 P2=0x00000001 "
                     "msgQNumMsgs=100)"),
            std::string::npos)
      << out;
  // The refused message left nothing behind: the count still stands at the limit.
  EXPECT_EQ(q_msgnum(m_ulQueueIDs[BSP_QUEUE_LED]), 100u);
}

TEST_F(QueueTest, FullQueueLeavesTheCarriedObjectWithTheSender) {
  MakeQueue(BSP_QUEUE_WEB, 1);
  char* first = new char[64];
  std::strcpy(first, "first");
  // Only the address travels in the message, not the 64 bytes. A return of 0 hands the array to
  // whoever receives it, so this test must not free it after this line.
  ASSERT_EQ(SendMessage(12, BSP_QUEUE_WEB, MMC_DB_NORMAL_FILE_DEL_PUSH, 0, BSP_PtrToWord(first), 0), 0u);
  char* second = new char[64];
  u32 rc = 0;
  CaptureOut([&] { rc = SendMessage(12, BSP_QUEUE_WEB, MMC_DB_NORMAL_FILE_DEL_PUSH, 0, BSP_PtrToWord(second), 0); });
  // This has to stop the test before the delete below: had the send succeeded, the array would
  // belong to the receiver and be freed twice.
  ASSERT_EQ(rc, 1u);
  delete[] second;  // not delivered: still the sender's
  // The receiver owns what arrived and frees it; AddressSanitizer reports a
  // leak or a double free here.
  BSP_S_MSG m;
  // A failed ASSERT inside the lambda leaves only the lambda, so the join below is still reached.
  // m is captured by reference and must outlive the thread, which the join ensures.
  std::thread receiver([&] {
    ASSERT_EQ(ReceiveMessage(BSP_QUEUE_WEB, BSP_MSG_WAIT, 0, &m), 0u);
    char* text = BSP_WordToPtr<char>(m.slParam1);
    EXPECT_STREQ(text, "first");
    delete[] text;
  });
  receiver.join();
}

TEST_F(QueueTest, BadIndexesAndArgumentsGetTheirCodes) {
  MakeQueue(BSP_QUEUE_EVTM);
  BSP_S_MSG m;
  // Destination out of range: 1, nothing printed, no queue touched.
  std::string out = CaptureOut([] { EXPECT_EQ(SendMessage(17, 24, EVT_TRIGGER, 0, 0, 0), 1u); });
  EXPECT_EQ(out, "");
  // The largest index would read as -1 in a signed comparison and slip below an upper limit.
  EXPECT_EQ(SendMessage(17, 0xFFFFFFFFu, EVT_TRIGGER, 0, 0, 0), 1u);
  // The refused sends did not land in the one queue that exists. The empty queue is also what the
  // BSP_RECV_NOTHING check below needs.
  EXPECT_EQ(q_msgnum(m_ulQueueIDs[BSP_QUEUE_EVTM]), 0u);

  EXPECT_EQ(ReceiveMessage(24, BSP_MSG_NOWAIT, 0, &m), BSP_RECV_BAD_ARG);
  EXPECT_EQ(ReceiveMessage(BSP_QUEUE_EVTM, BSP_MSG_NOWAIT, 0, nullptr), BSP_RECV_BAD_ARG);
  EXPECT_EQ(ReceiveMessage(BSP_QUEUE_EVTM, BSP_MSG_NOWAIT, 0, &m), BSP_RECV_NOTHING);
  out = CaptureOut([&] { EXPECT_EQ(ReceiveMessage(BSP_QUEUE_EVTM, 2, 0, &m), BSP_RECV_BAD_FLAGS); });
  EXPECT_NE(out.find("q_receive:Para Err Que:"), std::string::npos);
  EXPECT_NE(out.find("flags:2"), std::string::npos);
}

TEST_F(QueueTest, NoQueueSlotsRefuseSendsAndReceives) {
  // Slots 6, 11 and 13 never have a queue.
  for (u32 idx : {6u, 11u, 13u}) {
    // These indexes are below 24 and pass the range check, unlike the silent refusal of index 24.
    // The refusal therefore comes from the queue call, which prints the slot's empty queue id as
    // 4294967295, and a receive yields BSP_RECV_BAD_FLAGS instead of BSP_RECV_BAD_ARG.
    ASSERT_EQ(m_ulQueueIDs[idx], BSP_NO_QUEUE);
    std::string out = CaptureOut([&] { EXPECT_EQ(SendMessage(12, idx, 1, 0, 0, 0), 1u); });
    EXPECT_NE(out.find("q_send:Para Err Que: 4294967295"), std::string::npos) << out;
    EXPECT_NE(out.find("Send Msg fail("), std::string::npos) << out;
    BSP_S_MSG m;
    CaptureOut([&] { EXPECT_EQ(ReceiveMessage(idx, BSP_MSG_NOWAIT, 0, &m), BSP_RECV_BAD_FLAGS); });
  }
}

TEST_F(QueueTest, EachSendersMessagesArriveInOrder) {
  MakeQueue(BSP_QUEUE_ST);
  constexpr u32 kSenders = 4, kEach = 200;
  testing::internal::CaptureStdout();  // full-queue lines while racing
  std::vector<std::thread> senders;
  for (u32 s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      // i moves on only after a successful send, so a message refused by a full queue is tried
      // again with the same number and the sequence has no gaps.
      for (u32 i = 0; i < kEach;) {
        if (SendMessage(s, BSP_QUEUE_ST, ST_SIGNAL, 0, s, i) == 0)
          ++i;
        else
          std::this_thread::yield();  // full: the reader catches up
      }
    });
  // The next number due from each sender. Senders may interleave freely, but a lost, repeated or
  // overtaken message of one sender breaks the match with its own counter.
  std::vector<u32> next(kSenders, 0);
  u32 got = 0;
  while (got < kSenders * kEach) {
    BSP_S_MSG m;
    ASSERT_EQ(ReceiveMessage(BSP_QUEUE_ST, BSP_MSG_WAIT, 0, &m), 0u);
    u32 s = static_cast<u32>(m.slParam1);
    // s comes out of the message and indexes next, so it is checked first.
    ASSERT_LT(s, kSenders);
    ASSERT_EQ(m.slParam2, next[s]) << "sender " << s;
    ++next[s];
    ++got;
  }
  for (auto& t : senders) t.join();
  // The capture ends only after the join, when no sender can print any more.
  testing::internal::GetCapturedStdout();
}

TEST(WebRule, SourceAndIdDecideHandledIgnoredOrDropped) {
  struct Case {
    u32 src;
    u16 id;
    BSP_E_WEB_MSG want;
  } cases[] = {
      {12, MMC_DISK_PUSH_IN_WARNNING, BSP_WEB_MSG_HANDLE},
      {9, MMC_DISK_PUSH_IN_WARNNING, BSP_WEB_MSG_IGNORE},
      {19, MMC_DISK_PUSH_IN_WARNNING, BSP_WEB_MSG_DROP},
      {19, MMC_SD_LED_WARNING, BSP_WEB_MSG_DROP},
      {0, WEB_TIMER_OUT, BSP_WEB_MSG_HANDLE},
      {7, WEB_TIMER_OUT, BSP_WEB_MSG_HANDLE},
      {12, WEB_TIMER_OUT, BSP_WEB_MSG_HANDLE},
      {1, WEB_TIMER_OUT, BSP_WEB_MSG_DROP},
      {0, SENCE_CHANGE, BSP_WEB_MSG_IGNORE},
      {6, MMC_APP_SNAP, BSP_WEB_MSG_IGNORE},
      {10, UPD_FAILED_RESULT, BSP_WEB_MSG_IGNORE},
      {12, MEDIA_RECORD_STATE_PUSH, BSP_WEB_MSG_HANDLE},
      {11, SENCE_CHANGE, BSP_WEB_MSG_DROP},
      {13, SENCE_CHANGE, BSP_WEB_MSG_DROP},
      {32, WEB_TIMER_OUT, BSP_WEB_MSG_DROP},
      {0xFFFFFFFFu, WEB_TIMER_OUT, BSP_WEB_MSG_DROP},
  };
  // The first three rows share one id and differ only in source, so neither value decides alone.
  // Source 32 guards against a shift count that wraps: taken modulo 32 it would become source 0,
  // which is handled for WEB_TIMER_OUT.
  for (const Case& c : cases) EXPECT_EQ(BSP_WebMsgRule(c.src, c.id), c.want) << "src " << c.src << " id " << c.id;
}

TEST(TaskCreat, PriorityOutsideTheRealTimeRangeIsRefused) {
  // 0 and 100 are the direct neighbours of the allowed range 1 to 99.
  for (u32 prio : {0u, 100u, 0xFFFFFFFFu}) {
    UPTR rc = 0;
    std::string out = CaptureOut([&] {
      rc = task_creat("BAD", prio, 0, 32768, [](void*) -> void* { return nullptr; }, nullptr, 0);
    });
    EXPECT_EQ(rc, 1u);
    EXPECT_NE(out.find("task_creat [BAD]\r\n"), std::string::npos);
    EXPECT_NE(out.find("priority must be between 1 and 99\n"), std::string::npos) << out;
  }
}

// A small table whose first task sends to the queue of the last row at once:
// every queue exists before any task runs, so the message is not lost.
std::atomic<int> g_firstSent{-1};
// Runs as the task of slot 22 and stores its send result: 0 for sent, 1 for refused, while -1
// means that nothing has been stored yet. It then sleeps for good, since the task is not meant to
// return.
void FirstRowTask() {
  g_firstSent = static_cast<int>(SendMessage(22, 23, ST_SIGNAL, 0, 1, 2));
  for (;;) pause();
}
void LastRowTask() {
  for (;;) pause();
}

TEST_F(QueueTest, TaskTableCreatesEveryQueueBeforeTheFirstTaskRuns) {
  const BSP_S_QUEUE queues[] = {{"FIRST", 100, 22, 1}, {"LAST", 100, 23, 1}};
  // Being static, the table stays valid after the test body ends, while its two tasks are still
  // waiting in pause.
  const static BSP_S_TASK tasks[] = {{"FIRST", 95, 0, 65536, 22, FirstRowTask, 1},
                                     {"LAST", 95, 0, 65536, 23, LastRowTask, 1}};
  // MakeQueue is not called here because the table start creates both queues, so the test enters
  // their indexes itself.
  made_ = {22, 23};
  std::string out = CaptureOut([&] { BSP_StartTaskTable(queues, tasks, 2); });
  EXPECT_NE(out.find("q_create [FIRST]\r\n"), std::string::npos);
  // A missing q_create line fails too, because find then gives npos, the largest value.
  EXPECT_LT(out.find("q_create [LAST]"), out.find("task_creat [FIRST]")) << out;
  ASSERT_NE(m_ulQueueIDs[23], BSP_NO_QUEUE);
  EXPECT_NE(m_ulTaskIDs[22], BSP_NO_TASK);
  // 1 is what task_creat returns when it refuses a task, so it must not be stored as a task id.
  EXPECT_NE(m_ulTaskIDs[22], 1u);
  BSP_S_MSG m;
  ASSERT_EQ(ReceiveMessage(23, BSP_MSG_WAIT, 0, &m), 0u);
  // The task stores its send result after the send: the message may arrive first.
  for (int i = 0; i < 500 && g_firstSent.load() == -1; ++i) usleep(10000);
  // The loop above allows 500 polls of 10 ms, about 5 s. A value still at -1 means that the task
  // never got past its send.
  EXPECT_EQ(g_firstSent.load(), 0);
  EXPECT_EQ(m.usMsgID, ST_SIGNAL);
  EXPECT_EQ(m.ulSrcQueueIdx, 22u);
}

}  // namespace
