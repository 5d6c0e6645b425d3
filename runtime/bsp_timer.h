// Soft timers: a timer carries a complete task message and a destination
// queue index; on expiry the message is sent to that queue. One-shot and
// periodic timers share one table of 1000 slots driven by a 250 ms tick on
// the MTIM task. Intervals are in milliseconds, rounded down to whole ticks.
//
// Timer ids: slot + 1000 x generation (generation starting at 0, so the
// first use of every slot gives ids 0..999). A slot's generation moves on
// each time it is freed, so a stale id (stopped, or a fired one-shot whose
// slot was reused) is refused with 1 and never stops someone else's timer.
// Ids stay below 0x7FFFFFFF, which owners use as "no timer".
#pragma once

#include <atomic>

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

enum : u32 { BSP_TIMER_ONESHOT = 1, BSP_TIMER_PERIODIC = 2 };
enum : u32 { BSP_TIMER_SLOTS = 1000, BSP_TIMER_TICK_MS = 250 };

// One slot of m_aTimerTab.
struct BSP_S_TIMER {
  u32 period;       // interval in ticks (interval ms / 250, at least 1)
  u32 ticks;        // ticks since arming or since the last expiry
  u32 position;     // this slot's position in m_TmIndexTab
  u32 type;         // 1 one-shot, 2 periodic
  u32 running;      // 1 counting
  u32 reserved;     // 0
  u32 destination;  // queue index the message goes to
  BSP_S_MSG message;
  u32 generation;   // moves on each time the slot is freed
};

// The table and its index permutation: words 0..999 of m_TmIndexTab hold
// slot numbers, the first n of them the active slots; word 1000 holds n.
extern BSP_S_TIMER m_aTimerTab[1000];
extern u32 m_TmIndexTab[1001];

// Empties the table (every timer is forgotten). The table is also ready
// without this call, so timers may be armed before the MTIM task runs.
void BSP_SoftTimerInit();

// Arms a timer; the message is copied. Returns 0 with the id in *idOut; 1
// when 1000 timers are active; 2 when type is neither 1 nor 2; 3 when the
// interval is below 250 ms (checked in that order); a null message or idOut
// is refused like a bad type, with 2. Any thread, also from within a task handling a timer's message.
u32 BSP_SetTimer(u32 intervalMs, u32 dstQueueIdx, u32 type, const BSP_S_MSG* message, u32* idOut);

// Stops an active timer. Returns 0 when it was active and is freed; 2 when
// the queue index is above 23 or the id is outside the id range; 1 when the
// id names no active timer (never armed, stopped, or a one-shot that fired);
// 3 when the timer was armed for another queue (it stays active).
u32 BSP_StopTimer(u32 dstQueueIdx, u32 id);

// Number of active timers.
u32 BSP_TimerActiveCount();

// One tick: counts every running timer and sends the messages of those
// that expire. A one-shot timer is freed when it fires.
void BSPSigroutine();

// Runs the tick on the monotonic clock until *stop becomes true: the first
// tick 1 s after the call, then every 250 ms, each deadline computed from the
// previous one so that the period does not drift.
void BSP_SoftTimerRunTicks(const std::atomic<bool>* stop);

// Entry of the MTIM task: ignores SIGPIPE, readies the table, prints
// "BSPInitTimerSource finish" and ticks for ever.
void BSP_SoftTimerTask();
