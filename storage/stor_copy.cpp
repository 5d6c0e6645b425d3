// Copies into pool files: a whole file, or one byte range of it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/plat_card.h"
#include "runtime/bsp_file.h"
#include "shell/trace.h"
#include "storage/stor_internal.h"

namespace {

constexpr u32 kCopyBlock = 16384;

u64 HostSize(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// Copies len bytes at the streams' positions in 16 KiB blocks, pausing 5 ms
// after each block so the recorder keeps the card.
bool CopyBlocks(FILE* from, FILE* to, u64 len) {
  std::vector<char> buf(kCopyBlock);
  while (len) {
    size_t n = static_cast<size_t>(std::min<u64>(len, kCopyBlock));
    if (std::fread(buf.data(), 1, n, from) != n || !PLAT_CardFwrite(to, buf.data(), n)) return false;
    len -= n;
    STORSleep(5);
  }
  return true;
}

}  // namespace

i32 STOR_CopyFile(const char* source, const char* name) {
  if (!source || !name) return -1;
  FILE* from = BSP_FopenRegular(source, "rb");
  if (!from) {
    TracePrintf("[%s][%d] open file(%s) fail\n", __FUNCTION__, __LINE__, source);
    return -1;
  }
  const u64 size = HostSize(from);
  u32 capacity = 0;
  // A source too small to hold data takes no pool file.
  FILE* to = size > 9 ? STOR_OpenFile(name, &capacity) : nullptr;
  if (!to) {
    if (size <= 9) TracePrintf("[%s][%d] filesize1(%d), filesize2(%d) error!\n", __FUNCTION__, __LINE__,
                               static_cast<u32>(size), capacity);
    else TracePrintf("[%s][%d] open file(%s) fail\n", __FUNCTION__, __LINE__, name);
    std::fclose(from);
    return -1;
  }
  const u64 len = std::min<u64>(size, capacity);
  bool ok = STORClearFileLen(to) == 0 && std::fseek(to, 0, SEEK_SET) == 0 && CopyBlocks(from, to, len) &&
            STOR_SetFileLen(to, static_cast<u32>(len)) == 0;
  std::fclose(from);
  ok = std::fclose(to) == 0 && ok;
  STORSleep(5);
  return ok ? 0 : -1;
}

i32 STOR_CopyPartFile(const char* source, const char* name, u32 offset, u32 length) {
  if (!source || !name) return -1;
  FN_S_FILE_INFO info;
  const STOR_S_FILE_TYPE* row = STORRowOfName(name, &info, __FUNCTION__, __LINE__);
  if (!row || !row->pcDir) return -1;
  const std::string path = STORJoin(row->pcDir, name);
  u32 capacity = row->ulFileSize * 1024 - 8;
  FILE* to = STORExists(path) ? BSP_FopenRegular(path, "rb+") : STOR_OpenFile(name, &capacity);
  FILE* from = BSP_FopenRegular(source, "rb");
  const u64 size = from ? HostSize(from) : 0;
  if (!to || !from || size <= 9) {
    TracePrintf("[%s][%d] open file(%s) fail\n", __FUNCTION__, __LINE__, name);
    if (to) std::fclose(to);
    if (from) std::fclose(from);
    STOR_DeleteFile(name);
    return -1;
  }
  const u64 end = std::min<u64>(size, capacity);
  bool ok = true;
  if (offset < end) {
    const u64 len = std::min<u64>(length, end - offset);
    TracePrintf("[%s][%d] open new file(%s) ; ulOffset %d ulCopyLen %d\n", __FUNCTION__, __LINE__, name, offset,
                static_cast<u32>(len));
    // The copy carries its length only once whole: a copy cut short (the
    // card pulled between two parts) is no file to keep, and a reused file
    // must not pass for one by the trailer it still has.
    ok = (offset != 0 || STORClearFileLen(to) == 0) && fseeko(from, offset, SEEK_SET) == 0 &&
         fseeko(to, offset, SEEK_SET) == 0 && CopyBlocks(from, to, len) &&
         (offset + len < end || STOR_SetFileLen(to, static_cast<u32>(end)) == 0);
  }
  std::fclose(from);
  ok = std::fclose(to) == 0 && ok;
  return ok ? 0 : -1;
}
