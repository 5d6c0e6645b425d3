// The speech feed: the microphone frames that the audio input thread hands
// to the voice-command glue. Every frame is copied into one 320000-byte PCM
// buffer under the data mutex; every third frame signals the data condition,
// on which the glue's engine task waits, feeds the buffer to the speech
// engine and empties it (length = 0) while it still holds the mutex.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "runtime/bsp_types.h"

constexpr u32 MEDIA_SPEECH_BUF_SIZE = 320000;

// The feed block of one audio input channel (s_stEkvorAi).
struct MEDIA_S_SPEECH_CTL {
  std::mutex stateMutex;      // guards the start flags and ulRunning
  u32 ulStartFlag = 0;        // set by MEDIA_Audio_StartSpeechProc
  u32 ulRunning = 0;          // 1 while the engine task wants audio
  std::mutex dataMutex;       // guards the buffer, its length and the countdown
  std::condition_variable dataCond;  // signalled every third frame
  u32 ulLen = 0;              // bytes of PCM in the buffer
  std::vector<u8> buf;        // MEDIA_SPEECH_BUF_SIZE bytes once initialised
  u32 ulCountdown = 2;
  u32 ulMute = 0;             // 1: frames are not collected (plain word)
  FILE* pDump = nullptr;      // "/mnt/sd/audio_capture.pcm" once dumping
};

// The feed block of channel 0 (the only one), as the engine task serves it.
MEDIA_S_SPEECH_CTL* MEDIA_Audio_GetSpeechCtl(u32 channel);

// Clears the flags (running 0, mute 0), length 0, countdown 2 and allocates
// the buffer (kept when it exists). 0, or -1 when it cannot be allocated.
i32 MEDIA_Audio_InitSpeechProc(u32 channel);
// Sets the start flag and starts the engine task (MEDIA_Audio_StartAEgineProc)
// once. Returns 0.
i32 MEDIA_Audio_StartSpeechProc(u32 channel);
// The engine task "EKVOR" on the media thread pool with the channel's block;
// skipped in equipment-test mode and while no glue is there. 0 or -1.
i32 MEDIA_Audio_StartAEgineProc(u32 channel);
// One microphone frame: appended under the data mutex; the condition is
// signalled when the countdown was already 0 (then back to 2).
void MEDIA_Audio_FeedSpeechData(u32 channel, const u8* pcm, u32 length);
// Appends a frame (caller holds the data mutex). A frame that would pass
// 319999 bytes first drops what is buffered. Frames are also dumped to the
// card while "/mnt/sd/audio_capture_enable" exists.
void EKVOR_DataSrcWrite(MEDIA_S_SPEECH_CTL* ctl, const u8* pcm, u32 length);
// The mute word of channel 0.
void EKVOR_SetMuteFlag(u32 on);
