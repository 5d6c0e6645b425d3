// Thread pool engine and the component pool face.
//
// One lock per pool guards the queue list, every queue, the cursor and the
// counters; task functions run outside it. Two waits differ from a naive
// per-queue design so that no thread ever sleeps on a freed condition:
// adders waiting for room register on the queue (ulWaiters) and a worker
// leaves such a queue in the list even when it is empty; destruction waits
// on the pool's own drained condition rather than on per-queue ones. An add
// signals a worker after leaving the lock, so that the woken worker finds it
// free instead of sleeping on it once more. Only one worker is woken at a
// time: the woken one wakes the next if tasks are still waiting when it takes
// its own, so a burst of adds costs the adder one wake-up, while no task
// ever waits behind a busy worker when another is idle. A pool may let one
// idle worker keep watching for work a little while before it sleeps
// (COM_PoolSetSpin): an add that finds such a worker wakes nobody. On a
// single CPU nobody watches: the adder could not run meanwhile.
#include "runtime/com_threadpool.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/com_mutex.h"
#include "runtime/com_spin.h"

namespace {

char* PlainStrDup(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

const COM_S_POOL_ALLOC kPlainAlloc = {std::malloc, std::free, PlainStrDup};

bool IsEnding(const COM_S_THREAD_POOL* pool) { return pool->ulStopping || pool->ulStopped; }

// The pending count changes only under the lock, but a spinning worker reads
// it without: the writes are atomic stores.
void AddPending(COM_S_THREAD_POOL* pool, int delta) {
  __atomic_store_n(&pool->ulPending, pool->ulPending + delta, __ATOMIC_RELEASE);
}

COM_S_TASK_QUEUE* FindQueue(COM_S_THREAD_POOL* pool, const char* name) {
  for (COM_S_TASK_QUEUE* q = pool->stHead.pNext; q != &pool->stHead; q = q->pNext)
    if (std::strcmp(q->pcName, name) == 0) return q;
  return nullptr;
}

bool HasWaiters(const COM_S_THREAD_POOL* pool) {
  for (const COM_S_TASK_QUEUE* q = pool->stHead.pNext; q != &pool->stHead; q = q->pNext)
    if (q->ulWaiters) return true;
  return false;
}

void Unlink(COM_S_TASK_QUEUE* q) {
  q->pPrev->pNext = q->pNext;
  q->pNext->pPrev = q->pPrev;
}

// Frees a queue that is no longer linked, with any tasks left in it.
void FreeQueue(COM_S_THREAD_POOL* pool, COM_S_TASK_QUEUE* q) {
  for (COM_S_POOL_TASK* t = q->pFirst; t;) {
    COM_S_POOL_TASK* next = t->pNext;
    pool->pAlloc->pfFree(t);
    t = next;
  }
  pthread_cond_destroy(&q->stSpaceCond);
  pool->pAlloc->pfFree(q->pcName);
  pool->pAlloc->pfFree(q);
}

// Creates an empty queue right after the list head, or returns null.
COM_S_TASK_QUEUE* NewQueue(COM_S_THREAD_POOL* pool, const char* name) {
  auto* q = static_cast<COM_S_TASK_QUEUE*>(pool->pAlloc->pfMalloc(sizeof(COM_S_TASK_QUEUE)));
  if (!q) return nullptr;
  std::memset(q, 0, sizeof(*q));
  q->pcName = pool->pAlloc->pfStrDup(name);
  if (!q->pcName) {
    pool->pAlloc->pfFree(q);
    return nullptr;
  }
  if (pthread_cond_init(&q->stSpaceCond, nullptr) != 0) {
    pool->pAlloc->pfFree(q->pcName);
    pool->pAlloc->pfFree(q);
    return nullptr;
  }
  q->ulCapacity = pool->ulQueueCapacity;
  q->pPrev = &pool->stHead;
  q->pNext = pool->stHead.pNext;
  pool->stHead.pNext->pPrev = q;
  pool->stHead.pNext = q;
  return q;
}

// Picks the next queue holding a task, starting at the cursor and freeing
// empty queues met on the way (except those with waiting adders). Lock held,
// pending > 0.
COM_S_TASK_QUEUE* NextQueue(COM_S_THREAD_POOL* pool) {
  COM_S_TASK_QUEUE* q = pool->pCursor;
  for (;;) {
    if (q != &pool->stHead && q->ulCount > 0) return q;
    COM_S_TASK_QUEUE* next = q->pNext;
    if (q != &pool->stHead && q->ulWaiters == 0) {
      Unlink(q);
      FreeQueue(pool, q);
    }
    q = next;
  }
}

}  // namespace

u32 COM_PoolCreate(const COM_S_POOL_ALLOC* alloc, void* (*entry)(void*), u32 workers,
                   u32 capacity, u32 waitWhenFull, COM_PF_POOL_TASK defaultFunc,
                   COM_S_THREAD_POOL** out) {
  if (workers == 0 || capacity == 0 || !out || !alloc || !entry) return COM_POOL_ERR_ARG;
  auto* pool = static_cast<COM_S_THREAD_POOL*>(alloc->pfMalloc(sizeof(COM_S_THREAD_POOL)));
  if (!pool) return COM_POOL_ERR_NOMEM;
  std::memset(static_cast<void*>(pool), 0, sizeof(*pool));
  new (&pool->ulSignalling) std::atomic<u32>(0);
  new (&pool->ulSpinUs) std::atomic<u32>(0);
  pool->pAlloc = alloc;
  pool->pWorkers = static_cast<pthread_t*>(alloc->pfMalloc(sizeof(pthread_t) * workers));
  if (!pool->pWorkers) {
    alloc->pfFree(pool);
    return COM_POOL_ERR_NOMEM;
  }
  std::memset(pool->pWorkers, 0, sizeof(pthread_t) * workers);
  pool->ulWorkerNum = workers;
  pool->ulQueueCapacity = capacity;
  pool->ulWaitWhenFull = waitWhenFull ? 1 : 0;
  pool->pfDefault = defaultFunc;
  pool->stHead.pNext = pool->stHead.pPrev = &pool->stHead;
  pool->pCursor = &pool->stHead;
  if (COM_AdaptiveMutexInit(&pool->stLock) != 0) {
    alloc->pfFree(pool->pWorkers);
    alloc->pfFree(pool);
    return COM_POOL_ERR_LOCK;
  }
  if (pthread_cond_init(&pool->stWorkCond, nullptr) != 0) {
    pthread_mutex_destroy(&pool->stLock);
    alloc->pfFree(pool->pWorkers);
    alloc->pfFree(pool);
    return COM_POOL_ERR_COND;
  }
  if (pthread_cond_init(&pool->stDrainedCond, nullptr) != 0) {
    pthread_cond_destroy(&pool->stWorkCond);
    pthread_mutex_destroy(&pool->stLock);
    alloc->pfFree(pool->pWorkers);
    alloc->pfFree(pool);
    return COM_POOL_ERR_COND;
  }
  for (u32 i = 0; i < workers; ++i) {
    if (pthread_create(&pool->pWorkers[i], nullptr, entry, pool) != 0) {
      COM_PoolDestroy(pool);
      return COM_POOL_ERR_THREAD;
    }
    pool->ulStarted = i + 1;
  }
  *out = pool;
  return COM_POOL_OK;
}

u32 COM_PoolAdd(COM_S_THREAD_POOL* pool, const char* queueName, COM_PF_POOL_TASK fn, UPTR arg,
                COM_E_POOL_ADD_MODE mode) {
  if (!pool || !queueName || queueName[0] == '\0') return COM_POOL_ERR_ARG;
  pthread_mutex_lock(&pool->stLock);
  u32 rc = COM_POOL_OK;
  bool wake = false;
  COM_S_TASK_QUEUE* q = nullptr;
  for (;;) {
    if (IsEnding(pool)) {
      rc = COM_POOL_ERR_STOPPING;
      goto out;
    }
    q = FindQueue(pool, queueName);
    if (!q || q->ulCount < q->ulCapacity) break;
    if (!pool->ulWaitWhenFull || mode == COM_POOL_ADD_NOWAIT) {
      rc = COM_POOL_ERR_FULL;
      goto out;
    }
    ++q->ulWaiters;
    pthread_cond_wait(&q->stSpaceCond, &pool->stLock);
    --q->ulWaiters;
    // Destruction frees the queues only once every waiter has left.
    if (IsEnding(pool) && q->ulWaiters == 0) pthread_cond_broadcast(&pool->stDrainedCond);
  }
  if (!q) {
    q = NewQueue(pool, queueName);
    if (!q) {
      rc = COM_POOL_ERR_NOMEM;
      goto out;
    }
  }
  if (!fn) fn = pool->pfDefault;
  if (!fn) {
    rc = COM_POOL_ERR_NOFUNC;
    goto out;
  }
  {
    auto* t = static_cast<COM_S_POOL_TASK*>(pool->pAlloc->pfMalloc(sizeof(COM_S_POOL_TASK)));
    if (!t) {
      rc = COM_POOL_ERR_NOMEM;
      goto out;
    }
    t->pfFunc = fn;
    t->ulArg = arg;
    t->pNext = nullptr;
    t->pPrev = q->pLast;
    if (q->pLast)
      q->pLast->pNext = t;
    else
      q->pFirst = t;
    q->pLast = t;
    ++q->ulCount;
    AddPending(pool, 1);
    if (pool->ulSpinning == 0 && pool->ulIdle > pool->ulWaking && pool->ulWaking == 0) {
      ++pool->ulWaking;
      wake = true;
      pool->ulSignalling.fetch_add(1);
    }
  }
out:
  pthread_mutex_unlock(&pool->stLock);
  if (wake) {
    pthread_cond_signal(&pool->stWorkCond);
    pool->ulSignalling.fetch_sub(1);  // the last touch of the pool
  }
  return rc;
}

void COM_PoolWork(COM_S_THREAD_POOL* pool) {
  for (;;) {
    pthread_mutex_lock(&pool->stLock);
    bool spun = false;  // once per idle spell, then sleep
    while (pool->ulPending == 0 && !pool->ulStopped) {
      const u32 spin = pool->ulSpinUs.load(std::memory_order_relaxed);
      if (spin != 0 && !spun && pool->ulSpinning == 0 && COM_CanWatch()) {
        spun = true;
        pool->ulSpinning = 1;
        pthread_mutex_unlock(&pool->stLock);
        COM_SpinUntil([pool] { return __atomic_load_n(&pool->ulPending, __ATOMIC_ACQUIRE) != 0; }, spin);
        pthread_mutex_lock(&pool->stLock);
        pool->ulSpinning = 0;
        continue;
      }
      ++pool->ulIdle;
      pthread_cond_wait(&pool->stWorkCond, &pool->stLock);
      --pool->ulIdle;
      if (pool->ulWaking > 0) --pool->ulWaking;
    }
    if (pool->ulStopped) {
      pthread_mutex_unlock(&pool->stLock);
      return;
    }
    COM_S_TASK_QUEUE* q = NextQueue(pool);
    pool->pCursor = q->pNext;
    COM_S_POOL_TASK* t = q->pFirst;
    q->pFirst = t->pNext;
    if (q->pFirst)
      q->pFirst->pPrev = nullptr;
    else
      q->pLast = nullptr;
    --q->ulCount;
    AddPending(pool, -1);
    pthread_cond_broadcast(&q->stSpaceCond);
    if (pool->ulPending == 0) pthread_cond_broadcast(&pool->stDrainedCond);
    // More work than this worker: pass the wake-up on (the pool lives until
    // every worker has been joined, so this signal needs no guard).
    const bool next = pool->ulPending > 0 && pool->ulSpinning == 0 && pool->ulIdle > pool->ulWaking &&
                      pool->ulWaking == 0;
    if (next) ++pool->ulWaking;
    pthread_mutex_unlock(&pool->stLock);
    if (next) pthread_cond_signal(&pool->stWorkCond);

    t->pfFunc(t->ulArg);
    pool->pAlloc->pfFree(t);
  }
}

u32 COM_PoolSetSpin(COM_S_THREAD_POOL* pool, u32 micros) {
  if (!pool) return COM_POOL_ERR_ARG;
  pool->ulSpinUs.store(micros > 1000 ? 1000 : micros, std::memory_order_relaxed);
  return COM_POOL_OK;
}

u32 COM_PoolDestroy(COM_S_THREAD_POOL* pool) {
  if (!pool) return COM_POOL_ERR_ARG;
  pthread_mutex_lock(&pool->stLock);
  if (IsEnding(pool)) {
    pthread_mutex_unlock(&pool->stLock);
    return COM_POOL_ERR_STOPPING;
  }
  pool->ulStopping = 1;
  // Adders waiting for room must see that no task is accepted any more.
  for (COM_S_TASK_QUEUE* q = pool->stHead.pNext; q != &pool->stHead; q = q->pNext)
    pthread_cond_broadcast(&q->stSpaceCond);
  // Wait until the queued work is taken (with no worker started, after a
  // failed creation, nothing could drain it) and every adder that was waiting
  // for room has left its queue.
  while ((pool->ulPending > 0 && pool->ulStarted > 0) || HasWaiters(pool))
    pthread_cond_wait(&pool->stDrainedCond, &pool->stLock);
  pool->ulStopped = 1;
  pthread_cond_broadcast(&pool->stWorkCond);
  pthread_mutex_unlock(&pool->stLock);
  for (u32 i = 0; i < pool->ulStarted; ++i) pthread_join(pool->pWorkers[i], nullptr);
  while (pool->ulSignalling.load() != 0) sched_yield();

  pthread_cond_destroy(&pool->stDrainedCond);
  pthread_cond_destroy(&pool->stWorkCond);
  pthread_mutex_destroy(&pool->stLock);
  for (COM_S_TASK_QUEUE* q = pool->stHead.pNext; q != &pool->stHead;) {
    COM_S_TASK_QUEUE* next = q->pNext;
    FreeQueue(pool, q);
    q = next;
  }
  const COM_S_POOL_ALLOC* alloc = pool->pAlloc;
  alloc->pfFree(pool->pWorkers);
  alloc->pfFree(pool);
  return COM_POOL_OK;
}

u32 COM_ThreadPoolInit(u32 workerNum, u32 queueCapacity, u32 waitWhenFull,
                       COM_PF_POOL_TASK defaultFunc, COM_S_THREAD_POOL** out) {
  return COM_PoolCreate(&kPlainAlloc, ComponentWorkThread, workerNum, queueCapacity, waitWhenFull,
                        defaultFunc, out);
}

u32 COM_ThreadPoolAddTask(COM_S_THREAD_POOL* pool, const char* queueName, COM_PF_POOL_TASK fn,
                          UPTR arg) {
  return COM_PoolAdd(pool, queueName, fn, arg, COM_POOL_ADD_AS_POOL);
}

u32 COM_ThreadPoolDestroy(COM_S_THREAD_POOL* pool) { return COM_PoolDestroy(pool); }

void* ComponentWorkThread(void* pool) {
  COM_PoolWork(static_cast<COM_S_THREAD_POOL*>(pool));
  return nullptr;
}
