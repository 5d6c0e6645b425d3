// The disk agent's start-up, card state machine and observers.
#include "storage/diska.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/plat_card.h"
#include "shell/trace.h"
#include "storage/diska_internal.h"
#include "sysm/sysm_db.h"
#include "sysm/sysm_log.h"

// There is a single slot, for disk 0. The public entry points turn other ids away, but Notify and
// DISKASetState index the array unchecked, so their callers must pass 0.
DISKA_S_AGENT m_astDiskAgent[1];
u32 m_bDiskAgentFinshInit = 0;
u32 m_bDiskAgentSupportSmart = 0;

namespace {

struct MntEntry {
  const char* dev;
  const char* mnt;
};
const MntEntry m_astDiskMntTable[1] = {{"mmcblk0p1", "sd"}};

// Scales the waits made through DISKAWait: 100 is real time, 0 skips them.
std::atomic<u32> s_waitPercent{100};
std::atomic<u32> s_finished{0};
std::mutex s_observerMutex;

// Calls the observers newest first. Only the head is read under the lock; the callbacks run
// without it, so one may register another observer without blocking on itself, and the new one is
// first called at the next change. DISKAInit frees the nodes, so it must not overlap a walk.
void Notify(u32 diskId, u32 state) {
  DISKA_S_OBSERVER* node = nullptr;
  {
    std::lock_guard<std::mutex> l(s_observerMutex);
    if (m_astDiskAgent[diskId].pstObserver) node = m_astDiskAgent[diskId].pstObserver->pFirst;
  }
  // Nodes are only ever added at the head, so the chain read here is stable.
  for (; node; node = node->pNext) node->pfCallback(diskId, state);
}

// The text is a short event code: "5" after a mount, "4" for a partitioned card that would not
// mount, "3" after a removal.
void Log(const char* text) { SYSM_InsertLog("admin", SYSM_LOG_SDCARD_EVENT, text); }

}  // namespace

std::mutex m_stDiskAgentSem;

// The static is built on first use, so the hooks can be set from another source file's
// initialisers. They must be set before DISKAInit, which reads them once.
DISKA_S_BOOT_STEPS& DISKA_BootSteps() {
  static DISKA_S_BOOT_STEPS steps{nullptr, nullptr, nullptr};
  return steps;
}

void DISKA_SetWaitPercent(u32 percent) { s_waitPercent = percent; }

void DISKAWait(u32 ms) {
  // Multiplies in 64 bits so that a long wait cannot overflow. 500 ms at 50 percent gives 250; 1
  // ms at 50 percent rounds down to 0 and does not sleep.
  u64 scaled = static_cast<u64>(ms) * s_waitPercent.load() / 100;
  if (scaled) std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

// Every state other than MOUNT closes the database. Code that assigns enState directly bypasses
// this.
void DISKASetState(u32 diskId, u32 state) {
  m_astDiskAgent[diskId].enState = state;
  // The recording database lives on the card: it follows the mount.
  if (state == DISKA_STATE_MOUNT) DB_ModuleInit();
  else DB_RecordClose(0);
}

void DISKANotify(u32 diskId, u32 state) { Notify(diskId, state); }

u32 DISKAInit() {
  m_bDiskAgentFinshInit = 0;
  s_finished = 0;
  TracePrintf("[%s %d]\n", __FUNCTION__, __LINE__);
  DISKA_S_AGENT& a = m_astDiskAgent[0];
  {
    std::lock_guard<std::mutex> l(s_observerMutex);
    // The old list must be saved before the memset, which clears the only pointer to it.
    DISKA_S_OBSERVER_LIST* old = a.pstObserver;
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.szDevName, sizeof a.szDevName, "%s", m_astDiskMntTable[0].dev);
    std::snprintf(a.szMntName, sizeof a.szMntName, "%s", m_astDiskMntTable[0].mnt);
    a.enState = DISKA_STATE_NOACTIVE;
    // A second start-up (tests) starts from an empty list again.
    if (old) {
      for (DISKA_S_OBSERVER* n = old->pFirst; n;) {
        DISKA_S_OBSERVER* next = n->pNext;
        delete n;
        n = next;
      }
      delete old;
    }
    a.pstObserver = new (std::nothrow) DISKA_S_OBSERVER_LIST{0, nullptr};
    if (!a.pstObserver) return 1;
  }
  // Without a card the state stays NOACTIVE until an insert event arrives. A card that is present
  // but will not mount becomes NOMOUNT; unlike InsertProc, start-up does not format it. No one is
  // notified, since the observer list was just emptied.
  if (DISKA_CheckNode(a.szDevName) == 0) {
    DISKAMountDisk(0, DISKA_FS_FAT);
    if (DISKA_CheckDiskMount(0)) {
      a.enState = DISKA_STATE_MOUNT;
      DISKABadClusInit();
    } else {
      a.enState = DISKA_STATE_NOMOUNT;
    }
    m_bDiskAgentSupportSmart = 0;
  }
  DB_ModuleInit();
  DISKA_S_BOOT_STEPS& steps = DISKA_BootSteps();
  // The hooks run after the mount attempt and the database start, in this order, and a null one is
  // skipped. Observers can be registered from them, because the list exists by now.
  if (steps.pfInitHashTbl) steps.pfInitHashTbl();
  if (steps.pfRegStorageCallbacks) steps.pfRegStorageCallbacks();
  if (steps.pfStorMainStartup) steps.pfStorMainStartup();
  m_bDiskAgentFinshInit = 1;
  // Set last, since it releases the threads polling in DISKA_WaitInitFinish.
  s_finished = 1;
  return 0;
}

void DISKA_WaitInitFinish() {
  while (!s_finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Refused until DISKAInit has made the list. Duplicates are not filtered: a callback registered
// twice is called twice per change.
u32 DISKA_RegObserver(u32 diskId, DISKA_PF_OBSERVER callback) {
  if (diskId != 0 || !callback) return 1;
  std::lock_guard<std::mutex> l(s_observerMutex);
  DISKA_S_OBSERVER_LIST* list = m_astDiskAgent[0].pstObserver;
  if (!list) return 1;
  DISKA_S_OBSERVER* node = new (std::nothrow) DISKA_S_OBSERVER{list->pFirst, callback};
  if (!node) return 1;
  list->pFirst = node;
  ++list->ulCount;
  return 0;
}

u32 DISKA_IsDiskMounted(u32 diskId) {
  return diskId == 0 && m_astDiskAgent[0].enState == DISKA_STATE_MOUNT ? 1 : 0;
}

u32 DISKA_IsFormating(u32 diskId) { return diskId == 0 && m_astDiskAgent[0].bUserFormating ? 1 : 0; }

u32 DISKA_GetDiskState(u32 diskId) { return diskId == 0 ? m_astDiskAgent[0].enState : DISKA_STATE_NOACTIVE; }

namespace {

// Insert: wait for the node, mount, else keep a partitioned card unmounted
// or format one without a file system. Entered and left with the semaphore.
i32 InsertProc(u32 diskId, std::unique_lock<std::mutex>& lock) {
  DISKA_S_AGENT& a = m_astDiskAgent[diskId];
  // Makes a repeated insert event harmless and keeps this path away from a card that is being
  // formatted.
  if (a.enState == DISKA_STATE_MOUNT || a.bFormating) return 0;
  TracePrintf("active, diskid:%d\n", diskId);
  bool node = false;
  // Checks up to three times and waits 500 ms after each miss, so giving up takes about 1.5
  // seconds at 100 percent. The semaphore is held meanwhile, and other card events wait.
  for (int i = 0; i < 3 && !node; ++i) {
    node = DISKA_CheckNode(a.szDevName) == 0;
    if (!node) {
      TracePrintf("%s %s not exist\n", "/dev", a.szDevName);
      DISKAWait(500);
    }
  }
  if (!node) {
    TracePrintf("[%s %d]\n", __FUNCTION__, __LINE__);
    return -1;
  }
  DISKAMountDisk(diskId, DISKA_FS_FAT);
  // The mount call's own result is not used; this check decides.
  if (DISKA_CheckDiskMount(diskId)) {
    TracePrintf("mount, diskid:%d\n", diskId);
    // State and database come before the notification, so observers already find the disk mounted.
    DISKASetState(diskId, DISKA_STATE_MOUNT);
    DISKA_RestorDiskReadAndWrite(diskId);
    DISKABadClusInit();
    m_bDiskAgentSupportSmart = 0;
    Notify(diskId, DISKA_STATE_MOUNT);
    Log("5");
    return 0;
  }
  DISKA_S_DISK_INFO info;
  if (DISKA_GetDiskInfo("mmcblk0p1", &info) != 0) return 0;
  TracePrintf("[[[[[[[[[[[[[[[[[MMCInfo.ulPartNum = %d ]]]]]]]]]]]]]]]]]]\n", info.ulPartNum);
  // A card with a partition may hold data, so it is only reported as unmounted and never formatted
  // here.
  if (info.ulPartNum > 0) {
    DISKASetState(diskId, DISKA_STATE_NOMOUNT);
    Notify(diskId, DISKA_STATE_NOMOUNT);
    Log("4");
    return 0;
  }
  // Formatting is slow, so the semaphore is released for it and other events can get in. The state
  // may have changed by the time it is taken again.
  lock.unlock();
  if (DISKA_CheckNode("mmcblk0") == 0 && DISKA_CheckNode("mmcblk0p1") != 0) {
    std::printf("format mmcblk0 ");
    DISKA_FormatDisk("mmcblk0", DISKA_FS_FAT, 1);
  } else {
    std::printf("format mmcblk0p1 ");
    DISKA_FormatDisk("mmcblk0p1", DISKA_FS_FAT, 0);
  }
  lock.lock();
  return 0;
}

void RemoveProc(u32 diskId) {
  DISKA_S_AGENT& a = m_astDiskAgent[diskId];
  if (a.enState == DISKA_STATE_NOACTIVE) return;
  TracePrintf("noactive, nomount, diskid:%d\n", diskId);
  // Observers hear of the removal before the unmount, which gives them the chance to let go of
  // their files first. The early return above makes a second removal event a no-op.
  DISKASetState(diskId, DISKA_STATE_NOACTIVE);
  Notify(diskId, DISKA_STATE_NOACTIVE);
  DISKAUMountDisk(diskId);
  DISKAClearMountPoint(diskId);
  m_bDiskAgentSupportSmart = 0;
  Log("3");
}

}  // namespace

// Handles one event at a time under the semaphore, which is also held while observers run. A
// callback must therefore not call back into this function or DISKA_SetDiskRemoved on the same
// thread. Unknown events return 0; -1 comes only from an insert whose device node did not appear.
i32 DISKAStateProc(u32 diskId, u32 event) {
  if (diskId != 0) return 0;
  std::unique_lock<std::mutex> lock(m_stDiskAgentSem);
  i32 rc = 0;
  switch (event) {
    case DISKA_EVENT_INSERT:
      rc = InsertProc(diskId, lock);
      break;
    case DISKA_EVENT_REMOVE:
      RemoveProc(diskId);
      break;
    case DISKA_EVENT_CHANGE:
      TracePrintf("abnormal, diskid:%d\n", diskId);
      m_astDiskAgent[diskId].enState = DISKA_STATE_ABNORMAL;
      Notify(diskId, DISKA_STATE_ABNORMAL);
      break;
    default:
      break;
  }
  return rc;
}

u32 DISKA_DiskEventProc(u32 diskId, u32 event) {
  DISKAStateProc(diskId, event);
  return 0;
}

// Takes the same path as a removal event, so the caller must not hold m_stDiskAgentSem.
void DISKA_SetDiskRemoved() { DISKAStateProc(0, DISKA_EVENT_REMOVE); }

// text must have room for DISKA_GLOBAL_INFO_SIZE bytes; longer output is cut to fit.
u32 DISKA_QueryDiskGlobalInfo(char* text, u32 diskId) {
  if (!text || diskId != 0) return 1;
  const DISKA_S_AGENT& a = m_astDiskAgent[0];
  std::snprintf(text, DISKA_GLOBAL_INFO_SIZE,
                "===================================\r\ndiskname:           %s\r\nmountpoint:         %s\r\n"
                "state:              %d\r\n==========Disk(%d)Info===============\r\n",
                a.szDevName, a.szMntName, a.enState, diskId);
  return 0;
}
