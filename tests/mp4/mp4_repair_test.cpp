// A recording a power loss cut off, repaired from what reached the card:
// every whole frame of its own, none of what the reused file held before;
// and frames that last until the next one was taken, so that dropped frames
// keep the video in step with the sound, in the written file and the
// repaired one alike.
#include <gtest/gtest.h>

#include <cstring>

#include "mp4/mp4_entry.h"
#include "mp4/mp4_fixture.h"

namespace {

const char* kOld = "20190102030305_0.mp4";

class Mp4RepairTest : public Mp4Test {
 protected:
  // Writes frames [at, at + n) and lets the writer task write every whole
  // block, as it keeps up while recording.
  static void WriteBlocks(const std::vector<Frame>& frames, const std::string& name, const std::vector<u64>& times = {}) {
    for (size_t i = 0; i < frames.size(); ++i) {
      MP4_S_FRAME_INFO info{};
      info.bVideo = frames[i].video ? 1 : 0;
      info.ulFrameRate = frames[i].video ? 30 : 0;
      info.ulSize = (u32)frames[i].data.size();
      info.usWidth = 640;
      info.usHeight = 360;
      info.pucData = frames[i].data.data();
      info.ullTimeUs = i < times.size() ? times[i] : 0;
      ASSERT_EQ(MP4_WriteFile(&info, name.c_str()), 0) << i;
      while (m_astPacketList[0].stRing.d_buflen >= 0x40000) MP4_WriteDataToSdCardByIndex(0);
    }
  }
  // The file kName as the pool hands it out after an older recording (of
  // these frames, closed) held it: the new recording writes over it.
  void ReusedPoolFile(const std::vector<Frame>& frames) {
    WriteBlocks(frames, kOld);
    ASSERT_EQ(MP4_WriteFinish(kOld, 0), 0);
    Drain();
    ASSERT_EQ(RunCmd("mv '" + FilePath(kOld) + "' '" + FilePath(kName) + "' && echo ok"), "ok\n");
    ASSERT_EQ(MP4_RegFileOpen([](const char* n) { return std::fopen((s_dir + "/" + n).c_str(), "rb+"); }), 0);
  }
  // The file as the card holds it now (what a power cut would leave).
  std::string Snapshot(const std::string& name) {
    const std::string copy = FilePath("cut.mp4");
    EXPECT_EQ(RunCmd("cp '" + FilePath(name) + "' '" + copy + "' && echo ok"), "ok\n");
    return copy;
  }
  // Frames of channel 0 whose bytes and record reached the file.
  static void WholeInFile(u32* video, u32* audio) {
    const MP4_S_PACKET_INFO& p = m_astPacketList[0];
    const u32 end = MP4FlushedEnd(&p);
    *video = *audio = 0;
    while (*video < p.ulVideoFrames && p.aulVideoChunk[*video] + p.aulVideoSize[*video] + 16 <= end) ++*video;
    while (*audio < p.ulAudioFrames && p.aulAudioChunk[*audio] + p.aulAudioSize[*audio] + 16 <= end) ++*audio;
  }
  static u32 Repair(const std::string& path, const std::string& name, u32* seconds) {
    FILE* f = std::fopen(path.c_str(), "rb+");
    if (f == nullptr) return 99;
    const i32 rc = MP4_RepairFile(f, name.c_str(), seconds);
    std::fclose(f);
    return (u32)rc;
  }
  // "duration count" of the video stream as ffprobe reads it.
  static std::string VideoDuration(const std::string& path) {
    return RunCmd("ffprobe -v error -select_streams v -count_packets -show_entries stream=duration,nb_read_packets "
                  "-of csv=p=0 '" + path + "'");
  }
};

// The pool file held an older recording; the new one is cut off half-way
// through the old one's data.
TEST_F(Mp4RepairTest, ARepairKeepsEveryWholeFrameOfItsOwnRecordingAndNothingOfTheOlder) {
  const std::vector<Frame> frames = Interleave(VideoFrames(300, "6M"), AudioFrames(10, 16000), 16000);
  ASSERT_NO_FATAL_FAILURE(ReusedPoolFile(frames));
  WriteBlocks({frames.begin(), frames.begin() + (long)frames.size() / 2}, kName);
  u32 video = 0, audio = 0;
  WholeInFile(&video, &audio);
  ASSERT_GT(video, 100u);
  ASSERT_LT(video, m_astPacketList[0].ulVideoFrames);  // the last frame is in the file only in part
  const std::string cut = Snapshot(kName);
  u32 seconds = 0;
  ASSERT_EQ(Repair(cut, kName, &seconds), 0u);
  EXPECT_EQ(seconds, video / 30);
  const std::vector<std::string> streams = Probe(cut);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0], "h264," + std::to_string(video));
  EXPECT_EQ(streams[1], "aac,16000,1," + std::to_string(audio));
  EXPECT_EQ(DecodeErrors(cut), "");
  // The old recording's name does not claim the new one's frames.
  const std::string again = Snapshot(kName);
  EXPECT_EQ(Repair(again, kOld, &seconds), (u32)-1);
}

// Nothing of the recording reached the card: a file whose first block was
// never written, and one that is no recording of this writer at all.
TEST_F(Mp4RepairTest, AFileWithoutAFrameOfTheRecordingIsNotRepaired) {
  const std::vector<Frame> frames = Interleave(VideoFrames(60, ""), AudioFrames(2, 16000), 16000);
  ASSERT_NO_FATAL_FAILURE(ReusedPoolFile(frames));
  // The new recording's first frame: its file holds the old one's bytes
  // but for the start of the header, which says no duration yet.
  ASSERT_EQ(Write(frames[0], kName), 0);
  const std::string cut = Snapshot(kName);
  u32 seconds = 0;
  EXPECT_EQ(Repair(cut, kName, &seconds), (u32)-1);
  EXPECT_EQ(MP4_GetFileDuration("/mnt/sd/DCIM/200video/cut.mp4"), 0);
  EXPECT_EQ(RunCmd("head -c 300000 /dev/urandom > '" + cut + "' && echo ok"), "ok\n");
  EXPECT_EQ(Repair(cut, kName, &seconds), (u32)-1);
}

// Nine frames dropped before the writer after frame 149: that frame lasts
// ten periods. A step of the clock (frame 200 taken a minute "later") is no
// drop. In time-lapse every frame lasts one period whatever the times.
TEST_F(Mp4RepairTest, FramesLastUntilTheNextOneWasTakenInTheFileAndItsRepair) {
  const std::vector<Bytes> video = VideoFrames(300, "");
  std::vector<Frame> frames;
  std::vector<u64> times;
  u64 t = 5000000;
  for (size_t i = 0; i < video.size(); ++i) {
    frames.push_back({true, video[i]});
    times.push_back(t);
    t += i == 149 ? 10 * 33333 : i == 199 ? 60000000 : 33333;
  }
  struct {
    u32 lapse;
    const char* stts;  // runs {count, delta}
    const char* duration;
  } cases[] = {{0, "3 149 1000 1 10000 150 1000", "10.300000,300\n"}, {1, "1 300 1000", "10.000000,300\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lapse);
    MP4_SetFrmRateType(c.lapse);
    WriteBlocks(frames, kName, times);
    // Every byte on the card, the header still as the file started.
    u32 written = 0;
    while (H264_FlushData(&m_astPacketList[0].stRing, 1, &written) == 2) {
    }
    const std::string cut = Snapshot(kName);
    ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
    Drain();
    u32 seconds = 0;
    ASSERT_EQ(Repair(cut, kName, &seconds), 0u);
    for (const std::string& path : {FilePath(kName), cut}) {
      SCOPED_TRACE(path);
      const std::string f = ReadAll(path);
      std::string runs = std::to_string(BE32(f, 546 + 12));
      for (u32 i = 0; i < 2 * BE32(f, 546 + 12); ++i) runs += " " + std::to_string(BE32(f, 546 + 16 + 4 * i));
      EXPECT_EQ(runs, c.stts);
      EXPECT_EQ(VideoDuration(path), c.duration);
      EXPECT_EQ(DecodeErrors(path), "");
    }
    s_closed.clear();
  }
  MP4_SetFrmRateType(0);
}

}  // namespace
