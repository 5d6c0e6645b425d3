// The media management centre task "MMC" (queue 12): its start-up, the
// record switches that open and close the streams into the recorder, the
// card-usable flag and the card observer, the timers of the centre (card
// reminder, disk-state pause, picture flush) and the storage callbacks that
// turn added and deleted files, format results and pre-creation into news
// for the web task and the user.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "datm/datm_center.h"
#include "datm/datm_packet.h"
#include "datm/datm_param.h"
#include "media/aud_play.h"
#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "media/media_vid.h"
#include "media/mem_pool.h"
#include "mp4/mp4_enc.h"
#include "record/mmc_collect.h"
#include "record/mmc_internal.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_time.h"
#include "runtime/bsp_timer.h"
#include "runtime/com_threadpool.h"
#include "shell/trace.h"
#include "storage/db_hash.h"
#include "storage/stor.h"
#include "storage/stor_file_record.h"
#include "sysm/sysm_model.h"
#include "sysm/sysm_peers.h"

// Runs the recording side of the card: it takes the card's state and the viewer's process mode and
// turns both into record switches, channel states and stream routes. MMC_Init looks at the card,
// starts the pool and record tasks and sets the switches; after that, messages reach
// MMC_HandleMsg, while the disk agent calls MMCDiskStateCallback and the storage calls the notify
// functions directly. Slow work goes to the pool so that these callers need not wait for it. The
// configuration below is the shared state; s_timerLock guards its disk-state timer id, and the
// usable flag has its own atomic access.
MMC_S_CFG m_stMmcCfg;
COM_S_THREAD_POOL* m_hMMCThreadPool = nullptr;

namespace {

enum : u32 {
  kReminderMs = 10000,
  kFlushPicMs = 17000,
  kAbnormalLimit = 5,
  kPoolWorkers = 10,
  kPoolTasks = 50,
};

std::mutex s_timerLock;  // the disk-state and picture-flush timer ids
// Picture types 12 to 15 use the first array and 16 to 19 the second; FlushTimerSlot picks the
// entry.
u32 m_aulNpicTimerId[2] = {MMC_NO_TIMER, MMC_NO_TIMER};
u32 m_aulGpicTimerId[2] = {MMC_NO_TIMER, MMC_NO_TIMER};
u32 s_reminderCnt = 0;
// Until the centre has looked at the card itself (after the disk agent's
// start-up, which may format a fresh card first), a mounted card counts as
// usable, so that the parts that start earlier see the card the centre will.
std::atomic<bool> s_devInitDone{false};

void SleepMs(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool HasBackup() { return SYSM_GetCurModuleSupport(SYSM_MODULE_BACKUP_STORAGE) != 0; }
bool HasRear() { return SYSM_GetCurModuleSupport(SYSM_MODULE_REAR_CAMERA) != 0; }

// Arms a one-shot timer that delivers the message to queue dst. The caller keeps the id if it
// wants to stop the timer, and must treat a non-zero result as no timer at all.
u32 SetTimer(u32 ms, u16 msgId, u16 sub, UPTR p1, UPTR p2, u32 dst, u32* id) {
  BSP_S_MSG m{BSP_QUEUE_MMC, msgId, sub, p1, p2};
  return BSP_SetTimer(ms, dst, BSP_TIMER_ONESHOT, &m, id);
}

// Reads into a local first, so a failed read leaves the earlier figures standing. On success the
// cycle space becomes half of the first partition: a total of 60000 gives 30000.
void ReadDiskInfoTask(UPTR) {
  DISKA_S_DISK_INFO info;
  if (DISKA_GetDiskInfo("mmcblk0p1", &info) != 0) return;
  m_stMmcCfg.stDiskInfo = info;
  m_stMmcCfg.ulCycleRecordSpace = info.astPartInfo[0].ulTotalSpace / 2;
}

// Pool tasks take a single word, so the frame node travels as a converted pointer and is turned
// back here.
void SnapTask(UPTR node) { MMC_MainSnapThread(BSP_WordToPtr<MEM_S_FRAME_NODE>(node)); }

void RepairTask(UPTR) {
  if (DISKA_RestorDiskReadAndWrite(0) != 0) TracePrintf("??MMC_RepairDisk : DISKA_RestorDiskReadAndWrite failed\n");
}

// ---- storage callbacks ----

bool IsVideoNode(u32 t) { return t == 1 || t == 2 || t == 29 || t == 30; }

// Sends msgId with p1 to the web task at once or after delay seconds (a
// one-shot timer); false when it could not be sent (p1 is then the caller's).
bool SendToWeb(u16 msgId, u16 sub, void* p1, UPTR p2, u32 delay) {
  // The sender and kind of message are the same on both paths; the delay only decides whether the
  // queue gets it now or from a timer.
  if (delay == 0) return SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, msgId, sub, BSP_PtrToWord(p1), p2) == 0;
  // The id is dropped, so a delayed message cannot be called back; its buffer belongs to the
  // receiver from here on.
  u32 id = 0;
  return SetTimer(delay * 1000, msgId, sub, BSP_PtrToWord(p1), p2, BSP_QUEUE_WEB, &id) == 0;
}

// Builds one or two records in a single block and hands the block to the web task, with the record
// count in the second parameter. Node types 4 and 5 give one record; other types give one for the
// file and, if they name a related video, a second one for that video.
void MMCRNotifyAddFile(const DB_S_FILE_NODE_INFO* node, u32 delay) {
  if (!node) return;
  // Room for both records is taken at once and zeroed, so fields not set below read as zero and
  // one free releases everything.
  auto* rec = static_cast<STOR_S_FILE_RECORD*>(std::calloc(2, sizeof(STOR_S_FILE_RECORD)));
  if (!rec) return;
  UPTR count = 1;
  const u32 t = node->enNodeType;
  if (t == 4 || t == 5) {
    // A file without a length is named with duration 0, whatever its end time says.
    const u32 len = node->ulFileLen ? node->ulEndTime - node->ulStartTime : 0;
    if (FN_TranNodeNameToFileName(rec[0].szName, node->szFileName, len) != 0)
      std::snprintf(rec[0].szName, sizeof rec[0].szName, "%s", node->szFileName);
    rec[0].ulKind = 0;
    rec[0].ulStart = node->ulStartTime;
    rec[0].ulEnd = node->ulEndTime;
    rec[0].ulEventType = 15;
  } else {
    std::snprintf(rec[0].szName, sizeof rec[0].szName, "%s", node->szFileName);
    rec[0].ulKind = 2;
    rec[0].ulEventType = t >= 12 && t <= 15 ? 1 : 0;
    FN_S_FILE_INFO info;
    u32 start = 0;
    // The second record needs all of this to hold: a related name that is neither empty nor the
    // word null, that parses, and whose time converts. Otherwise count stays 1.
    if (node->szRelatedName[0] && std::strcmp(node->szRelatedName, "null") != 0 &&
        FN_ExtractFileInfoByName(node->szRelatedName, &info) == 0 &&
        BSP_TranStrTime2Int(info.szTime, 0, &start) == 0) {
      std::snprintf(rec[1].szName, sizeof rec[1].szName, "%s", node->szRelatedName);
      rec[1].ulKind = 0;
      // The related clip is placed by the offset and length in its name: a name time of 1000 with
      // offset 5 and length 10 gives 1005 to 1015.
      rec[1].ulStart = start + static_cast<u32>(std::atoi(info.szOffset));
      rec[1].ulEnd = rec[1].ulStart + static_cast<u32>(std::atoi(info.szLength));
      rec[1].ulEventType = rec[0].ulEventType;
      rec[1].ulLengthKb = 0xa00000;
      count = 2;
    }
  }
  rec[0].ulLengthKb = node->ulFileLen;
  // Ownership passes with the message; only when sending fails is the block still ours to free.
  if (!SendToWeb(MMC_DB_EVT_FILE_ADD_PUSH, 0, rec, count, delay)) std::free(rec);
}

// Tells the web task that a file is gone. A video also carries its duration in the sub id and its
// start in the second parameter: 1000 to 1060 is sent as 60 and 1000. Other types send zero for
// both.
void MMCNotifyDeleteFile(const DB_S_FILE_NODE_INFO* node, u32 delay) {
  if (!node) return;
  u32 duration = 0, start = 0;
  u16 msgId = MMC_DB_EVT_FILE_DEL;
  if (IsVideoNode(node->enNodeType)) {
    // A video whose end is not after its start has no usable duration, and no news of it is sent.
    if (node->ulStartTime >= node->ulEndTime) return;
    duration = node->ulEndTime - node->ulStartTime;
    start = node->ulStartTime;
    msgId = MMC_DB_NORMAL_FILE_DEL_PUSH;
  }
  char* name = static_cast<char*>(std::calloc(1, MMC_NAME_LEN));
  if (!name) return;
  std::snprintf(name, MMC_NAME_LEN, "%s", node->szFileName);
  // The name was copied because the message outlives the node passed in; the receiver owns the
  // copy once it is sent.
  if (!SendToWeb(msgId, static_cast<u16>(duration), name, start, delay)) {
    TracePrintf("[%s][%d] send del file(%s) msg fail!\n", __FUNCTION__, __LINE__, name);
    std::free(name);
  }
}

// The timer slot of a picture node type, or null for other types.
u32* FlushTimerSlot(u32 type) {
  if (type < 12 || type > 19) return nullptr;
  u32* ids = type <= 15 ? m_aulNpicTimerId : m_aulGpicTimerId;
  // Neighbouring types share a slot. Type 14 gives 2 and so the second entry of the first array;
  // type 17 gives 5 % 4 = 1 and so the first entry of the second array.
  return &ids[(type - 12) % 4 < 2 ? 0 : 1];
}

// The type rides in the message, so that MMC_HandleMsg can find the slot again and knows which
// pictures to flush when the timer fires.
void MMCStartFlushPicTimer(u32 type) {
  std::lock_guard<std::mutex> l(s_timerLock);
  u32* slot = FlushTimerSlot(type);
  if (!slot) return;
  if (SetTimer(kFlushPicMs, MMC_PIC_FLUSH_TIMER, 0, type, 0, BSP_QUEUE_MMC, slot) != 0) {
    TracePrintf("call bsp_settimer fail!\n");
    *slot = MMC_NO_TIMER;
  }
}

// Does nothing when no timer is noted, so it may be called for a type whose timer has fired
// already or was never started.
void MMCStopFlushPicTimer(u32 type) {
  std::lock_guard<std::mutex> l(s_timerLock);
  u32* slot = FlushTimerSlot(type);
  if (!slot || *slot == MMC_NO_TIMER) return;
  BSP_StopTimer(BSP_QUEUE_MMC, *slot);
  *slot = MMC_NO_TIMER;
}

void MMCNotifyFormatRet(u32 result) {
  // Indexed by the result, so the order matters: 0 is formatted and mounted, 1 formatted but not
  // mounted, 2 not formatted.
  static const struct {
    u16 msg;
    const char* text;
  } kResults[] = {{MMC_DISK_FORMAT_MOUNT_SUCC, "[%s][%d] MMC_DISK_FORMAT_MOUNT_SUCC!\n"},
                  {MMC_DISK_FORMAT_SUCC_MOUNT_FAIL, "[%s][%d] MMC_DISK_FORMAT_SUCC_MOUNT_FAIL!\n"},
                  {MMC_DISK_FORMAT_FAIL, "[%s][%d] MMC_DISK_FORMAT_FAIL!\n"}};
  // Must come before the table is indexed. The parameter is unsigned, so a negative code arrives
  // as a large number and is caught too.
  if (result > 2) {
    TracePrintf("[%s][%d]ret:%d error!\n", __FUNCTION__, __LINE__, result);
    return;
  }
  TracePrintf(kResults[result].text, __FUNCTION__, __LINE__);
  SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, kResults[result].msg, 0, 0, 0);
}

void MMCPrecreateNotifyStart() {
  TracePrintf("[%s] \n", __FUNCTION__);
  aud_play_Direct(24);
}

void MMCPrecreateNotifyStop() {
  TracePrintf("[%s] \n", __FUNCTION__);
  aud_play_Direct(25);
}

u32 MMCGetRelatedVideoDuration() { return g_MediaInfo.ulEventTime; }

// Called on each periodic tick and silent while the card is usable. A running format takes
// precedence over USB when the prompt is chosen.
void MMCCardReminder() {
  if (MMC_GetDiskUseable()) return;
  ++s_reminderCnt;
  if (DISKA_IsFormating(0)) aud_play_Request(9);
  else if (SYSM_Peers().pfIsUsbOn()) aud_play_Request(12);
  else TracePrintf("bIsUsbOn = %d \n", 0);
}

u32 MMCProcModeObserverCallback(OperNode* oper) {
  u32 mode = 0;
  if (DATM_GetObserverValue(oper, DATM_ID_MEDIA_PROCESSMODE, &mode, sizeof mode) != 0) {
    TracePrintf("MMCProcModeObserverCallback fail!\n");
    return static_cast<u32>(-1);
  }
  return static_cast<u32>(MMCProcModeObserverApply(mode));
}

// MMCDevInit: the card as the centre starts with it.
i32 DevInit() {
  // Clears the usable flag as well, so every path below that does not set it leaves the card
  // unusable. CfgInit must run later, or its settings would be wiped here.
  std::memset(&m_stMmcCfg, 0, sizeof m_stMmcCfg);
  m_stMmcCfg.ulDiskStateTimer = MMC_NO_TIMER;
  DISKA_WaitInitFinish();
  // Registered before the card is examined, so that a change during the checks below is reported
  // too.
  DISKA_RegObserver(0, MMCDiskStateCallback);
  // The card counts as absent only when neither the partition node nor the whole-device node is
  // there; one of them is enough to go on.
  if (DISKA_CheckNode("mmcblk0p1") != 0 && DISKA_CheckNode("mmcblk0") != 0) {
    DISKA_RemoveAllFile(0);
    TracePrintf("??MMCDevInit: dev not exist!!!\n");
    return -1;
  }
  if (DISKA_GetDiskInfo("mmcblk0p1", &m_stMmcCfg.stDiskInfo) != 0) {
    TracePrintf("??MMCDevInit: Get diskInfo error!!!\n");
    MMC_SetDiskUseable(0);
    return -1;
  }
  // A readable partition does not make the card usable by itself; the flag follows whether it is
  // mounted.
  if (m_stMmcCfg.stDiskInfo.ulPartNum >= 1) {
    MMC_SetDiskUseable(DISKA_IsDiskMounted(0));
    return 0;
  }
  TracePrintf("??MMCDevInit: The MMC type is not recognized, so you need to format it!!!\n");
  // Without a partition node the whole device is formatted, with the last argument set to 1;
  // otherwise only the existing partition is.
  const bool whole = DISKA_CheckNode("mmcblk0p1") != 0;
  TracePrintf(whole ? "format mmcblk0 \n" : "format mmcblk0p1 \n");
  if (DISKA_FormatDisk(whole ? "mmcblk0" : "mmcblk0p1", DISKA_FS_FAT, whole ? 1 : 0) != 0)
    TracePrintf("??MMCDevInit failed!\n");
  return 0;
}

i32 CfgInit() {
  MMC_QueInit();
  MMCChanRecordInit();
  const u32 ids[1] = {DATM_ID_MEDIA_PROCESSMODE};
  if (CONTENT_ObserverRegister(ids, 1, MMCProcModeObserverCallback) != 0)
    TracePrintf("MMCRegisterMediaModeObserver CONTENT_ObserverRegister fail!\n");
  m_stMmcCfg.ulDiskStateTimer = MMC_NO_TIMER;
  // Relies on the disk figures DevInit has read; with no card they are zero, and so is the space.
  m_stMmcCfg.ulCycleRecordSpace = m_stMmcCfg.stDiskInfo.astPartInfo[0].ulTotalSpace / 2;
  // INIT differs from the states MMC_Init sets next, so those first calls count as changes and
  // really switch the routes.
  for (auto& s : m_stMmcCfg.aenSwitchState) s = MEDIA_E_STATE_INIT;
  m_stMmcCfg.bSpaceSet = 0;
  return 0;
}

}  // namespace

u32 MMC_GetDiskUseable() {
  if (!s_devInitDone.load()) return DISKA_IsDiskMounted(0);
  return __atomic_load_n(&m_stMmcCfg.bDiskUseable, __ATOMIC_ACQUIRE);
}

// The value is stored before the flag, so a reader that finds start-up done also finds the value
// that belongs to it.
void MMC_SetDiskUseable(u32 useable) {
  __atomic_store_n(&m_stMmcCfg.bDiskUseable, useable, __ATOMIC_RELEASE);
  s_devInitDone = true;
}

i32 MMC_Init() {
  DevInit();
  // DevInit can return without calling MMC_SetDiskUseable, for instance when there is no card.
  // From here on the stored flag answers in every case.
  s_devInitDone = true;
  CfgInit();
  u32 ret = COM_ThreadPoolInit(kPoolWorkers, kPoolTasks, 1, nullptr, &m_hMMCThreadPool);
  if (ret != 0) {
    TracePrintf("COM_ThreadPoolInit fail, ret %d!\n", ret);
    return -1;
  }
  // The pool must exist first. The channel number is the task's argument, so one procedure serves
  // both front and rear.
  if (COM_ThreadPoolAddTask(m_hMMCThreadPool, "MMCFILEB", MMC_FileRecordProc, MMC_CHAN_FRONT) != 0) return -1;
  if (HasRear() && COM_ThreadPoolAddTask(m_hMMCThreadPool, "MMCFILEB", MMC_FileRecordProc, MMC_CHAN_REAR) != 0)
    return -1;
  // This tick comes back through MMC_HandleMsg every 10 seconds and drives MMCCardReminder.
  BSP_S_MSG tick{BSP_QUEUE_MMC, MMC_CHECK_TIMER, 0, 0, 0};
  u32 id = 0;
  BSP_SetTimer(kReminderMs, BSP_QUEUE_MMC, BSP_TIMER_PERIODIC, &tick, &id);
  const MEM_S_DEV_INFO dev{MEM_DEV_SD, MMCRecvMemCallback, {MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  // The receiver for the SD device is in place before the switches below open the routes that lead
  // to it.
  if (MEM_DevInfo_Reg(&dev) != 0) {
    TracePrintf("??MEM_DevInfo_Reg failed!\n");
    return -1;
  }
  MMC_SetRecordSwitch(0, MEDIA_E_STATE_DOING);
  MMC_SetRecordSwitch(1, MEDIA_E_STATE_STOP);
  if (HasRear()) {
    MMC_SetRecordSwitch(3, MEDIA_E_STATE_DOING);
    MMC_SetRecordSwitch(4, MEDIA_E_STATE_STOP);
  }
  // The centre starts once the disk agent has: a viewer may have switched
  // the process mode before the observer was registered, or while the
  // switches above were set. The mode as it stands now holds.
  const u32 mode = g_MediaInfo.ulProcessMode;
  // Normal recording is what the switches above already set, so only another mode needs applying.
  if (mode != MEDIA_PROC_NORMAL_REC) MMCProcModeObserverApply(mode);
  if (MMC_StartCollectTask() != 0) return -1;
  return 0;
}

// Stores the new state and carries out its effect. Routes are touched only on a change, while
// channel states and the record flag are passed on every time. Switch numbers without a case, such
// as 4, just keep their state.
i32 MMC_SetRecordSwitch(u32 sw, u32 state) {
  if (sw >= MMC_SWITCH_NUM) return -1;
  const bool changed = m_stMmcCfg.aenSwitchState[sw] != state;
  // FINISH counts as on: the stream stays open while the recording is brought to its end, and only
  // STOP or INIT closes it.
  const bool on = state == MEDIA_E_STATE_DOING || state == MEDIA_E_STATE_FINISH;
  m_stMmcCfg.aenSwitchState[sw] = state;
  switch (sw) {
    case 0:
      if (changed) {
        MEM_SwitchPath(MEM_PATH_ENC2SD, on ? 1 : 0);
        if (on) MEDIA_EnableStreamChn(0);
        else MEDIA_DisableStreamChn(0);
      }
      MMC_SetRecordStateByMediaState(MMC_CHAN_FRONT, state);
      // The record flag follows the main stream. A caller that wants another state for switch 2
      // must set it after switch 0.
      MMC_SetRecordSwitch(2, state);
      break;
    case 1:
      // The sub stream keeps encoding (its other consumers need it); the
      // switch opens and closes its route to the network.
      if (changed) MEM_SwitchPath(MEM_PATH_ENC2NET, on ? 1 : 0);
      break;
    case 2:
      if (on) MEDIA_SetRecordFlag();
      else MEDIA_ClearRecordFlag();
      break;
    case 3:
      MMC_SetRecordStateByMediaState(MMC_CHAN_REAR, state);
      if (changed) MEM_SwitchPath(MEM_PATH_SCAM2SD, on ? 1 : 0);
      break;
    default:
      break;
  }
  return 0;
}

u32 MMC_GetRecordSwitch(u32 sw) { return sw < MMC_SWITCH_NUM ? m_stMmcCfg.aenSwitchState[sw] : MEDIA_E_STATE_INIT; }

i32 MMC_StartFrontRecordSwitch() {
  MMC_SetRecordSwitch(0, MEDIA_E_STATE_DOING);
  return MMC_SetRecordSwitch(1, MEDIA_E_STATE_DOING);
}

i32 MMC_StopFrontRecordSwitch() {
  MMC_SetRecordSwitch(0, MEDIA_E_STATE_STOP);
  return MMC_SetRecordSwitch(1, MEDIA_E_STATE_STOP);
}

// Reads the front or rear switch through MMCChanSwitch. FINISH is not yet a stop and has its own
// query below.
u32 MMCRecordSwitchIsStop(u32 channel) {
  return m_stMmcCfg.aenSwitchState[MMCChanSwitch(channel)] == MEDIA_E_STATE_STOP ? 1 : 0;
}

u32 MMCRecordSwitchIsFinishing(u32 channel) {
  return m_stMmcCfg.aenSwitchState[MMCChanSwitch(channel)] == MEDIA_E_STATE_FINISH ? 1 : 0;
}

// Limits the value to the partition size, but only when that size is known: with a total of 60000,
// 70000 becomes 60000; with a total of 0 it stays 70000.
u32 MMC_SetCycleRecordSpace(u32 value) {
  const u32 total = m_stMmcCfg.stDiskInfo.astPartInfo[0].ulTotalSpace;
  m_stMmcCfg.ulCycleRecordSpace = total && value > total ? total : value;
  return 0;
}

// Hands back the previous value before it is replaced; old may be null. bSpaceSet records that the
// space was set through this call.
u32 MMC_SetRecordLitSize(u32 value, u32* old) {
  if (old) *old = m_stMmcCfg.ulCycleRecordSpace;
  MMC_SetCycleRecordSpace(value);
  m_stMmcCfg.bSpaceSet = 1;
  return 0;
}

// Maps a process mode to the three front switches; the rear ones are left alone. An unknown mode
// changes nothing and returns 1.
i32 MMCProcModeObserverApply(u32 mode) {
  switch (mode) {
    case MEDIA_PROC_PREVIEW:
      MMC_SetRecordSwitch(1, MEDIA_E_STATE_DOING);
      MMC_SetRecordSwitch(0, MEDIA_E_STATE_DOING);
      MMC_SetRecordSwitch(2, MEDIA_E_STATE_DOING);
      return 0;
    case MEDIA_PROC_NORMAL_REC:
      MMC_SetRecordSwitch(1, MEDIA_E_STATE_STOP);
      MMC_SetRecordSwitch(0, MEDIA_E_STATE_DOING);
      MMC_SetRecordSwitch(2, MEDIA_E_STATE_DOING);
      return 0;
    case MEDIA_PROC_DOWNLOAD:
      MMC_SetRecordSwitch(1, MEDIA_E_STATE_STOP);
      MMC_SetRecordSwitch(0, MEDIA_E_STATE_FINISH);
      // Must follow switch 0, which has just copied FINISH to switch 2; in the other order the
      // record flag would be left set.
      MMC_SetRecordSwitch(2, MEDIA_E_STATE_STOP);
      return 0;
    default:
      TracePrintf("[%s] Invalid param!\n", __FUNCTION__);
      return 1;
  }
}

// Called by the disk agent on a card change. Loss either stops the storage's work at once or, with
// backup storage, starts a pause; a mount ends the pause or starts afresh; repeated abnormal
// events reset the block device.
u32 MMCDiskStateCallback(u32 diskId, u32 event) {
  TracePrintf("MMCDiskStateCallback in, enEvent:%d\n", event);
  if (event > DISKA_STATE_ABNORMAL) return 0;
  if (event == DISKA_STATE_NOACTIVE || event == DISKA_STATE_NOMOUNT) {
    TracePrintf(" Disk bUseable change to FALSE\n");
    MMC_SetDiskUseable(0);
    m_stMmcCfg.ulAbnormalCnt = 0;
    if (HasBackup()) {
      std::lock_guard<std::mutex> l(s_timerLock);
      // One pause covers a run of loss events: a second one while the timer runs does not prolong
      // it.
      if (m_stMmcCfg.ulDiskStateTimer == MMC_NO_TIMER) {
        TracePrintf("Start DiskState Timer\n");
        // The real event travels in the message, and MMCDiskStateTimeout applies it if the card
        // stays away.
        if (SetTimer(MMC_GetCardPauseMs(), MMC_DISK_STATE_TIMER, 0, diskId, event, BSP_QUEUE_MMC,
                     &m_stMmcCfg.ulDiskStateTimer) != 0)
          m_stMmcCfg.ulDiskStateTimer = MMC_NO_TIMER;
      }
      // Event 4 takes the place of the agent's own event for the length of the pause. With it
      // noted, MMCWriteFrame lets the front channel go idle at a segment cut instead of stopping
      // it.
      MMC_SetRecordStateByDiskEvent(4);
    } else {
      STOR_FollowCard(0);
      MMC_SetRecordStateByDiskEvent(event);
    }
    return 0;
  }
  if (event == DISKA_STATE_MOUNT) {
    // The card's figures come from its tools: read on the centre's pool,
    // not on the agent's thread, which holds the agent while it calls here.
    if (m_hMMCThreadPool) COM_ThreadPoolAddTask(m_hMMCThreadPool, "MMC_DISK_INFO", ReadDiskInfoTask, 0);
    // Write errors counted against the card before this mount should not weigh on it now.
    MP4_ClearWriteErrCount();
    bool resumed = false;
    {
      std::lock_guard<std::mutex> l(s_timerLock);
      // A timer still noted means the pause has not run out. It is stopped under the lock, so the
      // id cannot be replaced in between.
      if (m_stMmcCfg.ulDiskStateTimer != MMC_NO_TIMER) {
        BSP_StopTimer(BSP_QUEUE_MMC, m_stMmcCfg.ulDiskStateTimer);
        m_stMmcCfg.ulDiskStateTimer = MMC_NO_TIMER;
        resumed = HasBackup();
      }
    }
    // Back within the pause: the open files go on and the storage keeps
    // what it knows of the card; otherwise it starts on the card afresh.
    if (!resumed) STOR_FollowCard(DISKA_IsFormating(0));
    // Set before the channels hear of the mount, because they consult this flag when they choose
    // between card and backup.
    MMC_SetDiskUseable(1);
    m_stMmcCfg.ulAbnormalCnt = 0;
    MMC_SetRecordStateByDiskEvent(2);
    return 0;
  }
  // The first four abnormal events are only passed on to the channels; the fifth resets the block
  // device. A loss or a mount in between starts the count again.
  if (++m_stMmcCfg.ulAbnormalCnt >= kAbnormalLimit) {
    m_stMmcCfg.ulAbnormalCnt = 0;
    TracePrintf("[%s][%d] ulAbnormalStat:%d\n", __FUNCTION__, __LINE__, kAbnormalLimit);
    // The channels are told to stop and given a short wait before the device beneath their files
    // is set up again.
    MMC_StopAllChannels();
    SleepMs(50);
    DISKA_ReInitBlockDev();
  }
  MMC_SetRecordStateByDiskEvent(3);
  return 0;
}

// Ends the pause started by MMCDiskStateCallback. The id is cleared under the lock, which is
// released before storage and channels are called.
void MMCDiskStateTimeout(u32 diskId, u32 event) {
  TracePrintf("[%s %d] Event %d \n", __FUNCTION__, __LINE__, event);
  {
    std::lock_guard<std::mutex> l(s_timerLock);
    m_stMmcCfg.ulDiskStateTimer = MMC_NO_TIMER;
  }
  // The card may have returned while this message was waiting in the queue; then nothing is to be
  // stopped.
  if (event > 1 || MMC_GetDiskUseable()) return;
  STOR_MainStop();
  MMC_SetRecordStateByDiskEvent(event);
  (void)diskId;
}

// Queued on the pool because callers include the frame writing path, which holds the channel lock.
// The result is 0 even when nothing could be queued, so it says nothing about the repair.
i32 MMC_RepairDisk() {
  if (!m_hMMCThreadPool || COM_ThreadPoolAddTask(m_hMMCThreadPool, "MMC_REPAIR_DISK", RepairTask, 0) != 0)
    TracePrintf("??MMC_RepairDisk : DISKA_RestorDiskReadAndWrite failed\n");
  return 0;
}

// Appends to text, which must already be a terminated string; a caller with an empty buffer sets
// its first byte to zero.
void MMC_ShowMmcInfo(char* text, u32 size) {
  if (!text || size == 0) return;
  std::string out;
  DISKA_S_DISK_INFO info;
  if (DISKA_GetDiskInfo("mmcblk0p1", &info) != 0 || info.ulPartNum == 0) {
    out = "\ndisk is disable!\n";
  } else {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "\n+++++++++MMC Info+++++++++++++\n%s\r\n%-28s%d\r\n%-28s%s\r\n%-28s%d\r\n%-28s%d\r\n%-28s%d\r\n"
                  "%-28s%d\r\n%-28s%d\r\n%s\r\n",
                  std::string(35, '=').c_str(), "Useable:", MMC_GetDiskUseable(), "Name:", info.strDiskName,
                  "PartNum:", info.ulPartNum, "SmallState:", static_cast<int>(m_stMmcCfg.aenSwitchState[1]),
                  "BigState:", static_cast<int>(m_stMmcCfg.aenSwitchState[0]),
                  "AudioState:", static_cast<int>(m_stMmcCfg.aenSwitchState[2]),
                  "BigQueNum:", MMCQueGetNum(MMC_CHAN_FRONT), std::string(35, '=').c_str());
    out = buf;
  }
  const size_t used = std::strlen(text);
  // Output that does not fit is cut short and stays terminated. With size 10 and 9 characters
  // used, nothing is added.
  if (used + 1 < size) std::snprintf(text + used, size - used, "%s", out.c_str());
  MMC_ShowChanInfo(MMC_CHAN_FRONT, text, size);
}

void MMC_HandleMsg(const BSP_S_MSG* msg) {
  switch (msg->usMsgID) {
    case MMC_SNAP:
      // The frame node belongs to the pool task once it is queued. If queueing fails, it is
      // released here, or its memory would stay taken.
      if (!m_hMMCThreadPool || COM_ThreadPoolAddTask(m_hMMCThreadPool, "MMCPIC", SnapTask, msg->slParam1) != 0) {
        if (msg->slParam1) MEM_FreeMem(BSP_WordToPtr<MEM_S_FRAME_NODE>(msg->slParam1));
        TracePrintf("??MMC_CtrlTask : MMC_SnapProc failed\n");
      }
      break;
    case MMC_PIC_FLUSH_TIMER:
      {
        // The slot is cleared in a scope of its own. The storage's timer callbacks take this same
        // non-recursive lock, so it must not be held during the flush that follows.
        std::lock_guard<std::mutex> l(s_timerLock);
        if (u32* slot = FlushTimerSlot(static_cast<u32>(msg->slParam1))) *slot = MMC_NO_TIMER;
      }
      STOR_FlushPictureNode(static_cast<u32>(msg->slParam1));
      break;
    case MMC_DISK_STATE_TIMER:
      MMCDiskStateTimeout(static_cast<u32>(msg->slParam1), static_cast<u32>(msg->slParam2));
      break;
    case MMC_CHECK_TIMER:
      MMCCardReminder();
      break;
    case MMC_COLLECT_TAR_LEFT:
      MMC_CollectTarLeftFile(static_cast<u32>(msg->slParam1));
      break;
    case SENCE_CHANGE:
      MMC_CollectChangeChannelStatus(msg->usSubMsgID, static_cast<u32>(msg->slParam1), static_cast<u32>(msg->slParam2));
      break;
    default:
      break;
  }
}

void MMCRegisterStorCallback() {
  STOR_S_CALLBACK_TBL t;
  // Entries not assigned below stay null.
  std::memset(&t, 0, sizeof t);
  t.pfnAddFile = MMCRNotifyAddFile;
  t.pfnDeleteFile = MMCNotifyDeleteFile;
  t.pfnStartFlushPicTimer = MMCStartFlushPicTimer;
  t.pfnStopFlushPicTimer = MMCStopFlushPicTimer;
  t.pfnFormatResult = MMCNotifyFormatRet;
  t.pfnPrecreateStart = MMCPrecreateNotifyStart;
  t.pfnPrecreateStop = MMCPrecreateNotifyStop;
  t.pfnGetRelatedVideoDuration = MMCGetRelatedVideoDuration;
  STOR_RegisterCallback(&t);
}
