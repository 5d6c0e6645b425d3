// The storage manager's tables (file types, directories, pools), its
// callback table and start-up.
#include <cstring>

#include "runtime/com_threadpool.h"
#include "shell/trace.h"
#include "storage/diska.h"
#include "storage/stor.h"
#include "storage/stor_entry.h"
#include "storage/stor_internal.h"
#include "sysm/sysm_model.h"
#include "sysm/sysm_peers.h"

namespace {

// In the type table N fills a node column that has no node to name. X below does the same for the
// pool column of the clip types, and it also fills the ninth column of most directory rows.
constexpr u32 N = DB_E_NODE_BUTT;
constexpr u32 X = STOR_NO_POOL;
// The folder constants feed the type table, while the directory and pool tables spell the same
// paths out as literals. A folder that moves has to be changed in both places, or the tables stop
// agreeing.
const char* const kVideo = "/mnt/sd/DCIM/200video";
const char* const kVideoRear = "/mnt/sd/DCIM/200video/rear";
const char* const kVideoTmp = "/mnt/sd/DCIM/200video/tmp";
const char* const kBackup = "/mnt/sd/DCIM/200video/backup";
const char* const kBackupRear = "/mnt/sd/DCIM/200video/backup/rear";
const char* const kBackupTmp = "/mnt/sd/DCIM/200video/backup/tmp";
const char* const kPhoto = "/mnt/sd/DCIM/201photo";
const char* const kPhotoRear = "/mnt/sd/DCIM/201photo/rear";
const char* const kPhotoTmp = "/mnt/sd/DCIM/201photo/tmp";
const char* const kThumb = "/mnt/sd/DCIM/202thumb";
const char* const kThumbRear = "/mnt/sd/DCIM/202thumb/rear";
const char* const kThumbTmp = "/mnt/sd/DCIM/202thumb/tmp";
const char* const kTar = "/mnt/sd/DCIM/202thumb/tar";
const char* const kTarRear = "/mnt/sd/DCIM/202thumb/tar/rear";
const char* const kTarTmp = "/mnt/sd/DCIM/202thumb/tar/tmp";
const char* const kGps = "/mnt/sd/DCIM/203gps";
const char* const kGpsTmp = "/mnt/sd/DCIM/203gps/tmp";
const char* const kGit = "/mnt/sd/DCIM/203gps/tar";
const char* const kGitTmp = "/mnt/sd/DCIM/203gps/tar/tmp";
const char* const kSport = "/mnt/sd/DCIM/206sport";
const char* const kSportTmp = "/mnt/sd/DCIM/206sport/tmp";

}  // namespace

// The first number of a row is also its position, so row 18 starts with 18; keep it so when adding
// types. The third number is a row of m_astFileTmpCtrlTbl: type 5 names pool 6, whose folder is
// the same thumb/tmp and whose size is the same 32. Types 34, 36, 38 and 40 have no pool and no
// folder, so code that uses those columns must expect X and null.
const STOR_S_FILE_TYPE m_astFileTypeTbl[STOR_TYPE_NUM] = {
    {0, 3, 0, 153600, kVideoTmp, nullptr, N, 0, 0x20},
    {1, 6, 1, 20480, kBackupTmp, nullptr, N, 0, 0x20},
    {2, 9, 2, 20480, "/backup/tmp", nullptr, N, 0, 0x20},
    {3, 10, 3, 10240, "/backup/tmp/aux", nullptr, N, 0, 0x20},
    {4, 11, 4, 1536, kPhotoTmp, nullptr, N, 0, 0x20},
    {5, 32, 6, 32, kThumbTmp, nullptr, N, 0, 0x20},
    {6, 31, 5, 256, kTarTmp, nullptr, N, 0, 0x20},
    {7, 26, 7, 352, kGpsTmp, nullptr, N, 0, 0x20},
    {8, 28, 8, 5120, kGitTmp, nullptr, N, 0, 0x20},
    {9, 34, 9, 64, kSportTmp, nullptr, N, 0, 0x20},
    {10, 1, 0, 153600, kVideo, kVideoTmp, 3, 0, 0x16},
    {11, 2, 0, 153600, kVideoRear, kVideoTmp, 3, 0, 0x16},
    {12, 4, 1, 20480, kBackup, kBackupTmp, 6, 0, 0x10},
    {13, 5, 1, 20480, kBackupRear, kBackupTmp, 6, 0, 0x10},
    {14, 7, 2, 20480, "/backup", "/backup/tmp", 9, 0, 0x10},
    {15, 8, 3, 10240, "/backup/rear", "/backup/tmp/aux", 10, 0, 0x10},
    {16, N, 5, 256, kTar, kTarTmp, 31, 0, 0x10},
    {17, N, 5, 256, kTarRear, kTarTmp, 31, 0, 0x10},
    {18, 12, 4, 1536, kPhoto, kPhotoTmp, 11, 0, 0x15},
    {19, 12, 4, 1536, kPhoto, kPhotoTmp, 11, 0, 0x15},
    {20, 13, 4, 1536, kPhoto, kPhotoTmp, 11, 0, 0x10},
    {21, 14, 4, 1536, kPhotoRear, kPhotoTmp, 11, 0, 0x15},
    {22, 14, 4, 1536, kPhotoRear, kPhotoTmp, 11, 0, 0x15},
    {23, 15, 4, 1536, kPhotoRear, kPhotoTmp, 11, 0, 0x10},
    {24, N, 6, 32, kThumb, kThumbTmp, 32, 0, 0x10},
    {25, N, 6, 32, kThumbRear, kThumbTmp, 32, 0, 0x10},
    {26, 16, 4, 1536, kPhoto, kPhotoTmp, 11, 0, 0x15},
    {27, 17, 4, 1536, kPhoto, kPhotoTmp, 11, 0, 0x15},
    {28, 16, 4, 1536, kPhoto, kPhotoTmp, 11, 0, 0x10},
    {29, 18, 4, 1536, kPhotoRear, kPhotoTmp, 11, 0, 0x15},
    {30, 19, 4, 1536, kPhotoRear, kPhotoTmp, 11, 0, 0x15},
    {31, 18, 4, 1536, kPhotoRear, kPhotoTmp, 11, 0, 0x10},
    {32, N, 6, 32, kThumb, kThumbTmp, 32, 0, 0x10},
    {33, N, 6, 32, kThumbRear, kThumbTmp, 32, 0, 0x10},
    {34, 20, X, DB_CLIP_FILE_LEN, nullptr, nullptr, N, 13, 0x05},
    {35, N, 6, 32, kThumb, kThumbTmp, 32, 0, 0x10},
    {36, 21, X, DB_CLIP_FILE_LEN, nullptr, nullptr, N, 15, 0x05},
    {37, N, 6, 32, kThumbRear, kThumbTmp, 32, 0, 0x10},
    {38, 22, X, DB_CLIP_FILE_LEN, nullptr, nullptr, N, 17, 0x05},
    {39, N, 6, 32, kThumb, kThumbTmp, 32, 0, 0x10},
    {40, 23, X, DB_CLIP_FILE_LEN, nullptr, nullptr, N, 19, 0x05},
    {41, N, 6, 32, kThumbRear, kThumbTmp, 32, 0, 0x10},
    {42, 25, 7, 352, kGps, kGps, 24, 0, 0x0C},
    {43, 27, 8, 5120, kGit, kGitTmp, 28, 0, 0x14},
    {44, N, 7, 352, kGps, kGpsTmp, 26, 0, 0x10},
    {45, 29, 0, 153600, kVideo, kVideoTmp, 3, 0, 0x16},
    {46, 30, 0, 153600, kVideoRear, kVideoTmp, 3, 0, 0x16},
    {47, 33, 9, 64, kSport, kSportTmp, 34, 0, 0x10},
};

// Other code refers to these rows by position: STOR_ModuleInit uses literal row numbers, and the
// fifth column of the pool table holds them too. Inserting or moving a row means updating both.
// The table is writable because start-up switches rows on and moves shares between them.
STOR_S_FILE_DIR m_astFileDirTbl[STOR_DIR_NUM] = {
    {1, 0, "/mnt/sd/DCIM/200video", 0, 0, 153600, 92, 0, X, FN_ScanFilterMp4},
    {0, 0, "/mnt/sd/DCIM/200video/rear", 0, 0, 153600, 0, 0, X, FN_ScanFilterMp4},
    {1, 0, "/mnt/sd/DCIM/200video/tmp", 1, 0, 153600, 0, 0, X, FN_ScanFilterMp4},
    {0, 0, "/mnt/sd/DCIM/200video/backup", 0, 1, 20480, 0, 10, X, FN_ScanFilterMp4},
    {0, 0, "/mnt/sd/DCIM/200video/backup/rear", 0, 1, 20480, 0, 10, X, FN_ScanFilterMp4},
    {0, 0, "/mnt/sd/DCIM/200video/backup/tmp", 1, 1, 20480, 0, 0, X, FN_ScanFilterMp4},
    {0, 0, "/backup", 0, 2, 20480, 0, 2, X, FN_ScanFilterMp4},
    {0, 0, "/backup/rear", 0, 3, 10240, 0, 2, X, FN_ScanFilterMp4},
    {0, 0, "/backup/tmp", 1, 2, 20480, 0, 0, X, FN_ScanFilterMp4},
    {0, 0, "/backup/tmp/aux", 1, 3, 10240, 0, 0, X, FN_ScanFilterMp4},
    // The photos are read whole by the quick scan: their event clips hold
    // loop recordings, which recording may recycle once the quick scan is done.
    {1, 1, "/mnt/sd/DCIM/201photo", 0, 4, 1536, 5, 300, X, FN_ScanFilterJpg},
    {0, 1, "/mnt/sd/DCIM/201photo/rear", 0, 4, 1536, 0, 300, X, FN_ScanFilterJpg},
    {1, 0, "/mnt/sd/DCIM/201photo/tmp", 1, 4, 1536, 0, 0, X, FN_ScanFilterJpg},
    {1, 0, "/mnt/sd/DCIM/202thumb", 0, 6, 32, 0, 0, 4, FN_ScanFilterThumb},
    {0, 0, "/mnt/sd/DCIM/202thumb/rear", 0, 6, 32, 0, 0, X, FN_ScanFilterThumb},
    {1, 0, "/mnt/sd/DCIM/202thumb/tmp", 1, 6, 32, 0, 0, X, FN_ScanFilterThumb},
    {1, 0, "/mnt/sd/DCIM/202thumb/tar", 0, 5, 256, 0, 0, 0, FN_ScanFilterTar},
    {0, 0, "/mnt/sd/DCIM/202thumb/tar/rear", 0, 5, 256, 0, 0, X, FN_ScanFilterTar},
    {1, 0, "/mnt/sd/DCIM/202thumb/tar/tmp", 1, 5, 256, 0, 0, X, FN_ScanFilterTar},
    {0, 1, "/mnt/sd/DCIM/203gps", 0, 7, 352, 0, 0, 0, FN_ScanFilterGpx},
    {0, 0, "/mnt/sd/DCIM/203gps/tmp", 1, 7, 352, 0, 0, X, FN_ScanFilterGpx},
    {0, 0, "/mnt/sd/DCIM/203gps/tar", 0, 8, 5120, 0, 50, X, FN_ScanFilterGit},
    {0, 0, "/mnt/sd/DCIM/203gps/tar/tmp", 1, 8, 5120, 0, 0, X, FN_ScanFilterGit},
    {0, 0, "/mnt/sd/DCIM/206sport", 0, 9, 64, 0, 20, X, FN_ScanFilterTxt},
    {0, 0, "/mnt/sd/DCIM/206sport/tmp", 1, 9, 64, 0, 0, X, FN_ScanFilterTxt},
};

// The fifth number is the directory row of the same path, for example 12 for 201photo/tmp. The
// eighth is the file type that uses the pool, which is why the tar pool in row 5 holds 6 and the
// thumb pool in row 6 holds 5. The empty rows at the end stay disabled with size 0.
STOR_S_TMP_CTRL m_astFileTmpCtrlTbl[STOR_POOL_NUM] = {
    {1, 0, 0, 0, 2, "/mnt/sd/DCIM/200video/tmp", 3, 0, 0, 100, 153600},
    {0, 0, 0, 0, 5, "/mnt/sd/DCIM/200video/backup/tmp", 6, 1, 0, 100, 20480},
    {0, 0, 0, 0, 8, "/backup/tmp", 9, 2, 0, 100, 20480},
    {0, 0, 0, 0, 9, "/backup/tmp/aux", 10, 3, 0, 100, 10240},
    {1, 0, 0, 0, 12, "/mnt/sd/DCIM/201photo/tmp", 11, 4, 10, 0, 1536},
    {1, 0, 0, 0, 18, "/mnt/sd/DCIM/202thumb/tar/tmp", 31, 6, 0, 0, 256},
    {1, 0, 0, 0, 15, "/mnt/sd/DCIM/202thumb/tmp", 32, 5, 10, 0, 32},
    {0, 0, 0, 0, 20, "/mnt/sd/DCIM/203gps/tmp", 26, 7, 0, 100, 352},
    {0, 0, 0, 0, 22, "/mnt/sd/DCIM/203gps/tar/tmp", 28, 8, 0, 100, 5120},
    {0, 0, 0, 0, 24, "/mnt/sd/DCIM/206sport/tmp", 34, 9, 0, 100, 64},
    {}, {}, {},
};

// Zeroed by STOR_ModuleInit, so callbacks have to be registered after start-up or they are lost.
STOR_S_CALLBACK_TBL m_stStorCallbackTbl;
// Null until STOR_ModuleInit has made the pool; a later call finds it set and keeps it.
COM_S_THREAD_POOL* m_hSTORThreadPool = nullptr;

namespace {

// Switches rows on and leaves the others as they are. The numbers are used as array positions
// without a range check, so pass existing rows.
void Enable(std::initializer_list<u32> rows, std::initializer_list<u32> pools) {
  for (u32 r : rows) m_astFileDirTbl[r].bEnable = 1;
  for (u32 p : pools) m_astFileTmpCtrlTbl[p].bEnable = 1;
}

}  // namespace

// Fits the static tables to what the device supports. Module support is read at this call, so a
// later change does not reach the tables. Calling it again leaves enables and shares as they were,
// but clears the callback table.
u32 STOR_ModuleInit() {
  // System management asks the disk agent whether the card is mounted.
  SYSM_Peers().pfDiskCheckMount = DISKA_CheckDiskMount;
  // A pool is switched on together with the directory row it points to: pool 7 needs row 20 and
  // pool 8 needs row 22.
  if (SYSM_GetCurModuleSupport(SYSM_MODULE_GPS)) Enable({19, 20, 21, 22}, {7, 8});
  if (SYSM_GetCurModuleSupport(SYSM_MODULE_SPORT)) Enable({23, 24}, {9});
  bool rear = SYSM_GetCurModuleSupport(SYSM_MODULE_REAR_CAMERA) != 0;
  // No pool is added here, because the rear folders share the temporary folders of the front ones:
  // types 10 and 11 both use pool 0.
  if (rear) Enable({1, 11, 14, 17}, {});
  if (SYSM_GetCurModuleSupport(SYSM_MODULE_BACKUP_STORAGE)) {
    Enable({3, 5, 6, 8}, {1, 2});
    // The rear backup on /backup has its own temporary folder, row 9, and so its own pool 3. It
    // needs both modules, hence the nested test.
    if (rear) Enable({4, 7, 9}, {3});
  }
  // These are the non-temporary folders under /mnt/sd that start disabled. This has to come after
  // the Enable calls, since a row still off here gives its share to row 0, the main video folder.
  // Zeroing the source keeps a second run from adding the same share twice.
  for (u32 r : {1u, 3u, 4u, 11u, 14u, 17u, 19u, 21u, 23u}) {
    if (!m_astFileDirTbl[r].bEnable) {
      m_astFileDirTbl[0].ulShare += m_astFileDirTbl[r].ulShare;
      m_astFileDirTbl[r].ulShare = 0;
    }
  }
  std::memset(&m_stStorCallbackTbl, 0, sizeof m_stStorCallbackTbl);
  // The pool is created once; with a handle already present the step counts as success.
  u32 ret = m_hSTORThreadPool ? 0 : COM_ThreadPoolInit(5, 10, 1, nullptr, &m_hSTORThreadPool);
  if (ret != 0) {
    TracePrintf("[%s][%d] fail, ret %d!\n", __FUNCTION__, __LINE__, ret);
    return static_cast<u32>(-1);
  }
  // Reached only with a thread pool in place; on failure above, the boot steps are not registered.
  STOR_RegisterBootSteps();
  return 0;
}

// Copies the structure, so the caller may discard its own afterwards. A null table is refused and
// the earlier callbacks stay.
i32 STOR_RegisterCallback(const STOR_S_CALLBACK_TBL* table) {
  if (!table) return -1;
  m_stStorCallbackTbl = *table;
  return 0;
}

// A pool number out of range gives 0, as do the empty rows at the end of the table, so a caller
// must treat 0 as no size.
u32 STOR_GetTmpFileSize(u32 pool) { return pool < STOR_POOL_NUM ? m_astFileTmpCtrlTbl[pool].ulFileSize : 0; }

// Searches by type value instead of using it as a position, so an unknown type gives null and no
// out-of-range read. The result points into the constant table and must not be freed.
const STOR_S_FILE_TYPE* STORFindType(u32 fileType) {
  for (const STOR_S_FILE_TYPE& t : m_astFileTypeTbl)
    if (t.enFileType == fileType) return &t;
  return nullptr;
}

// Returns a row position in m_astFileTypeTbl, or -1 for a null name, a name that cannot be parsed
// or a type without a row.
i32 STORTranStorIndexByFileName(const char* name) {
  FN_S_FILE_INFO info;
  if (!name || FN_ExtractFileInfoByName(name, &info) != 0) {
    TracePrintf("[%s][%d] extract file info fail\n", __FUNCTION__, __LINE__);
    return -1;
  }
  for (u32 i = 0; i < STOR_TYPE_NUM; ++i)
    if (m_astFileTypeTbl[i].enFileType == info.enFileType) return static_cast<i32>(i);
  TracePrintf("[%s][%d] no find filetype(%d)\n", __FUNCTION__, __LINE__, info.enFileType);
  return -1;
}
