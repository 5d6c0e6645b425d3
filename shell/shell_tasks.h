// Run control of the shell's tasks (TLNT, MDBG, TRAC): their loops sleep
// through SHELL_Sleep so that an orderly stop ends them promptly.
#pragma once

#include "runtime/bsp_types.h"

// Sleeps up to ms milliseconds. Returns false at once when a stop was asked.
bool SHELL_Sleep(u32 ms);
// True once a stop was asked.
bool SHELL_Stopping();
// Asks the shell's tasks to end: they close their sockets and sessions and
// return. SHELL_AllowRun lets them run again (a later start, or tests).
void SHELL_RequestStop();
void SHELL_AllowRun();
