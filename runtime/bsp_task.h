// Tasks: threads of the static task table, each with its own queue.
#pragma once

#include "runtime/bsp_types.h"

// A task body: takes no argument and never returns.
typedef void (*BSP_TASK_ENTRY)(void);
// A thread start routine as task_creat runs it.
typedef void* (*BSP_THREAD_ENTRY)(void*);

// One row of m_Queues.
struct BSP_S_QUEUE {
  char name[8];   // NUL-padded, same as the task of the row
  u32 maxMsgs;    // capacity in messages (100)
  u32 queueIdx;   // index into m_ulQueueIDs
  u32 enabled;    // 1 = create
};

// One row of m_Tasks.
struct BSP_S_TASK {
  char name[8];          // NUL-padded
  u32 priority;          // real-time priority on the device
  u32 reserved;          // 0
  u32 stackBytes;
  u32 queueIdx;          // its own queue; also its slot in m_ulTaskIDs
  BSP_TASK_ENTRY entry;  // never returns
  u32 enabled;           // 1 = start
};

// The 21 rows of the program (row i of both tables is the same component).
extern const BSP_S_QUEUE m_Queues[21];
extern const BSP_S_TASK m_Tasks[21];

// Starts a thread running entry(arg) with the given stack. On the device it
// runs under SCHED_FIFO at the priority; on the simulated board at normal
// priority, the priority still range-checked. Prints "task_creat [name]".
// Returns the thread handle, or 1 on failure (priority out of range with
// "priority must be between %d and %d", or an attribute/creation error).
// The thread is never joined.
UPTR task_creat(const char* name, u32 priority, u32 reserved, u32 stackBytes, BSP_THREAD_ENTRY entry, void* arg,
                u32 reserved2);

// Creates the queues of a table, then starts its tasks (all queues exist
// before the first task runs, so no early message is lost). Each slot of
// m_ulQueueIDs / m_ulTaskIDs named by a row is first set to the no-queue /
// no-task value; a failed creation leaves that value (a failed task start
// leaves 1) and the walk goes on. The rows must outlive the tasks.
void BSP_StartTaskTable(const BSP_S_QUEUE* queues, const BSP_S_TASK* tasks, u32 rows);

// Start-up step: BSP_StartTaskTable over m_Queues / m_Tasks.
void BSP_StartTasks();
