// A card that goes away while recording, on the writer's side: a short
// pause rewrites the tail of the same file, a removal continues the
// recording in a backup file seeded from the ring.
#include <gtest/gtest.h>

#include <fstream>

#include "mp4/mp4_fixture.h"

namespace {

const char* kBackup = "F_20190102030405_0.mp4";

FILE* ReOpen(const char* name, FILE* old) {
  if (old != nullptr) std::fclose(old);
  return std::fopen((Mp4Test::s_dir + "/" + name).c_str(), "rb+");
}

class Mp4BackupTest : public Mp4Test {
 protected:
  void SetUp() override {
    Mp4Test::SetUp();
    ASSERT_EQ(MP4_RegFileResetOpen(ReOpen), 0);
    frames_ = Interleave(VideoFrames(300, "4M"), AudioFrames(10, 16000), 16000);
  }
  // Writes the frames [from, to) of the interleaved list (video counted).
  size_t WriteVideo(size_t at, u32 videoFrames, const char* name) {
    u32 v = 0;
    for (; at < frames_.size() && v < videoFrames; ++at) {
      EXPECT_EQ(Write(frames_[at], name), 0) << at;
      v += frames_[at].video ? 1 : 0;
      // The writer task keeps up block by block.
      u32 idx = 0;
      const u32 choice = MP4_FindNeedWriteChannel(65535, &idx);
      if (choice == 1 || choice == 2) MP4_WriteDataToSdCardByIndex(idx);
    }
    return at;
  }
  std::vector<Frame> frames_;
};

TEST_F(Mp4BackupTest, ACardBackAfterAPauseGetsItsTailRewrittenAndPlaysWhole) {
  size_t at = WriteVideo(0, 250, kName);
  ASSERT_EQ(MP4_SetDiskState(kName, 3), 0);
  // What reached the card from frame 100 on is lost with the card's cache.
  const std::string path = FilePath(kName);
  const u32 cut = m_astPacketList[0].aulVideoChunk[100];
  ASSERT_LT(cut, MP4FlushedEnd(&m_astPacketList[0]));
  ASSERT_EQ(RunCmd("truncate -s " + std::to_string(cut) + " '" + path + "' && truncate -s 8M '" + path +
                   "' && echo ok"),
            "ok\n");
  at = WriteVideo(at, 30, kName);
  // Back within a second: rewritten from the key frame at or after frame 80
  // (frame 90), the last 200 frames.
  ASSERT_EQ(MP4_SetDiskState(kName, 0), 0);
  WriteVideo(at, 20, kName);
  ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
  Drain();
  EXPECT_EQ(Probe(path)[0], "h264,300");
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_EQ(MP4_SetDiskState("none.mp4", 0), -1);
}

TEST_F(Mp4BackupTest, ARemovedCardContinuesInABackupFileOfItsOwnFrames) {
  size_t at = WriteVideo(0, 250, kName);
  ASSERT_EQ(MP4_SetDiskState(kName, 2), 0);
  u32 bytes = 0, frames = 0;
  ASSERT_EQ(MP4_GetBackupBufSizeAndFrameNum(kName, &bytes, &frames), 0u);
  EXPECT_EQ(frames, 190u);  // from the key frame 60 (at or after 250 - 200)
  EXPECT_EQ(MP4_StartBackupFile("none.mp4", 1u << 30), 101u);
  ASSERT_EQ(MP4_SetBackupFilename(kName, kBackup), 0);
  ASSERT_EQ(MP4_StartBackupFile(kBackup, 1u << 30), 0u);
  WriteVideo(at, 50, kBackup);
  ASSERT_EQ(MP4_WriteFinish(kBackup, 0), 0);
  Drain();
  ASSERT_EQ(s_closed, std::vector<std::string>{kBackup});
  const std::string path = FilePath(kBackup);
  EXPECT_EQ(Probe(path)[0], "h264,240");
  EXPECT_EQ(DecodeErrors(path), "");
  const std::string file = ReadAll(path);
  EXPECT_EQ(BE32(file, 54634 + 16), 163090u);  // first chunk right behind the header
  EXPECT_EQ(BE32(file, 8570 + 16), 1u);        // the first frame is a key frame
  EXPECT_GE(file.size(), (size_t)bytes);
}

TEST_F(Mp4BackupTest, ABackupNeverStartsWithBytesTheRingOverwrote) {
  // A 6 MiB ring and about 40 KB frames: 200 frames no longer fit in it.
  Init(2, 1, 2);
  ASSERT_EQ(MP4_RegFileOpen([](const char* n) { return std::fopen((s_dir + "/" + n).c_str(), "wb+"); }), 0);
  frames_ = Interleave(VideoFrames(300, "10M"), AudioFrames(10, 16000), 16000);
  WriteVideo(0, 280, kName);
  ASSERT_EQ(MP4_SetDiskState(kName, 2), 0);
  u32 bytes = 0, frames = 0;
  ASSERT_EQ(MP4_GetBackupBufSizeAndFrameNum(kName, &bytes, &frames), 0u);
  EXPECT_LT(frames, 200u);
  EXPECT_LE(bytes, 163090u + H264_GetRingSize());
  ASSERT_EQ(MP4_SetBackupFilename(kName, kBackup), 0);
  ASSERT_EQ(MP4_StartBackupFile(kBackup, 1u << 30), 0u);
  ASSERT_EQ(MP4_WriteFinish(kBackup, 0), 0);
  Drain();
  const std::string path = FilePath(kBackup);
  EXPECT_EQ(Probe(path)[0], "h264," + std::to_string(frames));
  EXPECT_EQ(DecodeErrors(path), "");
}

}  // namespace
