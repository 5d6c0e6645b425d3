// What the storage manager's files share among themselves.
#pragma once

#include <atomic>
#include <string>

#include "runtime/bsp_types.h"
#include "runtime/com_threadpool.h"
#include "storage/stor.h"

extern COM_S_THREAD_POOL* m_hSTORThreadPool;
extern std::atomic<u32> m_bStorThreadPause;
extern std::atomic<u32> m_bStorThreadNeedCancel;
extern std::atomic<u32> m_bStorThreadIsDoing;
extern std::atomic<u32> m_bStorWaitPreCreate;
extern std::atomic<u32> m_bStorBackupInit;

// The row of a file type, or null.
const STOR_S_FILE_TYPE* STORFindType(u32 fileType);
// Parses a bare name and finds its row; null (traced) when either fails.
const STOR_S_FILE_TYPE* STORRowOfName(const char* name, FN_S_FILE_INFO* info, const char* caller, int line);

// dir + "/" + name.
std::string STORJoin(const char* dir, const char* name);
// True when the device path exists.
bool STORExists(const std::string& path);
// Size of a device path in KB (0 when missing).
u32 STORSizeKb(const std::string& path);
// The length its trailer gives a file (0: none, or more than the file
// holds); *size gets the file's size.
u32 STORTrailerLen(const std::string& path, u64* size);
// A finished file shorter than its type's size that carries its data length
// in its trailer: cut to its data by older firmware (the trailer right
// behind the data), or a recording whose pool file, cut by older firmware,
// could not get its size back (the trailer ends a free box that runs from
// the data's end to the file's).
bool STORIsClosedCutFile(const std::string& path, u32 rowKb);
// Gives an open card file its type's pre-allocated size when it is shorter
// (a pool file cut by older firmware); 0, or -1 when the card has no room.
i32 STORRestoreFileSize(FILE* stream, u32 rowKb);
// Removes the length trailer a reused file still carries; 0 or -1.
i32 STORClearFileLen(FILE* stream);
// Moves a file without ever replacing another one: 0, or -1 (traced) when
// the destination exists or the move fails.
i32 STORMoveNoReplace(const std::string& from, const std::string& to);
// Removes a file in-process; 0 or -1.
i32 STORRemove(const std::string& path);
// Sleeps, in milliseconds.
void STORSleep(u32 ms);

// Field 1 of a name as UTC seconds (local time), plus field 2; -1 (traced)
// when the text is no valid time.
i32 STORNameStart(const FN_S_FILE_INFO& info, u32* start, const char* name, const char* caller, int line);

// Enters a record: photos with a related name go to the photo grouping.
i32 STORInsertDbNode(DB_S_FILE_NODE_INFO* record, u32 videoStart, u32 quiet);
// Pending photo groups (stor_pic.cpp).
bool STORIsPicInGroup(const char* name);
i32 STORSetGroupPicName(const char* name, const char* dName);
// True when name is the first pending photo of the front or rear user group.
bool STORIsFirstUserGroupPic(const char* name);
void STORClearPicGroups();

// Scans the backup storage once (module 8) and fills its pools.
void STORScanBackupFileDirectory();
// Queues the copy of the backup storage's videos to the card.
void STORBackupFile();
