// Voice prompts: the three language tables, the request path, serialised
// playback of raw PCM to the audio output, the amplifier pin and the
// speaker volume (see aud_play.h).
//
// One playback at a time: a mutex and condition stand behind the playing
// flag, so that the test and the set of bIsAoPlaying are one step; clearing
// the flag from elsewhere still stops a playback after its current frame.
// Frames go to the output with a wait and at the pace of their own length,
// so that none is refused by a full output queue and little is left queued
// when the amplifier goes off after the drain.
#include "media/aud_play.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "platform/board.h"
#include "platform/mpp/mpp_audio.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_msg_id.h"
#include "sysm/sysm_model.h"

// Maps a prompt id to a file through the table of the product model and sends that file frame by
// frame to the audio output. Requests are posted as messages, while aud_play_Proc and
// aud_playfile_wait do the blocking work: take the output, play, give it back. aud_play and
// aud_playfile do not take the output themselves; called without it, with bIsAoPlaying at 0, they
// send no frame. The frame buffer and the amplifier pin belong to whoever holds the output.
#define AUD_RES(name) "/usr/share/aud_res/" name

namespace {

constexpr u32 kPinMuxReg = 0x200F0008;
constexpr u32 kGpioDirReg = 0x20140400;
constexpr u32 kGpioDataReg = 0x20140200;
constexpr u32 kAmpBit = 1u << 7;
constexpr u32 kGainReg = 0x201200D4;
// Two 7-bit fields, at bits 24 and 16: 0x7F7F0000.
constexpr u32 kGainMask = (0x7Fu << 24) | (0x7Fu << 16);
// Written for volume 0 in place of the formula's result, which would be 43 and thus the same as
// for volume 1.
constexpr u32 kGainMute = 0x60;
constexpr size_t kFrameBufSize = 4096;

// Rows: id, format, enabled, path. Row 13 is disabled in every table.
const AUD_S_RES_INFO m_audResInfo[AUD_RES_BUTT] = {
    {0, 23, 1, AUD_RES("aud_open.pcm")},
    {1, 23, 1, AUD_RES("aud_open2.pcm")},
    {2, 23, 1, AUD_RES("aud_gain.pcm")},
    {3, 23, 1, AUD_RES("aud_snap.pcm")},
    {4, 23, 1, AUD_RES("aud_mute.pcm")},
    {5, 23, 1, AUD_RES("aud_unmute.pcm")},
    {6, 23, 1, AUD_RES("aud_wifibegin.pcm")},
    {7, 23, 1, AUD_RES("aud_wifiok.pcm")},
    {8, 23, 1, AUD_RES("aud_wifiok.pcm")},
    {9, 23, 1, AUD_RES("aud_evtwarning.pcm")},
    {10, 23, 1, AUD_RES("aud_evtwarning.pcm")},
    {11, 23, 1, AUD_RES("aud_close.pcm")},
    {12, 23, 1, AUD_RES("aud_storageerr.pcm")},
    {13, 23, 0, AUD_RES("aud_close.pcm")},
    {14, 23, 1, AUD_RES("aud_gpsok.pcm")},
    {15, 23, 1, AUD_RES("aud_gpsing.pcm")},
    {16, 23, 1, AUD_RES("aud_gpsok.pcm")},
    {17, 23, 1, AUD_RES("aud_parking.pcm")},
    {18, 23, 1, AUD_RES("aud_normal.pcm")},
    {19, 23, 1, AUD_RES("aud_updating_16.pcm")},
    {20, 23, 1, AUD_RES("aud_updatesucc.pcm")},
    {21, 23, 1, AUD_RES("aud_tempshutdown.pcm")},
    {22, 23, 1, AUD_RES("aud_staticshutdown.pcm")},
    {23, 23, 1, AUD_RES("aud_updedog.pcm")},
    {24, 23, 1, AUD_RES("aud_precreate_start.pcm")},
    {25, 23, 1, AUD_RES("aud_precreate_stop.pcm")},
    {26, 23, 1, AUD_RES("aud_cam_sleep.pcm")},
    {27, 23, 1, AUD_RES("speak_test.pcm")},
};

// Rows must stay in id order without gaps, since AUD_GetResInfo uses the id as the index. Row 8
// has a failure prompt of its own here, where the default table repeats the file of row 7.
const AUD_S_RES_INFO m_audResInfo_english[AUD_RES_BUTT] = {
    {0, 23, 1, AUD_RES("aud_open_english.pcm")},
    {1, 23, 1, AUD_RES("aud_open2.pcm")},
    {2, 23, 1, AUD_RES("aud_gain.pcm")},
    {3, 23, 1, AUD_RES("aud_snap.pcm")},
    {4, 23, 1, AUD_RES("aud_mute_english.pcm")},
    {5, 23, 1, AUD_RES("aud_unmute_english.pcm")},
    {6, 23, 1, AUD_RES("aud_wifibegin_english.pcm")},
    {7, 23, 1, AUD_RES("aud_wifiok_english.pcm")},
    {8, 23, 1, AUD_RES("aud_wififail.pcm")},
    {9, 23, 1, AUD_RES("aud_evtwarning.pcm")},
    {10, 23, 1, AUD_RES("aud_evtwarning.pcm")},
    {11, 23, 1, AUD_RES("aud_close.pcm")},
    {12, 23, 1, AUD_RES("aud_storageerr_english.pcm")},
    {13, 23, 0, AUD_RES("aud_close.pcm")},
    {14, 23, 1, AUD_RES("aud_gpsok_english.pcm")},
    {15, 23, 1, AUD_RES("aud_gpsing_english.pcm")},
    {16, 23, 1, AUD_RES("aud_gpsout_english.pcm")},
    {17, 23, 1, AUD_RES("aud_parking.pcm")},
    {18, 23, 1, AUD_RES("aud_normal.pcm")},
    {19, 23, 1, AUD_RES("aud_updating_16_english.pcm")},
    {20, 23, 1, AUD_RES("aud_updatesucc_english.pcm")},
    {21, 23, 1, AUD_RES("aud_tempshutdown_english.pcm")},
    {22, 23, 1, AUD_RES("aud_staticshutdown_english.pcm")},
    {23, 23, 1, AUD_RES("aud_updedog_english.pcm")},
    {24, 23, 1, AUD_RES("aud_precreate_start_english.pcm")},
    {25, 23, 1, AUD_RES("aud_precreate_stop_english.pcm")},
    {26, 23, 1, AUD_RES("aud_cam_sleep.pcm")},
    {27, 23, 1, AUD_RES("speak_test.pcm")},
};

// Rows 6, 7, 14 to 16, 20 and 23 use the English files; the row order must match the ids here too.
const AUD_S_RES_INFO m_audResInfo_korea[AUD_RES_BUTT] = {
    {0, 23, 1, AUD_RES("aud_open_korea.pcm")},
    {1, 23, 1, AUD_RES("aud_open2.pcm")},
    {2, 23, 1, AUD_RES("aud_gain.pcm")},
    {3, 23, 1, AUD_RES("aud_snap.pcm")},
    {4, 23, 1, AUD_RES("aud_mute_korea.pcm")},
    {5, 23, 1, AUD_RES("aud_unmute_korea.pcm")},
    {6, 23, 1, AUD_RES("aud_wifibegin_english.pcm")},
    {7, 23, 1, AUD_RES("aud_wifiok_english.pcm")},
    {8, 23, 1, AUD_RES("aud_wififail.pcm")},
    {9, 23, 1, AUD_RES("aud_evtwarning.pcm")},
    {10, 23, 1, AUD_RES("aud_evtwarning.pcm")},
    {11, 23, 1, AUD_RES("aud_close.pcm")},
    {12, 23, 1, AUD_RES("aud_storageerr_korea.pcm")},
    {13, 23, 0, AUD_RES("aud_close.pcm")},
    {14, 23, 1, AUD_RES("aud_gpsok_english.pcm")},
    {15, 23, 1, AUD_RES("aud_gpsing_english.pcm")},
    {16, 23, 1, AUD_RES("aud_gpsout_english.pcm")},
    {17, 23, 1, AUD_RES("aud_parking.pcm")},
    {18, 23, 1, AUD_RES("aud_normal.pcm")},
    {19, 23, 1, AUD_RES("aud_updating_16_korea.pcm")},
    {20, 23, 1, AUD_RES("aud_updatesucc_english.pcm")},
    {21, 23, 1, AUD_RES("aud_tempshutdown_korea.pcm")},
    {22, 23, 1, AUD_RES("aud_staticshutdown_korea.pcm")},
    {23, 23, 1, AUD_RES("aud_updedog_english.pcm")},
    {24, 23, 1, AUD_RES("aud_precreate_start_korea.pcm")},
    {25, 23, 1, AUD_RES("aud_precreate_stop_korea.pcm")},
    {26, 23, 1, AUD_RES("aud_cam_sleep.pcm")},
    {27, 23, 1, AUD_RES("speak_test.pcm")},
};

// The output's owner: set together with bIsAoPlaying under the mutex.
std::mutex s_playMutex;
std::condition_variable s_playCond;
// Kept apart from bIsAoPlaying, which other code may clear to stop a playback. The stopped
// playback still owns the buffer and the amplifier until its drain is over, so waiters must watch
// this flag and not the public one.
bool s_playBusy = false;
std::atomic<u32> s_drainMs{1000};
// One buffer without a lock of its own: only the holder of the output may fill it.
u8 audFrameBuf[kFrameBufSize];

// bIsAoPlaying is a field of a shared struct and may be cleared by another thread at any moment,
// hence the atomic load; it pairs with the release stores below.
u32 IsPlaying() { return __atomic_load_n(&s_MediaCfg.bIsAoPlaying, __ATOMIC_ACQUIRE); }

// Waits without a time limit, so a thread that already holds the output must not call this again.
// The playing flag is set anew here, so a stop issued while this caller was still waiting does not
// cancel its playback.
void AcquireOutput() {
  std::unique_lock<std::mutex> lock(s_playMutex);
  s_playCond.wait(lock, [] { return !s_playBusy; });
  s_playBusy = true;
  __atomic_store_n(&s_MediaCfg.bIsAoPlaying, 1u, __ATOMIC_RELEASE);
}

// Both flags change under the mutex, so the clearing cannot overwrite the 1 set by the next owner.
// Of the waiters woken, one gets the output and the rest go back to waiting.
void ReleaseOutput() {
  std::lock_guard<std::mutex> lock(s_playMutex);
  __atomic_store_n(&s_MediaCfg.bIsAoPlaying, 0u, __ATOMIC_RELEASE);
  s_playBusy = false;
  s_playCond.notify_all();
}

bool IsEnglishModel(u32 model) {
  switch (model) {
    case 13: case 15: case 20: case 21: case 22: case 27: case 28: case 107: return true;
    default: return false;
  }
}

// Sets pin function and direction on each call, so no earlier set-up is needed. The registers are
// read first to keep their other bits: data 0x01 becomes 0x81 for on and 0x01 again for off.
void AmpDrive(bool on) {
  PLAT_RegWrite(kPinMuxReg, PLAT_RegRead(kPinMuxReg) & ~3u);
  PLAT_RegWrite(kGpioDirReg, PLAT_RegRead(kGpioDirReg) | kAmpBit);
  const u32 data = PLAT_RegRead(kGpioDataReg);
  PLAT_RegWrite(kGpioDataReg, on ? (data | kAmpBit) : (data & ~kAmpBit));
}

}  // namespace

// The row lies in a constant table, so the pointer stays valid and is not to be freed. Model 12
// gets the Korean set, the listed models the English one and all others the default.
const AUD_S_RES_INFO* AUD_GetResInfo(u32 model, u32 resId) {
  if (resId >= AUD_RES_BUTT) return nullptr;
  if (model == 12) return &m_audResInfo_korea[resId];
  if (IsEnglishModel(model)) return &m_audResInfo_english[resId];
  return &m_audResInfo[resId];
}

void AUD_SetDrainMs(u32 ms) { s_drainMs = ms; }

// 0 says that the id was in range and the message was posted, not that the prompt was played.
i32 aud_play_Request(u32 resId) {
  if (resId >= AUD_RES_BUTT) return -1;
  SendMessage(BSP_QUEUE_VIDC, BSP_QUEUE_VIDC, MEDIA_AUDIO_PLAY, 0, resId, 0);
  return 0;
}

i32 aud_play_Direct(u32 resId) {
  if (resId >= AUD_RES_BUTT) return -1;
  // Blocks until earlier playbacks and this one, drain included, are over. A playback that fails
  // is not reported: the result is 0 all the same.
  if (MEDIA_IsRunning() == 1) aud_play_Proc(resId);
  return 0;
}

void aud_play_Proc(u32 resId) {
  std::printf("[%s][%d]enAudRes=%d, bIsAoPlaying=%d\n", "aud_play_Proc", __LINE__, static_cast<int>(resId),
              static_cast<int>(IsPlaying()));
  // Tested before the output is taken, so a wrong id returns at once and does not wait behind a
  // running playback.
  if (resId >= AUD_RES_BUTT) {
    std::printf("??Input AudResId (%d) wrong!\n", static_cast<int>(resId));
    return;
  }
  AcquireOutput();
  aud_play(resId);
  ReleaseOutput();
}

i32 aud_play(u32 resId) {
  const AUD_S_RES_INFO* row = AUD_GetResInfo(SYSM_GetCurProductModel(), resId);
  // The row test covers a disabled prompt: id 13 is in range but returns -1 here.
  if (!row || !row->bEnable || row->enFormat != AUD_FORMAT_PCM16) {
    std::printf("%s %d\n", "aud_play", __LINE__);
    return -1;
  }
  // Raised for the whole shutter sound, drain included, and lowered before the result is tested,
  // so a failed playback does not leave it set.
  if (resId == AUD_RES_SNAP) g_bPlaySnapAud = 1;
  const i32 ret = aud_playfile(row->szPath);
  if (resId == AUD_RES_SNAP) g_bPlaySnapAud = 0;
  if (ret != 0) {
    std::printf("play voice fail, %s %d\n", "aud_play", __LINE__);
    return -1;
  }
  return 0;
}

i32 aud_playfile(const char* path) {
  std::printf("%s %d, filename:%s\n", "aud_playfile", __LINE__, path ? path : "");
  // A null path and a file that cannot be opened both end up as a null f and share the error exit.
  FILE* f = path ? std::fopen(BOARD_Path(path).c_str(), "rb") : nullptr;
  if (!f) {
    std::printf("%s %d\n", "aud_playfile", __LINE__);
    return -1;
  }
  // Switched on only once the file is open. From here on there is no early return, so the drain,
  // the close and the switching off below are always reached.
  aud_amp_on();
  const u32 rate = s_MediaCfg.stAioAttr.enSamplerate ? s_MediaCfg.stAioAttr.enSamplerate : 16000u;
  // Without a configured size, 960 bytes are 480 samples, which is 30 ms at 16000 Hz.
  u32 block = g_MediaInfo.stCapInfo.ulAudFrameBytes ? g_MediaInfo.stCapInfo.ulAudFrameBytes : 960u;
  if (block > kFrameBufSize) block = kFrameBufSize;  // the play buffer's size bounds a read
  // The time stamp step is cut to whole milliseconds: 960 bytes at 16000 Hz give 60 / 2 = 30, so
  // 30000 us. At 11025 Hz it would be 87 / 2 = 43, so 43000 us, while frameTime keeps 43537 us.
  const u64 stepUs = 1000ull * ((static_cast<u64>(block) * 1000 / rate) / 2);
  // A frame's own duration (16-bit mono): the pace of the sends.
  const auto frameTime = std::chrono::microseconds(static_cast<u64>(block / 2) * 1000000 / rate);
  // The first frame carries one step and not 0: 30000, 60000 and so on at the default sizes.
  u64 stamp = stepUs;
  u32 seq = 1;
  // The deadline is advanced by a fixed amount, so time spent in reading and sending is not added
  // to the pace. After a late frame sleep_until returns at once until the loop has caught up.
  auto next = std::chrono::steady_clock::now();
  // Looked at once per frame, so a stop takes effect after the frame in progress and is still
  // followed by the drain.
  while (IsPlaying() == 1) {
    // A short last block is sent with its true length; 0 means the end of the file or a read
    // error, and both end the loop normally.
    const size_t got = std::fread(audFrameBuf, 1, block, f);
    if (got == 0) break;
    AUDIO_FRAME_S frame{};
    frame.enBitwidth = AUDIO_BIT_WIDTH_16;
    frame.enSoundmode = AUDIO_SOUND_MODE_MONO;
    frame.pVirAddr[0] = audFrameBuf;
    frame.u64TimeStamp = stamp;
    frame.u32Seq = seq++;
    frame.u32Len = static_cast<HI_U32>(got);
    // Waits (bounded) for room: a full output queue must not drop the frame.
    HI_MPI_AO_SendFrame(0, 0, &frame, 1000);
    stamp += stepUs;
    next += frameTime;
    std::this_thread::sleep_until(next);
  }
  // The amplifier must stay on while the output plays what is still queued; switched off earlier,
  // it would cut the end of the prompt.
  std::this_thread::sleep_for(std::chrono::milliseconds(s_drainMs.load()));
  std::fclose(f);
  aud_amp_off();
  return 0;
}

i32 aud_playfile_wait(const char* path) {
  // Tested before the output is taken, so a null path never waits. A file that cannot be opened
  // has waited, and the output is released all the same.
  if (!path) {
    std::printf("??aud file is null!\n");
    return -1;
  }
  AcquireOutput();
  const i32 ret = aud_playfile(path);
  ReleaseOutput();
  return ret;
}

i32 aud_set_volume(u32 volume) {
  // The bound also keeps the unsigned subtraction below from wrapping, which would begin at volume
  // 126.
  if (volume > 100) return -1;
  // A greater volume gives a smaller field value: 1 gives 43, 50 gives 43 - 17 = 26 and 100 gives
  // 8.
  const u32 gain = volume == 0 ? kGainMute : 43 - 35 * volume / 100;
  const u32 reg = PLAT_RegRead(kGainReg) & ~kGainMask;
  // The same value goes into both fields, for volume 100 as 0x08080000; the remaining bits keep
  // what was read.
  PLAT_RegWrite(kGainReg, reg | (gain << 24) | (gain << 16));
  return 0;
}

void aud_amp_on() { AmpDrive(true); }
void aud_amp_off() { AmpDrive(false); }
