// The media buffer pool: heap choice, ring order, routing, references,
// release codes, counters and the "memnode" shell group.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "datm/datm_media.h"
#include "media/mem_pool.h"
#include "shell/debug_cmd.h"
#include "shell/telnet.h"
#include "support/board_fixture.h"
#include "support/shell_session.h"

namespace {

// A consumer that keeps what it takes, so the test releases it later.
struct Consumer {
  // Held around accept and held by both send callbacks, which may run on a producer's thread while
  // another thread takes nodes out of the vector.
  std::mutex mu;
  // Each pointer stands for one reference that still has to be given back with MEM_FreeMem.
  // Clearing the vector only forgets the pointers; it releases no buffer.
  std::vector<MEM_S_FRAME_NODE*> held;
  bool accept = true;
};
Consumer g_sd, g_net;

// Keeps only the pointer and copies no payload, so the buffer has to stay in use until the test
// releases it. The lock lets several producer threads deliver at once.
i32 SdSend(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO*) {
  std::lock_guard<std::mutex> lock(g_sd.mu);
  if (!g_sd.accept) return -1;
  g_sd.held.push_back(node);
  return 0;
}
// Fills a consumer of its own, so a test can tell which destination a node reached. The
// registration test also uses it as a second callback that differs from SdSend.
i32 NetSend(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO*) {
  std::lock_guard<std::mutex> lock(g_net.mu);
  if (!g_net.accept) return -1;
  g_net.held.push_back(node);
  return 0;
}

class MemPoolTest : public ::testing::Test {
 protected:
  // The pool, g_MediaInfo and both consumers are globals that outlive a test. Later checks expect
  // exact counter values such as 1 and routes that start closed, so each test begins with a new
  // MEM_Init. Emptying the consumers drops node pointers left from the test before.
  void SetUp() override {
    ASSERT_EQ(0u, MEM_Init());
    g_MediaInfo.ulPicSize = 2;
    for (Consumer* c : {&g_sd, &g_net}) {
      c->held.clear();
      c->accept = true;
    }
  }
  // The encoder is only a source and so has no callback. Unused places in each destination list
  // are filled with MEM_DEV_BUTT. Registering opens no route: a test must also call MEM_SwitchPath
  // before the encoder's nodes arrive. A failed ASSERT here leaves this helper only, not the test
  // that called it.
  void RegisterAll() {
    MEM_S_DEV_INFO enc{MEM_DEV_ENC, nullptr, {MEM_DEV_SD, MEM_DEV_NET, MEM_DEV_BUTT, MEM_DEV_BUTT}};
    MEM_S_DEV_INFO sd{MEM_DEV_SD, SdSend, {MEM_DEV_NET, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
    MEM_S_DEV_INFO net{MEM_DEV_NET, NetSend, {MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
    ASSERT_EQ(0, MEM_DevInfo_Reg(&enc));
    ASSERT_EQ(0, MEM_DevInfo_Reg(&sd));
    ASSERT_EQ(0, MEM_DevInfo_Reg(&net));
  }
  // Reads the heap index from the header in front of the payload, so the node must come from a
  // successful MEM_GetMem.
  static u32 HeapOf(const MEM_S_FRAME_NODE* n) { return n->pHead->ulHeapId; }
  // MEM_GetFreeNodeNum answers 1 for success and 0 for a damaged heap, the reverse of the calls
  // where 0 means success. EXPECT is used because ASSERT cannot stand in a function that returns a
  // value.
  static u32 FreeCount(u32 heap) {
    u32 c = 0;
    EXPECT_EQ(1u, MEM_GetFreeNodeNum(heap, &c));
    return c;
  }
};

TEST_F(MemPoolTest, BuildsTheSpecifiedHeaps) {
  EXPECT_EQ(21133312u, g_stMemPool.ulTotalSize);
  // These 8 bytes and the 16-byte header account for the size limits used in the next test: 16360
  // + 16 + 8 = 16384, and 1023976 + 24 = 1024000, which is 1000 KiB.
  EXPECT_EQ(8u, g_ulVideoDataReservedForApp);
  for (u32 i = 0; i < MEM_HEAP_NUM; ++i) {
    const MEM_S_HEAP& h = g_stMemPool.astHeap[i];
    EXPECT_EQ(MEM_MAGIC, h.ulMagic);
    EXPECT_EQ(h.ulNum, h.ulFreeNum);
    // Every slot must name its own heap and have its payload exactly 16 bytes behind the header.
    // Release finds the heap through that header, so a wrong index would book a buffer into
    // another heap.
    for (u32 n = 0; n < h.ulNum; ++n) {
      EXPECT_EQ(i, h.apBuf[n]->ulHeapId);
      EXPECT_EQ(reinterpret_cast<u8*>(h.apBuf[n]) + 16, h.astNode[n].pData);
      EXPECT_EQ(u32(DEV_RES_NONE), h.astNode[n].enResType);
    }
  }
  EXPECT_EQ(2u, static_cast<u32>(g_MediaInfo.ulProcessMode));
}

TEST_F(MemPoolTest, GetMemChoosesHeapOrRefuses) {
  // The return codes differ by cause: -14 when the size exceeds the largest heap of the type, -1
  // for the two rear types, and -10 for a zero size, type 10 or device 4. The heap column is
  // compared only when ret is 0, so refused rows simply carry 0 there.
  struct Case {
    u32 dev, type, size;
    i32 ret;
    u32 heap;
  } cases[] = {
      {0, DEV_RES_VIDEO_BIG, 16360, 0, 0},         // exactly the payload of heap 0
      {0, DEV_RES_VIDEO_BIG, 16361, 0, 1},         // one byte more: next heap
      {0, DEV_RES_VIDEO_BIG, 1023976, 0, 5},
      {0, DEV_RES_VIDEO_BIG, 1023977, -14, 0},
      {0, DEV_RES_VIDEO_SMALL, 8168, 0, 6},
      {3, DEV_RES_AUDIO, 1000, 0, 13},
      {0, DEV_RES_AUDIO, 1001, -14, 0},
      {0, DEV_RES_GPX, 1000, 0, 15},
      {0, DEV_RES_PREVIEW_JPG, 20456, 0, 14},
      {0, DEV_RES_REAR_VIDEO, 100, -1, 0},
      {0, DEV_RES_REAR_NET_VIDEO, 100, -1, 0},
      {0, DEV_RES_VIDEO_BIG, 0, -10, 0},
      {0, 10, 100, -10, 0},
      {4, DEV_RES_VIDEO_BIG, 100, -10, 0},
  };
  for (const Case& c : cases) {
    MEM_S_FRAME_NODE* node = nullptr;
    i32 ret = MEM_GetMem(c.dev, c.type, c.size, &node);
    EXPECT_EQ(c.ret, ret) << "type " << c.type << " size " << c.size;
    if (ret == 0) {
      EXPECT_EQ(c.heap, HeapOf(node)) << "type " << c.type << " size " << c.size;
      EXPECT_EQ(1u, node->pHead->ulInUse);
      EXPECT_EQ(0, node->pHead->slRefCnt);
      // Nothing was sent, so the reference count is 0 and the producer's own release returns the
      // buffer with -9 instead of 0. Releasing inside the loop keeps a ring slot free for the rows
      // that follow.
      EXPECT_EQ(-9, MEM_FreeMem(node));
    }
  }
  EXPECT_EQ(-10, MEM_GetMem(0, 0, 100, nullptr));
  // Only the -14 rows count here: size 1023977 for big video and size 1001 for audio, one each.
  // The -10 refusals for the same video type leave the counter alone.
  EXPECT_EQ(1u, m_ulOOMStatic[DEV_RES_VIDEO_BIG]);
  EXPECT_EQ(1u, m_ulOOMStatic[DEV_RES_AUDIO]);
}

TEST_F(MemPoolTest, HeldRingSlotMovesRequestsToTheNextHeap) {
  // Take two buffers of heap 0 (its whole ring), release the second: the
  // next ring slot is the first, still held, so the request moves to heap 1.
  MEM_S_FRAME_NODE *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(0, MEM_GetMem(0, 0, 100, &a));
  ASSERT_EQ(0, MEM_GetMem(0, 0, 100, &b));
  EXPECT_EQ(0u, HeapOf(b));
  // Heap 0 now has one free buffer, but it is not the one whose turn it is. The free count alone
  // therefore does not tell whether the next request will be served.
  EXPECT_EQ(-9, MEM_FreeMem(b));
  EXPECT_EQ(1u, FreeCount(0));
  ASSERT_EQ(0, MEM_GetMem(0, 0, 100, &c));
  EXPECT_EQ(1u, HeapOf(c));
  EXPECT_EQ(1u, g_stMemPool.astHeap[0].aulMFail[2]);  // the held slot counted as "no free buffer"
  // Once the first comes back, the ring serves heap 0 again in order.
  EXPECT_EQ(-9, MEM_FreeMem(a));
  MEM_S_FRAME_NODE* d = nullptr;
  ASSERT_EQ(0, MEM_GetMem(0, 0, 100, &d));
  // The failed try for c did not move the ring on. Had it skipped the held slot, this request
  // would have received b's node instead of a's.
  EXPECT_EQ(a, d);
  EXPECT_EQ(-9, MEM_FreeMem(c));
  EXPECT_EQ(-9, MEM_FreeMem(d));
}

TEST_F(MemPoolTest, NoFreeBufferInAnyFittingHeapGivesMinus7) {
  std::vector<MEM_S_FRAME_NODE*> taken;
  // Takes until the first refusal. The code -7 means that a heap is large enough but its next
  // buffer is still held, while -14 would mean that no heap of the type is large enough.
  for (;;) {
    MEM_S_FRAME_NODE* n = nullptr;
    i32 r = MEM_GetMem(0, DEV_RES_JPEG, 1000, &n);
    if (r != 0) {
      EXPECT_EQ(-7, r);
      break;
    }
    taken.push_back(n);
  }
  EXPECT_EQ(2u, taken.size());
  for (auto* n : taken) EXPECT_EQ(-9, MEM_FreeMem(n));
  EXPECT_EQ(2u, FreeCount(12));
}

TEST_F(MemPoolTest, RoutingFollowsFlagsPicSizeAndTypeRules) {
  RegisterAll();
  ASSERT_EQ(0, MEM_SwitchPath(MEM_PATH_ENC2SD, 1));
  ASSERT_EQ(0, MEM_SwitchPath(MEM_PATH_ENC2NET, 1));
  // Both encoder routes are open, so every false in this table comes from the picture size or type
  // rule. Small video reaches nobody at size 0 and only the network at sizes 1 and 2; big video
  // misses the network only at size 1. For audio, destination 1 selects the SD side and 2 the
  // network.
  struct Case {
    u32 picSize, type, audDst;
    bool toSd, toNet;
  } cases[] = {
      {0, DEV_RES_VIDEO_BIG, 0, true, true},   {0, DEV_RES_VIDEO_SMALL, 0, false, false},
      {1, DEV_RES_VIDEO_BIG, 0, true, false},  {1, DEV_RES_VIDEO_SMALL, 0, false, true},
      {2, DEV_RES_VIDEO_BIG, 0, true, true},   {2, DEV_RES_VIDEO_SMALL, 0, false, true},
      {2, DEV_RES_JPEG, 0, true, false},       {2, DEV_RES_AUDIO, 1, true, false},
      {2, DEV_RES_AUDIO, 2, false, true},      {2, DEV_RES_PREVIEW_JPG, 0, true, true},
  };
  for (const Case& c : cases) {
    g_MediaInfo.ulPicSize = c.picSize;
    // The nodes listed here were already released at the end of the previous row. Left in place,
    // they would spoil the size checks below.
    g_sd.held.clear();
    g_net.held.clear();
    MEM_S_FRAME_NODE* node = nullptr;
    ASSERT_EQ(0, MEM_GetMem(0, c.type, 500, &node));
    // MEM_SendMem receives just the source device and the node, so the producer writes the type
    // and the audio destination into the node before sending.
    node->enResType = c.type;
    node->ulAudDst = c.audDst;
    i32 ret = MEM_SendMem(MEM_DEV_ENC, node);
    SCOPED_TRACE("picsize " + std::to_string(c.picSize) + " type " + std::to_string(c.type));
    EXPECT_EQ(c.toSd, g_sd.held.size() == 1);
    EXPECT_EQ(c.toNet, g_net.held.size() == 1);
    // Each consumer that took the node adds one reference. Big video at size 2 reaches both,
    // giving 2; a JPEG reaches only the SD side, giving 1.
    u32 refs = (c.toSd ? 1 : 0) + (c.toNet ? 1 : 0);
    EXPECT_EQ(static_cast<i32>(refs), node->pHead->slRefCnt);
    if (refs == 0) {
      // With no taker the buffer still belongs to the producer, who has to release it or the slot
      // stays held and blocks the ring.
      EXPECT_EQ(-15, ret);
      EXPECT_EQ(-9, MEM_FreeMem(node));  // the producer's release returns it
    } else {
      EXPECT_EQ(0, ret);
      // Consumer releases give 0, unlike the producer's -9. One release per reference is needed,
      // and the in-use mark checked below is gone only after the last.
      for (u32 i = 0; i < refs; ++i) EXPECT_EQ(0, MEM_FreeMem(node));
    }
    EXPECT_EQ(0u, node->pHead->ulInUse);
  }
}

TEST_F(MemPoolTest, ClosedRoutesGiveMinus15AndProducerReleaseCountsFfail) {
  RegisterAll();
  MEM_S_FRAME_NODE* node = nullptr;
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_VIDEO_BIG, 100, &node));
  node->enResType = DEV_RES_VIDEO_BIG;
  // Read after the take, so the buffer in hand is already missing from this number and its return
  // must raise it by exactly one.
  u32 before = FreeCount(0);
  EXPECT_EQ(-15, MEM_SendMem(MEM_DEV_ENC, node));
  EXPECT_EQ(-9, MEM_FreeMem(node));
  EXPECT_EQ(before + 1, FreeCount(0));
  // A release without references is booked under aulFFail[0] although the buffer does go back, so
  // ulFree rises too. A count here does not mean a lost buffer.
  EXPECT_EQ(1u, g_stMemPool.astHeap[0].aulFFail[0]);
  EXPECT_EQ(1u, g_stMemPool.astHeap[0].ulFree);
}

TEST_F(MemPoolTest, BufferReturnsOnlyOnTheLastOfTwoReleases) {
  RegisterAll();
  MEM_SwitchPath(MEM_PATH_ENC2SD, 1);
  MEM_SwitchPath(MEM_PATH_ENC2NET, 1);
  MEM_S_FRAME_NODE* node = nullptr;
  // 30000 bytes exceed heap 0's payload of 16360, so a later heap serves the request. The test
  // reads its index from the node and does not fix the number.
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_VIDEO_BIG, 30000, &node));
  node->enResType = DEV_RES_VIDEO_BIG;
  u32 heap = HeapOf(node);
  u32 free0 = FreeCount(heap);
  ASSERT_EQ(0, MEM_SendMem(MEM_DEV_ENC, node));
  EXPECT_EQ(2, node->pHead->slRefCnt);
  // Consumers release from their own threads.
  std::thread t1([&] { EXPECT_EQ(0, MEM_FreeMem(g_sd.held[0])); });
  // Joined before the second thread starts, so the state between the two releases can be checked:
  // one reference is left and the buffer must still be in use.
  t1.join();
  EXPECT_EQ(1u, node->pHead->ulInUse);
  EXPECT_EQ(free0, FreeCount(heap));
  std::thread t2([&] { EXPECT_EQ(0, MEM_FreeMem(g_net.held[0])); });
  t2.join();
  EXPECT_EQ(0u, node->pHead->ulInUse);
  EXPECT_EQ(free0 + 1, FreeCount(heap));
  // Releases that answer a real reference leave this counter at 0; only the producer's release of
  // an undelivered buffer raises it.
  EXPECT_EQ(0u, g_stMemPool.astHeap[heap].aulFFail[0]);
}

TEST_F(MemPoolTest, ReleaseRulesAndCodes) {
  MEM_S_FRAME_NODE* node = nullptr;
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_AUDIO, 100, &node));
  EXPECT_EQ(-9, MEM_FreeMem(node));
  EXPECT_EQ(-8, MEM_FreeMem(node));  // a second release of a returned buffer
  EXPECT_EQ(-10, MEM_FreeMem(nullptr));
  // A node without a header is refused with -10, like a null node. With a header that the pool did
  // not build, the answer becomes -6.
  MEM_S_FRAME_NODE bare{};
  EXPECT_EQ(-10, MEM_FreeMem(&bare));
  MEM_S_BUF_HEAD fake{0x12345678, 1, 13, 1};
  bare.pHead = &fake;
  EXPECT_EQ(-6, MEM_FreeMem(&bare));
  // A damaged heap is detected by its magic and counted, not repaired.
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_AUDIO, 100, &node));
  // The node is taken before the damage, so both directions can be tried on a broken heap. Release
  // and take each give -5, and each counts it at index 1 of its own failure table.
  g_stMemPool.astHeap[13].ulMagic = 0;
  EXPECT_EQ(-5, MEM_FreeMem(node));
  EXPECT_EQ(1u, g_stMemPool.astHeap[13].aulFFail[1]);
  MEM_S_FRAME_NODE* other = nullptr;
  EXPECT_EQ(-5, MEM_GetMem(0, DEV_RES_AUDIO, 100, &other));
  EXPECT_EQ(1u, g_stMemPool.astHeap[13].aulMFail[1]);
  u32 count = 0;
  EXPECT_EQ(0u, MEM_GetFreeNodeNum(13, &count));
  // The refused release left the buffer in use, so once the magic is restored the same node can
  // still be returned normally.
  g_stMemPool.astHeap[13].ulMagic = MEM_MAGIC;
  EXPECT_EQ(-9, MEM_FreeMem(node));
}

TEST_F(MemPoolTest, RegistrationAndPathRules) {
  // Both entries claim MEM_DEV_SD but carry different callbacks. The second is refused with -1,
  // while a bad device or destination number gives -11 and a null pointer -10.
  MEM_S_DEV_INFO first{MEM_DEV_SD, SdSend, {MEM_DEV_NET, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  MEM_S_DEV_INFO second{MEM_DEV_SD, NetSend, {MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  MEM_S_DEV_INFO badId{5, nullptr, {MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  MEM_S_DEV_INFO badDst{MEM_DEV_NET, nullptr, {7, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  EXPECT_EQ(0, MEM_DevInfo_Reg(&first));
  EXPECT_EQ(-1, MEM_DevInfo_Reg(&second));
  EXPECT_EQ(-11, MEM_DevInfo_Reg(&badId));
  EXPECT_EQ(-11, MEM_DevInfo_Reg(&badDst));
  EXPECT_EQ(-10, MEM_DevInfo_Reg(nullptr));

  // The first registration stays: SD to network is delivered through SdSend's entry list.
  MEM_S_DEV_INFO net{MEM_DEV_NET, NetSend, {MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  ASSERT_EQ(0, MEM_DevInfo_Reg(&net));
  MEM_S_FRAME_NODE* node = nullptr;
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_VIDEO_BIG, 100, &node));
  node->enResType = DEV_RES_VIDEO_BIG;
  EXPECT_EQ(-1, MEM_SendMem(MEM_DEV_ENC, node));  // encoder side not registered
  EXPECT_EQ(-10, MEM_SendMem(4, node));
  // Neither failed send took a reference, so the node is still the producer's and its release
  // gives -9.
  EXPECT_EQ(-9, MEM_FreeMem(node));

  EXPECT_EQ(-1, MEM_SwitchPath(3, 1));
  EXPECT_STREQ("Null", MEM_GetRoutes().pcMode);
  EXPECT_EQ(0, MEM_SwitchPath(MEM_PATH_SCAM2NET, 1));
  EXPECT_EQ(1u, MEM_GetRoutes().bIsSCam2NET);
}

TEST_F(MemPoolTest, SwitchPathAlwaysClearsCardToNetwork) {
  // The command registry is global. It is emptied before the group is registered and again at the
  // end, so no other test meets these commands.
  DEBUG_ClearRegistry();
  MEM_RegisterDebugCmd();
  int sv[2];
  // One end of the pair plays the telnet connection and is handed to the session. The test keeps
  // the other end and closes only that one itself.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  TELNET_S_SESSION* s = TELNET_OpenSession(sv[0], 3, 0);
  ASSERT_NE(nullptr, s);
  DEBUG_DispatchLine(s, "memnode MEMSkipMemNode 2 1");
  EXPECT_EQ(1u, MEM_GetRoutes().bIsSD2NET);
  // Path 3 is refused, yet the call still clears the card-to-network flag that the shell command
  // has just set. A failed switch is therefore not free of effects.
  EXPECT_EQ(-1, MEM_SwitchPath(3, 1));
  EXPECT_EQ(0u, MEM_GetRoutes().bIsSD2NET);
  TELNET_CloseAllSessions();
  close(sv[1]);
  DEBUG_ClearRegistry();
}

TEST_F(MemPoolTest, CountersSeeActivityAndEncoderFlow) {
  EXPECT_EQ(0u, MEM_CheckEncDataFlow());
  EXPECT_EQ(0u, MEM_CheckHeapActivity());
  MEM_S_FRAME_NODE* node = nullptr;
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_AUDIO, 100, &node));  // heap 13: not watched
  EXPECT_EQ(0u, MEM_CheckEncDataFlow());
  EXPECT_EQ(0u, MEM_CheckHeapActivity());
  EXPECT_EQ(-9, MEM_FreeMem(node));
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_VIDEO_SMALL, 100, &node));  // heap 6
  // The encoder check sees heap 6, which the activity check ignores. Audio from heap 13 moved
  // neither of them.
  EXPECT_EQ(1u, MEM_CheckEncDataFlow());
  EXPECT_EQ(0u, MEM_CheckHeapActivity());  // heap 6 is not among 0..5
  EXPECT_EQ(-9, MEM_FreeMem(node));
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_VIDEO_BIG, 100, &node));
  // The check compares with what it saw last time: the first call after a take reports 1, and the
  // next call without a new take reports 0.
  EXPECT_EQ(1u, MEM_CheckHeapActivity());
  EXPECT_EQ(0u, MEM_CheckHeapActivity());  // remembered
  EXPECT_EQ(-9, MEM_FreeMem(node));
  u32 a = MEM_GetCurTimeUs();
  usleep(2000);
  // The cast keeps the difference in 32 bits, so it stays right when the clock wraps: from
  // 4294967000 to 1704 is 296 + 1704 = 2000.
  EXPECT_GE(u32(MEM_GetCurTimeUs() - a), 2000u);
}

TEST_F(MemPoolTest, ProducersAndReleasingConsumersKeepCountsConsistent) {
  RegisterAll();
  MEM_SwitchPath(MEM_PATH_ENC2SD, 1);
  MEM_SwitchPath(MEM_PATH_ENC2NET, 1);
  std::atomic<bool> stop{false};
  std::atomic<u32> released{0};
  auto drain = [&](Consumer& c) {
    while (!stop || !c.held.empty()) {
      MEM_S_FRAME_NODE* n = nullptr;
      {
        // The lock covers just the removal from the vector. The release runs after this block, so
        // producers delivering to this consumer do not wait for MEM_FreeMem.
        std::lock_guard<std::mutex> lock(c.mu);
        if (!c.held.empty()) {
          n = c.held.back();
          c.held.pop_back();
        }
      }
      if (n) {
        EXPECT_EQ(0, MEM_FreeMem(n));
        released++;
      } else {
        std::this_thread::yield();
      }
    }
  };
  // std::thread copies its arguments, and a Consumer cannot be copied because of its mutex.
  // std::ref passes the globals themselves.
  std::thread ts(drain, std::ref(g_sd)), tn(drain, std::ref(g_net));
  std::vector<std::thread> producers;
  for (u32 p = 0; p < 3; ++p) {
    producers.emplace_back([p] {
      for (int i = 0; i < 2000; ++i) {
        MEM_S_FRAME_NODE* n = nullptr;
        u32 type = (p == 2) ? DEV_RES_AUDIO : DEV_RES_VIDEO_BIG;
        // Audio sizes run from 100 to 999, inside the 1000-byte limit. Video sizes rise in steps
        // of 1200 up to 100 + 49 x 1200 = 58900 and so use several heaps: step 13 gives 15700,
        // which fits heap 0, and step 14 gives 16900, which does not.
        u32 size = type == DEV_RES_AUDIO ? 100 + i % 900 : 100 + (i % 50) * 1200;
        // A refusal is normal here, since the producers can run ahead of the consumers. No node
        // was handed out, so there is nothing to release.
        if (MEM_GetMem(0, type, size, &n) != 0) continue;
        n->enResType = type;
        n->ulAudDst = 1 + (i & 1);
        // A failed send leaves the node with this thread. Without the release below, the final
        // count check would find a missing buffer.
        if (MEM_SendMem(MEM_DEV_ENC, n) != 0) {
          EXPECT_EQ(-9, MEM_FreeMem(n));
        }
      }
    });
  }
  // The order matters: producers finish first, then stop is set, then the consumers empty what is
  // left. Setting stop earlier could let a consumer leave while nodes were still arriving.
  for (auto& t : producers) t.join();
  stop = true;
  ts.join();
  tn.join();
  for (u32 i = 0; i < MEM_HEAP_NUM; ++i) {
    const MEM_S_HEAP& h = g_stMemPool.astHeap[i];
    EXPECT_EQ(h.ulNum, h.ulFreeNum) << "heap " << i;
    // Takes and returns must match in number as well. A buffer returned twice or never would show
    // up here or in the free count.
    EXPECT_EQ(h.ulLoc, h.ulFree) << "heap " << i;
  }
  // Guards against an empty success: if nothing had been delivered, all heaps would be full and
  // the checks above would pass.
  EXPECT_GT(released.load(), 0u);
}

// The shell group through a real session on a socket pair.
class MemShellTest : public BoardTest {
 protected:
  // The board comes up before the pool, and the command group is registered before the session
  // opens, so the first line sent already finds it.
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_EQ(0u, MEM_Init());
    DEBUG_ClearRegistry();
    MEM_RegisterDebugCmd();
    ASSERT_TRUE(shell_.Open(50));
  }
  // Undoes SetUp in reverse: the session closes before its commands disappear, and the board goes
  // last.
  void TearDown() override {
    shell_.Close();
    DEBUG_ClearRegistry();
    BoardTest::TearDown();
  }
  std::string Run(const std::string& line) { return shell_.Run(line); }
  ShellSession shell_;
};

TEST_F(MemShellTest, ShowMempoolReportsHeapsAndTotals) {
  MEM_S_FRAME_NODE* node = nullptr;
  // 40000 bytes land in heap 2, the 64 k one, and stay held during the report. That is why its
  // line below shows one take, no release and no hold time yet.
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_VIDEO_BIG, 40000, &node));
  std::string out = Run("memnode showMempool");
  EXPECT_NE(std::string::npos, out.find("+++++++++MEM Pool Info+++++++++++++"));
  EXPECT_NE(std::string::npos, out.find("Init : 1, TotalSize : 21133312"));
  // Name and number columns are padded with blanks, so the pattern allows spaces before the
  // closing marks. The second group is the heap name collected below.
  std::regex heapLine(R"(HeapId\((\d+) (\S+)\s*\) magic\(20130525\), num\((\d+)\s*\), size\((\d+)\s*k\))");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), heapLine); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[2]);
  ASSERT_EQ(19u, names.size());
  EXPECT_EQ("ENC_BIG_1", names[0]);
  EXPECT_EQ("SDC_STM_4", names[18]);
  EXPECT_NE(std::string::npos, out.find("HeapId(2 ENC_BIG_3 ) magic(20130525), num(84 ), size(64  k);  loc(1     ), "
                                        "free(0     ), MaxHold(0  )"));
  EXPECT_NE(std::string::npos, out.find("(Res : 9, OOM: 0)"));
  EXPECT_NE(std::string::npos, out.find("(WriteErrCnt : 0)"));
  EXPECT_EQ(-9, MEM_FreeMem(node));
  // MaxHold is measured at the next take, shown once and reset.
  ASSERT_EQ(0, MEM_GetMem(0, DEV_RES_VIDEO_BIG, 40000, &node));
  EXPECT_EQ(-9, MEM_FreeMem(node));
}

TEST_F(MemShellTest, PathDevSkipAndSelfTestCommands) {
  MEM_S_DEV_INFO enc{MEM_DEV_ENC, nullptr, {MEM_DEV_SD, MEM_DEV_NET, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  ASSERT_EQ(0, MEM_DevInfo_Reg(&enc));
  MEM_SwitchPath(MEM_PATH_ENC2SD, 1);
  std::string path = Run("memnode showPath");
  EXPECT_NE(std::string::npos, path.find("+++++++++++MemPath Info+++++++++++++"));
  EXPECT_NE(std::string::npos, path.find("Mode : \tNull"));
  EXPECT_NE(std::string::npos, path.find("bIsEnc2SD(1)"));
  EXPECT_NE(std::string::npos, path.find("bIsSCam2NET(0);"));
  std::string dev = Run("memnode showDev");
  EXPECT_NE(std::string::npos, dev.find("Init(1) :"));
  // The list is printed up to and including its first MEM_DEV_BUTT, so two destinations appear as
  // three numbers.
  EXPECT_NE(std::string::npos, dev.find("Dst(1 2 4)"));
  EXPECT_NE(std::string::npos, Run("memnode MEMSkipMemNode 1 1").find("Ok"));
  EXPECT_EQ(1u, MEM_GetRoutes().bIsEnc2NET);
  // A value other than 0 or 1 is refused with the usage text.
  EXPECT_NE(std::string::npos, Run("memnode MEMSkipMemNode 1 5").find("Example: MEMSkipMemNode"));
  // The refused value must leave the flag as the previous command set it.
  EXPECT_EQ(1u, MEM_GetRoutes().bIsEnc2NET);
  EXPECT_NE(std::string::npos, Run("memnode memTest").find("Test Ok"));
  // The self-test takes buffers from the live pool, so it has to leave these heaps full again.
  for (u32 h = 0; h < 5; ++h) EXPECT_EQ(g_stMemPool.astHeap[h].ulNum, g_stMemPool.astHeap[h].ulFreeNum);
  EXPECT_NE(std::string::npos, Run("memnode Path 3").find("Set Ok!"));
  EXPECT_EQ(3u, static_cast<u32>(g_MediaInfo.ulProcessMode));
  EXPECT_NE(std::string::npos, Run("memnode Path 9").find("[MEMSetPath]update provider failed"));
  EXPECT_NE(std::string::npos, Run("memnode resetWriteErrCount").find("Set Ok"));
}

}  // namespace
