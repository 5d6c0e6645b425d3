// Long-video and locked-file selection over the file index.
#include "record/mmc_lock.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/media_ctrl.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"
#include "storage/db_hash.h"
#include "storage/stor_filename.h"

namespace {

const char kVideoDir[] = "/mnt/sd/DCIM/200video";
const char kRearDir[] = "/mnt/sd/DCIM/200video/rear";

// The query of one selection, passed to the index callback.
struct LockQuery {
  u32 ulStart;
  u32 ulEnd;
  u32 bPaths;
  bool bSlowMotion;  // the lock name asks for the "_S.mp4" form
  MP4_FILE_LIST* pList;
  i32 slErr;
};

bool IsDigits(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
  }
  return n > 0;
}

// The speed factor of a time-lapse recording: field 4 of its name, else the
// sensor rate.
u32 SpeedFactor(const char* name) {
  FN_S_FILE_INFO info;
  if (FN_ExtractFileInfoByName(name, &info) == 0) {
    const long rate = std::strtol(info.szRate, nullptr, 10);
    if (rate > 0) return static_cast<u32>(rate);
  }
  const u32 fps = g_SensorFps.load();
  return fps != 0 ? fps : 1;
}

i32 mmc_cb_SelectLockedFile(const DB_S_FILE_NODE_INFO* node, UPTR arg) {
  LockQuery* q = reinterpret_cast<LockQuery*>(arg);
  if (q->slErr != 0) return 0;
  const u32 fs = node->ulStartTime, fe = node->ulEndTime, qs = q->ulStart, qe = q->ulEnd;
  TracePrintf("[%s] %s ulSTemp:%u ulETemp:%u\n", __FUNCTION__, node->szFileName, fs, fe);
  // The index keeps whole seconds: a recording's frames run up to a second
  // past its end time (frames held up or dropped last longer), and a span
  // that reaches that end takes them all rather than cutting them off
  // before the next recording's first frame.
  constexpr u32 kToEnd = 999;
  u32 from = 0, to = 0;
  if (fs <= qs && qs < fe) {
    from = 1000 * (qs - fs);
    to = 1000 * (std::min(qe, fe) - fs) + (qe >= fe ? kToEnd : 0);
  } else if (qs <= fs && fe <= qe && fs <= fe) {
    to = 1000 * (fe - fs) + kToEnd;
  } else if (fs < qe && qe <= fe) {
    to = 1000 * (qe - fs);
  } else {
    TracePrintf("error: %s \n", node->szFileName);
    q->slErr = MMC_LOCK_BAD_NAME;
    return 0;
  }
  const char* name = node->szFileName;
  if (name[0] == 'S' || name[0] == 'Q') {
    TracePrintf("Timelapes file, before change %s start:%u end:%u\n", name, from, to);
    const u32 factor = SpeedFactor(name);
    from /= factor;
    to /= factor;
    TracePrintf("Timelapes file, after change %s start:%u end:%u\n", name, from, to);
  }
  std::string text = name;
  if (q->bPaths) {
    const bool rear = std::strchr(name, 'A') != nullptr || std::strchr(name, 'Q') != nullptr;
    text = std::string(rear ? kRearDir : kVideoDir) + "/" + name;
  }
  const size_t n = text.size();
  if (q->bSlowMotion && n >= 4 && text.compare(n - 4, 4, ".mp4") == 0) text.replace(n - 4, 4, "_S.mp4");
  MP4_S_FILE_SPAN entry{};
  if (text.size() >= sizeof entry.szPath) {
    TracePrintf("error: %s \n", text.c_str());
    q->slErr = MMC_LOCK_BAD_NAME;
    return 0;
  }
  std::memcpy(entry.szPath, text.c_str(), text.size());
  entry.ulStartMs = from;
  entry.ulEndMs = to;
  try {
    q->pList->push_back(entry);
  } catch (const std::bad_alloc&) {
    q->slErr = MMC_LOCK_NO_MEMORY;
    return 0;
  }
  TracePrintf("-- %s start:%u end:%u\n", entry.szPath, from, to);
  return 0;
}

// Where the 14-digit time of a full path starts; npos for a bare name.
size_t SortKeyPos(const char* path) {
  const size_t front = sizeof kVideoDir;  // the folder and its "/"
  const size_t rear = sizeof kRearDir;
  size_t pos;
  if (std::strncmp(path, kRearDir, rear - 1) == 0 && path[rear - 1] == '/') {
    pos = rear;
  } else if (std::strncmp(path, kVideoDir, front - 1) == 0 && path[front - 1] == '/') {
    pos = front;
  } else {
    return std::string::npos;
  }
  if ((path[pos] == 'S' || path[pos] == 'Q') && path[pos + 1] == '_') pos += 2;
  return pos;
}

}  // namespace

i32 MMCParseLockName(const char* pszName, u32* pulStart, u32* pulEnd) {
  if (pszName == nullptr || pulStart == nullptr || pulEnd == nullptr) return MMC_LOCK_BAD_NAME;
  const size_t len = strnlen(pszName, 31);
  // The name comes from the app: only the lock form is taken.
  if (len < 21 || len > 30 || pszName[0] != 'L' || pszName[1] != '_' || !IsDigits(pszName + 2, 14) ||
      pszName[16] != '_') {
    return MMC_LOCK_BAD_NAME;
  }
  size_t digits = 0;
  while (std::isdigit(static_cast<unsigned char>(pszName[17 + digits]))) ++digits;
  const char stop = pszName[17 + digits];
  if (digits == 0 || digits > 9 || (stop != '\0' && stop != '.' && stop != '_')) return MMC_LOCK_BAD_NAME;
  for (size_t i = 17 + digits; i < len; ++i) {
    const unsigned char c = pszName[i];
    if (!std::isalnum(c) && c != '.' && c != '_') return MMC_LOCK_BAD_NAME;
  }
  char time[15] = {};
  std::memcpy(time, pszName + 2, 14);
  u32 start = 0;
  if (BSP_TranStrTime2Int(time, 0, &start) != 0) return MMC_LOCK_BAD_NAME;
  *pulStart = start;
  *pulEnd = start + static_cast<u32>(std::strtoul(pszName + 17, nullptr, 10));
  return 0;
}

i32 MMC_GetLongVideoFiles(const char* pszLockName, MP4_FILE_LIST* pList, u32 bPaths, u32* pulTimeLapseNum) {
  if (pList == nullptr || pulTimeLapseNum == nullptr) return MMC_LOCK_BAD_NAME;
  pList->clear();
  *pulTimeLapseNum = 0;
  LockQuery q{};
  if (MMCParseLockName(pszLockName, &q.ulStart, &q.ulEnd) != 0) return MMC_LOCK_BAD_NAME;
  TracePrintf("[%s] %d  ulStartTime:%u  ulEndTime:%u\n", __FUNCTION__, __LINE__, q.ulStart, q.ulEnd);
  q.bPaths = bPaths;
  q.bSlowMotion = std::strstr(pszLockName, "_S.mp4") != nullptr;
  q.pList = pList;
  const bool rear = std::strchr(pszLockName, 'A') != nullptr;
  const i32 normal = DB_QueryNodeByDuration(rear ? DB_E_NODE_VIDEO_AUX_BIG : DB_E_NODE_VIDEO_BIG,
                                            mmc_cb_SelectLockedFile, q.ulStart, q.ulEnd, reinterpret_cast<UPTR>(&q));
  i32 lapse = -1;
  if (q.slErr == 0) {
    lapse = DB_QueryNodeByDuration(rear ? DB_E_NODE_TIMELAPSE_AUX_VIDEO : DB_E_NODE_TIMELAPSE_MAIN_VIDEO,
                                   mmc_cb_SelectLockedFile, q.ulStart, q.ulEnd, reinterpret_cast<UPTR>(&q));
  }
  if (q.slErr != 0) {
    pList->clear();
    return q.slErr;
  }
  if (normal < 0 && lapse < 0) {
    TracePrintf("[%s] %d find DB_E_NODE_VIDEO_MAIN_BIG fail slRet:%d\n", __FUNCTION__, __LINE__, normal);
    TracePrintf("[%s] %d DB_E_NODE_TIMELAPSE_MAIN_VIDEO fail slRet:%d\n", __FUNCTION__, __LINE__, lapse);
    return MMC_LOCK_NOT_FOUND;
  }
  if (pList->empty()) return MMC_LOCK_NOT_FOUND;
  mmc_VedioFilesListSort(pList);
  if (lapse >= 0) {
    for (const MP4_S_FILE_SPAN& e : *pList) {
      if (std::strstr(e.szPath, "S_2") != nullptr) ++*pulTimeLapseNum;
    }
  }
  return 0;
}

void MMC_FreeLongVideoFiles(MP4_FILE_LIST* pList) {
  if (pList != nullptr) MP4_FILE_LIST().swap(*pList);
}

i32 mmc_VedioFilesListSort(MP4_FILE_LIST* pList) {
  if (pList == nullptr) return MMC_LOCK_BAD_NAME;
  for (const MP4_S_FILE_SPAN& e : *pList) {
    if (SortKeyPos(e.szPath) == std::string::npos) return 0;  // bare names: the index order
  }
  // Stable, as the neighbour-swapping passes it stands for.
  std::stable_sort(pList->begin(), pList->end(), [](const MP4_S_FILE_SPAN& a, const MP4_S_FILE_SPAN& b) {
    return std::strncmp(a.szPath + SortKeyPos(a.szPath), b.szPath + SortKeyPos(b.szPath), 14) < 0;
  });
  return 0;
}

i32 MMC_InsertLockFile(const char* pszLockName) {
  MP4_FILE_LIST list;
  u32 lapse = 0;
  const i32 rc = MMC_GetLongVideoFiles(pszLockName, &list, 0, &lapse);
  // A lock keeps no record of its own: the span is the app's view.
  MMC_FreeLongVideoFiles(&list);
  return rc;
}

i32 MMC_DeleteLockFile(const char* pszLockName) {
  MP4_FILE_LIST list;
  u32 lapse = 0;
  const i32 rc = MMC_GetLongVideoFiles(pszLockName, &list, 0, &lapse);
  MMC_FreeLongVideoFiles(&list);
  if (rc == 0) {
    TracePrintf("Error: DB_GetFilePathNum Fail!\n");
    return MMC_LOCK_IN_USE;
  }
  if (rc != MMC_LOCK_NOT_FOUND) return rc;
  // A checked lock name never names a file of the card.
  DB_DeleteHashNode(pszLockName);
  return 0;
}
