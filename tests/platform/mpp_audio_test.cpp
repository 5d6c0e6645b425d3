// The simulated audio chain: microphone frames, AAC (ADTS) encoding, the
// speaker's queue and capture, and the codec device.
#include <poll.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "mpp_fixture.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// 480 samples at 16 kHz last 30 ms and take 960 bytes at 16 bits mono. The tests below count on
// these three numbers.
const AIO_ATTR_S kAio{AUDIO_SAMPLE_RATE_16000, AUDIO_BIT_WIDTH_16, 0, AUDIO_SOUND_MODE_MONO, 1, 30, 480, 1, 0};

// Shared steps for the tests below: StartAi makes the microphone deliver, TakeFrame copies one
// frame out, and CreateAacChannel sets up the encoder. The audio input and the encoder are not
// bound to each other, so a test that wants the microphone encoded has to carry each frame across
// itself.
class MppAudioTest : public MppTest {
 protected:
  // The order matters: the device refuses to be enabled before it has attributes, and the channel
  // comes after its device. The parameters are read first so that only the frame depth changes; 30
  // is the largest depth accepted, as 31 is refused.
  void StartAi() {
    ASSERT_EQ(0, HI_MPI_AI_SetPubAttr(0, &kAio));
    ASSERT_EQ(0, HI_MPI_AI_Enable(0));
    ASSERT_EQ(0, HI_MPI_AI_EnableChn(0, 0));
    AI_CHN_PARAM_S p{};
    ASSERT_EQ(0, HI_MPI_AI_GetChnParam(0, 0, &p));
    p.u32UsrFrmDepth = 30;
    ASSERT_EQ(0, HI_MPI_AI_SetChnParam(0, 0, &p));
  }
  // Registers the AAC-LC encoder and makes channel 0: 16 kHz mono, 48 kbit/s.
  void CreateAacChannel() {
    enc_.enType = PT_AACLC;
    std::strcpy(enc_.aszName, "AacLc");
    HI_S32 handle = -1;
    ASSERT_EQ(0, HI_MPI_AENC_RegeisterEncoder(&handle, &enc_));
    ASSERT_EQ(0, HI_MPI_AENC_CreateChn(0, &attr_));
  }
  AENC_ENCODER_S enc_{};
  AENC_ATTR_AAC_S aac_{0, 48000, 16000, AUDIO_BIT_WIDTH_16, AUDIO_SOUND_MODE_MONO, 0, 0};
  // Holds a pointer to aac_, so aac_ has to live as long as the attributes are in use. 1024 is the
  // number of samples in one AAC frame.
  AENC_CHN_ATTR_S attr_{PT_AACLC, 1024, 30, &aac_};
  // Takes one microphone frame through the descriptor; returns its samples.
  std::vector<int16_t> TakeFrame() {
    // The poll does the waiting, so the frame is then fetched with a timeout of 0. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value; a failed fetch
    // leaves f zeroed and gives an empty vector.
    int fd = HI_MPI_AI_GetFd(0, 0);
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(1, poll(&p, 1, 20000));
    AUDIO_FRAME_S f{};
    AEC_FRAME_S aec{};
    EXPECT_EQ(0, HI_MPI_AI_GetFrame(0, 0, &f, &aec, 0));
    const auto* s = static_cast<const int16_t*>(f.pVirAddr[0]);
    // u32Len counts bytes, two for each sample. The samples are copied before the release, which
    // hands the buffer back.
    std::vector<int16_t> out(s, s + f.u32Len / 2);
    EXPECT_EQ(0, HI_MPI_AI_ReleaseFrame(0, 0, &f, &aec));
    return out;
  }
};

TEST_F(MppAudioTest, MicrophoneGivesFramesOf480SamplesFromTheChosenSource) {
  ASSERT_EQ(0, MPP_SIM_SetMicSource("tone 1000"));
  StartAi();
  auto start = std::chrono::steady_clock::now();
  std::vector<int16_t> f;
  for (int i = 0; i < 10; ++i) f = TakeFrame();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(480u, f.size());
  // Ten frames are 300 ms of sound; the lower limit leaves room for frames that were already
  // waiting.
  EXPECT_GE(took, 200ms);  // 30 ms a frame; the first may wait less
  int peak = 0;
  for (int16_t s : f) peak = std::max(peak, std::abs(int(s)));
  EXPECT_GT(peak, 10000);

  // A WAV at another rate and in stereo plays once, converted, then silence.
  std::string wav = TempFile("mic.wav");
  {
    std::vector<int16_t> pcm;
    // One second at 8 kHz. Left and right are equal, so the peak stays near 5000 however the two
    // are brought down to mono.
    for (int i = 0; i < 8000; ++i) {
      int16_t v = static_cast<int16_t>(5000 * std::sin(i * 0.1));
      pcm.push_back(v);
      pcm.push_back(v);
    }
    // The stream lives in this inner block so that the file is closed and complete before the
    // simulator opens it.
    std::ofstream out(wav, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of header remain, plus 16000
    // samples x 2 = 32000 bytes of data, making 32036.
    u32(36 + pcm.size() * 2);
    out.write("WAVEfmt ", 8);
    // In order: format block size, PCM, two channels, sample rate, bytes per second, bytes per
    // sample pair and bits per sample.
    u32(16), u16(1), u16(2), u32(8000), u32(8000 * 4), u16(4), u16(16);
    out.write("data", 4);
    u32(pcm.size() * 2);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  }
  ASSERT_EQ(0, MPP_SIM_SetMicSource("wav " + wav));
  // Up to the user depth (30) of tone frames captured before the switch may
  // still wait when this thread runs late: they peak above the WAV's 5000.
  int loud = 0, silent = 0;
  // 80 frames are enough for the 30 stale ones and the 50 that count, and they keep the loop from
  // running on for ever.
  for (int taken = 0; loud + silent < 50 && taken < 80; ++taken) {
    auto frame = TakeFrame();
    int p = 0;
    for (int16_t s : frame) p = std::max(p, std::abs(int(s)));
    // A stale tone frame counts for neither side. Of the rest only a frame of pure zeros is
    // silent; a faint one, as at the WAV's edge, still counts as loud.
    if (p > 7000) continue;
    (p > 3000 ? loud : p == 0 ? silent : loud)++;
  }
  EXPECT_GT(loud, 20);    // one second of 16 kHz audio: about 33 frames
  EXPECT_GT(silent, 10);
  // A refused source is an unknown word, a tone without a positive number or a file that cannot be
  // opened.
  struct {
    const char* spec;
    int ret;
  } specs[] = {{"silence", 0}, {"noise", 0}, {"tone 0", -1}, {"hum", -1}, {"wav /no/such.wav", -1}, {"tone x", -1}};
  for (const auto& s : specs) EXPECT_EQ(s.ret, MPP_SIM_SetMicSource(s.spec)) << s.spec;
}

TEST_F(MppAudioTest, AacChannelGivesAdtsThatFfprobeReadsAs16kMono) {
  ASSERT_EQ(0, MPP_SIM_SetMicSource("tone 440"));
  StartAi();
  // An ASSERT inside a helper only leaves the helper, so the wrapper is needed to stop the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(CreateAacChannel());
  int afd = HI_MPI_AENC_GetFd(0);
  ASSERT_GE(afd, 0);
  std::vector<uint8_t> adts;
  int frames = 0;
  // Takes the streams the encoder has ready, or that come within waitMs.
  auto take = [&](int waitMs) {
    struct pollfd q = {afd, POLLIN, 0};
    // Ends once no stream arrives within waitMs; with 0 it takes just what is ready.
    while (poll(&q, 1, waitMs) == 1) {
      AUDIO_STREAM_S s{};
      ASSERT_EQ(0, HI_MPI_AENC_GetStream(0, &s, 0));
      // An ADTS header without checksum is 7 bytes long, and the checks below read bytes 3 to 5 of
      // it.
      ASSERT_GE(s.u32Len, 7u);
      EXPECT_EQ(0xFF, s.pStream[0]);  // one ADTS frame per stream
      // The mask keeps the end of the sync word and the two layer bits, which must be 0, and
      // ignores the MPEG version and checksum bits.
      EXPECT_EQ(0xF0, s.pStream[1] & 0xF6);
      // The frame length has 13 bits spread over three bytes: 2, 8 and 3 of them. A length of 300
      // has 0, 37 and 4 there, and 37 x 8 + 4 = 300.
      EXPECT_EQ(s.u32Len, ((s.pStream[3] & 3u) << 11) | (s.pStream[4] << 3) | (s.pStream[5] >> 5));
      adts.insert(adts.end(), s.pStream, s.pStream + s.u32Len);
      ++frames;
      ASSERT_EQ(0, HI_MPI_AENC_ReleaseStream(0, &s));
    }
  };
  for (int i = 0; i < 70; ++i) {  // about 2 s of microphone
    int fd = HI_MPI_AI_GetFd(0, 0);
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 20000));
    AUDIO_FRAME_S f{};
    ASSERT_EQ(0, HI_MPI_AI_GetFrame(0, 0, &f, nullptr, 0));
    ASSERT_EQ(0, HI_MPI_AENC_SendFrame(0, &f, nullptr));
    ASSERT_EQ(0, HI_MPI_AI_ReleaseFrame(0, 0, &f, nullptr));
    // Emptying the encoder on every turn keeps finished streams from piling up while the
    // microphone runs.
    ASSERT_NO_FATAL_FAILURE(take(0));
  }
  ASSERT_NO_FATAL_FAILURE(take(2000));  // what the encoder still works on
  EXPECT_GE(frames, 28);  // 70 x 480 / 1024 = 32, less the encoder's delay
  std::string file = TempFile("mic.aac");
  WriteBytes(file, adts);
  // Error output is joined to the result so that a failed check prints what ffprobe complained
  // about.
  std::string out = RunTool("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 " +
                            file + " 2>&1");
  EXPECT_NE(std::string::npos, out.find("codec_name=aac")) << out;
  EXPECT_NE(std::string::npos, out.find("sample_rate=16000")) << out;
  EXPECT_NE(std::string::npos, out.find("channels=1")) << out;

  // Only the registered AAC types; a bad channel number is refused.
  AENC_CHN_ATTR_S other{PT_AAC, 1024, 30, &aac_};
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AENC, EN_ERR_NOT_SUPPORT), HI_MPI_AENC_CreateChn(1, &other));
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AENC, EN_ERR_INVALID_CHNID), HI_MPI_AENC_CreateChn(32, &attr_));
  HI_S32 handle = -1;
  // The encoder type is already registered by CreateAacChannel, and a second registration is
  // refused.
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AENC, EN_ERR_EXIST), HI_MPI_AENC_RegeisterEncoder(&handle, &enc_));
  ASSERT_EQ(0, HI_MPI_AENC_DestroyChn(0));
}

// Encoded frames gather 1024 samples from several 480-sample input frames:
// each is stamped with the time of its own first sample.
TEST_F(MppAudioTest, AacFramesAreStampedFromTheirFirstSample) {
  // The microphone stays off: hand-made frames carry exact times, so the stamps can be compared
  // without tolerance.
  ASSERT_NO_FATAL_FAILURE(CreateAacChannel());
  const HI_U64 t0 = 5000000;  // any start time
  std::vector<int16_t> pcm(480, 100);
  std::vector<HI_U64> stamps;
  for (HI_U32 i = 0; i < 64; ++i) {
    AUDIO_FRAME_S f{AUDIO_BIT_WIDTH_16, AUDIO_SOUND_MODE_MONO, {pcm.data(), nullptr}, t0 + i * 30000, i, 960};
    ASSERT_EQ(0, HI_MPI_AENC_SendFrame(0, &f, nullptr));
    AUDIO_STREAM_S s{};
    // A timeout of 0 ends the loop as soon as nothing is ready. Streams still in the encoder after
    // the last input are not collected, which the lower limit below allows for.
    while (HI_MPI_AENC_GetStream(0, &s, 0) == 0) {
      stamps.push_back(s.u64TimeStamp);
      ASSERT_EQ(0, HI_MPI_AENC_ReleaseStream(0, &s));
    }
  }
  ASSERT_GE(stamps.size(), 20u);  // 64 x 480 / 1024 = 30, less the encoder's delay
  // The second AAC frame, for example, starts at sample 1024. That lies 64 samples into the third
  // input frame, stamped t0 + 60000, so its time is 60000 + 64 x 62.5 = 64000 after t0.
  for (size_t k = 0; k < stamps.size(); ++k) {
    // Sample j of the input is at t0 + j x 62.5 us: frame starts fall on 64 ms.
    EXPECT_EQ(0u, (stamps[k] - t0) % 64000) << k << ": " << stamps[k] - t0;
    if (k > 0) {
      EXPECT_EQ(64000u, stamps[k] - stamps[k - 1]) << k;
    }
  }
  ASSERT_EQ(0, HI_MPI_AENC_DestroyChn(0));
}

TEST_F(MppAudioTest, SpeakerPlaysInOrderAndReportsAFullQueue) {
  AIO_ATTR_S ao = kAio;
  // Four frames hold only 120 ms, so twelve sent without a pause must find the queue full.
  ao.u32FrmNum = 4;
  ASSERT_EQ(0, HI_MPI_AO_SetPubAttr(0, &ao));
  ASSERT_EQ(0, HI_MPI_AO_Enable(0));
  ASSERT_EQ(0, HI_MPI_AO_EnableChn(0, 0));
  // The capture lives in the simulator, not in the test, so earlier sound has to be dropped before
  // the comparison.
  MPP_SIM_ClearSpeakerCapture();
  std::vector<uint8_t> sent;
  int refused = 0;
  for (int i = 0; i < 12; ++i) {
    std::vector<uint8_t> block(960);
    // The pattern wraps at 256 and starts 7 higher in each block, so a lost, doubled or swapped
    // block shows up in the comparison.
    for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<uint8_t>(i * 7 + k);
    AUDIO_FRAME_S f{};
    f.pVirAddr[0] = block.data();
    f.u32Len = 960;
    HI_S32 r = HI_MPI_AO_SendFrame(0, 0, &f, 0);
    if (r == 0) {
      sent.insert(sent.end(), block.begin(), block.end());
    } else {
      EXPECT_EQ(HI_DEF_ERR(HI_ID_AO, EN_ERR_BUF_FULL), r);
      ++refused;
      // The refused block is sent again, so each block is played once and in order, and sent stays
      // the exact expected output.
      ASSERT_EQ(0, HI_MPI_AO_SendFrame(0, 0, &f, -1));  // waiting for room always succeeds
      sent.insert(sent.end(), block.begin(), block.end());
    }
  }
  EXPECT_GT(refused, 0);
  // Only the refused sends count as overflows, not the ones that waited for room.
  EXPECT_EQ(static_cast<uint32_t>(refused), MPP_SIM_GetAoOverflows());
  // Sending returns before the sound is played: the twelve blocks are 11520 bytes and take 360 ms.
  WaitUntil([&] { return MPP_SIM_GetSpeakerCapture().size() >= sent.size(); }, 60, 20);
  EXPECT_EQ(sent, MPP_SIM_GetSpeakerCapture());
  std::ifstream log(Path("/board/log/speaker.pcm"), std::ios::binary);
  std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sent, onDisk);
}

TEST_F(MppAudioTest, CodecDeviceKeepsItsSettingsAndCanFail) {
  int fd = ACODEC_Open();
  ASSERT_GE(fd, 0);
  uint32_t rate = 25, vol = 38, bad = 27;
  EXPECT_EQ(0, ACODEC_Ioctl(fd, ACODEC_SOFT_RESET_CTRL, nullptr));
  EXPECT_EQ(0, ACODEC_Ioctl(fd, ACODEC_SET_I2S1_FS, &rate));
  EXPECT_EQ(0, ACODEC_Ioctl(fd, ACODEC_SET_MIXER_MIC, &vol));
  EXPECT_EQ(-1, ACODEC_Ioctl(fd, ACODEC_SET_I2S1_FS, &bad));
  EXPECT_EQ(-1, ACODEC_Ioctl(fd, 0x1234, &vol));
  EXPECT_EQ(0, ACODEC_Close(fd));
  MPP_SIM_ACODEC_STATE st = MPP_SIM_GetAcodecState();
  // Still 25, so the refused code 27 did not overwrite the accepted rate.
  EXPECT_EQ(25u, st.sampleRateCode);
  EXPECT_EQ(38u, st.micVolume);
  EXPECT_GE(st.resets, 1u);
  MPP_SIM_SetAcodecFault(true);
  EXPECT_EQ(-1, ACODEC_Open());
  // The fault is simulator state that outlives this test object, so it is switched off again for
  // later tests.
  MPP_SIM_SetAcodecFault(false);
}

TEST_F(MppAudioTest, AudioBadInputGivesPlatformCodes) {
  AIO_ATTR_S bad = kAio;
  bad.enSamplerate = static_cast<AUDIO_SAMPLE_RATE_E>(96000);
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AI, EN_ERR_ILLEGAL_PARAM), HI_MPI_AI_SetPubAttr(0, &bad));
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AI, EN_ERR_INVALID_DEVID), HI_MPI_AI_SetPubAttr(1, &kAio));
  // Has to run before StartAi, and it also shows that the two refused calls above stored no
  // attributes.
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AI, EN_ERR_NOT_CONFIG), HI_MPI_AI_Enable(0));
  StartAi();
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AI, EN_ERR_INVALID_CHNID), HI_MPI_AI_GetFd(0, 3));
  AI_CHN_PARAM_S deep{31};
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AI, EN_ERR_ILLEGAL_PARAM), HI_MPI_AI_SetChnParam(0, 0, &deep));
  AUDIO_FRAME_S f{};
  // A sequence number that belongs to no frame taken from the channel.
  f.u32Seq = 999999;
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AI, EN_ERR_ILLEGAL_PARAM), HI_MPI_AI_ReleaseFrame(0, 0, &f, nullptr));
  std::vector<uint8_t> block(960);
  f.pVirAddr[0] = block.data();
  f.u32Len = 960;
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AO, EN_ERR_NOT_PERM), HI_MPI_AO_SendFrame(0, 0, &f, 0));  // output not enabled
  f.pVirAddr[0] = nullptr;
  // The output is still not enabled, so this also fixes the order of the checks: the null pointer
  // is reported first.
  EXPECT_EQ(HI_DEF_ERR(HI_ID_AO, EN_ERR_NULL_PTR), HI_MPI_AO_SendFrame(0, 0, &f, 0));
}

}  // namespace
