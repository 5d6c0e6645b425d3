// Board interrupt events: the board driver reports buttons, the G-sensor's
// interrupt line and the power switch as 16-byte messages on netlink
// protocol 31; the INT_U task registers with it and runs each event's
// handler.
#pragma once

#include "runtime/bsp_types.h"

// Event ids of the driver.
enum : u32 { INT_EVT_GSENSOR = 0, INT_EVT_RESERVED = 1, EVT_POWER_SWITCH_ID = 3, INT_EVT_SNAP_BUTTON = 6 };

// The task body (INT_U, queue 16, never read).
void INT_HandleTask();

// Task steps: opens, binds and registers the channel (the socket, or -1
// after printing why); serves one message (false when the receive failed).
int INT_OpenChannel();
bool INT_ServeOnce(int fd);
// Sends the leave message and closes the channel.
void INT_LeaveChannel(int fd);

// 0 handled, 1 no row for the id.
u32 INTDispatchEvent(u32 eventId, u32 value);

u32 INT_GetStartTime();
u32 INT_GetUsbPowerInt();
void INT_SetUsbPowerInt(u32 on);
u32 INT_GetCameraPullOff();
void INT_SetCameraPullOff(u32 on);

// Back to the state at start (tests).
void INT_ResetState();
