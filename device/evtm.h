// Events: the camera's reasons to take a picture or lock a clip. Any
// component posts an event id to the EVTM task, which drops repeats that come
// too fast, checks that the snapshot encoder has buffers free, logs
// collisions and hands the event to media control.
#pragma once

#include "runtime/bsp_types.h"

// EVT_E_ID.
enum EVT_E_ID : u32 {
  EVT_ID_G = 0,        // collision
  EVT_ID_NB = 1,       // user snapshot
  EVT_ID_NORMAL = 2,
  EVT_ID_APPSNAP = 3,  // asked by the app; never debounced
  EVT_ID_POWER = 4,
  EVT_ID_APPL = 5,
  EVT_ID_KEYL = 6,     // posted as 4801
  EVT_ID_TL = 7,
  EVT_ID_TURN = 8,
  EVT_ID_BRAKE = 9,
  EVT_ID_ACC = 10,
  EVT_ID_UP = 11,
  EVT_ID_DOWN = 12,
};

// Posts the event to the EVTM task: 4800 with the id as sub id (4801 with
// sub id 6 for event 6), queue 17 to queue 17. Returns the send result (0
// posted, 1 lost).
u32 EVT_SendEvt(u32 eventId);
// The EVTM task body (queue 17).
[[noreturn]] void EVTM_TaskMain();
// 0 accepted and handed on, -1 (as u32) dropped.
u32 EVT_checkAndTrigerEvt(u32 eventId);
// The same at a given time in microseconds (tests drive the clock).
u32 EVT_CheckAt(u32 eventId, u64 nowUs);
// Forgets every accepted time (tests).
void EVT_ResetDebounce();

// The "evtm" debug-shell group.
void EVTM_RegisterDebugCmd();

// Empty board hooks (0).
u32 BTN_StartMatch();
u32 BTN_CheckMatch();
u32 BTN_RegisterCallback(void (*callback)(u32), void* arg);
u32 BTN_UnregisterCallback();
u32 INT_ReservedEvtHook();
u32 LED_NetTwinkle();
