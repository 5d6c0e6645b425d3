// Lockable mutexes (std::lock_guard, std::unique_lock) over a set of lock
// calls: the system's own here, or a layer's forwarders of them (the
// middleware's OS layer). The adaptive kind is for locks that several
// threads take for a few hundred instructions at a time: a waiter spins
// briefly before it sleeps, which spares most of the sleep-and-wake round
// trips through the kernel.
#pragma once

#include <pthread.h>

// The system's lock calls.
struct COM_S_PTHREAD_LOCK_CALLS {
  static int MutexAttrInit(pthread_mutexattr_t* a) { return pthread_mutexattr_init(a); }
  static int MutexAttrSetType(pthread_mutexattr_t* a, int type) { return pthread_mutexattr_settype(a, type); }
  static int MutexAttrDestroy(pthread_mutexattr_t* a) { return pthread_mutexattr_destroy(a); }
  static int MutexInit(pthread_mutex_t* m, const pthread_mutexattr_t* a) { return pthread_mutex_init(m, a); }
  static int MutexLock(pthread_mutex_t* m) { return pthread_mutex_lock(m); }
  static int MutexTryLock(pthread_mutex_t* m) { return pthread_mutex_trylock(m); }
  static int MutexUnlock(pthread_mutex_t* m) { return pthread_mutex_unlock(m); }
  static int MutexDestroy(pthread_mutex_t* m) { return pthread_mutex_destroy(m); }
};

// Makes *m a mutex through Calls: adaptive (where the system has the kind)
// or the default kind. The result of the init call.
template <class Calls>
int COM_MutexInit(pthread_mutex_t* m, bool bAdaptive) {
  if (!bAdaptive) return Calls::MutexInit(m, nullptr);
  pthread_mutexattr_t attr;
  Calls::MutexAttrInit(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
  Calls::MutexAttrSetType(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  int rc = Calls::MutexInit(m, &attr);
  Calls::MutexAttrDestroy(&attr);
  return rc;
}

// Makes *m an adaptive mutex; the result of pthread_mutex_init.
inline int COM_AdaptiveMutexInit(pthread_mutex_t* m) { return COM_MutexInit<COM_S_PTHREAD_LOCK_CALLS>(m, true); }

template <class Calls, bool bAdaptive>
class COM_BasicMutex {
 public:
  COM_BasicMutex() { COM_MutexInit<Calls>(&m_stMutex, bAdaptive); }
  ~COM_BasicMutex() { Calls::MutexDestroy(&m_stMutex); }
  COM_BasicMutex(const COM_BasicMutex&) = delete;
  COM_BasicMutex& operator=(const COM_BasicMutex&) = delete;
  void lock() { Calls::MutexLock(&m_stMutex); }
  bool try_lock() { return Calls::MutexTryLock(&m_stMutex) == 0; }
  void unlock() { Calls::MutexUnlock(&m_stMutex); }
  // For a condition wait on this mutex.
  pthread_mutex_t* native_handle() { return &m_stMutex; }

 private:
  pthread_mutex_t m_stMutex;
};

using COM_AdaptiveMutex = COM_BasicMutex<COM_S_PTHREAD_LOCK_CALLS, true>;
