// Process-level policies of the board: real-time scheduling of tasks, clean-up
// of System V message queues, the pid file of a running camapp, its orderly
// stop, and the board's uptime.
#pragma once

// The scheduling of a task asking for real-time priority prio (the caller has
// range-checked it). Sets *policy and returns the priority to give
// pthread_attr_setschedparam: SCHED_FIFO with prio on the camera; SCHED_OTHER
// with 0 on the simulated board, so that a busy task cannot freeze the PC.
int PLAT_SchedPolicy(int prio, int* policy);

// Queues to remove when the process ends. On the simulated board a queue
// given here is removed (IPC_RMID) at exit, on SIGTERM/SIGINT/SIGHUP and on a
// board reset, so runs and tests never pile queues up; on the camera these do
// nothing (queues live as long as the system).
void PLAT_RegisterQueueForCleanup(int msqid);
// Forgets a queue the program removed itself.
void PLAT_UnregisterQueue(int msqid);

// Called by BOARD_Init once a simulated board is set: writes the process id to
// "<root>/board/state/camapp.pid" (the board's reboot tool reads it),
// arranges the exit clean-up and starts the board's "/proc/uptime" (seconds
// since the board booted, 5 s before this start, refreshed every second).
// Returns 0, or -1 when the pid file cannot be written.
int PLAT_StartProcess();

// Runs the exit clean-up now (queues, pid file). Async-signal-safe; used on a
// board reset just before the process ends.
void PLAT_RunExitCleanup();

// The orderly stop of the simulated board. After PLAT_HoldStopRequests, the
// first SIGTERM, SIGINT or SIGHUP (the board's reboot tool, a stop of
// scripts/run) no longer ends the process: it is held until
// PLAT_WaitForStopRequest takes it; a second one ends the process at once.
// On the camera nothing is held.
void PLAT_HoldStopRequests();
// Waits for a held stop request: 0 with its signal in *sig, after which the
// caller has 10 s to stop before the process is ended anyway; -1 at once
// when requests are not held (the camera).
int PLAT_WaitForStopRequest(int* sig);
// Runs the exit clean-up and ends the process by sig.
[[noreturn]] void PLAT_EndBySignal(int sig);
