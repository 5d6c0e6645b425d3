// Voice prompts: raw PCM files under "/usr/share/aud_res/" played by id
// from the language set of the product model, through the audio output and
// the speaker amplifier, one at a time.
//
// A request travels as message 3003 to the VIDC task, which runs
// aud_play_Proc as pool task "AUDPLAY"; playbacks wait for each other.
// Clearing s_MediaCfg.bIsAoPlaying stops the running playback after its
// current frame.
#pragma once

#include "runtime/bsp_types.h"

// Prompt ids (AUD_E_RES_ID).
enum AUD_E_RES_ID : u32 {
  AUD_RES_OPEN = 0,
  AUD_RES_OPEN2 = 1,
  AUD_RES_GAIN = 2,
  AUD_RES_SNAP = 3,          // shutter sound of a snapshot
  AUD_RES_MUTE = 4,
  AUD_RES_UNMUTE = 5,
  AUD_RES_WIFI_BEGIN = 6,
  AUD_RES_WIFI_OK = 7,
  AUD_RES_WIFI_FAIL = 8,
  AUD_RES_EVT_REFUSED = 9,   // snapshot refused in playback or download
  AUD_RES_NO_CARD = 10,      // snapshot refused without a usable card
  AUD_RES_CLOSE = 11,
  AUD_RES_STORAGE_ERR = 12,
  AUD_RES_CLOSE2 = 13,       // disabled in every table
  AUD_RES_GPS_OK = 14,
  AUD_RES_GPS_ING = 15,
  AUD_RES_GPS_OUT = 16,
  AUD_RES_PARKING = 17,
  AUD_RES_NORMAL = 18,
  AUD_RES_UPDATING = 19,
  AUD_RES_UPDATE_SUCC = 20,
  AUD_RES_TEMP_SHUTDOWN = 21,
  AUD_RES_STATIC_SHUTDOWN = 22,
  AUD_RES_UPD_EDOG = 23,
  AUD_RES_PRECREATE_START = 24,
  AUD_RES_PRECREATE_STOP = 25,
  AUD_RES_CAM_SLEEP = 26,
  AUD_RES_SPEAK_TEST = 27,
  AUD_RES_BUTT = 28,
};

constexpr u32 AUD_FORMAT_PCM16 = 23;

// One prompt table row.
struct AUD_S_RES_INFO {
  u32 enResId;
  u32 enFormat;  // 23: raw 16-bit PCM
  u32 bEnable;
  char szPath[64];
};

// The row of a prompt in the table of a product model (null above 27).
const AUD_S_RES_INFO* AUD_GetResInfo(u32 model, u32 resId);

// Message 3003 {p1 resId} from queue 7 to queue 7; never waits. 0, or -1
// above 27 (nothing sent).
i32 aud_play_Request(u32 resId);
// Plays the prompt in the caller's thread while media runs (else 0 at
// once). 0, or -1 above 27.
i32 aud_play_Direct(u32 resId);
// The body of pool task "AUDPLAY": waits for the output, plays, frees it.
void aud_play_Proc(u32 resId);
// Plays a prompt of the current model's table: 0, or -1 for an id above 27,
// a disabled or non-PCM row, or a file that cannot be played. The caller
// holds the output (bIsAoPlaying set).
i32 aud_play(u32 resId);
// Plays a raw PCM file frame by frame while bIsAoPlaying is 1: 0, or -1
// when it cannot be opened (the amplifier is then never touched).
i32 aud_playfile(const char* path);
// Plays any PCM file, waiting for the output like aud_play_Proc: 0, or -1
// for a null path or a file that cannot be played.
i32 aud_playfile_wait(const char* path);
// Speaker volume 0..100 into both gain fields of the codec: 0, or -1 above
// 100.
i32 aud_set_volume(u32 volume);
// The speaker amplifier's GPIO pin.
void aud_amp_on();
void aud_amp_off();

// The wait for the output to drain after the last frame (1000 ms; tests
// shorten it).
void AUD_SetDrainMs(u32 ms);
