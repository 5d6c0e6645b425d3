// Synchronous provider messages over the one-way task messages.
#include "datm/datm_synmsg.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "datm/datm_sem.h"
#include "datm/datm_trace.h"
#include "shell/trace.h"

// Makes a blocking call out of a one-way message by lending each send a semaphore node from one
// shared pool. The sender takes a node, sends the address of its handle and sleeps; the receiver
// calls DATMSynMessageRcv to learn the node, runs the operation, then calls DATMSynMessageRelease.
// The woken sender, not the receiver, returns the node. DATMInitSynMsgModule must have succeeded
// before the first send, since a null pool makes DATMSemPoolGet fail.
DATM_S_SEM_POOL* m_hDmSem = nullptr;

#define MSG_TRACE(level, ...) DATM_TRACE(DATM_MOD_MSG, (level), __VA_ARGS__)

namespace {

// Only the starting size: the pool grows by one node whenever a sender finds the list empty, and
// keeps it.
constexpr u32 kStartNodes = 8;
std::atomic<u32> s_stallTraceMs{10000};

// Waits until the provider has posted the node. A signal, or any other
// failure of the wait, only makes it wait again: the handle on the sender's
// stack must outlive the provider's use of it. Each full interval without an
// answer is traced, whatever the masks, so a stuck provider shows.
void WaitForRelease(DATM_S_SEM_NODE* node, const DATM_S_SYN_MSG* msg) {
  u32 waitedMs = 0;
  for (;;) {
    // Read again on each turn, so a changed interval applies from the next slice on.
    u32 slice = s_stallTraceMs.load(std::memory_order_relaxed);
    // An interval of 0 would expire at once and flood the trace, so it counts as 1 ms.
    if (slice == 0) slice = 1;
    struct timespec until;
    // sem_timedwait takes an absolute CLOCK_REALTIME deadline, not a duration, so it is computed
    // anew for each slice.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += slice / 1000;
    until.tv_nsec += static_cast<long>(slice % 1000) * 1000000L;
    // The nanoseconds must stay below one second. With 10500 ms at .7 s, 10 s are added and the
    // nanoseconds reach 1200000000, which becomes one more second and 200000000. Both parts are
    // below a second, so one carry is enough.
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    if (sem_timedwait(&node->stSem, &until) == 0) return;
    int err = errno;
    if (err == ETIMEDOUT) {
      waitedMs += slice;
      DATMTracePrint(__FUNCTION__, __LINE__, DATM_TRACE_ERR,
                     "provider of queue %u has not answered for %u ms, still waiting!(Oper=0x%" PRIxPTR ")",
                     msg->ulDstQueue, waitedMs, msg->ulParam1);
      continue;
    }
    DATMSemReport("Wait", &node->stSem, err);
    // The pause keeps a lasting error from turning the loop into a busy one; after a signal the
    // wait resumes at once.
    if (err != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

void DATMSynMsgSetStallTraceMs(u32 ms) { s_stallTraceMs.store(ms, std::memory_order_relaxed); }

u32 DATMInitMsgSemPool(DATM_S_SEM_POOL** pool) {
  if (!pool) {
    MSG_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_MSG_NULL_PTR;
  }
  auto* p = static_cast<DATM_S_SEM_POOL*>(std::malloc(sizeof(DATM_S_SEM_POOL)));
  // The starting nodes share one block, so none of them may be freed singly; nodes added later are
  // separate blocks.
  auto* nodes = static_cast<DATM_S_SEM_NODE*>(std::malloc(kStartNodes * sizeof(DATM_S_SEM_NODE)));
  if (!p || !nodes) {
    std::printf("\n[%s][%d][ERR]malloc semlist buf fail!\n", __FUNCTION__, __LINE__);
    std::free(p);
    std::free(nodes);
    return DATM_MSG_NULL_PTR;
  }
  // Value 1 makes it a lock that the first taker gets; the nodes start at 0, so a wait on them
  // blocks until the post.
  if (!DATMSemInit(&p->stLock, 1)) {
    std::printf("\n[%s][%d][ERR]Init Sem Fail!\n", __FUNCTION__, __LINE__);
    std::free(p);
    std::free(nodes);
    return DATM_MSG_SEM_FAIL;
  }
  for (u32 i = 0; i < kStartNodes; ++i) {
    if (!DATMSemInit(&nodes[i].stSem, 0)) {
      std::printf("\n[%s][%d][ERR]Init Sem Fail!\n", __FUNCTION__, __LINE__);
      // Destroys just the semaphores already made: a failure at i = 3 undoes nodes 0 to 2.
      for (u32 j = 0; j < i; ++j) sem_destroy(&nodes[j].stSem);
      sem_destroy(&p->stLock);
      std::free(p);
      std::free(nodes);
      return DATM_MSG_SEM_FAIL;
    }
    nodes[i].pstNext = i + 1 < kStartNodes ? &nodes[i + 1] : nullptr;
  }
  p->ulTotal = kStartNodes;
  p->ulFree = kStartNodes;
  p->pstFreeList = nodes;
  *pool = p;
  return 0;
}

u32 DATMInitSynMsgModule() {
  if (m_hDmSem) return 0;
  return DATMInitMsgSemPool(&m_hDmSem);
}

u32 DATMSemPoolGet(DATM_S_SEM_POOL* pool, DATM_S_SEM_NODE** node) {
  if (!pool || !node) {
    MSG_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_MSG_NULL_PTR;
  }
  {
    DATMSemLock lock(&pool->stLock);
    if (DATM_S_SEM_NODE* head = pool->pstFreeList) {
      pool->pstFreeList = head->pstNext;
      --pool->ulFree;
      *node = head;
      return 0;
    }
  }
  // The list is empty: a new node, made outside the lock.
  auto* fresh = static_cast<DATM_S_SEM_NODE*>(std::malloc(sizeof(DATM_S_SEM_NODE)));
  if (!fresh) {
    MSG_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_MSG_NULL_PTR;
  }
  if (!DATMSemInit(&fresh->stSem, 0)) {
    std::printf("\n[%s][%d][ERR]Init Sem Fail!\n", __FUNCTION__, __LINE__);
    std::free(fresh);
    return DATM_MSG_SEM_FAIL;
  }
  fresh->pstNext = nullptr;
  {
    DATMSemLock lock(&pool->stLock);
    // ulFree stays as it is, since the new node is lent at once. With all 8 nodes out, a ninth
    // sender makes the total 9 and free 0; when all are back, free is 9.
    ++pool->ulTotal;
  }
  *node = fresh;
  return 0;
}

// Call once per DATMSemPoolGet: a node put back twice in a row would link to itself. Its semaphore
// must be at 0 again, or the next sender would wake before its answer.
u32 DATMSemPoolPut(DATM_S_SEM_POOL* pool, DATM_S_SEM_NODE* node) {
  if (!pool || !node) {
    MSG_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_MSG_NULL_PTR;
  }
  DATMSemLock lock(&pool->stLock);
  node->pstNext = pool->pstFreeList;
  pool->pstFreeList = node;
  ++pool->ulFree;
  return 0;
}

u32 DATMSynMessageSnd(const DATM_S_SYN_MSG* msg) {
  if (!msg) {
    MSG_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_MSG_NULL_PTR;
  }
  DATM_S_SEM_NODE* node = nullptr;
  u32 rc = DATMSemPoolGet(m_hDmSem, &node);
  if (rc != 0) {
    MSG_TRACE(DATM_TRACE_ERR, "call DATMSemPoolGet fail!(ret=0x%x)", rc);
    return rc;
  }
  DATM_S_SYN_HANDLE handle;
  handle.pstNode = node;
  handle.ulOper.store(msg->ulParam1, std::memory_order_release);
  MSG_TRACE(DATM_TRACE_INFO, "start SendMessage!(Oper=0x%" PRIxPTR ")", msg->ulParam1);
  if (SendMessage(0, msg->ulDstQueue, msg->usMsgID, msg->usSubMsgID, BSP_PtrToWord(&handle), msg->ulParam2) != 0) {
    MSG_TRACE(DATM_TRACE_ERR, "call SendMessage fail!");
    // No post has happened on this path, so the node goes back with its semaphore still at 0.
    DATMSemPoolPut(m_hDmSem, node);
    return DATM_MSG_SEND_FAIL;
  }
  MSG_TRACE(DATM_TRACE_INFO, "end SendMessage && semwait!");
  WaitForRelease(node, msg);
  MSG_TRACE(DATM_TRACE_INFO, "sempost!");
  // The successful wait has consumed the post, so the value is 0 again for the next borrower.
  DATMSemPoolPut(m_hDmSem, node);
  return 0;
}

u32 DATMSynMessageRcv(BSP_S_MSG* received, DATM_S_SEM_NODE** node) {
  if (!received || !node || received->slParam1 == 0) {
    MSG_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_MSG_NULL_PTR;
  }
  auto* handle = BSP_WordToPtr<DATM_S_SYN_HANDLE>(received->slParam1);
  UPTR oper = handle->ulOper.load(std::memory_order_acquire);
  *node = handle->pstNode;
  // Replaces the handle address, so a second call on the same message would take the operation for
  // a handle.
  received->slParam1 = oper;
  MSG_TRACE(DATM_TRACE_INFO, "recv SendMessage!(Oper=0x%" PRIxPTR ")", oper);
  return 0;
}

u32 DATMSynMessageRelease(DATM_S_SEM_NODE* node) {
  if (!node) {
    MSG_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_MSG_NULL_PTR;
  }
  // The sender's handle may be gone right after this post, which is why the node itself was copied
  // out earlier; the node stays valid because the pool keeps it.
  DATMSemPost(&node->stSem);
  return 0;
}

i32 DATMMsgDebugSemPoolInfo(char* buffer, u32 size) {
  if (!buffer || size == 0 || !m_hDmSem) return -1;
  u32 used = 0;
  buffer[0] = '\0';
  DATMTextAppend(buffer, size, &used, "<SemPool>\r\n");
  // Held until the end so that the counters and the list agree; senders that need a node wait
  // meanwhile. Lent nodes appear only as the gap between total and free.
  DATMSemLock lock(&m_hDmSem->stLock);
  DATMTextAppend(buffer, size, &used, "\t<Total>%u</Total>\r\n", m_hDmSem->ulTotal);
  DATMTextAppend(buffer, size, &used, "\t<Free>%u</Free>\r\n", m_hDmSem->ulFree);
  DATMTextAppend(buffer, size, &used, "\t<SemList>\r\n\t\t");
  u32 n = 0;
  for (DATM_S_SEM_NODE* node = m_hDmSem->pstFreeList; node; node = node->pstNext) {
    DATMTextAppend(buffer, size, &used, "%9" PRIxPTR "h", BSP_PtrToWord(node));
    // Breaks the row after 8 addresses only if another follows, so exactly 8 free nodes leave no
    // blank row.
    if (++n % 8 == 0 && node->pstNext) DATMTextAppend(buffer, size, &used, "\r\n\t\t");
  }
  DATMTextAppend(buffer, size, &used, "\r\n\t</SemList>\r\n");
  DATMTextAppend(buffer, size, &used, "</SemPool>\r\n");
  return 0;
}
