// Audio capture: the microphone through the real media start-up into AAC
// nodes of the buffer pool (checked by ffprobe and ffmpeg), the start-up
// microphone check, the muting rules, the codec set-up, and a capture that
// survives failed microphone reads.
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "media/aud_play.h"
#include "media/media_aud.h"
#include "media/media_speech.h"
#include "media_fixture.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/plat_regs.h"

namespace {

using mediatest::Consumer;
using mediatest::Sh;

std::vector<u8> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class MediaAudioTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // The video streams only run alongside here: a small picture will do.
    UseSmallPicture(root_);
    MPP_SIM_SetMicSource("silence");
    g_MediaInfo.ulMicSwitch = 1;
  }
  // The real media start-up with audio; the pool routes encoder output to
  // the recording side.
  void StartWithAudio() {
    MEDIA_RegisterCaptureParts();
    MEM_SwitchPath(MEM_PATH_ENC2SD, 1);
    StartMedia();
  }
  // Audio frames of a consumer's take.
  static std::vector<mediatest::Frame> Audio(std::vector<mediatest::Frame> all) {
    std::vector<mediatest::Frame> out;
    for (auto& f : all)
      if (f.type == DEV_RES_AUDIO) out.push_back(std::move(f));
    return out;
  }
};

TEST_F(MediaAudioTest, TenSecondsOfMicrophoneBecomeAnAdtsStreamOfThatLength) {
  const std::string wav = tmp_ + "/tone.wav";
  Sh("sox -n -r 16000 -c 1 -b 16 " + wav + " synth 13 sine 440 vol 0.5");
  Consumer sd(MEM_DEV_SD);
  StartWithAudio();
  // The microphone check runs once the video stream is alive; silence lets
  // it pass at once, and frames that arrive after that show it has.
  for (int i = 0; i < 3000 && g_MediaInfo.ulStreamAlive == 0; ++i) SleepMs(20);
  sd.Take();
  ASSERT_TRUE(sd.WaitFrames(DEV_RES_AUDIO, 3, 60000));
  ASSERT_EQ(0, MPP_SIM_SetMicSource("wav " + wav));
  sd.Take();
  // 160 frames of 64 ms: 10.24 s of the 13 s tone.
  ASSERT_TRUE(sd.WaitFrames(DEV_RES_AUDIO, 160, 120000));
  auto frames = Audio(sd.Take());

  const std::string aac = tmp_ + "/mic.aac";
  {
    std::ofstream out(aac, std::ios::binary);
    for (const auto& f : frames) out.write(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
  }
  EXPECT_EQ("codec_name=aac\nsample_rate=16000\nchannels=1\n",
            Sh("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
               "-of default=nw=1 " + aac));
  // Decoded, the stream lasts as long as its frames say (1024 samples each)
  // and carries the tone.
  const std::string pcm = tmp_ + "/mic.pcm";
  Sh("ffmpeg -v error -y -i " + aac + " -f s16le -ac 1 -ar 16000 " + pcm);
  std::vector<u8> raw = ReadBytes(pcm);
  const double seconds = raw.size() / 32000.0;
  EXPECT_NEAR(frames.size() * 1024 / 16000.0, seconds, 0.2);
  EXPECT_GE(seconds, 9.5);
  double sum = 0;
  const size_t from = raw.size() / 4, to = raw.size() / 2;
  for (size_t i = from; i + 1 < to; i += 2) {
    const double s = static_cast<i16>(raw[i] | raw[i + 1] << 8);
    sum += s * s;
  }
  EXPECT_GT(std::sqrt(sum / ((to - from) / 2)), 5000.0) << "the tone is heard";
  // Stamps step by one frame (64 ms) between the clock reads of every 30th.
  size_t steps = 0;
  for (size_t i = 1; i < frames.size(); ++i) steps += frames[i].stampUs - frames[i - 1].stampUs == 64000 ? 1 : 0;
  EXPECT_GE(steps, frames.size() * 9 / 10);
}

TEST_F(MediaAudioTest, FailedMicrophoneReadsDoNotEndTheCapture) {
  Consumer sd(MEM_DEV_SD);
  StartWithAudio();
  ASSERT_TRUE(sd.WaitFrames(DEV_RES_AUDIO, 3, 60000));
  // Ten frames after the five failed takes show the capture went past them
  // (the encoder holds no more than a frame or two taken before).
  std::string printed = StdoutOf([&] {
    MPP_SIM_FailAudioReads(5);
    sd.Take();
    EXPECT_TRUE(sd.WaitFrames(DEV_RES_AUDIO, 10, 60000)) << "AAC frames go on after the failures";
  });
  EXPECT_NE(std::string::npos, printed.find("HI_MPI_AI_GetFrame(0, 0), failed with 0xa0158012!"));
}

TEST_F(MediaAudioTest, MicCheckHoldsLoudFramesBackUntilAQuietFifthFrameOrFiveHundredFrames) {
  std::vector<u8> loud(960), quiet(960, 0);
  for (size_t i = 0; i < loud.size(); i += 2) loud[i + 1] = 0x10;  // 4096
  quiet[1] = 0x10;  // one loud sample among 480 is still quiet

  MEDIA_Audio_ResetMicCheck();
  PLAT_RegWrite(MEDIA_ACODEC_CTRL_REG, 0xFFFFFFFF);
  std::string passes;
  for (int i = 0; i < 10; ++i) passes += MEDIA_Audio_MicCheck(loud.data(), 960) ? '1' : '0';
  for (int i = 0; i < 5; ++i) passes += MEDIA_Audio_MicCheck(quiet.data(), 960) ? '1' : '0';
  for (int i = 0; i < 3; ++i) passes += MEDIA_Audio_MicCheck(loud.data(), 960) ? '1' : '0';
  EXPECT_EQ("000000000000001111", passes) << "four of five dropped; the quiet fifth passes for good";
  EXPECT_EQ((std::vector<u32>{0xFFFFFFFF, 0x08007C7C, 0x08027C7C, 0x08007C7C, 0x08027C7C, 0x00027C7C}),
            mediatest::RegWrites(root_, MEDIA_ACODEC_CTRL_REG));

  MEDIA_Audio_ResetMicCheck();
  int firstPass = -1;
  for (int i = 1; i <= 520 && firstPass < 0; ++i)
    if (MEDIA_Audio_MicCheck(loud.data(), 960)) firstPass = i;
  EXPECT_EQ(500, firstPass) << "gives up once the counter passes 500";
  MEDIA_Audio_ResetMicCheck();
}

u32 g_ledMode = 1;
u32 g_ledSets = 0;
u32 LedGet(u32 led) { return led == 4 ? g_ledMode : 0; }
u32 LedSet(u32 led, u32 mode) {
  if (led == 4) g_ledMode = mode;
  g_ledSets++;
  return 0;
}

TEST_F(MediaAudioTest, MutingFollowsMicSwitchTimeLapseAndTheShutterSound) {
  MEDIA_Peers().pfLedGetMode = LedGet;
  MEDIA_Peers().pfLedSetMode = LedSet;
  struct Case {
    const char* what;
    u32 micSwitch;
    i32 recRate;
    u32 snapSound;
    std::vector<i16> out;
  } cases[] = {
      {"mic off", 0, 30, 0, {0, 0, 0, 0}},
      {"time-lapse", 1, 5, 0, {0, 0, 0, 0}},
      {"shutter sound", 1, 30, 1, {50, -50, -1638, 1638}},
      {"plain", 1, 30, 0, {1000, -1000, -32768, 32767}},
  };
  for (const Case& c : cases) {
    g_MediaInfo.ulMicSwitch = c.micSwitch;
    g_slRecFrmRate = c.recRate;
    g_bPlaySnapAud = c.snapSound;
    std::vector<i16> s{1000, -1000, -32768, 32767};
    MEDIA_Audio_MuteFrame(s.data(), 4);
    EXPECT_EQ(c.out, s) << c.what;
  }
  g_bPlaySnapAud = 0;
  g_slRecFrmRate = 30;
  // The sound LED went off once, with the first muted frame.
  EXPECT_EQ(0u, g_ledMode);
  EXPECT_EQ(1u, g_ledSets);
}

TEST_F(MediaAudioTest, CodecRatesEncoderTypeAndDeviceFaults) {
  struct Case {
    u32 rate;
    i32 ret;
    u32 code;
  } cases[] = {{8000, 0, 24}, {22050, 0, 25}, {16000, 0, 25}, {44100, 0, 26}, {96000, -1, 0}};
  for (const Case& c : cases) {
    MPP_SIM_ACODEC_STATE before = MPP_SIM_GetAcodecState();
    EXPECT_EQ(c.ret, SAMPLE_INNER_CODEC_CfgAudio(c.rate)) << c.rate;
    MPP_SIM_ACODEC_STATE after = MPP_SIM_GetAcodecState();
    EXPECT_EQ(before.resets + 1, after.resets) << c.rate;
    if (c.ret == 0) {
      EXPECT_EQ(c.code, after.sampleRateCode) << c.rate;
      EXPECT_EQ(38u, after.micVolume);
    }
  }
  MPP_SIM_SetAcodecFault(true);
  EXPECT_EQ(-1, SAMPLE_INNER_CODEC_CfgAudio(16000));
  MPP_SIM_SetAcodecFault(false);
  AIO_ATTR_S attr{AUDIO_SAMPLE_RATE_16000, AUDIO_BIT_WIDTH_16, 0, AUDIO_SOUND_MODE_MONO, 1, 30, 480, 1, 0};
  EXPECT_EQ(-1, SAMPLE_AUDIO_StartAenc(1, &attr, PT_AAC));
}

TEST_F(MediaAudioTest, LoopBackTurnsTheSpeakerUpOnAndTheCodecCheckOff) {
  PLAT_RegWrite(MEDIA_ACODEC_CTRL_REG, 0xFFFFFFFF);
  EXPECT_EQ(0, MEDIA_Audio_SetAioLoop(1));
  EXPECT_EQ(8u << 24 | 8u << 16, PLAT_RegRead(0x201200D4) & 0x7F7F0000u) << "volume 100";
  EXPECT_EQ(0x80u, PLAT_RegRead(0x20140200) & 0x80u) << "amplifier on";
  EXPECT_EQ(0xF7FFFFFFu, PLAT_RegRead(MEDIA_ACODEC_CTRL_REG));
  EXPECT_EQ(0, MEDIA_Audio_SetAioLoop(0));
  EXPECT_EQ(0u, PLAT_RegRead(0x20140200) & 0x80u) << "amplifier off";
}

TEST_F(MediaAudioTest, SpeechBufferGetsEveryFrameAndSignalsEveryThird) {
  MEDIA_S_SPEECH_CTL* ctl = MEDIA_Audio_GetSpeechCtl(0);
  ASSERT_EQ(0, MEDIA_Audio_InitSpeechProc(0));
  std::vector<u8> frame(960, 7);
  // The reader sets its mark under the data lock and frees that lock only by
  // entering its wait: once the feeder sees the mark it is waiting.
  bool waiting = false, woken = false;
  std::thread reader([&] {
    std::unique_lock<std::mutex> lock(ctl->dataMutex);
    waiting = true;
    woken = ctl->dataCond.wait_for(lock, std::chrono::seconds(60), [&] { return ctl->ulLen >= 3 * 960; });
  });
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);; SleepMs(1)) {
    std::lock_guard<std::mutex> lock(ctl->dataMutex);
    if (waiting || std::chrono::steady_clock::now() > end) break;
  }
  std::string countdowns;  // after each frame; a signal where it returns to 2
  for (int i = 0; i < 6; ++i) {
    MEDIA_Audio_FeedSpeechData(0, frame.data(), 960);
    std::lock_guard<std::mutex> lock(ctl->dataMutex);
    countdowns += std::to_string(ctl->ulCountdown);
  }
  reader.join();
  EXPECT_TRUE(woken) << "the third frame wakes the waiting reader";
  EXPECT_EQ("102102", countdowns);
  {
    std::lock_guard<std::mutex> lock(ctl->dataMutex);
    EXPECT_EQ(6u * 960, ctl->ulLen);
  }
  // The frame that would pass the buffer's end drops what was buffered.
  std::vector<u8> big(319000, 1);
  MEDIA_Audio_FeedSpeechData(0, big.data(), static_cast<u32>(big.size()));
  EXPECT_EQ(319000u, ctl->ulLen);
  EKVOR_SetMuteFlag(1);
  MEDIA_Audio_FeedSpeechData(0, frame.data(), 960);
  EXPECT_EQ(319000u, ctl->ulLen) << "muted";
  EKVOR_SetMuteFlag(0);
}

}  // namespace
