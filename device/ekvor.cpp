// The voice-command glue (see ekvor.h): the engine task with its run loop,
// the engine's result callback, the phrase table and its handlers. The feed
// buffer itself belongs to media capture (media/media_speech.cpp).
#include "device/ekvor.h"

#include <cjson/cJSON.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "device/devm_peers.h"
#include "device/evtm.h"
#include "platform/board.h"
#include "platform/board_json.h"
#include "runtime/com_threadpool.h"
#include "speech/orlix.h"
#include "storage/diska.h"

MEDIA_S_SPEECH_CTL* g_pstAiCtl = nullptr;

const EKVOR_S_CMD_MACH m_Cmd_Mach_List[EKVOR_CMD_NUM + 1] = {
    {0, "wo yao pai zhao;zhua pai zhao pian", EKVOR_SnapHandle},
    {1, "wo yao lu xiang;zhua pai shi ping", EKVOR_VideoHandle},
    {2, "da kai ping mu", EKVOR_ScreenOnHandle},
    {3, "guan bi ping mu", EKVOR_ScreenOffHandle},
    {4, "da kai lu yin", EKVOR_RecordOnHandle},
    {5, "guan bi lu yin", EKVOR_RecordOffHandle},
    {6, "da kai re dian", EKVOR_HotspotOnHandle},
    {7, "guan bi re dian", EKVOR_HotspotOffHandle},
    {8, "da kai qian lu;xian shi qian lu", EKVOR_TurnFrontHandle},
    {9, "da kai hou lu;xian shi hou lu", EKVOR_TurnRearHandle},
    {0, "", nullptr},
};

namespace {

constexpr const char* kCfgFile = "/usr/bin/cfg_native_wakeup.json";
constexpr const char* kParamFile = "/usr/bin/param_native_wakeup.json";
constexpr u32 kPoolWorkers = 5;
constexpr u32 kPoolQueue = 5;
constexpr u32 kPassMs = 100;
constexpr u32 kPieceBytes = 3200;  // 100 ms of 16 kHz 16-bit audio
constexpr u32 kFormatPollMs = 20;
constexpr u32 kShieldSteps = 4;
constexpr u32 kShieldStepMs = 500;
constexpr u32 kPromptMute = 4;
constexpr u32 kPromptUnmute = 5;

// The command pool; made by the engine task, used by the callback.
COM_S_THREAD_POOL* s_cmdPool = nullptr;

void SleepMs(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Reads an on-device file whole. what names it in the messages.
bool ReadText(const char* path, const char* what, std::string* out) {
  FILE* fp = std::fopen(BOARD_Path(path).c_str(), "rb");
  if (!fp) {
    std::printf("[%s][%d]ERROR: open %s file error.\n", "EKVOR_AEngine_Task", __LINE__, path);
    return false;
  }
  bool ok = std::fseek(fp, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(fp) : -1;
  ok = ok && size >= 0 && std::fseek(fp, 0, SEEK_SET) == 0;
  if (ok) {
    try {
      out->assign(static_cast<size_t>(size), '\0');
    } catch (const std::exception&) {
      std::printf("[%s][%d]ERROR: calloc %d bytes for %s error.\n", "EKVOR_AEngine_Task", __LINE__,
                  static_cast<int>(size + 1), what);
      std::fclose(fp);
      return false;
    }
    ok = std::fread(out->data(), 1, out->size(), fp) == out->size();
  }
  std::fclose(fp);
  if (!ok) std::printf("[%s][%d]ERROR: open %s file error.\n", "EKVOR_AEngine_Task", __LINE__, path);
  return ok;
}

u32 Running(MEDIA_S_SPEECH_CTL* ai) {
  std::lock_guard<std::mutex> lock(ai->stateMutex);
  return ai->ulRunning;
}

void SetRunning(MEDIA_S_SPEECH_CTL* ai, u32 on) {
  std::lock_guard<std::mutex> lock(ai->stateMutex);
  ai->ulRunning = on;
}

// A card format asked by the app, or one of the disk agent's own.
bool CardFormatting() { return DEVM_Peers().pfIsSdCardFormatting() != 0 || DISKA_IsFormating(0) != 0; }

enum class PassEnd { kWoken, kNotRunning, kFeedFailed };

// The passes of one engine run: about every 100 ms the buffered audio goes
// to the engine, until a result wakes the task or the feed stops wanting
// audio. While a card format runs nothing is fed and what the microphone
// gave meanwhile is dropped; feeding resumes after it.
PassEnd FeedPasses(orlix_engine* engine, MEDIA_S_SPEECH_CTL* ai, EKVOR_S_CB_CTX* ctx) {
  bool paused = false;
  while (Running(ai) == 1) {
    const u32 passStart = EKVOR_GetClockMs();
    if (CardFormatting()) {
      if (!paused) std::printf("[%s][%d]emmc formating state\n", "EKVOR_AEngine_Task", __LINE__);
      paused = true;
      SleepMs(kFormatPollMs);
      continue;
    }
    std::unique_lock<std::mutex> lock(ai->dataMutex);
    if (paused) {
      ai->ulLen = 0;
      paused = false;
    }
    // The writer signals every third frame; the time limit only keeps the
    // format and running checks going while the microphone is stopped.
    ai->dataCond.wait_for(lock, std::chrono::seconds(1));
    if (Running(ai) != 1) return PassEnd::kNotRunning;
    if (EKVOR_FeedBuffered(engine, ai, ctx) != 0) {
      std::printf("[%s][%d]ERROR: feed engine error.\n", "EKVOR_AEngine_Task", __LINE__);
      return PassEnd::kFeedFailed;
    }
    lock.unlock();
    if (ctx->ulWoken == 1) return PassEnd::kWoken;
    const u32 spent = EKVOR_GetClockMs() - passStart;
    if (spent < kPassMs) SleepMs(kPassMs - spent);
  }
  return PassEnd::kNotRunning;
}

// Engine runs, one per wake-up, until an engine call fails.
void RunEngine(orlix_engine* engine, const std::string& param, MEDIA_S_SPEECH_CTL* ai) {
  EKVOR_S_CB_CTX ctx;
  for (;;) {
    ctx.ulWoken = 0;
    char recordId[64] = {};
    if (orlix_start(engine, param.c_str(), recordId, engine_callback, &ctx) != 0) {
      std::printf("[%s][%d]ERROR: start engine error.\n", "EKVOR_AEngine_Task", __LINE__);
      return;
    }
    std::printf("[%s][%d]INFO: uuid--->%s\n", "EKVOR_AEngine_Task", __LINE__, recordId);
    ctx.ulStart = EKVOR_GetClockMs();
    const PassEnd end = FeedPasses(engine, ai, &ctx);
    if (end == PassEnd::kFeedFailed) return;
    if (orlix_stop(engine) != 0) {
      std::printf("ERROR: stop engine error.\n");
      return;
    }
    if (end == PassEnd::kNotRunning) {
      // Media capture set the feed up afresh (running 0): serve it again
      // rather than wait for a result that no audio will bring.
      SetRunning(ai, 1);
      continue;
    }
    while (ctx.ulWoken != 1) SleepMs(kPassMs);
  }
}

void RecordSwitch(const char* name, u32 on) {
  EKVOR_SetMuteFlag(1);
  EKVOR_Shield_Audio_Task();
  u32 ids[1] = {DATM_ID_MEDIA_MICSWITCH};
  u32 value = on;
  void* values[1] = {&value};
  const u32 lengths[1] = {sizeof value};
  const u32 ret = DATM_UpdateProvider(1, ids, values, lengths);
  if (ret != 0) std::printf("[%s] update provider failed = %d\n", name, static_cast<int>(ret));
  DEVM_Peers().pfPlayPrompt(on ? kPromptUnmute : kPromptMute);
}

void PoolHandler(UPTR row) { m_Cmd_Mach_List[row].pfHandle(); }

}  // namespace

u32 EKVOR_GetClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u32>(static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u);
}

i32 EKVOR_FeedBuffered(orlix_engine* engine, MEDIA_S_SPEECH_CTL* ai, EKVOR_S_CB_CTX* ctx) {
  u32 fed = 0;
  while (fed < ai->ulLen && ctx->ulWoken != 1) {
    const u32 n = std::min(kPieceBytes, ai->ulLen - fed);
    if (orlix_feed(engine, ai->buf.data() + fed, static_cast<int>(n)) != 0) return -1;
    fed += n;
  }
  std::memmove(ai->buf.data(), ai->buf.data() + fed, ai->ulLen - fed);
  ai->ulLen -= fed;
  return 0;
}

void EKVOR_AEngine_Task(UPTR feedBlock) {
  MEDIA_S_SPEECH_CTL* ai = BSP_WordToPtr<MEDIA_S_SPEECH_CTL>(feedBlock);
  if (!ai) return;
  g_pstAiCtl = ai;
  DISKA_WaitInitFinish();
  std::printf("[%s][%d]in ...\n", __func__, __LINE__);
  SetRunning(ai, 1);

  std::string cfg, param;
  orlix_engine* engine = nullptr;
  if (ReadText(kCfgFile, "cfg", &cfg) && ReadText(kParamFile, "param", &param)) {
    // The configuration names the engine's files by on-device path.
    engine = orlix_new(BOARD_PathsInJson(cfg).c_str());
    if (!engine) std::printf("[%s][%d]ERROR: new engine error.\n", __func__, __LINE__);
  }
  if (engine) {
    const u32 ret = COM_ThreadPoolInit(kPoolWorkers, kPoolQueue, 1, nullptr, &s_cmdPool);
    if (ret != 0) {
      std::printf("[%s][%d][%s, %d]COM_ThreadPoolInit fail, ret %d!\n", __func__, __LINE__, __FILE__, __LINE__,
                  static_cast<int>(ret));
      s_cmdPool = nullptr;
    } else {
      RunEngine(engine, param, ai);
      // Commands already queued still run; then the workers end.
      COM_S_THREAD_POOL* pool = s_cmdPool;
      s_cmdPool = nullptr;
      COM_ThreadPoolDestroy(pool);
    }
    orlix_delete(engine);
  }
  SetRunning(ai, 0);
  std::printf("EKVOR_AEngine_Task: end.........\n");
}

int engine_callback(const void* usrdata, const char*, int type, const char* data, int size) {
  if (type != 1) return 0;
  EKVOR_S_CB_CTX* ctx = static_cast<EKVOR_S_CB_CTX*>(const_cast<void*>(usrdata));
  // The first result ends the run; another one in the same run is no command.
  if (ctx && ctx->ulWoken == 1) return 0;
  const u32 now = EKVOR_GetClockMs();
  if (ctx) {
    ctx->ulResult = now;
    std::printf("engine_callback INFO: delay-->%ldms\n", static_cast<long>(now - ctx->ulStart));
  }
  std::printf("engine_callback INFO: %d,%s\n", size, data ? data : "");
  std::printf("engine_callback INFO end.\n");
  if (ctx) ctx->ulWoken = 1;

  cJSON* root = data ? cJSON_Parse(data) : nullptr;
  const cJSON* result = cJSON_GetObjectItemCaseSensitive(root, "result");
  const cJSON* word = cJSON_GetObjectItemCaseSensitive(result, "wakeupWord");
  if (!cJSON_IsString(word) || !word->valuestring) {
    std::printf("JSON Parse error.\n");
  } else if (Ekvor_Cmd_Match(word->valuestring) != 0) {
    std::printf("[engine_callback], match cmd fail.\n");
  }
  cJSON_Delete(root);
  return 0;
}

i32 EKVOR_FindCmd(const char* word) {
  // The empty text is part of every phrase; it names no command.
  if (!word || word[0] == '\0') return -1;
  for (u32 i = 0; i < EKVOR_CMD_NUM; ++i)
    if (std::strstr(m_Cmd_Mach_List[i].acWords, word)) return static_cast<i32>(i);
  return -1;
}

i32 Ekvor_Cmd_Match(const char* word) {
  std::printf("[Ekvor_Cmd_Match] words:[%s] \n", word ? word : "");
  const i32 row = EKVOR_FindCmd(word);
  if (row < 0) return -1;
  if (COM_ThreadPoolAddTask(s_cmdPool, "ROOT", PoolHandler, static_cast<UPTR>(row)) != 0)
    std::printf("Ekvor_Cmd_Match : COM_ThreadPoolAddTask failed\n");
  return 0;
}

void EKVOR_SnapHandle() {
  std::printf("[%s] Enter... \n", __func__);
  EVT_SendEvt(EVT_ID_NB);
}

#define EKVOR_LOG_ONLY_HANDLER(name) \
  void name() { std::printf("[%s] Enter... \n", __func__); }
EKVOR_LOG_ONLY_HANDLER(EKVOR_VideoHandle)
EKVOR_LOG_ONLY_HANDLER(EKVOR_ScreenOnHandle)
EKVOR_LOG_ONLY_HANDLER(EKVOR_ScreenOffHandle)
EKVOR_LOG_ONLY_HANDLER(EKVOR_HotspotOnHandle)
EKVOR_LOG_ONLY_HANDLER(EKVOR_HotspotOffHandle)
EKVOR_LOG_ONLY_HANDLER(EKVOR_TurnFrontHandle)
EKVOR_LOG_ONLY_HANDLER(EKVOR_TurnRearHandle)
#undef EKVOR_LOG_ONLY_HANDLER

void EKVOR_RecordOnHandle() {
  std::printf("[%s] Enter... \n", __func__);
  RecordSwitch(__func__, 1);
}

void EKVOR_RecordOffHandle() {
  std::printf("[%s] Enter... \n", __func__);
  RecordSwitch(__func__, 0);
  std::printf("[%s] Enter... \n", __func__);
}

void* Slield_audio_thread(void*) {
  for (u32 i = 0; i < kShieldSteps; ++i) SleepMs(kShieldStepMs);
  EKVOR_SetMuteFlag(0);
  std::printf("[%s][%d]Reset Mute Flag...\n", __func__, __LINE__);
  return nullptr;
}

void EKVOR_Shield_Audio_Task() {
  try {
    std::thread(Slield_audio_thread, nullptr).detach();
  } catch (const std::system_error&) {
    std::printf("[%s, %d] create Slield_audio_thread fail!\n", __func__, __LINE__);
  }
}

u32 MEDIA_Audio_GetMicState() {
  u32 ids[1] = {DATM_ID_MEDIA_MICSWITCH};
  u32 value = 0;
  void* buffers[1] = {&value};
  const u32 lengths[1] = {sizeof value};
  const u32 ret = DATM_QueryProvider(1, ids, buffers, lengths);
  if (ret != 0) {
    std::printf("[%s] update provider failed = %d\n", __func__, static_cast<int>(ret));
    return 1;
  }
  return value != 0 ? 1 : 0;
}
