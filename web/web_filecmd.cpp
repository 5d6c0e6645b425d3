// File commands (web_filecmd.h): deletion through the storage manager,
// locks through the recording centre's selection, the stop request through
// the download statistics, the clip region through the parameter bus.
#include "web/web_filecmd.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "datm/datm_param.h"
#include "middleware/data/qmw_data.h"
#include "record/mmc_lock.h"
#include "storage/stor.h"
#include "web/web_cmdbody.h"
#include "web/web_err.h"
#include "web/web_evtdebug.h"
#include "web/web_reply.h"
#include "web/web_state.h"

namespace {

// Filled by the JSON binding through the descriptor below. Each list node's pData points at one
// file name as plain text, so the handler reads it as a char pointer and not as a nested record.
struct WEB_S_DELETE_FILE_REQ {
  QMW_DATA_S_LIST file;  // of texts
};
const QMW_DATA_S_MEMBER s_astDelete[] = {
    QMW_DATA_M_LIST(WEB_S_DELETE_FILE_REQ, file, "file", QMW_DATA_BASIC_TYPE(STRING), 0),
};
const QMW_DATA_S_TYPE s_stDeleteDes = QMW_DATA_RECORD_TYPE(WEB_S_DELETE_FILE_REQ, s_astDelete);

// Either text may be a null pointer after decoding, which is why the handler replaces null with an
// empty text before it compares or passes it on.
struct WEB_S_LOCK_FILE {
  char* szSwitch;
  char* szFileName;
};
const QMW_DATA_S_MEMBER s_astLock[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_LOCK_FILE, szSwitch, "switch"),
    QMW_DATA_M_BASIC(STRING, WEB_S_LOCK_FILE, szFileName, "filename"),
};
const QMW_DATA_S_TYPE s_stLockDes = QMW_DATA_RECORD_TYPE(WEB_S_LOCK_FILE, s_astLock);

struct WEB_S_STOP_DOWNLOAD_TYPE {
  u32 type;
};
const QMW_DATA_S_MEMBER s_astStop[] = {QMW_DATA_M_BASIC(UINT32, WEB_S_STOP_DOWNLOAD_TYPE, type, "type")};
const QMW_DATA_S_TYPE s_stStopDes = QMW_DATA_RECORD_TYPE(WEB_S_STOP_DOWNLOAD_TYPE, s_astStop);

struct WEB_S_CLIP_REGION {
  u32 px, py, w, h;
};
const QMW_DATA_S_MEMBER s_astClip[] = {
    QMW_DATA_M_BASIC(UINT32, WEB_S_CLIP_REGION, px, "px"),
    QMW_DATA_M_BASIC(UINT32, WEB_S_CLIP_REGION, py, "py"),
    QMW_DATA_M_BASIC(UINT32, WEB_S_CLIP_REGION, w, "w"),
    QMW_DATA_M_BASIC(UINT32, WEB_S_CLIP_REGION, h, "h"),
};
const QMW_DATA_S_TYPE s_stClipDes = QMW_DATA_RECORD_TYPE(WEB_S_CLIP_REGION, s_astClip);

// The limit itself is allowed: a value of 10000 passes and 10001 is refused.
constexpr u32 kClipMax = 10000;
constexpr size_t kDeleteNameMax = 32;  // names this long or longer are skipped

void Pause(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Works in two phases: it copies the names and answers, then deletes at a slow pace on the same
// thread. The call therefore lasts far longer than the app waits for its reply.
void WEBCgiDeleteEventFileCallback(u32 conn) {
  std::vector<std::string> names;
  {
    // The names are copied into strings inside this block because the decoded record ends with it,
    // while the deletion loop runs afterwards.
    WEB_BodyRecord record(&s_stDeleteDes);
    if (!record.Read(conn)) return;
    auto* req = const_cast<WEB_S_DELETE_FILE_REQ*>(record.Get<WEB_S_DELETE_FILE_REQ>());
    for (QMW_DATA_S_LIST_NODE* n = req->file.pstFirst; n != QMW_DATA_ListEnd(&req->file); n = n->pstNext)
      names.emplace_back(n->pData != nullptr ? static_cast<const char*>(n->pData) : "");
  }
  // The app gets its answer before anything is deleted; single failures are
  // not reported.
  WEB_SendSuccessResponse(conn, nullptr);
  // Raised only after the body was read, so the early return above cannot leave it set. The loop
  // has no other exit, and the flag is cleared right behind it.
  m_bIsDeleting = 1;
  u32 deleted = 0;
  for (const std::string& name : names) {
    // Locked recordings ("L...") stay; so do empty and over-long names.
    if (name.empty() || name.size() >= kDeleteNameMax || name[0] == 'L') continue;
    STOR_DeleteFile(name.c_str());
    if (name.find(".jpg") != std::string::npos) {
      // The counter is unsigned, so it is lowered only above 0; otherwise it would wrap to a huge
      // number.
      if (g_stEventDebug.ulCurrent > 0) --g_stEventDebug.ulCurrent;
      ++g_stEventDebug.ulDelete;
    }
    // Pacing keeps the card and the recording writer responsive.
    Pause(100);
    // The count is tested before it is raised, so the 1st, 4th and 7th deletions get the extra
    // second. Four files take 4 x 100 ms plus 2 x 1000 ms, about 2.4 s. Skipped names neither wait
    // nor count.
    if (deleted % 3 == 0) Pause(1000);
    ++deleted;
  }
  m_bIsDeleting = 0;
}

void WEBCgiSetLockFileCallback(u32 conn) {
  WEB_BodyRecord record(&s_stLockDes);
  if (!record.Read(conn)) return;
  const auto* req = record.Get<WEB_S_LOCK_FILE>();
  const char* sw = req->szSwitch != nullptr ? req->szSwitch : "";
  // A missing name goes on as an empty text, and the lock functions' result decides the reply.
  const char* name = req->szFileName != nullptr ? req->szFileName : "";
  u32 code;
  if (strcasecmp(sw, "lock") == 0) {
    const i32 rc = MMC_InsertLockFile(name);
    code = rc == 0                   ? 0u
           : rc == MMC_LOCK_BAD_NAME ? u32{WEB_E_ERR_PARAM}
           : rc == MMC_LOCK_NOT_FOUND ? u32{WEB_E_ERR_NOT_FOUND}
                                     : u32{WEB_E_ERR_RECOMB_READ};
  } else if (strcasecmp(sw, "unlock") == 0) {
    // A span that recordings still cover cannot be unlocked: that refusal
    // is reported as a failed action, not as success.
    const i32 rc = MMC_DeleteLockFile(name);
    code = rc == 0                     ? 0u
           : rc == MMC_LOCK_BAD_NAME   ? u32{WEB_E_ERR_PARAM}
           : rc == MMC_LOCK_IN_USE ? u32{WEB_E_ERR_ACTION_FAIL}
                                       : u32{WEB_E_ERR_NOMEM};
  } else {
    // Also reached when "switch" is missing, since the empty text matches neither word.
    code = WEB_E_ERR_RANGE;
  }
  if (code != 0) {
    WEB_SendErrCode(conn, code);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
}

// Does not end a download itself: it sets a flag in the shared statistics record that a running
// transfer has to notice. The success reply means the request was noted, not that the transfer has
// ended.
void WEBCgiStopDownloadCallback(u32 conn) {
  WEB_BodyRecord record(&s_stStopDes);
  if (!record.Read(conn)) return;
  if (record.Get<WEB_S_STOP_DOWNLOAD_TYPE>()->type > 1) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  const bool running = g_stEventDebug.slPartVideoCount == 1 || g_stEventDebug.slAllVideoCount >= 1;
  // With no matching download the flag is written as 0, so that a late stop request does not
  // linger and hit the next download.
  g_stEventDebug.ulStopRequest = running ? 1 : 0;
  WEB_SendSuccessResponse(conn, nullptr);
}

// Answers success without reading the body or changing any state.
void WEBCgiSuperDownloadCallback(u32 conn) { WEB_SendSuccessResponse(conn, nullptr); }

void WEBCgiSetClipRegionCallback(u32 conn) {
  WEB_BodyRecord record(&s_stClipDes);
  if (!record.Read(conn)) return;
  // The values are copied out of the decoded record, then each is checked against the limit on its
  // own before anything is stored.
  const WEB_S_CLIP_REGION clip = *record.Get<WEB_S_CLIP_REGION>();
  if (clip.px > kClipMax || clip.py > kClipMax || clip.w > kClipMax || clip.h > kClipMax) {
    std::printf("Error param x:%d  y:%d w:%d h:%d\n", clip.px, clip.py, clip.w, clip.h);
    WEB_SendErrCode(conn, WEB_E_ERR_PARAM);
    return;
  }
  // The parameter is four words in the order px, py, w, h. WEBCgiGetClipRegionCallback reads them
  // back by position, so both must change together.
  const u32 rect[4] = {clip.px, clip.py, clip.w, clip.h};
  if (WEB_UpdateParam(DATM_ID_MEDIA_VIDCLIPRECT, rect, sizeof rect) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_UPDATE);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
}

void WEBCgiGetClipRegionCallback(u32 conn) {
  u32 rect[4] = {0};
  if (WEB_QueryParam(DATM_ID_MEDIA_VIDCLIPRECT, rect, sizeof rect) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_QUERY);
    return;
  }
  WEB_SendSuccessf(conn, "{\"px\":%d,\"py\":%d,\"w\":%d,\"h\":%d}", static_cast<int>(rect[0]),
                   static_cast<int>(rect[1]), static_cast<int>(rect[2]), static_cast<int>(rect[3]));
}
