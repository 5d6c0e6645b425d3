// The time-range recombiner over files of the MP4 writer: the virtual file
// is read out and checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "mp4/mp4_dec.h"
#include "mp4/mp4_entry.h"
#include "mp4/mp4_fixture.h"
#include "support/mp4_readers.h"

namespace {

const char* kFirst = "20190102030405_0010.mp4";
const char* kSecond = "20190102030415_0010.mp4";

MP4_S_FILE_SPAN Span(const std::string& path, u32 startMs, u32 endMs) {
  MP4_S_FILE_SPAN s{};
  std::snprintf(s.szPath, sizeof s.szPath, "%s", path.c_str());
  s.ulStartMs = startMs;
  s.ulEndMs = endMs;
  return s;
}

// Reads the whole virtual file in pieces of the given size.
std::string ReadVirtual(const char* name, u32 task, u32 total, u32 piece) {
  std::string out;
  std::vector<u8> buf(piece);
  for (u32 off = 0;;) {
    const i32 n = MP4_RecombineFile(name, off, task, buf.data(), piece);
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    out.append(reinterpret_cast<char*>(buf.data()), n);
    off += n;
  }
  EXPECT_EQ(out.size(), total);
  return out;
}

class Mp4RecombTest : public Mp4Test {
 protected:
  void SetUp() override {
    Mp4Test::SetUp();
    ASSERT_EQ(MP4_DecInit(), 0u);
  }
  // Records ten seconds (300 frames, a key frame every 30, with sound).
  void Record(const char* name) {
    for (const Frame& f : Interleave(VideoFrames(300, ""), AudioFrames(10, 16000), 16000)) {
      ASSERT_EQ(Write(f, name), 0);
    }
    ASSERT_EQ(MP4_WriteFinish(name, 0), 0);
    Drain();
  }
  std::string Dev(const char* name) { return std::string("/mnt/sd/DCIM/200video/") + name; }
  std::string Save(const std::string& data) {
    const std::string path = FilePath("range.mp4");
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
};

TEST_F(Mp4RecombTest, RangeOverTwoFilesPlaysWithTheSelectedFrames) {
  Record(kFirst);
  Record(kSecond);
  // The last 5 s of the first file and the first 5 s of the second. The
  // start at 5 s lies on the key frame 150, so it starts one GOP earlier
  // (frame 120); the second file runs from frame 0 to frame 150.
  const MP4_FILE_LIST list = {Span(Dev(kFirst), 5000, 10000), Span(Dev(kSecond), 0, 5000)};
  u32 total = 0, task = 99;
  ASSERT_EQ(MP4_RecombineStart(&list, "L_20190102030410_10.mp4", &total, &task, 1), 0);
  EXPECT_EQ(task, 0u);
  const std::string path = Save(ReadVirtual("L_20190102030410_10.mp4", task, total, 20480));
  EXPECT_EQ(MP4_RecombineStop("L_20190102030410_10.mp4", task), 0);

  const std::string video = RunCmd("ffprobe -v error -count_packets -select_streams v -show_entries "
                                   "stream=codec_name,nb_read_packets,duration -of csv=p=0 '" + path + "' 2>&1");
  EXPECT_EQ(video, "h264,11.033333,331\n");
  const std::string audio = RunCmd("ffprobe -v error -count_packets -select_streams a -show_entries "
                                   "stream=codec_name,sample_rate,nb_read_packets -of csv=p=0 '" + path + "' 2>&1");
  EXPECT_EQ(audio.substr(0, 10), "aac,16000,") << audio;
  // About 6 s + 5 s of sound at 15.6 frames per second.
  EXPECT_NEAR(std::stoi(audio.substr(10)), 11 * 16000 / 1024, 20) << audio;
  EXPECT_EQ(DecodeErrors(path), "");
  // Each track's ID and its durations in the movie, track and media headers
  // describe the selected frames alone.
  EXPECT_EQ(Mp4ReadersDisagree(path), "");
  // The first picture is the key frame 120 of the first file.
  EXPECT_EQ(RunCmd("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 "
                   "-read_intervals %+#1 '" + path + "'"),
            "I\n");
}

TEST_F(Mp4RecombTest, ReadsOfAnySizeAndSharedTasksSeeTheSameBytes) {
  Record(kFirst);
  Record(kSecond);
  const MP4_FILE_LIST list = {Span(Dev(kFirst), 8000, 10000), Span(Dev(kSecond), 0, 3000)};
  const char* name = "L_20190102030413_5.mp4";
  u32 total = 0, a = 0, b = 0, total2 = 0;
  ASSERT_EQ(MP4_RecombineStart(&list, name, &total, &a, 1), 0);
  ASSERT_EQ(MP4_RecombineStart(&list, name, &total2, &b, 1), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(total, total2);
  // Another range while this one is in use is refused.
  const MP4_FILE_LIST other = {Span(Dev(kFirst), 0, 5000)};
  u32 t3 = 0, len3 = 0;
  EXPECT_EQ(MP4_RecombineStart(&other, "L_20190102030405_5.mp4", &len3, &t3, 1), -1);

  const std::string whole = ReadVirtual(name, a, total, total + 100);
  for (u32 piece : {1u, 7u, 4096u, 163090u}) {
    if (piece < 4096) {
      // Small pieces across the header end and the border of the sources.
      std::vector<u8> buf(piece);
      for (u32 off : {0u, total / 3, total / 2, total - piece}) {
        ASSERT_EQ(MP4_RecombineFile(name, off, b, buf.data(), piece), (i32)piece);
        EXPECT_EQ(0, std::memcmp(buf.data(), whole.data() + off, piece)) << piece << " at " << off;
      }
    } else {
      EXPECT_EQ(ReadVirtual(name, b, total, piece), whole) << piece;
    }
  }
  u8 byte = 0;
  EXPECT_EQ(MP4_RecombineFile(name, total, a, &byte, 1), 0);  // the virtual file ends
  EXPECT_EQ(MP4_RecombineFile("L_other", 0, a, &byte, 1), -1);
  EXPECT_EQ(MP4_RecombineFile(name, 0, 7, &byte, 1), -1);    // a task never started
  EXPECT_EQ(MP4_RecombineStop(name, 10), -1);
  EXPECT_EQ(MP4_RecombineStop("L_other", a), -1);
  EXPECT_EQ(MP4_RecombineStop(name, a), 0);
  EXPECT_EQ(MP4_RecombineStop(name, b), 0);
  // Unused now: another range rebuilds it.
  EXPECT_EQ(MP4_RecombineStart(&other, "L_20190102030405_5.mp4", &len3, &t3, 0), 0);
  const std::string path = Save(ReadVirtual("L_20190102030405_5.mp4", t3, len3, 65536));
  EXPECT_EQ(RunCmd("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + path + "'"), "h264\n");
  EXPECT_EQ(MP4_RecombineStop("L_20190102030405_5.mp4", t3), 0);
}

TEST_F(Mp4RecombTest, UnusableSourcesGiveNoRecombination) {
  Record(kFirst);
  const std::string small = FilePath("small.mp4");
  std::ofstream(small, std::ios::binary) << std::string(10239, 'x');
  const std::string junk = FilePath("junk.mp4");
  std::ofstream(junk, std::ios::binary) << std::string(200000, 'x');
  struct Case {
    const char* what;
    MP4_FILE_LIST list;
  } cases[] = {
      // From 9.5 s the start falls back to the last key frame (270): 30 frames.
      {"fewer than 60 frames", {Span(Dev(kFirst), 9500, 10000)}},
      {"missing file", {Span(Dev("none.mp4"), 0, 5000)}},
      {"file under 10240 bytes", {Span(Dev("small.mp4"), 0, 5000)}},
      {"no ftyp", {Span(Dev("junk.mp4"), 0, 5000)}},
      {"empty list", {}},
  };
  for (const Case& c : cases) {
    u32 total = 0, task = 0;
    EXPECT_EQ(MP4_RecombineStart(&c.list, "L_x", &total, &task, 1), -10000) << c.what;
  }
  u32 total = 0, task = 0;
  EXPECT_EQ(MP4_RecombineStart(nullptr, "L_x", &total, &task, 1), -1);
  // A bad source after a good one ends the list there.
  const MP4_FILE_LIST list = {Span(Dev(kFirst), 0, 4000), Span(Dev("junk.mp4"), 0, 5000)};
  ASSERT_EQ(MP4_RecombineStart(&list, "L_y", &total, &task, 0), 0);
  const std::string path = Save(ReadVirtual("L_y", task, total, 20480));
  EXPECT_EQ(RunCmd("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'"),
            "121\n");
  EXPECT_EQ(MP4_RecombineStop("L_y", task), 0);
}

TEST_F(Mp4RecombTest, FileAtTheWritersFullLimitsIsRead) {
  // 11000 frames with a key frame every 22: 500 key frames, the most the
  // writer describes.
  const char* name = "20190102030405_0400.mp4";
  const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88,
                     0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  for (int i = 0; i < 11000; ++i) {
    Bytes f = i % 22 == 0 ? sps : Bytes();
    f.insert(f.end(), {0, 0, 0, 1, (u8)(i % 22 == 0 ? 0x65 : 0x41), 0x55, 0x66, 0x77});
    ASSERT_EQ(Write({true, f}, name), 0) << i;
  }
  ASSERT_EQ(MP4_WriteFinish(name, 0), 0);
  Drain();
  const MP4_FILE_LIST list = {Span(Dev(name), 0, 400000)};
  u32 total = 0, task = 0;
  ASSERT_EQ(MP4_RecombineStart(&list, "L_full", &total, &task, 1), 0);
  const std::string v = ReadVirtual("L_full", task, total, 1 << 20);
  EXPECT_EQ(BE32(v, 546), 24u);          // stts: one run of equal durations
  EXPECT_EQ(BE32(v, 562), 11000u);
  EXPECT_EQ(BE32(v, 570), 16u + 4 * 500);  // stss with 500 entries
  EXPECT_EQ(BE32(v, 570 + 12), 500u);
  EXPECT_EQ(BE32(v, 570 + 16 + 4 * 499), 10979u);
  EXPECT_EQ(total, v.size());
  EXPECT_EQ(RunCmd("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                   Save(v) + "'"),
            "11000\n");
}

TEST(Mp4FrameByTimeTest, SpansStartOnTheKeyFrameBeforeAndStopRoundedUp) {
  MP4_S_FRAME_INDEX x;
  x.ulFrameRate = 30;
  x.aulKey = {1, 31, 61};
  x.ulVideoFrames = 90;
  struct {
    u32 ms, start, stop;
  } cases[] = {
      {0, 0, 0},
      {500, 0, 15},      // mid-GOP: the key frame before
      {1000, 0, 30},     // exactly on key frame 30: one GOP earlier
      {1100, 30, 33},
      {1001, 0, 31},     // frame 30 again; the stop rounds 30.03 up
      {2500, 60, 75},    // after the last key frame: that key frame
      {9000, 60, 89},    // past the end: the last frame
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MP4FindVideoStartFrameNoByTime(x, c.ms), c.start) << c.ms;
    EXPECT_EQ(MP4FindVideoStopFrameNoByTime(x, c.ms), c.stop) << c.ms;
  }
  // Frame times are exact: one minute at 30 fps is frame 1800, not 60000/33.
  MP4_S_FRAME_INDEX y;
  y.ulFrameRate = 30;
  y.ulVideoFrames = 12000;
  EXPECT_EQ(MP4FindVideoStartFrameNoByTime(y, 60000), 1800u);
  EXPECT_EQ(MP4FindVideoStopFrameNoByTime(y, 60000), 1800u);
  // First key frame later than the span start.
  y.aulKey = {11};
  EXPECT_EQ(MP4FindVideoStartFrameNoByTime(y, 0), 10u);
  y.ulVideoFrames = 0;
  EXPECT_EQ(MP4FindVideoStartFrameNoByTime(y, 5000), 0u);
  // A file whose frames were dropped: its frames start by their durations
  // (frame 2 lasts 10 periods), not one period apart.
  MP4_S_FRAME_INDEX z;
  z.ulFrameRate = 30;
  z.ulVideoFrames = 6;
  z.aulStartMs = {0, 33, 66, 400, 433, 466};
  EXPECT_EQ(MP4FindVideoStartFrameNoByTime(z, 410), 3u);
  EXPECT_EQ(MP4FindVideoStopFrameNoByTime(z, 410), 4u);
  EXPECT_EQ(MP4FindVideoStopFrameNoByTime(z, 200), 3u);
}

TEST(Mp4FrameByTimeTest, AudioFramesAroundAnOffset) {
  MP4_S_FRAME_INDEX x;
  EXPECT_EQ(MP4FindAudioFrameNoByOffset(x, 100, 1), (u32)MP4_NO_AUDIO);
  x.aulAudioOffset = {100, 200, 300};
  struct {
    u32 off, first, last;
  } cases[] = {
      {50, 0, MP4_NO_AUDIO_FRAME},
      {150, 1, 0},
      {250, 2, 1},
      {350, MP4_NO_AUDIO_FRAME, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MP4FindAudioFrameNoByOffset(x, c.off, 1), c.first) << c.off;
    EXPECT_EQ(MP4FindAudioFrameNoByOffset(x, c.off, 0), c.last) << c.off;
  }
}

}  // namespace
