// The voice-command glue on its own: which phrase a recognised word picks,
// what the engine's result callback does with the engine's texts, and the
// audio shield after a recording command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/ekvor.h"
#include "media/media_speech.h"
#include "speech/wakeup_fixture.h"
#include "support/command_output.h"

namespace {

// The tone model with its tones named after phrase fragments of commands
// that only log: do -> "xiang" (video), mi -> "qian" (front camera), so ->
// "hou lu" (rear camera).
constexpr const char* kLogOnlyWords =
    "s/dict=\\[sil,fil,do,mi,so\\]/dict=[sil,fil,xiang,qian,\"hou lu\"]/;"
    "s/expwords=\\[\"do mi so\"\\]/expwords=[xiang,qian,\"hou lu\"]/;"
    "s/thresh_array=\\[0.5\\]/thresh_array=[0.5,0.5,0.5]/;s/major_array=\\[1\\]/major_array=[1,1,1]/";

// The words the callback matched, in order, one text per run ("" for a run
// without a command): the engine runs as the engine task drives them, the
// microphone's audio arriving in pieces of `gathered` bytes between passes.
std::vector<std::string> CommandsPerRun(orlix_engine* engine, const std::string& pcm, size_t gathered) {
  MEDIA_S_SPEECH_CTL ai;
  ai.buf.assign(MEDIA_SPEECH_BUF_SIZE, 0);
  std::vector<std::string> runs;
  size_t heard = 0;
  while (runs.size() < 8) {
    EKVOR_S_CB_CTX ctx;
    char recordId[64] = {};
    EXPECT_EQ(orlix_start(engine, R"({"request":{"env":""}})", recordId, engine_callback, &ctx), 0);
    const std::string out = StdoutOf([&] {
      while (ctx.ulWoken != 1 && (heard < pcm.size() || ai.ulLen > 0)) {
        const size_t n = std::min(gathered, pcm.size() - heard);
        std::memcpy(ai.buf.data() + ai.ulLen, pcm.data() + heard, n);
        ai.ulLen += static_cast<u32>(n);
        heard += n;
        std::lock_guard<std::mutex> lock(ai.dataMutex);
        EXPECT_EQ(EKVOR_FeedBuffered(engine, &ai, &ctx), 0);
      }
      EXPECT_EQ(orlix_stop(engine), 0);
    });
    std::string words;
    for (size_t at = out.find("[Ekvor_Cmd_Match] words:["); at != std::string::npos;
         at = out.find("[Ekvor_Cmd_Match] words:[", at + 1)) {
      const size_t from = at + 25;
      words += (words.empty() ? "" : ",") + out.substr(from, out.find(']', from) - from);
    }
    runs.push_back(words);
    if (heard == pcm.size() && ai.ulLen == 0 && words.empty()) break;
  }
  return runs;
}

TEST(VoiceCommands, RecognisedWordPicksTheFirstPhraseThatContainsIt) {
  const struct {
    const char* word;
    i32 row;
  } cases[] = {
      {"wo yao pai zhao", 0}, {"zhua pai zhao pian", 0}, {"pai zhao", 0},  // a part of a phrase is enough
      {"pai", 0},             // also in row 1's "zhua pai shi ping": the earlier row wins
      {"zhua pai shi ping", 1}, {"da kai", 2}, {"guan bi ping mu", 3}, {"da kai lu yin", 4}, {"lu yin", 4},
      {"guan bi lu yin", 5},  {"bi lu", 5},   {"xian shi hou lu", 9},
      {"", -1},               // contained in every phrase, names none
      {"ni hao", -1}, {"da kai lu yin;guan", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(EKVOR_FindCmd(c.word), c.row) << "'" << c.word << "'";
  EXPECT_EQ(EKVOR_FindCmd(nullptr), -1);
  EXPECT_EQ(m_Cmd_Mach_List[EKVOR_CMD_NUM].pfHandle, nullptr);
  for (u32 i = 0; i < EKVOR_CMD_NUM; ++i) EXPECT_EQ(m_Cmd_Mach_List[i].ulId, i);
}

// Only wake-up results (type 1) wake the task; only a text word in
// result.wakeupWord reaches the table, and only a matching one is a command.
TEST(VoiceCommands, CallbackMatchesOnlyTheWakeupWordOfAWakeupResult) {
  const struct {
    int type;
    const char* data;
    u32 woken;
    std::vector<std::string> lines;  // printed, in this order
    std::vector<std::string> absent;
  } cases[] = {
      {1, R"({"recordId":"x","result":{"status":1,"wakeupWord":"pai zhao"}})", 1,
       {"engine_callback INFO end.", "[Ekvor_Cmd_Match] words:[pai zhao]"}, {"match cmd fail", "Parse error"}},
      {2, R"({"result":{"wakeupWord":"pai zhao"}})", 0, {}, {"engine_callback", "Ekvor_Cmd_Match"}},
      {1, R"({"result":{"status":0}})", 1, {"JSON Parse error."}, {"Ekvor_Cmd_Match"}},
      {1, R"({"wakeupWord":"pai zhao"})", 1, {"JSON Parse error."}, {"Ekvor_Cmd_Match"}},
      {1, R"({"result":{"wakeupWord":7}})", 1, {"JSON Parse error."}, {"Ekvor_Cmd_Match"}},
      {1, "not json", 1, {"JSON Parse error."}, {"Ekvor_Cmd_Match"}},
      {1, nullptr, 1, {"JSON Parse error."}, {"Ekvor_Cmd_Match"}},
      {1, R"({"result":{"wakeupWord":""}})", 1, {"[Ekvor_Cmd_Match] words:[]", "[engine_callback], match cmd fail."}, {}},
      {1, R"({"result":{"wakeupWord":"ni hao"}})", 1, {"[engine_callback], match cmd fail."}, {}},
  };
  for (const auto& c : cases) {
    EKVOR_S_CB_CTX ctx;
    const std::string data = c.data ? c.data : "";
    const std::string out = StdoutOf([&] {
      EXPECT_EQ(engine_callback(&ctx, "x", c.type, c.data, static_cast<int>(data.size())), 0);
    });
    EXPECT_EQ(ctx.ulWoken.load(), c.woken) << data;
    size_t at = 0;
    for (const std::string& l : c.lines) {
      at = out.find(l, at);
      ASSERT_NE(at, std::string::npos) << data << "\nmissing: " << l << "\n" << out;
    }
    for (const std::string& l : c.absent) EXPECT_EQ(out.find(l), std::string::npos) << data << "\n" << out;
  }
}

// A run ends with its first wake-up result: a second one in the same run
// (an engine that reports every word of a long feed) runs no command.
TEST(VoiceCommands, CallbackActsOnTheFirstResultOfARunOnly) {
  EKVOR_S_CB_CTX ctx;
  const std::string first = R"({"result":{"status":1,"wakeupWord":"ping mu"}})";
  const std::string second = R"({"result":{"status":1,"wakeupWord":"re dian"}})";
  const std::string out = StdoutOf([&] {
    engine_callback(&ctx, "x", 1, first.c_str(), static_cast<int>(first.size()));
    engine_callback(&ctx, "x", 1, second.c_str(), static_cast<int>(second.size()));
  });
  EXPECT_NE(out.find("[Ekvor_Cmd_Match] words:[ping mu]"), std::string::npos) << out;
  EXPECT_EQ(out.find("re dian"), std::string::npos) << out;
  EXPECT_EQ(ctx.ulWoken.load(), 1u);
}

// Three spoken commands run as three commands, one per engine run, whether
// the task's passes find 100 ms of audio each or all of it at once (a busy
// system): what follows a result waits for the next run.
TEST(VoiceCommands, OneCommandPerRunWhateverTheAudioGatheredPerPass) {
  wakeuptest::TonePack pack(kLogOnlyWords);
  const std::string cfg = std::string(R"({"luaPath":")") + CAM_SOURCE_DIR + R"(/speech/scripts",)" +
                          R"("native":{"cn.wakeup":{"resBinPath":")" + pack.Path() + R"("}}})";
  orlix_engine* engine = orlix_new(cfg.c_str());
  ASSERT_NE(engine, nullptr);
  const std::string pcm = pack.Audio("sil:0.5,do:0.5,sil:0.5,mi:0.5,sil:0.5,so:0.5,sil:1");
  const std::vector<std::string> expected = {"xiang", "qian", "hou lu", ""};
  EXPECT_EQ(CommandsPerRun(engine, pcm, 3200), expected);
  EXPECT_EQ(CommandsPerRun(engine, pcm, pcm.size()), expected);
  EXPECT_EQ(orlix_delete(engine), 0);
}

// A recording command mutes the speech feed, so the camera's own prompt does
// not reach the engine; the shield lets audio in again 2 s later.
TEST(VoiceCommands, ShieldKeepsTheFeedMutedForTwoSeconds) {
  ASSERT_EQ(MEDIA_Audio_InitSpeechProc(0), 0);
  MEDIA_S_SPEECH_CTL* ai = MEDIA_Audio_GetSpeechCtl(0);
  const std::vector<u8> frame(640, 1);
  auto length = [&] {
    std::lock_guard<std::mutex> lock(ai->dataMutex);
    return ai->ulLen;
  };
  auto muted = [&] {
    std::lock_guard<std::mutex> lock(ai->dataMutex);
    return ai->ulMute;
  };
  const auto start = std::chrono::steady_clock::now();
  EKVOR_SetMuteFlag(1);
  EKVOR_Shield_Audio_Task();
  MEDIA_Audio_FeedSpeechData(0, frame.data(), static_cast<u32>(frame.size()));
  EXPECT_EQ(length(), 0u);
  while (muted() == 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  ASSERT_EQ(muted(), 0u);
  MEDIA_Audio_FeedSpeechData(0, frame.data(), static_cast<u32>(frame.size()));
  EXPECT_EQ(length(), frame.size());
}

}  // namespace
