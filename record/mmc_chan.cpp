// Recording channels: the channel records and their state machine, the
// record task that takes frames from the channel queue and drives the file
// steps of mmc_file.cpp, the state changes asked from outside (switches,
// card events, power, stop requests) and the channel accessors.
//
// The state word is atomic: the record task moves it with compare-and-set
// from the state it acted on, so a state set from outside at the same moment
// is never lost; it is acted on at the task's next pass (within 40 ms).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "media/aud_play.h"
#include "media/media_ctrl.h"
#include "media/mem_pool.h"
#include "mp4/mp4_enc.h"
#include "platform/board.h"
#include "record/mmc_internal.h"
#include "runtime/bsp_file.h"
#include "shell/trace.h"
#include "storage/stor.h"
#include "storage/diska.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_model.h"

MMC_S_CHAN_RECORD_INFO m_astChanRecordInfo[MMC_CHAN_NUM];
u32 m_aulRecordFrameCount[10];

namespace {

enum : u32 {
  kStallLimit = 1000,
  kRingReserve = 2u * 1024 * 1024,
  kDefaultSegmentFrames = 5400,
  kDefaultCardPauseMs = 2000,
  kMaxCardPauseMs = 6000,  // well within the video the writer's ring holds
};

const char* const kSettingsPath = "/usr/cfg/record.cfg";

std::recursive_mutex s_chanLock[MMC_CHAN_NUM];
std::atomic<u32> s_segmentFrames{kDefaultSegmentFrames};
std::atomic<u32> s_cardPauseMs{kDefaultCardPauseMs};

void SleepMs(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

u32* StateWord(u32 ch) { return &m_astChanRecordInfo[ch].enChnState; }

bool Present(u32 ch) { return MMCChanState(ch) != MMC_CHN_ABSENT; }

// "key=N" of the recording settings when within [lo, hi], else def.
u32 ReadSetting(const char* name, u32 def, u32 lo, u32 hi) {
  std::string text;
  if (!BSP_ReadSmallFile(BOARD_Path(kSettingsPath), 4096, &text)) return def;
  const std::string key = std::string(name) + "=";
  const size_t pos = text.find(key);
  if (pos == std::string::npos || (pos != 0 && text[pos - 1] != '\n')) return def;
  const u32 v = static_cast<u32>(std::strtoul(text.c_str() + pos + key.size(), nullptr, 10));
  if (v < lo || v > hi) {
    TracePrintf("[%s] %s(%u) out of range, keeps %u\n", __FUNCTION__, name, v, def);
    return def;
  }
  return v;
}

// Stall watch: warns by voice and log while the card takes no data.
struct StallWatch {
  u64 ullLastLen = 0;
  u32 ulCount = 0;
  u32 ulWarnings = 0;
  void Check(u32 ch) {
    const u64 len = MP4_GetAllWriteLen();
    if (len != ullLastLen) {
      ullLastLen = len;
      ulCount = 0;
      return;
    }
    if (++ulCount <= kStallLimit) return;
    aud_play_Request(10);
    aud_play_Request(12);
    TracePrintf("MMC_FileRecordProc ChanNo(%d) Play Audio SD_WARNING !\n", ch);
    ulCount = 0;
    if (ulWarnings++ % 6 == 0) SYSM_InsertLog("admin", 7, "SD");
  }
};

// Step 1 of a pass: the states in which the task does no frame work.
// Returns true when the pass ends here.
bool ServeState(u32 ch) {
  const u32 state = MMCChanState(ch);
  if ((state == MMC_CHN_NEW_FILE || state == MMC_CHN_RECORDING) && STOR_IsWaitPreCreate()) {
    MMCFlushChannelQue(ch);
    SleepMs(40);
    return true;
  }
  switch (state) {
    case MMC_CHN_BACKUP_STOP:
    case MMC_CHN_WILL_STOP:
    case MMC_CHN_WILL_END:
    case MMC_CHN_WILL_IDLE: {
      TracePrintf(state == MMC_CHN_BACKUP_STOP ? "backup will stop, m_astChanRecordInfo[%d].enChnState:%d\n"
                                               : "will stop, m_astChanRecordInfo[%d].enChnState:%d\n",
                  ch, state);
      std::lock_guard<std::recursive_mutex> l(MMCChanLock(ch));
      MMCStopChannel(ch);
      SleepMs(40);
      return true;
    }
    case MMC_CHN_STOPPED:
    case MMC_CHN_ENDED:
      MMCFlushChannelQue(ch);
      SleepMs(40);
      return true;
    case MMC_CHN_IDLE:
    case MMC_CHN_ABSENT:
      SleepMs(40);
      return true;
    default:
      return false;
  }
}

}  // namespace

u32 MMCChanState(u32 ch) { return __atomic_load_n(StateWord(ch), __ATOMIC_ACQUIRE); }

void MMCSetChanState(u32 ch, u32 state) { __atomic_store_n(StateWord(ch), state, __ATOMIC_RELEASE); }

bool MMCCasChanState(u32 ch, u32 expected, u32 state) {
  return __atomic_compare_exchange_n(StateWord(ch), &expected, state, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

std::recursive_mutex& MMCChanLock(u32 ch) { return s_chanLock[ch]; }

u32 MMCChanSwitch(u32 ch) { return ch == MMC_CHAN_FRONT ? 0 : 3; }

u32 MMC_GetSegmentFrames() { return s_segmentFrames.load(); }
u32 MMC_GetCardPauseMs() { return s_cardPauseMs.load(); }
void MMC_SetSegmentFrames(u32 frames) { s_segmentFrames = frames ? frames : kDefaultSegmentFrames; }

void MMCChanRecordInit() {
  std::memset(m_astChanRecordInfo, 0, sizeof m_astChanRecordInfo);
  std::memset(m_aulRecordFrameCount, 0, sizeof m_aulRecordFrameCount);
  for (MMC_S_CHAN_RECORD_INFO& c : m_astChanRecordInfo) c.ulPermitLen = c.ulMaxWriteLen = 2u * 1024 * 1024;
  MMCRegisterMp4Callbacks();
  if (SYSM_GetCurModuleSupport(SYSM_MODULE_REAR_CAMERA) == 0) MMCSetChanState(MMC_CHAN_REAR, MMC_CHN_ABSENT);
  if (SYSM_GetCurModuleSupport(SYSM_MODULE_BACKUP_STORAGE) == 0)
    for (MMC_S_CHAN_RECORD_INFO& c : m_astChanRecordInfo) c.enLastDiskEvent = 2;
  s_segmentFrames = ReadSetting("segmentframes", kDefaultSegmentFrames, 30, kDefaultSegmentFrames);
  s_cardPauseMs = ReadSetting("cardpausems", kDefaultCardPauseMs, kDefaultCardPauseMs, kMaxCardPauseMs);
}

void MMC_FileRecordProc(UPTR channel) {
  const u32 ch = static_cast<u32>(channel);
  if (ch >= MMC_CHAN_NUM) return;
  StallWatch stall;
  i32 lastRet = 0;
  u32 waitedP = 0;  // P frames passed over while waiting for an I frame
  for (;;) {
    if (ServeState(ch)) continue;
    MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
    if (MMCRecordSwitchIsFinishing(ch) && c.ulFrameNum >= 15 * g_SensorFps.load()) {
      {
        std::lock_guard<std::recursive_mutex> l(MMCChanLock(ch));
        MMCStopChannel(ch);
      }
      MMCFlushChannelQue(ch);
      MMC_SetRecordSwitch(MMCChanSwitch(ch), MEDIA_E_STATE_STOP);
      SleepMs(40);
      continue;
    }
    MEM_S_FRAME_NODE* node = nullptr;
    if (MMCQueGet(ch, &node) != 0) {
      SleepMs(40);
      continue;
    }
    stall.Check(ch);
    // Time-lapse files hold video only: audio passes the queue unstaged and
    // ends here.
    if (node->enResType == DEV_RES_AUDIO && !MMC_IsNormalFrameRate()) {
      MEM_FreeMem(node);
      continue;
    }
    const u32 state = MMCChanState(ch);
    if (lastRet == MP4_E_BUF_ALMOST_FULL && node->ulPSlice && node->enResType != DEV_RES_AUDIO &&
        state == MMC_CHN_RECORDING && MP4_IsBufAlmostFull(c.szFileName, kRingReserve)) {
      TracePrintf("buffer almost full, discard p Frame! file:%s\n", c.szFileName);
      MEM_FreeMem(node);
      SleepMs(5);
      continue;
    }
    i32 ret = 0;
    {
      std::lock_guard<std::recursive_mutex> l(MMCChanLock(ch));
      // A card event may have moved the channel while the task waited.
      const u32 state = MMCChanState(ch);
      if (state == MMC_CHN_NEW_FILE) ret = MMCCreateNewFile(ch, node);
      else if (state == MMC_CHN_RECORDING || state == MMC_CHN_BACKUP) ret = MMCWriteFrame(ch, node);
    }
    MEM_FreeMem(node);
    // Waiting for an I frame: the queue is flushed for each P frame, so that
    // the file starts with the I frame the request brings (an older one would
    // leave the requested one inside the file, moving the GOPs the cut waits
    // for). For a second at most: a task that runs behind would otherwise
    // flush the requested I frame too, again and again, and never start.
    if (ret == -2) {
      if (++waitedP <= g_SensorFps.load()) MMCFlushChannelQue(ch);
    } else if (MMCChanState(ch) != MMC_CHN_NEW_FILE) {
      waitedP = 0;
    }
    lastRet = ret;
    const u32 waiting = MMCQueGetNum(ch);
    SleepMs(waiting > 60 ? 1 : waiting > 10 ? 2 : 10);
  }
}

u32 MMC_StopAllChannels() {
  for (u32 ch = 0; ch < MMC_CHAN_NUM; ++ch) {
    if (!Present(ch)) continue;
    MMCSetChanState(ch, MMC_CHN_WILL_END);
    MMCFlushChannelQue(ch);
  }
  return 0;
}

u32 MMC_StopAllChannelsToIdle() {
  for (u32 ch = 0; ch < MMC_CHAN_NUM; ++ch)
    if (Present(ch)) MMCSetChanState(ch, MMC_CHN_WILL_IDLE);
  return 0;
}

u32 MMC_RestartAllChannels() {
  for (u32 ch = 0; ch < MMC_CHAN_NUM; ++ch) {
    if (!Present(ch)) continue;
    if (!MMC_GetDiskUseable()) MMCSetChanState(ch, MMC_CHN_STOPPED);
    else if (MMCChanState(ch) != MMC_CHN_RECORDING) MMCSetChanState(ch, MMC_CHN_NEW_FILE);
  }
  return 0;
}

void MMC_SetRecordStateByMediaState(u32 channel, u32 switchState) {
  if (channel >= MMC_CHAN_NUM || !Present(channel)) return;
  const u32 s = MMCChanState(channel);
  if (switchState == MEDIA_E_STATE_DOING) {
    if ((s == MMC_CHN_WILL_STOP || s == MMC_CHN_STOPPED || s == MMC_CHN_ENDED) && MMC_GetDiskUseable()) {
      TracePrintf("MMC_SetRecordStateByMediaState MEDIA_E_STATE_DOING \n");
      MMCCasChanState(channel, s, MMC_CHN_NEW_FILE);
    }
  } else if (switchState == MEDIA_E_STATE_STOP) {
    if (s < MMC_CHN_STOPPED) {
      TracePrintf("MMC_SetRecordStateByMediaState MEDIA_E_STATE_STOP \n");
      MMCCasChanState(channel, s, MMC_CHN_WILL_STOP);
    }
  }
}

void MMC_SetRecordStateByDiskEvent(u32 event) {
  if (event >= 5) return;
  m_astChanRecordInfo[MMC_CHAN_FRONT].enLastDiskEvent = event;
  const bool backup = SYSM_GetCurModuleSupport(SYSM_MODULE_BACKUP_STORAGE) != 0;
  for (u32 ch = 0; ch < MMC_CHAN_NUM; ++ch) {
    if (!Present(ch)) continue;
    MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
    const u32 s = MMCChanState(ch);
    switch (event) {
      case 0:
      case 1:
      case 3:
        if (backup && !DISKA_IsFormating(0)) {
          if (s == MMC_CHN_NEW_FILE || s == MMC_CHN_RECORDING) {
            // The record task writes under this lock: the file changes its
            // name only between two frames.
            std::lock_guard<std::recursive_mutex> l(MMCChanLock(ch));
            MMCStartBackup(ch);
          } else if (s != MMC_CHN_BACKUP) {
            MP4_SetDiskState(c.szFileName, MMC_DISK_CLOSE);
          }
        } else if (s < MMC_CHN_STOPPED) {
          // The channel finishes its file and stops.
          MMCCasChanState(ch, s, MMC_CHN_WILL_STOP);
        }
        break;
      case 2:
        TracePrintf("[%s %d]  Sd Card Connected , Channel [%d] , State [%d]\n", __FUNCTION__, __LINE__, ch, s);
        if (s == MMC_CHN_WILL_STOP || s == MMC_CHN_STOPPED) {
          MMC_SetRecordSwitch(MMCChanSwitch(ch), MEDIA_E_STATE_DOING);
          MMCSetChanState(ch, MMC_CHN_NEW_FILE);
        } else if (s == MMC_CHN_BACKUP) {
          MMCStopBackup(ch);
        } else if (s == MMC_CHN_RECORDING || s == MMC_CHN_IDLE) {
          // Back within the pause: the writer re-opens the file and
          // rewrites its tail from the ring.
          const i32 ret = backup ? MP4_SetDiskState(c.szFileName, MMC_DISK_OK) : 0;
          if (ret != 0 || c.bPause) {
            std::lock_guard<std::recursive_mutex> l(MMCChanLock(ch));
            TracePrintf("[%s %d] MMCStopChannel %d , lRet %d \n", __FUNCTION__, __LINE__, ch, ret);
            MMCStopChannel(ch);
            if (MMCChanState(ch) == MMC_CHN_IDLE) MMCSetChanState(ch, MMC_CHN_NEW_FILE);
          } else if (s == MMC_CHN_IDLE) {
            MMCSetChanState(ch, MMC_CHN_RECORDING);
          }
        }
        break;
      case 4:
        if (backup) {
          TracePrintf("[%s %d]Sd Card pause DisConnect,Channel[%d],State [%d]\n", __FUNCTION__, __LINE__, ch, s);
          MP4_SetDiskState(c.szFileName, MMC_DISK_PAUSE);
        }
        break;
      default:
        break;
    }
  }
}

i32 MMC_GetChanFileName(u32 channel, char* out) {
  if (channel >= MMC_CHAN_NUM || !out || m_astChanRecordInfo[channel].szFileName[0] == '\0') return -1;
  std::snprintf(out, MMC_NAME_LEN, "%s", m_astChanRecordInfo[channel].szFileName);
  return 0;
}

i32 MMC_GetChanStartTime(u32 channel) {
  return channel < MMC_CHAN_NUM ? m_astChanRecordInfo[channel].lFileStartTime : 0;
}

u32 MMC_GetChanFrameNum(u32 channel) { return channel < MMC_CHAN_NUM ? m_astChanRecordInfo[channel].ulFrameNum : 0; }

i32 MMC_UpdateChanStopTime(u32 channel) {
  if (channel >= MMC_CHAN_NUM) return 0;
  MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[channel];
  u32 rate = channel == MMC_CHAN_REAR ? 30 : g_SensorFps.load();
  if (!MMC_IsNormalFrameRate()) rate = static_cast<u32>(g_slRecFrmRate.load());
  if (rate == 0) rate = 1;
  c.lFileStopTime = c.lFileStartTime + static_cast<i32>(c.ulFrameNum / rate);
  return c.lFileStopTime;
}

u32 MMC_IsNormalFrameRate() { return g_slRecFrmRate.load() == static_cast<i32>(g_SensorFps.load()) ? 1 : 0; }

u32 MMC_GetRecordFrameCount(u32 type) { return type <= 9 ? m_aulRecordFrameCount[type] : 0; }

void MMC_ShowChanInfo(u32 channel, char* text, u32 size) {
  if (channel >= MMC_CHAN_NUM || !text || size == 0) return;
  const MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[channel];
  std::string out = "=================" + std::to_string(channel) + "================\r\n";
  auto line = [&out](const char* name, const std::string& value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-28s%s\r\n", (std::string(name) + ":").c_str(), value.c_str());
    out += buf;
  };
  line("Width", std::to_string(c.ulWidth));
  line("Height", std::to_string(c.ulHeight));
  line("State", std::to_string(MMCChanState(channel)));
  line("Filename", c.szFileName);
  line("StartTime", std::to_string(c.lFileStartTime));
  line("StopTime", std::to_string(c.lFileStopTime));
  line("WritenLen", std::to_string(c.ulFileLen));
  line("PFrameNum", std::to_string(c.ulPFrameNum));
  line("FrameNum", std::to_string(c.ulFrameNum));
  line("WriteLen", std::to_string(c.ulWriteLen));
  line("ulMaxWriteLen", std::to_string(c.ulMaxWriteLen));
  out += std::string(35, '=') + "\r\n";
  const size_t used = std::strlen(text);
  if (used + 1 < size) std::snprintf(text + used, size - used, "%s", out.c_str());
}
