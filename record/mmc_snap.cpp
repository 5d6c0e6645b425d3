// Snapshots: a JPEG node that media capture took for an event reaches the
// centre as message 4100 and is stored by one pool task "MMCPIC". The photo
// is named after the recording running at that moment (its start time and
// the second within it, or its frame count in time-lapse), queued for the
// card writer, which enters it in the file index, and followed by a small
// preview picture under the matching thumbnail name. An event photo (a
// collision) then tells the scene machine.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "media/media_ctrl.h"
#include "media/media_snap.h"
#include "media/mem_pool.h"
#include "record/mmc_entry.h"
#include "record/mmc_internal.h"
#include "shell/trace.h"
#include "sysm/sysm_model.h"

namespace {

enum : u32 { kEvtCollision = 0, kEvtUser = 1, kListenerLists = 2 };

typedef i32 (*PF_SNAP_SAVE)(const char* photo, MEM_S_FRAME_NODE* node, bool* taken);
typedef i32 (*PF_SNAP_PREVIEW)(const char* preview);
typedef void (*PF_SNAP_NOTIFY)(u32 channel, const char* photo, const char* preview);

struct MMC_S_SNAP_CHAN {
  u32 ulChanNo;
  u32 bEnable;
  PF_SNAP_SAVE pfSave;
  PF_SNAP_PREVIEW pfPreview;
  PF_SNAP_NOTIFY apfNotify[kListenerLists];
  u32 ulResult;
};

std::mutex s_listenerLock;
std::vector<MMC_PF_SNAP_LISTENER> s_listeners[kListenerLists];

// The second of the previous snapshot (UTC), shared by all snapshot tasks.
std::mutex s_secondLock;
i32 s_lastSnapSecond = 0;

void CallListeners(u32 list, u32 channel, const char* photo, const char* preview) {
  std::vector<MMC_PF_SNAP_LISTENER> copy;
  {
    std::lock_guard<std::mutex> l(s_listenerLock);
    copy = s_listeners[list];
  }
  for (MMC_PF_SNAP_LISTENER fn : copy) fn(channel, photo, preview);
}
void NotifyFirst(u32 channel, const char* photo, const char* preview) { CallListeners(0, channel, photo, preview); }
void NotifySecond(u32 channel, const char* photo, const char* preview) { CallListeners(1, channel, photo, preview); }

// The front camera's photo goes to the card writer, which owns the node from
// here on (it releases it after writing or when it refuses it).
i32 MMCSnapSaveFront(const char* photo, MEM_S_FRAME_NODE* node, bool* taken) {
  *taken = true;
  return MMC_WriteFileToSdCard(node, nullptr, photo, 0) == 0 ? 0 : -1;
}

i32 MMCSnapPreviewFront(const char* preview) { return media_PreviewSnap(preview); }

// The rear camera's picture is not taken by this product's media side.
i32 MMCSnapSaveRear(const char*, MEM_S_FRAME_NODE*, bool*) { return 0; }
i32 MMCSnapPreviewRear(const char*) { return 0; }

MMC_S_SNAP_CHAN m_astSnapChanTbl[MMC_CHAN_NUM] = {
    {MMC_CHAN_FRONT, 1, MMCSnapSaveFront, MMCSnapPreviewFront, {NotifyFirst, NotifySecond}, 0},
    {MMC_CHAN_REAR, 0, MMCSnapSaveRear, MMCSnapPreviewRear, {NotifyFirst, NotifySecond}, 0},
};

// Snapshot tasks run side by side: the result word is written whole.
void SetResult(MMC_S_SNAP_CHAN& row, u32 result) { __atomic_store_n(&row.ulResult, result, __ATOMIC_RELEASE); }

// Photo file type by camera, event (0 collision, 1 user) and kind (L when
// the parameter is set, else X).
u32 SnapFileType(u32 channel, u32 event, u32 param) {
  static const u32 kTypes[MMC_CHAN_NUM][2][2] = {
      {{FN_E_PIC_G_X, FN_E_PIC_G_L}, {FN_E_PIC_N_X, FN_E_PIC_N_L}},
      {{FN_E_PIC_U_X, FN_E_PIC_U_L}, {FN_E_PIC_R_X, FN_E_PIC_R_L}},
  };
  return kTypes[channel][event][param != 0 ? 1 : 0];
}

}  // namespace

i32 MMCTranFileInfo(u32 channel, u32 event, u32 param, FN_S_FILE_INFO* info) {
  TracePrintf("[%s][%d] ulChanNo=%d!\n", __FUNCTION__, __LINE__, channel);
  if (!info || channel >= MMC_CHAN_NUM || (event != kEvtCollision && event != kEvtUser)) return -1;
  std::memset(info, 0, sizeof *info);
  info->enFileType = SnapFileType(channel, event, param);
  TracePrintf("[%s][%d] enFileType=%d!\n", __FUNCTION__, __LINE__, info->enFileType);

  // The record task holds the channel lock while it works on its file, so
  // name, start and frame count are read from one moment of the file.
  std::lock_guard<std::recursive_mutex> l(MMCChanLock(channel));
  char file[MMC_NAME_LEN];
  if (MMC_GetChanFileName(channel, file) != 0) {
    TracePrintf("[%s][%d] ChanNo=%d cannot find CurVideoFile!\n", __FUNCTION__, __LINE__, channel);
    return -1;
  }
  const bool lapse = file[0] == 'S' || file[0] == 'Q';
  std::snprintf(info->szTime, sizeof info->szTime, "%.14s", file + (lapse ? 2 : 0));
  if (lapse) {
    std::snprintf(info->szOffset, sizeof info->szOffset, "%04u", MMC_GetChanFrameNum(channel));
    return 0;
  }
  i32 second = MMC_UpdateChanStopTime(channel);
  {
    // Names stay distinct also when the recorded second did not move on
    // (several snapshots in one second, or frames held up): a second at or
    // before the previous snapshot's takes the one after it.
    std::lock_guard<std::mutex> s(s_secondLock);
    if (s_lastSnapSecond != 0 && second <= s_lastSnapSecond) second = s_lastSnapSecond + 1;
    s_lastSnapSecond = second;
  }
  std::snprintf(info->szOffset, sizeof info->szOffset, "%04d", second - MMC_GetChanStartTime(channel));
  return 0;
}

i32 MMC_CreateSnapName(u32 channel, u32 event, u32 param, char* photo, char* preview) {
  FN_S_FILE_INFO info;
  if (!photo || MMCTranFileInfo(channel, event, param, &info) != 0) {
    TracePrintf("[%s][%d] tran evt(%d) info fail!\n", __FUNCTION__, __LINE__, event);
    return -1;
  }
  if (FN_CreateFileName(&info, photo) != 0) {
    TracePrintf("[%s][%d] create file name fail!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  if (preview && FN_TranFileNameToThumb(info.enFileType, photo, preview) != 0) {
    TracePrintf("[%s][%d] create preview file name fail! type:%d Pic:%s Pre:%s\n", __FUNCTION__, __LINE__,
                info.enFileType, photo, preview);
    return -1;
  }
  return 0;
}

namespace {

// Between two segments a recording channel has no file until the next I
// frame opens one (a second or more on a loaded system): a photo taken then
// waits for that file and is named after it, rather than being lost.
constexpr auto kNextFileWait = std::chrono::seconds(5);

bool BetweenFiles(u32 channel) {
  return MMCChanState(channel) == MMC_CHN_NEW_FILE &&
         MMC_GetRecordSwitch(MMCChanSwitch(channel)) == MEDIA_E_STATE_DOING;
}

i32 NameWhileRecording(u32 channel, u32 event, u32 param, char* photo, char* preview) {
  if (MMC_CreateSnapName(channel, event, param, photo, preview) == 0) return 0;
  if (!BetweenFiles(channel)) return -1;
  const auto end = std::chrono::steady_clock::now() + kNextFileWait;
  while (BetweenFiles(channel) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return MMC_CreateSnapName(channel, event, param, photo, preview);
}

}  // namespace

void MMC_MainSnapThread(MEM_S_FRAME_NODE* node) {
  if (!node) return;
  if (!MMC_GetDiskUseable()) {
    MEM_FreeMem(node);
    return;
  }
  // The node may be gone once a save step took it: read what naming needs.
  const u32 event = node->ulEventId, param = node->ulEventParam;
  TracePrintf("[%s][%d] ulEvtId(%d)\n", __FUNCTION__, __LINE__, event);
  bool taken = false;
  for (u32 i = 0; i < MMC_CHAN_NUM; ++i) {
    MMC_S_SNAP_CHAN& row = m_astSnapChanTbl[i];
    if (!row.bEnable) {
      SetResult(row, 0);
      continue;
    }
    char photo[FN_NAME_LEN] = {}, preview[FN_NAME_LEN] = {};
    if (NameWhileRecording(row.ulChanNo, event, param, photo, preview) != 0) {
      SetResult(row, 0);
      TracePrintf("[%s][%d] MMC_CreateSnapName failed ulIndex:%d\n", __FUNCTION__, __LINE__, i);
      continue;
    }
    TracePrintf("[%s][%d] szPictureName(%s), szTemThumbName(%s)\n", __FUNCTION__, __LINE__, photo, preview);
    if (row.pfSave(photo, taken ? nullptr : node, &taken) != 0) {
      SetResult(row, 0);
      TracePrintf("[%s][%d] create (%s)fail!\n", __FUNCTION__, __LINE__, photo);
      continue;
    }
    SetResult(row, 1);
    row.pfPreview(preview);
    for (PF_SNAP_NOTIFY notify : row.apfNotify) notify(row.ulChanNo, photo, preview);
  }
  if (event == kEvtCollision) MMC_Peers().pfCollisionSnapped();
  if (!taken) MEM_FreeMem(node);
}

void MMCSnapTblInit() {
  {
    std::lock_guard<std::mutex> l(s_listenerLock);
    for (auto& list : s_listeners) list.clear();
  }
  const u32 rear = SYSM_GetCurModuleSupport(SYSM_MODULE_REAR_CAMERA);
  if (rear > 0) m_astSnapChanTbl[MMC_CHAN_REAR].bEnable = rear;
}

i32 MMC_SnapRegListener(u32 list, MMC_PF_SNAP_LISTENER fn) {
  if (list >= kListenerLists || !fn) return -1;
  std::lock_guard<std::mutex> l(s_listenerLock);
  s_listeners[list].push_back(fn);
  return 0;
}

u32 MMC_GetSnapResult(u32 channel) {
  return channel < MMC_CHAN_NUM ? __atomic_load_n(&m_astSnapChanTbl[channel].ulResult, __ATOMIC_ACQUIRE) : 0;
}
