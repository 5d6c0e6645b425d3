// Overlay resource pack reader (see cfg_source.h). The pack is opened once
// at overlay start-up, read whole and closed; nothing stays open.
#include "osd/cfg_source.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

// Looks up named entries of a pack through a handle that wraps one stdio stream. CFG_initSource
// makes the handle, and the lookups need it until CFG_closeSource frees it. Both lookups take one
// path: ReadEntry fetches and checks a table entry, ReadData copies its data block to the heap,
// and FillSource puts the two into the caller's struct. Reads seek to an absolute offset first, so
// they need no fixed order, but they share the stream position and nothing here locks it. A
// successful call does not reset CFG_errno, so the variable may still hold an earlier failure's
// value.
u16 CFG_errno = 0;

namespace {

// Name scrambling table; the pack writer uses the same bytes.
const u8 kScramble[CFG_SCRAMBLE_SIZE] = {0x5A, 0xC3, 0x1E, 0x97, 0x3B, 0xE4, 0x72, 0x0D, 0xA9, 0x46, 0xF1, 0x28,
                                         0x8C, 0x63, 0xD5, 0x19, 0xB7, 0x4E, 0x02, 0xFA, 0x6D, 0x91, 0x35, 0xC8,
                                         0x7F, 0x24, 0xE0, 0x5B, 0x16, 0xAD, 0x83, 0x3E, 0xD9, 0x60, 0x0B};

// Size of the open pack file; 0 when unknown.
u64 FileSize(FILE* f) {
  struct stat st {};
  // With a size of 0, EntrySane refuses entries that have data, so an unknown size fails the read
  // instead of dropping the bound.
  if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<u64>(st.st_size);
}

bool ReadHead(FILE* f, u8* head) { return CFG_fileSeekRead(f, 0, head, CFG_HEAD_SIZE) == 1; }

// The entry's fields agree with the pack: a name that fits its field, a data
// block inside the file, a bitmap that fits its data, a resolution set whose
// counts fit its name tables.
bool EntrySane(const u8* e, u64 fileSize) {
  // EntryName puts its terminator at name[len], so a length above 16 would run past the 17-byte
  // buffers passed to it.
  if (CFG_GetU32(e + CFG_OFF_NAMELEN) > CFG_NAME_SIZE) return false;
  const u64 off = CFG_GetU32(e + CFG_OFF_DATA), len = CFG_GetU32(e + CFG_OFF_LEN);
  // Summed in 64 bits: offset 0xFFFFFFF0 plus length 0x20 is 0x100000010 and is refused, where 32
  // bits would wrap to 0x10 and pass. Without data the offset is not looked at.
  if (len != 0 && off + len > fileSize) return false;
  const u32 type = CFG_GetU32(e + CFG_OFF_TYPE);
  if (type == CFG_TYPE_BMP) {
    // Two bytes per pixel, so 100 x 50 needs 10000 bytes. The 64-bit product keeps large
    // dimensions from wrapping to a small need.
    const u64 need = u64(CFG_GetU16(e + CFG_OFF_BMP_W)) * CFG_GetU16(e + CFG_OFF_BMP_H) * 2;
    if (need > len) return false;
  } else if (type == CFG_TYPE_RESOLUTION) {
    if (CFG_GetU32(e + CFG_OFF_RES_ITEMCNT) > CFG_MAX_ITEMS || CFG_GetU32(e + CFG_OFF_RES_GLYPHCNT) > CFG_MAX_GLYPHS)
      return false;
  }
  return true;
}

// Reads one entry's 420 bytes and checks them; prints the failure.
bool ReadEntry(FILE* f, u32 index, u8* e) {
  // Entry 2 starts at 32 + 420 x 2 = 872. The 64-bit position lets a huge index be refused below
  // instead of wrapping in the cast to a 32-bit offset.
  const u64 at = u64(CFG_HEAD_SIZE) + u64(CFG_ENTRY_SIZE) * index;
  // The order matters: EntrySane runs only once all 420 bytes are in e.
  if (at > 0xFFFFFFFFull || CFG_fileSeekRead(f, static_cast<u32>(at), e, CFG_ENTRY_SIZE) != 1 ||
      !EntrySane(e, FileSize(f))) {
    std::printf("CFG_fileSeekRead failed!");
    return false;
  }
  return true;
}

// Reads the entry's data block into a new buffer (null for no data).
bool ReadData(FILE* f, const u8* e, u8** data) {
  *data = nullptr;
  const u32 len = CFG_GetU32(e + CFG_OFF_LEN);
  if (len == 0) return true;
  // ReadEntry has already held len to the file's size, which also bounds this allocation.
  u8* buf = static_cast<u8*>(std::malloc(len));
  if (!buf) {
    std::printf("[line:%d]malloc failed!\n", __LINE__);
    return false;
  }
  if (CFG_fileSeekRead(f, CFG_GetU32(e + CFG_OFF_DATA), buf, len) != 1) {
    std::printf("[line:%d]fread failed!\n", __LINE__);
    std::free(buf);
    return false;
  }
  *data = buf;
  return true;
}

// The unscrambled, NUL-terminated name of an entry (at most 16 bytes).
void EntryName(const u8* e, char* name) {
  const u32 len = CFG_GetU32(e + CFG_OFF_NAMELEN);
  // Relies on the length check in EntrySane; name needs room for 17 bytes.
  CFG_ScrambleName(e + CFG_OFF_NAME, len, reinterpret_cast<u8*>(name));
  name[len] = '\0';
}

// Takes over data without copying it: from here on the caller's struct holds the only pointer to
// the buffer.
void FillSource(const u8* e, u8* data, CFG_S_SOURCE* out) {
  out->ulType = CFG_GetU32(e + CFG_OFF_TYPE);
  std::memcpy(out->acName, e + CFG_OFF_NAME, CFG_NAME_SIZE);
  out->acName[CFG_NAME_SIZE] = '\0';
  out->ulNameLen = CFG_GetU32(e + CFG_OFF_NAMELEN);
  std::memcpy(out->aucPayload, e + CFG_OFF_PAYLOAD, CFG_PAYLOAD_SIZE);
  out->pData = data;
  // Tied to the pointer, so a null pData comes with length 0.
  out->ulDataLen = data ? CFG_GetU32(e + CFG_OFF_LEN) : 0;
}

// A header count as the signed result; one too large to be one fails.
i32 CountOf(const u8* p) {
  const u32 v = CFG_GetU32(p);
  // Values from 0x80000000 up would turn negative in the cast and could be mistaken for other
  // results, so they all become -1.
  return v > 0x7FFFFFFFu ? -1 : static_cast<i32>(v);
}

bool IsOpen(const CFG_S_HANDLE* h) { return h && h->ulOpen == 1 && h->pFile; }

}  // namespace

// Each byte is widened to u32 before its shift, because a byte of 0x80 or more shifted by 24 would
// not fit a signed int. Bytes A4 01 00 00 give 0x1A4 = 420.
u32 CFG_GetU32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u16 CFG_GetU16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
void CFG_PutU32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
void CFG_PutU16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

// A length above 16 is cut, not refused. Each byte depends only on its own position, so in and out
// may be the same buffer.
void CFG_ScrambleName(const u8* in, u32 len, u8* out) {
  if (len > CFG_NAME_SIZE) len = CFG_NAME_SIZE;
  for (u32 i = 0; i < len; ++i) out[i] = in[i] ^ kScramble[i];
}

i32 CFG_fileSeekRead(FILE* file, u32 offset, void* buffer, u32 size) {
  if (!file || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    std::printf("[line:%d]fseek failed!\n", __LINE__);
    return -1;
  }
  // A short read at the end of the file prints nothing here; callers compare with 1 and so treat 0
  // and -1 alike.
  return std::fread(buffer, 1, size, file) == size ? 1 : 0;
}

i32 CFG_fileSeekWrite(FILE* file, u32 offset, const void* buffer, u32 size) {
  if (!file || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    std::printf("[line:%d]fseek failed!\n", __LINE__);
    return -1;
  }
  if (std::fwrite(buffer, 1, size, file) != size) {
    std::printf("[line:%d]fwrite failed!\n", __LINE__);
    return -1;
  }
  return 1;
}

i32 CFG_initSource(CFG_S_HANDLE** out, const char* path, u32 create) {
  if (!out || !path) return -1;
  auto* h = static_cast<CFG_S_HANDLE*>(std::calloc(1, sizeof(CFG_S_HANDLE)));
  if (!h) {
    std::printf("[line:%d]malloc failed!\n", __LINE__);
    return -1;
  }
  // Paths longer than 15 characters are cut; calloc's zeros supply the terminator. The file is
  // opened by the full path, not by this copy.
  std::strncpy(h->acName, path, sizeof h->acName - 1);
  h->ulCapacity = CFG_CAPACITY;
  // Creating truncates a file that already exists at the path.
  h->pFile = std::fopen(path, create == 0 ? "r" : "wb+");
  if (!h->pFile) {
    std::printf("[line:%d]fopen failed!\n", __LINE__);
    std::free(h);
    return -1;
  }
  if (create != 0) {
    u8 head[CFG_HEAD_SIZE] = {0};
    // The capacity is the only non-zero field of a new header, so the counts at 20, 24 and 28
    // start at 0.
    CFG_PutU32(head + 16, CFG_CAPACITY);
    if (CFG_fileSeekWrite(h->pFile, 0, head, CFG_HEAD_SIZE) != 1) {
      std::printf("[line:%d]fwrite failed!\n", __LINE__);
      std::fclose(h->pFile);
      std::free(h);
      return -1;
    }
  }
  h->ulOpen = 1;
  *out = h;
  return 0;
}

// Buffers handed out as pData are separate allocations and outlive the handle.
void CFG_closeSource(CFG_S_HANDLE* handle) {
  if (!handle) return;
  if (handle->pFile) std::fclose(handle->pFile);
  std::free(handle);
}

i32 CFG_getSourceNum(CFG_S_HANDLE* handle) {
  u8 head[CFG_HEAD_SIZE];
  if (!IsOpen(handle)) {
    CFG_errno = 0;
    return -1;
  }
  if (!ReadHead(handle->pFile, head)) return -1;
  return CountOf(head + 20);
}

i32 CFG_getSourceNumByType(CFG_S_HANDLE* handle, u32 type) {
  u8 head[CFG_HEAD_SIZE];
  if (!IsOpen(handle)) {
    CFG_errno = 0;
    return -1;
  }
  if (type > CFG_TYPE_RESOLUTION || !ReadHead(handle->pFile, head)) return -1;
  // The type was limited to 0 or 1 above, so the second offset stands for resolution sets only.
  return CountOf(head + (type == CFG_TYPE_BMP ? 24 : 28));
}

i32 CFG_getSourceByIndex(CFG_S_HANDLE* handle, u32 index, CFG_S_SOURCE* out) {
  if (!IsOpen(handle)) {
    std::printf("Error: need initial!");
    CFG_errno = 0;
    return -1;
  }
  if (!out) return -1;
  u8 e[CFG_ENTRY_SIZE];
  u8* data = nullptr;
  // Both reads finish before out is touched, so a failure leaves the caller's struct as it was.
  if (!ReadEntry(handle->pFile, index, e) || !ReadData(handle->pFile, e, &data)) return -1;
  FillSource(e, data, out);
  // Has to follow FillSource, which copies the stored, still scrambled name into the same field.
  EntryName(e, out->acName);
  return 0;
}

// Scans from entry 0 and checks each entry it passes, so a damaged entry ahead of the wanted one
// fails the search too. The comparison is exact, including case.
i32 CFG_getSourceByName(CFG_S_HANDLE* handle, const char* name, CFG_S_SOURCE* out) {
  if (!IsOpen(handle)) {
    std::printf("[line:%d] failed!\n", __LINE__);
    CFG_errno = 0;
    return -1;
  }
  if (!name || !out) return -1;
  u8 head[CFG_HEAD_SIZE];
  if (!ReadHead(handle->pFile, head)) return -1;
  const u32 count = CFG_GetU32(head + 20);
  u8 e[CFG_ENTRY_SIZE];
  char entryName[CFG_NAME_SIZE + 1];
  bool found = false;
  for (u32 i = 0; i < count; ++i) {
    // A table shorter than its count ends the scan.
    if (!ReadEntry(handle->pFile, i, e)) return -1;
    EntryName(e, entryName);
    if (std::strcmp(entryName, name) == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    // Set only after the whole table was scanned without a match; a failed read returns earlier
    // and leaves the old value.
    CFG_errno = 1;
    return -1;
  }
  if (CFG_GetU32(e + CFG_OFF_LEN) == 0) {
    std::printf("[%s][%d] source.len 0!\n", __func__, __LINE__);
    return -1;
  }
  u8* data = nullptr;
  if (!ReadData(handle->pFile, e, &data)) return -1;
  FillSource(e, data, out);
  return 0;
}
