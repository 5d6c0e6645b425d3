// Thread pool: a fixed set of worker threads serving any number of named task
// queues round-robin, one task per queue per turn, so that one long queue
// cannot starve the others.
//
// Components with bursts of slow work (snapshots, card repair, voice prompts,
// media loops, web requests) hand it to a pool instead of blocking their own
// task. A named queue is created by the first add under its name and freed
// when a worker finds it empty. Tasks of one queue start in arrival order;
// two tasks of the same queue may run in parallel on two workers.
//
// The one implementation here also serves the web framework's pool
// (middleware/web/web_threadpool.h), which uses its own allocator and result
// codes; the COM_POOL_ERR_* values below are the small codes both map from.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "runtime/bsp_types.h"

// A task function; its argument is a number or an object address whose
// meaning is the caller's.
typedef void (*COM_PF_POOL_TASK)(UPTR argument);

// Result codes of the pool calls.
enum : u32 {
  COM_POOL_OK = 0,
  COM_POOL_ERR_NOMEM = 1,      // memory ran out
  COM_POOL_ERR_LOCK = 2,       // the pool lock could not be created
  COM_POOL_ERR_COND = 3,       // a pool condition could not be created
  COM_POOL_ERR_ARG = 4,        // null/zero argument, empty queue name
  COM_POOL_ERR_THREAD = 5,     // a worker could not be started
  COM_POOL_ERR_STOPPING = 6,   // destruction has begun (or is done)
  COM_POOL_ERR_FULL = 7,       // the named queue is full and the add does not wait
  COM_POOL_ERR_NOFUNC = 8,     // no function given and the pool has no default
};

// One queued task.
struct COM_S_POOL_TASK {
  COM_S_POOL_TASK* pNext;
  COM_S_POOL_TASK* pPrev;
  COM_PF_POOL_TASK pfFunc;
  UPTR ulArg;
};

// One named queue, linked into the pool's circular queue list.
struct COM_S_TASK_QUEUE {
  COM_S_TASK_QUEUE* pNext;
  COM_S_TASK_QUEUE* pPrev;
  char* pcName;                // private copy; null on the list head
  COM_S_POOL_TASK* pFirst;     // oldest task
  COM_S_POOL_TASK* pLast;
  u32 ulCapacity;
  u32 ulCount;                 // tasks waiting in this queue
  pthread_cond_t stSpaceCond;  // broadcast whenever a task is taken from here
  // Adders waiting on stSpaceCond. A worker never frees a queue that has
  // waiters, so a waiter never sleeps on a freed condition.
  u32 ulWaiters;
};

// Allocation functions of a pool's owner: every record, the worker-handle
// array and each queue name come from here.
struct COM_S_POOL_ALLOC {
  void* (*pfMalloc)(size_t size);
  void (*pfFree)(void* block);
  char* (*pfStrDup)(const char* text);
};

struct COM_S_THREAD_POOL {
  u32 ulWorkerNum;
  u32 ulQueueCapacity;
  pthread_t* pWorkers;         // ulWorkerNum entries, the first ulStarted valid
  pthread_mutex_t stLock;
  pthread_cond_t stWorkCond;   // signalled on each add, broadcast when the pool stops
  u32 ulStopping;              // destruction began: no new task is accepted
  u32 ulStopped;               // the workers must exit
  u32 ulWaitWhenFull;
  COM_S_TASK_QUEUE stHead;     // list head, shaped like a queue, never holds tasks
  COM_S_TASK_QUEUE* pCursor;   // where the next worker starts looking
  u32 ulPending;               // tasks waiting in all queues together
  COM_PF_POOL_TASK pfDefault;  // used when a task is added without a function
  // Pool-level drained condition: signalled when pending reaches 0, which is
  // what destruction waits for (queues themselves may be freed meanwhile).
  pthread_cond_t stDrainedCond;
  u32 ulStarted;               // workers actually started
  const COM_S_POOL_ALLOC* pAlloc;
  // Adders that queued a task and have yet to signal stWorkCond, which they
  // do after leaving the lock; destruction keeps the condition until then.
  std::atomic<u32> ulSignalling;
  u32 ulIdle;                  // workers waiting on stWorkCond
  u32 ulWaking;                // of those, signalled and not yet back at work
  // Spinning before sleeping (COM_PoolSetSpin): how long an idle worker
  // watches for work before it waits on stWorkCond (0: never), and whether
  // one is watching now. At most one worker spins at a time; an add finds it
  // and signals nobody.
  std::atomic<u32> ulSpinUs;
  u32 ulSpinning;
};

// How an add treats a full queue.
enum COM_E_POOL_ADD_MODE : u32 {
  COM_POOL_ADD_AS_POOL = 0,  // as the pool's wait-when-full setting says
  COM_POOL_ADD_NOWAIT = 1,   // never wait: a full queue gives COM_POOL_ERR_FULL
};

// Generic engine, used by both pool faces.
//
// COM_PoolCreate: makes a pool whose workers run `entry` (which must call
// COM_PoolWork on the pool it is given). Returns a COM_POOL_* code; on 0 the
// caller owns *out until COM_PoolDestroy. alloc must outlive the pool.
u32 COM_PoolCreate(const COM_S_POOL_ALLOC* alloc, void* (*entry)(void*), u32 workers,
                   u32 capacity, u32 waitWhenFull, COM_PF_POOL_TASK defaultFunc,
                   COM_S_THREAD_POOL** out);
// COM_PoolAdd: queues fn(arg) on the named queue (created when missing).
// Returns a COM_POOL_* code. May block (mode AS_POOL on a waiting pool) until
// the queue has room or destruction begins.
u32 COM_PoolAdd(COM_S_THREAD_POOL* pool, const char* queueName, COM_PF_POOL_TASK fn, UPTR arg,
                COM_E_POOL_ADD_MODE mode);
// COM_PoolDestroy: refuses new tasks, waits until every queued task has been
// taken, stops and joins the workers and frees the pool. Not from a worker.
u32 COM_PoolDestroy(COM_S_THREAD_POOL* pool);
// COM_PoolWork: the worker loop; returns when the pool stops.
void COM_PoolWork(COM_S_THREAD_POOL* pool);
// COM_PoolSetSpin: lets one idle worker at a time keep watching the queues
// for `micros` microseconds (at most 1000) before it sleeps, which spares
// the adder the wake-up call and the task the wait for a sleeping thread
// when tasks come in quick succession. 0 (the default) turns it off.
// Returns COM_POOL_OK, or COM_POOL_ERR_ARG for a null pool.
u32 COM_PoolSetSpin(COM_S_THREAD_POOL* pool, u32 micros);

// The component pool face (platform allocator, COM_POOL_* codes).
//
// COM_ThreadPoolInit(workers, capacity per queue, wait when full (1/0),
// default function or null, out): 0 with the handle in *out; 4 for zero
// workers, zero capacity or null out; 1, 2, 3, 5 as above.
u32 COM_ThreadPoolInit(u32 workerNum, u32 queueCapacity, u32 waitWhenFull,
                       COM_PF_POOL_TASK defaultFunc, COM_S_THREAD_POOL** out);
// COM_ThreadPoolAddTask(pool, queue name, function or null, argument):
// 0 queued; 4 null pool or empty name; 6 stopping; 7 full and no wait;
// 8 no function and no default; 1 no memory.
u32 COM_ThreadPoolAddTask(COM_S_THREAD_POOL* pool, const char* queueName, COM_PF_POOL_TASK fn,
                          UPTR arg);
// COM_ThreadPoolDestroy: 0 drained, stopped and freed; 4 null; 6 already
// stopping or stopped.
u32 COM_ThreadPoolDestroy(COM_S_THREAD_POOL* pool);
// Body of each worker thread of a component pool; arg is the pool.
void* ComponentWorkThread(void* pool);
