// The chip media platform: audio input (microphone), audio encoder channels
// and audio output (speaker), and the codec device "/dev/acodec".
//
// Input device 0 delivers frames of the configured samples per frame (480 at
// 16 kHz mono: one every 30 ms). An encoder channel of the registered AAC
// type turns the PCM sent to it into ADTS frames of 1024 samples. The
// output plays frames in real time from a bounded queue and records what it
// played (see mpp_sim.h).
#pragma once

#include "platform/mpp/mpp_comm.h"

typedef HI_S32 AUDIO_DEV;

enum AUDIO_SAMPLE_RATE_E : HI_U32 {
  AUDIO_SAMPLE_RATE_8000 = 8000,
  AUDIO_SAMPLE_RATE_16000 = 16000,
  AUDIO_SAMPLE_RATE_48000 = 48000,
};
enum AUDIO_BIT_WIDTH_E : HI_U32 { AUDIO_BIT_WIDTH_8 = 0, AUDIO_BIT_WIDTH_16 = 1, AUDIO_BIT_WIDTH_24 = 2 };
enum AUDIO_SOUND_MODE_E : HI_U32 { AUDIO_SOUND_MODE_MONO = 0, AUDIO_SOUND_MODE_STEREO = 1 };

struct AIO_ATTR_S {
  AUDIO_SAMPLE_RATE_E enSamplerate;
  AUDIO_BIT_WIDTH_E enBitwidth;
  HI_U32 enWorkmode;  // 0 master
  AUDIO_SOUND_MODE_E enSoundmode;
  HI_U32 u32EXFlag;
  HI_U32 u32FrmNum;   // frames of buffering (2..50)
  HI_U32 u32PtNumPerFrm;
  HI_U32 u32ChnCnt;
  HI_U32 u32ClkSel;
};

struct AUDIO_FRAME_S {
  AUDIO_BIT_WIDTH_E enBitwidth;
  AUDIO_SOUND_MODE_E enSoundmode;
  HI_VOID* pVirAddr[2];  // samples (little-endian S16)
  HI_U64 u64TimeStamp;   // microseconds
  HI_U32 u32Seq;
  HI_U32 u32Len;         // bytes per channel
};

struct AEC_FRAME_S {
  AUDIO_FRAME_S stRefFrame;
  HI_BOOL bValid;
};

struct AI_CHN_PARAM_S {
  HI_U32 u32UsrFrmDepth;  // frames kept for GetFrame (0..30)
};

struct AI_VQE_CONFIG_S {
  HI_S32 bHpfOpen, bAecOpen, bAnrOpen, bRnrOpen, bAgcOpen, bEqOpen, bHdrOpen;
  HI_S32 s32WorkSampleRate;
  HI_S32 s32FrameSample;
  HI_U32 enWorkstate;
};

struct AENC_ATTR_AAC_S {
  HI_U32 enAACType;     // 0 AAC-LC
  HI_U32 enBitRate;     // bit/s
  HI_U32 enSmpRate;
  HI_U32 enBitWidth;
  HI_U32 enSoundMode;
  HI_U32 enTransType;   // 0 ADTS
  HI_S16 s16BandWidth;
};

struct AENC_CHN_ATTR_S {
  PAYLOAD_TYPE_E enType;
  HI_U32 u32PtNumPerFrm;  // 1024 for AAC
  HI_U32 u32BufSize;      // frames
  HI_VOID* pValue;        // AENC_ATTR_AAC_S
};

struct AUDIO_STREAM_S {
  HI_U8* pStream;
  HI_U32 u32PhyAddr;
  HI_U32 u32Len;
  HI_U64 u64TimeStamp;
  HI_U32 u32Seq;
};

// An external encoder registered with the encoder channels.
struct AENC_ENCODER_S {
  PAYLOAD_TYPE_E enType;
  HI_U32 u32MaxFrmLen;
  char aszName[16];
  HI_S32 (*pfnOpenEncoder)(HI_VOID* attr, HI_VOID** encoder);
  HI_S32 (*pfnEncodeFrm)(HI_VOID* encoder, const AUDIO_FRAME_S* data, HI_U8* out, HI_U32* outLen);
  HI_S32 (*pfnCloseEncoder)(HI_VOID* encoder);
};

HI_S32 HI_MPI_AI_SetPubAttr(AUDIO_DEV dev, const AIO_ATTR_S* attr);
HI_S32 HI_MPI_AI_GetPubAttr(AUDIO_DEV dev, AIO_ATTR_S* attr);
HI_S32 HI_MPI_AI_Enable(AUDIO_DEV dev);
HI_S32 HI_MPI_AI_Disable(AUDIO_DEV dev);
HI_S32 HI_MPI_AI_EnableChn(AUDIO_DEV dev, HI_S32 chn);
HI_S32 HI_MPI_AI_DisableChn(AUDIO_DEV dev, HI_S32 chn);
HI_S32 HI_MPI_AI_EnableReSmp(AUDIO_DEV dev, HI_S32 chn, AUDIO_SAMPLE_RATE_E outRate);
HI_S32 HI_MPI_AI_DisableReSmp(AUDIO_DEV dev, HI_S32 chn);
HI_S32 HI_MPI_AI_SetVqeAttr(AUDIO_DEV dev, HI_S32 chn, AUDIO_DEV aoDev, HI_S32 aoChn, const AI_VQE_CONFIG_S* vqe);
HI_S32 HI_MPI_AI_EnableVqe(AUDIO_DEV dev, HI_S32 chn);
HI_S32 HI_MPI_AI_DisableVqe(AUDIO_DEV dev, HI_S32 chn);
HI_S32 HI_MPI_AI_GetChnParam(AUDIO_DEV dev, HI_S32 chn, AI_CHN_PARAM_S* param);
HI_S32 HI_MPI_AI_SetChnParam(AUDIO_DEV dev, HI_S32 chn, const AI_CHN_PARAM_S* param);
// Readable while a frame waits (needs a user frame depth above 0).
HI_S32 HI_MPI_AI_GetFd(AUDIO_DEV dev, HI_S32 chn);
// timeoutMs -1 blocks, 0 returns EN_ERR_BUF_EMPTY at once. The frame's
// samples stay valid (and writable) until ReleaseFrame.
HI_S32 HI_MPI_AI_GetFrame(AUDIO_DEV dev, HI_S32 chn, AUDIO_FRAME_S* frame, AEC_FRAME_S* aec, HI_S32 timeoutMs);
HI_S32 HI_MPI_AI_ReleaseFrame(AUDIO_DEV dev, HI_S32 chn, const AUDIO_FRAME_S* frame, const AEC_FRAME_S* aec);

HI_S32 HI_MPI_AO_SetPubAttr(AUDIO_DEV dev, const AIO_ATTR_S* attr);
HI_S32 HI_MPI_AO_Enable(AUDIO_DEV dev);
HI_S32 HI_MPI_AO_Disable(AUDIO_DEV dev);
HI_S32 HI_MPI_AO_EnableChn(AUDIO_DEV dev, HI_S32 chn);
HI_S32 HI_MPI_AO_DisableChn(AUDIO_DEV dev, HI_S32 chn);
HI_S32 HI_MPI_AO_EnableReSmp(AUDIO_DEV dev, HI_S32 chn, AUDIO_SAMPLE_RATE_E inRate);
HI_S32 HI_MPI_AO_DisableReSmp(AUDIO_DEV dev, HI_S32 chn);
// Queues a frame for playing; with a full queue (the configured frame
// count) timeoutMs 0 gives EN_ERR_BUF_FULL, -1 waits for room.
HI_S32 HI_MPI_AO_SendFrame(AUDIO_DEV dev, HI_S32 chn, const AUDIO_FRAME_S* frame, HI_S32 timeoutMs);

// Registers an encoder type (37 or 42; others EN_ERR_NOT_SUPPORT, a second
// registration of a type EN_ERR_EXIST). Encoder channels of a registered
// type encode with FDK AAC (AAC-LC, ADTS); the record's functions are kept
// for the caller's reference and not called.
HI_S32 HI_MPI_AENC_RegeisterEncoder(HI_S32* handle, const AENC_ENCODER_S* encoder);
HI_S32 HI_MPI_AENC_UnRegisterEncoder(HI_S32 handle);
HI_S32 HI_MPI_AENC_CreateChn(HI_S32 chn, const AENC_CHN_ATTR_S* attr);
HI_S32 HI_MPI_AENC_DestroyChn(HI_S32 chn);
HI_S32 HI_MPI_AENC_SendFrame(HI_S32 chn, const AUDIO_FRAME_S* frame, const AEC_FRAME_S* aec);
HI_S32 HI_MPI_AENC_GetFd(HI_S32 chn);
// One ADTS frame; valid until ReleaseStream.
HI_S32 HI_MPI_AENC_GetStream(HI_S32 chn, AUDIO_STREAM_S* stream, HI_S32 timeoutMs);
HI_S32 HI_MPI_AENC_ReleaseStream(HI_S32 chn, const AUDIO_STREAM_S* stream);

// "/dev/acodec": the codec behind the audio interface. On the camera it is a
// character device driven with ioctl; the same requests go through these
// calls, which open BOARD_Path("/dev/acodec") there and the codec model on
// the simulated board.
constexpr unsigned long ACODEC_SOFT_RESET_CTRL = 0x4100;
constexpr unsigned long ACODEC_SET_MIXER_MIC = 0xC0044102;  // microphone volume
constexpr unsigned long ACODEC_SET_I2S1_FS = 0xC0044106;    // sample-rate code 24/25/26
int ACODEC_Open();                                   // -1 on failure (errno set)
int ACODEC_Ioctl(int fd, unsigned long request, void* arg);  // 0 or -1
int ACODEC_Close(int fd);
