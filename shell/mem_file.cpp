// In-memory files: named record rings kept in a list of reusable entries.
#include "shell/mem_file.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Keeps named ring buffers in a linked list whose entries are never unlinked, only marked free and
// reused. A file is created closed, must be opened before records move, and goes back to closed
// only by being deleted. The list lock covers create, open and delete; record calls work on the
// entry without it.
constexpr u32 kValid = 0x4D46494Cu;  // "MFIL"

std::mutex g_listLock;
MEMFILE_S_FILE* m_pFileListHead = nullptr;

// The caller holds g_listLock. Freed entries stay in the list, so the marker is tested before the
// name.
MEMFILE_S_FILE* FindLocked(const char* name) {
  for (MEMFILE_S_FILE* f = m_pFileListHead; f; f = f->pNext)
    if (f->ulValid == kValid && std::strcmp(f->acName, name) == 0) return f;
  return nullptr;
}

}  // namespace

MEMFILE_S_FILE* MEMFILE_Create(const char* name, u32 kind, u32 size) {
  if (!name || !*name || std::strlen(name) > MEMFILE_NAME_MAX || kind != MEMFILE_KIND_OWNED ||
      size < 2 * MEMFILE_RECORD_SIZE || size % MEMFILE_RECORD_SIZE != 0)
    return nullptr;
  std::lock_guard<std::mutex> l(g_listLock);
  if (FindLocked(name)) return nullptr;
  char* buf = static_cast<char*>(std::calloc(1, size));
  if (!buf) return nullptr;
  // Looks for a freed entry first; a new one is allocated only when all are live.
  MEMFILE_S_FILE* f = m_pFileListHead;
  while (f && f->ulValid == kValid) f = f->pNext;
  if (!f) {
    f = static_cast<MEMFILE_S_FILE*>(std::calloc(1, sizeof(MEMFILE_S_FILE)));
    if (!f) {
      std::free(buf);
      return nullptr;
    }
    f->pNext = m_pFileListHead;
    m_pFileListHead = f;
  }
  // The link must survive the clearing, or the rest of the list would be lost.
  MEMFILE_S_FILE* next = f->pNext;
  std::memset(f, 0, sizeof(*f));
  f->pNext = next;
  std::strcpy(f->acName, name);
  f->ulKind = kind;
  f->pcBuf = buf;
  f->ulSize = size;
  f->tCreated = std::time(nullptr);
  f->ulValid = kValid;
  return f;
}

MEMFILE_S_FILE* MEMFILE_Open(const char* name, u32 mode) {
  if (!name || mode == 0) return nullptr;
  std::lock_guard<std::mutex> l(g_listLock);
  MEMFILE_S_FILE* f = FindLocked(name);
  if (!f || f->ulMode != 0) return nullptr;
  f->ulMode = mode;
  return f;
}

u32 MEMFILE_WriteRecord(MEMFILE_S_FILE* file, const char* text) {
  if (!file || file->ulValid != kValid || file->ulMode == 0 || !text || !*text) return 1;
  // One record stays free: with 1024 bytes, writes pass at 0, 256 and 512 used and are refused at
  // 768. Create's two-record minimum keeps the subtraction from wrapping.
  if (file->ulUsed >= file->ulSize - MEMFILE_RECORD_SIZE) return 1;
  char* rec = file->pcBuf + file->ulWriteOff;
  size_t n = strnlen(text, MEMFILE_RECORD_SIZE - 1);
  std::memcpy(rec, text, n);
  rec[n] = '\0';
  file->ulWriteOff = (file->ulWriteOff + MEMFILE_RECORD_SIZE) % file->ulSize;
  file->ulUsed += MEMFILE_RECORD_SIZE;
  return 0;
}

u32 MEMFILE_ReadRecord(MEMFILE_S_FILE* file, char* out, u32 outSize) {
  if (!out || outSize == 0) return 0;
  out[0] = '\0';
  if (!file || file->ulValid != kValid || file->ulMode == 0 || file->ulUsed == 0) return 0;
  const char* rec = file->pcBuf + file->ulReadOff;
  size_t n = strnlen(rec, MEMFILE_RECORD_SIZE - 1);
  // A small out buffer shortens the text, yet the whole record is consumed below, so the cut part
  // cannot be read later.
  if (n > outSize - 1) n = outSize - 1;
  std::memcpy(out, rec, n);
  out[n] = '\0';
  file->ulReadOff = (file->ulReadOff + MEMFILE_RECORD_SIZE) % file->ulSize;
  file->ulUsed -= MEMFILE_RECORD_SIZE;
  return static_cast<u32>(n);
}

u32 MEMFILE_RecordCount(const MEMFILE_S_FILE* file) {
  return file ? file->ulUsed / MEMFILE_RECORD_SIZE : 0;
}

u32 MEMFILE_Delete(const char* name) {
  if (!name) return 1;
  std::lock_guard<std::mutex> l(g_listLock);
  MEMFILE_S_FILE* f = FindLocked(name);
  if (!f) return 1;
  if (f->ulKind == MEMFILE_KIND_OWNED) std::free(f->pcBuf);
  MEMFILE_S_FILE* next = f->pNext;
  std::memset(f, 0, sizeof(*f));
  // The entry stays linked with its marker zeroed, which is what lets MEMFILE_Create pick it up
  // again.
  f->pNext = next;
  return 0;
}
