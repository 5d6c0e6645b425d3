// In-memory files: a small registry of named buffers used as record rings.
//
// The trace print keeps its ring "DebugFile" here. A file is a buffer cut
// into records of MEMFILE_RECORD_SIZE bytes with a write and a read offset
// that wrap at the end, and a count of used bytes. The registry's own list is
// guarded inside; record reads and writes of one file must be serialised by
// its user (the trace lock does that for "DebugFile").
#pragma once

#include <ctime>

#include "runtime/bsp_types.h"

enum : u32 {
  MEMFILE_RECORD_SIZE = 256,  // one record: up to 255 characters and a NUL
  MEMFILE_KIND_OWNED = 1,     // the entry owns its buffer
  MEMFILE_NAME_MAX = 256,
};

struct MEMFILE_S_FILE {
  u32 ulValid;                       // marker of a live entry
  char acName[MEMFILE_NAME_MAX + 1];
  u32 ulKind;
  u32 ulMode;                        // 0 closed, else the mode given at opening
  char* pcBuf;
  u32 ulSize;
  u32 ulWriteOff;
  u32 ulReadOff;
  u32 ulUsed;                        // bytes of records waiting to be read
  time_t tCreated;
  MEMFILE_S_FILE* pNext;
};

// Creates a closed file of `size` bytes (a whole number of records, at least
// two) under a new name. Returns the entry (owned by the registry), or null
// for a bad argument, a name in use or no memory. Freed entries are reused.
MEMFILE_S_FILE* MEMFILE_Create(const char* name, u32 kind, u32 size);

// Opens a file by name with a non-zero mode. Returns it, or null when it is
// missing or already open.
MEMFILE_S_FILE* MEMFILE_Open(const char* name, u32 mode);

// Appends one record holding the first 255 characters of text. Returns 0 when
// written; 1 for an empty text, a closed file, or a full ring (fewer than two
// free records: one record always stays free).
u32 MEMFILE_WriteRecord(MEMFILE_S_FILE* file, const char* text);

// Takes the oldest record into out (at most outSize - 1 characters, always
// terminated). Returns its length, 0 when no record waits.
u32 MEMFILE_ReadRecord(MEMFILE_S_FILE* file, char* out, u32 outSize);

// Records waiting to be read.
u32 MEMFILE_RecordCount(const MEMFILE_S_FILE* file);

// Deletes a file by name: frees an owned buffer and clears the entry for
// reuse. Returns 0, or 1 when no file has that name.
u32 MEMFILE_Delete(const char* name);
