// File downloads: name rules, ranges and the paced whole-file sender
// (web_download.h).
#include "web/web_download.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "device/evtm.h"
#include "media/media_info.h"
#include "middleware/http/qmw_http.h"
#include "middleware/web/qmw_web.h"
#include "mp4/mp4_dec.h"
#include "record/mmc_collect.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_time.h"
#include "storage/stor.h"
#include "web/web_err.h"
#include "web/web_evtdebug.h"
#include "web/web_http.h"
#include "web/web_preview.h"
#include "web/web_reply.h"
#include "web/web_state.h"
#include "web/web_trace.h"

namespace {

enum : u32 {
  kChunkPreview = 1024,
  kChunkNormal = 20480,
  kMaxQueuedNodes = 40,    // output nodes one download may have queued
  kStallWaitMs = 50,
  kStallLimit = 500,       // waits before a stalled peer is given up (about 25 s)
  kSmallFileBytes = 11,    // below this a file has no length trailer
  kBigFileBytes = 0x800000,
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void SleepMicros(u64 us) {
  if (us != 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// "h:m:s.ms", path, peer port and connection of a download that starts.
void WEBPrintDownloadBeginInfo(u32 conn, const std::string& path) {
  struct timeval tv = {};
  gettimeofday(&tv, nullptr);
  time_t now = static_cast<time_t>(BSP_GetTime());
  struct tm local = {};
  localtime_r(&now, &local);
  u32 addr = 0, port = 0;
  QMW_HTTP_ServerGetRemoteAddress(conn, &addr, &port);
  WEB_TRACE_DEBUG("%02d:%02d:%02d.%03d download %s to port %u, connection %u\r\n", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(tv.tv_usec / 1000), path.c_str(), port, conn);
}

// A file's data length: the length trailer of a pre-allocated file, the
// file's size for one without (STOR_GetFileLen leaves out files too short to
// carry a trailer).
u64 DataLength(FILE* f) {
  struct stat st = {};
  if (fstat(fileno(f), &st) != 0) return 0;
  if (st.st_size < kSmallFileBytes) return static_cast<u64>(st.st_size);
  return STOR_GetFileLen(f);
}

u32 SetCache(u32 conn, u32 cache, u32 maxAge) {
  char text[32];
  if (cache == 1) std::snprintf(text, sizeof text, "max-age=%u", maxAge);
  else std::snprintf(text, sizeof text, "no-cache");
  return QMW_HTTP_ServerSetHeader(conn, "Cache-Control", text);
}

void EndConnection(u32 conn, u32 keep) {
  if (keep == 1) WEBKeepConnection(conn);
  else QMW_HTTP_ServerStopConnection(conn);
}

void NoteDownloadEnd() {
  if (WEB_GetProcessMode() == MEDIA_PROC_DOWNLOAD) g_stEventDebug.ulLastEndTime = BSP_GetTime();
}

// The 416 answer to a range that names no byte of the file.
void SendUnsatisfiable(u32 conn, u64 size, u32 keep) {
  char range[48];
  std::snprintf(range, sizeof range, "bytes */%" PRIu64, size);
  u32 rc = WEBSetHttpHeader(conn, 416, "Range Not Satisfiable", keep);
  if (rc == 0) rc = QMW_HTTP_ServerSetHeader(conn, "Content-Range", range);
  if (rc == 0) rc = WEBSetContentLength(conn, 0);
  u32 queued = 0;
  if (rc == 0) rc = QMW_HTTP_ServerSendBody(conn, nullptr, 0, &queued);
  if (rc != 0) WEB_TRACE_ERROR("416 of connection %u failed: 0x%x\r\n", conn, rc);
  EndConnection(conn, keep);
}

// How a chunked send ended.
enum class SendEnd { kDone, kStopped, kFailed };

// The chunk loop of a whole file: [offset, offset + count) of the shared
// file, in chunks under the output-queue limit, paced by factor. The chunks
// are ranges of the file that the engine writes straight from it. *pulResult
// gets the code of a failed send.
SendEnd SendChunks(u32 conn, QMW_HTTP_S_FILE* file, u64 offset, u64 count, u32 factor, u32* pulResult) {
  u32 stall = 0;
  u64 sent = 0;
  u32 queued = 0;
  u32 rc = QMW_HTTP_ServerGetOutNodeCount(conn, &queued);
  for (;;) {
    if (rc != 0) {
      ++g_stEventDebug.ulFailTotal;
      ++g_stEventDebug.ulHttpSendBody;
      *pulResult = rc;
      return SendEnd::kFailed;
    }
    if (g_stSdCardState.ulFormatting != 0) {
      std::printf("Quick stop\n");
      return SendEnd::kStopped;
    }
    if (stall > kStallLimit) {
      std::printf("sleep more than 25s\n");
      ++g_stEventDebug.ulFailTotal;
      return SendEnd::kStopped;
    }
    if (queued >= kMaxQueuedNodes) {
      // Wait (at most one stall time) for the peer to take half of the
      // queue, which is then filled again at once: the engine writes long
      // runs of the file instead of one chunk per wake-up.
      ++stall;
      rc = QMW_HTTP_ServerWaitOutNodes(conn, kMaxQueuedNodes / 2, kStallWaitMs, &queued);
      if (rc == 0 && queued >= kMaxQueuedNodes / 2) queued = kMaxQueuedNodes;
      continue;
    }
    const u32 chunkSize = WEBGetSendChunkSize();
    const u32 chunk = count - sent < chunkSize ? static_cast<u32>(count - sent) : chunkSize;
    rc = QMW_HTTP_ServerSendFile(conn, file, offset + sent, chunk, &queued);
    if (rc != 0) continue;
    sent += chunk;
    g_stEventDebug.ulSentSize += chunk;
    WEBDownloadPace(chunk, 0, factor);
    if (sent >= count) return SendEnd::kDone;
    if (sent % (10ull * chunkSize) == 0) LED_NetTwinkle();
    stall = 0;
    rc = QMW_HTTP_ServerGetOutNodeCount(conn, &queued);
  }
}

// The queued ranges read the file when they are written: it stays open and
// marked in use until the last of them is out (or the peer stalls or goes).
void WaitUntilWritten(u32 conn) {
  u32 queued = 1;
  for (u32 stall = 0; queued != 0 && stall <= kStallLimit; ++stall)
    if (QMW_HTTP_ServerWaitOutNodes(conn, 1, kStallWaitMs, &queued) != 0) return;
}

}  // namespace

bool WEBParseRange(const char* value, WEB_S_RANGE* out) {
  const char* p = value != nullptr ? std::strstr(value, "bytes=") : nullptr;
  if (p == nullptr || out == nullptr) return false;
  p += 6;
  i64 begin = -1;
  if (*p != '-') {
    if (*p < '0' || *p > '9') return false;
    char* endp = nullptr;
    begin = static_cast<i64>(std::strtoull(p, &endp, 10));
    p = endp;
  }
  const char* dash = std::strchr(p, '-');
  if (dash == nullptr) return false;
  p = dash + 1;
  if (*p == '\0' || *p == '\r' || *p == '\n') {
    if (begin < 0) return false;
    *out = {begin, -1, -1};
    return true;
  }
  if (*p < '0' || *p > '9') return false;
  const i64 end = static_cast<i64>(std::strtoull(p, nullptr, 10));
  if (begin < 0) *out = {-1, -1, end};
  else if (begin > end) *out = {begin, end, 0};
  else *out = {begin, end, end - begin + 1};
  return true;
}

bool WEBGetRequestRange(u32 conn, WEB_S_RANGE* out) {
  char value[64] = {0};
  if (QMW_HTTP_ServerGetHeader(conn, "Range", value, sizeof value) != QMW_HTTP_OK) return false;
  WEB_TRACE_DEBUG("Range: %s\n", value);
  return WEBParseRange(value, out);
}

bool WEBResolveRange(const WEB_S_RANGE& r, u64 size, u64* begin, u64* count) {
  if (r.begin < 0) {
    // Suffix: the last n bytes, the whole file when n exceeds it.
    if (r.length <= 0 || size == 0) return false;
    const u64 n = static_cast<u64>(r.length) < size ? static_cast<u64>(r.length) : size;
    *begin = size - n;
    *count = n;
    return true;
  }
  const u64 b = static_cast<u64>(r.begin);
  if (b >= size || r.length == 0) return false;
  const u64 last = r.end < 0 || static_cast<u64>(r.end) >= size ? size - 1 : static_cast<u64>(r.end);
  *begin = b;
  *count = last - b + 1;
  return true;
}

u32 WEBGetAbsolutePathByFileName(std::string* pName, std::string* pPath) {
  std::string& name = *pName;
  if (name.size() <= 2) {
    std::printf("[%s %d]The file(%s) len is err, can't download it...\n", __func__, __LINE__, name.c_str());
    return WEB_E_ERR_PARAM;
  }
  // A plain base name inside the folder its rule names, nothing else.
  if (name.find('/') != std::string::npos || name == "..") return WEB_E_ERR_FILE_EMPTY;
  if (Has(name, "L_T.jpg") || Has(name, "X_T.jpg")) name = name.substr(0, name.size() - 7) + "T.jpg";
  const bool rear = Has(name, "R_") || Has(name, "U_");
  const char* dir = nullptr;
  if (Has(name, "_T.")) {
    dir = rear ? "/mnt/sd/DCIM/202thumb/rear" : "/mnt/sd/DCIM/202thumb";
  } else if (Has(name, ".tar")) {
    dir = Has(name, "_A") ? "/mnt/sd/DCIM/202thumb/tar/rear" : "/mnt/sd/DCIM/202thumb/tar";
  } else if (Has(name, ".jpg")) {
    dir = rear ? "/mnt/sd/DCIM/201photo/rear" : "/mnt/sd/DCIM/201photo";
  } else if (Has(name, ".git")) {
    dir = "/mnt/sd/DCIM/203gps/tar";
  } else if (Has(name, ".gpx")) {
    dir = "/mnt/sd/DCIM/203gps";
  } else if (Has(name, ".gst")) {
    dir = "/mnt/sd/DCIM/205gsensor/tar";
  } else if (Has(name, ".gsx")) {
    dir = "/mnt/sd/DCIM/205gsensor";
  } else if (Has(name, ".txt")) {
    dir = "/mnt/sd/DCIM/206sport";
  } else if (Has(name, "hwinf") || Has(name, "equiplog")) {
    dir = "/usr/cfg";
  } else if (Has(name, ".log")) {
    dir = "/tmp";
  } else {
    dir = Has(name, "Q_") || Has(name, "_A") ? "/mnt/sd/DCIM/200video/rear" : "/mnt/sd/DCIM/200video";
    std::snprintf(g_stEventDebug.acFileName, sizeof g_stEventDebug.acFileName, "%s", name.c_str());
    g_stEventDebug.ulSentSize = 0;
  }
  *pPath = std::string(dir) + "/" + name;
  // Only a regular file reached without links is there to be sent: the card
  // comes from elsewhere, and a link on it could point anywhere.
  if (BSP_StatRegular(*pPath, nullptr) != 0) {
    if (Has(*pPath, "jpg")) STOR_DeleteFile(name.c_str());
    std::printf("[%s]The file(%s) len is 0, can't download it...\n", __func__, pPath->c_str());
    return WEB_E_ERR_FILE_EMPTY;
  }
  return 0;
}

u32 WEBSetContentLength(u32 conn, u64 length) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, length);
  return QMW_HTTP_ServerSetHeader(conn, "Content-Length", text) == 0 ? 0u : static_cast<u32>(QMW_WEB_ERR_NO_REQUEST);
}

u32 WEBSetContentRange(u32 conn, u64 begin, u64 end, u64 total) {
  char text[80];
  std::snprintf(text, sizeof text, "bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, begin, end, total);
  return QMW_HTTP_ServerSetHeader(conn, "Content-Range", text) == 0 ? 0u : static_cast<u32>(QMW_WEB_ERR_NO_REQUEST);
}

u32 WEBSetAcceptRanges(u32 conn, const char* text) {
  return QMW_HTTP_ServerSetHeader(conn, "Accept-Ranges", text) == 0 ? 0u : static_cast<u32>(QMW_WEB_ERR_NO_REQUEST);
}

u32 WEBGetSendChunkSize() { return WEB_GetProcessMode() == MEDIA_PROC_PREVIEW ? kChunkPreview : kChunkNormal; }

void WEBDownloadPace(u32 /*bytes*/, u32 flag, u32 factor) {
  const u64 unit = g_ulDownloadTest;
  if (WEB_GetProcessMode() == MEDIA_PROC_PREVIEW) {
    SleepMicros(factor != 0 ? factor * 10ull * unit : unit);
  } else if (flag != 0 && g_stEventDebug.slAllVideoCount > 0) {
    SleepMicros(50ull * unit);
  }
}

u32 WEBSendPathFile(u32 conn, const char* name, const std::string& path, u32 keep, u32 cache, u32 maxAge) {
  // Recycling leaves a file alone while it is marked in use.
  STOR_UpdateUsedNumByName(name, 1);
  // Checked again on the file opened: the name may have changed since.
  FILE* f = BSP_FopenRegular(path, "rb");
  if (f == nullptr) {
    STOR_UpdateUsedNumByName(name, 0);
    return QMW_WEB_ERR_TPL_OPEN;
  }
  struct Closer {
    FILE* f;
    const char* name;
    ~Closer() {
      STOR_UpdateUsedNumByName(name, 0);
      std::fclose(f);
    }
  } closer{f, name};
  WEBPrintDownloadBeginInfo(conn, path);
  const u64 size = DataLength(f);
  if (size == 0) return WEB_E_ERR_FILE_EMPTY;

  WEB_S_RANGE range = {};
  const bool ranged = WEBGetRequestRange(conn, &range);
  u64 begin = 0, count = size;
  if (ranged) {
    g_stEventDebug.ulTotalSize = static_cast<u32>(size);
    if (!WEBResolveRange(range, size, &begin, &count)) {
      SendUnsatisfiable(conn, size, keep);
      return 0;
    }
  }
  // The engine writes the chunks from its own handle of the file.
  struct Shared {
    QMW_HTTP_S_FILE* file;
    ~Shared() { QMW_HTTP_FileRelease(file); }
  } shared{QMW_HTTP_FileShare(dup(fileno(f)))};
  if (shared.file == nullptr) {
    ++g_stEventDebug.ulHttpMalloc;
    return QMW_WEB_ERR_PARSE_NOMEM;
  }
  u32 rc = ranged ? WEBSetHttpHeader(conn, 206, "Partial Content", keep) : WEBSetHttpHeader(conn, 200, "OK", keep);
  if (rc != 0) {
    ++g_stEventDebug.ulHttpContenHead;
    return rc;
  }
  if (SetCache(conn, cache, maxAge) != 0 || WEBSetContentType(conn, nullptr, path.c_str()) != 0 ||
      (ranged && (WEBSetAcceptRanges(conn, "bytes") != 0 || WEBSetContentRange(conn, begin, begin + count - 1, size) != 0))) {
    ++g_stEventDebug.ulHttpContenType;
    return QMW_WEB_ERR_NO_REQUEST;
  }
  if (WEBSetContentLength(conn, count) != 0) {
    ++g_stEventDebug.ulHttpContenLen;
    return QMW_WEB_ERR_NO_REQUEST;
  }
  g_stEventDebug.ulSentSize = 0;
  u32 factor = 10;
  if (Has(name, ".tar") || Has(name, ".git")) {
    std::printf("have tar git \n");
    factor = 1;
  } else if (count < kBigFileBytes) {
    factor = 2;
  }
  u32 result = 0;
  const SendEnd end = SendChunks(conn, shared.file, begin, count, factor, &result);
  if (end == SendEnd::kDone) WaitUntilWritten(conn);
  // A body cut short leaves the peer waiting for bytes that never come: the
  // connection ends rather than carrying a next request.
  EndConnection(conn, end == SendEnd::kDone ? keep : 0);
  NoteDownloadEnd();
  return end == SendEnd::kFailed ? result : 0;
}

u32 WEB_SendNormalFile(u32 conn, const char* name, u32 keep, u32 /*lastModified*/, u32 cache, u32 maxAge) {
  if (name == nullptr) return WEB_E_ERR_PARAM;
  std::string file = name, path;
  u32 rc = WEBGetAbsolutePathByFileName(&file, &path);
  if (rc != 0) return rc;
  return WEBSendPathFile(conn, file.c_str(), path, keep, cache, maxAge);
}

u32 WEB_SendMemData(u32 conn, const char* name, const u8* data, u32 size, u32 keep, u32 cache, u32 maxAge) {
  if (name == nullptr || (data == nullptr && size != 0)) return WEB_E_ERR_PARAM;
  std::printf("WEB_SendMemNodeData: %s  size:%d\r\n", name, static_cast<int>(size));
  u32 rc = WEBSetHttpHeader(conn, 200, "OK", keep);
  if (rc == 0) rc = SetCache(conn, cache, maxAge);
  if (rc == 0) rc = WEBSetContentType(conn, nullptr, name);
  if (rc == 0) rc = WEBSetContentLength(conn, size);
  if (rc != 0) return rc;
  u32 sent = 0;
  u32 queued = 0;
  if (size == 0) rc = QMW_HTTP_ServerSendBody(conn, nullptr, 0, &queued);
  while (rc == 0 && sent < size) {
    const u32 n = size - sent < kChunkNormal ? size - sent : static_cast<u32>(kChunkNormal);
    void* buf = HttpMalloc(n);
    if (buf == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;
    std::memcpy(buf, data + sent, n);
    rc = QMW_HTTP_ServerSendBody(conn, buf, n, &queued);
    if (rc != 0) {
      HttpFree(buf);
      QMW_HTTP_ServerStopConnection(conn);
      return rc;
    }
    sent += n;
    if (queued > 60) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (rc != 0) return rc;
  EndConnection(conn, keep);
  std::printf("WEB_SendMemNodeData: %s success! NeedSend:%d, AlreadySent:%d\r\n", name, static_cast<int>(size),
              static_cast<int>(sent));
  return 0;
}

namespace {

// The recorded data of a card file (its length trailer's length) appended to
// out; 0, 0x7700004b for no data, 0x1b00000f when it cannot be opened.
u32 WEBGetFileCountent(const std::string& path, std::string* out) {
  FILE* f = BSP_FopenRegular(path, "rb");
  if (f == nullptr) return QMW_WEB_ERR_TPL_OPEN;
  const u64 size = DataLength(f);
  const size_t before = out->size();
  out->resize(before + size);
  const bool ok = size != 0 && std::fread(&(*out)[before], 1, size, f) == size;
  std::fclose(f);
  if (!ok) out->resize(before);
  return ok ? 0 : static_cast<u32>(WEB_E_ERR_FILE_EMPTY);
}

}  // namespace

u32 WEB_SendCurrentxFile(u32 conn, const char* name, u32 /*keep*/, u32 maxAge) {
  if (name == nullptr) return WEB_E_ERR_PARAM;
  const std::string n = name;
  std::string data;
  if (Has(n, "gpx")) {
    MMC_CollectCopyCurrent(MMC_COLLECT_GPS, &data);
  } else if (Has(n, "gsx")) {
    MMC_CollectCopyCurrent(MMC_COLLECT_GSENSOR, &data);
  } else if (Has(n, "txt")) {
    // The sport file so far, then what is still collected for it.
    std::string file = n, path;
    u32 rc = WEBGetAbsolutePathByFileName(&file, &path);
    if (rc == 0) rc = WEBGetFileCountent(path, &data);
    if (rc != 0) return rc;
    std::string rest;
    if (MMC_CollectCopyCurrent(MMC_COLLECT_SPORT, &rest)) data += rest;
  }
  if (data.empty()) {
    std::printf(" MMC_CollectGetCurrent ERROR, ulFileSize = 0x%x!\n", 0u);
    return WEB_E_ERR_FILE_EMPTY;
  }
  // The connection is kept whatever the caller asked.
  return WEB_SendMemData(conn, name, reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()), 1, 1,
                         maxAge);
}

u32 WEBSendRecombined(u32 conn, const char* name, const MP4_FILE_LIST& list, u32 audio, u32 keep) {
  u32 total = 0, task = 0;
  const i32 started = MP4_RecombineStart(&list, name, &total, &task, audio);
  if (started != 0 || total == 0) {
    std::printf(" stat bad, ulFileSize = %u, ulRet = %d\r\n", total, static_cast<int>(started));
    ++g_stEventDebug.ulFailTotal;
    ++g_stEventDebug.ulFlvReadData;
    if (started == 0) MP4_RecombineStop(name, task);
    return WEB_E_ERR_FILE_EMPTY;
  }
  struct Stop {
    const char* name;
    u32 task;
    ~Stop() { MP4_RecombineStop(name, task); }
  } stop{name, task};
  WEB_S_RANGE range = {};
  const bool ranged = WEBGetRequestRange(conn, &range);
  u64 begin = 0, count = total;
  if (ranged) {
    g_stEventDebug.ulTotalSize = total;
    if (!WEBResolveRange(range, total, &begin, &count)) {
      SendUnsatisfiable(conn, total, keep);
      return 0;
    }
  }
  u32 rc = ranged ? WEBSetHttpHeader(conn, 206, "Partial Content", keep) : WEBSetHttpHeader(conn, 200, "OK", keep);
  if (rc == 0) rc = SetCache(conn, 1, 7200);
  if (rc == 0) rc = WEBSetContentType(conn, nullptr, name);
  if (rc == 0 && ranged && (WEBSetAcceptRanges(conn, "bytes") != 0 || WEBSetContentRange(conn, begin, begin + count - 1, total) != 0)) {
    rc = QMW_WEB_ERR_NO_REQUEST;
  }
  if (rc == 0) rc = WEBSetContentLength(conn, count);
  if (rc != 0) {
    ++g_stEventDebug.ulFailTotal;
    ++g_stEventDebug.ulHttpContenType;
    return rc;
  }
  u64 sent = 0;
  u32 queued = 0;
  rc = QMW_HTTP_ServerGetOutNodeCount(conn, &queued);
  // A cut body leaves the peer waiting: every early end closes the connection.
  u32 endKeep = 0;
  while (rc == 0 && sent < count) {
    if (g_stEventDebug.ulStopRequest == 1 || g_stSdCardState.ulFormatting != 0) {
      std::printf("\n>>>>>>>>>>>>>>>>> Quick stop! <<<<<<<<<<<<<<<<<\n");
      g_stEventDebug.ulStopRequest = 0;
      break;
    }
    if (queued >= kMaxQueuedNodes) {
      // No stall limit: the wait ends when the peer reads or goes.
      rc = QMW_HTTP_ServerWaitOutNodes(conn, kMaxQueuedNodes / 2, kStallWaitMs, &queued);
      continue;
    }
    const u32 chunkSize = WEBGetSendChunkSize();
    const u32 chunk = count - sent < chunkSize ? static_cast<u32>(count - sent) : chunkSize;
    u8* buf = static_cast<u8*>(HttpMalloc(chunk));
    if (buf == nullptr) {
      std::printf("malloc fail!\n");
      ++g_stEventDebug.ulFailTotal;
      ++g_stEventDebug.ulHttpMalloc;
      rc = QMW_WEB_ERR_PARSE_NOMEM;
      break;
    }
    const i32 got = MP4_RecombineFile(name, static_cast<u32>(begin + sent), task, buf, chunk);
    if (got <= 0) {
      HttpFree(buf);
      if (got == 0) {
        endKeep = keep;  // the recombined file is complete
        break;
      }
      ++g_stEventDebug.ulFailTotal;
      ++g_stEventDebug.ulFlvReadData;
      if (got == static_cast<i32>(MP4_RECOMB_FAIL) && name[0] != 'L') STOR_DeleteFile(name);
      rc = WEB_E_ERR_RECOMB_READ;
      break;
    }
    rc = QMW_HTTP_ServerSendBody(conn, buf, static_cast<u32>(got), &queued);
    if (rc != 0) {
      HttpFree(buf);
      ++g_stEventDebug.ulFailTotal;
      ++g_stEventDebug.ulHttpSendBody;
      break;
    }
    sent += static_cast<u32>(got);
    g_stEventDebug.ulSentSize += static_cast<u32>(got);
    WEBDownloadPace(static_cast<u32>(got), 1, 1);
    if (sent >= count) endKeep = keep;
  }
  if (rc == 0 && sent >= count) WaitUntilWritten(conn);
  EndConnection(conn, endKeep);
  NoteDownloadEnd();
  // Once headers are out an error cannot be answered any more.
  return 0;
}

void WEBSendDownloadError(u32 conn, u32 code) {
  char text[128];
  std::snprintf(text, sizeof text, "{\"errcode\":%d,\"data\":{\"errcode\":%d,\"data\":[\"0x%x\"]}}",
                static_cast<int>(code), static_cast<int>(code), code);
  WEB_SendResponse(conn, 404, "Not Found", text, 1);
}
