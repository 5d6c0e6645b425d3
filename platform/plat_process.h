// Process-level policies of the board: real-time scheduling of tasks, clean-up
// of System V message queues, and the pid file of a running camapp.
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
// "<root>/board/state/camapp.pid" (the board's reboot tool reads it) and
// arranges the exit clean-up. Returns 0, or -1 when the pid file cannot be
// written.
int PLAT_StartProcess();

// Runs the exit clean-up now (queues, pid file). Async-signal-safe; used on a
// board reset just before the process ends.
void PLAT_RunExitCleanup();
