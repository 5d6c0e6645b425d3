// The factory test from the card's script (ftest.h).
#include "device/ftest.h"

#include <glob.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "device/devm_peers.h"
#include "device/devm_router.h"
#include "device/devm_sleep.h"
#include "device/equip.h"
#include "device/evtm.h"
#include "device/gsensor.h"
#include "device/st_scene.h"
#include "media/media_aud.h"
#include "platform/board.h"
#include "platform/plat_clock.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_time.h"
#include "storage/diska.h"
#include "sysm/sysm_model.h"

namespace {

// A device path. It goes through BOARD_Path before the file is opened, while messages print it as
// it stands here.
const char kScript[] = "/mnt/sd/factorytest.conf";
const char kEquipLog[] = "/usr/cfg/equiplog";
const char kCardLogDir[] = "/mnt/sd/equiplog";
const char kTimeoutPrompt[] = "/mnt/sd/voice/ack_timeout.pcm";
// The test key: pin multiplexing to GPIO, direction bit 0 cleared (input),
// data register reading 0 while pressed.
constexpr u32 kKeyPinMux = 0x200f010c, kKeyDir = 0x20190400, kKeyData = 0x20190004;
// 100 polls of 200 ms give the operator 20 s to answer.
constexpr u32 kPollMs = 200, kAckPolls = 100;
constexpr i32 kClockZone = 28800;
// Seconds, with the limit itself excluded: a clock 59 s off passes, one 60 s off fails.
constexpr long kClockTolerance = 60;

// Declared ahead because kCaseTable takes the addresses of these functions before they are
// defined.
i32 SetHwInfo(u32, const char*, u32, FTEST_S_CTRL*);
i32 SetRtcTime(u32, const char*, u32, FTEST_S_CTRL*);
i32 GsensorIsOk(u32, const char*, u32, FTEST_S_CTRL*);
i32 AioLoop(u32, const char*, u32, FTEST_S_CTRL*);
i32 SemiAutoCaseIsOk(u32, const char*, u32, FTEST_S_CTRL*);
i32 ButtonPair(u32, const char*, u32, FTEST_S_CTRL*);
i32 GetRtcTime(u32, const char*, u32, FTEST_S_CTRL*);
i32 VidStreamIsReceived(u32, const char*, u32, FTEST_S_CTRL*);

#define VOICE "/mnt/sd/voice/"
// Sets the automatic flag from the presence of an operation and builds the number prompt from the
// case number: 5 gives "/mnt/sd/voice/5.pcm". VOICE has to stay a literal for this joining to
// work.
#define CASE(no, name, op, ask, pass, fail) \
  { no, name, (op) != nullptr, 0, op, ask, pass, fail, VOICE #no ".pcm" }
// The constant starting state, copied over the working table before a run. Cases 3, 6, 8 and 9
// have no operation, and FTESTRunTestCase counts them as passed when the script names them.
const FTEST_S_CTRL kCaseTable[FTEST_CASES] = {
    CASE(1, "sethwinfo", SetHwInfo, "", "", ""),
    CASE(2, "settime", SetRtcTime, "", "", ""),
    CASE(3, "setuuid", nullptr, "", "", ""),
    CASE(4, "testgsensor", GsensorIsOk, "", "", ""),
    CASE(5, "testmic", AioLoop, VOICE "mic_ack.pcm", VOICE "ack_success.pcm", VOICE "ack_fail.pcm"),
    CASE(6, "setbind", nullptr, "", "", ""),
    CASE(7, "testled", SemiAutoCaseIsOk, VOICE "led_ack.pcm", VOICE "ack_success.pcm", VOICE "ack_fail.pcm"),
    CASE(8, "testspeaker", nullptr, "", "", ""),
    CASE(9, "testreset", nullptr, "", "", ""),
    CASE(10, "testbutton", ButtonPair, VOICE "pair.pcm", VOICE "pair_success.pcm", VOICE "pair_fail.pcm"),
    CASE(11, "querytime", GetRtcTime, "", "", ""),
    CASE(12, "queryvideo", VidStreamIsReceived, "", "", ""),
};
#undef CASE

// The script thread writes the results while cases run. The monitor thread reads them only after
// it has seen FTEST_RUN_SCRIPT_END, so that state must not be set before the last case is done.
FTEST_S_CTRL m_astFTestCtrlTbl[FTEST_CASES];
// Shared by the script thread (writes 1 and 3) and the monitor thread
// (writes 2 and 0).
std::atomic<u32> m_enTestRunState{FTEST_RUN_IDLE};
// 0 once the operator has pressed the key, 1 until then.
std::atomic<u32> m_enTestRecvAckResult{1};
// 2 until FTESTResultRecord has worked out the total, then 0 for passed or 1 for failed.
std::atomic<u32> m_enTestResult{2};
u32 m_ulTestType = 0;
char m_szTestTime[FTEST_TIME_SIZE] = {0};
u32 m_ulFTestTime = 0;
std::atomic<bool> s_started{false};

i32 Play(const char* devicePath) { return DEVM_Peers().pfPlayFileWait(devicePath); }

bool IsDigits(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The value of key up to the line end in text, without a CR before it.
bool LineValue(const std::string& text, const char* key, std::string* value) {
  const char *start = nullptr, *stop = nullptr;
  const char* end = text.c_str() + text.size();
  // This search fails both when the key is missing and when no line end follows it. The second
  // strstr tells the two apart, so "time:20240131120000" at the very end of the text still yields
  // its value.
  if (FTESTParseKeyWord(text.c_str(), key, "\n", &start, &stop) != 0) {
    // The last line may end with the text.
    const char* at = std::strstr(text.c_str(), key);
    if (at == nullptr) return false;
    start = at + std::strlen(key);
    stop = end;
  }
  value->assign(start, stop);
  if (!value->empty() && value->back() == '\r') value->pop_back();
  return true;
}

// The exchange succeeds only while a case is waiting, so a press at any other moment changes
// nothing.
void ButtonCallback(u32) {
  u32 waiting = FTEST_RUN_WAIT_ACK;
  if (m_enTestRunState.compare_exchange_strong(waiting, FTEST_RUN_ACKED)) m_enTestRecvAckResult = 0;
}

// The operator's acknowledgement of a case: the ask prompt, then up to 20 s
// for the test key. around(true) runs after the prompt and around(false)
// when the wait ends. The case's result is the acknowledgement.
i32 WaitForAck(FTEST_S_CTRL* rec, void (*around)(bool)) {
  if (Play(rec->acAskPrompt) != 0) {
    std::printf("[%s][%d] play voice fail!\n", __func__, __LINE__);
    return -1;
  }
  if (around) around(true);
  // Reset before the state opens the wait. In the opposite order a press arriving in between would
  // be overwritten with 1 and lost.
  m_enTestRecvAckResult = 1;
  m_enTestRunState = FTEST_RUN_WAIT_ACK;
  u32 polls = 0;
  for (; polls < kAckPolls; ++polls) {
    DEVM_SleepMs(kPollMs);
    if (m_enTestRunState == FTEST_RUN_ACKED) {
      Play(m_enTestRecvAckResult == 1 ? rec->acFailPrompt : rec->acPassPrompt);
      break;
    }
  }
  // The counter reaches kAckPolls only if the loop never saw the acknowledged state, so this is
  // the end of the 20 s. A press noticed too late for the loop still gets the pass prompt.
  if (polls == kAckPolls) Play(m_enTestRecvAckResult == 0 ? rec->acPassPrompt : kTimeoutPrompt);
  if (around) around(false);
  // Without a press this is still the 1 set before the wait, so a timeout fails the case.
  rec->enResult = m_enTestRecvAckResult;
  return 0;
}

// A file name taken from the card: letters, digits, '_', '-' and '.', no
// "..", so it can only name a file in its folder.
bool SafeFileName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

i32 SetHwInfo(u32, const char* info, u32 length, FTEST_S_CTRL* rec) {
  std::printf("[%s][%d] FTESTSetHwInfo in!\n", __func__, __LINE__);
  // Assumes failure, so each early return below leaves the case failed; only the last step sets 0.
  rec->enResult = 1;
  // Each line from its first letter on, line ends as LF.
  std::string text;
  bool lineStart = true;
  for (u32 i = 0; i < length; ++i) {
    const char c = info[i];
    if (c == '\r') continue;
    // Drops what stands before the first letter of a line, such as indentation or a list mark: "
    // - ordernum=A1" becomes "ordernum=A1". A line end is kept, so empty lines survive.
    if (lineStart && c != '\n' && !std::isalpha(static_cast<unsigned char>(c))) continue;
    lineStart = c == '\n';
    text += c;
  }
  std::string order;
  if (!LineValue(text, "ordernum=", &order)) {
    std::printf("[%s][%d] parse testtype fail!\n", __func__, __LINE__);
    return -1;
  }
  // The order number becomes a file name, "A1" giving /usr/cfg/A1.hwinf, so its length and
  // characters are checked before the path is built.
  if (order.size() >= 64 || !SafeFileName(order)) {
    std::printf("[%s][%d] parse fail, len(%d) error!\n", __func__, __LINE__, static_cast<int>(order.size()));
    return -1;
  }
  const std::string name = "/usr/cfg/" + order + ".hwinf";
  std::printf("[%s][%d] hwinfo file name:%s!\n", __func__, __LINE__, name.c_str());
  // The new file first: the old information goes only once the new is in.
  if (BSP_WriteFileAtomic(BOARD_Path(name), text.data(), text.size(), 0644) != 0) {
    std::printf("[%s][%d] open file fail!\n", __func__, __LINE__);
    return -1;
  }
  // Zeroed so that globfree below has a valid structure even when the search finds nothing.
  glob_t g{};
  if (glob(BOARD_Path("/usr/cfg/*.hwinf").c_str(), 0, nullptr, &g) == 0) {
    // The search also returns the file just written, so its mapped path is compared and skipped.
    // Without that test the new information would be deleted with the old.
    for (size_t i = 0; i < g.gl_pathc; ++i)
      if (BOARD_Path(name) != g.gl_pathv[i]) unlink(g.gl_pathv[i]);
  }
  globfree(&g);
  sync();
  // The case passes only if the information can also be loaded again. By now the old files are
  // gone, so a failure here does not bring them back.
  if (SYSM_LoadHardwareInfo() != 0) return -1;
  rec->enResult = 0;
  return 0;
}

// Uses the time from the head of the script, not the info text of its own case, so
// FTESTParseScript must have stored it first.
i32 SetRtcTime(u32, const char*, u32, FTEST_S_CTRL* rec) {
  std::printf("[%s][%d] FTESTSetRtcTime in, m_szTestTime=%s!\n", __func__, __LINE__, m_szTestTime);
  // The clock setter takes only 14 digits forming a real time.
  if (BSP_SetSysTimeAndTimeZone(m_szTestTime, kClockZone) != 0) {
    std::printf("[%s][%d] test set time fail!\n", __func__, __LINE__);
    rec->enResult = 1;
    return -1;
  }
  m_ulFTestTime = BSP_GetTime();
  rec->enResult = 0;
  return 0;
}

i32 GsensorIsOk(u32, const char*, u32, FTEST_S_CTRL* rec) {
  std::printf("[%s][%d] FTESTGsensorIsOk in!\n", __func__, __LINE__);
  rec->enResult = GSensor_SelfTest() == 0 ? 0 : 1;
  return 0;
}

// Fits the loop switch to the callback that WaitForAck expects, so the loop is on only while the
// operator is being waited for.
void MicLoop(bool on) { MEDIA_Audio_SetAioLoop(on ? 1 : 0); }

i32 AioLoop(u32, const char*, u32, FTEST_S_CTRL* rec) {
  std::printf("[%s][%d] FTESTAioLoop in!\n", __func__, __LINE__);
  return WaitForAck(rec, MicLoop);
}

i32 SemiAutoCaseIsOk(u32, const char*, u32, FTEST_S_CTRL* rec) {
  std::printf("[%s][%d] FTESTSemiAutoCaseIsOk in!\n", __func__, __LINE__);
  try {
    // EQUIP_LedRounds blocks, so it gets a thread of its own while this one prompts and polls for
    // the key.
    std::thread([] {
      pthread_setname_np(pthread_self(), "FTESTLed_Flicke");
      // Ten rounds last 40 s on the model with the pulse pattern and 10 s on the others. The
      // thread is detached and nothing stops it early, so the longer pattern can run on into the
      // cases that follow.
      EQUIP_LedRounds(10, 2000);
    }).detach();
  } catch (const std::system_error&) {
    std::printf("[%s][%d]create FTESTLed_Flicker_Task pthread failed!\n", __func__, __LINE__);
    rec->enResult = 1;
    return -1;
  }
  return WaitForAck(rec, nullptr);
}

i32 ButtonPair(u32, const char*, u32, FTEST_S_CTRL* rec) {
  std::printf("[%s][%d] FTESTButtonPair in, ulTestNo:%d!\n", __func__, __LINE__, static_cast<int>(rec->ulTestNo));
  // After this prompt the script stays here, with no time limit, until the key register reads 0.
  Play(VOICE "prepair.pcm");
  u32 reading = 0;
  while ((reading = PLAT_RegRead(kKeyData)) != 0) DEVM_SleepMs(kPollMs);
  std::printf("\n---[FTESTButtonPair]------readReg : %d\n\n", static_cast<int>(reading));
  if (Play(rec->acAskPrompt) != 0) {
    std::printf("[%s][%d] play voice fail!\n", __func__, __LINE__);
    return -1;
  }
  bool paired = false;
  // At most two attempts, and the check is asked only if the start succeeded.
  for (int attempt = 0; attempt < 2 && !paired; ++attempt) paired = BTN_StartMatch() == 0 && BTN_CheckMatch() == 0;
  Play(paired ? rec->acPassPrompt : rec->acFailPrompt);
  rec->enResult = paired ? 0 : 1;
  return 0;
}

i32 GetRtcTime(u32, const char* info, u32 length, FTEST_S_CTRL* rec) {
  std::printf("[%s][%d] FTESTGetRtcTime in!\n", __func__, __LINE__);
  std::string value;
  if (!LineValue(std::string(info, length), "comparetime=", &value)) {
    std::printf("[%s][%d] parse time fail!\n", __func__, __LINE__);
    rec->enResult = 1;
    return -1;
  }
  if (value.size() >= FTEST_TIME_SIZE) {
    std::printf("[%s][%d] parse time fail, len(%d) error!\n", __func__, __LINE__, static_cast<int>(value.size()));
    return -1;
  }
  std::printf("[%s][%d] szTimeBuffer=%s!\n", __func__, __LINE__, value.c_str());
  // Both sides in local seconds: the text is a local time and the system
  // clock runs on local time.
  u32 compare = 0;
  // The digit test runs first, so the conversion only ever sees 14 digits. Text such as
  // "2024-01-31" fails the case here.
  if (!IsDigits(value, 14) || BSP_TranStrTime2Int(value.c_str(), slRtcTimeZone.load(), &compare) != 0) {
    rec->enResult = 1;
    return -1;
  }
  const long now = static_cast<long>(PLAT_Time());
  std::printf("[%s][%d] systime:%d, comparetime:%d!\n", __func__, __LINE__, static_cast<int>(now),
              static_cast<int>(compare));
  // Signed, so a clock that is behind gives a negative difference: 30 s behind is -30 and passes,
  // 75 s behind is -75 and fails.
  const long diff = now - static_cast<long>(compare);
  rec->enResult = (diff > -kClockTolerance && diff < kClockTolerance) ? 0 : 1;
  return 0;
}

// One recorded frame is enough to pass.
i32 VidStreamIsReceived(u32, const char*, u32, FTEST_S_CTRL* rec) {
  const u32 frames = DEVM_Peers().pfGetRecordFrameCount(0);
  std::printf("[%s][%d] FTESTVidStreamIsReceived, num = %d!\n", __func__, __LINE__, static_cast<int>(frames));
  rec->enResult = frames < 1 ? 1 : 0;
  return 0;
}

void ParseTestCase(const char* block, size_t length) {
  std::printf("[%s][%d] FTESTParseTestCase in!\n", __func__, __LINE__);
  // Copied because the block is not terminated at its closing brace; a search in the original text
  // could run on into the next case.
  const std::string text(block, length);
  std::string number;
  const char *start = nullptr, *stop = nullptr;
  // A block such as "testno:11", a line end and "info[comparetime=20240131120000]" runs case 11
  // with the text between the brackets. The info ends at the first "]", so it cannot contain one.
  if (!LineValue(text, "testno:", &number) ||
      FTESTParseKeyWord(text.c_str(), "info[", "]", &start, &stop) != 0) {
    std::printf("[%s][%d] parse testtype fail!\n", __func__, __LINE__);
    return;
  }
  const size_t infoLen = static_cast<size_t>(stop - start);
  if (number.size() > FTEST_VALUE_MAX || infoLen > FTEST_VALUE_MAX) return;
  // Text that is not a number gives 0. No case has that number, so nothing is run.
  const u32 testNo = static_cast<u32>(std::strtoul(number.c_str(), nullptr, 10));
  std::printf("[%s][%d] ulTestNo=%d!\n", __func__, __LINE__, static_cast<int>(testNo));
  const std::string info(start, infoLen);
  std::printf("[%s][%d] info=%s!\n", __func__, __LINE__, info.c_str());
  if (FTESTRunTestCase(testNo, info.c_str(), static_cast<u32>(infoLen)) != 0)
    std::printf("[%s][%d] do testno:%d fail!\n", __func__, __LINE__, static_cast<int>(testNo));
}

// The log record's time: "YYYY-MM-DD hh:mm" of the script's time.
std::string RecordTime() {
  // "20240131120000" becomes "2024-01-31 12:00", without the seconds. A time that is not 14 digits
  // gives empty text, and the record is still written.
  const std::string t = m_szTestTime;
  if (!IsDigits(t, 14)) return "";
  return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(8, 2) + ":" + t.substr(10, 2);
}

void WriteEquipLog2Flash() {
  // Building the record also sets m_enTestResult, which PlayResult reads, so this function must
  // run before it. The total is set even if the log cannot be opened.
  const std::string record = FTESTResultRecord();
  // Opened for appending, so records of earlier runs stay in the log.
  FILE* f = std::fopen(BOARD_Path(kEquipLog).c_str(), "a+");
  if (f == nullptr) {
    std::printf("[%s][%d] open file fail!\n", __func__, __LINE__);
    return;
  }
  std::fputs(record.c_str(), f);
  // fflush moves the text from the stream buffer to the kernel and fsync from there to the flash;
  // fsync alone would miss what the stream still holds.
  std::fflush(f);
  fsync(fileno(f));
  std::fclose(f);
  DEVM_SleepMs(200);
  sync();
}

void WriteEquipLog2TF() {
  char mac[32] = {0};
  std::string name;
  // The copy on the card is named after the address without its colons, so cameras tested with the
  // same card keep separate logs. Without an address or a log in flash nothing is copied.
  if (DEVM_GetWlanMacAddr(mac, sizeof mac) == 0)
    for (const char* p = mac; *p; ++p)
      if (*p != ':') name += *p;
  struct stat st {};
  if (!name.empty() && stat(BOARD_Path(kEquipLog).c_str(), &st) == 0) {
    std::printf("[%s][%d] copy %s to card as %s!\n", __func__, __LINE__, kEquipLog, name.c_str());
    DISKA_CreateDiskDir(kCardLogDir);
    DISKA_CopyFile(kEquipLog, (std::string(kCardLogDir) + "/" + name).c_str());
  }
  sync();
}

void PlayResult() {
  if (m_enTestResult == 0) {
    Play(VOICE "finish_success.pcm");
    return;
  }
  Play(VOICE "finish_fail.pcm");
  // After the general failure prompt, the number of each failed case is spoken in table order.
  for (const FTEST_S_CTRL& c : m_astFTestCtrlTbl) {
    if (c.enResult != 1) continue;
    DEVM_SleepMs(100);
    Play(c.acNumPrompt);
  }
}

}  // namespace

// Also clears the start flag, so FTEST_StartEquipTestTask can run again. It leaves the key's
// registers alone, unlike FTESTInit, and does not stop threads that are already running.
void FTEST_Reset() {
  for (u32 i = 0; i < FTEST_CASES; ++i) m_astFTestCtrlTbl[i] = kCaseTable[i];
  m_enTestRunState = FTEST_RUN_IDLE;
  m_enTestRecvAckResult = 1;
  m_enTestResult = 2;
  m_ulTestType = 0;
  m_szTestTime[0] = '\0';
  m_ulFTestTime = 0;
  s_started = false;
}

void FTESTInit() {
  for (u32 i = 0; i < FTEST_CASES; ++i) m_astFTestCtrlTbl[i] = kCaseTable[i];
  m_enTestRunState = FTEST_RUN_IDLE;
  m_enTestResult = 2;
  PLAT_RegWrite(kKeyPinMux, 1);
  // Only bit 0 is cleared and the other directions in the register are kept: 0x07 becomes 0x06.
  PLAT_RegWrite(kKeyDir, PLAT_RegRead(kKeyDir) & ~1u);
}

// The results point into text and are not copies, so text must outlive them. In "time:12" followed
// by a line end, start is at the 1 and stop at the line end. A missing key or end mark returns -1
// and leaves both pointers as they were.
i32 FTESTParseKeyWord(const char* text, const char* key, const char* end, const char** start, const char** stop) {
  const char* at = text ? std::strstr(text, key) : nullptr;
  if (at == nullptr) {
    std::printf("[%s][%d] parse %s fail!\n", __func__, __LINE__, key);
    return -1;
  }
  const char* value = at + std::strlen(key);
  // Searched from behind the key, so an end mark earlier in the text does not count.
  const char* to = std::strstr(value, end);
  if (to == nullptr) {
    std::printf("[%s][%d] parse %s fail, cannot find %s!\n", __func__, __LINE__, key, end);
    return -1;
  }
  *start = value;
  *stop = to;
  return 0;
}

void FTESTParseScript(const std::string& script) {
  std::printf("[%s][%d] FTESTParseScript in!\n", __func__, __LINE__);
  const char *start = nullptr, *stop = nullptr;
  if (FTESTParseKeyWord(script.c_str(), "testtype:", "\n", &start, &stop) != 0) {
    std::printf("[%s][%d] parse testtype fail!\n", __func__, __LINE__);
    return;
  }
  m_ulTestType = static_cast<u32>(std::strtoul(std::string(start, stop).c_str(), nullptr, 10));
  std::printf("[%s][%d] m_ulTestType=%d!\n", __func__, __LINE__, static_cast<int>(m_ulTestType));
  // The time is looked for after the test type only, so in the script it has to follow that line.
  const std::string rest(stop);
  std::string time;
  // A missing or overlong time is only reported; the cases below still run.
  if (!LineValue(rest, "time:", &time)) {
    std::printf("[%s][%d] parse time fail!\n", __func__, __LINE__);
  } else if (time.size() >= FTEST_TIME_SIZE) {
    std::printf("[%s][%d] parse time fail, len(%d) error!\n", __func__, __LINE__, static_cast<int>(time.size()));
  } else {
    std::snprintf(m_szTestTime, sizeof m_szTestTime, "%s", time.c_str());
    std::printf("[%s][%d] m_szTestTime=%s!\n", __func__, __LINE__, m_szTestTime);
  }
  const char* at = stop;
  while (FTESTParseKeyWord(at, "testcase:{", "}", &start, &stop) == 0) {
    ParseTestCase(start, static_cast<size_t>(stop - start));
    // Goes on behind the block just run, so cases run in the order of the script, and a number
    // listed twice runs twice.
    at = stop;
  }
  // The loop ends only when a search fails, so this message closes every script that gets this
  // far, including one whose cases all ran.
  std::printf("[%s][%d] parse testcase fail!\n", __func__, __LINE__);
}

i32 FTESTRunTestCase(u32 testNo, const char* info, u32 length) {
  for (FTEST_S_CTRL& c : m_astFTestCtrlTbl) {
    if (c.ulTestNo != testNo) continue;
    i32 rc = 0;
    // The first argument is the place in the table counted from 0, so case 5 receives 4.
    if (c.pfOperation) rc = c.pfOperation(static_cast<u32>(&c - m_astFTestCtrlTbl), info, length, &c);
    // A case without an operation has nothing to check and is set to passed. An unknown number
    // matches no row and also returns 0, with no result changed.
    if (c.ulAutomatic == 0) c.enResult = 0;
    return rc;
  }
  return 0;
}

i32 FTESTRunScriptFile() {
  const std::string path = BOARD_Path(kScript);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::printf("[%s]open file %s fail!!\n", __func__, kScript);
    return -1;
  }
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) {
    std::printf("[%s]file size error!!\n", __func__);
    std::fclose(f);
    return -1;
  }
  if (st.st_size > static_cast<off_t>(FTEST_SCRIPT_MAX)) {
    std::printf("[%s]file size %d too big!!\n", __func__, static_cast<int>(st.st_size));
    std::fclose(f);
    return -1;
  }
  std::string script(static_cast<size_t>(st.st_size), '\0');
  const size_t got = std::fread(&script[0], 1, script.size(), f);
  std::fclose(f);
  // A short read is refused as a whole, so no case runs from part of a script.
  if (got != script.size()) {
    std::printf("[%s]read file fail!!\n", __func__);
    return -1;
  }
  // The searches stop at the first zero byte, as they would at the end.
  script.resize(strnlen(script.c_str(), script.size()));
  FTESTParseScript(script);
  // All cases have returned by now, since FTESTParseScript runs them in this thread. This store is
  // the signal for the monitor thread to write the logs and play the result.
  m_enTestRunState = FTEST_RUN_SCRIPT_END;
  return 0;
}

// If cases 2 and 5 failed, the record holds "result":1 and "failedCaseNo":"2,5". A case the script
// did not run keeps its value from kCaseTable and is not listed.
std::string FTESTResultRecord() {
  u32 overall = 0;
  std::string failed;
  for (u32 i = 0; i < FTEST_CASES; ++i) {
    const FTEST_S_CTRL& c = m_astFTestCtrlTbl[i];
    std::printf("[%s][%d]ulIndex = %d m_astFTestCtrlTbl[ulIndex].enResult=%d \n", __func__, __LINE__,
                static_cast<int>(i), static_cast<int>(c.enResult));
    if (c.enResult != 1) continue;
    overall = 1;
    if (!failed.empty()) failed += ",";
    failed += std::to_string(c.ulTestNo);
  }
  m_enTestResult = overall;
  // All twelve case numbers with their commas take 26 characters and the time 16, so the record
  // fits well within the buffer.
  char record[256];
  std::snprintf(record, sizeof record, "{\"time\":\"%s\",\"result\":%d,\"type\":%d,\"failedCaseNo\":\"%s\"}",
                RecordTime().c_str(), static_cast<int>(overall), static_cast<int>(m_ulTestType), failed.c_str());
  return record;
}

// One step of the monitor thread, true when the run is finished. While a case waits it watches the
// key; after the script it writes the logs and then plays the result, an order that PlayResult
// depends on.
bool FTESTMonitorStep() {
  const u32 state = m_enTestRunState;
  if (state == FTEST_RUN_WAIT_ACK) {
    const u32 reading = PLAT_RegRead(kKeyData);
    if (reading == 0) {
      std::printf("\n---[FTESTButtonPair]------readReg : %d\n\n", static_cast<int>(reading));
      u32 waiting = FTEST_RUN_WAIT_ACK;
      // The button callback may have taken the same press already; the exchange lets only one of
      // the two move the state on.
      if (m_enTestRunState.compare_exchange_strong(waiting, FTEST_RUN_ACKED)) m_enTestRecvAckResult = 0;
    }
    return false;
  }
  if (state != FTEST_RUN_SCRIPT_END) return false;
  ST_SetFacTesting(0);
  WriteEquipLog2Flash();
  WriteEquipLog2TF();
  PlayResult();
  // Set last, so FTEST_GetRunState shows idle again only after the logs are written and the
  // prompts have played.
  m_enTestRunState = FTEST_RUN_IDLE;
  return true;
}

void FTEST_StartEquipTestTask() {
  struct stat st {};
  // Checked before the start flag is taken, so a call without the script on the card does not use
  // up the one start.
  if (stat(BOARD_Path(kScript).c_str(), &st) != 0) {
    std::printf("[%s][%d] autotest file no exist!\n", __func__, __LINE__);
    return;
  }
  // exchange returns the earlier value, so of two callers at the same time only one goes on.
  if (s_started.exchange(true)) return;
  // Must precede both threads, which use the table, the state and the key's registers from their
  // first steps.
  FTESTInit();
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "FTESTDoTestcase");
      // Registered only for the duration of the script, around the one call that can wait for an
      // acknowledgement.
      BTN_RegisterCallback(ButtonCallback, nullptr);
      FTESTRunScriptFile();
      BTN_UnregisterCallback();
    }).detach();
  } catch (const std::system_error&) {
    std::printf("[%s][%d]create FTESTDoTestcaseTask pthread failed!\n", __func__, __LINE__);
    return;
  }
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "FTESTMonitor");
      std::printf("[%s]FTESTMonitorTask in!\n", "FTESTMonitorTask");
      while (!FTESTMonitorStep()) DEVM_SleepMs(kPollMs);
    }).detach();
  } catch (const std::system_error&) {
    std::printf("[%s][%d]create FTESTMonitorTask pthread failed!\n", __func__, __LINE__);
    return;
  }
  std::printf("[%s][%d] FTEST_StartEquipTestTask success!\n", __func__, __LINE__);
}

u32 FTEST_GetRunState() { return m_enTestRunState; }

// An unknown number gives 0, the same value as a passed case.
u32 FTEST_GetCaseResult(u32 testNo) {
  for (const FTEST_S_CTRL& c : m_astFTestCtrlTbl)
    if (c.ulTestNo == testNo) return c.enResult;
  return 0;
}
