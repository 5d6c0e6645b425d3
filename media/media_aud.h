// Audio capture and output: the codec set-up through "/dev/acodec", audio
// input device 0 with voice-quality processing, AAC encoder channel 0
// (AAC-LC, ADTS frames of 1024 samples), audio output device 0, and the two
// capture threads on the media thread pool:
//  - "MediaAI" takes each microphone frame, feeds the speech buffer, holds
//    the frames back until the start-up microphone check passes, mutes or
//    scales them, and sends them to the encoder (and, in equipment-test
//    mode, raw to the live preview);
//  - "MediaAE" moves each AAC frame into a media buffer of type 3, stamped
//    from its own clock, for the recording side.
#pragma once

#include "platform/mpp/mpp_audio.h"
#include "runtime/bsp_types.h"

// The audio codec control register and the amplifier loop-back of the
// factory tests.
constexpr u32 MEDIA_ACODEC_CTRL_REG = 0x20050068;
constexpr u32 MEDIA_ACODEC_CTRL_BIT = 1u << 27;

// Thread arguments (static records): a thread clears bStart when it ends on
// a platform error.
struct MEDIA_S_AI_THREAD_ARG {
  u32 bStart;
  AUDIO_DEV AiDev;
  HI_S32 AiChn;
  HI_S32 AencChn;
};
struct MEDIA_S_AENC_THREAD_ARG {
  u32 bStart;
  HI_S32 AeChn;
};

// The audio start-up of the media start-up: 0, -1, or the thread pool's code.
i32 media_aud_Init();
// The audio part of the media tear-down: encoder channel and input stopped,
// the AAC encoders unregistered (the output and the speech feed stay).
void media_aud_UnInit();
// The input ("MediaAI") and encoding ("MediaAE") capture threads, also
// restarted after a video mode switch: 0, the pool's code, or -1 while the
// audio is not up.
i32 MEDIA_StartAiThread();
i32 MEDIA_StartAencThread();

// Codec set-up for the attribute's rate: 0 or -1.
i32 SAMPLE_COMM_AUDIO_CfgAcodec(const AIO_ATTR_S* attr);
// Reset, sample-rate code (24: 8000/11025/12000, 25: 16000/22050/24000, 26:
// 32000/44100/48000) and microphone volume 38 through "/dev/acodec": 0 or -1.
i32 SAMPLE_INNER_CODEC_CfgAudio(u32 sampleRate);
i32 SAMPLE_COMM_AUDIO_StartAi(AUDIO_DEV dev, u32 chnCnt, const AIO_ATTR_S* attr, u32 outRate, u32 resample,
                              const AI_VQE_CONFIG_S* vqe);
i32 SAMPLE_COMM_AUDIO_StopAi(AUDIO_DEV dev, u32 chnCnt, u32 resample, u32 vqe);
i32 SAMPLE_COMM_AUDIO_StartAo(AUDIO_DEV dev, u32 chnCnt, const AIO_ATTR_S* attr, u32 rate, u32 resample);
// AAC encoder channels 0..count-1 (payload type 42 only, else -1).
i32 SAMPLE_AUDIO_StartAenc(u32 count, const AIO_ATTR_S* attr, u32 payloadType);
i32 SAMPLE_COMM_AUDIO_StopAenc(u32 count);

// The capture threads; they return when the media running flag is not 1.
void SAMPLE_COMM_AUDIO_AiProc(MEDIA_S_AI_THREAD_ARG* arg);
void SAMPLE_COMM_AUDIO_AencProc(MEDIA_S_AENC_THREAD_ARG* arg);

// The factory loop-back: 1 sends the microphone to the speaker at volume
// 100 with the amplifier on; any other value ends it. Returns 0.
i32 MEDIA_Audio_SetAioLoop(u32 on);

// The start-up microphone check on one frame (the input thread runs it
// while the video stream is alive): true when the frame passes. Once passed
// it always passes; it gives up holding frames back after 500 frames.
bool MEDIA_Audio_MicCheck(const u8* data, u32 len);
// Back to the start state (counter 5, not passed); the check keeps its
// state over media restarts, so only tests use this.
void MEDIA_Audio_ResetMicCheck();
// In-place muting of one frame as the input thread does it: zeros with
// micswitch off (LED 4 off once) or in time-lapse, 5 % while the shutter
// sound plays.
void MEDIA_Audio_MuteFrame(i16* samples, u32 count);
