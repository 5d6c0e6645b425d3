// The kernel uevent listener.
#include "storage/nlevent.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/plat_card.h"
#include "shell/trace.h"
#include "storage/diska.h"
#include "storage/stor_entry.h"

namespace {

// Turns kernel uevent messages about the card's first partition into disk-agent events. The task
// brings up the disk agent, opens the uevent socket and enters the listen loop. There each message
// is received into one reused buffer, parsed into a record of heap strings, filtered and passed
// on, and the record is freed before the next read. The agent must be initialised first, because
// the loop calls its event handler directly on this task.
constexpr size_t kBufSize = 4096;

// Replaces *slot with a copy of value; false when the copy fails.
bool CopyTo(char** slot, const char* value) {
  std::free(*slot);
  *slot = strdup(value);
  return *slot != nullptr;
}

// The 50 ms pause comes before the agent is called and runs on the listener's own task, so the
// next message is read only after both are done.
void Hand(const char* what, u32 event) {
  TracePrintf("[%s %d]mmcblk0p1 %s\n\n", "NLEVENT_manageEvent", __LINE__, what);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  DISKA_DiskEventProc(0, event);
}

}  // namespace

const char* NLEVENT_MatchKey(const char* pos, const char* end, const char* key, size_t keyLen) {
  // The length test comes before the compare, so a key longer than the rest of the message is
  // never read past end. With "ACTION=add" and a keyLen of 7 the result points at "add".
  if (!pos || !end || !key || end < pos || static_cast<size_t>(end - pos) < keyLen) return nullptr;
  return std::memcmp(pos, key, keyLen) == 0 ? pos + keyLen : nullptr;
}

// The record must hold null or heap pointers on entry, since each slot is freed before it is
// refilled. After -1 it may be partly filled, and the caller still has to free it.
i32 NLEVENT_ParseEvent(NLEVENT_S_EVENT* ev, char* buf, u32 len) {
  if (!ev || !buf || len == 0) return -1;
  // This forced NUL bounds every strchr, strlen and strcmp below.
  buf[len - 1] = '\0';
  const char* end = buf + len;
  const char* s = buf;
  TracePrintf("count:%d s:%s\n", len, s);
  const char* at = std::strchr(s, '@');
  if (!at) return -1;
  if (!CopyTo(&ev->pcDevPath, at + 1)) return -1;
  static const struct {
    const char* key;
    size_t off;
  } kKeys[] = {{"SUBSYSTEM=", offsetof(NLEVENT_S_EVENT, pcSubsystem)},
               {"DEVTYPE=", offsetof(NLEVENT_S_EVENT, pcDevType)},
               {"INTERFACE=", offsetof(NLEVENT_S_EVENT, pcInterface)},
               {"DEVNAME=", offsetof(NLEVENT_S_EVENT, pcDevName)}};
  // Each step skips one string and its NUL. An empty string advances by one byte, and the NUL in
  // the last byte makes s stop exactly at end.
  for (s += std::strlen(s) + 1; s < end; s += std::strlen(s) + 1) {
    TracePrintf("count:%d s:%s\n", len, s);
    if (const char* v = NLEVENT_MatchKey(s, end, "ACTION=", 7)) {
      ev->ulAction = std::strcmp(v, "add") == 0      ? NLEVENT_ACTION_ADD
                     : std::strcmp(v, "remove") == 0 ? NLEVENT_ACTION_REMOVE
                     : std::strcmp(v, "change") == 0 ? NLEVENT_ACTION_CHANGE
                                                     : NLEVENT_ACTION_OTHER;
      continue;
    }
    for (const auto& k : kKeys) {
      const char* v = NLEVENT_MatchKey(s, end, k.key, std::strlen(k.key));
      if (!v) continue;
      char** slot = reinterpret_cast<char**>(reinterpret_cast<char*>(ev) + k.off);
      if (!CopyTo(slot, v)) return -1;
      break;
    }
  }
  return 0;
}

void NLEVENT_manageEvent(const NLEVENT_S_EVENT* ev) {
  if (!ev || !ev->pcSubsystem) return;
  // Both subsystem tests compare prefixes only.
  if (std::strncmp(ev->pcSubsystem, "net", 3) == 0) return;
  if (std::strncmp(ev->pcSubsystem, "block", 5) != 0) return;
  if (!ev->pcDevName || std::strncmp(ev->pcDevName, "mmcblk0p1", 9) != 0) return;
  switch (ev->ulAction) {
    case NLEVENT_ACTION_ADD: Hand("add ", DISKA_EVENT_INSERT); break;
    case NLEVENT_ACTION_REMOVE: Hand("remove ", DISKA_EVENT_REMOVE); break;
    case NLEVENT_ACTION_CHANGE: Hand("change", DISKA_EVENT_CHANGE); break;
    default: break;
  }
}

void NLEVENT_FreeEvent(NLEVENT_S_EVENT* ev) {
  if (!ev) return;
  for (char* p : {ev->pcSubsystem, ev->pcDevType, ev->pcDevPath, ev->pcInterface, ev->pcDevName}) std::free(p);
  std::memset(ev, 0, sizeof *ev);
}

void NLEVENTListen(int fd, const std::atomic<bool>* stop) {
  NLEVENT_S_EVENT ev;
  std::memset(&ev, 0, sizeof ev);
  // On the heap: the task's stack is 32 KiB and the agent runs on it.
  std::vector<char> buf(kBufSize);
  while (!stop || !stop->load()) {
    pollfd p{fd, POLLIN, 0};
    // The one-second limit lets a quiet socket still reach the stop test.
    int n = poll(&p, 1, 1000);
    if (n <= 0) continue;  // a time-out waits again
    std::fill(buf.begin(), buf.end(), '\0');
    ssize_t got = PLAT_UeventRecv(fd, buf.data(), kBufSize - 1);
    if (got <= 0) continue;
    std::memset(&ev, 0, sizeof ev);
    // The result can be ignored: a record without a subsystem or device name is dropped by the
    // next call.
    NLEVENT_ParseEvent(&ev, buf.data(), static_cast<u32>(got));
    NLEVENT_manageEvent(&ev);
    NLEVENT_FreeEvent(&ev);
  }
}

void NLEVENT_Task() {
  if (DISKAInit() != 0) {
    TracePrintf("[%s %d]init fail!\n\n", __FUNCTION__, __LINE__);
    return;
  }
  TracePrintf("[%s %d]\n", __FUNCTION__, __LINE__);
  // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  int fd = PLAT_UeventOpen();
  if (fd < 0) {
    TracePrintf("[%s %d]create socket error:%d]\n\n", __FUNCTION__, __LINE__, errno);
    return;
  }
  NLEVENTListen(fd, nullptr);
}
