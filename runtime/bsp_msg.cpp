// Task messages over System V message queues.
#include "runtime/bsp_msg.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/plat_process.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

const u32 m_ulTotalQueuLength = 24;
u32 m_ulQueueIDs[24] = {BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE,
                        BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE,
                        BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE,
                        BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE, BSP_NO_QUEUE};
UPTR m_ulTaskIDs[24] = {BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK,
                        BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK,
                        BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK,
                        BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK, BSP_NO_TASK};


namespace {
// One System V message: the type, then the task message.
struct SysVMsg {
  long mtype;
  BSP_S_MSG msg;
};

// The kernel's queue orders a send before the receive that takes it, and a
// message may hand a heap object over. ThreadSanitizer does not see that
// order through msgsnd and msgrcv, so a build under it is told, per queue.
#if defined(__SANITIZE_THREAD__)
char s_queueOrder[64];
void SendOrders(u32 queueId) { __tsan_release(&s_queueOrder[queueId % sizeof s_queueOrder]); }
void ReceiveOrders(u32 queueId) { __tsan_acquire(&s_queueOrder[queueId % sizeof s_queueOrder]); }
#else
void SendOrders(u32) {}
void ReceiveOrders(u32) {}
#endif
}  // namespace

u32 q_create(const char* name, u32 maxMsgs, u32 reserved, u32* idOut) {
  (void)reserved;
  std::printf("q_create [%s]\r\n", name ? name : "");
  // Private to the process; only its owner may read or write it: the
  // parameters may carry object addresses.
  int id = msgget(IPC_PRIVATE, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    std::printf("msgget fail\r");
    return 1;
  }
  struct msqid_ds ds;
  if (msgctl(id, IPC_STAT, &ds) != 0) {
    std::printf("msgctl fail\r");
    q_delete(static_cast<u32>(id));
    return 1;
  }
  ds.msg_qbytes = static_cast<msglen_t>(maxMsgs) * sizeof(BSP_S_MSG);
  if (msgctl(id, IPC_SET, &ds) != 0) {
    std::printf("msgctl-1 fail\r");
    q_delete(static_cast<u32>(id));
    return 1;
  }
  // Registered once complete: the board records it by its last change.
  PLAT_RegisterQueueForCleanup(id);
  std::printf("msgQid = (%d)\r\n", id);
  if (idOut) *idOut = static_cast<u32>(id);
  return 0;
}

u32 q_delete(u32 queueId) {
  if (queueId == BSP_NO_QUEUE) return 1;
  int rc = msgctl(static_cast<int>(queueId), IPC_RMID, nullptr);
  PLAT_UnregisterQueue(static_cast<int>(queueId));
  return rc == 0 ? 0 : 1;
}

u32 q_send(u32 queueId, const void* record, u32 size) {
  if (queueId == BSP_NO_QUEUE || record == nullptr) {
    std::printf("\r\nq_send:Para Err Que: %u, pMsg %" PRIxPTR, queueId, reinterpret_cast<uintptr_t>(record));
    return 1;
  }
  SysVMsg m;
  std::memset(&m, 0, sizeof m);
  m.mtype = static_cast<long>(queueId) + 1;
  std::memcpy(&m.msg, record, size < sizeof m.msg ? size : sizeof m.msg);
  SendOrders(queueId);
  if (msgsnd(static_cast<int>(queueId), &m, sizeof m.msg, IPC_NOWAIT) != 0) {
    int err = errno;
    std::printf("[%s %d] errno : %d ; err reason : %s\n", "q_send", 233, err, std::strerror(err));
    return 1;
  }
  return 0;
}

u32 q_receive(u32 queueId, u32 flags, u32 reserved, void* out) {
  (void)reserved;
  if (flags > 1 || queueId == BSP_NO_QUEUE) {
    std::printf("\r\nq_receive:Para Err Que:%u flags:%u", queueId, flags);
    return BSP_RECV_BAD_FLAGS;
  }
  SysVMsg m;
  ssize_t n;
  do {
    n = msgrcv(static_cast<int>(queueId), &m, sizeof m.msg, 0, flags == BSP_MSG_NOWAIT ? IPC_NOWAIT : 0);
    // A signal handled elsewhere in the process must not look like an
    // empty queue to a waiting task.
  } while (n < 0 && errno == EINTR && flags == BSP_MSG_WAIT);
  if (n < 0) return BSP_RECV_NOTHING;
  ReceiveOrders(queueId);
  if (out) std::memcpy(out, &m.msg, static_cast<size_t>(n));
  return 0;
}

u32 q_msgnum(u32 queueId) {
  if (queueId == BSP_NO_QUEUE) return 0;
  struct msqid_ds ds;
  if (msgctl(static_cast<int>(queueId), IPC_STAT, &ds) != 0) return 0;
  return static_cast<u32>(ds.msg_qnum);
}

u32 SendMessage(u32 srcQueueIdx, u32 dstQueueIdx, u16 msgId, u16 subMsgId, UPTR p1, UPTR p2) {
  if (dstQueueIdx >= m_ulTotalQueuLength) return 1;
  BSP_S_MSG msg;
  msg.ulSrcQueueIdx = srcQueueIdx;
  msg.usMsgID = msgId;
  msg.usSubMsgID = subMsgId;
  msg.slParam1 = p1;
  msg.slParam2 = p2;
  u32 qid = m_ulQueueIDs[dstQueueIdx];
  u32 rc = q_send(qid, &msg, sizeof msg);
  if (rc != 0) {
    std::printf("\r\nSend Msg fail(err=0x%.8x Src=%u Dst=%u MsgID=%u SubID=%u P1=0x%.8" PRIxPTR " P2=0x%.8" PRIxPTR
                " msgQNumMsgs=%d)",
                rc, srcQueueIdx, dstQueueIdx, msgId, subMsgId, p1, p2, static_cast<int>(q_msgnum(qid)));
    return 1;
  }
  return 0;
}

u32 ReceiveMessage(u32 queueIdx, u32 flags, u32 reserved, BSP_S_MSG* out) {
  if (out == nullptr || queueIdx >= m_ulTotalQueuLength) return BSP_RECV_BAD_ARG;
  return q_receive(m_ulQueueIDs[queueIdx], flags, reserved, out);
}

u32 GetQueueID(u32 queueIdx) {
  std::printf("GetQueueID welcom ! udwQueueIDX = (%d)\r\n", static_cast<int>(queueIdx));
  u32 id = queueIdx < m_ulTotalQueuLength ? m_ulQueueIDs[queueIdx] : BSP_NO_QUEUE;
  std::printf("GetQueueID bye ! udwQueueID = (%d)\r\n", static_cast<int>(id));
  return id;
}

BSP_E_WEB_MSG BSP_WebMsgRule(u32 srcQueueIdx, u16 msgId) {
  // Legal sources 0, 6, 7, 9, 10, 12 as a bit mask over indexes 0..12.
  constexpr u32 kLegal = (1u << 0) | (1u << 6) | (1u << 7) | (1u << 9) | (1u << 10) | (1u << 12);
  if (srcQueueIdx > 12 || (kLegal & (1u << srcQueueIdx)) == 0) return BSP_WEB_MSG_DROP;
  if (msgId == WEB_TIMER_OUT || srcQueueIdx == BSP_QUEUE_MMC) return BSP_WEB_MSG_HANDLE;
  return BSP_WEB_MSG_IGNORE;
}
