// Voice prompts: the language tables against the board's files, playback
// that the speaker records byte for byte, one prompt at a time, the early
// stop, refusals that never touch the amplifier, the volume register and
// the request message.
#include <fstream>
#include <thread>

#include "media/aud_play.h"
#include "media/media_aud.h"
#include "media_fixture.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_msg.h"
#include "support/wait_until.h"
#include "sysm/sysm_model.h"

namespace {

using mediatest::Sh;

// Bit 0x80 of this register is what the tests read as the amplifier: set is on, clear is off.
constexpr u32 kGpioData = 0x20140200;
// Holds two gain fields, one from bit 16 and one from bit 24, which the volume test expects to be
// equal.
constexpr u32 kGain = 0x201200D4;

// A file that cannot be opened reads as an empty string, so callers check for emptiness where a
// missing file matters.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Capture() {
  std::vector<uint8_t> c = MPP_SIM_GetSpeakerCapture();
  return std::string(c.begin(), c.end());
}

// What the speaker played once it holds `size` bytes (or after a minute): a
// heavily loaded machine may play the last queued frames late.
std::string CaptureOf(size_t size) {
  WaitUntil([&] { return Capture().size() >= size; }, 60, 50);
  return Capture();
}

// Opens the audio output by hand instead of calling StartMedia, so no test here depends on the
// sensor or the encoders.
class MediaPromptTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // Frames of 480 samples at 16 kHz last 30 ms, and 30 of them can be queued, so the output
    // holds at most 0.9 s of sound.
    s_MediaCfg.stAioAttr = AIO_ATTR_S{AUDIO_SAMPLE_RATE_16000, AUDIO_BIT_WIDTH_16, 0, AUDIO_SOUND_MODE_MONO, 1, 30, 480, 1, 0};
    // One output frame in bytes: 480 mono samples of 2 bytes each.
    g_MediaInfo.stCapInfo.ulAudFrameBytes = 960;
    ASSERT_EQ(0, SAMPLE_COMM_AUDIO_StartAo(0, 1, &s_MediaCfg.stAioAttr, 16000, 0));
    MPP_SIM_ClearSpeakerCapture();
    savedModel_ = g_ProductModel;
  }
  void TearDown() override {
    g_ProductModel = savedModel_;
    // Some tests shorten the drain time; it is put back here so that the next test does not
    // inherit it.
    AUD_SetDrainMs(1000);
    MediaTest::TearDown();
  }
  // A prompt file on the board: `seconds` of a sine tone, raw S16LE 16 kHz.
  std::string MakeTone(const std::string& name, double seconds, int hz) {
    const std::string dev = "/usr/share/aud_res/" + name;
    // Replaces a shipped prompt of the same name. The length follows from the duration: 3.01 s x
    // 16000 samples x 2 bytes = 96320 bytes.
    Sh("sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw " + Path(dev) + " synth " + std::to_string(seconds) +
       " sine " + std::to_string(hz) + " vol 0.4");
    // This is the path as the board sees it. The player takes it as it is, while a test that reads
    // the file must wrap it in Path().
    return dev;
  }
  u32 savedModel_ = 0;
};

TEST_F(MediaPromptTest, EveryModelsTableNamesFilesTheBoardShips) {
  struct Case {
    u32 model, id;
    const char* file;
  } cases[] = {
      {12, 0, "/usr/share/aud_res/aud_open_korea.pcm"},
      {13, 0, "/usr/share/aud_res/aud_open_english.pcm"},
      {11, 0, "/usr/share/aud_res/aud_open.pcm"},
      {107, 8, "/usr/share/aud_res/aud_wififail.pcm"},
      {102, 8, "/usr/share/aud_res/aud_wifiok.pcm"},  // 102 takes the default prompts
      {12, 16, "/usr/share/aud_res/aud_gpsout_english.pcm"},
  };
  for (const Case& c : cases) {
    const AUD_S_RES_INFO* row = AUD_GetResInfo(c.model, c.id);
    ASSERT_NE(nullptr, row);
    EXPECT_STREQ(c.file, row->szPath) << "model " << c.model << " prompt " << c.id;
  }
  for (u32 model : {11u, 12u, 13u}) {
    for (u32 id = 0; id < AUD_RES_BUTT; ++id) {
      const AUD_S_RES_INFO* row = AUD_GetResInfo(model, id);
      // Row 13 is the one disabled prompt in each of these three tables, yet it must still name a
      // shipped file.
      EXPECT_EQ(id == 13 ? 0u : 1u, row->bEnable) << model << "/" << id;
      EXPECT_EQ(23u, row->enFormat);
      const std::string bytes = ReadAll(Path(row->szPath));
      EXPECT_FALSE(bytes.empty()) << row->szPath << " is shipped";
      // Samples are 16 bits wide, so an odd size would mean a sample cut in half.
      EXPECT_EQ(0u, bytes.size() % 2) << row->szPath;
    }
    EXPECT_EQ(nullptr, AUD_GetResInfo(model, 28));
  }
}

TEST_F(MediaPromptTest, ALongPromptPlaysWholeBetweenAmplifierOnAndOff) {
  g_ProductModel = 13;
  // Three seconds: far more than the output's 30 queued frames.
  const std::string file = MakeTone("aud_open_english.pcm", 3.01, 440);
  aud_play_Proc(AUD_RES_OPEN);
  // The 96320 bytes are 100 full frames of 960 and a rest of 320, so the comparison also covers a
  // last frame that is not full.
  const std::string want = ReadAll(Path(file));
  const std::string got = CaptureOf(want.size());
  EXPECT_TRUE(want == got) << "the speaker played the file byte for byte: " << got.size() << " of " << want.size();
  // No overflow means the player waited for room in the queue instead of pushing the whole file at
  // once.
  EXPECT_EQ(0u, MPP_SIM_GetAoOverflows());
  std::vector<u32> amp = mediatest::RegWrites(root_, kGpioData);
  // Exactly two writes, on and then off: the amplifier must not be switched again between frames.
  ASSERT_EQ(2u, amp.size());
  EXPECT_EQ(0x80u, amp[0] & 0x80u);
  EXPECT_EQ(0u, amp[1] & 0x80u);
  EXPECT_EQ(0u, s_MediaCfg.bIsAoPlaying);
}

TEST_F(MediaPromptTest, PromptsAskedForTogetherPlayOneAfterTheOther) {
  AUD_SetDrainMs(100);
  g_ProductModel = 11;
  const std::string a = MakeTone("aud_gain.pcm", 0.6, 500);
  const std::string b = MakeTone("extra.pcm", 0.6, 900);
  const std::string c = MakeTone("aud_snap.pcm", 0.6, 1300);
  // Each thread uses another entry point, so the test shows that all three wait for one another
  // and not only calls of the same function.
  std::thread t1([] { aud_play_Proc(AUD_RES_GAIN); });
  std::thread t2([&] { EXPECT_EQ(0, aud_playfile_wait(b.c_str())); });
  std::thread t3([] { aud_play_Direct(AUD_RES_SNAP); });
  t1.join();
  t2.join();
  t3.join();
  const std::string fa = ReadAll(Path(a)), fb = ReadAll(Path(b)), fc = ReadAll(Path(c));
  const std::string got = CaptureOf(fa.size() + fb.size() + fc.size());
  // Each tone is 0.6 s or 19200 bytes, so 57600 bytes must arrive; a dropped prompt fails here
  // before the order is looked at.
  ASSERT_EQ(fa.size() + fb.size() + fc.size(), got.size());
  bool whole = false;
  // The threads may start in any order, so all six are accepted. The tones differ in pitch, so a
  // mixture matches none of them.
  for (const auto& order : {fa + fb + fc, fa + fc + fb, fb + fa + fc, fb + fc + fa, fc + fa + fb, fc + fb + fa})
    whole = whole || got == order;
  EXPECT_TRUE(whole) << "each prompt whole, never interleaved";
  EXPECT_EQ(0u, g_bPlaySnapAud.load());
}

TEST_F(MediaPromptTest, ClearingThePlayingFlagStopsAfterTheCurrentFrame) {
  AUD_SetDrainMs(200);
  g_ProductModel = 11;
  // Ten seconds: once the speaker has begun, the player is at most the
  // output's 30 queued frames ahead, far from the file's middle even when
  // this thread is held up for seconds.
  const std::string file = MakeTone("aud_parking.pcm", 10, 700);
  std::thread player([] { aud_play_Proc(AUD_RES_PARKING); });
  EXPECT_TRUE(WaitUntil([] { return !Capture().empty(); }, 60, 10)) << "the prompt begins";
  // Cleared from outside while the player runs; this flag is the only stop signal the test gives.
  s_MediaCfg.bIsAoPlaying = 0;
  player.join();
  const std::string got = Capture(), whole = ReadAll(Path(file));
  // Half of the file is 160000 bytes, while a full output queue is 30 x 960 = 28800, which leaves
  // a wide margin for a late stop.
  EXPECT_LT(got.size(), whole.size() / 2);
  EXPECT_GT(got.size(), 0u);
  // The stop falls between frames, so what was played is a whole number of 960-byte frames.
  EXPECT_EQ(0u, got.size() % 960);
  EXPECT_TRUE(whole.substr(0, got.size()) == got) << "a prefix of the file";
  std::vector<u32> amp = mediatest::RegWrites(root_, kGpioData);
  ASSERT_FALSE(amp.empty());
  EXPECT_EQ(0u, amp.back() & 0x80u) << "the amplifier is off again";
}

TEST_F(MediaPromptTest, RefusedPromptsNeverTouchTheAmplifier) {
  g_ProductModel = 13;
  Sh("rm -f " + Path("/usr/share/aud_res/aud_open_english.pcm"));
  EXPECT_EQ(-1, aud_play(AUD_RES_OPEN)) << "missing file";
  EXPECT_EQ(-1, aud_play(AUD_RES_CLOSE2)) << "disabled row";
  EXPECT_EQ(-1, aud_play(28));
  EXPECT_EQ(-1, aud_playfile_wait(nullptr));
  EXPECT_EQ(-1, aud_play_Direct(28));
  // An empty log is stricter than an amplifier that ends up off: even a short on and off would
  // show here.
  EXPECT_TRUE(mediatest::RegWrites(root_, kGpioData).empty());
  EXPECT_TRUE(Capture().empty());
}

TEST_F(MediaPromptTest, VolumeWritesBothGainFieldsAndKeepsTheOtherBits) {
  // Sets the top bit of all four bytes, so a volume change that overwrites more than its two
  // fields is noticed.
  PLAT_RegWrite(kGain, 0x80808080);
  struct Case {
    u32 volume;
    i32 ret;
    u32 gain;
  } cases[] = {{0, 0, 0x60}, {1, 0, 43}, {50, 0, 26}, {100, 0, 8}, {101, -1, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.ret, aud_set_volume(c.volume)) << c.volume;
    // Volume 50 has gain 26 (0x1A) and reads back as 0x9A9A8080. The refused 101 expects the 8
    // left by the case before it, so the order of the cases matters.
    EXPECT_EQ(0x80808080u | c.gain << 24 | c.gain << 16, PLAT_RegRead(kGain)) << c.volume;
  }
}

TEST_F(MediaPromptTest, ARequestIsMessage3003ToTheMediaTask) {
  u32 saved = m_ulQueueIDs[BSP_QUEUE_VIDC];
  // The test's own queue takes the place of the media task's, so the request stays there to be
  // read.
  ASSERT_EQ(0u, q_create("VIDC", 100, 0, &m_ulQueueIDs[BSP_QUEUE_VIDC]));
  // The refused id goes first: had it sent anything, the first message read below would not carry
  // 27.
  EXPECT_EQ(-1, aud_play_Request(28));
  EXPECT_EQ(0, aud_play_Request(27));
  BSP_S_MSG msg{};
  ASSERT_EQ(0u, ReceiveMessage(BSP_QUEUE_VIDC, BSP_MSG_NOWAIT, 0, &msg));
  EXPECT_EQ(3003, msg.usMsgID);
  EXPECT_EQ(7u, msg.ulSrcQueueIdx);
  EXPECT_EQ(27, msg.slParam1);
  EXPECT_NE(0u, ReceiveMessage(BSP_QUEUE_VIDC, BSP_MSG_NOWAIT, 0, &msg)) << "nothing sent for 28";
  q_delete(m_ulQueueIDs[BSP_QUEUE_VIDC]);
  m_ulQueueIDs[BSP_QUEUE_VIDC] = saved;
}

}  // namespace
