// The write-behind ring and the writer task's choices, on the ring alone and
// with the record and writer tasks running side by side.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "mp4/mp4_entry.h"
#include "mp4/mp4_fixture.h"
#include "mp4/mp4_writer_task.h"
#include "platform/sim_card.h"

namespace {

const u32 H = MP4_HEADER_AREA;
const u32 kBlock = MP4_FLUSH_BLOCK;

// A ring of its own over a temporary file, positioned as for a new file.
struct TestRing {
  std::vector<u8> buf;
  MP4_S_RING r{};
  FILE* fp;
  TestRing() : buf(H + H264_GetRingSize()), fp(std::tmpfile()) {
    r.pucBuf = buf.data();
    r.fp = fp;
    r.d_write = r.d_offset = r.d_buflen = MP4_HEADER_LEN;
    for (u32 i = 0; i < MP4_HEADER_LEN; ++i) buf[i] = (u8)(i * 7);
  }
  ~TestRing() { std::fclose(fp); }
  std::string File() {
    std::fflush(fp);
    std::string s;
    std::rewind(fp);
    char b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof(b), fp)) > 0) s.append(b, n);
    return s;
  }
};

TEST_F(Mp4Test, RingWrapsAtRFirstAndAtHPlusRAfterwards) {
  Init(1, 1, 2);
  const u32 R = H264_GetRingSize();
  TestRing t;
  std::string expected(reinterpret_cast<const char*>(t.buf.data()), MP4_HEADER_LEN);
  u32 seed = 1;
  auto append = [&](u32 n) {
    std::vector<u8> d(n);
    for (u8& c : d) c = (u8)(seed = seed * 1103515245 + 12345) >> 16;
    ASSERT_EQ(H264_RingAppend(&t.r, d.data(), n), 0);
    expected.append(reinterpret_cast<const char*>(d.data()), n);
  };
  auto drain = [&] {
    u32 w = 0;
    while (H264_FlushData(&t.r, 0, &w) == 2) {
    }
  };
  // Exactly the rest of the first pass: the write position goes to H, not R.
  append(R - t.r.d_write - 4 * kBlock);
  drain();
  append(4 * kBlock);
  EXPECT_EQ(t.r.d_write, H);
  drain();
  EXPECT_EQ(t.r.d_read, H);  // the first pass ended at R
  // The second pass wraps at H + R.
  for (int i = 0; i < 150; ++i) {
    append(kBlock / 3 + 17);
    drain();
  }
  EXPECT_GT(t.r.d_offset, 2 * R);
  EXPECT_LT(t.r.d_write, H + R);
  // Finish: what the file holds is exactly what was appended.
  u32 w = 0;
  i32 res;
  while ((res = H264_FlushData(&t.r, 1, &w)) == 2) {
  }
  EXPECT_EQ(res, 0);
  EXPECT_EQ(t.r.d_buflen, 0u);
  EXPECT_TRUE(t.File() == expected);
  EXPECT_EQ(H264_RingAppend(nullptr, t.buf.data(), 1), -1);
  EXPECT_EQ(H264_RingAppend(&t.r, nullptr, 1), -1);
  EXPECT_EQ(H264_RingAppend(&t.r, t.buf.data(), 0), -1);
}

TEST_F(Mp4Test, FinishingFlushEndsThePassAtROrHPlusR) {
  Init(1, 1, 2);
  const u32 R = H264_GetRingSize();
  struct Case {
    const char* what;
    u32 read, write, pending;
    u32 written;  // by one finishing call
    u32 readAfter;
    i32 result;
  } cases[] = {
      // First pass: the read position is a multiple of 256 KiB, the pass ends at R.
      {"first pass wrapped", R - kBlock, H + 100, kBlock + 100, kBlock, H, 2},
      // Later passes: read at H + k x 256 KiB, the pass ends at H + R.
      {"later pass wrapped", H + R - kBlock, H + 50, kBlock + 50, kBlock, H, 2},
      {"read before write", H + kBlock, H + kBlock + 300, 300, 300, H + kBlock + 300, 0},
      {"more than a block ahead", H, H + 3 * kBlock, 3 * kBlock, kBlock, H + kBlock, 2},
      {"nothing pending", H + 5, H + 5, 0, 0, H + 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRing t;
    t.r.d_read = c.read;
    t.r.d_write = c.write;
    t.r.d_buflen = c.pending;
    t.r.d_offset = 3 * R;
    u32 w = 99;
    EXPECT_EQ(H264_FlushData(&t.r, 1, &w), c.result);
    EXPECT_EQ(w, c.written);
    EXPECT_EQ(t.r.d_read, c.readAfter);
    EXPECT_EQ(t.r.d_buflen, c.pending - c.written);
  }
  // Not finishing: less than a block pending writes nothing.
  TestRing t;
  u32 w = 99;
  t.r.d_buflen = kBlock - 1;
  EXPECT_EQ(H264_FlushData(&t.r, 0, &w), 1);
  EXPECT_EQ(w, 0u);
  t.r.d_buflen = kBlock;
  t.r.fp = nullptr;
  EXPECT_EQ(H264_FlushData(&t.r, 0, &w), -1);
}

// Sets a channel up as the writer task sees it.
void Channel(u32 i, u32 state, u32 disk, u32 err, u32 pending, FILE* fp) {
  MP4_S_PACKET_INFO& p = m_astPacketList[i];
  p.ulPacketState = state;
  p.enDiskState = disk;
  p.enWriteErrFlag = err;
  p.stRing.d_buflen = pending;
  p.fp = p.stRing.fp = fp;
}

TEST_F(Mp4Test, WriterTaskChoosesCloseFullestAndPreferred) {
  const u32 R = H264_GetRingSize();
  const u32 MiB = 0x100000;
  FILE* fp = std::tmpfile();
  struct Case {
    const char* what;
    u32 s0, d0, p0;
    u32 s1, d1, p1;
    u32 preferred;
    u32 result, index;
  } cases[] = {
      {"both finishing: the later first", 3, 0, 5 * MiB, 3, 0, 5 * MiB, 0, 0, 1},
      {"disk state 1 closes a writing channel", 1, 1, 0, 0, 0, 0, 65535, 0, 0},
      {"nothing to do", 0, 0, 0, 1, 0, 0, 65535, 3, 0},
      {"one closing, nothing else", 4, 0, 0, 1, 0, 0, 65535, 0, 0},
      {"no preferred, above R/4", 1, 0, R / 4 + 1, 1, 0, MiB, 65535, 1, 0},
      {"no preferred, below R/4", 1, 0, MiB, 1, 0, 2 * MiB, 65535, 2, 1},
      {"no preferred, closing waits behind R/4", 1, 0, R / 4 + 1, 3, 0, 0, 65535, 1, 0},
      {"no preferred, closing first below R/4", 1, 0, MiB, 3, 0, 0, 65535, 0, 1},
      {"equal lengths: the later", 1, 0, 2 * MiB, 1, 0, 2 * MiB, 65535, 2, 1},
      {"preferred with over 1 MiB", 1, 0, 2 * MiB, 1, 0, 3 * MiB, 0, 1, 0},
      {"preferred paused", 1, 3, 2 * MiB, 1, 0, 3 * MiB, 0, 2, 1},
      {"preferred small, fullest above R/4", 1, 0, MiB / 2, 1, 0, R / 4 + 1, 0, 1, 1},
      {"preferred small, fullest below R/4", 1, 0, MiB / 2, 1, 0, MiB, 0, 2, 1},
      {"closing before preferred below 2R/3", 1, 0, 2 * MiB, 3, 0, 0, 0, 0, 1},
      {"above 2R/3: the fullest", 1, 0, 2 * MiB, 1, 0, R * 2 / 3 + 1, 0, 1, 1},
      {"above 2R/3: the preferred when it is too", 1, 0, R * 2 / 3 + 2, 1, 0, R * 2 / 3 + 3, 0, 1, 0},
      {"card gone: skipped", 1, 2, 3 * MiB, 0, 0, 0, 65535, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Channel(0, c.s0, c.d0, 0, c.p0, fp);
    Channel(1, c.s1, c.d1, 0, c.p1, fp);
    u32 idx = 77;
    EXPECT_EQ(MP4_FindNeedWriteChannel(c.preferred, &idx), c.result);
    if (c.result != 3) {
      EXPECT_EQ(idx, c.index);
    }
  }
  Channel(0, 0, 0, 0, 0, nullptr);
  Channel(1, 0, 0, 0, 0, nullptr);
  std::fclose(fp);
}

// SPS, PPS and a 3-byte slice.
const Bytes kSmallKeyFrame = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x88, 0x88, 0, 0,
                              0, 1, 0x68, 0x11, 0, 0, 0, 1, 0x65, 0x55, 0x66};

TEST_F(Mp4Test, StalledVideoIntakeSetsErrorFlag115) {
  ASSERT_EQ(Write({true, kSmallKeyFrame}, "a.mp4"), 0);
  u32 idx;
  // The first pass sees the key frame's bytes; 2000 more without growth.
  for (int i = 0; i < 2002; ++i) {
    MP4_FindNeedWriteChannel(65535, &idx);
  }
  EXPECT_EQ(m_astPacketList[0].enWriteErrFlag, (u32)MP4_ERR_STALLED);
  EXPECT_EQ(Write({true, Bytes{0, 0, 0, 1, 0x41, 0x55}}, "a.mp4"), 115);
}

// The writer task waits up to MP4_WRITER_IDLE_MS for work while its rings
// hold less than a block: a stall is still found after about 2 s, never
// sooner.
TEST_F(Mp4Test, StalledIntakeIsFoundAfterTwoSecondsAtTheIdlePace) {
  ASSERT_EQ(Write({true, kSmallKeyFrame}, "a.mp4"), 0);
  u32 idx;
  MP4_FindNeedWriteChannel(65535, &idx);  // sees the key frame's bytes
  const auto start = std::chrono::steady_clock::now();
  auto waited = [&] { return std::chrono::steady_clock::now() - start; };
  while (m_astPacketList[0].enWriteErrFlag != MP4_ERR_STALLED && waited() < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(MP4_WRITER_IDLE_MS));  // no wake-up came
    MP4_FindNeedWriteChannel(65535, &idx);
  }
  EXPECT_EQ(m_astPacketList[0].enWriteErrFlag, (u32)MP4_ERR_STALLED);
  EXPECT_GE(waited(), std::chrono::milliseconds(2000));
  EXPECT_LT(waited(), std::chrono::seconds(10));
}

// A slow card makes every write pass long; that is no pause: 25 passes
// writing a block each are 25 passes, however long the card took.
TEST_F(Mp4Test, SlowCardWritesDoNotCountAsStalledIntake) {
  Bytes key = kSmallKeyFrame;
  key.resize(key.size() + kBlock, 0x55);  // one block of slice bytes
  for (int i = 0; i < 26; ++i) ASSERT_EQ(Write({true, key}, "a.mp4"), 0);
  ASSERT_EQ(SIM_CardSetFault("slow_ms", 100), 0);
  u32 idx;
  for (int i = 0; i < 25; ++i) {
    ASSERT_NE(MP4_FindNeedWriteChannel(65535, &idx), 3u);
    ASSERT_EQ(MP4_WriteDataToSdCardByIndex(idx), 0u);
  }
  EXPECT_EQ(m_astPacketList[0].enWriteErrFlag, (u32)MP4_ERR_NONE);
  ASSERT_EQ(SIM_CardSetFault("slow_ms", 0), 0);
}

TEST_F(Mp4Test, RecordAndWriterTasksSideBySideKeepThePayloadExact) {
  Init(2, 1, 2);  // 6 MiB rings: the file wraps the ring
  // Two runs of the same closed GOPs: a valid stream of 20 s.
  const std::vector<Bytes> gop = VideoFrames(300, "8M");
  std::vector<Bytes> video = gop;
  video.insert(video.end(), gop.begin(), gop.end());
  const std::vector<Frame> frames = Interleave(video, AudioFrames(20, 16000), 16000);
  std::atomic<bool> done{false};
  std::thread writer(
      [&] { RunWriterTask([&] { return done && m_astPacketList[0].ulPacketState == MP4_PACKET_FREE; }); });
  int refused = 0;
  for (const Frame& f : frames) {
    i32 r;
    while ((r = Write(f, kName)) == 106) {
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(r == 0 || r == 105) << r << " refused " << refused << " pending " << m_astPacketList[0].stRing.d_buflen << " frames " << m_astPacketList[0].ulVideoFrames;
  }
  ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
  done = true;
  writer.join();
  ASSERT_EQ(s_closed.size(), 1u);
  const std::string path = FilePath(kName);
  const std::string file = ReadAll(path);
  const Bytes expected = ExpectedPayload(frames);
  ASSERT_GT(expected.size(), 2u * H264_GetRingSize());
  ASSERT_EQ(file.size(), 163090 + expected.size() + 16);
  EXPECT_TRUE(std::memcmp(file.data() + 163090, expected.data(), expected.size()) == 0);
  const std::vector<std::string> streams = Probe(path);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0], "h264,600");
  EXPECT_EQ(DecodeErrors(path), "");
}

// A power cut two header refreshes (40 MiB of video) and a little more into
// a file: the header describes the frames up to the last refresh, and the
// repair finds every frame that reached the file whole, also those after it.
TEST_F(Mp4Test, PowerCutKeepsEveryFrameThatReachedTheFile) {
  const std::vector<Bytes> gop = VideoFrames(300, "8M");
  const std::string path = FilePath(kName);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The recorder: frames in, blocks out, until the power goes.
    close(fds[0]);
    u64 mark = 0;
    int refreshes = 0;
    int after = 0;
    u32 counts[2] = {0, 0};  // described by the header, whole in the file
    for (int rep = 0; rep < 20; ++rep) {
      for (const Bytes& v : gop) {
        if (Write({true, v}, kName) != 0) _exit(2);
        while (m_astPacketList[0].stRing.d_buflen > 4 * kBlock) {
          MP4_WriteDataToSdCardByIndex(0);
        }
        const MP4_S_PACKET_INFO& p = m_astPacketList[0];
        if (p.ullRefreshMark != mark) {
          mark = p.ullRefreshMark;
          ++refreshes;
          // What the refreshed header in the file describes (read alone:
          // the file is tens of MiB by now).
          std::ifstream in(path, std::ios::binary);
          std::string f(10614 + 20, '\0');
          in.read(&f[0], (std::streamsize)f.size());
          counts[0] = BE32(f, 10614 + 16);
        }
        if (refreshes == 2 && ++after == 40) {
          // Frames whose bytes and record are in the file.
          while (counts[1] < p.ulVideoFrames &&
                 p.aulVideoChunk[counts[1]] + p.aulVideoSize[counts[1]] + 16 <= MP4FlushedEnd(&p)) {
            ++counts[1];
          }
          if (write(fds[1], counts, sizeof(counts)) != (ssize_t)sizeof(counts)) _exit(3);
          raise(SIGKILL);
        }
      }
    }
    _exit(4);
  }
  close(fds[1]);
  u32 counts[2] = {0, 0};
  const ssize_t n = read(fds[0], counts, sizeof(counts));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(n, (ssize_t)sizeof(counts));
  ASSERT_GT(counts[0], 300u);
  ASSERT_GT(counts[1], counts[0]);
  // As the power left it: the header's frames play.
  std::vector<std::string> streams = Probe(path);
  ASSERT_GE(streams.size(), 1u);
  EXPECT_EQ(streams[0], "h264," + std::to_string(counts[0]));
  EXPECT_EQ(DecodeErrors(path), "");
  // Repaired: every whole frame, and a box structure to the file's end.
  FILE* f = std::fopen(path.c_str(), "rb+");
  ASSERT_NE(f, nullptr);
  u32 seconds = 0;
  ASSERT_EQ(MP4_RepairFile(f, kName, &seconds), 0);
  const long dataEnd = std::ftell(f);
  std::fclose(f);
  EXPECT_EQ(seconds, counts[1] / 30);
  streams = Probe(path);
  ASSERT_GE(streams.size(), 1u);
  EXPECT_EQ(streams[0], "h264," + std::to_string(counts[1]));
  EXPECT_EQ(DecodeErrors(path), "");
  const auto boxes = WalkBoxes(path);
  ASSERT_EQ(boxes.count("free"), 1u);
  EXPECT_EQ(boxes.at("free").offset, (u32)dataEnd);
  EXPECT_EQ((u64)boxes.at("free").offset + boxes.at("free").size, ReadAll(path).size());
}

}  // namespace
