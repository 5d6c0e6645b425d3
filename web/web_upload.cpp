// File upload of the app interface (web_upload.h).
#include "web/web_upload.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/vid_tune.h"
#include "platform/board.h"
#include "platform/plat_card.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_msg.h"
#include "storage/diska.h"
#include "storage/stor.h"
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
// The pause after each chunk: it bounds the write rate to the card (about
// 1.25 MB/s with the 10240-byte buffer) while recording goes on.
constexpr std::chrono::milliseconds kChunkPause{8};

// What one upload keeps in its decoder's user word. The file is written
// aside ("." name ".up" in its folder) and takes its name only once it is
// whole: an upload cut short leaves the file it replaces as it was.
struct UploadState {
  FILE* file = nullptr;
  std::string name;
  std::string path;   // device path of the destination
  std::string aside;  // device path written until the upload is whole
  u64 fed = 0;        // body bytes seen
  bool done = false;  // stored whole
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

// Whether a file of that many bytes leaves the card the free space that
// recording keeps (what pre-creating recording files never takes).
bool FitsBesideRecording(u64 bytes) {
  DISKA_S_DISK_INFO disk{};
  if (DISKA_GetDiskInfo("mmcblk0p1", &disk) != 0 || disk.ulPartNum == 0) return false;
  const u64 idleKb = disk.astPartInfo[0].ulIdleSpace;
  return (bytes + 1023) / 1024 + STOR_RESERVED_KB <= idleKb;
}

// The file of an upload that did not end well goes away; the file it was to
// replace stays.
void Discard(UploadState* st) {
  if (st->file != nullptr) {
    std::fclose(st->file);
    st->file = nullptr;
  }
  if (!st->aside.empty()) BSP_RemoveRegular(st->aside);
}

// The hardware-information files other than the one just stored.
void RemoveOtherHwinfFiles(const std::string& keep) {
  for (const std::string& path : HwinfFiles()) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name != keep && BSP_RemoveRegular(std::string(kCfgDir) + "/" + name) != 0)
      WEB_TRACE_ERROR("old %s not removed\r\n", name.c_str());
  }
}

// The stored file is complete: it takes its name, then it is announced or
// loaded.
u32 FinishUpload(UploadState* st) {
  const bool pulled = g_stSdCardState.ulState == WEB_SD_PULLED_OUT;
  bool stored = std::fflush(st->file) == 0 && fsync(fileno(st->file)) == 0;
  stored = std::fclose(st->file) == 0 && stored;
  st->file = nullptr;
  if (pulled) {
    std::printf("sd card pull out!\n");
    return WEB_E_ERR_SD_CARD_EXCEPTTIONAL;
  }
  if (!stored || BSP_RenameRegular(st->aside, st->path, false) != 0) {
    WEB_TRACE_ERROR("upload %s not stored\r\n", st->path.c_str());
    return WEB_E_ERR_NO_DATA;
  }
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
    // The new file is in place before the old ones go: the camera is never
    // left without one.
    RemoveOtherHwinfFiles(st->name);
    HwinfToUnixLineEnds();
    sync();
    SYSM_LoadHardwareInfo();
    VID_ReinitAE();
  }
  return 0;
}

// The first chunk names the file (fileBytes long): its folder, and the file
// written aside there.
u32 FirstChunk(UploadState* st, QMW_WEB_S_UPLOAD_DECODER* d, u64 fileBytes) {
  char name[256] = {0};
  u32 rc = QMW_WEB_UploadFileName(d, name, sizeof name);
  if (rc != 0) return WEB_E_ERR_PARAM;
  std::printf("\n FileName=%s\r\n\n", name);
  st->name = name;
  std::string dir;
  rc = WEBUploadFileGetPath(name, fileBytes, &dir);
  if (rc != 0) {
    std::printf(" WEBUploadFileGetPath ERROR, ulRet = 0x%x!\r\n", rc);
    return rc;
  }
  st->path = dir + "/" + name;
  const std::string aside = std::string(".") + name + ".up";
  if (QMW_WEB_UploadOpenFile(dir.c_str(), aside.c_str(), &st->file) != 0) {
    std::printf("[%s] Can not open file. FilePath=%s\r\n", __func__, st->path.c_str());
    return WEB_E_ERR_NO_DATA;
  }
  st->aside = dir + "/" + aside;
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
      rc = FirstChunk(st, d, static_cast<u64>(count) + d->ulRemaining);
      if (rc != 0) return rc;
    }
    // A card pulled out takes nothing more; the end reports it.
    if (count != 0 && g_stSdCardState.ulState != WEB_SD_PULLED_OUT &&
        (PLAT_CardWriteGate(fileno(st->file)) != 0 || std::fwrite(payload, 1, count, st->file) != count)) {
      WEB_TRACE_ERROR("upload %s: write failed\r\n", st->path.c_str());
      return WEB_E_ERR_NO_DATA;
    }
    std::this_thread::sleep_for(kChunkPause);
  }
  if (st->fed < d->ulContentLength) return 0;
  // The whole body is in: the file must be complete and properly closed.
  if (d->ulFinished == 0 || st->file == nullptr) return QMW_WEB_ERR_MALFORMED_PART;
  return FinishUpload(st);
}

u32 WEBUploadFileGetPath(const char* name, u64 fileBytes, std::string* dir) {
  const std::string n = name != nullptr ? name : "";
  // The rear camera's equipment test takes no hardware information: no
  // destination, so the upload cannot be opened.
  if (!Has(n, "upd") && Has(n, "hwinf") && WEB_IsRearCamEquipTest() != 0) return WEB_E_ERR_NO_DATA;
  const bool needCard = Has(n, "upd") || !(Has(n, "hwinf") || Has(n, "GpsStarAlmanac"));
  *dir = needCard ? kCardDir : kCfgDir;
  // The card takes no file that would eat into the space kept for recording.
  if (needCard && (!CardNormal() || !FitsBesideRecording(fileBytes))) {
    std::printf(" WEB_E_ERR_SD_CARD_EXCEPTTIONAL, ulRet = 0x%x!\r\n", static_cast<unsigned>(WEB_E_ERR_SD_CARD_EXCEPTTIONAL));
    return WEB_E_ERR_SD_CARD_EXCEPTTIONAL;
  }
  if (Has(n, "upd") && !Has(n, "rear") &&
      SendMessage(BSP_QUEUE_WEB, BSP_QUEUE_UPDATE, WEB_MSG_UPDATE_START, 0, 0, 0) != 0)
    std::printf("[%s][%d][ERR]: send start update cmd fail!\r\n", __func__, __LINE__);
  return 0;
}
