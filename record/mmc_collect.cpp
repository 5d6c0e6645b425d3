// Track-data collection: sample buffers per collect channel, track files
// written when a buffer fills, the collection thread that archives the
// oldest track files in groups and deletes old archives, and the scene
// changes that pause collection while parked.
#include "record/mmc_collect.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "platform/plat_card.h"
#include "record/mmc.h"
#include "record/mmc_entry.h"
#include "record/mmc_tar.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_msg_id.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"
#include "storage/db_hash.h"
#include "storage/diska.h"
#include "storage/stor.h"

namespace {

// One row of the collection table (collect channels 0 and 1).
struct CollectRow {
  // The raw fields describe the track files a channel writes, the tar fields the archives made
  // from them. savedMsg and tarMsg are the message ids sent to the web task for each kind.
  u32 rawNode, tarNode;
  u32 rawType, tarType;
  u16 savedMsg, tarMsg;
  const char* rawDir;
  const char* tarDir;
  const char* tmpDir;
  const char* endMark;
};

// Indexed by the channel number, so the row order must follow the channel ids. There is no row for
// channel 2: check the channel before indexing. Row 1 has the same type and folder on both sides,
// which is what makes Archived() false for it.
const CollectRow kRows[2] = {
    {DB_E_NODE_GPX, DB_E_NODE_GPX_TAR, FN_E_GPX, FN_E_GIT, MMC_COLLECT_GPS_FILE_PUSH, MMC_COLLECT_GPS_TAR_PUSH,
     "/mnt/sd/DCIM/203gps", "/mnt/sd/DCIM/203gps/tar", "/tmp", "$GPSENDTIME"},
    {DB_E_NODE_SPORT, DB_E_NODE_SPORT, FN_E_SPORT, FN_E_SPORT, MMC_COLLECT_SPORT_FILE_PUSH,
     MMC_COLLECT_SPORT_FILE_PUSH, "/mnt/sd/DCIM/206sport", "/mnt/sd/DCIM/206sport", "/tmp", "$GSENSORENDTIME"},
};
const char kSportDir[] = "/mnt/sd/DCIM/206sport";

// kErrLimit is compared with "greater than", so the fifth failure in a row trips it.
// kOldCheckPasses counts passes of the collection loop, each ending in a 2 s sleep, so an age
// check comes about every 40 s at the soonest.
enum : u32 {
  kPoolGps = 7,
  kPoolSport = 9,
  kDefaultBig = 131072,
  kDefaultSmall = 32768,
  kErrLimit = 4,
  kOldCheckPasses = 20,
};

// A channel takes samples only while both flags are set. Scene changes and the open and close
// calls touch enabled alone; open marks the channels that take part at all.
struct CollectMng {
  u32 open[MMC_COLLECT_CHN_NUM];
  u32 enabled[MMC_COLLECT_CHN_NUM];
};
CollectMng m_stCollectMng;

// used never exceeds capacity, and start has a meaning only while used is not zero, because the
// first block after an emptying stamps it anew.
struct BufCtrl {
  std::unique_ptr<char[]> buffer;
  u32 used = 0;
  u32 capacity = 0;
  u32 start = 0;  // UTC seconds of the first sample
};
BufCtrl m_stCollectBufCtrl[MMC_COLLECT_CHN_NUM];
// The buffers: taken by the sample sources, the saves, the scene changes
// and the app's copies of the current data.
std::mutex s_bufLock;

// leftFile is a request flag set by other callers and read atomically. The rest is scratch data of
// one archive run and has no lock, so a channel must not be archived from two threads at once.
struct TarCtrl {
  u32 leftFile = 0;
  std::vector<std::string> names;
  u32 earliest = 0x7fffffff;
  u32 latest = 0;
};
TarCtrl m_stCollectTarCtrl[2];

void SleepMs(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool DirExists(const char* dir) {
  struct stat st = {};
  return stat(BOARD_Path(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A group whose archive would take the raw files' own type and folder can
// carry a raw file's name: written in place, it would overwrite that file
// before the file is deleted. Such a channel keeps its track files as they
// are (the storage pool recycles the oldest).
bool Archived(u32 ch) { return ch < 2 && kRows[ch].tarType != kRows[ch].rawType; }

// A pool with a file size gives a buffer 1 KB smaller than the file, which leaves room for the end
// line: 128 KB gives 131072 - 1024 = 130048 bytes. A size of 0 selects the default.
u32 BufferSize(u32 pool, u32 dflt) {
  const u32 kb = STOR_GetTmpFileSize(pool);
  return kb ? kb * 1024 - 1024 : dflt;
}

// Tells the web task of a new track file or archive; the name travels in an
// allocation the receiver frees.
void NotifyNewFile(const char* name, u16 msgId) {
  char* p = static_cast<char*>(std::calloc(1, MMC_NAME_LEN));
  if (!p) return;
  std::snprintf(p, MMC_NAME_LEN, "%s", name);
  // Ownership passes to the receiver only when the send succeeds; on failure the copy has to be
  // freed here.
  if (SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, msgId, 0, BSP_PtrToWord(p), 0) != 0) {
    TracePrintf("[%s][%d] send del file(%s) msg fail!\n", __FUNCTION__, __LINE__, p);
    std::free(p);
  }
}

// Builds a file name from type, start time and duration; out must hold FN_NAME_LEN bytes. The
// caller's format sets the width of the duration: 75 seconds becomes "75" with "%u" and "0075"
// with "%04u".
bool TrackName(u32 type, u32 time, u32 length, const char* lengthFormat, char* out) {
  FN_S_FILE_INFO info;
  std::memset(&info, 0, sizeof info);
  info.enFileType = type;
  if (BSP_TranIntTime2Str(time, info.szTime) != 0) return false;
  std::snprintf(info.szLength, sizeof info.szLength, lengthFormat, length);
  return FN_CreateFileName(&info, out) == 0;
}

// The caller holds s_bufLock. Unlike the other channels, sport data goes into a file that already
// exists: the newest one in the database gets a fresh time line at its start and the buffer at its
// recorded end.
i32 SportSaveLocked(u32 flag) {
  BufCtrl& b = m_stCollectBufCtrl[MMC_COLLECT_SPORT];
  if (flag == 0) {
    TracePrintf("[%s][%d]--clear buf\n", __FUNCTION__, __LINE__);
    b.used = 0;
    return 0;
  }
  DB_S_FILE_NODE_INFO node;
  if (DB_QueryNodeByMaxTime(DB_E_NODE_SPORT, &node) != 0) {
    TracePrintf("[%s][%d]query max normal node fail!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const std::string path = std::string(kSportDir) + "/" + node.szFileName;
  // "rb+" keeps the existing content and size; a mode that truncates would lose the data saved
  // earlier and the length read below.
  FILE* f = std::fopen(BOARD_Path(path).c_str(), "rb+");
  if (!f) return -1;
  char now[16] = {0};
  BSP_GetLocalTimeInStr(now);
  char head[64];
  const int headLen = std::snprintf(head, sizeof head, "$SPORTCAMTIME %s\r\n", now);
  TracePrintf("[%s][%d]szWriteTime = %s\n", __FUNCTION__, __LINE__, now);
  bool ok = PLAT_CardFwrite(f, head, static_cast<size_t>(headLen));
  i32 ret = 0;
  if (b.used == 0 || !b.buffer) {
    TracePrintf("[%s][%d]--------nothing\n", __FUNCTION__, __LINE__);
    ret = -1;
  } else {
    const u32 at = STOR_GetFileLen(f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    // The file keeps its size: data beyond its room is not written.
    const u32 room = size > static_cast<long>(at) + 8 ? static_cast<u32>(size - 8) - at : 0;
    // The last 8 bytes of the file are kept out of the room. With a size of 32768 and a recorded
    // length of 30000, room is 32760 - 30000 = 2760, so a buffer of 4000 bytes is cut to 2760 and
    // the remainder is dropped when used is reset.
    const u32 len = std::min(b.used, room);
    if (at == 0 || len < b.used) TracePrintf("[%s][%d] sport file full, %u of %u bytes\n", __FUNCTION__, __LINE__, len, b.used);
    if (at == 0 || len == 0) {
      ret = -1;
    } else {
      // The chain stops at the first failure, so the recorded length moves on only after the data
      // write has reported success.
      ok = ok && std::fseek(f, at, SEEK_SET) == 0 && PLAT_CardFwrite(f, b.buffer.get(), len) &&
           STOR_SetFileLen(f, at + len) == 0;
      b.used = 0;
    }
  }
  std::fclose(f);
  return ok ? ret : -1;
}

// The caller holds s_bufLock. Sport must branch off first because kRows has no row for it; the
// other channels each get a new file named after the buffer's start time and the seconds
// collected.
i32 SaveLocked(u32 ch) {
  if (ch == MMC_COLLECT_SPORT) {
    if (!DirExists(kSportDir)) {
      m_stCollectBufCtrl[0].used = m_stCollectBufCtrl[1].used = 0;
      return -4;
    }
    if (SportSaveLocked(1) != 0) {
      TracePrintf("[%s][%d]sport no data\n", __FUNCTION__, __LINE__);
      return 1;
    }
    return 0;
  }
  const CollectRow& row = kRows[ch];
  if (!DirExists(row.rawDir)) {
    m_stCollectBufCtrl[0].used = m_stCollectBufCtrl[1].used = 0;
    return -4;
  }
  BufCtrl& b = m_stCollectBufCtrl[ch];
  const u32 now = BSP_GetTime();
  // The subtraction below is unsigned: a clock set back would wrap to a huge duration, and equal
  // times would give a duration of zero.
  if (now <= b.start) {
    TracePrintf("[%s][%d] curtime(%d) < buf start time(%d) fail\n", __FUNCTION__, __LINE__, now, b.start);
    return -1;
  }
  char name[FN_NAME_LEN];
  if (!TrackName(row.rawType, b.start, now - b.start, "%u", name)) return -1;
  u32 capacity = 0;
  FILE* f = STOR_OpenFile(name, &capacity);
  if (!f) return -1;
  char nowText[16] = {0};
  BSP_TranIntTime2Str(now, nowText);
  char end[64];
  const int endLen = std::snprintf(end, sizeof end, "%s %s\r\n", row.endMark, nowText);
  // The buffer is sized to fit the file with its end line.
  const u32 len = std::min(b.used, capacity > static_cast<u32>(endLen) ? capacity - endLen : 0);
  // The recorded length covers the data and the end line only, not the full capacity of the file.
  const bool ok = PLAT_CardFwrite(f, b.buffer.get(), len) && PLAT_CardFwrite(f, end, static_cast<size_t>(endLen)) &&
                  STOR_SetFileLen(f, len + endLen) == 0;
  std::fclose(f);
  b.used = 0;
  // The file is closed before it enters the database, and the web task hears of it only after
  // that, so a notified name is already registered.
  if (!ok || STOR_InsertFileByName(name) != 0) {
    TracePrintf("[%s][%d] insert filename(%s) to db fail!\n", __FUNCTION__, __LINE__, name);
    return -1;
  }
  NotifyNewFile(name, row.savedMsg);
  return 0;
}

// The batch query's callback: adds a track file to the channel's group.
i32 AddToGroup(const DB_S_FILE_NODE_INFO* node, char* arg) {
  // Returning 1 refuses the file. With latest at 1000, a file starting at 1900 still joins the
  // group and one starting at 1901 does not. Files running 100 to 160 and 170 to 240 give earliest
  // 100 and latest 240.
  TarCtrl& t = *reinterpret_cast<TarCtrl*>(arg);
  if (t.names.size() >= MMC_COLLECT_TAR_FILES) return 1;
  // A gap of 15 minutes ends a group.
  if (!t.names.empty() && node->ulStartTime > t.latest + MMC_COLLECT_GAP) return 1;
  t.names.emplace_back(node->szFileName);
  t.earliest = std::min(t.earliest, node->ulStartTime);
  t.latest = std::max(t.latest, node->ulEndTime);
  return 0;
}

i32 CollectNames(const DB_S_FILE_NODE_INFO* node, char* arg) {
  reinterpret_cast<std::vector<std::string>*>(arg)->emplace_back(node->szFileName);
  return 0;
}

// Collects the names first so that the caller deletes files after the query has finished, not from
// inside its callback.
std::vector<std::string> OldestNames(u32 nodeType, u32 count) {
  std::vector<std::string> names;
  DB_QueryBatchNodeByOrder(nodeType, count, CollectNames, reinterpret_cast<char*>(&names));
  return names;
}

// A negative result counts as no files, so a failed query makes callers skip the work.
u32 FileNum(u32 nodeType) {
  const i32 n = DB_GetFileNumByType(nodeType);
  return n > 0 ? static_cast<u32>(n) : 0;
}

// Archives while track files of the channel remain.
i32 TarLeftAll(u32 ch) {
  // Each successful run deletes the track files it archived, so the count falls and the loop ends;
  // any failure leaves at once instead of retrying forever. Groups below ten files are archived
  // too: 25 files without a gap give 10, 10 and 5.
  while (FileNum(kRows[ch].rawNode) > 0) {
    if (MMCCollectTarFileProc(ch) != 0) return -1;
    SleepMs(1000);
  }
  return 0;
}

u32 GsensorReceiver(const char* data, u32 length, void*) {
  return static_cast<u32>(MMCCollectRecvData(data, length, MMC_COLLECT_GSENSOR));
}

}  // namespace

i32 MMCCollectRecvData(const char* data, u32 length, u32 channel) {
  if (channel >= MMC_COLLECT_CHN_NUM) {
    TracePrintf("[%s]:%d err\n", __FUNCTION__, __LINE__);
    return 1;
  }
  if (!data) return -1;
  if (length > MMC_COLLECT_MAX_DATA) {
    TracePrintf("[%s][%d] len(%d) too large!\n", __FUNCTION__, __LINE__, length);
    return -1;
  }
  // Checked before the lock, so a disabled channel does not wait for a save in progress. A block
  // that has passed this check may still be stored just after the channel is disabled.
  if (!__atomic_load_n(&m_stCollectMng.open[channel], __ATOMIC_RELAXED) ||
      !__atomic_load_n(&m_stCollectMng.enabled[channel], __ATOMIC_RELAXED))
    return 0;
  std::lock_guard<std::mutex> l(s_bufLock);
  BufCtrl& b = m_stCollectBufCtrl[channel];
  // A block must fit an empty buffer; the copy below relies on this after a save.
  if (!b.buffer || b.capacity < length) return -1;
  // With a capacity of 31744 and 31500 bytes used, a block of 300 would reach 31800 and forces a
  // save first. A block that fills the buffer exactly is still taken.
  if (b.used != 0 && b.used + length > b.capacity) {
    TracePrintf("[%s][%d] buffer full!\n", __FUNCTION__, __LINE__);
    SaveLocked(channel);
    // A failed save can return with used unchanged. Without this reset the copy below would run
    // past the end of the buffer.
    b.used = 0;
  }
  // This time becomes the start time in the track file's name and the base of its duration.
  if (b.used == 0) b.start = BSP_GetTime();
  std::memcpy(b.buffer.get() + b.used, data, length);
  b.used += length;
  return 0;
}

const char* MMC_CollectGetCurrent(u32* length, u32 channel) {
  if (length) *length = 0;
  if (channel >= MMC_COLLECT_CHN_NUM) return nullptr;
  std::lock_guard<std::mutex> l(s_bufLock);
  if (length) *length = m_stCollectBufCtrl[channel].used;
  return m_stCollectBufCtrl[channel].buffer.get();
}

bool MMC_CollectCopyCurrent(u32 channel, std::string* out) {
  if (channel >= MMC_COLLECT_CHN_NUM || !out) return false;
  std::lock_guard<std::mutex> l(s_bufLock);
  const BufCtrl& b = m_stCollectBufCtrl[channel];
  if (!b.buffer || b.used == 0) return false;
  out->assign(b.buffer.get(), b.used);
  return true;
}

i32 MMCCollectOpenChannel(u32 channel) {
  if (channel >= MMC_COLLECT_CHN_NUM) return -1;
  __atomic_store_n(&m_stCollectMng.enabled[channel], 1u, __ATOMIC_RELAXED);
  return 0;
}

i32 MMCCollectCloseChannel(u32 channel) {
  if (channel >= MMC_COLLECT_CHN_NUM) return -1;
  __atomic_store_n(&m_stCollectMng.enabled[channel], 0u, __ATOMIC_RELAXED);
  return 0;
}

i32 MMC_CollectChangeChannelStatus(u32 subId, u32 newScene, u32 oldScene) {
  if (subId > 1 || newScene > 5 || oldScene > 5) {
    TracePrintf("[%s]:%d err\n", __FUNCTION__, __LINE__);
    return -1;
  }
  if (subId != 1) return 0;
  // The open and close calls used below take no lock themselves, so they can be called while this
  // one is held.
  std::lock_guard<std::mutex> l(s_bufLock);
  for (u32 ch = 0; ch < MMC_COLLECT_CHN_NUM; ++ch) {
    if (!m_stCollectMng.open[ch]) continue;
    // Only the changes between scenes 0 and 1 act; other pairs leave the channels as they are.
    // Emptying the buffer keeps samples from before parking out of the next file, whose start time
    // is then stamped afresh.
    if (newScene == 0 && oldScene == 1) {
      m_stCollectBufCtrl[ch].used = 0;
      MMCCollectOpenChannel(ch);
    } else if (newScene == 1 && oldScene == 0) {
      MMCCollectCloseChannel(ch);
    }
  }
  return 0;
}

i32 MMC_CollectTarLeftFile(u32 channel) {
  if (channel >= 2) return -1;
  // Only raises the flag; the collection thread does the archiving on a later pass.
  if (FileNum(kRows[channel].rawNode) > 0) __atomic_store_n(&m_stCollectTarCtrl[channel].leftFile, 1u, __ATOMIC_RELAXED);
  return 0;
}

i32 MMC_CollectSportSaveFile(u32 flag) {
  std::lock_guard<std::mutex> l(s_bufLock);
  return SportSaveLocked(flag);
}

i32 MMCCollectSaveFileWhenBufFull(u32 channel) {
  if (channel >= MMC_COLLECT_CHN_NUM) return -1;
  std::lock_guard<std::mutex> l(s_bufLock);
  return SaveLocked(channel);
}

// Groups the oldest track files, writes their archive to the temporary folder, hands it to the
// card writer, registers and announces it, and deletes the track files last.
i32 MMCCollectTarFileProc(u32 channel) {
  if (!Archived(channel)) return -1;
  const CollectRow& row = kRows[channel];
  if (!DirExists(row.rawDir)) return -4;
  TarCtrl& t = m_stCollectTarCtrl[channel];
  t.names.clear();
  t.earliest = 0x7fffffff;
  t.latest = 0;
  DB_QueryBatchNodeByOrder(row.rawNode, MMC_COLLECT_TAR_FILES, AddToGroup, reinterpret_cast<char*>(&t));
  TracePrintf("[%s][%d] file num = %d!\n", __FUNCTION__, __LINE__, static_cast<int>(t.names.size()));
  if (t.names.empty()) {
    TracePrintf("[%s][%d] file is null!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  char name[FN_NAME_LEN];
  // The duration falls back to 0 when latest is not after earliest, which avoids an unsigned wrap.
  // A group from 1000 to 1600 gets "0600".
  if (!TrackName(row.tarType, t.earliest, t.latest > t.earliest ? t.latest - t.earliest : 0, "%04u", name)) {
    TracePrintf("[%s][%d] create file name fail!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const std::string tmp = std::string(row.tmpDir) + "/" + name;
  if (MMCTarWrite(row.rawDir, t.names, tmp) != 0) return -1;
  // Returning here leaves the track files and their entries in place, so a later run can archive
  // them again.
  if (MMCTarFileCopy(name, row.tmpDir) != 0) return 1;
  STOR_InsertFileByName(name);
  NotifyNewFile(name, row.tarMsg);
  for (const std::string& n : t.names) STOR_DeleteFile(n.c_str());
  TracePrintf("[%s][%d] tar sztarFileName(%s) success!\n", __FUNCTION__, __LINE__, name);
  return 0;
}

i32 MMCCollectDeleteOldTar(u32 channel, u32 now) {
  if (channel >= 2) return 0;
  DB_S_FILE_NODE_INFO node;
  // For channel 1 this node type is the one its track files are stored under, so there the track
  // files themselves age out.
  if (DB_QueryHashNodeByMinTime(kRows[channel].tarNode, &node) != 0) return 0;
  // The first test guards the unsigned subtraction against an end time in the future. An age of
  // exactly 604800 seconds is kept, 604801 is deleted.
  if (now <= node.ulEndTime || now - node.ulEndTime <= MMC_COLLECT_KEEP) return 0;
  STOR_DeleteFile(node.szFileName);
  return 1;
}

i32 MMCCollectInit() {
  std::lock_guard<std::mutex> l(s_bufLock);
  std::memset(&m_stCollectMng, 0, sizeof m_stCollectMng);
  m_stCollectMng.open[MMC_COLLECT_GSENSOR] = 1;
  m_stCollectMng.enabled[MMC_COLLECT_GSENSOR] = 1;
  // The receiver is registered before the buffers exist. Samples arriving now wait on s_bufLock,
  // held until this function returns.
  MMC_Peers().pfGSensorRegRecv(1, GsensorReceiver, nullptr);
  // The G-sensor's track files are sport-type files (pool 9): its buffer
  // takes that file's size, so that a save never cuts its data.
  const u32 sizes[MMC_COLLECT_CHN_NUM] = {BufferSize(kPoolGps, kDefaultBig), BufferSize(kPoolSport, kDefaultSmall),
                                         BufferSize(kPoolSport, kDefaultSmall)};
  for (u32 ch = 0; ch < MMC_COLLECT_CHN_NUM; ++ch) {
    BufCtrl& b = m_stCollectBufCtrl[ch];
    b.used = 0;
    // A closed channel gets no buffer, and a repeated call keeps the one already allocated.
    if (!m_stCollectMng.open[ch] || b.buffer) continue;
    b.buffer.reset(new (std::nothrow) char[sizes[ch]]);
    if (!b.buffer) return -1;
    b.capacity = sizes[ch];
  }
  return 0;
}

void MMC_CollectTarFileTask() {
  if (MMCCollectInit() != 0) {
    TracePrintf("[%s][%d] collect init fail!\n", __FUNCTION__, __LINE__);
    return;
  }
  u32 passes[MMC_COLLECT_CHN_NUM] = {0, 0, 0};
  u32 errors[2] = {0, 0};
  for (;;) {
    for (u32 ch = 0; ch < MMC_COLLECT_CHN_NUM; ++ch) {
      if (!__atomic_load_n(&m_stCollectMng.open[ch], __ATOMIC_RELAXED) ||
          !__atomic_load_n(&m_stCollectMng.enabled[ch], __ATOMIC_RELAXED))
        continue;
      // An unmounted card skips the channel for this pass, including its pass count, so no age
      // check runs without the disk.
      if (!DISKA_IsDiskMounted(0)) {
        SleepMs(1000);
        continue;
      }
      if (Archived(ch)) {
        TarCtrl& t = m_stCollectTarCtrl[ch];
        if (__atomic_load_n(&t.leftFile, __ATOMIC_RELAXED)) {
          // The flag is cleared only when nothing is left, so a failed run is tried again on the
          // next pass.
          if (TarLeftAll(ch) == 0) {
            __atomic_store_n(&t.leftFile, 0u, __ATOMIC_RELAXED);
            errors[ch] = 0;
          } else {
            ++errors[ch];
          }
        }
        if (FileNum(kRows[ch].rawNode) >= MMC_COLLECT_TAR_FILES) {
          if (MMCCollectTarFileProc(ch) == 0) errors[ch] = 0;
          else ++errors[ch];
        }
        // A success sets the count back to 0. At the fifth failure the ten oldest track files are
        // given up, so that a group that cannot be archived does not block the ones behind it.
        if (errors[ch] > kErrLimit) {
          TracePrintf("[%s %d] tar error count reach 5, delete all file \n", __FUNCTION__, __LINE__);
          for (const std::string& n : OldestNames(kRows[ch].rawNode, MMC_COLLECT_TAR_FILES)) STOR_DeleteFile(n.c_str());
          errors[ch] = 0;
        }
      }
      // Deletes at most one file per check, so a backlog shrinks step by step.
      if (++passes[ch] % kOldCheckPasses == 0) MMCCollectDeleteOldTar(ch, BSP_GetTime());
    }
    SleepMs(2000);
  }
}

i32 MMC_StartCollectTask() {
  try {
    // The thread is detached and nothing joins it. A return of 0 means only that it was started: a
    // failing MMCCollectInit ends the thread later with a trace.
    std::thread(MMC_CollectTarFileTask).detach();
  } catch (...) {
    TracePrintf("[%s][%d]create MMC_CollectTarFileTask pthread failed!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  return 0;
}
