// The web framework's worker pool: every complete HTTP request of the app is
// run on one of its workers.
//
// It is the component thread pool (runtime/com_threadpool.h) in every
// respect (named queues served round-robin, wait-when-full, destruction that
// drains) with the framework's own allocation and result codes.
#pragma once

#include "runtime/com_threadpool.h"

// Same layout as the component pool.
struct QMW_WEB_S_THREAD_POOL : COM_S_THREAD_POOL {};

// Result codes of the framework pool (a subset of the framework's codes).
enum : u32 {
  QMW_WEB_ERR_POOL_NOMEM = 0x1b000012,
  QMW_WEB_ERR_POOL_LOCK = 0x1b000013,
  QMW_WEB_ERR_POOL_COND = 0x1b000014,
  QMW_WEB_ERR_POOL_ARG = 0x1b000015,
  QMW_WEB_ERR_POOL_THREAD = 0x1b000016,
  QMW_WEB_ERR_POOL_STOPPING = 0x1b000024,
  QMW_WEB_ERR_POOL_FULL = 0x1b000025,
  QMW_WEB_ERR_POOL_NOFUNC = 0x1b000026,
};

// The app's pool (10 workers, capacity 10, waits when full, no default),
// created by the web task at start-up.
extern QMW_WEB_S_THREAD_POOL* g_hThreadPool;

// Creates a pool: arguments as COM_ThreadPoolInit. Returns 0 with the handle
// in *out; 0x1b000015 bad argument, 0x1b000012 no memory, 0x1b000013 lock,
// 0x1b000014 condition, 0x1b000016 a worker could not be started.
u32 QMW_WEB_ThreadPoolInit(u32 workerNum, u32 queueCapacity, u32 waitWhenFull,
                           COM_PF_POOL_TASK defaultFunc, QMW_WEB_S_THREAD_POOL** out);

// Queues fn(arg) on the named queue; waits for room when the pool waits.
// Returns 0; 0x1b000015 null pool or empty name; 0x1b000024 stopping;
// 0x1b000025 full on a pool that does not wait; 0x1b000026 no function and no
// default; 0x1b000012 no memory.
u32 QMW_WEB_ThreadPoolAddTask(QMW_WEB_S_THREAD_POOL* pool, const char* queueName,
                              COM_PF_POOL_TASK fn, UPTR arg);

// As QMW_WEB_ThreadPoolAddTask, but never waits: a full queue gives
// 0x1b000025 at once. For the HTTP engine's own thread, which must not block
// (it answers 503 for that request instead): the pool workers may be waiting
// for that very thread to send their data.
u32 QMW_WEB_ThreadPoolTryAddTask(QMW_WEB_S_THREAD_POOL* pool, const char* queueName,
                                 COM_PF_POOL_TASK fn, UPTR arg);

// Lets one idle worker watch for new tasks for `micros` microseconds before
// it sleeps (COM_PoolSetSpin); 0 (the default) turns it off. Returns 0, or
// 0x1b000015 for a null pool.
u32 QMW_WEB_ThreadPoolSetSpin(QMW_WEB_S_THREAD_POOL* pool, u32 micros);

// Drains, stops and frees the pool. Returns 0; 0x1b000015 null; 0x1b000024
// already stopping or stopped.
u32 QMW_WEB_ThreadPoolDestroy(QMW_WEB_S_THREAD_POOL* pool);

// Body of each worker thread; arg is the pool.
void* QMW_WEB_ThreadPoolWorker(void* pool);
