// Audio capture and output (see media_aud.h): the start-up and tear-down,
// the codec, input, encoder and output helpers, the microphone check, the
// muting rules and the two capture threads.
//
// Both threads wait for their descriptor together with the media stop
// descriptor, so a tear-down ends them at once. A platform call that fails
// for one frame is logged and the thread goes on with the next one: only
// the running flag ends a thread, so one bad read never silences the
// microphone until the next media start-up.
#include "media/media_aud.h"

#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "media/aud_play.h"
#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "media/media_speech.h"
#include "media/mem_pool.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_time.h"

namespace {

// Bounds one wait. When nothing arrives, the capture loops come round after at most a second and
// look at the running flag again.
constexpr int kWaitMs = 1000;
constexpr u32 kAacBitRate = 48000;
// Serves both as the encoder's points per frame and as the stamp step: at 16000 Hz one frame lasts
// 1024 * 1000000 / 16000 = 64000 us. The two uses must stay equal or the stamps drift from the
// sound.
constexpr u32 kAacFrameSamples = 1024;
// At 64 ms a frame, 30 frames give the encoder about 1.92 s of buffer.
constexpr u32 kAencBufFrames = 30;
constexpr u32 kMicVolume = 38;
constexpr u32 kAacReadEvery = 30;   // AAC frames between clock reads
// Compared with s_codecCheckCnt, which starts at 5 and is looked at only on multiples of 5. The
// count 500 is still below the limit, so the forced pass comes at 505, on the 500th frame.
constexpr u32 kMicCheckGiveUp = 501;
constexpr u32 kLedSound = 4;
constexpr i64 kUsPerSec = 1000000;
// Pause after a failed frame take, so that a persistent fault does not spin.
constexpr int kRetryMs = 100;

// Static because the pool task gets only the address as a word and reads the record after the
// start function has returned. Each start overwrites it.
MEDIA_S_AI_THREAD_ARG s_aiArg;
MEDIA_S_AENC_THREAD_ARG s_aeArg;
// Input and encoder are up: their capture threads may be (re)started.
bool s_audCapture = false;
// Atomic because MEDIA_Audio_SetAioLoop writes it while the input thread reads it for each frame.
std::atomic<u32> s_aioLoop{0};
// Handles of the registered encoders; -1 marks a slot with nothing to unregister.
HI_S32 s_encHandles[2] = {-1, -1};

// The microphone check (input thread only, plus the tests' reset).
u32 s_codecCheckDone = 0;
// The first frame raises this to 6, so the first one examined is the fifth, at 10.
u32 s_codecCheckCnt = 5;

// A stamp clock: base seconds plus a running microsecond count.
struct StampClock {
  i64 baseUs = 0;
  i64 runUs = 0;
  // Frames counted by the owning thread. Normally it returns to 0 at each clock read, but the
  // time-lapse branch of the AAC thread lets it run on and keeps one frame in N by it.
  u32 counter = 0;
  // Takes the wall clock afresh and drops the running sum, so the difference between sample time
  // and wall time cannot build up beyond one read interval.
  void Read() {
    struct timeval tv {};
    BSP_GetTimeOfDay(&tv, nullptr);
    baseUs = static_cast<i64>(tv.tv_sec) * kUsPerSec + tv.tv_usec;
    runUs = 0;
  }
  // Adds before splitting, so that a carry reaches the seconds: base 10900000 us plus 128000 us
  // gives 11028000 us, that is 11 s and 28000 us.
  void Stamp(MEM_S_FRAME_NODE* node) const {
    const i64 t = baseUs + runUs;
    node->slSec = static_cast<i32>(t / kUsPerSec);
    node->slUsec = static_cast<i32>(t % kUsPerSec);
  }
};

// Copies `len` bytes into a type 3 buffer stamped by `clock` for audio
// destination `dst`, and routes it; released when nobody took it.
void SendAudioNode(const char* fn, const u8* data, u32 len, u32 bufSize, u32 dst, const StampClock& clock) {
  MEM_S_FRAME_NODE* node = nullptr;
  const i32 ret = MEM_GetMem(MEM_DEV_ENC, DEV_RES_AUDIO, bufSize, &node);
  if (ret != 0) {
    std::printf("[%s %d] MEM_GetMem(%d) ,ret(%d)\n", fn, __LINE__, static_cast<int>(bufSize), ret);
    return;
  }
  // The copy is limited to the size asked for; bytes of a longer frame beyond bufSize are dropped,
  // not written past the buffer.
  const u32 n = std::min(len, bufSize);
  std::memcpy(node->pData, data, n);
  node->ulLen = n;
  // Stamp, destination and type must be complete before the send, because a node that was taken is
  // not touched here again.
  clock.Stamp(node);
  node->ulAudDst = dst;
  node->enResType = DEV_RES_AUDIO;
  if (MEM_SendMem(MEM_DEV_ENC, node) != 0) MEM_FreeMem(node);
}

// The recording rate differs from the sensor rate only while a time-lapse runs: 5 against 30 is
// one, 30 against 30 is not. A parking rate clamped up to the full sensor rate therefore counts as
// normal video.
bool TimeLapse() { return g_slRecFrmRate.load() != static_cast<i32>(g_SensorFps.load()); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits up to kWaitMs for fd or the stop descriptor: true when fd is readable.
bool WaitReadable(int fd, const char* timeoutMsg) {
  // poll skips a negative descriptor, so if the stop descriptor could not be created the wait
  // still works and ends by its timeout.
  pollfd fds[2] = {{fd, POLLIN, 0}, {MEDIA_StopFd(), POLLIN, 0}};
  const int r = poll(fds, 2, kWaitMs);
  if (r == 0 && timeoutMsg) std::printf("%s: %s\n", "SAMPLE_COMM_AUDIO_AiProc", timeoutMsg);
  // The stop descriptor only wakes the wait and never makes it true. The flag is read again
  // because a tear-down may have begun meanwhile, with a frame ready at the same moment. A poll
  // error and a timeout also give false, and the caller loops.
  return r > 0 && (fds[0].revents & POLLIN) && MEDIA_IsRunning() == 1;
}

// Pairs the leave with the enter made by StartThread. Each return of the thread function, early
// platform errors included, comes back here, so the count cannot stay raised.
void AiTask(UPTR arg) {
  SAMPLE_COMM_AUDIO_AiProc(BSP_WordToPtr<MEDIA_S_AI_THREAD_ARG>(arg));
  MEDIA_CaptureThreadLeave();
}

void AencTask(UPTR arg) {
  SAMPLE_COMM_AUDIO_AencProc(BSP_WordToPtr<MEDIA_S_AENC_THREAD_ARG>(arg));
  MEDIA_CaptureThreadLeave();
}

// Queues a capture thread, counted from now on: 0 or the pool's code.
u32 StartThread(const char* name, COM_PF_POOL_TASK task, UPTR arg) {
  COM_S_THREAD_POOL* pool = nullptr;
  MEDIA_GetThreadPool(&pool);
  // Counted before queueing: otherwise MEDIA_WaitCaptureThreads could see zero while a task is
  // queued but has not begun.
  MEDIA_CaptureThreadEnter();
  const u32 ret = pool ? COM_ThreadPoolAddTask(pool, name, task, arg) : 1;
  // A task that was not queued will never run its own leave, so the count is taken back here.
  if (ret != 0) MEDIA_CaptureThreadLeave();
  return ret;
}

}  // namespace

// ---- codec, input, encoder and output ----

i32 SAMPLE_INNER_CODEC_CfgAudio(u32 sampleRate) {
  const int fd = ACODEC_Open();
  if (fd < 0) {
    std::printf("%s: can't open Acodec,%s\n", __func__, "/dev/acodec");
    return -1;
  }
  i32 ret = 0;
  u32 code = 0;
  // A failed reset is only logged; the rate and the volume are still set.
  if (ACODEC_Ioctl(fd, ACODEC_SOFT_RESET_CTRL, nullptr) != 0) std::printf("Reset audio codec error\n");
  switch (sampleRate) {
    case 8000: case 11025: case 12000: code = 24; break;
    case 16000: case 22050: case 24000: code = 25; break;
    case 32000: case 44100: case 48000: code = 26; break;
    default:
      std::printf("%s: not support enSample:%d\n", __func__, static_cast<int>(sampleRate));
      // From here on ret == -1 skips both settings below but still reaches the close, so the
      // descriptor is not leaked.
      ret = -1;
      break;
  }
  if (ret == 0 && ACODEC_Ioctl(fd, ACODEC_SET_I2S1_FS, &code) != 0) {
    std::printf("%s: set acodec sample rate failed\n", __func__);
    ret = -1;
  }
  u32 volume = kMicVolume;
  if (ret == 0 && ACODEC_Ioctl(fd, ACODEC_SET_MIXER_MIC, &volume) != 0) {
    std::printf("%s: set acodec micin volume failed\n", __func__);
    ret = -1;
  }
  ACODEC_Close(fd);
  return ret;
}

i32 SAMPLE_COMM_AUDIO_CfgAcodec(const AIO_ATTR_S* attr) {
  if (!attr || SAMPLE_INNER_CODEC_CfgAudio(attr->enSamplerate) != 0) {
    std::printf("%s:SAMPLE_INNER_CODEC_CfgAudio failed\n", __func__);
    return -1;
  }
  return 0;
}

i32 SAMPLE_COMM_AUDIO_StartAi(AUDIO_DEV dev, u32 chnCnt, const AIO_ATTR_S* attr, u32 outRate, u32 resample,
                              const AI_VQE_CONFIG_S* vqe) {
  // The device attributes come first, then the device, then each channel with its options. The
  // first failing call ends the start with the platform's code.
  HI_S32 r = HI_MPI_AI_SetPubAttr(dev, attr);
  if (r != HI_SUCCESS) {
    std::printf("%s: HI_MPI_AI_SetPubAttr(%d) failed with %#x\n", __func__, dev, static_cast<u32>(r));
    return r;
  }
  if ((r = HI_MPI_AI_Enable(dev)) != HI_SUCCESS) {
    std::printf("%s: HI_MPI_AI_Enable(%d) failed with %#x\n", __func__, dev, static_cast<u32>(r));
    return r;
  }
  for (HI_S32 chn = 0; chn < static_cast<HI_S32>(chnCnt); ++chn) {
    if ((r = HI_MPI_AI_EnableChn(dev, chn)) != HI_SUCCESS) {
      std::printf("%s: HI_MPI_AI_EnableChn(%d,%d) failed with %#x\n", __func__, dev, chn, static_cast<u32>(r));
      return r;
    }
    if (resample == 1 && (r = HI_MPI_AI_EnableReSmp(dev, chn, static_cast<AUDIO_SAMPLE_RATE_E>(outRate))) != HI_SUCCESS) {
      std::printf("%s: HI_MPI_AI_EnableReSmp(%d,%d) failed with %#x\n", __func__, dev, chn, static_cast<u32>(r));
      return r;
    }
    if (vqe) {
      // The third and fourth arguments pair the input channel with output device 0 and the output
      // channel of the same number. The attributes must be set before the processing is enabled.
      if ((r = HI_MPI_AI_SetVqeAttr(dev, chn, 0, chn, vqe)) != HI_SUCCESS) {
        std::printf("%s: HI_MPI_AI_SetVqeAttr(%d,%d) failed with %#x\n", __func__, dev, chn, static_cast<u32>(r));
        return r;
      }
      if ((r = HI_MPI_AI_EnableVqe(dev, chn)) != HI_SUCCESS) {
        std::printf("%s: HI_MPI_AI_EnableVqe(%d,%d) failed with %#x\n", __func__, dev, chn, static_cast<u32>(r));
        return r;
      }
    }
  }
  return HI_SUCCESS;
}

i32 SAMPLE_COMM_AUDIO_StopAi(AUDIO_DEV dev, u32 chnCnt, u32 resample, u32 vqe) {
  auto fail = [](HI_S32 r) {
    std::printf("[Func]:%s [Line]:%d [Info]:%s\n", "SAMPLE_COMM_AUDIO_StopAi", __LINE__, "failed");
    return r;
  };
  HI_S32 r = HI_SUCCESS;
  for (HI_S32 chn = 0; chn < static_cast<HI_S32>(chnCnt); ++chn) {
    // Takes down in the reverse order of the start: resampler and voice processing before their
    // channel, and all channels before the device. The flags must match what StartAi enabled.
    if (resample == 1 && (r = HI_MPI_AI_DisableReSmp(dev, chn)) != HI_SUCCESS) return fail(r);
    if (vqe == 1 && (r = HI_MPI_AI_DisableVqe(dev, chn)) != HI_SUCCESS) return fail(r);
    if ((r = HI_MPI_AI_DisableChn(dev, chn)) != HI_SUCCESS) return fail(r);
  }
  if ((r = HI_MPI_AI_Disable(dev)) != HI_SUCCESS) return fail(r);
  return HI_SUCCESS;
}

i32 SAMPLE_COMM_AUDIO_StartAo(AUDIO_DEV dev, u32 chnCnt, const AIO_ATTR_S* attr, u32 rate, u32 resample) {
  // Unlike StartAi, a failure here returns -1; the platform's code appears only in the log.
  HI_S32 r = HI_MPI_AO_SetPubAttr(dev, attr);
  if (r != HI_SUCCESS) {
    std::printf("%s: HI_MPI_AO_SetPubAttr(%d) failed with %#x!\n", __func__, dev, static_cast<u32>(r));
    return -1;
  }
  if ((r = HI_MPI_AO_Enable(dev)) != HI_SUCCESS) {
    std::printf("%s: HI_MPI_AO_Enable(%d) failed with %#x!\n", __func__, dev, static_cast<u32>(r));
    return -1;
  }
  for (HI_S32 chn = 0; chn < static_cast<HI_S32>(chnCnt); ++chn) {
    if ((r = HI_MPI_AO_EnableChn(dev, chn)) != HI_SUCCESS) {
      std::printf("%s: HI_MPI_AO_EnableChn(%d) failed with %#x!\n", __func__, chn, static_cast<u32>(r));
      return -1;
    }
    if (resample == 1) {
      // Switches off a resampler that may still be on from an earlier start, so that the new rate
      // can be set. The result is ignored because there may be none.
      HI_MPI_AO_DisableReSmp(dev, chn);
      if ((r = HI_MPI_AO_EnableReSmp(dev, chn, static_cast<AUDIO_SAMPLE_RATE_E>(rate))) != HI_SUCCESS) {
        std::printf("%s: HI_MPI_AO_EnableReSmp(%d,%d) failed with %#x!\n", __func__, dev, chn, static_cast<u32>(r));
        return -1;
      }
    }
  }
  return 0;
}

i32 SAMPLE_AUDIO_StartAenc(u32 count, const AIO_ATTR_S* attr, u32 payloadType) {
  if (payloadType != PT_AACLC) {
    std::printf("%s: invalid aenc payload type:%d\n", __func__, static_cast<int>(payloadType));
    return -1;
  }
  std::printf("bitrt(%d) enSmpRate(%d)\n", static_cast<int>(kAacBitRate), static_cast<int>(attr->enSamplerate));
  AENC_ATTR_AAC_S aac{0, kAacBitRate, attr->enSamplerate, AUDIO_BIT_WIDTH_16, attr->enSoundmode, 0, 0};
  // Holds a pointer to the local aac record, so both must stay alive until the last channel is
  // created.
  AENC_CHN_ATTR_S chnAttr{PT_AACLC, kAacFrameSamples, kAencBufFrames, &aac};
  for (HI_S32 chn = 0; chn < static_cast<HI_S32>(count); ++chn) {
    const HI_S32 r = HI_MPI_AENC_CreateChn(chn, &chnAttr);
    if (r != HI_SUCCESS) {
      std::printf("%s: HI_MPI_AENC_CreateChn(%d) failed with %#x!\n", __func__, chn, static_cast<u32>(r));
      return -1;
    }
  }
  return 0;
}

i32 SAMPLE_COMM_AUDIO_StopAenc(u32 count) {
  for (HI_S32 chn = 0; chn < static_cast<HI_S32>(count); ++chn) {
    const HI_S32 r = HI_MPI_AENC_DestroyChn(chn);
    if (r != HI_SUCCESS) {
      std::printf("%s: HI_MPI_AENC_DestroyChn(%d) failed with %#x!\n", __func__, chn, static_cast<u32>(r));
      return r;
    }
  }
  return 0;
}

// ---- start-up and tear-down ----

i32 media_aud_Init() {
  const MEDIA_S_CFG& c = s_MediaCfg;
  // The AAC encoders (both payload types the platform knows).
  const HI_U32 types[2] = {PT_AAC, PT_AACLC};
  for (u32 i = 0; i < 2; ++i) {
    AENC_ENCODER_S enc{};
    enc.enType = static_cast<PAYLOAD_TYPE_E>(types[i]);
    enc.u32MaxFrmLen = 2048;
    std::snprintf(enc.aszName, sizeof enc.aszName, "%s", i == 0 ? "Aac" : "AacLc");
    // A failed registration does not stop the start-up; the slot is only marked so that the
    // tear-down skips it.
    if (HI_MPI_AENC_RegeisterEncoder(&s_encHandles[i], &enc) != HI_SUCCESS) s_encHandles[i] = -1;
  }
  if (SAMPLE_COMM_AUDIO_CfgAcodec(&c.stAioAttr) != 0) return -1;
  // Resampling is 0, so the output rate has no effect here; the non-null last argument turns voice
  // processing on for each channel.
  i32 ret = SAMPLE_COMM_AUDIO_StartAi(0, c.stAioAttr.u32ChnCnt, &c.stAioAttr, c.stAioAttr.enSamplerate, 0, &c.stVqeCfg);
  if (ret != 0) {
    std::printf("??SAMPLE_COMM_AUDIO_StartAi failed(%x)\n", static_cast<u32>(ret));
    return -1;
  }
  if (SAMPLE_AUDIO_StartAenc(1, &c.stAioAttr, c.ulAudPayload) != 0) {
    std::printf("StartAenc error!!");
    return -1;
  }
  // Must be set before the two thread starts, which refuse with -1 otherwise. It comes after input
  // and encoder are up, because each thread asks for its channel's descriptor at once and ends
  // when it gets none.
  s_audCapture = true;
  i32 pr = MEDIA_StartAiThread();
  if (pr != 0) return pr;
  pr = MEDIA_StartAencThread();
  if (pr != 0) return pr;
  ret = SAMPLE_COMM_AUDIO_StartAo(0, c.stAioAttr.u32ChnCnt, &c.stAioAttr, c.stAioAttr.enSamplerate, 0);
  if (ret != 0) {
    std::printf("SAMPLE_COMM_AUDIO_StartAo failed, %d\n", ret);
    return -1;
  }
  std::printf("Aud AO Gain: %d\n", static_cast<int>(g_MediaInfo.ulSpeakerValue));
  aud_set_volume(g_MediaInfo.ulSpeakerValue);
  if ((ret = MEDIA_Audio_InitSpeechProc(0)) != 0) {
    std::printf("[%s][%d]MEDIA_Audio_InitSpeechProc failed, %d\n", "media_aud_Init", __LINE__, ret);
    return -1;
  }
  if ((ret = MEDIA_Audio_StartSpeechProc(0)) != 0) {
    std::printf("[%s][%d]MEDIA_Audio_StartSpeechProc failed, %d\n", "media_aud_Init", __LINE__, ret);
    return -1;
  }
  return 0;
}

i32 MEDIA_StartAiThread() {
  if (!s_audCapture) return -1;
  // Refilled on every start, since an earlier run may have cleared bStart on an error. Device,
  // input channel and encoder channel are all 0.
  s_aiArg = MEDIA_S_AI_THREAD_ARG{1, 0, 0, 0};
  const u32 r = StartThread("MediaAI", AiTask, BSP_PtrToWord(&s_aiArg));
  if (r != 0) std::printf("ThreadCreate: MediaAI failed, %d\n", static_cast<int>(r));
  return static_cast<i32>(r);
}

i32 MEDIA_StartAencThread() {
  if (!s_audCapture) return -1;
  s_aeArg = MEDIA_S_AENC_THREAD_ARG{1, 0};
  const u32 r = StartThread("MediaAE", AencTask, BSP_PtrToWord(&s_aeArg));
  if (r != 0) std::printf("ThreadCreate: MediaAE failed, %d\n", static_cast<int>(r));
  return static_cast<i32>(r);
}

void media_aud_UnInit() {
  // Cleared first, so that no capture thread can be started on channels that are being stopped.
  s_audCapture = false;
  SAMPLE_COMM_AUDIO_StopAenc(1);
  // Resampler 0 and voice processing 1 mirror the StartAi call in media_aud_Init.
  SAMPLE_COMM_AUDIO_StopAi(0, s_MediaCfg.stAioAttr.u32ChnCnt, 0, 1);
  for (HI_S32& h : s_encHandles) {
    if (h >= 0) HI_MPI_AENC_UnRegisterEncoder(h);
    // Forgetting the handle keeps a second tear-down from unregistering it twice.
    h = -1;
  }
}

i32 MEDIA_Audio_SetAioLoop(u32 on) {
  if (on == 1) {
    aud_set_volume(100);
    s_aioLoop = 1;
    aud_amp_on();
    // The input thread skips the microphone check while the loop is on, so the bit that a passed
    // check would clear is cleared here. Reading first keeps the other register bits.
    PLAT_RegWrite(MEDIA_ACODEC_CTRL_REG, PLAT_RegRead(MEDIA_ACODEC_CTRL_REG) & ~MEDIA_ACODEC_CTRL_BIT);
  } else {
    s_aioLoop = 0;
    aud_amp_off();
  }
  return 0;
}

// ---- frame rules ----

void MEDIA_Audio_ResetMicCheck() {
  s_codecCheckDone = 0;
  s_codecCheckCnt = 5;
}

bool MEDIA_Audio_MicCheck(const u8* data, u32 len) {
  if (s_codecCheckDone) return true;
  // Four of five frames are held back unexamined. With frames of 30 ms the check looks at one
  // about every 150 ms.
  if (++s_codecCheckCnt % 5 != 0) return false;
  u32 quiet = 0;
  // The odd bytes are the high bytes of little-endian 16-bit samples. 0x00 or 0xFF there means a
  // value between -256 and 255, that is, near silence.
  for (u32 i = 1; i < len; i += 2) quiet += (data[i] == 0x00 || data[i] == 0xFF) ? 1 : 0;
  // More than nine tenths of the samples must be quiet. A frame of 960 bytes has 480 samples and
  // the limit is 960 * 9 / 20 = 432, so 433 quiet samples are enough.
  const bool isQuiet = len >= 2 && quiet > len * 9 / 20;
  if (!isQuiet && s_codecCheckCnt < kMicCheckGiveUp) {
    // A loud frame takes bit 17 low for 10 ms and raises it again, while bit 27 stays set in both
    // values. The result is judged on the next examined frame.
    PLAT_RegWrite(MEDIA_ACODEC_CTRL_REG, 0x08007C7C);
    SleepMs(10);
    PLAT_RegWrite(MEDIA_ACODEC_CTRL_REG, 0x08027C7C);
    return false;
  }
  // Reached by a quiet frame or by the count running out; both open the path for good and clear
  // bit 27.
  s_codecCheckDone = 1;
  PLAT_RegWrite(MEDIA_ACODEC_CTRL_REG, PLAT_RegRead(MEDIA_ACODEC_CTRL_REG) & ~MEDIA_ACODEC_CTRL_BIT);
  return true;
}

void MEDIA_Audio_MuteFrame(i16* samples, u32 count) {
  // The cases rank in this order: a switched-off microphone wins over time-lapse, and both win
  // over the shutter-sound scaling.
  if (g_MediaInfo.ulMicSwitch == 0) {
    if (MEDIA_Peers().pfLedGetMode(kLedSound) == 1) {
      std::printf("[%s][%d]----send msg to sound off\n", "SAMPLE_COMM_AUDIO_AiProc", __LINE__);
      MEDIA_Peers().pfLedSetMode(kLedSound, 0);
    }
    std::memset(samples, 0, count * sizeof(i16));
  } else if (TimeLapse()) {
    std::memset(samples, 0, count * sizeof(i16));
  } else if (g_bPlaySnapAud) {
    // The cast cuts toward zero: 1010 becomes 50, and samples within -19..19 become 0.
    for (u32 i = 0; i < count; ++i) samples[i] = static_cast<i16>(samples[i] * 0.05);
  }
}

// ---- the capture threads ----

void SAMPLE_COMM_AUDIO_AiProc(MEDIA_S_AI_THREAD_ARG* arg) {
  // The fallbacks also keep the divisions by rate and pts below from dividing by zero.
  const u32 rate = s_MediaCfg.stAioAttr.enSamplerate ? s_MediaCfg.stAioAttr.enSamplerate : 16000u;
  const u32 pts = s_MediaCfg.stAioAttr.u32PtNumPerFrm ? s_MediaCfg.stAioAttr.u32PtNumPerFrm : 480u;
  const u32 frameBytes = g_MediaInfo.stCapInfo.ulAudFrameBytes ? g_MediaInfo.stCapInfo.ulAudFrameBytes : pts * 2;
  StampClock clock;
  clock.Read();
  AI_CHN_PARAM_S param{};
  if (HI_MPI_AI_GetChnParam(arg->AiDev, arg->AiChn, &param) != HI_SUCCESS) {
    std::printf("%s: Get ai chn param failed\n", __func__);
    arg->bStart = 0;
    return;
  }
  // Lets the platform queue up to 30 frames for GetFrame, about 900 ms at 30 ms each, so a short
  // delay in this loop loses no sound. The parameters were read first so that the others keep
  // their values.
  param.u32UsrFrmDepth = 30;
  if (HI_MPI_AI_SetChnParam(arg->AiDev, arg->AiChn, &param) != HI_SUCCESS) {
    std::printf("%s: set ai chn param failed\n", __func__);
    arg->bStart = 0;
    return;
  }
  const HI_S32 fd = HI_MPI_AI_GetFd(arg->AiDev, arg->AiChn);
  if (fd < 0) {
    std::printf("%s: HI_MPI_AI_GetFd failed with %#x\n", __func__, static_cast<u32>(fd));
    arg->bStart = 0;
    return;
  }
  // About two seconds of frames: 2 * 16000 / 480 = 66, so 65 frames are stamped by adding their
  // duration and the 66th reads the clock.
  const u32 readEvery = 2 * rate / pts;
  while (MEDIA_IsRunning() == 1) {
    if (!WaitReadable(fd, "get ai frame select time out")) continue;
    AUDIO_FRAME_S frame{};
    AEC_FRAME_S aec{};
    // The 0 means no waiting, since WaitReadable has already waited.
    const HI_S32 r = HI_MPI_AI_GetFrame(arg->AiDev, arg->AiChn, &frame, &aec, 0);
    if (r != HI_SUCCESS) {
      std::printf("%s: HI_MPI_AI_GetFrame(%d, %d), failed with %#x!\n", __func__, arg->AiDev, arg->AiChn,
                  static_cast<u32>(r));
      SleepMs(kRetryMs);
      continue;
    }
    u8* data = static_cast<u8*>(frame.pVirAddr[0]);
    // Must come before the muting, which changes the samples in place: the speech buffer gets the
    // sound as captured, even with the microphone switched off.
    MEDIA_Audio_FeedSpeechData(0, data, frame.u32Len);
    bool pass = true;
    // The loop-back plays the unmuted frame and skips the check. With neither the loop nor a live
    // stream, pass stays true.
    if (s_aioLoop == 1) HI_MPI_AO_SendFrame(0, 0, &frame, 1);
    else if (g_MediaInfo.ulStreamAlive) pass = MEDIA_Audio_MicCheck(data, frame.u32Len);
    if (pass) {
      // Changes the frame itself, so the preview copy and the encoder below both get the muted
      // sound. The length is in bytes, hence half as many samples.
      MEDIA_Audio_MuteFrame(reinterpret_cast<i16*>(data), frame.u32Len / 2);
      if (MEDIA_GetEquiptestFlag() == 1) {
        // Raw PCM for the live preview, stamped by the frame's own duration.
        if (++clock.counter < readEvery) {
          // One frame is 480 * 1000000 / 16000 = 30000 us.
          clock.runUs += static_cast<i64>(pts) * kUsPerSec / rate;
        } else {
          clock.Read();
          clock.counter = 0;
        }
        SendAudioNode(__func__, data, frame.u32Len, frameBytes, MEM_DEV_NET, clock);
      }
      if (g_MediaInfo.ulAudioRecFlag == 1) HI_MPI_AENC_SendFrame(arg->AencChn, &frame, &aec);
    }
    // Every frame taken must come back to the platform, also one held back by the check; a
    // `continue` added above this line would use up the queue.
    HI_MPI_AI_ReleaseFrame(arg->AiDev, arg->AiChn, &frame, &aec);
  }
}

void SAMPLE_COMM_AUDIO_AencProc(MEDIA_S_AENC_THREAD_ARG* arg) {
  const u32 rate = s_MediaCfg.stAioAttr.enSamplerate ? s_MediaCfg.stAioAttr.enSamplerate : 16000u;
  StampClock clock;
  clock.Read();
  const HI_S32 fd = HI_MPI_AENC_GetFd(arg->AeChn);
  if (fd < 0) {
    std::printf("%s: HI_MPI_AENC_GetFd(%d) failed with %#x!\n", __func__, arg->AeChn, static_cast<u32>(fd));
    arg->bStart = 0;
    return;
  }
  while (MEDIA_IsRunning() == 1) {
    if (!WaitReadable(fd, nullptr)) continue;
    AUDIO_STREAM_S stream{};
    const HI_S32 r = HI_MPI_AENC_GetStream(arg->AeChn, &stream, 0);
    if (r != HI_SUCCESS) {
      std::printf("%s: HI_MPI_AENC_GetStream(%d), failed with %#x!\n", __func__, arg->AeChn, static_cast<u32>(r));
      SleepMs(kRetryMs);
      continue;
    }
    ++clock.counter;
    bool keep = true;
    if (!TimeLapse()) {
      // Every frame is 1024 samples long, in equipment-test mode too.
      if (clock.counter < kAacReadEvery) {
        // Adds 64000 us per frame at 16000 Hz; every 30th frame, after about 1.92 s, takes the
        // wall clock instead.
        clock.runUs += static_cast<i64>(kAacFrameSamples) * kUsPerSec / rate;
      } else {
        clock.Read();
        clock.counter = 0;
      }
    } else {
      // Time-lapse keeps one AAC frame in g_SensorFps: at 30 these are frames 30, 60 and so on.
      // The lower bound of 1 avoids a remainder by zero.
      keep = clock.counter % std::max<u32>(g_SensorFps.load(), 1) == 0;
      // The kept frames are far apart, so adding one frame's duration would be wrong and each
      // takes the wall clock.
      if (keep) clock.Read();
    }
    if (keep) SendAudioNode(__func__, stream.pStream, stream.u32Len, stream.u32Len, MEM_DEV_SD, clock);
    // Dropped frames are released as well.
    HI_MPI_AENC_ReleaseStream(arg->AeChn, &stream);
  }
}
