// The speech feed buffer between the audio input thread and the
// voice-command glue's engine task (see media_speech.h).
#include "media/media_speech.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "platform/board.h"

namespace {

MEDIA_S_SPEECH_CTL s_stEkvorAi;

constexpr u32 kBufLimit = MEDIA_SPEECH_BUF_SIZE - 1;

void SaveAudioCapture(MEDIA_S_SPEECH_CTL* ctl, const u8* pcm, u32 length) {
  if (::access(BOARD_Path("/mnt/sd/audio_capture_enable").c_str(), F_OK) != 0) return;
  if (!ctl->pDump) ctl->pDump = std::fopen(BOARD_Path("/mnt/sd/audio_capture.pcm").c_str(), "wb+");
  if (ctl->pDump) std::fwrite(pcm, 1, length, ctl->pDump);
}

}  // namespace

MEDIA_S_SPEECH_CTL* MEDIA_Audio_GetSpeechCtl(u32 channel) { return channel == 0 ? &s_stEkvorAi : nullptr; }

i32 MEDIA_Audio_InitSpeechProc(u32 channel) {
  MEDIA_S_SPEECH_CTL* ctl = MEDIA_Audio_GetSpeechCtl(channel);
  if (!ctl) return -1;
  {
    std::lock_guard<std::mutex> lock(ctl->stateMutex);
    ctl->ulRunning = 0;
  }
  std::lock_guard<std::mutex> lock(ctl->dataMutex);
  ctl->ulMute = 0;
  ctl->ulLen = 0;
  ctl->ulCountdown = 2;
  if (ctl->buf.size() != MEDIA_SPEECH_BUF_SIZE) {
    try {
      ctl->buf.assign(MEDIA_SPEECH_BUF_SIZE, 0);
    } catch (const std::bad_alloc&) {
      std::printf("[%s][%d] failed to malloc speech proc buffer.\n", __func__, __LINE__);
      return -1;
    }
  }
  return 0;
}

i32 MEDIA_Audio_StartSpeechProc(u32 channel) {
  MEDIA_S_SPEECH_CTL* ctl = MEDIA_Audio_GetSpeechCtl(channel);
  if (!ctl) return 0;
  std::printf("[%s][%d]in ... \n", __func__, __LINE__);
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(ctl->stateMutex);
    first = ctl->ulStartFlag == 0;
    ctl->ulStartFlag = 1;
  }
  // The engine task lives for the program; a media restart keeps it.
  if (first && MEDIA_Audio_StartAEgineProc(channel) != 0)
    std::printf("[%s][%d]MEDIA_Audio_StartAEgineProc failed \n", __func__, __LINE__);
  return 0;
}

i32 MEDIA_Audio_StartAEgineProc(u32 channel) {
  if (MEDIA_GetEquiptestFlag() == 1) {
    std::printf("[%s][%d]factory mode, skip Ekvor [%d]!\n", __func__, __LINE__, static_cast<int>(channel));
    return 0;
  }
  COM_PF_POOL_TASK task = MEDIA_Peers().pfSpeechEngineTask;
  if (!task) return 0;
  COM_S_THREAD_POOL* pool = nullptr;
  MEDIA_GetThreadPool(&pool);
  u32 ret = pool ? COM_ThreadPoolAddTask(pool, "EKVOR", task, BSP_PtrToWord(MEDIA_Audio_GetSpeechCtl(channel))) : 1;
  if (ret != 0) {
    std::printf("[%s][%d]Ekvor [%d], create thread failed, ulRet=0x%x!\n", __func__, __LINE__,
                static_cast<int>(channel), ret);
    return -1;
  }
  std::printf("[%s][%d]Ekvor [%d], thread created Successfully!\n", __func__, __LINE__, static_cast<int>(channel));
  return 0;
}

void EKVOR_DataSrcWrite(MEDIA_S_SPEECH_CTL* ctl, const u8* pcm, u32 length) {
  if (!ctl) {
    std::printf("[%s] Error : pstAiCtl can not be NULL! \n", __func__);
    return;
  }
  if (!pcm) {
    std::printf("[%s] Error : pData can not be NULL! \n", __func__);
    return;
  }
  if (ctl->buf.empty() || ctl->ulMute == 1) return;
  if (length > kBufLimit) return;  // a frame larger than the whole buffer
  if (ctl->ulLen + length > kBufLimit) {
    std::printf("EKVOR_DataSrcWrite ===0 m_bufLen:%d slLen:%d\n", static_cast<int>(ctl->ulLen), static_cast<int>(length));
    std::memset(ctl->buf.data(), 0, ctl->ulLen);
    ctl->ulLen = 0;
  }
  std::memcpy(ctl->buf.data() + ctl->ulLen, pcm, length);
  ctl->ulLen += length;
  SaveAudioCapture(ctl, pcm, length);
}

void MEDIA_Audio_FeedSpeechData(u32 channel, const u8* pcm, u32 length) {
  MEDIA_S_SPEECH_CTL* ctl = MEDIA_Audio_GetSpeechCtl(channel);
  if (!ctl) return;
  std::lock_guard<std::mutex> lock(ctl->dataMutex);
  EKVOR_DataSrcWrite(ctl, pcm, length);
  if (ctl->ulCountdown == 0) {
    ctl->ulCountdown = 2;
    ctl->dataCond.notify_all();
  } else {
    ctl->ulCountdown--;
  }
}

void EKVOR_SetMuteFlag(u32 on) {
  std::lock_guard<std::mutex> lock(s_stEkvorAi.dataMutex);
  s_stEkvorAi.ulMute = on;
}
