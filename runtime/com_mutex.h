// Lockable mutexes (std::lock_guard, std::unique_lock) over a table of lock
// calls: the system's own here, or a layer's forwarders of them (the
// middleware's OS layer). The adaptive kind is for locks that several
// threads take for a few hundred instructions at a time: a waiter spins
// briefly before it sleeps, which spares most of the sleep-and-wake round
// trips through the kernel.
#pragma once

#include <pthread.h>

struct COM_S_LOCK_CALLS {
  int (*pfnAttrInit)(pthread_mutexattr_t* attr);
  int (*pfnAttrSetType)(pthread_mutexattr_t* attr, int type);
  int (*pfnAttrDestroy)(pthread_mutexattr_t* attr);
  int (*pfnInit)(pthread_mutex_t* m, const pthread_mutexattr_t* attr);
  int (*pfnLock)(pthread_mutex_t* m);
  int (*pfnTryLock)(pthread_mutex_t* m);
  int (*pfnUnlock)(pthread_mutex_t* m);
  int (*pfnDestroy)(pthread_mutex_t* m);
};

// The system's lock calls.
inline constexpr COM_S_LOCK_CALLS COM_PTHREAD_LOCK_CALLS = {
    pthread_mutexattr_init, pthread_mutexattr_settype, pthread_mutexattr_destroy, pthread_mutex_init,
    pthread_mutex_lock,     pthread_mutex_trylock,     pthread_mutex_unlock,      pthread_mutex_destroy};

// Makes *m a mutex through the calls: adaptive (where the system has the
// kind) or the default kind. The result of the init call.
inline int COM_MutexInit(const COM_S_LOCK_CALLS& calls, pthread_mutex_t* m, bool bAdaptive) {
  if (!bAdaptive) return calls.pfnInit(m, nullptr);
  pthread_mutexattr_t attr;
  calls.pfnAttrInit(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
  calls.pfnAttrSetType(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  int rc = calls.pfnInit(m, &attr);
  calls.pfnAttrDestroy(&attr);
  return rc;
}

// Makes *m an adaptive mutex; the result of pthread_mutex_init.
inline int COM_AdaptiveMutexInit(pthread_mutex_t* m) { return COM_MutexInit(COM_PTHREAD_LOCK_CALLS, m, true); }

// The calls are a constant, so each one compiles to a direct call.
template <const COM_S_LOCK_CALLS& kCalls, bool bAdaptive>
class COM_BasicMutex {
 public:
  COM_BasicMutex() { COM_MutexInit(kCalls, &m_stMutex, bAdaptive); }
  ~COM_BasicMutex() { kCalls.pfnDestroy(&m_stMutex); }
  COM_BasicMutex(const COM_BasicMutex&) = delete;
  COM_BasicMutex& operator=(const COM_BasicMutex&) = delete;
  void lock() { kCalls.pfnLock(&m_stMutex); }
  bool try_lock() { return kCalls.pfnTryLock(&m_stMutex) == 0; }
  void unlock() { kCalls.pfnUnlock(&m_stMutex); }
  // For a condition wait on this mutex.
  pthread_mutex_t* native_handle() { return &m_stMutex; }

 private:
  pthread_mutex_t m_stMutex;
};

using COM_AdaptiveMutex = COM_BasicMutex<COM_PTHREAD_LOCK_CALLS, true>;
