// Thread creation and the walk over a task table.
#include "runtime/bsp_task.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>

#include "platform/plat_process.h"
#include "runtime/bsp_msg.h"

namespace {
// Runs the no-argument body of a table row.
void* RunTaskRow(void* arg) {
  // arg is the address of a table row, read after the new thread starts, so the row must still
  // exist then.
  const BSP_S_TASK* row = static_cast<const BSP_S_TASK*>(arg);
  row->entry();
  return nullptr;
}
}  // namespace

UPTR task_creat(const char* name, u32 priority, u32 reserved, u32 stackBytes, BSP_THREAD_ENTRY entry, void* arg,
                u32 reserved2) {
  (void)reserved;
  (void)reserved2;
  const char* label = name ? name : "";
  std::printf("task_creat [%s]\r\n", label);
  int minPrio = sched_get_priority_min(SCHED_FIFO);
  int maxPrio = sched_get_priority_max(SCHED_FIFO);
  // The last test refuses values that would turn negative in the int casts, such as 0xFFFFFFFF.
  if (static_cast<int>(priority) < minPrio || static_cast<int>(priority) > maxPrio || priority > 0x7fffffffu) {
    std::printf("priority must be between %d and %d\n", minPrio, maxPrio);
    return 1;
  }
  if (entry == nullptr) return 1;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The board decides the policy: SCHED_FIFO at the priority on the camera,
  // normal scheduling on the simulated board.
  int policy = SCHED_OTHER;
  int boardPrio = PLAT_SchedPolicy(static_cast<int>(priority), &policy);
  // Without explicit scheduling the new thread would inherit its creator's policy and ignore the
  // one set in attr.
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  int rc = pthread_attr_setschedpolicy(&attr, policy);
  if (rc != 0) {
    std::printf(" pthread_attr_setschedpolicy/n%s/n", std::strerror(rc));
    pthread_attr_destroy(&attr);
    return 1;
  }
  if (PLAT_SetTaskStack(&attr, stackBytes) != 0) {
    std::printf("pthread_attr_setstacksize false,stackSize must > 16k Byte");
    pthread_attr_destroy(&attr);
    return 1;
  }
  sched_param sp{};
  sp.sched_priority = boardPrio;
  if ((rc = pthread_attr_setschedparam(&attr, &sp)) != 0) {
    std::printf(" pthread_attr_setschedparam/n%s/n", std::strerror(rc));
    pthread_attr_destroy(&attr);
    return 1;
  }
  pthread_t tid;
  rc = pthread_create(&tid, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::printf("pthread_create,name(%s)/n%s/n", label, std::strerror(rc));
    return 1;
  }
  // Linux accepts thread names of at most 15 characters plus the NUL and rejects longer ones, so
  // the label is cut first.
  char shortName[16];
  std::snprintf(shortName, sizeof shortName, "%.15s", label);
  pthread_setname_np(tid, shortName);
  return static_cast<UPTR>(tid);
}

void BSP_StartTaskTable(const BSP_S_QUEUE* queues, const BSP_S_TASK* tasks, u32 rows) {
  for (u32 i = 0; i < rows; ++i) {
    const BSP_S_QUEUE& q = queues[i];
    // An index past the arrays would write outside them, so such a row is skipped completely.
    if (q.queueIdx >= m_ulTotalQueuLength) continue;
    // The slot is reset before the enabled test, so a disabled row also reads as having no queue.
    m_ulQueueIDs[q.queueIdx] = BSP_NO_QUEUE;
    if (!q.enabled) continue;
    // A name may fill all 8 bytes with no NUL; the extra zeroed byte terminates the copy.
    char name[sizeof q.name + 1] = {};
    std::memcpy(name, q.name, sizeof q.name);
    u32 id = BSP_NO_QUEUE;
    if (q_create(name, q.maxMsgs, 0, &id) == 0) m_ulQueueIDs[q.queueIdx] = id;
  }
  for (u32 i = 0; i < rows; ++i) {
    const BSP_S_TASK& t = tasks[i];
    if (t.queueIdx >= m_ulTotalQueuLength) continue;
    m_ulTaskIDs[t.queueIdx] = BSP_NO_TASK;
    if (!t.enabled || t.entry == nullptr) continue;
    char name[sizeof t.name + 1] = {};
    std::memcpy(name, t.name, sizeof t.name);
    // The new thread can run before this assignment, so a task may still find BSP_NO_TASK in its
    // own slot early on.
    m_ulTaskIDs[t.queueIdx] =
        task_creat(name, t.priority, t.reserved, t.stackBytes, RunTaskRow, const_cast<BSP_S_TASK*>(&t), 0);
  }
}
