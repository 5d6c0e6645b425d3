// The storage manager's file operations: open a pool file under a new name,
// rename, delete with everything that belongs to a file, the length trailer,
// placeholder names and pre-allocated files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/plat_card.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"
#include "storage/stor_internal.h"

// Implements the life of a card file: a pool file is renamed into use, rewritten in place, and on
// deletion moved back to a pool, moved to another name or removed. The type row found from the
// file name decides the directory, size, pool and clean-up flags for each operation. Opening
// relies on renaming, which drops the old index entry and companions, and falls back on deletion
// when a rename fails. The file index and the directories are changed in step, with the index read
// for a file's times before its entry goes. The data length is kept apart from the file size in a
// trailer that the length functions write, read and clear.
std::atomic<u32> m_bStorThreadPause{0};
std::atomic<u32> m_bStorThreadNeedCancel{0};
std::atomic<u32> m_bStorThreadIsDoing{0};
std::atomic<u32> m_bStorWaitPreCreate{0};
std::atomic<u32> m_bStorBackupInit{0};

namespace {

enum : unsigned long { kPreallocRequest = 827 };

// The range test takes in every enum value between its two ends, so a type added between them
// becomes a video type here.
bool IsVideoFileType(u32 t) { return (t >= FN_E_VIDEO && t <= FN_E_F_BACKUP_REAR) || t == FN_E_LAPSE || t == FN_E_LAPSE_REAR; }

// The name under which the index keeps a file of that type.
void IndexName(u32 type, const char* name, char* out) {
  // The plain name serves for other types and also when the translation fails, so out is filled
  // either way. It must have room for FN_NAME_LEN bytes.
  if (!IsVideoFileType(type) || FN_TranFileNameToNodeName(name, out) != 0) std::snprintf(out, FN_NAME_LEN, "%s", name);
}

// A null directory matches nothing, so rows without one count as neither video nor photo.
bool InDirs(const char* dir, std::initializer_list<const char*> dirs) {
  for (const char* d : dirs)
    if (dir && std::strcmp(dir, d) == 0) return true;
  return false;
}

bool IsVideoDir(const char* dir) {
  return InDirs(dir, {"/mnt/sd/DCIM/200video", "/mnt/sd/DCIM/200video/rear", "/backup", "/backup/rear",
                      "/mnt/sd/DCIM/200video/backup", "/mnt/sd/DCIM/200video/backup/rear"});
}

bool IsPhotoDir(const char* dir) { return InDirs(dir, {"/mnt/sd/DCIM/201photo", "/mnt/sd/DCIM/201photo/rear"}); }

u64 StreamSize(FILE* f) {
  struct stat st;
  // Bytes still in the stdio buffer are not in the size fstat reports, so they are flushed first.
  // A failed fstat gives 0, which the callers treat as too small.
  std::fflush(f);
  return fstat(fileno(f), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

void PutLe32(u8* p, u32 v) {
  // Lowest byte first: 1000 is 0x3E8 and is stored as E8 03 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// The top byte is widened to u32 before the shift, because 128 or more shifted by 24 does not fit
// a signed int.
u32 GetLe32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

// The card file system's pre-allocation request: the file takes that size
// without its data being written.
bool Preallocate(int fd, u64 bytes) {
  const int rc = PLAT_Ioctl(fd, kPreallocRequest, static_cast<unsigned long>(bytes));
  // Success means the request returns exactly the size asked for. As that result is an int, bytes
  // has to stay below 2 GiB for the two to match.
  return rc >= 0 && static_cast<u64>(rc) == bytes;
}

// A free placeholder name in dir for a file of type returning to its pool:
// the file's own placeholder name, or, when another file holds it (front and
// rear videos of one second share it), the next free second.
bool FreePlaceholderName(u32 type, const char* name, const char* dir, char* out) {
  if (FN_TranFileNameToTmp(type, name, out) != 0) return false;
  // The file's own placeholder name is preferred. Only when it is taken is the name split and its
  // time moved on.
  if (!STORExists(STORJoin(dir, out))) return true;
  FN_S_FILE_INFO info;
  u32 t = 0;
  if (FN_ExtractFileInfoByName(out, &info) != 0 || BSP_TranStrTime2Utc(info.szTime, &t) != 0) return false;
  // With the name for 12:00:00 taken, 12:00:01 is tried next, then 12:00:02, up to 1000 seconds
  // on. A name that cannot be built is passed over like one in use.
  for (u32 step = 1; step <= 1000; ++step) {
    char text[FN_FIELD_LEN];
    BSP_TranIntTime2Str(t + step, text);
    std::snprintf(info.szTime, sizeof info.szTime, "%s", text);
    if (FN_CreateFileName(&info, out) == 0 && !STORExists(STORJoin(dir, out))) return true;
  }
  return false;
}

// How a photo leaves when it is deleted.
enum class PhotoMode { kByFlags, kToPool, kToD, kToDPending };

// Reads the 8-byte length trailer at the end of a file of `size` bytes:
// 1 when it carries the trailer mark, 0 when not (or the file is shorter),
// -1 when it cannot be read.
int ReadTrailer(FILE* stream, u64 size, u8 trailer[8]) {
  // Without this test size - 8 would wrap round for a shorter file. The read leaves the stream at
  // its end, so callers must seek before they go on.
  if (size < 8) return 0;
  if (fseeko(stream, static_cast<off_t>(size - 8), SEEK_SET) != 0 || std::fread(trailer, 1, 8, stream) != 8) return -1;
  return GetLe32(trailer) == STOR_TRAILER_MARK ? 1 : 0;
}

}  // namespace

// A null directory yields "/name" and not an error, so callers have to test pcDir before they use
// the path.
std::string STORJoin(const char* dir, const char* name) { return std::string(dir ? dir : "") + "/" + name; }

// The card comes from elsewhere: its files are reached without following
// links, and only regular files are opened, moved or removed
// (runtime/bsp_file.h).
bool STORExists(const std::string& path) { return BSP_NameExists(path); }

u32 STORSizeKb(const std::string& path) {
  struct stat st;
  // A result of 0 stands for a file that is missing, not regular or smaller than 1024 bytes; 1535
  // bytes give 1.
  if (BSP_StatRegular(path, &st) != 0) return 0;
  return static_cast<u32>(static_cast<u64>(st.st_size) / 1024);
}

i32 STORMoveNoReplace(const std::string& from, const std::string& to) {
  if (BSP_RenameRegular(from, to, true) != 0) {
    TracePrintf("DISKA_MoveFile fail!src(%s) dst(%s) errno:%d\n", from.c_str(), to.c_str(), errno);
    return -1;
  }
  return 0;
}

i32 STORRemove(const std::string& path) { return BSP_RemoveRegular(path) == 0 ? 0 : -1; }

void STORSleep(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// info may be used only when a row comes back. caller and line are those of the calling function,
// so the trace shows which operation met the bad name.
const STOR_S_FILE_TYPE* STORRowOfName(const char* name, FN_S_FILE_INFO* info, const char* caller, int line) {
  const STOR_S_FILE_TYPE* row = nullptr;
  if (name && FN_ExtractFileInfoByName(name, info) == 0) row = STORFindType(info->enFileType);
  if (!row) TracePrintf("[%s][%d] extract file(%s) info fail\n", caller, line, name ? name : "");
  return row;
}

// The start is the time in the name plus its offset field in seconds: an offset of "0030" gives t
// + 30, and an empty one adds 0. On failure *start is left as it was.
i32 STORNameStart(const FN_S_FILE_INFO& info, u32* start, const char* name, const char* caller, int line) {
  u32 t = 0;
  if (!BSP_IsValidTimeStr(info.szTime) || BSP_TranStrTime2Int(info.szTime, 0, &t) != 0) {
    TracePrintf("[%s][%d] srcfile %s tran rtc time fail!\n", caller, line, name);
    return -1;
  }
  *start = t + static_cast<u32>(std::atoi(info.szOffset));
  return 0;
}

u32 STOR_IsWaitPreCreate() { return m_bStorWaitPreCreate.load(); }

// Only the two time fields are written, so the caller clears the rest of the record. An offset of
// "0010" and a length of "0060" give a start of t + 10 and an end of t + 70.
i32 STORTranDbNodeTimeByFileName(const char* name, DB_S_FILE_NODE_INFO* out) {
  FN_S_FILE_INFO info;
  if (!name || !out || FN_ExtractFileInfoByName(name, &info) != 0) {
    TracePrintf("[%s][%d] extract file info fail\n", __FUNCTION__, __LINE__);
    return -1;
  }
  u32 start = 0;
  if (STORNameStart(info, &start, name, __FUNCTION__, __LINE__) != 0) return -1;
  out->ulStartTime = start;
  out->ulEndTime = start + static_cast<u32>(std::atoi(info.szLength));
  return 0;
}

i32 STORCreateFileName(u32 pool, u32 time, char* name) {
  // STOR_NO_POOL equals STOR_POOL_NUM, so this range test turns it away as well.
  if (pool >= STOR_POOL_NUM || !name) return -1;
  const STOR_S_TMP_CTRL& p = m_astFileTmpCtrlTbl[pool];
  FN_S_FILE_INFO info;
  std::memset(&info, 0, sizeof info);
  info.enFileType = p.enFileType;
  BSP_TranIntTime2Str(time, info.szTime);
  // A zero field leaves the text empty from the memset above, while 15 becomes "0015".
  if (p.ulField2) std::snprintf(info.szOffset, sizeof info.szOffset, "%04d", p.ulField2);
  if (p.ulField3) std::snprintf(info.szLength, sizeof info.szLength, "%04d", p.ulField3);
  if (FN_CreateFileName(&info, name) != 0) {
    TracePrintf("[%s][%d] create file name(%d) fail!\n", __FUNCTION__, __LINE__, pool);
    return -1;
  }
  return 0;
}

i32 STORCreateFileByFixedSize(const char* path, u64 bytes) {
  if (!path) return -1;
  // O_EXCL makes the call fail when the name is already there, so an existing file is neither
  // resized here nor removed by the error path below.
  int fd = BSP_OpenRegular(path, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) {
    TracePrintf("[%s][%d] open file fail !!!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  if (!Preallocate(fd, bytes)) {
    TracePrintf("[%s][%d] ioctl file fail !!!\n", __FUNCTION__, __LINE__);
    close(fd);
    // The file was created a moment ago by this call; removing it keeps a placeholder of the wrong
    // size out of the pool.
    BSP_RemoveRegular(path);
    return -1;
  }
  close(fd);
  return 0;
}

// Fills the file with real zero bytes instead of using the pre-allocation request. "w+" empties a
// file that already has this name.
i32 STORCreateBackupFileByFixedSize(const char* path, u64 bytes) {
  if (!path) return -1;
  constexpr size_t kBlock = 262144;
  std::vector<char> block(kBlock, 0);
  FILE* f = BSP_FopenRegular(path, "w+");
  if (!f) return -1;
  // Only whole 256 KiB blocks are written, so bytes should be a multiple of 262144: 1 MiB makes
  // four rounds.
  for (u64 i = 0; i < bytes / kBlock; ++i) {
    if (std::fwrite(block.data(), 1, kBlock, f) != kBlock) {
      TracePrintf("[%s][%d] fwrite file fail !!!\n", __FUNCTION__, __LINE__);
      std::fclose(f);
      BSP_RemoveRegular(path);
      return -1;
    }
    STORSleep(5);
  }
  std::fclose(f);
  TracePrintf("[%s][%d] create file(%s) len(%d) ok !!!\n", __FUNCTION__, __LINE__, path, static_cast<u32>(bytes));
  return 0;
}

// The caller supplies the times because the index entry may be gone by now. The record lives on
// this stack, so the callback must copy whatever it wants to keep.
i32 STORNotifyDeleteFile(u32 fileType, const char* name, u32 start, u32 end) {
  const STOR_S_FILE_TYPE* row = STORFindType(fileType);
  if (!row) {
    TracePrintf("[%s][%d] no find filetype(%d)\n", __FUNCTION__, __LINE__, fileType);
    return -1;
  }
  if (!m_stStorCallbackTbl.pfnDeleteFile || !name) return -1;
  DB_S_FILE_NODE_INFO rec;
  std::memset(&rec, 0, sizeof rec);
  rec.enNodeType = row->enNodeType;
  std::snprintf(rec.szFileName, sizeof rec.szFileName, "%s", name);
  rec.ulStartTime = start;
  rec.ulEndTime = end;
  m_stStorCallbackTbl.pfnDeleteFile(&rec, 0);
  return 0;
}

i32 STOR_GetFilePath(const char* name, char* path) {
  FN_S_FILE_INFO info;
  const STOR_S_FILE_TYPE* row = path ? STORRowOfName(name, &info, __FUNCTION__, __LINE__) : nullptr;
  if (!row || !row->pcDir) return -1;
  // The caller's buffer must hold STOR_PATH_LEN * 2, that is 128 bytes; a longer path is cut off.
  std::snprintf(path, STOR_PATH_LEN * 2, "%s/%s", row->pcDir, name);
  return 0;
}

i32 STOR_SetFileLen(FILE* stream, u32 length) {
  if (!stream || length <= 10) return -1;
  u64 size = StreamSize(stream);
  if (size <= 10 || size < length) return -1;
  // The trailer takes the last 8 bytes when they lie clear of the data, otherwise it follows the
  // data directly. In a file of 1000 bytes a length of 100 puts it at 992, and a length of 995
  // puts it at 995, which extends the file to 1003. Writers that keep to the capacity given by
  // STOR_OpenFile do not extend a full-size file.
  u64 at = size > static_cast<u64>(length) + 8 ? size - 8 : length;
  u8 trailer[8];
  PutLe32(trailer, STOR_TRAILER_MARK);
  PutLe32(trailer + 4, length);
  return fseeko(stream, static_cast<off_t>(at), SEEK_SET) == 0 && PLAT_CardFwrite(stream, trailer, 8) ? 0 : -1;
}

// A file without the mark, or whose trailer cannot be read, reports its whole size. Anything under
// 11 bytes counts as empty, matching the lengths STOR_SetFileLen refuses.
u32 STOR_GetFileLen(FILE* stream) {
  if (!stream) return 0;
  u64 size = StreamSize(stream);
  if (size < 11) return 0;
  u8 trailer[8];
  u32 len = static_cast<u32>(size);
  if (ReadTrailer(stream, size, trailer) == 1) {
    len = GetLe32(trailer + 4);
    TracePrintf("[%s][%d] new file len=%d\n", __FUNCTION__, __LINE__, len);
  } else {
    TracePrintf("[%s][%d] old file len=%d\n", __FUNCTION__, __LINE__, len);
  }
  // Looking at the trailer moved the stream to its end; callers get it back at the start of the
  // data.
  std::rewind(stream);
  return len;
}

// Unlike STOR_GetFileLen this gives 0 when there is no mark, so a caller can tell a recorded
// length from a mere file size. *size is set in every case, to 0 when the file does not open.
u32 STORTrailerLen(const std::string& path, u64* size) {
  *size = 0;
  FILE* f = BSP_FopenRegular(path, "rb");
  if (!f) return 0;
  *size = StreamSize(f);
  u8 trailer[8];
  const bool has = *size > 8 && ReadTrailer(f, *size, trailer) == 1;
  std::fclose(f);
  const u32 len = has ? GetLe32(trailer + 4) : 0;
  // A length that would reach into the trailer is rejected: in a file of 1000 bytes 992 is the
  // largest accepted. When size is below 8 the subtraction wraps, but len is 0 then and the result
  // stays 0.
  return len <= *size - 8 ? len : 0;
}

// Accepts a file no larger than its type's size whose recorded length fits the layout: the trailer
// either follows the data at once or closes a "free" box that fills the gap.
bool STORIsClosedCutFile(const std::string& path, u32 rowKb) {
  u64 size = 0;
  const u32 len = STORTrailerLen(path, &size);
  if (len == 0 || size > static_cast<u64>(rowKb) * 1024) return false;
  if (len == size - 8) return true;
  // The trailer ends a free box that starts where the data ends.
  u8 box[8] = {0};
  FILE* f = BSP_FopenRegular(path, "rb");
  // At this point len is below size - 8, so at least 9 bytes follow the data and the 8-byte box
  // header lies within the file.
  const bool read = f && fseeko(f, static_cast<off_t>(len), SEEK_SET) == 0 && std::fread(box, 1, 8, f) == 8;
  if (f) std::fclose(f);
  // Box sizes are big-endian, unlike the trailer. With 1000 bytes and a length of 600 the box must
  // state 400, stored as 00 00 01 90.
  const u64 boxSize = static_cast<u64>(box[0]) << 24 | box[1] << 16 | box[2] << 8 | box[3];
  return read && boxSize == size - len && std::memcmp(box + 4, "free", 4) == 0;
}

i32 STORRestoreFileSize(FILE* stream, u32 rowKb) {
  const u64 bytes = static_cast<u64>(rowKb) * 1024;
  // A null stream and a file already large enough both count as success; a file is never shortened
  // here.
  if (!stream || StreamSize(stream) >= bytes) return 0;
  if (!Preallocate(fileno(stream), bytes)) {
    TracePrintf("[%s][%d] ioctl file fail !!!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  return 0;
}

i32 STORClearFileLen(FILE* stream) {
  const u64 size = stream ? StreamSize(stream) : 0;
  u8 trailer[8];
  // A null stream has size 0, so ReadTrailer returns before touching it.
  const int has = ReadTrailer(stream, size, trailer);
  // No mark means nothing to clear and is a success; only an unreadable trailer returns -1.
  if (has <= 0) return has;
  std::memset(trailer, 0, sizeof trailer);
  // The seek is needed for the position and also because C requires one between a read and a write
  // on the same stream. The stream must be open for both.
  return fseeko(stream, static_cast<off_t>(size - 8), SEEK_SET) == 0 && PLAT_CardFwrite(stream, trailer, 8) ? 0 : -1;
}

i32 STOR_UpdateUsedNumByName(const char* name, u32 value) {
  FN_S_FILE_INFO info;
  if (!name || FN_ExtractFileInfoByName(name, &info) != 0) {
    TracePrintf("[%s][%d] extract file(%s) info fail\n", __FUNCTION__, __LINE__, name ? name : "");
    return -1;
  }
  char index[FN_NAME_LEN];
  u32 t = info.enFileType;
  // These types are indexed under their node name, so the count has to be set under that name.
  // Other names are looked up unchanged.
  if (t == FN_E_VIDEO || t == FN_E_VIDEO_REAR || t == FN_E_LAPSE || t == FN_E_LAPSE_REAR) IndexName(t, name, index);
  else std::snprintf(index, sizeof index, "%s", name);
  return DB_UpdateUsedNumByName(index, value);
}

// Moves a file out of its directory to newPath and drops what belonged to the old name: index
// entry, companions and, for videos and photos, the app's knowledge of it. The new name gets no
// index entry here.
i32 STOR_RenameFile(const char* oldName, const char* newPath) {
  FN_S_FILE_INFO info;
  const STOR_S_FILE_TYPE* row = newPath ? STORRowOfName(oldName, &info, __FUNCTION__, __LINE__) : nullptr;
  if (!row) return -1;
  const bool video = IsVideoDir(row->pcDir), photo = IsPhotoDir(row->pcDir);
  char index[FN_NAME_LEN];
  if (video) IndexName(info.enFileType, oldName, index);
  else std::snprintf(index, sizeof index, "%s", oldName);
  DB_S_FILE_NODE_INFO rec;
  std::memset(&rec, 0, sizeof rec);
  // The times are read now because the entry is deleted before the notice that carries them. When
  // nothing is found they stay 0.
  if (video || photo) DB_QueryHashNodeByName(index, &rec);
  std::string from = STORJoin(row->pcDir, oldName);
  if (!row->pcDir || !STORExists(from)) {
    TracePrintf("[%s][%d] old file(%s) no exist! new(%s)\n", __FUNCTION__, __LINE__, oldName, newPath);
    return -1;
  }
  STORMoveNoReplace(from, newPath);
  // Success is judged by what the directory shows, not by the return value of the move. If the new
  // name is absent, one more try follows after 200 ms, and that one must also have made the old
  // name disappear.
  if (!STORExists(newPath)) {
    TracePrintf("[%s][%d] first, new file(%s) no exist! old(%s)\n", __FUNCTION__, __LINE__, newPath, oldName);
    STORSleep(200);
    STORMoveNoReplace(from, newPath);
    STORSleep(50);
    if (!STORExists(newPath) || STORExists(from)) {
      TracePrintf("[%s][%d] second, new file(%s) no exist! old(%s)\n", __FUNCTION__, __LINE__, newPath, oldName);
      return -1;
    }
  }
  // Reached only once the file has moved, so a failed rename leaves the index entry in place.
  DB_DeleteHashNode(index);
  char other[FN_NAME_LEN];
  // The tar made from a video may lie on the card and in /tmp, so both places are cleared.
  if (video && FN_TranFileNameToTar(oldName, other) == 0) {
    STOR_DeleteFile(other);
    STORRemove(STORJoin("/tmp", other));
  }
  if (photo && FN_TranFileNameToThumb(info.enFileType, oldName, other) == 0) STOR_DeleteFile(other);
  if (video || photo) STORNotifyDeleteFile(info.enFileType, oldName, rec.ulStartTime, rec.ulEndTime);
  return 0;
}

// Returns a stream the caller must close, or null. An existing file is opened as it is; otherwise
// a free pool file, or failing that the oldest unused file of the same node type, is renamed to
// the new name. Old contents, including a length trailer, stay until the caller overwrites or
// clears them.
FILE* STOR_OpenFile(const char* name, u32* capacity) {
  FN_S_FILE_INFO info;
  const STOR_S_FILE_TYPE* row = STORRowOfName(name, &info, __FUNCTION__, __LINE__);
  // Types without a directory or a pool, such as event clips, cannot be opened for writing.
  if (!row || !row->pcDir || row->ulPool >= STOR_POOL_NUM) return nullptr;
  std::string path = STORJoin(row->pcDir, name);
  if (!STORExists(path)) {
    bool renamed = false;
    char file[FN_NAME_LEN], index[FN_NAME_LEN];
    // A candidate that cannot be renamed is deleted at the end of the round, so the next query can
    // offer another; after five the open fails.
    for (int attempt = 1; attempt <= 5 && !renamed; ++attempt) {
      if (DB_QueryMinFreeNode(row->ulPool, file, index) != 0) {
        TracePrintf("[%s][%d] no free file, will find node by min time, file(%s) \n", __FUNCTION__, __LINE__, name);
        // The fallback skips files held by a reader or the recorder.
        DB_S_FILE_NODE_INFO rec;
        if (DB_QueryUnusedNodeByMinTime(row->enNodeType, &rec) != 0) {
          TracePrintf("[%s][%d] Find Node [ %d ] Min time error, open file(%s) fail\n", __FUNCTION__, __LINE__,
                      row->enNodeType, name);
          return nullptr;
        }
        std::snprintf(file, sizeof file, "%s", rec.szFileName);
        FN_S_FILE_INFO fi;
        u32 ft = FN_ExtractFileInfoByName(file, &fi) == 0 ? static_cast<u32>(fi.enFileType) : static_cast<u32>(FN_E_FILE_TYPE_NUM);
        IndexName(ft, file, index);
      }
      // The count marks the candidate as held during the rename, so the search for the oldest
      // unused file passes over it on other threads.
      DB_UpdateUsedNumByName(index, 1);
      renamed = STOR_RenameFile(file, path.c_str()) == 0;
      DB_UpdateUsedNumByName(index, 0);
      if (!renamed) {
        TracePrintf("[%s][%d] %d rename file(%s) to file(%s) error!\n", __FUNCTION__, __LINE__, attempt, file,
                    path.c_str());
        STOR_DeleteFile(file);
      }
    }
    if (!renamed) {
      TracePrintf("[%s][%d] rename file(%s) to file(%s) error!\n", __FUNCTION__, __LINE__, file, path.c_str());
      return nullptr;
    }
  }
  // "rb+" keeps the file's size and place on the card, where a "w" mode would cut it to nothing.
  FILE* f = BSP_FopenRegular(path, "rb+");
  if (!f) {
    TracePrintf("[%s][%d] open file(%s) fail!\n", __FUNCTION__, __LINE__, path.c_str());
    return nullptr;
  }
  // A pool file keeps its size: written, it never grows on the card.
  STORRestoreFileSize(f, row->ulFileSize);
  std::fseek(f, 0, SEEK_SET);
  // The last 8 bytes are kept for the trailer: a type of 1024 KB offers 1048568 bytes. The pointer
  // may be null.
  if (capacity) *capacity = row->ulFileSize * 1024 - 8;
  return f;
}

// Returns -1 only for a null or unrecognised name; a file that is already gone still has its index
// entry, companions and notice dealt with. The record is read first, then the destination is
// chosen, the entry dropped, the file moved and indexed anew, and finally the companions go.
i32 STOR_DeleteFile(const char* name) {
  if (!name) return -1;
  FN_S_FILE_INFO info;
  const STOR_S_FILE_TYPE* row = STORRowOfName(name, &info, __FUNCTION__, __LINE__);
  if (!row) return -1;
  const u32 type = info.enFileType;
  char index[FN_NAME_LEN];
  IndexName(type, name, index);
  DB_S_FILE_NODE_INFO rec;
  std::memset(&rec, 0, sizeof rec);
  const bool indexed = DB_QueryHashNodeByName(index, &rec) == 0;
  // Without an index entry the times come from the name, so the notice at the end can still carry
  // them.
  if (!indexed && STORTranDbNodeTimeByFileName(name, &rec) != 0)
    TracePrintf("[%s][%d] STORTransferDbNodeByFileInfo(%s) failed\n", __FUNCTION__, __LINE__, name);
  TracePrintf("[%s][%d] lNodeIndex=%d\n", __FUNCTION__, __LINE__, static_cast<i32>(row - m_astFileTypeTbl));

  PhotoMode mode = PhotoMode::kByFlags;
  u32 dNodeType = DB_E_NODE_BUTT;
  switch (type) {
    case 18: case 20: case 21: case 23: case 27: case 28: case 30: case 31: {
      DB_S_FILE_NODE_INFO clip;
      const bool keepsD = type == 18 || type == 21 || type == 28 || type == 31;
      // A photo stays under its D name only if the clip it refers to is still indexed and its type
      // is one of the four in keepsD. One not yet indexed but still in a group is also kept, as
      // pending. The others go back to the photo pool.
      if (indexed && rec.szRelatedName[0] && DB_QueryHashNodeByName(rec.szRelatedName, &clip) == 0 && keepsD) {
        mode = PhotoMode::kToD;
        // Each of the four types has its own node type: 18 gives 13, 21 gives 15, 28 gives 17 and
        // 31 gives 19.
        dNodeType = type == 18 ? 13 : type == 21 ? 15 : type == 28 ? 17 : 19;
      } else if (!indexed && STORIsPicInGroup(name)) {
        mode = PhotoMode::kToDPending;
      } else {
        mode = PhotoMode::kToPool;
      }
      break;
    }
    default:
      break;
  }

  const std::string path = row->pcDir ? STORJoin(row->pcDir, name) : std::string();
  const bool exists = row->pcDir && STORExists(path);
  // Done even when the file is missing, so the index does not go on offering a name that is no
  // longer on the card.
  if (row->enNodeType != DB_E_NODE_BUTT) DB_DeleteHashNode(index);
  if (exists) {
    // The new home and node type of the file, when it stays on the card.
    std::string to;
    char newName[FN_NAME_LEN] = {0};
    // This default serves the moves chosen by flags; the photo modes replace it below.
    u32 newNode = row->enPoolNodeType;
    const char* photoPool = "/mnt/sd/DCIM/201photo/tmp";
    if (mode == PhotoMode::kToD || mode == PhotoMode::kToDPending) {
      if (FN_TranFileNameToDByType(type, name, newName) == 0) to = STORJoin(row->pcDir, newName);
      newNode = dNodeType;
    } else if (mode == PhotoMode::kToPool) {
      if (FreePlaceholderName(type, name, photoPool, newName)) to = STORJoin(photoPool, newName);
      newNode = DB_E_NODE_TMP_PIC;
    } else if (row->ulFlags & STOR_DEL_REMOVE) {
      // The target stays empty, so the move and the new index entry below are skipped.
      STORRemove(path);
    } else if (row->ulFlags & STOR_DEL_TO_POOL) {
      if (FreePlaceholderName(type, name, row->pcPoolDir, newName)) to = STORJoin(row->pcPoolDir, newName);
    } else if (row->ulFlags & STOR_DEL_TO_D) {
      if (FN_TranFileNameToDByType(type, name, newName) == 0) to = STORJoin(row->pcDir, newName);
    }
    // An entry for the new name is made only after the move has succeeded.
    if (!to.empty() && STORMoveNoReplace(path, to) == 0) {
      if (mode == PhotoMode::kToDPending) {
        // A pending photo has no index entry yet, so its group is told the new name instead.
        STORSetGroupPicName(name, newName);
      } else if (newNode != DB_E_NODE_BUTT) {
        // The copy keeps the times, which order files by age in the pool. The link to a clip is
        // cleared, except for a photo kept under its D name, which still belongs to that clip.
        DB_S_FILE_NODE_INFO again = rec;
        again.enNodeType = newNode;
        std::snprintf(again.szFileName, sizeof again.szFileName, "%s", newName);
        again.szRelatedName[0] = '\0';
        again.ulRelatedNum = 0;
        if (mode == PhotoMode::kToD) std::snprintf(again.szRelatedName, sizeof again.szRelatedName, "%s", rec.szRelatedName);
        if (DB_InsertHashNode(&again) != 0)
          TracePrintf("[%s][%d] insert filename(%s) to db fail!\n", __FUNCTION__, __LINE__, newName);
      }
    }
  }
  char other[FN_NAME_LEN];
  // Companions are deleted by a call to this same function under their own names, so their rows in
  // the type table must not carry flags that lead back here. The thumbnail stays when
  // STORIsFirstUserGroupPic holds for the photo.
  if ((row->ulFlags & STOR_DEL_THUMB) && !STORIsFirstUserGroupPic(name) &&
      FN_TranFileNameToThumb(type, name, other) == 0)
    STOR_DeleteFile(other);
  if ((row->ulFlags & STOR_DEL_TAR) && FN_TranFileNameToTar(name, other) == 0) {
    STOR_DeleteFile(other);
    STORRemove(STORJoin("/tmp", other));
  }
  // A zero here means the type has no D pictures tied to it.
  if (row->enDNodeType != 0) STORDeleteRelatedDPic(row->enDNodeType, name);
  if (row->ulFlags & STOR_DEL_NOTIFY) STORNotifyDeleteFile(type, name, rec.ulStartTime, rec.ulEndTime);
  return 0;
}
