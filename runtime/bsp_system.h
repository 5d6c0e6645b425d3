// Running shell commands, file sizes, and the watchdog.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/bsp_types.h"

// Runs one command through "/bin/sh -c" and waits. Returns the wait status
// (as waitpid reports it), or -1 for a null command, when no child can be
// created, or when waiting fails for a reason other than a signal.
int Nelo_system(const char* command);

// Runs a program with an argument vector (no shell), for commands that carry
// text from outside. argv[0] is the program (a device path or a name looked
// up on PATH). When output is not null the child's standard output is
// collected there. Returns the wait status, or -1 when it cannot run.
int BSP_RunArgv(const std::vector<std::string>& argv, std::string* output = nullptr);

// popen/pclose through "/bin/sh -c"; mode "r" or "w". Returns null for a null
// command, another mode, or when the child cannot be started.
FILE* BSP_vpopen(const char* command, const char* mode);
// Waits for the stream's child; returns its wait status, or -1 for a stream
// BSP_vpopen did not open.
int BSP_vpclose(FILE* stream);

// Size of a file in bytes; 0 when it cannot be examined (or is empty).
u32 get_file_size(const char* path);

// Starts the watchdog thread (WDGGuard), which arms the board's watchdog and
// feeds it every 2 seconds for the life of the process.
void WDG_MainTaskCreat();
void* WDGGuard(void* arg);

// Trace level of the command runners (0 off, 1 ERROR, 2 DEBUG, 3 ALL).
extern u8 g_ucBspSystemTrace;
