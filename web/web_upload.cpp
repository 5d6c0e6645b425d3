// File upload of the app interface (web_upload.h).
#include "web/web_upload.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/vid_tune.h"
#include "platform/board.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_msg.h"
#include "sysm/sysm_model.h"
#include "web/web_equip.h"
#include "web/web_err.h"
#include "web/web_filerows.h"
#include "web/web_http.h"
#include "web/web_reply.h"
#include "web/web_state.h"
#include "web/web_trace.h"

namespace {

const char kUploadUri[] = "/UploadFile";
const char kCfgDir[] = "/usr/cfg";
const char kCardDir[] = "/mnt/sd";
constexpr size_t kHwinfMax = 1 << 20;

// What one upload keeps in its decoder's user word.
struct UploadState {
  FILE* file = nullptr;
  std::string name;
  std::string path;  // device path of the destination once opened
  u64 fed = 0;       // body bytes seen
  bool done = false; // stored whole
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

QMW_WEB_S_UPLOAD_DECODER* Decoder(u32 conn) {
  UPTR value = 0;
  if (QMW_HTTP_ServerGetValue(conn, WEB_UPLOAD_VALUE, &value) != QMW_HTTP_OK) return nullptr;
  return reinterpret_cast<QMW_WEB_S_UPLOAD_DECODER*>(value);
}

UploadState* State(QMW_WEB_S_UPLOAD_DECODER* d) { return reinterpret_cast<UploadState*>(d->ulUserWord); }

// Host paths of the hardware-information files ("/usr/cfg/*.hwinf").
std::vector<std::string> HwinfFiles() {
  std::vector<std::string> out;
  const std::string dir = BOARD_Path(kCfgDir);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".hwinf") == 0) out.push_back(dir + "/" + name);
  }
  closedir(d);
  return out;
}

// Line ends of the hardware-information files become plain line feeds.
void HwinfToUnixLineEnds() {
  for (const std::string& path : HwinfFiles()) {
    std::string text;
    if (!BSP_ReadSmallFile(path, kHwinfMax, &text) || text.find('\r') == std::string::npos) continue;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    if (BSP_WriteFileAtomic(path, out.data(), out.size(), 0644, true) != 0)
      WEB_TRACE_ERROR("line ends of %s not converted\r\n", path.c_str());
  }
}

bool CardNormal() { return g_stSdCardState.ulState == WEB_SD_NORMAL; }

// The file of an upload that did not end well goes away.
void Discard(UploadState* st) {
  if (st->file != nullptr) {
    std::fclose(st->file);
    st->file = nullptr;
  }
  if (!st->path.empty()) std::remove(BOARD_Path(st->path).c_str());
}

// The stored file is complete: announce or load it.
u32 FinishUpload(UploadState* st) {
  const bool pulled = g_stSdCardState.ulState == WEB_SD_PULLED_OUT;
  const bool closed = std::fclose(st->file) == 0;
  st->file = nullptr;
  if (pulled) {
    std::printf("sd card pull out!\n");
    return WEB_E_ERR_SD_CARD_EXCEPTTIONAL;
  }
  if (!closed) return WEB_E_ERR_NO_DATA;
  st->done = true;
  if (Has(st->name, "upd")) {
    if (!Has(st->name, "rear")) {
      // The update task owns the copy from here on.
      char* copy = strdup(st->name.c_str());
      if (copy == nullptr ||
          SendMessage(BSP_QUEUE_WEB, BSP_QUEUE_UPDATE, WEB_MSG_UPDATE_END, 0, reinterpret_cast<UPTR>(copy),
                      static_cast<UPTR>(st->name.size())) != 0) {
        std::free(copy);
        std::printf("[%s][%d][ERR]: send end up update cmd fail!\r\n", __func__, __LINE__);
      }
    }
  } else if (Has(st->name, "hwinf") && WEB_IsRearCamEquipTest() == 0) {
    HwinfToUnixLineEnds();
    sync();
    SYSM_LoadHardwareInfo();
    VID_ReinitAE();
  }
  return 0;
}

u32 FirstChunk(UploadState* st, QMW_WEB_S_UPLOAD_DECODER* d) {
  char name[256] = {0};
  u32 rc = QMW_WEB_UploadFileName(d, name, sizeof name);
  if (rc != 0) return WEB_E_ERR_PARAM;
  std::printf("\n FileName=%s\r\n\n", name);
  st->name = name;
  std::string dir;
  rc = WEBUploadFileGetPath(name, &dir);
  if (rc != 0) {
    std::printf(" WEBUploadFileGetPath ERROR, ulRet = 0x%x!\r\n", rc);
    return rc;
  }
  const std::string path = dir + "/" + name;
  if (QMW_WEB_UploadOpenFile(dir.c_str(), name, &st->file) != 0) {
    std::printf("[%s] Can not open file. FilePath=%s\r\n", __func__, path.c_str());
    return WEB_E_ERR_NO_DATA;
  }
  st->path = path;
  return 0;
}

void WEBUploadCloseFile(u32 conn) {
  QMW_WEB_S_UPLOAD_DECODER* d = Decoder(conn);
  if (d == nullptr || d->ulUserWord == 0) return;
  UploadState* st = State(d);
  if (!st->done) Discard(st);
  delete st;
  d->ulUserWord = 0;
}

void WEBFilterHook(u32 conn) { WEBFiltUploadFile(conn); }

}  // namespace

void WEB_InitUploadFile() {
  WEB_S_UPLOAD_OPS* ops = WEB_UploadOps();
  ops->pfnFilter = WEBFilterHook;
  ops->pfnProcess = WEBProcessUploadFile;
  ops->pfnCloseFile = WEBUploadCloseFile;
}

u32 WEBFiltUploadFile(u32 conn) {
  char uri[128] = {0};
  u32 rc = QMW_HTTP_ServerGetRequestLine(conn, nullptr, uri, sizeof uri, nullptr, 0);
  if (rc != 0) {
    WEB_SendErrCode(conn, rc);
    return 1;
  }
  if (std::strcmp(uri, kUploadUri) != 0) return 0;
  // Only a logged-in app stores files; a refusal ends the connection, whose
  // body is not read.
  if (WEBCheckDownloadSession(conn, 0) != 0) return 1;
  QMW_WEB_S_UPLOAD_DECODER* d = nullptr;
  rc = QMW_WEB_UploadCreateDecoder(&d, conn);
  if (rc != 0) {
    WEB_SendErrCode(conn, rc);
    return 1;
  }
  d->ulUserWord = reinterpret_cast<UPTR>(new UploadState);
  rc = QMW_HTTP_ServerSetValue(conn, WEB_UPLOAD_VALUE, reinterpret_cast<UPTR>(d));
  if (rc != 0) {
    delete State(d);
    QMW_WEB_UploadDestroyDecoder(d);
    WEB_SendErrCode(conn, rc);
  }
  return 1;
}

u32 WEBProcessUploadFile(u32 conn, const u8* data, u32 length) {
  QMW_WEB_S_UPLOAD_DECODER* d = Decoder(conn);
  if (d == nullptr || d->ulUserWord == 0) return WEB_E_ERR_NO_DATA;
  UploadState* st = State(d);
  if (length != 0) {
    const u8* payload = nullptr;
    u32 count = 0;
    u32 rc = QMW_WEB_UploadDecode(d, data, length, &payload, &count);
    if (rc != 0) return rc;
    st->fed += length;
    if (st->file == nullptr && st->path.empty()) {
      rc = FirstChunk(st, d);
      if (rc != 0) return rc;
    }
    // A card pulled out takes nothing more; the end reports it.
    if (count != 0 && g_stSdCardState.ulState != WEB_SD_PULLED_OUT &&
        std::fwrite(payload, 1, count, st->file) != count) {
      WEB_TRACE_ERROR("upload %s: write failed\r\n", st->path.c_str());
      return WEB_E_ERR_NO_DATA;
    }
  }
  if (st->fed < d->ulContentLength) return 0;
  // The whole body is in: the file must be complete and properly closed.
  if (d->ulFinished == 0 || st->file == nullptr) return QMW_WEB_ERR_MALFORMED_PART;
  return FinishUpload(st);
}

u32 WEBUploadFileGetPath(const char* name, std::string* dir) {
  const std::string n = name != nullptr ? name : "";
  bool needCard = true;
  if (Has(n, "upd")) {
    *dir = kCardDir;
    if (!Has(n, "rear") && CardNormal() &&
        SendMessage(BSP_QUEUE_WEB, BSP_QUEUE_UPDATE, WEB_MSG_UPDATE_START, 0, 0, 0) != 0)
      std::printf("[%s][%d][ERR]: send start update cmd fail!\r\n", __func__, __LINE__);
  } else if (Has(n, "hwinf")) {
    // The rear camera's equipment test takes no hardware information: no
    // destination, so the upload cannot be opened.
    if (WEB_IsRearCamEquipTest() != 0) return WEB_E_ERR_NO_DATA;
    for (const std::string& path : HwinfFiles()) std::remove(path.c_str());
    *dir = kCfgDir;
    needCard = false;
  } else if (Has(n, "GpsStarAlmanac")) {
    *dir = kCfgDir;
    needCard = false;
  } else {
    *dir = kCardDir;
  }
  if (needCard && !CardNormal()) {
    std::printf(" WEB_E_ERR_SD_CARD_EXCEPTTIONAL, ulRet = 0x%x!\r\n", static_cast<unsigned>(WEB_E_ERR_SD_CARD_EXCEPTTIONAL));
    return WEB_E_ERR_SD_CARD_EXCEPTTIONAL;
  }
  return 0;
}
