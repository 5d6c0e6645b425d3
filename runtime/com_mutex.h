// A mutex for locks that several threads take for a few hundred
// instructions at a time: a waiter spins briefly before it sleeps, which
// spares most of the sleep-and-wake round trips through the kernel.
#pragma once

#include <pthread.h>

// Makes *m such a mutex; the result of pthread_mutex_init.
inline int COM_AdaptiveMutexInit(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  int rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// The same as a lockable object (std::lock_guard, std::unique_lock).
class COM_AdaptiveMutex {
 public:
  COM_AdaptiveMutex() { COM_AdaptiveMutexInit(&m_stMutex); }
  ~COM_AdaptiveMutex() { pthread_mutex_destroy(&m_stMutex); }
  COM_AdaptiveMutex(const COM_AdaptiveMutex&) = delete;
  COM_AdaptiveMutex& operator=(const COM_AdaptiveMutex&) = delete;
  void lock() { pthread_mutex_lock(&m_stMutex); }
  bool try_lock() { return pthread_mutex_trylock(&m_stMutex) == 0; }
  void unlock() { pthread_mutex_unlock(&m_stMutex); }

 private:
  pthread_mutex_t m_stMutex;
};
