// What the disk agent's files share among themselves.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/bsp_types.h"

// The agent's semaphore: guards state changes (held while observers run).
extern std::mutex m_stDiskAgentSem;

// Waits ms milliseconds (scaled by DISKA_SetWaitPercent).
void DISKAWait(u32 ms);
// Sets a disk's state; the recording database is opened on a mount and
// closed on every other state.
void DISKASetState(u32 diskId, u32 state);
// Calls the observers of a disk, newest first.
void DISKANotify(u32 diskId, u32 state);
// Removes what was written under an unmounted mount point; nothing while a
// card is mounted there. 0, or 1 when the mount point is still mounted.
u32 DISKAClearMountPoint(u32 diskId);
// Removes everything inside a host directory, in-process; 0 or 1.
u32 DISKAEmptyDir(const std::string& hostDir);

// Runs a fixed command line of the agent through a pipe and collects its
// output lines (each with its newline). False when it cannot be started.
bool DISKARunCommand(const char* command, std::vector<std::string>* lines);
// A device name is lower-cased into out; false when it is not a plain name
// (letters and digits, 1 to 49 characters).
bool DISKANormName(const char* name, char* out, size_t size);
