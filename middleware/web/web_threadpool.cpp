// The web framework's worker pool: the component pool engine with the
// framework's allocator and result codes.
#include "middleware/web/web_threadpool.h"

#include "middleware/web/web_common.h"

QMW_WEB_S_THREAD_POOL* g_hThreadPool = nullptr;

namespace {

// The pool takes its memory from the framework, like every framework module.
const COM_S_POOL_ALLOC kWebAlloc = {QMW_WEB_Malloc, QMW_WEB_Free, QMW_WEB_StrDup};

u32 MapCode(u32 rc) {
  switch (rc) {
    case COM_POOL_OK: return 0;
    case COM_POOL_ERR_NOMEM: return QMW_WEB_ERR_POOL_NOMEM;
    case COM_POOL_ERR_LOCK: return QMW_WEB_ERR_POOL_LOCK;
    case COM_POOL_ERR_COND: return QMW_WEB_ERR_POOL_COND;
    case COM_POOL_ERR_ARG: return QMW_WEB_ERR_POOL_ARG;
    case COM_POOL_ERR_THREAD: return QMW_WEB_ERR_POOL_THREAD;
    case COM_POOL_ERR_STOPPING: return QMW_WEB_ERR_POOL_STOPPING;
    case COM_POOL_ERR_FULL: return QMW_WEB_ERR_POOL_FULL;
    case COM_POOL_ERR_NOFUNC: return QMW_WEB_ERR_POOL_NOFUNC;
    default: return rc;
  }
}

}  // namespace

u32 QMW_WEB_ThreadPoolInit(u32 workerNum, u32 queueCapacity, u32 waitWhenFull,
                           COM_PF_POOL_TASK defaultFunc, QMW_WEB_S_THREAD_POOL** out) {
  // Checked before the engine runs: it would start the workers and only
  // then have nowhere to put the pool.
  if (!out) return QMW_WEB_ERR_POOL_ARG;
  COM_S_THREAD_POOL* pool = nullptr;
  u32 rc = COM_PoolCreate(&kWebAlloc, QMW_WEB_ThreadPoolWorker, workerNum, queueCapacity,
                          waitWhenFull, defaultFunc, &pool);
  if (rc == COM_POOL_OK) *out = static_cast<QMW_WEB_S_THREAD_POOL*>(pool);
  return MapCode(rc);
}

u32 QMW_WEB_ThreadPoolAddTask(QMW_WEB_S_THREAD_POOL* pool, const char* queueName,
                              COM_PF_POOL_TASK fn, UPTR arg) {
  return MapCode(COM_PoolAdd(pool, queueName, fn, arg, COM_POOL_ADD_AS_POOL));
}

u32 QMW_WEB_ThreadPoolTryAddTask(QMW_WEB_S_THREAD_POOL* pool, const char* queueName,
                                 COM_PF_POOL_TASK fn, UPTR arg) {
  return MapCode(COM_PoolAdd(pool, queueName, fn, arg, COM_POOL_ADD_NOWAIT));
}

u32 QMW_WEB_ThreadPoolSetSpin(QMW_WEB_S_THREAD_POOL* pool, u32 micros) {
  return MapCode(COM_PoolSetSpin(pool, micros));
}

u32 QMW_WEB_ThreadPoolDestroy(QMW_WEB_S_THREAD_POOL* pool) { return MapCode(COM_PoolDestroy(pool)); }

void* QMW_WEB_ThreadPoolWorker(void* pool) {
  COM_PoolWork(static_cast<COM_S_THREAD_POOL*>(pool));
  return nullptr;
}
