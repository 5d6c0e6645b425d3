// The receive loops of the tasks, with the cadence each task keeps.
#pragma once

#include "runtime/bsp_msg.h"

// A task's handler of one received message; it owns any heap object the
// message carries.
typedef void (*BSP_MSG_HANDLER)(const BSP_S_MSG* msg);

// Serves a queue for ever: sleeps pauseMs (0: none) before each receive,
// receives with flags (BSP_MSG_WAIT or BSP_MSG_NOWAIT), passes a received
// message to handle (null: the message is taken and dropped), and sleeps
// errorPauseMs after a failed receive (at least 10 ms after a failed waiting
// receive or a missing queue, which would otherwise repeat at once). A task
// that names itself in taskName has "<taskName> recv msg error  " printed
// on such a failure.
[[noreturn]] void BSP_ServeQueue(u32 queueIdx, u32 pauseMs, u32 flags, BSP_MSG_HANDLER handle, u32 errorPauseMs = 0,
                                 const char* taskName = nullptr);

// Body of a task whose queue is never read: parks the thread for ever.
[[noreturn]] void BSP_ParkTask();
