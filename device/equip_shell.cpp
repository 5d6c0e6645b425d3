// The "equip" debug-shell group: the production line's numbered commands.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datm/datm_default.h"
#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "device/devm_peers.h"
#include "device/devm_router.h"
#include "device/devm_sleep.h"
#include "device/equip.h"
#include "device/evtm.h"
#include "device/gsensor.h"
#include "device/led.h"
#include "media/media_aud.h"
#include "media/media_vid.h"
#include "media/mem_pool.h"
#include "middleware/aes/aes_identity.h"
#include "platform/board.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_time.h"
#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "storage/diska.h"
#include "sysm/sysm_model.h"

namespace {

// GPIO data registers of the production buttons and slots (0 when pressed
// or inserted).
constexpr u32 kResetButtonReg = 0x20160100;
// WaitForLow compares the whole register value with 0, so a single set bit is enough to count as
// not inserted.
constexpr u32 kGpsSlotReg = 0x20140080;
// "Press the Reset key within 10 s" and "Insert the GPS within 5 s", GB2312.
const char kResetPrompt[] =
    "\xc7\xeb\xd3\xda"
    "10S\xc4\xda\xa3\xac\xb0\xb4\xcf\xc2"
    "Reset\xb0\xb4\xbc\xfc";
// The literals are split because a \x escape takes in every hex digit after it: joined up, \xda
// followed by the 5 of "5S" would be read as one escape, \xda5.
const char kGpsPrompt[] =
    "\xc7\xeb\xd3\xda"
    "5S\xc4\xda\xa3\xac\xb2\xe5\xc8\xeb"
    "GPS\xd0\xc5\xba\xc5";
// 8 * 3600 seconds, eight hours ahead of UTC. EquipSetRtc falls back on it when the command gives
// no zone.
constexpr u32 kDefaultTimeZone = 28800;
// A serial number or UUID has two accepted lengths, 15 or 32 and 36 or 96, and the two of a pair
// must differ because StoreIdentity tells the forms apart by length. 32 hex digits are 16 bytes,
// one AES block; 96 are 48 bytes, three blocks. The last two values are upper limits, not exact
// lengths.
constexpr u32 kSnLen = 15, kSnHexLen = 32, kUuidLen = 36, kUuidHexLen = 96, kUidMaxLen = 36, kSsidMaxLen = 36;

void Reply(u32 socket, const std::string& text) { DEBUG_Reply(socket, text); }

// Tells the readers that cache the identity (the app's base information).
void IdentityChanged() { DEVM_Peers().pfIdentityChanged(); }

// Stores an identity value: plain text of the plain length is encrypted, an
// already encrypted text of the stored length is written unchanged.
i32 StoreIdentity(const char* path, const std::string& value, size_t plainLen, size_t hexLen, bool* badLength) {
  *badLength = false;
  // Length alone selects this branch: 15 characters given for a serial number are taken as plain
  // text whatever they contain.
  if (value.size() == plainLen) return AES_WriteIdentityFile(path, value.c_str());
  // A stored form must be hex: anything else would replace a readable
  // identity with one that no reader can decrypt.
  if (value.size() == hexLen && AES_IsIdentityHex(value)) return AES_WriteIdentityHex(path, value);
  *badLength = value.size() != hexLen;
  // Two refusals share this code, and neither writes the file. A length that fits no form sets
  // *badLength; a text of the stored length with a character that is not hex leaves it false, so
  // the caller prints its general failure reply.
  return AES_IDENT_ERR_OPEN;
}

// Ignores its arguments and leaves the clock alone; the reply is fixed.
u32 EquipGpsSyncTime(u32, char**, u32 socket) {
  Reply(socket, "No GPS!\n");
  return 0;
}

// Replaces the content of the flag file with the single character 0. Nothing here stops a telnet
// session that is already running, hence the restart in the reply.
u32 EquipCloseTelnet(u32, char**, u32 socket) {
  const std::string path = BOARD_Path("/usr/cfg/telnet");
  const bool ok = BSP_WriteFileAtomic(path, "0", 1, 0644, true) == 0;
  Reply(socket, ok ? "Close telnet OK!\nIt will take effect after restart.\n" : "Close Telnet failed!\n");
  return 0;
}

// The size from the read is used for the console line alone; the shell user sees a short reply
// that sets a decryption failure apart from the others.
u32 EquipGetSn(u32, char**, u32 socket) {
  std::string sn;
  long size = 0;
  const i32 rc = AES_ReadIdentityFile("/usr/cfg/sn", &sn, &size);
  if (rc == AES_IDENT_ERR_SIZE) {
    std::printf("[Equip_Dbg_GetSN] get_file_size fail, ulFileSize = %d\n", static_cast<int>(size));
    Reply(socket, "Get sn failed!\n");
  } else if (rc == AES_IDENT_ERR_CIPHER) {
    Reply(socket, "Get sn failed!(Decrypts fail)\n");
  } else if (rc != AES_IDENT_OK) {
    Reply(socket, "Get sn failed!\n");
  } else {
    Reply(socket, DEBUG_Format("OK! SN: %s\n", sn.c_str()));
  }
  return 0;
}

// Takes either the 15 plain characters or the 32 hex digits of an already encrypted number;
// StoreIdentity decides which it is.
u32 EquipSetSn(u32 argc, char** argv, u32 socket) {
  if (argc != 1) {
    Reply(socket, "Set SN failed! (Need 1 param)\n");
    return 0;
  }
  bool badLength = false;
  const i32 rc = StoreIdentity("/usr/cfg/sn", argv[0], kSnLen, kSnHexLen, &badLength);
  // Tested before rc, because StoreIdentity also returns AES_IDENT_ERR_OPEN for a bad length and
  // rc alone could not tell that from a failed write.
  if (badLength)
    Reply(socket, "Set SN failed! (Param len != 36)\n");
  else if (rc == AES_IDENT_ERR_CIPHER)
    Reply(socket, "Set SN failed!(Encrypts fail)\n");
  else
    Reply(socket, rc == AES_IDENT_OK ? "Set SN OK!\n" : "Set SN failed!\n");
  // Comes after the write and only on success, so a reader that reacts by fetching the identity
  // again finds the new value.
  if (rc == AES_IDENT_OK) IdentityChanged();
  return 0;
}

// The result of unlink is not looked at, so deleting a log that is already gone also answers OK.
u32 EquipDelUsrLogFile(u32, char**, u32 socket) {
  unlink(BOARD_Path("/usr/cfg/log.db").c_str());
  Reply(socket, " OK!\n");
  return 0;
}

u32 EquipUart2Loop(u32, char**, u32 socket) {
  Reply(socket, " OK!\n");
  return 0;
}

// Only stores the default-configuration flag. No setting changes inside this command, and OK means
// that the flag was written.
u32 EquipReset(u32, char**, u32 socket) {
  Reply(socket, DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, DATM_FLAG_DEFAULT) == 0 ? " OK!\n" : " failed! (reset)\n");
  return 0;
}

// A return of -1 is reported as a socket failure and every other nonzero code as an ioctl failure.
u32 EquipGetMac(u32, char**, u32 socket) {
  char mac[32] = {0};
  const i32 rc = DEVM_GetWlanMacAddr(mac, sizeof mac);
  if (rc == 0)
    Reply(socket, DEBUG_Format("OK! Mac: %s\n", mac));
  else
    Reply(socket, rc == -1 ? " failed! (socket)\n" : " failed! (ioctl)\n");
  return 0;
}

u32 EquipMic(u32 argc, char** argv, u32 socket) {
  if (argc != 1) {
    Reply(socket, " failed! (Need 1 param)\n");
    return 0;
  }
  // Whole strings are compared, so "01" or "1x" is refused. That is what lets the conversion below
  // look at the first character alone.
  if (std::strcmp(argv[0], "0") != 0 && std::strcmp(argv[0], "1") != 0) {
    Reply(socket, " failed! (Invalid param)\n");
    return 0;
  }
  u32 on = argv[0][0] == '1' ? 1 : 0;
  // The provider call takes parallel arrays: entry i of ids, values and lengths describes one
  // item, and the first argument is their common count. The value goes by address, so it must
  // outlive the call.
  const u32 ids[] = {DATM_ID_MEDIA_MICSWITCH};
  void* values[] = {&on};
  const u32 lengths[] = {sizeof on};
  Reply(socket, DATM_UpdateProvider(1, ids, values, lengths) == 0 ? " OK!\n" : " failed! (Provider)\n");
  return 0;
}

// Judges the lens by whether encoded data flows, not by a pin. Only a return of exactly 1 counts
// as connected.
u32 EquipLens(u32, char**, u32 socket) {
  Reply(socket, MEM_CheckEncDataFlow() == 1 ? " OK\n" : " failed\n");
  return 0;
}

// Names the step that failed. A size error is reported as a missing file, and the default branch
// takes the cipher error along with any code not listed.
u32 EquipGetTutkUid(u32, char**, u32 socket) {
  std::string uid;
  switch (AES_ReadIdentityFile("/usr/cfg/tutkuid", &uid)) {
    case AES_IDENT_OK:
      Reply(socket, DEBUG_Format("OK! TUTK UID: %s\n", uid.c_str()));
      break;
    case AES_IDENT_ERR_SIZE:
      Reply(socket, "Get TUTK UID failed! (Cannot find file)\n");
      break;
    case AES_IDENT_ERR_OPEN:
      Reply(socket, "Get TUTK UID failed! (Cannot open file)\n");
      break;
    case AES_IDENT_ERR_READ:
      Reply(socket, "Get TUTK UID failed! (Cannot read file)\n");
      break;
    default:
      Reply(socket, "Get TUTK UID failed!(Decrypts fail)\n");
  }
  return 0;
}

// Unlike the serial number and the UUID, the argument does not pass through StoreIdentity: it is
// handed over as plain text at any length up to 36, and an already encrypted form is not
// recognised.
u32 EquipSetTutkUid(u32 argc, char** argv, u32 socket) {
  if (argc != 1) {
    Reply(socket, "Set TUTK UID failed! (Need 1 param)\n");
    return 0;
  }
  if (std::strlen(argv[0]) > kUidMaxLen) {
    Reply(socket, "Set TUTK UID failed! (Param len invalid)\n");
    return 0;
  }
  switch (AES_WriteIdentityFile("/usr/cfg/tutkuid", argv[0])) {
    case AES_IDENT_OK:
      Reply(socket, "Set TUTK UID OK!\n");
      IdentityChanged();
      break;
    case AES_IDENT_ERR_CIPHER:
      Reply(socket, "Set TUTK UID failed!(Encrypts fail)\n");
      break;
    case AES_IDENT_ERR_OPEN:
      Reply(socket, "Set TUTK UID failed! (Cannot open file)\n");
      break;
    default:
      Reply(socket, "Set TUTK UID failed! (Cannot write file)\n");
  }
  return 0;
}

// Blocks the shell for up to seven seconds: each poll waits a second first and then asks for the
// result. 0 ends with OK, 1 gives up at once, and any other value prints a mark and waits on.
u32 EquipButtonMatch(u32, char**, u32 socket) {
  BTN_StartMatch();
  Reply(socket, "Begin ");
  for (int poll = 0; poll < 7; ++poll) {
    DEVM_SleepMs(1000);
    const u32 rc = BTN_CheckMatch();
    if (rc == 0) {
      Reply(socket, " OK\n");
      return 0;
    }
    // Leaves the loop for the same failure reply that seven polls without an answer reach.
    if (rc == 1) break;
    Reply(socket, " .");
  }
  Reply(socket, " failed\n");
  return 0;
}

// The new access-point name for the argument of "Set WiFi SSID".
std::string EquipSsid(const char* arg) {
  // strtol returns 0 for text without a leading number, so 0 stands for both "0" and a name. "5"
  // becomes the prefix plus "Equip_5", "test" the prefix plus "test", and "12ab" counts as 12.
  const long n = std::strtol(arg, nullptr, 10);
  const char* prefix = SYSM_GetCurWifiPrefix();
  // The argument -1 brings back the default name, used as it is without the prefix.
  if (n == -1) return SYSM_GetCurDftUserName();
  if (n != 0) return DEBUG_Format("%sEquip_%ld", prefix, n);
  // Only text longer than one character is taken as a name; "0" or a single letter falls through
  // to "Equip_0".
  if (std::strlen(arg) > 1) return DEBUG_Format("%s%s", prefix, arg);
  return DEBUG_Format("%sEquip_%d", prefix, 0);
}

u32 EquipSetSsid(u32 argc, char** argv, u32 socket) {
  if (argc != 1) {
    Reply(socket, "Set WiFi ssid failed! (Need 1 param)\n");
    return 0;
  }
  // Limits the argument, not the finished name: EquipSsid may still put a prefix before it, and
  // the 64-byte buffer below cuts the result at 63 characters.
  if (std::strlen(argv[0]) > kSsidMaxLen) {
    Reply(socket, "Set WiFi ssid failed! (Param len > 36)\n");
    return 0;
  }
  char ssid[64] = {0};
  std::snprintf(ssid, sizeof ssid, "%s", EquipSsid(argv[0]).c_str());
  char password[64] = {0};
  {
    const u32 ids[] = {DATM_ID_WEB_PASSWORD};
    void* buffers[] = {password};
    const u32 lengths[] = {sizeof password};
    // The update below writes name and password as a pair, so the current password has to be
    // fetched first. If that fails, the command stops before anything is changed.
    if (DATM_QueryProvider(1, ids, buffers, lengths) != 0) {
      Reply(socket, "Get WiFi ssid failed! \n");
      return 0;
    }
    // The strlen calls below need a terminator even if the provider fills the whole buffer.
    password[sizeof password - 1] = '\0';
  }
  // Both together, so the access-point file is rebuilt once with the new name.
  const u32 ids[] = {DATM_ID_WEB_USERNAME, DATM_ID_WEB_PASSWORD};
  void* values[] = {ssid, password};
  // The lengths count the terminating zero: a name of 10 characters is sent as 11 bytes.
  const u32 lengths[] = {static_cast<u32>(std::strlen(ssid) + 1), static_cast<u32>(std::strlen(password) + 1)};
  const u32 rc = DATM_UpdateProvider(2, ids, values, lengths);
  // Wiped so that the password does not linger on the stack. This has to wait until the update has
  // returned, since values points into the buffer.
  std::memset(password, 0, sizeof password);
  Reply(socket, rc == 0 ? DEBUG_Format("Set OK: %s\n", ssid) : std::string("Set WiFi ssid failed! \n"));
  return 0;
}

// Prints the stored hex form without decrypting it, unlike EquipGetSn, which shows the plain text.
u32 EquipCheckUuid(u32, char**, u32 socket) {
  std::string hex;
  long size = 0;
  const i32 rc = AES_ReadIdentityHex("/usr/cfg/uuid", &hex, &size);
  if (rc == AES_IDENT_ERR_SIZE)
    std::printf("[Equip_Dbg_GetUUID] get_file_size fail, ulFileSize = %d\n", static_cast<int>(size));
  Reply(socket, rc == AES_IDENT_OK ? DEBUG_Format("OK! UUID: %s\n", hex.c_str()) : std::string("Get UUID failed!\n"));
  return 0;
}

// Same path as EquipSetSn with other lengths: 36 plain characters or 96 hex digits. The identity
// readers are told only after a successful write.
u32 EquipSetUuid(u32 argc, char** argv, u32 socket) {
  std::printf("%s %d\n", "Equip_Dbg_SetUUID", __LINE__);
  if (argc != 1) {
    Reply(socket, "Set UUID failed! (Need 1 param)\n");
    return 0;
  }
  bool badLength = false;
  const i32 rc = StoreIdentity("/usr/cfg/uuid", argv[0], kUuidLen, kUuidHexLen, &badLength);
  if (badLength)
    Reply(socket, "Set UUID failed! (Param len != 36)\n");
  else if (rc == AES_IDENT_ERR_CIPHER)
    Reply(socket, "Set UUID failed!(Encrypts fail)\n");
  else
    Reply(socket, rc == AES_IDENT_OK ? "Set UUID OK!\n" : "Set UUID failed!\n");
  if (rc == AES_IDENT_OK) IdentityChanged();
  return 0;
}

u32 EquipGetRtc(u32, char**, u32 socket) {
  char rtc[32] = {0}, sys[32] = {0};
  // The system time is asked for only if the RTC could be read; a failure of either gives the same
  // reply.
  if (bsp_GetRtcTimeStrFromTool(rtc) != 0 || BSP_GetLocalTimeInStr(sys) != 0) {
    Reply(socket, "Get RTC failed!\n");
    return 0;
  }
  Reply(socket, DEBUG_Format("RTC:%s, Sys:%s, timezone:%d\n", rtc, sys, static_cast<int>(slRtcTimeZone.load())));
  return 0;
}

u32 EquipSetRtc(u32 argc, char** argv, u32 socket) {
  // The zone is a whole number of seconds within a day of UTC; text that is
  // no number is refused like a wrong argument count.
  i32 zone = kDefaultTimeZone;
  // The order of the tests matters: argv[1] is touched only when argc is 2. Without it zone stays
  // 28800; "3600" gives one hour, while "90000" is refused because the limits are -86400 and
  // 86400, both allowed.
  if (argc < 1 || argc > 2 || (argc == 2 && (!DEBUG_ParseI32(argv[1], &zone) || zone < -86400 || zone > 86400))) {
    Reply(socket, "RTC failed! (Time [TimeZone])\n");
    return 0;
  }
  const char* time = argv[0];
  // Fourteen digits are four for the year and two each for month, day, hour, minute and second, as
  // in 20240131120000.
  if (std::strlen(time) != 14) {
    Reply(socket, "RTC failed! Time len err!\n");
    return 0;
  }
  // Checks characters only: a month of 99 passes this loop. The cast keeps isdigit defined for
  // bytes above 127.
  for (const char* p = time; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
      Reply(socket, "RTC failed! need number!\n");
      return 0;
    }
  }
  i32 zoneValue = static_cast<i32>(zone);
  const u32 ids[] = {DATM_ID_WEB_TIMEZONE};
  void* values[] = {&zoneValue};
  const u32 lengths[] = {sizeof zoneValue};
  // The zone goes to the provider before the clock is set. A failed update is only logged and the
  // clock is still set, so the reply speaks for the clock alone.
  const u32 rc = DATM_UpdateProvider(1, ids, values, lengths);
  if (rc != 0) std::printf("[%s] update provider failed = %d\n", "Equip_Dbg_SetRTCTime", static_cast<int>(rc));
  Reply(socket, BSP_SetRtcTime(time) == 0 ? "RTC OK!\n" : "RTC failed!\n");
  return 0;
}

u32 EquipDefectPixel(u32, char**, u32 socket) {
  Reply(socket, VID_DefectPixelCheck() == 0 ? "DP OK!\n" : "DP failed!\n");
  return 0;
}

// Polls a GPIO data register every 100 ms, at most `polls` times, until it
// reads 0; a progress mark before every tenth poll when `marks`.
bool WaitForLow(u32 socket, u32 reg, u32 polls, bool marks) {
  for (u32 i = 0; i < polls; ++i) {
    // Ten polls of 100 ms make a second, so marks come once a second: at i = 0, 10, 20 and so on,
    // ten of them for 100 polls.
    if (marks && i % 10 == 0) Reply(socket, " .");
    // Reads before sleeping, so a register that is already 0 returns without delay.
    if (PLAT_RegRead(reg) == 0) return true;
    DEVM_SleepMs(100);
  }
  return false;
}

u32 EquipGpsSlot(u32, char**, u32 socket) {
  Reply(socket, kGpsPrompt);
  // 60 polls of 100 ms wait about 6 s, one second more than the prompt announces.
  Reply(socket, WaitForLow(socket, kGpsSlotReg, 60, false) ? "    OK!\n" : "    failed!\n");
  return 0;
}

u32 EquipResetButton(u32, char**, u32 socket) {
  Reply(socket, kResetPrompt);
  // 100 polls of 100 ms match the 10 s in the prompt, with a mark each second.
  Reply(socket, WaitForLow(socket, kResetButtonReg, 100, true) ? "    OK!\n" : "    failed!\n");
  return 0;
}

// The reply comes only after the pattern has run in this thread: five rounds last 25 s on the
// model with the pulse pattern and 5 s on the others.
u32 EquipLedTest(u32, char**, u32 socket) {
  EQUIP_LedRounds(5, 3000);
  Reply(socket, "Led Test!\n");
  return 0;
}

u32 EquipGSensor(u32, char**, u32 socket) {
  Reply(socket, GSensor_SelfTest() == 0 ? "GSensor OK!\n" : "GSensor failed!\n");
  return 0;
}

u32 EquipSdInfo(u32, char**, u32 socket) {
  DISKA_S_DISK_INFO info;
  std::memset(&info, 0, sizeof info);
  if (DISKA_GetDiskInfo("mmcblk0p1", &info) != 0) {
    Reply(socket, "Cfg failed!\n");
    return 0;
  }
  std::string text;
  // The loop needs both limits: ulPartNum is the count reported for this card, DISKA_MAX_PART
  // keeps the index inside the array. With no partitions the reply is empty text.
  for (u32 i = 0; i < info.ulPartNum && i < DISKA_MAX_PART; ++i)
    text += DEBUG_Format("Patition(%u): \n\tTalSize(%u)\n", i, info.astPartInfo[i].ulTotalSpace);
  Reply(socket, text);
  return 0;
}

// The argument is read as hex, so "1" and "0x1" both pass 1 on.
u32 EquipAioLoop(u32 argc, char** argv, u32 socket) {
  if (argc != 1) {
    Reply(socket, "Cfg failed!\n");
    return 0;
  }
  MEDIA_Audio_SetAioLoop(DEVM_HexStrToInt(argv[0]));
  Reply(socket, "Set OK!\n");
  return 0;
}

// The third column is the number typed after "equip"; 19 and 25 to 43 are not assigned. Handlers
// get only what follows that number: "equip 17 1" reaches EquipMic with argc 1 and argv[0] "1".
// They return 0 even when they fail, so the outcome is in the reply text alone.
DEBUG_S_CMD s_equipCmds[] = {
    {0, 0, "45", "GpsSyncTime", 0, "Example: time date\n\r", EquipGpsSyncTime, 3},
    {0, 0, "44", "Close telnet", 0, "Example: \n\requip 44\n", EquipCloseTelnet, 3},
    {0, 0, "24", "Get SN", 0, "Example: Get SN\n\r", EquipGetSn, 3},
    {0, 0, "23", "Set SN", 0, "Example: Set SN\n\r", EquipSetSn, 3},
    {0, 0, "22", "DelUsrLogFile", 0, "Example: DelUsrLogFile\n\r", EquipDelUsrLogFile, 3},
    {0, 0, "21", "Uart2Loop", 0, "Example: Uart2 Loop\n\r", EquipUart2Loop, 3},
    {0, 0, "20", "Reset", 0, "Example: Reset Default Cfg\n\r", EquipReset, 3},
    {0, 0, "18", "Get MAC addr", 0, "Example: \n\requip 18\n", EquipGetMac, 3},
    {0, 0, "17", "Open/Close mic", 0, "Example: \n\requip 17 1 --open\nequip 17 0 --close\n", EquipMic, 3},
    {0, 0, "16", "Check lens connect ok", 0, "Example: \n\requip 16\n", EquipLens, 3},
    {0, 0, "15", "Get Tutk UID", 0, "Example: \n\requip 15\n", EquipGetTutkUid, 3},
    {0, 0, "14", "Set Tutk UID", 0, "Example: \n\requip 14\n", EquipSetTutkUid, 3},
    {0, 0, "13", "NB Button Match", 0, "Example: \n\requip 13\n", EquipButtonMatch, 3},
    {0, 0, "12", "Set WiFi SSID", 0, "Example: \n\requip 11 1\nequip 11 test\n", EquipSetSsid, 3},
    {0, 0, "11", "Check UUID", 0, "Example: Check UUID\n\r", EquipCheckUuid, 3},
    {0, 0, "10", "Set UUID", 0, "Example: Set UUID\n\r", EquipSetUuid, 3},
    {0, 0, "9", "Get RTC Time", 0, "Example: Get RTC Time\n\r", EquipGetRtc, 3},
    {0, 0, "8", "Set RTC Time", 0, "Example: (Time [TimeZone])\n\r", EquipSetRtc, 3},
    {0, 0, "7", "DP ", 0, "Example: DP\n\r", EquipDefectPixel, 3},
    {0, 0, "6", "GPS slot Test", 0, "Example: GPS slot Test\n\r", EquipGpsSlot, 3},
    {0, 0, "5", "Reset Button Test", 0, "Example: Reset Button Test\n\r", EquipResetButton, 3},
    {0, 0, "4", "Led Test", 0, "Example: LedTest\n\r", EquipLedTest, 3},
    {0, 0, "3", "GSensor Test", 0, "Example: GTest\n\r", EquipGSensor, 3},
    {0, 0, "2", "SDCard Info", 0, "Example: SDInfo\n\r", EquipSdInfo, 3},
    {0, 0, "1", "Aio Loop", 0, "Example: Aio Loop [0 : off] [1 : on]\n\r", EquipAioLoop, 3},
};

}  // namespace

// Reads up to the first character that is neither digit nor letter, the terminator included, so
// null and empty text give 0. "0x1F" skips the prefix, then makes 1 and 1 * 16 + 15 = 31. Beyond
// eight digits the unsigned value wraps and keeps the low 32 bits.
u32 DEVM_HexStrToInt(const char* text) {
  if (text == nullptr) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  u32 value = 0;
  for (const char* p = text;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isdigit(c))
      value = value * 16 + (c - '0');
    else if (std::isalpha(c))
      value = value * 16 + (std::tolower(c) - 'a' + 10);
    else
      break;
  }
  return value;
}

// Blocks the caller for the whole pattern, so the factory test runs it on a thread of its own.
// pulse2Ms matters only on the model tested first; the others use fixed half-second steps on two
// LEDs.
void EQUIP_LedRounds(u32 rounds, u32 pulse2Ms) {
  if (SYSM_GetCurProductModel() == SYSM_MODEL_TARN2S_PLEXARIONS) {
    for (u32 i = 0; i < rounds; ++i) {
      LED_SetMode(LED_ID_POWER, LED_MODE_PULSE_1);
      DEVM_SleepMs(2000);
      LED_SetMode(LED_ID_POWER, LED_MODE_PULSE_2);
      DEVM_SleepMs(pulse2Ms);
    }
    LED_SetMode(LED_ID_POWER, LED_MODE_PULSE_3);
    return;
  }
  for (u32 i = 0; i < rounds; ++i) {
    LED_SetMode(LED_ID_POWER, LED_MODE_ON);
    LED_SetMode(LED_ID_PARKING, LED_MODE_ON);
    DEVM_SleepMs(500);
    LED_SetMode(LED_ID_POWER, LED_MODE_OFF);
    LED_SetMode(LED_ID_PARKING, LED_MODE_OFF);
    DEVM_SleepMs(500);
  }
  // The power LED is left blinking, while the parking LED stays off from the last round.
  LED_SetMode(LED_ID_POWER, LED_MODE_BLINK_4);
}

// The count comes from the array itself, so a new row in the table needs no change here.
void Equip_RegisterDebugCmd() {
  DEBUG_RegisterGroup("equip", "equip Help", s_equipCmds, sizeof s_equipCmds / sizeof s_equipCmds[0]);
}
