// POSIX semaphores as the parameter bus uses them: heap-allocated unnamed
// semaphores private to the process, with the bus's report of a failed call.
//
// A failed wait or post is printed through the trace print as
// "ERROR: Sem Wait Err! (Sem=%lu, Err=%d)\n" / "ERROR: Sem Post Err! ...".
// A wait interrupted by a signal (EINTR) waits again: no caller ever goes on
// without the semaphore it asked for.
#pragma once

#include <semaphore.h>

#include "runtime/bsp_types.h"

// Initialises *sem with value; prints "ERROR: Sem Init Err! (Sem=%lu,
// Err=%d)\n" on failure. Returns true on success.
bool DATMSemInit(sem_t* sem, u32 value);

// Waits until the semaphore is taken. Every failure is reported; EINTR waits
// again, any other error (an invalid semaphore) returns false.
bool DATMSemWait(sem_t* sem);

// Posts; a failure is reported and returned as false.
bool DATMSemPost(sem_t* sem);

// Prints the failure line of a semaphore call ("Wait", "Post" or "Init").
void DATMSemReport(const char* what, const sem_t* sem, int err);

// Holds a binary semaphore used as a lock for the life of the guard.
class DATMSemLock {
 public:
  explicit DATMSemLock(sem_t* sem) : sem_(sem) { DATMSemWait(sem_); }
  ~DATMSemLock() { DATMSemPost(sem_); }
  DATMSemLock(const DATMSemLock&) = delete;
  DATMSemLock& operator=(const DATMSemLock&) = delete;

 private:
  sem_t* sem_;
};
