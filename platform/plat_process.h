// Process-level policies of the board: real-time scheduling of tasks, one
// camapp per board, clean-up of System V message queues and of the board's
// child processes, the pid file of a running camapp, its orderly stop, and
// the board's uptime.
#pragma once

#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>

// The scheduling of a task asking for real-time priority prio (the caller has
// range-checked it). Sets *policy and returns the priority to give
// pthread_attr_setschedparam: SCHED_FIFO with prio on the camera; SCHED_OTHER
// with 0 on the simulated board, so that a busy task cannot freeze the PC.
int PLAT_SchedPolicy(int prio, int* policy);

// Sets the stack of a task thread whose table row gives tableBytes; 0, or
// the error of pthread_attr_setstacksize. The same size on the camera and on
// the simulated board, so a frame too big for its task fails here as it
// would there; the simulated board also puts a 1 MiB guard below each task
// stack, so that an overflow faults at once instead of writing over the
// memory beneath it. A build under AddressSanitizer or ThreadSanitizer adds
// a fixed allowance: a report runs on the failing thread and needs about
// 24 KiB, and the instrumentation grows every frame a little. The allowance is added, not
// multiplied, so a frame far larger than its task's stack still fails.
int PLAT_SetTaskStack(pthread_attr_t* attr, unsigned tableBytes);

// Queues to remove when the process ends. On the simulated board a queue
// given here is removed (IPC_RMID) at exit, on SIGTERM/SIGINT/SIGHUP and on a
// board reset, and is recorded in "<root>/board/state/queues" so that the
// next start on the board removes it when the process was killed; on the
// camera these do nothing (queues live as long as the system).
void PLAT_RegisterQueueForCleanup(int msqid);
// Forgets a queue the program removed itself.
void PLAT_UnregisterQueue(int msqid);

// The board's running child processes (each leads a process group of its
// own on the simulated board): the exit clean-up ends their groups.
// PLAT_SetChildSpawnAttr makes a child started with attr lead its own group
// there (on the camera it sets nothing).
void PLAT_SetChildSpawnAttr(posix_spawnattr_t* attr);
void PLAT_ChildStarted(pid_t pid);
void PLAT_ChildEnded(pid_t pid);

// Called by BOARD_Init once a simulated board is set. Takes the board's lock
// ("<root>/board/state/camapp.lock", held for the life of the process); ends
// what a killed earlier run on the board left (its recorded queues and its
// child processes); writes the process id to "<root>/board/state/camapp.pid"
// (the board's reboot tool reads it); arranges the exit clean-up and starts
// the board's "/proc/uptime" (seconds since the board booted, 5 s before this
// start, refreshed every second). Returns 0, or -1 with one line on stderr
// when another camapp runs on the board or the state folder cannot be used.
int PLAT_StartProcess();

// Runs the exit clean-up now (queues, child processes, pid file).
// Async-signal-safe; used on a board reset just before the process ends.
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
// Gives SIGINT to handler where the board leaves it to the program (the
// camera); on the simulated board SIGINT is an orderly stop and stays one.
void PLAT_SetSigIntHandler(void (*handler)(int));
