// Long-video and locked-file selection: a lock name "L_<14-digit local
// time>_<seconds>[extension]" names a span of recorded time; the selection
// lists the recordings that overlap it, each with the part of the span
// inside it in ms from the recording's start (scaled for time-lapse files),
// sorted by time. The time-range download hands the list to the recombiner
// (mp4/mp4_dec.h); the app's lock commands check a span with it.
#pragma once

#include "mp4/mp4_dec.h"
#include "runtime/bsp_types.h"

enum : i32 {
  MMC_LOCK_BAD_NAME = -5,
  MMC_LOCK_NO_MEMORY = -6,
  MMC_LOCK_NOT_FOUND = -7,  // no recording overlaps the span
  MMC_LOCK_IN_USE = -8,     // unlock refused: recordings of the span exist
};

// Start and end (UTC seconds) of a lock name. 0, or -5 for a null name, a
// length outside 21..30, a name not of the lock form or a time that does
// not convert.
i32 MMCParseLockName(const char* pszName, u32* pulStart, u32* pulEnd);
// The recordings overlapping the span of a lock name into *pList (full
// device paths when bPaths is 1, bare names when 0), and the number of
// front time-lapse entries. 0; -5 bad name; -6 out of memory; -7 none.
i32 MMC_GetLongVideoFiles(const char* pszLockName, MP4_FILE_LIST* pList, u32 bPaths, u32* pulTimeLapseNum);
void MMC_FreeLongVideoFiles(MP4_FILE_LIST* pList);
// Sorts a list of full paths by the time in their names (bare names keep
// their order). 0, or -5 for a null list.
i32 mmc_VedioFilesListSort(MP4_FILE_LIST* pList);
// 0 when recordings cover the span; -5, -6, -7 as the selection.
i32 MMC_InsertLockFile(const char* pszLockName);
// 0 when the lock is gone (also when no recording overlapped it); -5 bad
// name; -8 when recordings of the span still exist.
i32 MMC_DeleteLockFile(const char* pszLockName);
