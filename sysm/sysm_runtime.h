// Run-time counters across power cycles, the run-time record of the log
// (an abnormal end is logged as "exception reboot" at the next start), the
// clock check at start, and the orderly clean-up before power-off.
//
// "/usr/cfg/sysruntime" (backup "/usr/cfg/sysruntimeback") holds one line
// without a line feed: total run time and last power-on period in seconds,
// decimal, separated by one blank. Both files are replaced atomically.
#pragma once

#include "runtime/bsp_types.h"
#include "sysm/sysm_log.h"

// Whole seconds since the board started into *seconds; 0, or 1 for a null
// argument.
u32 SYSM_GetSysRunTime(u32* seconds);

// Start-up step (declared in sysm/sysm_entry.h too): restores the file from
// the backup when it is empty or missing, otherwise copies it to the
// backup. Returns 0.
u32 SYSM_InitRunTimeFile();
// Rebuilds "/usr/cfg/sysruntime" from the backup; a missing or empty backup
// is first written as "U U" with the current uptime U. 0, or 1 when a file
// cannot be written.
u32 SYSM_RestoreRunTimeFile();
// The two numbers of "/usr/cfg/sysruntime"; 0, or 1 when the file is
// missing, empty, longer than 127 bytes, unreadable or lacks a number.
u32 SYSM_ReadRunTimeFile(u32* total, u32* last);
// Adds this power-on period's uptime to the total and completes the
// run-time record. The record is completed even when the file cannot be
// read (the file is then restored instead of updated). Returns 0.
u32 SYSM_UpdateRunTime();

// Record callback of the run-time record query: with uptime 0 (start) a
// record still "0" logs an exception reboot (message 8001 to queue 21) and,
// without external power, marks the board to be switched off; with an
// uptime (shut-down) the record's text becomes that uptime. 0, 1 or -1.
i32 SYSMQueryRunTimeCallback(SYSM_S_LOG_ITEM* item, UPTR uptime);
// The newest run-time record of user "admin" through that callback with
// uptime; the query's result, 0 or -1.
i32 SYSM_QueryRunTimeRecord(UPTR uptime);
// The switch-off the start's record check asked for, run once the log is no
// longer held by the query (the power-off path logs and completes the
// run-time record itself).
void SYSM_RunPendingPowerOff();

// The clock check of the SYSLOG task's start: an RTC year before 2017 is
// replaced by the newest log time, or by 2017-01-01 00:00:00, and logged.
// 0, or the failing step's result.
i32 SYSM_CheckSysTime();

// The orderly clean-up before power-off or reboot: media power flag,
// image-sensor power line, recording, run time, file-system flush, message
// 6001 to the web task, and the closing prompt when asked. Every step runs;
// the result is the send's result when it failed, else the prompt's (0
// without a prompt).
i32 SYSM_ShutdownClearSysRes(u32 playPrompt);

// The clean-up of an orderly stop of the program (a stop request, the
// board's reboot): SYSM_ShutdownClearSysRes(0) unless it already ran in this
// power-on period (a quiet or app reboot runs it before "reboot"), so the
// period is never added to the run time twice.
void SYSM_OrderlyStop();
