// The debug-shell groups of system management: "sysm" (log, run time, OEM
// number, auto-reboot settings, trace level) and "db" (listings of the
// recording database).
#pragma once

#include "runtime/bsp_types.h"

// Trace level of system management's own trace lines (0 off .. 3 ALL).
extern u8 g_bSysmTraceLevel;

// Auto-reboot settings, kept by the "sysm" group only.
extern u32 m_ulAutoRebootCheckTime;      // seconds, default 259200
extern u32 m_ulAutoRebootBeginHours;     // default 3
extern u32 m_ulAutoRebootEndHours;       // default 4
extern u32 m_ulAutoRebootCheckInterval;  // seconds, default 1800

// Start-up: registers the "sysm" group (8 commands).
void SYSM_RegisterDebugCmd();
// Start-up: registers the "db" group (5 commands).
void DB_RegisterDebugCmd();

// Size of the reply buffer of the "db" listings (the text is cut there).
enum : u32 { DB_DBG_REPLY_SIZE = 1024 * 1024 };
// Table formatter of the "db" listings: writes the header, the column-name
// row and every result row into buffer (DB_DBG_REPLY_SIZE bytes, zeroed),
// then "OK!\n". Returns 0.
int DB_dbg_TableCallBack(void* buffer, char** table, int rows, int columns);
