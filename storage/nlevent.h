// The kernel uevent listener (task "NLEVENT"): starts the disk agent, then
// turns the SD card's device events into disk-agent events.
#pragma once

#include <atomic>

#include "runtime/bsp_types.h"

enum NLEVENT_E_ACTION : u32 { NLEVENT_ACTION_OTHER = 0, NLEVENT_ACTION_ADD = 1, NLEVENT_ACTION_REMOVE = 2,
                              NLEVENT_ACTION_CHANGE = 3 };

// One device event; the strings are heap copies owned by the record.
struct NLEVENT_S_EVENT {
  u32 ulAction;  // NLEVENT_E_ACTION
  char* pcSubsystem;
  char* pcDevType;
  char* pcDevPath;
  char* pcInterface;
  char* pcDevName;
};

// When at least keyLen bytes lie between pos and end and they equal key, the
// position behind the key; else null.
const char* NLEVENT_MatchKey(const char* pos, const char* end, const char* key, size_t keyLen);
// Parses one message ("ACTION@DEVPATH", then KEY=VALUE strings, each ended by
// NUL) of len bytes into the record; the last byte is set to 0. 0, or -1 for
// a header without "@" or a failed copy.
i32 NLEVENT_ParseEvent(NLEVENT_S_EVENT* ev, char* buf, u32 len);
// Hands add, remove and change of partition mmcblk0p1 to the disk agent.
void NLEVENT_manageEvent(const NLEVENT_S_EVENT* ev);
// Frees the record's strings and clears it.
void NLEVENT_FreeEvent(NLEVENT_S_EVENT* ev);

// Reads and handles events from an open uevent socket until *stop is set
// (checked at least once a second); with a null stop, for ever.
void NLEVENTListen(int fd, const std::atomic<bool>* stop);
