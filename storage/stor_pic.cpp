// Photo groups (bursts of photos become one event clip), the event-photo
// limit, the D photos of a clip and the directory search helper.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/board.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"
#include "storage/diska.h"
#include "storage/stor_internal.h"

// Collects photos that belong to one recording into a group per camera and photo kind, and turns
// each group into one clip record naming a span of the recording. STORInsertPicDbNode checks that
// the recording exists, then adds the photo to the open group, closing it when it is full or the
// photo does not fit. STOR_FlushPictureNode closes a group left waiting. A grouped photo reaches
// the index only in CloseGroup, so until then STORIsPicInGroup and STORSetGroupPicName work on the
// group itself. The group code shares s_groupLock; the remaining functions limit G photos, delete
// D photos and search directories.
i32 STORInsertPicDbNode(DB_S_FILE_NODE_INFO* record, u32 videoStart, u32 quiet);

namespace {

enum : u32 { kGroupMax = 5, kStemLen = 20 };

// One open group; ulCount 0 means none, and the other fields are then leftovers. The asserted size
// splits into 40 bytes ahead of astPic and 216 for each of the five slots.
struct STOR_S_PIC_GROUP {
  u32 ulCount;
  u32 ulFirstTime;
  u32 ulLatestTime;
  u32 bNotify;
  u32 ulVideoStart;
  char szStem[kStemLen];
  DB_S_FILE_NODE_INFO astPic[kGroupMax];
  // Holds a new name given while the photo waits. astPic keeps the old name, by which lookups find
  // the photo, until CloseGroup applies this one.
  struct {
    u32 bRenamed;
    char szName[FN_NAME_LEN];
  } astRenamed[kGroupMax];
};
static_assert(sizeof(STOR_S_PIC_GROUP) == 1120, "photo group record is 1120 bytes");

STOR_S_PIC_GROUP m_stMainNPicCtrl, m_stAuxNPicCtrl, m_stMainGPicCtrl, m_stAuxGPicCtrl;
// The groups are changed by the photo threads, the scan and the flush timer.
std::recursive_mutex s_groupLock;

// What differs between the four photo kinds. CloseGroup and PreviousVideo work from this row
// alone, so they need no switch on the type.
struct Kind {
  STOR_S_PIC_GROUP* group;
  u32 dNodeType;
  u32 clipType;
  u32 thumbSourceType;
  u32 videoNodeType;
  const char* thumbDir;
  const char* videoDir;
};

// The order is fixed by KindOfType, which maps two node types to a row ((17 - 12) / 2 = 2), and by
// the indexes in KindOfName.
const Kind kKinds[4] = {
    {&m_stMainNPicCtrl, 13, FN_E_CLIP_N, FN_E_PIC_N_L, 1, "/mnt/sd/DCIM/202thumb", "/mnt/sd/DCIM/200video"},
    {&m_stAuxNPicCtrl, 15, FN_E_CLIP_R, FN_E_PIC_R_L, 2, "/mnt/sd/DCIM/202thumb/rear", "/mnt/sd/DCIM/200video/rear"},
    {&m_stMainGPicCtrl, 17, FN_E_CLIP_G, FN_E_PIC_G_L, 1, "/mnt/sd/DCIM/202thumb", "/mnt/sd/DCIM/200video"},
    {&m_stAuxGPicCtrl, 19, FN_E_CLIP_U, FN_E_PIC_U_L, 2, "/mnt/sd/DCIM/202thumb/rear", "/mnt/sd/DCIM/200video/rear"},
};

// Kind of a photo node type (12 to 19), or null.
const Kind* KindOfType(u32 type) { return type >= 12 && type <= 19 ? &kKinds[(type - 12) / 2] : nullptr; }

const Kind* KindOfName(const char* name) {
  switch (name ? name[0] : 0) {
    case 'N': return &kKinds[0];
    case 'R': return &kKinds[1];
    case 'G': return &kKinds[2];
    case 'U': return &kKinds[3];
    default: return nullptr;
  }
}

// Seconds kept before the first and after the last photo, also the largest gap inside a group. A
// callback answer of 0 becomes 5, but without a callback the result is 0, and then no photo can
// join an open group.
u32 Window() {
  if (!m_stStorCallbackTbl.pfnGetRelatedVideoDuration) return 0;
  u32 w = m_stStorCallbackTbl.pfnGetRelatedVideoDuration();
  return w ? w : 5;
}

bool IsDNode(u32 type) { return type == 13 || type == 15 || type == 17 || type == 19; }

void Notify(const DB_S_FILE_NODE_INFO& rec, u32 delay) {
  if (m_stStorCallbackTbl.pfnAddFile) m_stStorCallbackTbl.pfnAddFile(&rec, delay);
}

// The loop video recorded just before the photos' own one (which starts at
// videoStart), found on the card: the start-up scan closes its groups before
// the index knows every recording, and a clip must get the same name and
// span whenever its group is closed. (The second-newest video is the one
// before only while the photos' video is the newest.) Its start and end, 0;
// or -1 for none.
i32 PreviousVideo(const Kind& k, u32 videoStart, u32* start, u32* end) {
  DIR* d = opendir(BOARD_Path(k.videoDir).c_str());
  if (!d) return -1;
  const bool rear = k.videoNodeType == DB_E_NODE_VIDEO_AUX_BIG;
  bool found = false;
  while (dirent* e = readdir(d)) {
    FN_S_FILE_INFO info;
    DB_S_FILE_NODE_INFO times;
    if (FN_ExtractFileInfoByName(e->d_name, &info) != 0) continue;
    const u32 t = info.enFileType;
    if (!(rear ? t == FN_E_VIDEO_REAR || t == FN_E_LAPSE_REAR : t == FN_E_VIDEO || t == FN_E_LAPSE)) continue;
    if (STORTranDbNodeTimeByFileName(e->d_name, &times) != 0 || times.ulStartTime >= videoStart) continue;
    // readdir gives no time order, so the latest start below videoStart is kept. With videoStart
    // 1000 and files starting at 880, 940 and 1000, the result is 940. The outputs are read only
    // once found is set.
    if (found && times.ulStartTime <= *start) continue;
    *start = times.ulStartTime;
    *end = times.ulEndTime;
    found = true;
  }
  closedir(d);
  return found ? 0 : -1;
}

// Closes a group: computes its clip, enters the clip and its photos.
i32 CloseGroup(const Kind& k, bool full, bool fromFlush) {
  // The caller holds s_groupLock and has made sure the group is not empty.
  STOR_S_PIC_GROUP& g = *k.group;
  // Signed 64-bit values let differences such as F - W go below zero instead of wrapping.
  const i64 W = Window(), F = g.ulFirstTime, L = g.ulLatestTime, V = g.ulVideoStart;
  i64 offset = 0, length = 0;
  std::string stem = g.szStem;
  u32 prevStart = 0, prevEnd = 0;
  // The lead-in fits inside the photos' own video. With V=1000, W=5, F=1020 and L=1023 the offset
  // is 15 and the length 28 - 15 = 13, that is L - F + 2W.
  if (V + W <= F) {
    offset = F - W - V;
    length = L - V + W - offset;
  } else if (PreviousVideo(k, g.ulVideoStart, &prevStart, &prevEnd) != 0 ||
             static_cast<i64>(prevEnd) - prevStart <= V + W - F || prevEnd <= F - W) {
    // The lead-in would begin before the video, and no earlier video is long enough or reaches
    // into it, so the clip begins at the video's start. V=1000, W=5, L=1004 gives length 9.
    offset = 0;
    length = L - V + W;
  } else {
    // The clip begins in the previous video. With that one at 940 to 1000, V=1000, W=5, F=1002 and
    // L=1004, the offset is 60 + 1002 - 1005 = 57, which is second 997 or F - W, and the length is
    // 2 + 10 = 12.
    const i64 s = prevStart, e = prevEnd;
    offset = (e - s) + F - (W + V);
    length = L - F + 2 * W;
    char time[16];
    BSP_TranIntTime2Str(prevStart, time);
    TracePrintf("[%s][%d]  szTime(%s) szFileStartTime:%s !\n", __FUNCTION__, __LINE__, stem.c_str(), time);
    // The offset now counts from the previous video, so the name must carry that video's time; the
    // two-character prefix stays.
    stem = stem.substr(0, 2) + time;
  }
  char clip[FN_NAME_LEN];
  std::snprintf(clip, sizeof clip, "%s_%lld_%lld.mp4", stem.c_str(), static_cast<long long>(offset),
                static_cast<long long>(length));
  TracePrintf("[%s][%d] (%s) lMax:%d min:%d dur:%d start:%d off:%d !\n", __FUNCTION__, __LINE__, clip,
              static_cast<i32>(L), static_cast<i32>(F), static_cast<i32>(length), static_cast<i32>(V),
              static_cast<i32>(offset));
  char thumb[FN_NAME_LEN];
  // The clip borrows the thumbnail of the first photo in the group that has one on the card. An
  // existing clip thumbnail is left alone.
  if (FN_TranFileNameToThumb(k.clipType, clip, thumb) == 0 && !STORExists(STORJoin(k.thumbDir, thumb))) {
    for (u32 i = 0; i < g.ulCount; ++i) {
      char src[FN_NAME_LEN];
      if (FN_TranFileNameToThumb(k.thumbSourceType, g.astPic[i].szFileName, src) != 0) continue;
      std::string from = STORJoin(k.thumbDir, src);
      if (!STORExists(from)) continue;
      DISKA_CopyFile(from.c_str(), STORJoin(k.thumbDir, thumb).c_str());
      break;
    }
  }
  // The clip first, so that the photos pointing at it count as its users.
  i32 rc = STOR_InsertDbNodeByName(clip, 0);
  if (rc != 0) TracePrintf("[%s][%d] insert db info by related name(%s) fail!\n", __FUNCTION__, __LINE__, clip);
  // Only a group closed by its fifth photo announces its photos with a delay of W; the other ways
  // of closing pass 0.
  const u32 delay = full && !fromFlush ? static_cast<u32>(W) : 0;
  for (u32 i = 0; i < g.ulCount; ++i) {
    DB_S_FILE_NODE_INFO pic = g.astPic[i];
    std::snprintf(pic.szRelatedName, sizeof pic.szRelatedName, "%s", clip);
    // A photo renamed while it waited enters the index under its new name and as a D node.
    if (g.astRenamed[i].bRenamed) {
      std::snprintf(pic.szFileName, sizeof pic.szFileName, "%s", g.astRenamed[i].szName);
      pic.enNodeType = k.dNodeType;
    }
    FN_S_FILE_INFO info;
    const STOR_S_FILE_TYPE* row =
        FN_ExtractFileInfoByName(pic.szFileName, &info) == 0 ? STORFindType(info.enFileType) : nullptr;
    // A flush may come well after the photo was taken, so a photo whose file is no longer on the
    // card is not entered.
    if (fromFlush && (!row || !row->pcDir || !STORExists(STORJoin(row->pcDir, pic.szFileName)))) continue;
    DB_InsertHashNode(&pic);
    if (g.bNotify) Notify(pic, delay);
  }
  for (auto& r : g.astRenamed) r.bRenamed = 0;
  g.ulCount = 0;
  return rc;
}

// Overwrites whatever the last group left. The notify choice of the first photo holds for the
// whole group, and the stem is the first 16 characters of its name.
void StartGroup(STOR_S_PIC_GROUP& g, const DB_S_FILE_NODE_INFO& rec, u32 videoStart, u32 notify) {
  g.ulCount = 1;
  g.ulFirstTime = g.ulLatestTime = rec.ulStartTime;
  std::snprintf(g.szStem, sizeof g.szStem, "%.16s", rec.szFileName);
  g.ulVideoStart = videoStart;
  g.bNotify = notify;
  g.astPic[0] = rec;
  g.astRenamed[0].bRenamed = 0;
}

}  // namespace

// Returning 0 for a grouped photo means it was accepted, not that it is in the index yet.
i32 STORInsertPicDbNode(DB_S_FILE_NODE_INFO* record, u32 videoStart, u32 quiet) {
  const Kind* k = KindOfType(record->enNodeType);
  if (!k) return -1;
  char time[16];
  BSP_TranIntTime2Str(videoStart, time);
  const bool rear = k->videoNodeType == 2;
  std::string lapse = std::string(rear ? "Q_" : "S_") + time;
  // The recording is found by its start time inside a file name, in the normal or the time-lapse
  // form.
  if (STOR_CheckFileExistByReaddir(time, k->videoDir, "") != 0 &&
      STOR_CheckFileExistByReaddir(lapse.c_str(), k->videoDir, "") != 0) {
    TracePrintf("[%s][%d] file(%s) cannot find father file with time(%s)!\n", __FUNCTION__, __LINE__,
                record->szFileName, time);
    // Without its recording a D photo is deleted. Another photo is renamed to its X form and
    // entered directly with no related name, outside the groups; the file is moved first so that
    // the index never names a file that was not moved.
    if (IsDNode(record->enNodeType)) return STOR_DeleteFile(record->szFileName);
    FN_S_FILE_INFO info;
    const STOR_S_FILE_TYPE* row = STORRowOfName(record->szFileName, &info, __FUNCTION__, __LINE__);
    char x[FN_NAME_LEN];
    if (!row || !row->pcDir || FN_TranFileNameToX(record->szFileName, x) != 0 ||
        STORMoveNoReplace(STORJoin(row->pcDir, record->szFileName), STORJoin(row->pcDir, x)) != 0)
      return -1;
    DB_S_FILE_NODE_INFO rec = *record;
    std::snprintf(rec.szFileName, sizeof rec.szFileName, "%s", x);
    rec.szRelatedName[0] = '\0';
    if (DB_InsertHashNode(&rec) != 0) return -1;
    if (!quiet) Notify(rec, 0);
    return 0;
  }
  // The clip's name is unknown until the group closes, so the photo is announced now without one,
  // and again by CloseGroup with it.
  if (!quiet) {
    DB_S_FILE_NODE_INFO rec = *record;
    rec.szRelatedName[0] = '\0';
    Notify(rec, 0);
  }
  const u32 type = record->enNodeType;
  if (type >= 16) STORCheckGEvent(type <= 17 ? 1 : 0);
  // Stopping before starting makes the flush wait run anew from this photo.
  if (m_stStorCallbackTbl.pfnStopFlushPicTimer) m_stStorCallbackTbl.pfnStopFlushPicTimer(type);
  if (m_stStorCallbackTbl.pfnStartFlushPicTimer) m_stStorCallbackTbl.pfnStartFlushPicTimer(type);
  const u32 W = Window();
  std::lock_guard<std::recursive_mutex> l(s_groupLock);
  STOR_S_PIC_GROUP& g = *k->group;
  if (g.ulCount == 0) {
    StartGroup(g, *record, videoStart, quiet ? 0 : 1);
    return 0;
  }
  if (std::strstr(record->szFileName, g.szStem)) {
    // Times within a group may not go back, as ulLatestTime sets the clip's end. The photo is
    // refused and the group stays as it was.
    if (record->ulStartTime < g.ulLatestTime) {
      TracePrintf("[%s][%d] starttime(%d) < maxtime(%d), error!\n", __FUNCTION__, __LINE__, record->ulStartTime,
                  g.ulLatestTime);
      return -1;
    }
    // The sum is widened so that it cannot wrap. With a latest time of 1000 and W=5, a photo at
    // 1004 joins and one at 1005 starts a new group.
    if (record->ulStartTime < static_cast<u64>(g.ulLatestTime) + W && g.ulCount < kGroupMax) {
      g.ulLatestTime = record->ulStartTime;
      g.astPic[g.ulCount] = *record;
      g.astRenamed[g.ulCount].bRenamed = 0;
      if (++g.ulCount <= 4) return 0;
      return CloseGroup(*k, true, false);
    }
  }
  CloseGroup(*k, false, false);
  StartGroup(g, *record, videoStart, quiet ? 0 : 1);
  return 0;
}

// Closes the group of this node type without waiting for more photos. An empty group is a success,
// so it may be called for a kind that has no photos.
i32 STOR_FlushPictureNode(u32 nodeType) {
  if (m_stStorCallbackTbl.pfnStopFlushPicTimer) m_stStorCallbackTbl.pfnStopFlushPicTimer(nodeType);
  const Kind* k = KindOfType(nodeType);
  if (!k) return -1;
  std::lock_guard<std::recursive_mutex> l(s_groupLock);
  if (k->group->ulCount == 0) return 0;
  return CloseGroup(*k, false, true);
}

bool STORIsPicInGroup(const char* name) {
  const Kind* k = KindOfName(name);
  if (!k) return false;
  std::lock_guard<std::recursive_mutex> l(s_groupLock);
  for (u32 i = 0; i < k->group->ulCount; ++i)
    if (std::strcmp(k->group->astPic[i].szFileName, name) == 0) return true;
  return false;
}

// Only notes the new name for CloseGroup. The result is -1 when the photo is not waiting in a
// group, for instance because its group has closed.
i32 STORSetGroupPicName(const char* name, const char* dName) {
  const Kind* k = KindOfName(name);
  if (!k) return -1;
  std::lock_guard<std::recursive_mutex> l(s_groupLock);
  STOR_S_PIC_GROUP& g = *k->group;
  for (u32 i = 0; i < g.ulCount; ++i) {
    if (std::strcmp(g.astPic[i].szFileName, name) != 0) continue;
    g.astRenamed[i].bRenamed = 1;
    std::snprintf(g.astRenamed[i].szName, sizeof g.astRenamed[i].szName, "%s", dName);
    return 0;
  }
  return -1;
}

bool STORIsFirstUserGroupPic(const char* name) {
  std::lock_guard<std::recursive_mutex> l(s_groupLock);
  // ulCount is tested first because a closed group still holds its old photos.
  for (const STOR_S_PIC_GROUP* g : {&m_stMainNPicCtrl, &m_stAuxNPicCtrl})
    if (g->ulCount && name && std::strcmp(g->astPic[0].szFileName, name) == 0) return true;
  return false;
}

// Waiting photos are dropped without being entered. STOR_MainStop does this before it frees the
// index.
void STORClearPicGroups() {
  std::lock_guard<std::recursive_mutex> l(s_groupLock);
  for (const Kind& k : kKinds) std::memset(k.group, 0, sizeof *k.group);
}

i32 STORGetGPicNum(u32 front) {
  u32 a = front ? 16 : 18;
  return DB_GetFileNumByType(a) + DB_GetFileNumByType(a + 1);
}

i32 STORCheckGEvent(u32 front) {
  // Deletions of this run so far; at most 3 before the count is back to 5.
  static u32 s_deleted[2] = {0, 0};
  u32& deleted = s_deleted[front ? 1 : 0];
  const u32 pic = front ? 16 : 18;
  while (STORGetGPicNum(front) > 5) {
    // Spreads a large surplus over several calls: with 10 photos, one call deletes 3 and returns 0
    // with 7 left, and the next goes on down to 5. The count survives the -1 returns below.
    if (deleted >= 3) {
      deleted = 0;
      return 0;
    }
    DB_S_FILE_NODE_INFO oldest, oldestD;
    bool have = DB_QueryHashNodeByMinTime(pic, &oldest) == 0;
    bool haveD = DB_QueryHashNodeByMinTime(pic + 1, &oldestD) == 0;
    if (!have && !haveD) {
      TracePrintf("[%s][%d] query min gpic fail!\n", __FUNCTION__, __LINE__);
      return -1;
    }
    // Takes the older of the oldest plain and the oldest D photo; on equal times the plain one
    // goes.
    if (!have || (haveD && oldestD.ulStartTime < oldest.ulStartTime)) oldest = oldestD;
    ++deleted;
    if (STOR_DeleteFile(oldest.szFileName) != 0) {
      TracePrintf("[%s][%d] delete node(%s) fail!\n", __FUNCTION__, __LINE__, oldest.szFileName);
      STORRemove(STORJoin(front ? "/mnt/sd/DCIM/201photo" : "/mnt/sd/DCIM/201photo/rear", oldest.szFileName));
      return -1;
    }
    if (!oldest.szRelatedName[0]) {
      TracePrintf("[%s][%d] gpic node(%s) related file is null!\n", __FUNCTION__, __LINE__, oldest.szFileName);
      return -1;
    }
    // The clip is looked up after the photo is deleted, and goes too once no photo uses it.
    DB_S_FILE_NODE_INFO clip;
    if (DB_QueryHashNodeByName(oldest.szRelatedName, &clip) != 0) {
      TracePrintf("[%s][%d] query gpic related file(%s) fail!\n", __FUNCTION__, __LINE__, oldest.szRelatedName);
      return -1;
    }
    if (clip.ulRelatedNum == 0) STOR_DeleteFile(clip.szFileName);
  }
  deleted = 0;
  return 0;
}

i32 STORDeleteRelatedDPic(u32 nodeType, const char* related) {
  if (!related) return -1;
  // Each pass deletes the record it found, so the next query yields another; the fixed count
  // bounds the loop. A related photo without a D name ends it with -1.
  for (int i = 0; i < 12; ++i) {
    DB_S_FILE_NODE_INFO d;
    if (DB_QueryHashNodeByRelatedName(nodeType, related, &d) != 0) return 0;
    if (!std::strstr(d.szFileName, "D.jpg") || STOR_DeleteFile(d.szFileName) != 0) return -1;
  }
  return 0;
}

// Succeeds when an entry contains text and is not exactly name. The result is -1 for a null
// argument and -3 both for a directory that cannot be opened and for no match.
i32 STOR_CheckFileExistByReaddir(const char* text, const char* dir, const char* name) {
  if (!text || !dir || !name) return -1;
  DIR* d = opendir(BOARD_Path(dir).c_str());
  if (!d) {
    TracePrintf("[%s][%d] open dir :%s error! find:%s & %s\n", __FUNCTION__, __LINE__, dir, text, name);
    return -3;
  }
  i32 rc = -3;
  while (dirent* e = readdir(d)) {
    if (std::strstr(e->d_name, text) && std::strcmp(e->d_name, name) != 0) {
      rc = 0;
      break;
    }
  }
  closedir(d);
  if (rc != 0) TracePrintf("[%s][%d] readdir:%s found failed! (find:%s & %s)\n", __FUNCTION__, __LINE__, dir, text, name);
  return rc;
}
