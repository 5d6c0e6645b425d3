// The production line's commands (web_equip.h). The checks call the device
// components (G-sensor, LEDs, buttons, audio, scene machine); the identity
// files go through the identity-file writer, which keeps the old identity
// when a write fails. The waiting commands hold their pool thread for the
// whole wait.
#include "web/web_equip.h"

#include <dirent.h>
#include <fnmatch.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "device/equip.h"
#include "device/evtm.h"
#include "device/gsensor.h"
#include "device/st_monitor.h"
#include "device/st_scene.h"
#include "media/aud_play.h"
#include "media/media_aud.h"
#include "media/media_info.h"
#include "middleware/aes/aes_identity.h"
#include "middleware/data/qmw_data.h"
#include "platform/board.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_time.h"
#include "storage/db_hash.h"
#include "storage/stor.h"
#include "sysm/sysm_model.h"
#include "web/web_baseinfo.h"
#include "web/web_cmdbody.h"
#include "web/web_err.h"
#include "web/web_news.h"
#include "web/web_reply.h"

namespace {

// Either pointer may be null after the body is read, so the handler tests both before use.
struct WEB_S_UUID_SET_REQ {
  char* uuid;
  char* matchid;
};
const QMW_DATA_S_MEMBER s_astUuid[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_UUID_SET_REQ, uuid, "uuid"),
    QMW_DATA_M_BASIC(STRING, WEB_S_UUID_SET_REQ, matchid, "matchid"),
};
const QMW_DATA_S_TYPE s_stUuidDes = QMW_DATA_RECORD_TYPE(WEB_S_UUID_SET_REQ, s_astUuid);

struct WEB_S_SN_SET_REQ {
  char* sn;
};
const QMW_DATA_S_MEMBER s_astSn[] = {QMW_DATA_M_BASIC(STRING, WEB_S_SN_SET_REQ, sn, "sn")};
const QMW_DATA_S_TYPE s_stSnDes = QMW_DATA_RECORD_TYPE(WEB_S_SN_SET_REQ, s_astSn);

// Starts at 0 and is written by WEBCgiEquipSetDeviceTestTypeCallback on a pool worker; it is
// atomic because other threads may read it through WEB_IsRearCamEquipTest at the same time.
std::atomic<u32> m_bRearCamEquipTest{0};

constexpr u32 kResetPinMux = 0x200F010C;
constexpr u32 kGpio5Dir = 0x20190400;
constexpr u32 kResetBtnData = 0x20190004;  // GPIO5 bit 0
// Polls times the interval give the longest waits: 200 x 100 ms = 20 s for the reset button, 180 x
// 100 ms = 18 s for the mute button.
constexpr u32 kResetBtnPolls = 200, kMutePolls = 180, kPollMs = 100;
constexpr u32 kMatchTries = 7;
constexpr size_t kTestResultMax = 255;
// Lengths count hex characters, two to a byte: 96 are 48 bytes, three 16-byte AES blocks, and 32
// are one block. The uuid must have exactly its length, while the sn has only this minimum.
constexpr size_t kUuidLen = 96, kMatchIdLen = 4, kSnMin = 32;

void Pause(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Ok(u32 conn) { WEB_SendSuccessResponse(conn, nullptr); }

// Sends exactly one reply either way, so a handler must not answer again after calling it.
void OkOr(u32 conn, bool ok, u32 code) {
  if (ok) Ok(conn);
  else WEB_SendErrCode(conn, code);
}

// Removes the files of a device folder whose names match pattern.
void RemoveMatching(const char* dir, const char* pattern) {
  const std::string path = BOARD_Path(dir);
  DIR* d = opendir(path.c_str());
  // A folder that cannot be opened counts as having nothing to remove; the caller is not told.
  if (d == nullptr) return;
  // fnmatch returns 0 for a match. The result of unlink is not looked at, and unlink leaves
  // directories in place.
  while (dirent* e = readdir(d))
    if (fnmatch(pattern, e->d_name, 0) == 0) unlink((path + "/" + e->d_name).c_str());
  closedir(d);
}

// The body of an identity command refused by its check: 0x77000036.
bool StoreIdentity(u32 conn, const char* path, const std::string& hex) {
  // Only a stored form (hex of whole cipher blocks) is written: anything
  // else would replace a readable identity with one no reader decrypts.
  if (!AES_IsIdentityHex(hex)) {
    WEB_SendErrCode(conn, WEB_E_ERR_PARAM);
    return false;
  }
  if (AES_WriteIdentityHex(path, hex) != AES_IDENT_OK) {
    WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
    return false;
  }
  // Nothing has been answered on success, so the caller still owes the reply; both failures above
  // have already sent theirs.
  return true;
}

}  // namespace

u32 WEB_IsRearCamEquipTest() { return m_bRearCamEquipTest; }

void WEBCgiEquipGSensorCallback(u32 conn) { OkOr(conn, GSensor_SelfTest() == 0, WEB_E_ERR_ACTION_FAIL); }

void WEBCgiEquipGetTimeCallback(u32 conn) {
  char date[32] = {0};
  if (bsp_GetRtcTimeStrFromTool(date) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
    return;
  }
  WEB_SendSuccessf(conn, "{\"date\":\"%s\"}", WEB_JsonEscape(date).c_str());
}

void WEBCgiEquipSpeakerCallback(u32 conn) {
  // The reply below says that the sound was requested, not that it was played or heard.
  aud_play_Request(SYSM_GetCurProductModel() == 102 ? 2 : 27);
  Ok(conn);
}

void WEBCgiEquipAudioLoopCallback(u32 conn) {
  std::string text;
  if (!WEB_ReadBodyText(conn, &text)) return;
  // The raw text is searched, not parsed; a text holding neither spelling switches the loop off.
  const bool on = text.find("on") != std::string::npos || text.find("ON") != std::string::npos;
  MEDIA_Audio_SetAioLoop(on ? 1 : 0);
  Ok(conn);
}

void WEBCgiEquipLEDCallback(u32 conn) {
  // Answered before the rounds start, so the client does not wait for them and the reply says
  // nothing about the LEDs.
  Ok(conn);
  EQUIP_LedRounds(10, 2000);
}

void WEBCgiEquipResetBtnCallback(u32 conn) {
  PLAT_RegWrite(kResetPinMux, 1);
  // Clearing bit 0 makes the button's pin an input; the read-modify-write leaves the direction of
  // the port's other pins as it was.
  PLAT_RegWrite(kGpio5Dir, PLAT_RegRead(kGpio5Dir) & ~1u);
  for (u32 i = 0; i < kResetBtnPolls; ++i) {
    // A pressed button reads 0. The test comes before the pause, so a button already held down is
    // answered at once.
    if (PLAT_RegRead(kResetBtnData) == 0) {
      Ok(conn);
      return;
    }
    Pause(kPollMs);
  }
  WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
}

void WEBCgiEquipResetCfgCallback(u32 conn) {
  // The user log, track files and run-time records go; files only, no shell
  // line.
  unlink(BOARD_Path("/usr/cfg/log.db").c_str());
  RemoveMatching("/usr/cfg", "gps*");
  RemoveMatching("/usr/cfg", "sysruntime*");
  if (BSP_WriteFileAtomic(BOARD_Path("/usr/cfg/telnet"), "0", 1, 0644, true) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
    return;
  }
  // The reply goes out only after both syncs, so a client that waits for it has the removals and
  // the new file flushed first.
  sync();
  Pause(2000);
  sync();
  Ok(conn);
}

void WEBCgiEquipButtonMatchCallback(u32 conn) {
  BTN_StartMatch();
  for (u32 i = 0; i < kMatchTries; ++i) {
    const u32 rc = BTN_CheckMatch();
    // 0 is a match and 1 ends the wait as a failure; any other code means asking again after a
    // second, for about 7 s in all.
    if (rc == 0 || rc == 1) {
      OkOr(conn, rc == 0, WEB_E_ERR_ACTION_FAIL);
      return;
    }
    Pause(1000);
  }
  WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
}

void WEBCgiEquipGetSensorVerCallback(u32 conn) {
  // Stays 0, and is reported as such, when the file is missing or empty, has no "version=", or has
  // a value of 64 characters or more.
  int version = 0;
  std::string text;
  if (BSP_ReadSmallFile(BOARD_Path("/usr/cfg/sensorver"), 256, &text) && !text.empty()) {
    const size_t at = text.find("version=");
    if (at != std::string::npos) {
      // Skips the 8 characters of "version=" and cuts at the line end: "version=12\r\n" gives
      // "12", sent as the number 12.
      std::string value = text.substr(at + 8);
      const size_t end = value.find_first_of("\r\n");
      if (end != std::string::npos) value.resize(end);
      if (value.size() < 64) version = std::atoi(value.c_str());
    }
  }
  WEB_SendSuccessf(conn, "{\"sensorver\":%d}", version);
}

void WEBCgiEquipOpenEquiptestCallback(u32 conn) {
  MEDIA_SetEquiptestFlag(1);
  Ok(conn);
}

void WEBCgiEquipHwinfoQueryCallback(u32 conn) {
  char path[128] = {0};
  if (SYSM_FindHWInfFile("/usr/cfg/*.hwinf", "hwinf", path) != 0) {
    std::printf("[%s] Error: cannot find file %s !\n", __func__, "/usr/cfg/*.hwinf");
    WEB_SendErrCode(conn, WEB_E_ERR_FILE_EMPTY);
    return;
  }
  // Only the base name is reported: "/usr/cfg/a.hwinf" becomes "a.hwinf".
  const char* slash = std::strrchr(path, '/');
  WEB_SendSuccessf(conn, "{\"filename\":\"%s\"}", WEB_JsonEscape(slash != nullptr ? slash + 1 : path).c_str());
}

void WEBCgiEquipSetTestResultCallback(u32 conn) {
  // Factory testing ends and the file goes before the body is read, so both hold even when the
  // body is then refused.
  ST_SetFacTesting(0);
  unlink(BOARD_Path("/app/cfg/accfile").c_str());
  std::string text;
  if (!WEB_ReadBodyText(conn, &text)) return;
  // 255 bytes are accepted, 256 are refused before the log is opened.
  if (text.size() > kTestResultMax) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  // Append mode keeps the results of earlier runs; the text is added as it came, with no
  // separator.
  FILE* f = std::fopen(BOARD_Path("/usr/cfg/equiplog").c_str(), "a");
  if (f == nullptr) {
    WEB_SendErrCode(conn, WEB_E_ERR_RESOURCE);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  Pause(1000);
  sync();
  Ok(conn);
}

void WEBCgiEquipTestReadyClearCallback(u32 conn) {
  ST_SetFacTesting(1);
  std::string text;
  if (!WEB_ReadBodyText(conn, &text)) return;
  // A body with a 0 or a 4 anywhere only switches factory testing on; any other text goes on to
  // delete the pictures.
  if (text.find('0') != std::string::npos || text.find('4') != std::string::npos) {
    Ok(conn);
    return;
  }
  // The event pictures of earlier tests go, with the recordings they name.
  static const u32 kTypes[] = {DB_E_NODE_N_MAIN_PIC, DB_E_NODE_G_MAIN_PIC, DB_E_NODE_N_MAIN_PIC_D,
                               DB_E_NODE_G_MAIN_PIC_D};
  for (u32 type : kTypes) {
    // The query hands its records to a callback without captures, so the address of this local
    // travels in the argument. This relies on the callback running before the query returns.
    struct Taken {
      DB_S_FILE_NODE_INFO* records = nullptr;
      u32 count = 0;
    } taken;
    const i32 rc = DB_QueryRecordTable(
        type,
        [](DB_S_FILE_NODE_INFO* records, u32 count, UPTR arg) {
          auto* t = reinterpret_cast<Taken*>(arg);
          t->records = records;
          t->count = count;
        },
        reinterpret_cast<UPTR>(&taken));
    // A failed query ends the command at once; files of the types already handled stay deleted.
    if (rc != 0) {
      WEB_SendErrCode(conn, WEB_E_ERR_NOT_FOUND);
      return;
    }
    for (u32 i = 0; i < taken.count; ++i) {
      STOR_DeleteFile(taken.records[i].szFileName);
      if (taken.records[i].szRelatedName[0] != '\0') STOR_DeleteFile(taken.records[i].szRelatedName);
    }
    // The record array belongs to this handler once the callback has stored it. If it was never
    // stored, the count is 0 and free gets a null pointer, which is harmless.
    std::free(taken.records);
  }
  Ok(conn);
}

void WEBCgiGetGsensorStateCallback(u32 conn) {
  WEB_SendSuccessf(conn, "{\"state\":\"%s\"}", GSensor_IsInitOk() != 0 ? "ok" : "err");
}

void WEBCgiEquipODBTestCallback(u32 conn) {
  const u32 model = SYSM_GetCurProductModel();
  // The verdict rests on the model number alone: 26, 27 and 28 pass, 25 or 29 is refused.
  OkOr(conn, model >= 26 && model <= 28, WEB_E_ERR_PARAM);
}

void WEBCgiEquipSetDeviceTestTypeCallback(u32 conn) {
  std::string text;
  if (!WEB_ReadBodyText(conn, &text)) return;
  // A 0 anywhere in the text clears the flag, so "10" clears it too; a text without one sets it.
  m_bRearCamEquipTest = text.find('0') == std::string::npos ? 1 : 0;
  Ok(conn);
}

void WEBCgiEquipMuteBtnCallback(u32 conn) {
  // Drops a press from before the command, which would otherwise pass the test without anyone
  // touching the button.
  m_bIsMuteInt = 0;
  for (u32 i = 0; i < kMutePolls; ++i) {
    if (m_bIsMuteInt != 0) {
      // Uses the press up, so that it is not seen again later.
      m_bIsMuteInt = 0;
      Ok(conn);
      return;
    }
    Pause(kPollMs);
  }
  WEB_SendErrCode(conn, WEB_E_ERR_MUTE_TIMEOUT);
}

void WEBCgiEquipSetEventCallback(u32 conn) {
  std::string text;
  if (!WEB_ReadBodyText(conn, &text)) return;
  // 0 is looked for first, so a text with both digits sends event 0.
  if (text.find('0') != std::string::npos) {
    EVT_SendEvt(0);
  } else if (text.find('1') != std::string::npos) {
    EVT_SendEvt(1);
  } else {
    WEB_SendErrCode(conn, WEB_E_ERR_PARAM);
    return;
  }
  Ok(conn);
}

void WEBCgiEquipACCState(u32 conn) {
  // Factory testing stays on after this query, also when the module check below fails; the
  // test-result command switches it off.
  if (ST_IsFacTesting() == 0) ST_SetFacTesting(1);
  if (SYSM_GetCurModuleSupport(4) == 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
    return;
  }
  WEB_SendSuccessf(conn, "{\"state\":\"%s\"}", ST_GetAccState() != 0 ? "on" : "off");
}

void WEBCgiSetUuidCallback(u32 conn) {
  WEB_BodyRecord record(&s_stUuidDes);
  if (!record.Read(conn)) return;
  const auto* req = record.Get<WEB_S_UUID_SET_REQ>();
  // A missing uuid becomes an empty string and a missing matchid has length 0, so both fail the
  // length check below.
  const std::string uuid = req->uuid != nullptr ? req->uuid : "";
  const size_t matchLen = req->matchid != nullptr ? std::strlen(req->matchid) : 0;
  if (uuid.size() != kUuidLen || matchLen != kMatchIdLen) {
    WEB_SendErrCode(conn, WEB_E_ERR_PARAM);
    return;
  }
  // The uuid is written once.
  char stored[WEB_UUID_SIZE] = {0};
  // 0 means that a uuid could be read from the file, and the command is then refused; a failed
  // read does not block the write.
  if (WEB_GetUUIDFromFile(stored) == 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_RESOURCE);
    return;
  }
  if (!StoreIdentity(conn, "/usr/cfg/uuid", uuid)) return;
  Ok(conn);
  WEB_ClearUuidCache();
}

void WEBCgiSetSnCallback(u32 conn) {
  WEB_BodyRecord record(&s_stSnDes);
  if (!record.Read(conn)) return;
  const std::string sn = record.Get<WEB_S_SN_SET_REQ>()->sn != nullptr ? record.Get<WEB_S_SN_SET_REQ>()->sn : "";
  if (sn.size() < kSnMin) {
    std::printf("Error: sn len:%d  \n", static_cast<int>(sn.size()));
    WEB_SendErrCode(conn, WEB_E_ERR_PARAM);
    return;
  }
  // Unlike the uuid, a stored sn may be replaced. Lengths above 32 that are not whole cipher
  // blocks are refused in here.
  if (!StoreIdentity(conn, "/usr/cfg/sn", sn)) return;
  // Cleared only after the write has succeeded, so that a later reader does not go on using the
  // old sn.
  WEB_ClearSnCache();
  Ok(conn);
}
