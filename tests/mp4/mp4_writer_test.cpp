// The MP4 writer end to end: real H.264 and AAC through the writer and its
// ring into files that ffprobe and ffmpeg read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mp4/mp4_fixture.h"
#include "support/mp4_readers.h"

namespace {


// A synthetic access unit: units given as {type byte, body length}.
Bytes Au(std::initializer_list<std::pair<u8, u32>> units, bool threeByteCodes = false) {
  Bytes out;
  u8 fill = 0x40;
  for (const auto& u : units) {
    // Byte by byte: GCC 12 at -O3 takes a short list inserted into a
    // growing vector for an overflow.
    if (!threeByteCodes || out.empty()) out.push_back(0);
    for (u8 b : {0, 0, 1}) out.push_back(b);
    out.push_back(u.first);
    if (u.first == 0x67) {
      // SPS: profile 66, constraints, level 30, then filler.
      for (u8 b : {0x42, 0xC0, 0x1E}) out.push_back(b);
      if (u.second > 4) out.insert(out.end(), u.second - 4, 0x88);
    } else if (u.second > 1) {
      // Filled in place: bodies run to 100 kB and byte-wise growth is slow.
      const size_t at = out.size();
      out.resize(at + u.second - 1);
      u8* body = out.data() + at;
      for (u32 i = 0; i + 1 < u.second; ++i) body[i] = fill++ | 0x40;
    }
  }
  return out;
}

Bytes KeyFrame(u32 sliceLen = 50) { return Au({{0x67, 10}, {0x68, 4}, {0x65, sliceLen}}); }
Bytes PFrame(u32 sliceLen = 30) { return Au({{0x41, sliceLen}}); }

TEST_F(Mp4Test, RecordsThreeHundredFramesThatFfprobeReadsBack) {
  const std::vector<Bytes> video = VideoFrames(300, "");
  const std::vector<Bytes> audio = AudioFrames(10, 16000);
  ASSERT_EQ(video.size(), 300u);
  ASSERT_GT(audio.size(), 150u);
  const std::vector<Frame> frames = Interleave(video, audio, 16000);
  const u64 writtenBefore = MP4_GetAllWriteLen();
  for (const Frame& f : frames) {
    ASSERT_EQ(Write(f, kName), 0);
  }
  ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
  Drain();
  ASSERT_EQ(s_closed, std::vector<std::string>{kName});
  EXPECT_EQ(m_astPacketList[0].ulPacketState, (u32)MP4_PACKET_FREE);

  const std::string path = FilePath(kName);
  const std::vector<std::string> streams = Probe(path);
  ASSERT_EQ(streams.size(), 2u) << RunCmd("ffprobe -v error '" + path + "' 2>&1");
  EXPECT_EQ(streams[0], "h264,300");
  EXPECT_EQ(streams[1], "aac,16000,1," + std::to_string(audio.size()));
  EXPECT_EQ(DecodeErrors(path), "");

  // The first chunk starts right behind the fixed header, and the payload is
  // the frames' bytes in the order they were handed in, each with the
  // writer's record behind it; a free box of 16 bytes ends the file (it
  // grew as it was written).
  const std::string file = ReadAll(path);
  EXPECT_EQ(BE32(file, 54634 + 16), 163090u);
  EXPECT_EQ(RunCmd("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 -read_intervals %+#1 '" +
                   path + "'"),
            "163090\n");
  const Bytes expected = ExpectedPayload(frames);
  ASSERT_EQ(file.size(), 163090 + expected.size() + 16);
  EXPECT_TRUE(std::memcmp(file.data() + 163090, expected.data(), expected.size()) == 0);
  EXPECT_EQ(BE32(file, 163082), expected.size() + 8);
  EXPECT_EQ(file.substr(163090 + expected.size(), 8), std::string("\0\0\0\x10" "free", 8));
  EXPECT_EQ(MP4_GetAllWriteLen() - writtenBefore, file.size() - 16);
}

// A recording in a pre-allocated pool file: the file keeps its size, a free
// box runs from mdat's end to the file's end, and the length trailer the
// close callback writes into the file's last 8 bytes (the mark "ZZZZ" and
// the data length the stream was left at) sits inside that box, so that
// every reader takes the file whole.
TEST_F(Mp4Test, APoolFileKeepsItsSizeAndItsTrailerSitsInAFreeBox) {
  const u32 kPool = 8u << 20;
  ASSERT_EQ(MP4_RegFileOpen([](const char* n) {
              FILE* f = std::fopen((s_dir + "/" + n).c_str(), "wb+");
              if (f != nullptr && ftruncate(fileno(f), kPool) != 0) std::fclose(f), f = nullptr;
              return f;
            }),
            0);
  ASSERT_EQ(MP4_RegFileClose([](const char* n, FILE* f) {
              const u32 len = (u32)std::ftell(f);
              const u8 trailer[8] = {'Z', 'Z', 'Z', 'Z', (u8)len, (u8)(len >> 8), (u8)(len >> 16), (u8)(len >> 24)};
              std::fseek(f, (long)kPool - 8, SEEK_SET);
              std::fwrite(trailer, 1, 8, f);
              s_closed.push_back(n);
              return std::fclose(f) == 0 ? 0 : -1;
            }),
            0);
  const std::vector<Frame> frames = Interleave(VideoFrames(300, ""), AudioFrames(10, 16000), 16000);
  for (const Frame& f : frames) ASSERT_EQ(Write(f, kName), 0);
  ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
  Drain();
  ASSERT_EQ(s_closed.size(), 1u);
  const std::string path = FilePath(kName);
  const std::string file = ReadAll(path);
  ASSERT_EQ(file.size(), kPool);
  const auto boxes = WalkBoxes(path);
  ASSERT_EQ(boxes.count("free"), 1u);
  const u32 dataEnd = boxes.at("mdat").offset + boxes.at("mdat").size;
  EXPECT_EQ(boxes.at("free").offset, dataEnd);
  EXPECT_EQ(boxes.at("free").offset + boxes.at("free").size, kPool);
  EXPECT_EQ(file.substr(kPool - 8, 4), "ZZZZ");
  EXPECT_EQ((u8)file[kPool - 4] | (u8)file[kPool - 3] << 8 | (u8)file[kPool - 2] << 16 | (u32)(u8)file[kPool - 1] << 24,
            dataEnd);
  EXPECT_EQ(Mp4ReadersDisagree(path), "");
  EXPECT_EQ(DecodeErrors(path), "");
}

TEST_F(Mp4Test, HeaderBoxesSitAtTheirFixedOffsets) {
  const std::vector<Frame> frames = Interleave(VideoFrames(300, ""), AudioFrames(10, 16000), 16000);
  for (size_t i = 0; i < 40; ++i) {
    ASSERT_EQ(Write(frames[i], kName), 0);
  }
  ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
  Drain();
  const std::string path = FilePath(kName);
  const auto boxes = WalkBoxes(path);
  struct Want {
    const char* path;
    u32 offset;
    u32 size;
  } want[] = {
      {"ftyp", 0, 32}, {"moov", 32, 163050}, {"moov/mvhd", 40, 108}, {"moov/trak", 148, 98502},
      {"moov/trak/tkhd", 156, 92}, {"moov/trak/mdia", 248, 98402}, {"moov/trak/mdia/mdhd", 256, 32},
      {"moov/trak/mdia/hdlr", 288, 45}, {"moov/trak/mdia/minf", 333, 98317},
      {"moov/trak/mdia/minf/vmhd", 341, 20}, {"moov/trak/mdia/minf/dinf", 361, 36},
      {"moov/trak/mdia/minf/stbl", 397, 98253}, {"moov/trak/mdia/minf/stbl/stsd", 405, 141},
      {"moov/trak/mdia/minf/stbl/stsd/avc1", 421, 125}, {"moov/trak/mdia/minf/stbl/stsd/avc1/avcC", 507, 39},
      {"moov/trak/mdia/minf/stbl/stts", 546, 8024}, {"moov/trak/mdia/minf/stbl/stss", 8570, 2016},
      {"moov/trak/mdia/minf/stbl/stsc", 10586, 28}, {"moov/trak/mdia/minf/stbl/stsz", 10614, 44020},
      {"moov/trak/mdia/minf/stbl/stco", 54634, 44016}, {"moov/trak#2", 98650, 64432},
      {"moov/trak#2/tkhd", 98658, 92}, {"moov/trak#2/mdia", 98750, 64332},
      {"moov/trak#2/mdia/mdhd", 98758, 32}, {"moov/trak#2/mdia/hdlr", 98790, 45},
      {"moov/trak#2/mdia/minf", 98835, 64247}, {"moov/trak#2/mdia/minf/smhd", 98843, 16},
      {"moov/trak#2/mdia/minf/dinf", 98859, 36}, {"moov/trak#2/mdia/minf/stbl", 98895, 64187},
      {"moov/trak#2/mdia/minf/stbl/stsd", 98903, 91}, {"moov/trak#2/mdia/minf/stbl/stsd/mp4a", 98919, 75},
      {"moov/trak#2/mdia/minf/stbl/stsd/mp4a/esds", 98955, 39}, {"moov/trak#2/mdia/minf/stbl/stts", 98994, 24},
      {"moov/trak#2/mdia/minf/stbl/stsc", 99018, 28}, {"moov/trak#2/mdia/minf/stbl/stsz", 99046, 32020},
      {"moov/trak#2/mdia/minf/stbl/stco", 131066, 32016},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.path);
    ASSERT_EQ(boxes.count(w.path), 1u);
    EXPECT_EQ(boxes.at(w.path).offset, w.offset);
    EXPECT_EQ(boxes.at(w.path).size, w.size);
  }
  ASSERT_EQ(boxes.count("mdat"), 1u);
  EXPECT_EQ(boxes.at("mdat").offset, 163082u);
  ASSERT_EQ(boxes.count("free"), 1u);  // from mdat's end to the file's

  const std::string f = ReadAll(path);
  EXPECT_EQ(f.substr(8, 4), "isom");
  EXPECT_EQ(BE32(f, 12), 0x200u);
  EXPECT_EQ(f.substr(16, 16), "isomiso2avc1mp41");
  EXPECT_EQ(BE32(f, 60), 600u);                 // movie time scale
  EXPECT_EQ(BE32(f, 40 + 104), 3u);             // next track id
  EXPECT_EQ(BE32(f, 240), 640u << 16);          // tkhd width and height: 16.16 fixed point
  EXPECT_EQ(BE32(f, 244), 360u << 16);
  EXPECT_EQ(BE16(f, 453), 640u);                // avc1 width
  EXPECT_EQ(BE32(f, 276), 30000u);              // video time scale 1000 x rate
  EXPECT_EQ(BE32(f, 98758 + 20), 16000u);       // audio time scale
  EXPECT_EQ(BE32(f, 98955 + 8 + 4 + 5 + 2 + 5), 48000u);   // maximum bit rate
  EXPECT_EQ(BE16(f, 98955 + 8 + 4 + 5 + 2 + 13 + 2), 0x1408u);  // AudioSpecificConfig
}

TEST_F(Mp4Test, EightKilohertzAudioIsDescribedAsMono) {
  Init(2, 1, 1);
  const std::vector<Frame> frames = Interleave(VideoFrames(300, ""), AudioFrames(10, 8000), 8000);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(Write(frames[i], kName), 0) << i << (frames[i].video ? " video" : " audio");
  }
  ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
  Drain();
  const std::string path = FilePath(kName);
  const std::string f = ReadAll(path);
  EXPECT_EQ(BE32(f, 98955 + 8 + 4 + 5 + 2 + 5), 24000u);
  EXPECT_EQ(BE16(f, 98955 + 8 + 4 + 5 + 2 + 13 + 2), 0x1588u);
  const std::vector<std::string> streams = Probe(path);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].substr(0, 11), "aac,8000,1,");
  EXPECT_EQ(DecodeErrors(path), "");
}

TEST_F(Mp4Test, UnitsAreStoredLengthPrefixedWithParameterSetsOnlyInAvcC) {
  struct Case {
    std::string what;
    Bytes second;  // the frame after the key frame
  };
  std::vector<Case> cases = {
      {"plain slice", PFrame(30)},
      {"long SEI before the slice", Au({{0x06, 40}, {0x41, 30}})},
      {"two slices", Au({{0x41, 30}, {0x41, 25}})},
      {"three-byte start codes", Au({{0x06, 12}, {0x41, 30}, {0x41, 8}}, true)},
      {"more units than the table", Au({{0x41, 5}, {0x41, 5}, {0x41, 5}, {0x41, 5}, {0x41, 5}, {0x41, 5},
                                        {0x41, 5}, {0x41, 5}, {0x41, 5}, {0x41, 5}, {0x41, 5}, {0x41, 5}})},
  };
  // The start-code scan steps through a frame 16 bytes at a time: a unit
  // boundary is found wherever it falls in a step, and the zero bytes a
  // unit holds (a lone zero, an emulation-prevented 00 00 03) never split it.
  for (u32 first = 7; first <= 40; ++first) {
    Bytes au = Au({{0x06, first}, {0x41, 40}, {0x41, 3}});
    for (u32 at : {6u, 8u, 9u}) au[at] = 0;  // the SEI's body starts at 5
    au[10] = 3;
    cases.push_back({"SEI of " + std::to_string(first) + " bytes holding zeros", au});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Frame> frames = {{true, KeyFrame()}, {true, c.second}};
    for (const Frame& f : frames) {
      ASSERT_EQ(Write(f, kName), 0);
    }
    ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
    Drain();
    const std::string file = ReadAll(FilePath(kName));
    const Bytes expected = ExpectedPayload(frames);
    ASSERT_EQ(file.size(), 163090 + expected.size() + 16);
    EXPECT_TRUE(std::memcmp(file.data() + 163090, expected.data(), expected.size()) == 0);
    // The key frame is its slice alone: 4-byte length and the slice.
    EXPECT_EQ(BE32(file, 163090), 50u);
    EXPECT_EQ((u8)file[163094], 0x65);
    // avcC: version, profile, compatibility, level, 0xFF, 0xE1, SPS, 1, PPS.
    const u32 avcc = 507 + 8;
    EXPECT_EQ((u8)file[avcc], 1);
    EXPECT_EQ((u8)file[avcc + 1], 0x42);
    EXPECT_EQ((u8)file[avcc + 4], 0xFF);
    EXPECT_EQ((u8)file[avcc + 5], 0xE1);
    EXPECT_EQ(BE16(file, avcc + 6), 10u);
    EXPECT_EQ((u8)file[avcc + 8], 0x67);
    EXPECT_EQ((u8)file[avcc + 18], 1);
    EXPECT_EQ(BE16(file, avcc + 19), 4u);
    EXPECT_EQ((u8)file[avcc + 21], 0x68);
    EXPECT_EQ(BE32(file, 8570 + 12), 1u);   // one key frame
    EXPECT_EQ(BE32(file, 8570 + 16), 1u);   // frame 1 (1-based)
    EXPECT_EQ(BE32(file, 10614 + 16), 2u);  // two samples
    EXPECT_EQ(BE32(file, 54634 + 16 + 4), 163090 + 54u + 16);  // behind the key frame's record
    s_closed.clear();
  }
}

TEST_F(Mp4Test, RefusedFirstFramesLeaveTheChannelFree) {
  struct Case {
    const char* what;
    Frame frame;
    i32 result;
  } cases[] = {
      {"audio first", {false, Bytes(100, 0xFF)}, 102},
      {"no SPS", {true, Au({{0x68, 4}, {0x65, 50}})}, 102},
      {"no PPS", {true, Au({{0x67, 10}, {0x65, 50}})}, 102},
      {"SPS and PPS over 20 bytes", {true, Au({{0x67, 16}, {0x68, 5}, {0x65, 50}})}, 102},
      {"SPS over 16 bytes", {true, Au({{0x67, 17}, {0x68, 3}, {0x65, 50}})}, 102},
      {"no start code", {true, Bytes(100, 0x55)}, 102},
      {"too short", {true, Bytes{0, 0, 1}}, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.frame, kName), c.result);
    EXPECT_EQ(m_astPacketList[0].ulPacketState, (u32)MP4_PACKET_FREE);
    EXPECT_EQ(m_astPacketList[0].fp, nullptr);
  }
  EXPECT_EQ(ReadAll(FilePath(kName)), "");  // no file was ever opened
  // SPS and PPS of exactly 20 bytes together fit.
  EXPECT_EQ(Write({true, Au({{0x67, 16}, {0x68, 4}, {0x65, 50}})}, kName), 0);
  EXPECT_EQ(Write({true, Bytes{0, 0}}, kName), 103);
  EXPECT_EQ(Write({false, Bytes(7, 0xFF)}, kName), 103);
  EXPECT_EQ(Write({true, Bytes(40, 0x55)}, kName), 103);

  MP4_S_FRAME_INFO info{};
  EXPECT_EQ(MP4_WriteFile(nullptr, kName), 100);
  EXPECT_EQ(MP4_WriteFile(&info, kName), 100);
  info.pucData = reinterpret_cast<const u8*>("x");
  EXPECT_EQ(MP4_WriteFile(&info, nullptr), 100);
}

TEST_F(Mp4Test, FinishRequestsMoveTheChannelState) {
  EXPECT_EQ(MP4_WriteFinish(nullptr, 0), 100);
  EXPECT_EQ(MP4_WriteFinish(kName, 0), 101);
  ASSERT_EQ(Write({true, KeyFrame()}, kName), 0);
  ASSERT_EQ(Write({true, KeyFrame()}, "b.mp4"), 0);
  // Both channels are busy: a third file finds none.
  EXPECT_EQ(Write({true, KeyFrame()}, "c.mp4"), 101);
  m_astPacketList[1].ulPacketState = MP4_PACKET_BACKUP;
  EXPECT_EQ(Write({true, KeyFrame()}, "c.mp4"), 116);
  m_astPacketList[1].ulPacketState = MP4_PACKET_WRITING;

  EXPECT_EQ(MP4_WriteFinish(kName, 0), 0);
  EXPECT_EQ(m_astPacketList[0].ulPacketState, (u32)MP4_PACKET_FINISH);
  EXPECT_EQ(MP4_WriteFinish(kName, 0), 0);  // no change from 3
  EXPECT_EQ(m_astPacketList[0].ulPacketState, (u32)MP4_PACKET_FINISH);
  EXPECT_EQ(MP4_WriteFinish(kName, 1), 0);
  EXPECT_EQ(m_astPacketList[0].ulPacketState, (u32)MP4_PACKET_FINISH_NOW);
  EXPECT_EQ(MP4_WriteFinish("b.mp4", 1), 0);
  EXPECT_EQ(m_astPacketList[1].ulPacketState, (u32)MP4_PACKET_FINISH_NOW);
  Drain();
  EXPECT_EQ(s_closed.size(), 2u);
  EXPECT_EQ(m_astPacketList[0].enDiskState, (u32)MP4_DISK_CLOSE);
}

// The tables hold 11000 video frames: the video stts's room for frame
// durations comes out of the 12000 that stsz and stco first held (a file is
// cut after 5400 frames).
TEST_F(Mp4Test, VideoTablesStopAtElevenThousandFrames) {
  ASSERT_EQ(Write({true, KeyFrame()}, kName), 0);
  for (int i = 1; i < 11005; ++i) {
    ASSERT_EQ(Write({true, PFrame(10)}, kName), 0) << i;
  }
  ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
  Drain();
  const std::string f = ReadAll(FilePath(kName));
  EXPECT_EQ(BE32(f, 546 + 12), 1u);         // stts: one run
  EXPECT_EQ(BE32(f, 562), 11000u);
  EXPECT_EQ(BE32(f, 10614 + 16), 11000u);   // stsz
  EXPECT_EQ(BE32(f, 54634 + 12), 11000u);   // stco
  const u32 payload = 54 + 16 + 10999 * (14 + 16);
  EXPECT_EQ(f.size(), 163090u + payload + 16);  // frames past the limit add nothing
  EXPECT_EQ(BE32(f, 163082), payload + 8);
  EXPECT_EQ(BE32(f, 54634 + 16 + 4 * 10999), 163090u + payload - 30);
}

TEST_F(Mp4Test, RingPressureWarnsThenRefusesAndClosesFinishingChannels) {
  Init(2, 1, 2);  // 6 MiB rings
  const u32 R = 6u * 1024 * 1024;
  ASSERT_EQ(Write({true, KeyFrame(100000)}, kName), 0);
  // Channel 1 finishes with more than 1 MiB still pending.
  ASSERT_EQ(Write({true, KeyFrame(0x180000)}, "b.mp4"), 0);
  ASSERT_EQ(MP4_WriteFinish("b.mp4", 0), 0);
  const u32 errBefore = MP4_GetWriteErrCount();
  std::vector<i32> results;
  for (int i = 0; i < 70; ++i) {
    results.push_back(Write({true, PFrame(100000)}, kName));
  }
  const MP4_S_PACKET_INFO& p = m_astPacketList[0];
  // 0 while pending < R - 512000, 105 up to R - 10240, then 106 and nothing taken.
  const auto first105 = std::find(results.begin(), results.end(), 105) - results.begin();
  const auto first106 = std::find(results.begin(), results.end(), 106) - results.begin();
  ASSERT_LT(first105, first106);
  ASSERT_LT(first106, (long)results.size());
  for (long i = 0; i < first105; ++i) EXPECT_EQ(results[i], 0);
  for (long i = first106; i < (long)results.size(); ++i) EXPECT_EQ(results[i], 106);
  EXPECT_GE(p.stRing.d_buflen, R - 512000 - 100010);
  EXPECT_LT(p.stRing.d_buflen + 100005, R - 10240 + 100010);
  EXPECT_EQ(p.ulVideoFrames, (u32)first106 + 1);
  EXPECT_EQ(MP4_GetWriteErrCount(), errBefore + (u32)(results.size() - first106));
  // The finishing channel was marked for an emergency close.
  EXPECT_EQ(m_astPacketList[1].enWriteErrFlag, (u32)MP4_ERR_BUF_FULL);
  EXPECT_EQ(Write({true, PFrame()}, "b.mp4"), -1);
  MP4_ClearWriteErrCount();
  EXPECT_EQ(MP4_GetWriteErrCount(), 0u);
}

TEST_F(Mp4Test, FirstWrapNeverOverwritesUnwrittenBytes) {
  Init(2, 1, 2);  // 6 MiB rings
  std::vector<Frame> frames = {{true, KeyFrame(1000)}};
  for (int i = 0; i < 200; ++i) {
    frames.push_back({true, PFrame(40000 + (u32)i)});
  }
  size_t next = 0;
  // Most of the first pass waits unwritten behind a read position of 1 MiB.
  while (m_astPacketList[0].stRing.d_offset < 0x100000) {
    ASSERT_EQ(Write(frames[next++], kName), 0);
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(MP4_WriteDataToSdCardByIndex(0), 0u);
  }
  // Fill until the ring refuses; everything taken must reach the file intact.
  std::vector<Frame> taken(frames.begin(), frames.begin() + (long)next);
  while (next < frames.size()) {
    const i32 r = Write(frames[next], kName);
    if (r == 106) break;
    ASSERT_TRUE(r == 0 || r == 105) << r;
    taken.push_back(frames[next++]);
  }
  ASSERT_GT(m_astPacketList[0].stRing.d_offset, H264_GetRingSize());
  ASSERT_EQ(MP4_WriteFinish(kName, 0), 0);
  Drain();
  const std::string file = ReadAll(FilePath(kName));
  const Bytes expected = ExpectedPayload(taken);
  ASSERT_EQ(file.size(), 163090 + expected.size() + 16);
  EXPECT_TRUE(std::memcmp(file.data() + 163090, expected.data(), expected.size()) == 0);
}

TEST_F(Mp4Test, PendingLengthUnchangedFor200ChecksGives107) {
  ASSERT_EQ(Write({true, KeyFrame()}, kName), 0);
  // Frames of parameter sets alone add no bytes.
  const Frame empty{true, Au({{0x67, 10}, {0x68, 4}})};
  i32 last = 0;
  int calls = 0;
  while (last != 107 && calls < 300) {
    last = Write(empty, kName);
    ++calls;
  }
  // Each frame checks twice (before and after): 200 checks in 100 frames.
  EXPECT_EQ(last, 107);
  EXPECT_EQ(calls, 100);
}

TEST_F(Mp4Test, TwoFailedBlockWritesStopTheFileWithError104) {
  s_openReadOnly = true;
  ASSERT_EQ(Write({true, KeyFrame()}, kName), 0);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Write({true, PFrame(60000)}, kName), 0);
  }
  EXPECT_EQ(MP4_WriteDataToSdCardByIndex(0), 0u);    // first failure counted
  EXPECT_EQ(MP4_WriteDataToSdCardByIndex(0), 104u);  // second sets flag 1
  EXPECT_EQ(MP4_WriteDataToSdCardByIndex(7), 108u);
  EXPECT_EQ(Write({true, PFrame()}, kName), 104);
  // The recorder finishes the file: it is closed at once.
  EXPECT_EQ(MP4_WriteFinish(kName, 0), 0);
  EXPECT_EQ(s_closed, std::vector<std::string>{kName});
  EXPECT_EQ(m_astPacketList[0].ulPacketState, (u32)MP4_PACKET_FREE);
  EXPECT_EQ(m_astPacketList[0].enWriteErrFlag, (u32)MP4_ERR_NONE);
}

TEST_F(Mp4Test, CloseWithoutFlushDescribesOnlyTheFramesInTheFile) {
  const std::vector<Bytes> video = VideoFrames(300, "6M");
  std::vector<Frame> frames;
  for (const Bytes& v : video) frames.push_back({true, v});
  for (const Frame& f : frames) {
    ASSERT_EQ(Write(f, kName), 0);
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(MP4_WriteDataToSdCardByIndex(0), 0u);
  }
  ASSERT_EQ(MP4_WriteFinish(kName, 1), 0);  // stopped for good: the rest is dropped
  Drain();
  ASSERT_EQ(s_closed.size(), 1u);
  // Frames that lie wholly in the eight blocks on the card.
  const u32 flushed = 8 * 0x40000;
  u32 end = 163090;
  u32 within = 0;
  for (const Frame& f : frames) {
    end += (u32)ExpectedPayload({f}).size();
    if (end > flushed) break;
    ++within;
  }
  const std::string path = FilePath(kName);
  // mdat ends behind the last whole frame, and a free box covers the part
  // of the frame that was cut off, up to the file's end.
  std::map<std::string, Box> boxes = WalkBoxes(path);
  ASSERT_EQ(boxes.count("mdat"), 1u);
  const u32 mdatEnd = boxes.at("mdat").offset + boxes.at("mdat").size;
  EXPECT_EQ(mdatEnd, 163090 + ExpectedPayload({frames.begin(), frames.begin() + within}).size());
  ASSERT_EQ(boxes.count("free"), 1u);
  EXPECT_EQ(boxes.at("free").offset, mdatEnd);
  EXPECT_EQ(ReadAll(path).size(), std::max<u64>(flushed, mdatEnd + 16));
  EXPECT_EQ(ReadAll(path).size(), (u64)boxes.at("free").offset + boxes.at("free").size);
  const std::vector<std::string> streams = Probe(path);
  ASSERT_GE(streams.size(), 1u);
  EXPECT_EQ(streams[0], "h264," + std::to_string(within));
  EXPECT_EQ(DecodeErrors(path), "");
}

TEST_F(Mp4Test, LiveHeaderCopyDescribesWhatTheFileHolds) {
  const std::vector<Bytes> video = VideoFrames(300, "6M");
  for (const Bytes& v : video) {
    ASSERT_EQ(Write({true, v}, kName), 0);
  }
  ASSERT_EQ(MP4_WriteDataToSdCardByIndex(0), 0u);
  ASSERT_EQ(MP4_WriteDataToSdCardByIndex(0), 0u);
  std::vector<u8> head(0x28000);
  EXPECT_EQ(MP4_ReadEncHeader("nothing.mp4", head.data(), (u32)head.size()), 1u);
  EXPECT_EQ(MP4_ReadEncHeader(nullptr, head.data(), (u32)head.size()), 1u);
  ASSERT_EQ(MP4_ReadEncHeader(("/mnt/sd/DCIM/200video/" + std::string(kName)).c_str(), head.data(),
                              (u32)head.size()),
            0u);
  const std::string h(head.begin(), head.begin() + 163090);
  const u32 count = BE32(h, 10614 + 16);
  ASSERT_GT(count, 0u);
  ASSERT_LT(count, 300u);
  // The described frames, each with the record behind it, end within the two
  // blocks written so far; mdat ends with them.
  const u32 last = BE32(h, 54634 + 16 + 4 * (count - 1)) + BE32(h, 10614 + 20 + 4 * (count - 1)) + 16;
  EXPECT_LE(last, 2u * 0x40000);
  EXPECT_EQ(BE32(h, 163082), last - 163090 + 8);
  EXPECT_EQ(BE32(h, 0), 32u);
}

TEST_F(Mp4Test, ShowEncInfoListsEveryChannel) {
  ASSERT_EQ(Write({true, KeyFrame()}, kName), 0);
  char text[4096] = "";
  MP4_ShowEncInfo(text, sizeof(text));
  const std::string s = text;
  EXPECT_NE(s.find("==========index(0)==========\r\n"), std::string::npos);
  EXPECT_NE(s.find("==========index(1)==========\r\n"), std::string::npos);
  EXPECT_NE(s.find("ulPacketState:              1\r\n"), std::string::npos);
  EXPECT_NE(s.find("d_offset:                   " + std::to_string(163090 + 54 + 16) + "\r\n"), std::string::npos);
  char small[40] = "";
  MP4_ShowEncInfo(small, sizeof(small));
  EXPECT_EQ(std::strlen(small), 39u);
}

}  // namespace

TEST(Mp4Callbacks, NullRegistrationsAreRefused) {
  EXPECT_EQ(-1, MP4_RegFileOpen(nullptr));
  EXPECT_EQ(-1, MP4_RegFileResetOpen(nullptr));
  EXPECT_EQ(-1, MP4_RegFileClose(nullptr));
  EXPECT_EQ(-1, MP4_RegTranBackupFileName(nullptr));
  EXPECT_EQ(-1, MP4_RegInsertDbByName(nullptr));
}
