// The check timer: a one-second tick on the CTIMER task (queue 19) that runs
// the media checks (orientation, encoder stall) and sets the LEDs from the
// card state.
#pragma once

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

// The task: "CTIMER", queue 19.
[[noreturn]] void CheckTimer_TASK();
// Arms the periodic 1000 ms soft timer carrying 5100 (source 19) to queue
// 19; the timer's result.
u32 CheckTimer_Init();
// One message of queue 19: on 5100 the orientation check, the stall check
// and LED_State_Check, in this order; anything else is ignored.
void CheckTimer_Handle(const BSP_S_MSG& msg);
// The LEDs by product model, scene and card state: from the fourth tick on,
// and then only when the card's usability changed.
void LED_State_Check();
// Back to the state at start: tick 0, previous usability 255 (tests).
void CheckTimer_ResetState();
