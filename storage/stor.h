// The storage manager. Files on the card are never grown: every file is
// created at its final size in a pool of placeholder files, renamed into
// use, rewritten in place and returned to its pool when deleted. The data
// length of a file stands in an 8-byte trailer at its end ("ZZZZ" marker and
// the length, little-endian); a file without the marker counts as full.
//
// At each mount storage starts: a quick scan enters the first ten files of
// each directory into the file index (db_hash.h) so that recording may
// begin, then the storage pool runs the full scan and pre-creates the pool
// files by the card's free space. Photos taken close together are grouped
// into event clips (index entries cut from the loop video on demand).
//
// Names handed to these functions are bare file names; every one is
// recognised by the file-name rules (stor_filename.h) before it is used in
// a path. Paths are device paths ("/mnt/sd/..."), mapped by the board layer.
#pragma once

#include <cstdio>

#include "runtime/bsp_types.h"
#include "storage/db_hash.h"
#include "storage/stor_filename.h"

enum : u32 {
  STOR_POOL_NUM = 13,
  STOR_NO_POOL = 13,
  STOR_DIR_NUM = 25,
  STOR_TYPE_NUM = 48,
  STOR_PATH_LEN = 64,
  STOR_RESERVED_KB = 524288,  // card space pre-creation never takes
  STOR_TRAILER_MARK = 0x5A5A5A5A,
};

// Flags of a file type: what STOR_DeleteFile does besides forgetting it.
enum : u32 {
  STOR_DEL_THUMB = 0x01,
  STOR_DEL_TAR = 0x02,
  STOR_DEL_NOTIFY = 0x04,
  STOR_DEL_TO_D = 0x08,
  STOR_DEL_TO_POOL = 0x10,
  STOR_DEL_REMOVE = 0x20,
};

struct STOR_S_FILE_TYPE {
  u32 enFileType;
  u32 enNodeType;  // DB_E_NODE_BUTT: not indexed
  u32 ulPool;      // STOR_NO_POOL for event clips
  u32 ulFileSize;  // KB
  const char* pcDir;
  const char* pcPoolDir;
  u32 enPoolNodeType;
  u32 enDNodeType;
  u32 ulFlags;
};

typedef int (*STOR_PF_SCAN_FILTER)(const struct dirent*);

struct STOR_S_FILE_DIR {
  u32 bEnable;
  u32 bScanAll;
  char szPath[STOR_PATH_LEN];
  u32 bTmpDir;
  u32 ulPool;
  u32 ulFileSize;
  u32 ulShare;
  u32 ulMaxFileNum;
  u32 ulFollowPool;
  STOR_PF_SCAN_FILTER pfFilter;
};

struct STOR_S_TMP_CTRL {
  u32 bEnable;
  u32 ulFileNum;
  u32 ulNeedCreate;
  u32 ulTarget;
  u32 ulDirIndex;
  char szPath[STOR_PATH_LEN];
  u32 enNodeType;
  u32 enFileType;
  u32 ulField2;
  u32 ulField3;
  u32 ulFileSize;
};

// What the storage manager tells the recording centre (and through it the
// app). An empty slot is skipped.
struct STOR_S_CALLBACK_TBL {
  void (*pfnAddFile)(const DB_S_FILE_NODE_INFO* node, u32 delaySeconds);
  void (*pfnDeleteFile)(const DB_S_FILE_NODE_INFO* node, u32 reserved);
  void (*pfnReserved)();
  void (*pfnStartFlushPicTimer)(u32 nodeType);
  void (*pfnStopFlushPicTimer)(u32 nodeType);
  void (*pfnFormatResult)(u32 result);
  void (*pfnPrecreateStart)();
  void (*pfnPrecreateStop)();
  u32 (*pfnGetRelatedVideoDuration)();
};

extern const STOR_S_FILE_TYPE m_astFileTypeTbl[STOR_TYPE_NUM];
extern STOR_S_FILE_DIR m_astFileDirTbl[STOR_DIR_NUM];
extern STOR_S_TMP_CTRL m_astFileTmpCtrlTbl[STOR_POOL_NUM];
extern STOR_S_CALLBACK_TBL m_stStorCallbackTbl;

// Tables, callbacks, file operations (the storage manager's interface).
u32 STOR_ModuleInit();
i32 STOR_RegisterCallback(const STOR_S_CALLBACK_TBL* table);
// Opens the file of that name for writing ("rb+", at 0), taking a pool file
// when it does not exist yet; capacity = its type's size in bytes - 8.
FILE* STOR_OpenFile(const char* name, u32* capacity);
i32 STOR_RenameFile(const char* oldName, const char* newPath);
i32 STOR_DeleteFile(const char* name);
i32 STOR_GetFilePath(const char* name, char* path);
i32 STOR_SetFileLen(FILE* stream, u32 length);
u32 STOR_GetFileLen(FILE* stream);
i32 STOR_UpdateUsedNumByName(const char* name, u32 value);
u32 STOR_IsWaitPreCreate();
u32 STOR_GetTmpFileSize(u32 pool);
i32 STORTranStorIndexByFileName(const char* name);
i32 STORTranDbNodeTimeByFileName(const char* name, DB_S_FILE_NODE_INFO* out);
i32 STORCreateFileName(u32 pool, u32 time, char* name);
i32 STORCreateFileByFixedSize(const char* path, u64 bytes);
i32 STORCreateBackupFileByFixedSize(const char* path, u64 bytes);
i32 STORNotifyDeleteFile(u32 fileType, const char* name, u32 start, u32 end);

// Scans, entering files, recycling and copies.
i32 STOR_MainStartup();
void STOR_MainStop();
// Storage follows the card from a card-state observer (which may not wait on
// the disk agent): on the storage pool, a mounted card is started up and one
// that is gone is stopped. afterFormat 1: the mount ended a user format, so
// the fresh card is not formatted a second time.
void STOR_FollowCard(u32 afterFormat);
i32 STOR_InsertDbNodeByName(const char* name, u32 quiet);
i32 STOR_InsertFileByName(const char* name);
i32 STORInsertTempDbNodeByName(const char* name);
i32 STORNoEndVideoFileAddDuration(const char* name, u32 quiet);
i32 STOR_FlushPictureNode(u32 nodeType);
i32 STOR_CopyFile(const char* source, const char* name);
i32 STOR_CopyPartFile(const char* source, const char* name, u32 offset, u32 length);
i32 STORCheckGEvent(u32 front);
i32 STORDeleteRelatedDPic(u32 nodeType, const char* related);
i32 STOR_CheckFileExistByReaddir(const char* text, const char* dir, const char* name);
i32 STORGetGPicNum(u32 front);
i32 STORCheckSysTime();
i32 STORPreCreateFile();

// How a backup-storage video is queued for its copy to the card (the SD
// writer registers its queue); without one the storage pool copies it.
typedef i32 (*STOR_PF_QUEUE_COPY)(const char* sourcePath, const char* destinationName);
void STOR_SetCopyQueue(STOR_PF_QUEUE_COPY queue);

// The boot steps of the disk agent and the card observer that starts and
// stops storage on later mounts.
void STOR_RegisterBootSteps();
