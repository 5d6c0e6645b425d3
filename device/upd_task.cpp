// The UPDATE task (upd_task.h): upload messages, the package's check,
// unpacking and reboot, and the completion after the reboot. The version
// files are upd_version.cpp, the archive and digest upd_package.cpp.
#include "device/upd_task.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "device/devm_peers.h"
#include "device/devm_sleep.h"
#include "device/upd_package.h"
#include "device/upd_version.h"
#include "device/wifi_radio.h"
#include "media/media_peers.h"
#include "middleware/aes/aes.h"
#include "platform/board.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_taskloop.h"
#include "runtime/bsp_timer.h"
#include "shell/trace.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_runtime.h"

// Carries a firmware update across a reboot. Before it, messages drive an upload: the start arms a
// timer and stops front recording, the MD5 message stores the expected digest, and the end message
// checks and unpacks the package and then usually reboots. After it, UPD_TaskStart compares the
// version file with its back copy and, when it is newer, finishes the update before the queue is
// served. The digest and the timer state pass between handlers that run one after another on this
// task. The digest must arrive before the end message, or the package is refused.
const char* const UPD_VERSION_PATH = "/usr/cfg/version";
const char* const UPD_VERSION_BACK_PATH = "/usr/cfg/versionback";
const char* const UPD_PKG_VERSION_PATH = "/mnt/sd/update/version";
const char* const UPD_PKG_UPGINFO_PATH = "/mnt/sd/update/upginfo";

namespace fs = std::filesystem;

namespace {

constexpr u32 kUploadTimeoutMs = 180000;
constexpr u32 kFactoryWifiDelayMs = 6000;
constexpr u32 kPromptUpdating = 19;  // "aud_updating_16"
constexpr u32 kNameLenLimit = 193;   // a name length from 193 on is refused
constexpr u32 kNameMax = 127;
constexpr u32 kMd5Max = 32;
constexpr u32 kTimerOneShot = 1;
constexpr char kCardDir[] = "/mnt/sd/";
constexpr char kFacHostapd[] = "/mnt/sd/fac_rtl_hostapd.conf";

// The expected digest of the next package, empty while none is held. It is cleared at the task
// start and after each comparison, matching or not, so one digest cannot approve a second package.
char m_szMd5[kMd5Max + 1] = {0};
std::atomic<u32> bIsUploadFlag{0};
// The 3-minute upload timer, while armed (task thread only).
bool s_timerArmed = false;
// Holds a running timer only while s_timerArmed is true; the number itself is not reset when the
// timer stops.
u32 s_timerId = 0;

// Takes a device path and maps it here, so callers must not pass a path already mapped by
// BOARD_Path. F_OK tests existence only, not whether the file can be read.
bool Exists(const char* devicePath) { return ::access(BOARD_Path(devicePath).c_str(), F_OK) == 0; }

// A one-shot timer that sends id to this task's own queue.
u32 ArmTimer(u32 ms, u16 id, u32* timerId) {
  // Zeroed first, so the fields not set below carry no stack contents into the queue.
  BSP_S_MSG m{};
  m.ulSrcQueueIdx = BSP_QUEUE_UPDATE;
  m.usMsgID = id;
  return BSP_SetTimer(ms, BSP_QUEUE_UPDATE, kTimerOneShot, &m, timerId);
}

// Clearing the flag makes a second call do nothing, so each path that ends an upload can call this
// without knowing whether another one already did.
void StopUploadTimer() {
  if (s_timerArmed) BSP_StopTimer(BSP_QUEUE_UPDATE, s_timerId);
  s_timerArmed = false;
}

// A message of the update to the web task (source queue 12).
void TellWeb(u16 id, u32 p1, const char* failure) {
  // The failure text is itself the printf format and receives the function name and the line, so
  // each caller's text needs a %s followed by a %d.
  if (SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, id, 0, p1, 0) != 0) std::printf(failure, __func__, __LINE__);
}

// The provider takes parallel arrays of ids, value pointers and lengths; this wraps a single word
// as arrays of one element.
u32 SetParamWord(u32 id, u32 value) {
  const u32 ids[] = {id};
  void* values[] = {&value};
  const u32 lens[] = {sizeof value};
  return DATM_UpdateProvider(1, ids, values, lens);
}

// A package name the card folder can take: a plain file name.
bool PlainFileName(const std::string& name) {
  // The name is appended to the card folder, so a slash or ".." could lead the path out of it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  // Read as unsigned, so the bytes of a UTF-8 name (0x80 and up) pass; as signed values they would
  // be negative and fail the test against 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  return true;
}

// The configuration files the package asks to keep ("fs=y,"): every file of
// "/usr/cfg" and the ".conf" files of "/usr/bin", copied below
// "/mnt/sd/update/tmp/" with their folders. False when one cannot be copied.
bool SaveConfigFiles() {
  struct Source {
    const char* dir;
    const char* suffix;
  } const kSources[] = {{"/usr/bin", ".conf"}, {"/usr/cfg", ""}};
  for (const Source& s : kSources) {
    std::error_code ec;
    const fs::path target = BOARD_Path(std::string("/mnt/sd/update/tmp") + s.dir);
    // A folder that already exists is no error here, so a second run copies into the same place.
    fs::create_directories(target, ec);
    if (ec) return false;
    for (const fs::directory_entry& e : fs::directory_iterator(BOARD_Path(s.dir), ec)) {
      const std::string name = e.path().filename().string();
      const size_t n = std::strlen(s.suffix);
      // The size is tested before the subtraction, which would wrap for a name shorter than the
      // suffix. For "hostapd.conf" and ".conf" the comparison starts at 12 - 5 = 7. The empty
      // suffix gives n = 0 and matches every name; subfolders are skipped.
      if (!e.is_regular_file() || name.size() < n || name.compare(name.size() - n, n, s.suffix) != 0) continue;
      fs::copy_file(e.path(), target / name, fs::copy_options::overwrite_existing, ec);
      if (ec) return false;
    }
    // A source folder that cannot be opened gives an empty loop and only sets ec, so it is caught
    // here.
    if (ec) return false;
  }
  return true;
}

// Recording goes on again and the upload is over (7004, and every end of an
// upload that does not reboot).
void UPD_ErrorStopUploadMsgProc() {
  std::printf("UPD_ErrorStopUploadMsgProc in..");
  StopUploadTimer();
  DEVM_Peers().pfStartRecFile();
  bIsUploadFlag = 0;
}

// Recording is stopped and the flag set only once the timer is armed. If arming fails the function
// returns early, so recording is not left stopped with no timeout to bring it back.
void UPD_StartUploadMsgProc() {
  DEVM_Peers().pfPlayPrompt(kPromptUpdating);
  std::printf("UPD_StartUploadMsgProc in..");
  // A new upload starts its own 3 minutes.
  StopUploadTimer();
  // The timer delivers UPD_FAILED_RESULT to this queue, so a stalled upload ends through the same
  // handler as a reported failure.
  const u32 rc = ArmTimer(kUploadTimeoutMs, UPD_FAILED_RESULT, &s_timerId);
  if (rc != 0) {
    std::printf("UPD_StartUploadMsgProc BSP_SetTimer err(%d)\n", static_cast<int>(rc));
    return;
  }
  s_timerArmed = true;
  MEDIA_Peers().pfStopFrontRecordSwitch();
  bIsUploadFlag = 1;
}

// Owns the heap text and frees it whether or not it is stored. A refused text leaves the earlier
// digest in place.
void UPD_Md5CodeMsgProc(const BSP_S_MSG* msg) {
  char* text = BSP_WordToPtr<char>(msg->slParam1);
  // Looking at up to 33 characters is enough to tell a fitting text from a long one: 32 passes, 33
  // means too long or unterminated. The digits are not checked here; the later comparison decides.
  if (text != nullptr && *text != '\0' && strnlen(text, kMd5Max + 1) <= kMd5Max) {
    std::snprintf(m_szMd5, sizeof m_szMd5, "%s", text);
  } else {
    std::printf("[%s] Error: Invalid Msg param!\n", __func__);
  }
  std::free(text);
}

}  // namespace

// Compares only when both files can be read. If either is unreadable it is rebuilt from the other,
// which leaves the two equal, so the answer is 0 without a comparison and a first start does not
// count as an update.
u32 UPD_IsNeedUpdate() {
  char back[UPD_VERSION_TEXT_MAX + 1] = {0};
  if (UPD_GetVersion(UPD_VERSION_BACK_PATH, back) != 0) {
    std::printf("[%s] Error: cannot get back version!\n", __func__);
    if (UPD_ReplaceFile(UPD_VERSION_BACK_PATH, UPD_VERSION_PATH) != 0) {
      std::printf("[%s] Error: cannot get version file, create a new file!\n", __func__);
      // Reached when neither file is usable: the program writes its own version into the version
      // file, and the back copy is then taken from that.
      if (UPD_SetVersion(UPD_VERSION_PATH) != 0) {
        std::printf("[%s] Error: create a new versino file fail!  System can not update....\n", __func__);
      } else if (UPD_ReplaceFile(UPD_VERSION_BACK_PATH, UPD_VERSION_PATH) != 0) {
        std::printf("[%s] Error: cannot replace back version file!  System can not update....\n", __func__);
      }
    }
    return 0;
  }
  char flash[UPD_VERSION_TEXT_MAX + 1] = {0};
  if (UPD_GetVersion(UPD_VERSION_PATH, flash) != 0) {
    std::printf("[%s] Error: cannot get flash version!\n", __func__);
    if (UPD_ReplaceFile(UPD_VERSION_PATH, UPD_VERSION_BACK_PATH) != 0)
      std::printf("[%s] Error: the file versionback cannot be used!\n", __func__);
    return 0;
  }
  return UPD_CmpVerStr(flash, back) > 0 ? 1 : 0;
}

// Only a failure to create the missing version file ends this early. The later steps print their
// failures at most and the rest still runs.
u32 UPD_DoUpdate() {
  if (!Exists(UPD_VERSION_PATH)) {
    std::printf("[%s] Error: access %s fail!\n", __func__, UPD_VERSION_PATH);
    const u32 rc = UPD_SetVersion(UPD_VERSION_PATH);
    if (rc != 0) return rc;
  }
  // Makes both version files equal, so the next start finds nothing to finish. If this copy fails,
  // the versions still differ and the completion runs again.
  UPD_ReplaceFile(UPD_VERSION_BACK_PATH, UPD_VERSION_PATH);
  const u32 rc = SetParamWord(DATM_ID_MEDIA_FLIPMIRROR, 1);
  if (rc != 0) std::printf("[%s] update provider failed = %d\n", __func__, static_cast<int>(rc));
  UPD_UpdateUuidFile();
  if (Exists(UPD_PKG_UPGINFO_PATH) && UPD_ReplaceFile("/usr/cfg/ubootupginfo", UPD_PKG_UPGINFO_PATH) != 0)
    std::printf("[%s] Error: UPD_ReplaceFile  %s to %s fail\n", __func__, UPD_PKG_UPGINFO_PATH, "/usr/cfg/ubootupginfo");
  // The package's boot information has to be copied before this point, because the removal takes
  // the whole update folder with it. Only the exact text "1" removes; a missing file or key keeps
  // the package.
  char del[32] = {0};
  if (UPD_GetFlagFromVerFile(UPD_PKG_VERSION_PATH, "delete=", del, sizeof del) == 0 && std::strcmp(del, "1") == 0) {
    std::error_code ec;
    fs::remove(BOARD_Path("/mnt/sd/update.tar.gz"), ec);
    fs::remove_all(BOARD_Path("/mnt/sd/update"), ec);
    if (ec) std::printf("[%s] rm update folder failed \n", __func__);
  }
  return 0;
}

u32 UPD_UpdateUuidFile() {
  const std::string path = BOARD_Path("/usr/cfg/uuid");
  const u32 size = get_file_size(path.c_str());
  // The size alone decides whether the text is still plain. Any other size leaves the file
  // untouched and counts as success.
  if (size != 36 && size != 37) {
    std::printf("[UPD_UpdateUuidFile] ok, ulFileSize = %d\n", static_cast<int>(size));
    return 0;
  }
  // Reading, encrypting and writing are chained, so a failed read or encryption never reaches the
  // write and the file stays as it was.
  std::string text;
  char hex[2 * 64 + 1] = {0};
  u32 len = 0;
  // The UUID is its 36 characters; a 37th is the line end.
  if (!BSP_ReadSmallFile(path, size, &text) ||
      AES_Aes128Encrypts(AES_IDENTITY_KEY, 16, text.substr(0, 36).c_str(), 128, hex, &len) != 0 ||
      BSP_WriteFileAtomic(path, hex, len, 0644, true) != 0) {
    std::printf("AES_Aes128Encrypts fail !\n");
    return 1;
  }
  std::printf("Update uuid ok!\n");
  return 0;
}

// Runs on the update task and sleeps 3 + 2 seconds in all, so upload messages wait in the queue
// meanwhile. Without the factory file the running WiFi is not touched.
void UPD_FactoryModifyWifi() {
  if (!Exists(kFacHostapd)) {
    std::printf("[%s] Error: access %s fail!\n", __func__, kFacHostapd);
    return;
  }
  std::printf("Wifi will stop...");
  DEVM_CloseWifi();
  DEVM_SleepSec(3);
  std::printf("Wifi will start...");
  Nelo_system("/usr/bin/zolva_script tarn2lite_start_fac_wifi");
  DEVM_SleepSec(2);
  std::printf("Wifi restart ok...");
}

// Changes only the flag; the timer and recording are left to the message handlers.
void UPD_SetUploadFlag(u32 on) { bIsUploadFlag = on; }

u32 UPD_GetUploadFlag() { return bIsUploadFlag.load(); }

// The order carries the protection: nothing is unpacked before the digest matches, and the
// configuration is saved after unpacking because the package itself says whether to save it.
// *rebooting starts as false, so each early return tells the caller to resume recording.
u32 UPD_EndUploadMsgProc(const BSP_S_MSG* msg, bool* rebooting) {
  if (rebooting != nullptr) *rebooting = false;
  if (msg == nullptr) {
    std::printf("[%s] Error: Invalid param!\n", __func__);
    return UPD_ERR_PARAM;
  }
  bIsUploadFlag = 0;
  char* heapName = BSP_WordToPtr<char>(msg->slParam1);
  // A stated length of 192 is accepted and 193 refused. Freeing a null name has no effect, so both
  // cases share one exit.
  if (heapName == nullptr || msg->slParam2 >= kNameLenLimit) {
    std::printf("[%s] Error: Invalid param ulFileNameLen:%d\n", __func__, static_cast<int>(msg->slParam2));
    std::free(heapName);
    return UPD_ERR_PARAM;
  }
  // Reads at most 127 characters, so the copy is bounded even if no terminator comes. The heap
  // text is released at once and the later returns need no cleanup.
  const std::string name(heapName, strnlen(heapName, kNameMax));
  std::free(heapName);
  if (!PlainFileName(name)) {
    std::printf("[%s] Error: Invalid param ulFileNameLen:%d\n", __func__, static_cast<int>(name.size()));
    return UPD_ERR_PARAM;
  }
  DEVM_SleepSec(3);
  const std::string package = kCardDir + name;

  char md5[kMd5Max + 1] = {0};
  if (UPD_GetMd5Sum(package.c_str(), md5) != 0) {
    std::printf("[%s] Error: UPD_GetMd5Sum fail:%d\n", __func__, 1);
    return UPD_ERR_MD5_SUM;
  }
  std::printf("[%s] Md5: %s\n", __func__, md5);
  // The expected digest is required: a package whose MD5 never arrived is
  // refused like a mismatch.
  if (m_szMd5[0] != '\0') std::printf("[%s] m_szMd5: %s\n", __func__, m_szMd5);
  // Compared without regard to case, since hex digits may come in either. The web task gets 1 for
  // a digest failure and 2 for an unpacking failure.
  if (m_szMd5[0] == '\0' || strcasecmp(m_szMd5, md5) != 0) {
    TellWeb(UPD_FAILED_RESULT, 1, "[%s][%d][ERR]: send UPD_MD5_NOT_MATCH fail!\r\n");
    if (m_szMd5[0] == '\0') TRACE_ALWAYS("package %s refused: no expected md5\r\n", name.c_str());
    std::printf("[%s] Error: md5 not match!!!\n", __func__);
    m_szMd5[0] = '\0';
    return UPD_ERR_MD5;
  }
  m_szMd5[0] = '\0';

  // A package without ".tar.gz" in its name skips unpacking; the steps below then read the update
  // folder as it stands on the card.
  if (name.find(".tar.gz") != std::string::npos) {
    std::string why;
    if (UPD_UnpackPackage(package, kCardDir, &why) != UPD_UNPACK_OK) {
      TRACE_ALWAYS("package %s not unpacked: %s\r\n", name.c_str(), why.c_str());
      TellWeb(UPD_FAILED_RESULT, 2, "[%s][%d][ERR]: send UPD_DECOMPRESS_FAILED fail!\r\n");
      std::printf("Execute command:%s fail!\n", ("unpack " + package).c_str());
      return UPD_ERR_UNPACK;
    }
  }

  // Room for one character and the terminator: "fs=y," yields "y", while "fs=yes," is too long,
  // fails the read and counts as not asked for.
  char keep[2] = {0};
  if (Exists(UPD_PKG_UPGINFO_PATH) &&
      UPD_GetFlagFromUpginfoFile(UPD_PKG_UPGINFO_PATH, "fs=", ",", keep, sizeof keep) == 0 && keep[0] == 'y') {
    if (!SaveConfigFiles()) {
      std::printf("Execute command:%s fail!\n", "cp --parent /usr/bin/*.conf /usr/cfg/* /mnt/sd/update/tmp/\n");
      return UPD_ERR_MD5;
    }
  }

  // Only the exact value "0" puts off the reboot. A missing file, a missing key or another value
  // goes on to reboot.
  char reboot[32] = {0};
  if (UPD_GetFlagFromVerFile(UPD_PKG_VERSION_PATH, "reboot=", reboot, sizeof reboot) == 0 &&
      std::strcmp(reboot, "0") == 0) {
    TellWeb(UPD_CAM_NEED_UPDATE, 1, "[%s][%d][ERR]: send end up update cmd fail!\r\n");
    // The task stays alive on this path and *rebooting is still false, so the caller resumes
    // recording.
    const u32 rc = SetParamWord(DATM_ID_SYSCFG_UPDFLAG, 1);
    if (rc != 0) {
      std::printf("update provider failed = %d\n", static_cast<int>(rc));
      return UPD_ERR_PROVIDER;
    }
    return 0;
  }
  SYSM_ShutdownClearSysRes(1);
  std::printf("\n\nSystem will reboot!!!\n");
  DEVM_SleepSec(2);
  // Only -1 counts as a failure to start the command; *rebooting then stays false and recording
  // resumes.
  if (Nelo_system("reboot \n") == -1) {
    std::printf("Execute command:%s fail!\n", "reboot \n");
    return UPD_ERR_REBOOT;
  }
  if (rebooting != nullptr) *rebooting = true;
  return 0;
}

// The factory timer is armed first, so its 6 seconds count from the task start. Its message waits
// in the queue until the completion below is done.
void UPD_TaskStart() {
  u32 id = 0;
  ArmTimer(kFactoryWifiDelayMs, UPD_FACTORY_AUTO_TEST, &id);
  m_szMd5[0] = '\0';
  if (UPD_IsNeedUpdate() != 1) return;
  std::printf("[Notice] will update!\n");
  if (UPD_DoUpdate() == 0) {
    SYSM_InsertLog("admin", SYSM_LOG_UPDATE, "success");
    std::printf("[Notice] update success!\n");
  } else {
    std::printf("[Notice] update fail!\n");
  }
}

void UPD_HandleMsg(const BSP_S_MSG* msg) {
  switch (msg->usMsgID) {
    case UPD_START_UPLOAD_FILE:
      std::printf("recv UPD_START_UPLOAD_FILE msg!\n");
      UPD_StartUploadMsgProc();
      return;
    case UPD_END_UPLOAD_FILE: {
      std::printf("recv UPD_END_UPLOAD_FILE msg!\n");
      // The upload is over, whatever follows: its timer must not restart
      // recording in the middle of a later upload.
      StopUploadTimer();
      bool rebooting = false;
      const u32 rc = UPD_EndUploadMsgProc(msg, &rebooting);
      if (rc != 0) std::printf("UPD_END_UPLOAD_FILE error, ret:%d\n", static_cast<int>(rc));
      // When the reboot is under way, recording stays stopped and the upload flag is already 0.
      if (!rebooting) UPD_ErrorStopUploadMsgProc();
      return;
    }
    case UPD_FILE_MD5_CODE:
      std::printf("recv UPD_FILE_MD5_CODE msg!\n");
      UPD_Md5CodeMsgProc(msg);
      return;
    case UPD_FAILED_RESULT:
      UPD_ErrorStopUploadMsgProc();
      return;
    case UPD_FACTORY_AUTO_TEST:
      std::printf("recv UPD_FACTORY_AUTO_TEST msg!\n");
      UPD_FactoryModifyWifi();
      return;
    default:
      return;
  }
}

// The start has to finish before messages are served: completing an update may delete the update
// folder, which a new upload would be filling.
void UPD_TaskMain() {
  UPD_TaskStart();
  BSP_ServeQueue(BSP_QUEUE_UPDATE, 0, BSP_MSG_WAIT, UPD_HandleMsg);
}
