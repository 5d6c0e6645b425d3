// Semaphore calls of the parameter bus with their failure reports.
#include "datm/datm_sem.h"

#include <cerrno>

#include "shell/trace.h"

// Wraps the semaphore calls so that each failure is printed with its errno; init and post give up
// after one failure, while wait repeats after EINTR.
void DATMSemReport(const char* what, const sem_t* sem, int err) {
  TracePrintf("ERROR: Sem %s Err! (Sem=%lu, Err=%d)\n", what, static_cast<unsigned long>(BSP_PtrToWord(sem)), err);
}

bool DATMSemInit(sem_t* sem, u32 value) {
  if (sem_init(sem, 0, value) == 0) return true;
  DATMSemReport("Init", sem, errno);
  return false;
}

bool DATMSemWait(sem_t* sem) {
  for (;;) {
    if (sem_wait(sem) == 0) return true;
    // Copied first, because the report's own output may change errno before the EINTR test.
    int err = errno;
    DATMSemReport("Wait", sem, err);
    if (err != EINTR) return false;
  }
}

bool DATMSemPost(sem_t* sem) {
  if (sem_post(sem) == 0) return true;
  DATMSemReport("Post", sem, errno);
  return false;
}
