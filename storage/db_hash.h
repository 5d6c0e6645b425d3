// The in-memory file index: everything known about the files on the card,
// in a fixed table of 4001 buckets (with chained overflow nodes) and one
// start-time-ordered list per node type. The card scan fills it at mount;
// every later change of a file goes through it; recycling, the app's file
// lists, event clips and photo groups are answered from it.
//
// One lock guards the whole index; every operation holds it throughout.
// Bucket 0 holds the backup-storage videos (names beginning with "F" and
// node types 7 to 10) and survives DB_FreeHashTbl, so the backup storage
// stays known across card changes.
//
// Videos are kept under their index name (no length token) and handed out
// with the token restored from their times.
#pragma once

#include "runtime/bsp_types.h"

enum DB_E_NODE : u32 {
  DB_E_NODE_VIDEO_BIG = 1,
  DB_E_NODE_VIDEO_AUX_BIG = 2,
  DB_E_NODE_VIDEO_TMP_BIG = 3,
  DB_E_NODE_VIDEO_MAIN_BACKUP = 4,
  DB_E_NODE_VIDEO_AUX_BACKUP = 5,
  DB_E_NODE_VIDEO_TMP_BACKUP = 6,
  DB_E_NODE_VIDEO_MAIN_F_BACKUP = 7,
  DB_E_NODE_VIDEO_AUX_F_BACKUP = 8,
  DB_E_NODE_VIDEO_TMP_F_BACKUP = 9,
  DB_E_NODE_V_TMP_F_AUX_BACKUP = 10,
  DB_E_NODE_TMP_PIC = 11,
  DB_E_NODE_N_MAIN_PIC = 12,
  DB_E_NODE_N_MAIN_PIC_D = 13,
  DB_E_NODE_N_AUX_PIC = 14,
  DB_E_NODE_N_AUX_PIC_D = 15,
  DB_E_NODE_G_MAIN_PIC = 16,
  DB_E_NODE_G_MAIN_PIC_D = 17,
  DB_E_NODE_G_AUX_PIC = 18,
  DB_E_NODE_G_AUX_PIC_D = 19,
  DB_E_NODE_N_MAIN_RELATIVE_VIDEO = 20,
  DB_E_NODE_N_AUX_RELATIVE_VIDEO = 21,
  DB_E_NODE_G_MAIN_RELATIVE_VIDEO = 22,
  DB_E_NODE_G_AUX_RELATIVE_VIDEO = 23,
  DB_E_NODE_GPX_D = 24,
  DB_E_NODE_GPX = 25,
  DB_E_NODE_TMP_GPX = 26,
  DB_E_NODE_GPX_TAR = 27,
  DB_E_NODE_GPX_TMP_TAR = 28,
  DB_E_NODE_TIMELAPSE_MAIN_VIDEO = 29,
  DB_E_NODE_TIMELAPSE_AUX_VIDEO = 30,
  DB_E_NODE_THUMBNAIL_TMP_TAR = 31,
  DB_E_NODE_THUMBNAIL_TMP_PIC = 32,
  DB_E_NODE_SPORT = 33,
  DB_E_NODE_TMP_SPORT = 34,
  DB_E_NODE_BUTT = 35,  // no node type
};

enum : u32 {
  DB_NAME_LEN = 64,
  DB_HASH_BUCKETS = 4001,
  DB_LIST_NUM = 35,
  DB_CLIP_FILE_LEN = 10485760,  // the length an event clip is recorded with (KB)
  DB_DUMP_SIZE = 1024 * 1024,   // text buffer of the debug dumps
};

// A node as it is passed in and out.
struct DB_S_FILE_NODE_INFO {
  u32 enNodeType;
  char szFileName[DB_NAME_LEN];
  char szRelatedName[DB_NAME_LEN];
  u32 ulRelatedNum;  // nodes naming this one as their related file
  u32 ulStartTime;   // UTC seconds
  u32 ulEndTime;
  u32 ulFileLen;  // KB; 0 unknown
};

// Mask bits of DB_S_NODE_UPDATE.
enum : u32 {
  DB_UPDATE_RELATED_NAME = 1,
  DB_UPDATE_RELATED_NUM = 2,
  DB_UPDATE_START = 4,
  DB_UPDATE_END = 8,
  DB_UPDATE_LEN = 16,
};

struct DB_S_NODE_UPDATE {
  u32 ulMask;
  char szRelatedName[DB_NAME_LEN];
  u32 ulRelatedNum;
  u32 ulStartTime;
  u32 ulEndTime;
  u32 ulFileLen;
};

// One node of the table (bucket slot or chained node).
struct DB_S_HASH_NODE {
  char szFileName[DB_NAME_LEN];
  char szRelatedName[DB_NAME_LEN];
  u32 ulRelatedNum;
  u32 ulHashKey;
  u32 ulStartTime;
  u32 ulEndTime;
  u32 ulFileLen;
  u32 ulUsedNum;   // readers holding the file (downloads, renames, recording)
  u32 enNodeType;  // 0: slot empty
  DB_S_HASH_NODE* pNext;
};

extern DB_S_HASH_NODE m_astHashTbl[DB_HASH_BUCKETS];
extern u32 m_bDbTableInit;

typedef i32 (*DB_PF_NODE_CALLBACK)(const DB_S_FILE_NODE_INFO* node, UPTR arg);
typedef i32 (*DB_PF_BATCH_CALLBACK)(const DB_S_FILE_NODE_INFO* node, char* text);
// Receives an array of count records (null when 0) that it must free().
typedef void (*DB_PF_RECORD_TABLE_CALLBACK)(DB_S_FILE_NODE_INFO* records, u32 count, UPTR arg);

// 0, or minus the number of lists that could not be made.
i32 DB_InitHashTbl();
// Forgets the card's files; bucket 0 and the lists 7 to 10 stay.
i32 DB_FreeHashTbl();
// The bucket of a name; -1 for null.
i32 DBHashCode(const char* name);

i32 DB_InsertHashNode(const DB_S_FILE_NODE_INFO* record);
i32 DB_DeleteHashNode(const char* name);
i32 DB_UpdateHashNodeByName(const char* name, const DB_S_NODE_UPDATE* update);
// Raises (raise != 0) or lowers (not below 0) the node's use counter.
i32 DB_UpdateUsedNumByName(const char* name, u32 raise);
i32 DB_QueryHashNodeByName(const char* name, DB_S_FILE_NODE_INFO* out);
i32 DB_QueryHashNodeByRelatedName(u32 type, const char* related, DB_S_FILE_NODE_INFO* out);
i32 DB_QueryHashNodeByMinTime(u32 type, DB_S_FILE_NODE_INFO* out);
i32 DB_QueryNodeByMaxTime(u32 type, DB_S_FILE_NODE_INFO* out);
i32 DB_QueryNodeBySecondMaxTime(u32 type, DB_S_FILE_NODE_INFO* out);
// The oldest node of the type that no reader holds (use counter 0).
i32 DB_QueryUnusedNodeByMinTime(u32 type, DB_S_FILE_NODE_INFO* out);
i32 DB_QueryNodeByDuration(u32 type, DB_PF_NODE_CALLBACK callback, u32 from, u32 to, UPTR arg);
i32 DB_QueryBatchNodeByOrder(u32 type, u32 count, DB_PF_BATCH_CALLBACK callback, char* text);
i32 DB_QueryRecordTable(u32 type, DB_PF_RECORD_TABLE_CALLBACK callback, UPTR arg);
i32 DB_GetFileNumByType(u32 type);
// The node to recycle for a pool: file name (length token restored for a
// finished video) and index name. A node is free when no reader and no
// other node holds it and, for a loop recording, no event clip's span
// touches it. -1 for a pool above 12 or none free.
i32 DB_QueryMinFreeNode(u32 pool, char* fileName, char* indexName);

// Debug dumps into text (DB_DUMP_SIZE bytes, terminated, cut to fit).
i32 DB_QueryHashTableInfo(char* text);
i32 DB_QueryFileListInfo(u32 type, char* text);

// The "hash" debug-shell group.
void DB_HashRegisterDebugCmd();
