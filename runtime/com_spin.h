// Short busy waits: a thread that expects another's answer within some tens
// of microseconds watches for it instead of sleeping, which spares both the
// wake-up call and the sleeping thread's trip back through the scheduler.
#pragma once

#include <sched.h>

#include <chrono>

#include "runtime/bsp_types.h"

inline void COM_CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

// True when the calling thread may run on more than one CPU (looked up once
// per thread). On a single CPU the thread that brings the work cannot run
// while the watcher holds it: a watch for work to come only delays it.
inline bool COM_CanWatch() {
  thread_local const bool many = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return many;
}

// Calls done() until it is true (then returns true) or `micros` have passed
// (false). Gives way to the other threads of its CPU now and then (every few
// microseconds): the thread it waits for may share that CPU. A yield is a
// system call that costs about as long as a hundred pauses, so it comes
// seldom enough that the watch stays a watch.
template <typename Done>
bool COM_SpinUntil(Done done, u32 micros) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::microseconds(micros);
  for (u32 i = 1;; ++i) {
    if (done()) return true;
    if (i % 16 != 0) {
      COM_CpuRelax();
      continue;
    }
    if (Clock::now() >= end) return false;
    if (i % 256 == 0) sched_yield();
  }
}
