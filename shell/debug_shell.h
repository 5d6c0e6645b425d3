// The debug shell as the rest of the program sees it: start-up calls, task
// entries and the command registry.
#pragma once

#include "runtime/bsp_types.h"

// 1 when the shell is switched off ("/usr/cfg/telnet" exists, non-empty).
u32 TELNET_IsClosed();

// Start-up step: creates the shell's one user.
void USER_InitDebugUser();

// Start-up step: registers every component's command group, in order.
void DEBUG_RegisterAllCmd();

// Task entries: TLNT (listener and logon), MDBG (sessions), TRAC (trace drain).
void TELNET_ServerTask();
void TELNET_DebugMainTask();
void TRACE_DrainTask();
