// Soft timers on a fixed table of 1000 slots.
#include "runtime/bsp_timer.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

BSP_S_TIMER m_aTimerTab[1000];
u32 m_TmIndexTab[1001];

namespace {
// The table lock: a process-local mutex, which cannot fail to exist.
std::mutex m_ulSmID;
bool g_ready = false;  // table set up (guarded by m_ulSmID)

// Generations wrap so that every id stays below 0x7FFFFFFF.
constexpr u32 kGenerations = 0x7FFFFFFFu / BSP_TIMER_SLOTS;  // 2147483
constexpr u32 kIdLimit = kGenerations * BSP_TIMER_SLOTS;
constexpr u32 kActive = BSP_TIMER_SLOTS;  // m_TmIndexTab word holding n

void InitLocked() {
  for (u32 i = 0; i < BSP_TIMER_SLOTS; ++i) {
    BSP_S_TIMER& t = m_aTimerTab[i];
    t = BSP_S_TIMER{};
    t.position = i;
    t.running = 1;
    m_TmIndexTab[i] = i;
  }
  m_TmIndexTab[kActive] = 0;
  g_ready = true;
}

void EnsureReadyLocked() {
  if (!g_ready) InitLocked();
}

// Moves the active slot at position p out of the active set: the last active
// slot takes position p. The slot's generation moves on, retiring its id.
void FreeAtLocked(u32 p) {
  u32 n = m_TmIndexTab[kActive];
  u32 s = m_TmIndexTab[p];
  u32 last = m_TmIndexTab[n - 1];
  m_TmIndexTab[p] = last;
  m_aTimerTab[last].position = p;
  m_TmIndexTab[n - 1] = s;
  m_aTimerTab[s].position = n - 1;
  m_TmIndexTab[kActive] = n - 1;
  BSP_S_TIMER& t = m_aTimerTab[s];
  t.generation = (t.generation + 1) % kGenerations;
}

void AddMs(timespec* t, long ms) {
  t->tv_sec += ms / 1000;
  t->tv_nsec += (ms % 1000) * 1000000L;
  if (t->tv_nsec >= 1000000000L) {
    t->tv_nsec -= 1000000000L;
    t->tv_sec += 1;
  }
}
}  // namespace

void BSP_SoftTimerInit() {
  std::lock_guard<std::mutex> l(m_ulSmID);
  InitLocked();
}

u32 BSP_SetTimer(u32 intervalMs, u32 dstQueueIdx, u32 type, const BSP_S_MSG* message, u32* idOut) {
  std::lock_guard<std::mutex> l(m_ulSmID);
  EnsureReadyLocked();
  u32 n = m_TmIndexTab[kActive];
  if (n >= BSP_TIMER_SLOTS) return 1;
  if ((type != BSP_TIMER_ONESHOT && type != BSP_TIMER_PERIODIC) || message == nullptr || idOut == nullptr) return 2;
  u32 period = intervalMs / BSP_TIMER_TICK_MS;
  if (period == 0) return 3;
  u32 s = m_TmIndexTab[n];  // the most recently freed slot first
  BSP_S_TIMER& t = m_aTimerTab[s];
  t.period = period;
  t.ticks = 0;
  t.type = type;
  t.running = 1;
  t.reserved = 0;
  t.destination = dstQueueIdx;
  t.message = *message;
  m_TmIndexTab[kActive] = n + 1;
  *idOut = t.generation * BSP_TIMER_SLOTS + s;
  return 0;
}

u32 BSP_StopTimer(u32 dstQueueIdx, u32 id) {
  if (dstQueueIdx > 23) return 2;
  std::lock_guard<std::mutex> l(m_ulSmID);
  EnsureReadyLocked();
  if (id >= kIdLimit) return 2;
  u32 s = id % BSP_TIMER_SLOTS;
  const BSP_S_TIMER& t = m_aTimerTab[s];
  if (t.position >= m_TmIndexTab[kActive] || t.generation != id / BSP_TIMER_SLOTS) return 1;
  if (t.destination != dstQueueIdx) return 3;
  FreeAtLocked(t.position);
  return 0;
}

u32 BSP_TimerActiveCount() {
  std::lock_guard<std::mutex> l(m_ulSmID);
  EnsureReadyLocked();
  return m_TmIndexTab[kActive];
}

void BSPSigroutine() {
  std::lock_guard<std::mutex> l(m_ulSmID);
  EnsureReadyLocked();
  for (u32 p = 0; p < m_TmIndexTab[kActive];) {
    BSP_S_TIMER& t = m_aTimerTab[m_TmIndexTab[p]];
    if (!t.running || ++t.ticks < t.period) {
      ++p;
      continue;
    }
    const BSP_S_MSG& m = t.message;
    // Sends never block, so holding the lock here is short.
    SendMessage(m.ulSrcQueueIdx, t.destination, m.usMsgID, m.usSubMsgID, m.slParam1, m.slParam2);
    if (t.type == BSP_TIMER_PERIODIC) {
      t.ticks = 0;
      ++p;
    } else {
      // A fired one-shot gives its slot back at once; the slot that moves
      // into position p has not been visited yet.
      t.running = 0;
      FreeAtLocked(p);
    }
  }
}

void BSP_SoftTimerRunTicks(const std::atomic<bool>* stop) {
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  AddMs(&next, 1000);
  while (!(stop && stop->load())) {
    int rc;
    do {
      rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    } while (rc == EINTR);
    if (stop && stop->load()) break;
    BSPSigroutine();
    AddMs(&next, BSP_TIMER_TICK_MS);
  }
}

void BSP_SoftTimerTask() {
  signal(SIGPIPE, SIG_IGN);
  {
    std::lock_guard<std::mutex> l(m_ulSmID);
    // Tasks that started before this one may already have armed timers.
    EnsureReadyLocked();
  }
  std::printf("BSPInitTimerSource finish\r");
  BSP_SoftTimerRunTicks(nullptr);
}
