// Run-time counters, the run-time record, the clock check and the orderly
// clean-up.
#include "runtime/bsp_file.h"
#include "sysm/sysm_runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/board.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_time.h"
#include "sysm/sysm_entry.h"
#include "sysm/sysm_peers.h"

namespace {

const char kRunTimeFile[] = "/usr/cfg/sysruntime";
const char kRunTimeBack[] = "/usr/cfg/sysruntimeback";
// GPIO1 data register, mask bit 7: the image sensor's power line.
constexpr u32 kSensorPowerReg = 0x20150200;
constexpr u32 kSensorPowerBit = 0x80;
constexpr u32 kPromptClose = 11;

// Set once the orderly clean-up has run in this power-on period.
std::atomic<bool> s_cleanedUp{false};
// Set by SYSMQueryRunTimeCallback while the log query is still running, and consumed later by
// SYSM_RunPendingPowerOff.
std::atomic<bool> s_powerOffPending{false};

// Replaces a file with text: a temporary file, flushed, renamed over it.
bool WriteFileAtomic(const std::string& path, const std::string& text) {
  return BSP_WriteFileAtomic(path, text.data(), text.size(), 0644) == 0;
}

// Fails for an empty file and for one longer than limit, instead of returning a cut text. The
// 256-byte buffer is larger than the limit of 127 in use, which is how an overlong file shows
// itself; a limit of 256 or more would let a truncated text through.
bool ReadSmallFile(const std::string& path, std::string* text, size_t limit) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[256];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  if (n == 0 || n > limit) return false;
  text->assign(buf, n);
  return true;
}

// Copies one file over another in-process; false when the source cannot be
// read or the target written.
bool CopyFile(const char* from, const char* to) {
  std::string text;
  if (!ReadSmallFile(BOARD_Path(from), &text, 127)) return false;
  return WriteFileAtomic(BOARD_Path(to), text);
}

std::string Pair(u32 total, u32 last) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u%s%u", total, " ", last);
  return buf;
}

// Reads one unsigned decimal number; false when there are no digits.
bool ParseNumber(const char** p, u32* out) {
  const char* s = *p;
  if (*s < '0' || *s > '9') return false;
  unsigned long long v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + static_cast<unsigned>(*s - '0');
    // Checked after each digit, so v is at most 4294967295 before the next multiplication and the
    // 64-bit value cannot overflow. "4294967296" is refused, and neither *p nor *out has changed
    // by then.
    if (v > 0xFFFFFFFFull) return false;
    ++s;
  }
  *out = static_cast<u32>(v);
  *p = s;
  return true;
}

}  // namespace

// Descending order with one line per page narrows the query to the newest matching record. The
// uptime travels through the query to SYSMQueryRunTimeCallback, where 0 means a start and any
// other value a shut-down.
i32 SYSM_QueryRunTimeRecord(UPTR uptime) {
  SYSM_S_LOG_QUERY cond;
  SYSM_InitLogQueryCond(&cond);
  cond.aulTypes[0] = SYSM_LOG_RUN_TIME;
  std::snprintf(cond.szUser, sizeof cond.szUser, "%s", "admin");
  cond.ulDescending = 1;
  cond.ulLinesPerPage = 1;
  cond.pfRowCallback = SYSMQueryLogDBCallback;
  SYSM_S_LOG_ITEM item;
  return SYSM_QueryLog(&cond, SYSMQueryRunTimeCallback, &item, uptime);
}

u32 SYSM_GetSysRunTime(u32* seconds) {
  if (!seconds) return 1;
  if (SYSM_ReadUptime(seconds) != 0) {
    std::printf("SYSM_GetSysRunTime : read /proc/uptime failed!\n");
    return 1;
  }
  return 0;
}

u32 SYSM_InitRunTimeFile() {
  if (get_file_size(BOARD_Path(kRunTimeFile).c_str()) == 0)
    SYSM_RestoreRunTimeFile();
  else
    CopyFile(kRunTimeFile, kRunTimeBack);
  return 0;
}

u32 SYSM_RestoreRunTimeFile() {
  if (get_file_size(BOARD_Path(kRunTimeBack).c_str()) == 0) {
    u32 up = 0;
    SYSM_GetSysRunTime(&up);
    // With no earlier figures, the current uptime serves as both total and last period: an uptime
    // of 40 gives "40 40".
    if (!WriteFileAtomic(BOARD_Path(kRunTimeBack), Pair(up, up))) return 1;
  }
  return CopyFile(kRunTimeBack, kRunTimeFile) ? 0 : 1;
}

// Both outputs are written only after both numbers have parsed, so a failed call leaves the
// caller's values alone. Text after the second number is ignored.
u32 SYSM_ReadRunTimeFile(u32* total, u32* last) {
  if (!total || !last) return 1;
  std::string text;
  if (!ReadSmallFile(BOARD_Path(kRunTimeFile), &text, 127)) return 1;
  const char* p = text.c_str();
  u32 a = 0, b = 0;
  if (!ParseNumber(&p, &a)) return 1;
  if (*p != ' ') return 1;
  while (*p == ' ') ++p;
  if (!ParseNumber(&p, &b)) return 1;
  *total = a;
  *last = b;
  return 0;
}

u32 SYSM_UpdateRunTime() {
  u32 total = 0, last = 0;
  // A total of 0 counts as an unusable file, so it too is replaced from the backup.
  bool fileOk = SYSM_ReadRunTimeFile(&total, &last) == 0 && total != 0;
  u32 up = 0;
  SYSM_GetSysRunTime(&up);
  // Complete the run-time record first: a lost counter file must not make
  // the next start report an exception reboot.
  SYSM_QueryRunTimeRecord(up);
  if (!fileOk) {
    SYSM_RestoreRunTimeFile();
    return 0;
  }
  // With "5000 300" in the file and an uptime of 700, the new text is "5700 700". A second call in
  // the same period would add the uptime again, which is why SYSM_OrderlyStop checks s_cleanedUp.
  WriteFileAtomic(BOARD_Path(kRunTimeFile), Pair(total + up, up));
  return 0;
}

i32 SYSMQueryRunTimeCallback(SYSM_S_LOG_ITEM* item, UPTR uptime) {
  if (!item) return -1;
  // A text of "0" marks a period that was never completed. Any other text is already final and
  // stays as it is, at a start as well as at a shut-down.
  if (std::strcmp(item->szContent, "0") != 0) {
    std::printf("last runtime ok\n");
    return 0;
  }
  char text[16];
  if (uptime != 0) {
    std::snprintf(text, sizeof text, "%u", static_cast<u32>(uptime));
    std::printf("update log ,runtime=%s\n", text);
    return DB_UpdateLogItemByEventType(item->ulType, item->ulTime, text) == 0 ? 0 : 1;
  }
  // Only a flag is set here, because the query still holds the log and the power-off path needs
  // it.
  if (SYSM_Peers().pfIsUsbOn() == 0) s_powerOffPending = true;
  std::snprintf(text, sizeof text, "%u", item->ulTime);
  std::printf("reboot event! last power on time =%s\n", text);
  // The message carries only a pointer, so the item must outlive this call and cannot be on the
  // stack. Once the send succeeds it is no longer touched here; after a failed send it is freed
  // below.
  auto* reboot = static_cast<SYSM_S_LOG_ITEM*>(std::calloc(1, sizeof(SYSM_S_LOG_ITEM)));
  if (!reboot) return -1;
  reboot->ulType = SYSM_LOG_EXCEPTION_REBOOT;
  std::snprintf(reboot->szUser, sizeof reboot->szUser, "%s", "admin");
  std::snprintf(reboot->szContent, sizeof reboot->szContent, "%s", text);
  if (SendMessage(BSP_QUEUE_SYSLOG, BSP_QUEUE_SYSLOG, SYSM_LOG_INSERT, 0, BSP_PtrToWord(reboot), 0) != 0) {
    std::printf("[%s][%d] send msg fail!\n", __FUNCTION__, __LINE__);
    std::free(reboot);
    return -1;
  }
  return 0;
}

i32 SYSM_CheckSysTime() {
  char rtc[16] = {0};
  u32 rc = bsp_GetRtcTimeStrFromTool(rtc);
  if (rc != 0) return static_cast<i32>(rc);
  // Only the first four characters, the year, are converted; the whole digit string would not fit
  // an int.
  if (std::atoi(std::string(rtc, 4).c_str()) > 2016) {
    std::printf("rtc ok %s\n", rtc);
    return 0;
  }
  u32 last = 0;
  i32 q = SYSM_GetLastLogTime(&last);
  // Without a log time the clock is left as it is, and the 2017 default is not tried either.
  if (q != 0) return q;
  char dbTime[16] = {0};
  BSP_TranIntTime2Str(last, dbTime);
  std::printf("DatabaseTime =%s\n", dbTime);
  char text[SYSM_LOG_CONTENT_SIZE];
  if (std::atoi(std::string(dbTime, 4).c_str()) > 2016) {
    rc = BSP_SetSysTime(dbTime);
    if (rc != 0) return static_cast<i32>(rc);
    std::printf("checktime err,use database time %s\n", dbTime);
    std::snprintf(text, sizeof text, "DB Time(%s) --> Old Time(%s)", dbTime, rtc);
  } else {
    rc = BSP_SetSysTime("20170101000000");
    if (rc != 0) return static_cast<i32>(rc);
    std::printf("checktime err,use time 20170101000000\n");
    std::snprintf(text, sizeof text, "Init Time(20170101000000) --> Old Time(%s)", rtc);
  }
  SYSM_InsertLog("admin", SYSM_LOG_SET_TIME, text);
  return 0;
}

i32 SYSM_ShutdownClearSysRes(u32 playPrompt) {
  // Set before the first step, so that an orderly stop arriving during the clean-up does not start
  // a second one.
  s_cleanedUp = true;
  SYSM_Peers().pfClearMediaPowerFlag();
  // Reads the register first and clears bit 7 alone, which keeps the other GPIO lines in it as
  // they were.
  PLAT_RegWrite(kSensorPowerReg, PLAT_RegRead(kSensorPowerReg) & ~kSensorPowerBit);
  SYSM_Peers().pfStopAllChannels();
  SYSM_Peers().pfStopRecFile();
  SYSM_UpdateRunTime();
  // Must follow SYSM_UpdateRunTime, so that the flush request also covers the counter file and the
  // run-time record just written.
  SYSM_Peers().pfRequestSync();
  std::printf("SYSM_ShutdownClearSysRes Save OK...\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  i32 sent = static_cast<i32>(SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, SYSM_POWER_DOWN_PUSH, 0, 0, 0));
  if (!playPrompt) return sent;
  i32 prompt = static_cast<i32>(SYSM_Peers().pfPlayPrompt(kPromptClose));
  return sent != 0 ? sent : prompt;
}

void SYSM_RunPendingPowerOff() {
  // Reads and clears the flag in one step, so one request leads to one power-off call even if this
  // runs again.
  if (!s_powerOffPending.exchange(false)) return;
  std::printf("[%s][%d] will close!\n", __FUNCTION__, __LINE__);
  SYSM_Peers().pfMcuPowerOff();
}

void SYSM_OrderlyStop() {
  if (!s_cleanedUp) SYSM_ShutdownClearSysRes(0);
}
