// The voice-command glue. The engine task "EKVOR" feeds the microphone's
// speech buffer (media/media_speech.h) to a speech engine of liborlix,
// reads the recognised word from the engine's wake-up result, looks it up in
// a table of pinyin phrases and runs the matching command (a snapshot, audio
// recording on or off; the others only log) on a small pool of its own.
#pragma once

#include <atomic>

#include "media/media_speech.h"
#include "runtime/bsp_types.h"
#include "speech/orlix.h"

// A row of the command table: its id, one or more phrases separated by ';'
// and the handler.
struct EKVOR_S_CMD_MACH {
  u32 ulId;
  char acWords[64];
  void (*pfHandle)();
};

constexpr u32 EKVOR_CMD_NUM = 10;
// The command table: rows 0..9, then an empty row.
extern const EKVOR_S_CMD_MACH m_Cmd_Mach_List[EKVOR_CMD_NUM + 1];

// The engine callback's context, owned by the engine task and handed to the
// engine as its user data.
struct EKVOR_S_CB_CTX {
  std::atomic<u32> ulWoken{0};  // type of the last result (1 after a wake-up)
  u32 ulStart = 0;              // ms when the current engine run started
  u32 ulResult = 0;             // ms when the last result arrived
};

// The feed block the engine task serves (null before it starts).
extern MEDIA_S_SPEECH_CTL* g_pstAiCtl;

// The engine task (pool task "EKVOR" of media capture); its argument is the
// feed block of the audio input channel. Runs until an engine call fails.
void EKVOR_AEngine_Task(UPTR feedBlock);

// One pass's feeding (caller holds the data mutex): the buffered audio goes
// to the engine in pieces of at most 100 ms until a result wakes the run;
// what follows the piece that brought it stays buffered for the next run.
// So a pass that gathered seconds of audio (a busy system) runs the same
// commands, one per run, as passes of 100 ms do. 0, or -1 when a feed
// failed.
i32 EKVOR_FeedBuffered(orlix_engine* engine, MEDIA_S_SPEECH_CTL* ai, EKVOR_S_CB_CTX* ctx);

// The engine's result callback, called inside orlix_feed and orlix_stop on
// the engine task. Type 1 results carry {"result":{"wakeupWord":...}}; the
// first of a run wakes the task and its word is matched (Ekvor_Cmd_Match),
// later ones of the same run are ignored. Always 0.
int engine_callback(const void* usrdata, const char* recordId, int type, const char* data, int size);

// The first row (0..9) whose phrase text contains word, or -1. An empty word
// matches no row.
i32 EKVOR_FindCmd(const char* word);
// Queues the handler of the word's row on the command pool (queue "ROOT").
// 0 when a row matched (also when it could not be queued), -1 otherwise.
i32 Ekvor_Cmd_Match(const char* word);

// The command handlers.
void EKVOR_SnapHandle();
void EKVOR_VideoHandle();
void EKVOR_ScreenOnHandle();
void EKVOR_ScreenOffHandle();
void EKVOR_RecordOnHandle();
void EKVOR_RecordOffHandle();
void EKVOR_HotspotOnHandle();
void EKVOR_HotspotOffHandle();
void EKVOR_TurnFrontHandle();
void EKVOR_TurnRearHandle();

// The audio shield: a detached thread that clears the feed's mute word after
// 2 s, so that the camera's own prompt stays out of the speech buffer.
void EKVOR_Shield_Audio_Task();
void* Slield_audio_thread(void*);

// Milliseconds of the monotonic clock.
u32 EKVOR_GetClockMs();

// 1 when media.micswitch (parameter 35) is on, or when it cannot be read.
u32 MEDIA_Audio_GetMicState();
