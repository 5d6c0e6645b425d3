// A board with the MP4 writer set up (see mp4_fixture.h).
#include "mp4/mp4_fixture.h"

#include <sys/stat.h>

#include <sstream>

// Prepares a board whose MP4 writer saves into a card folder, and gives the tests helpers to feed
// frames, run the writer and inspect the files. The folder, the list of closed names and the
// read-only switch are static because the open and close callbacks are plain functions without
// access to the fixture object. SetUp fills them before it registers the callbacks. Frames then go
// from Interleave through Write into the writer, and Drain brings them to the file.
std::string Mp4Test::s_dir;
std::vector<std::string> Mp4Test::s_closed;
bool Mp4Test::s_openReadOnly = false;

namespace {

FILE* OpenFile(const char* name) {
  const std::string path = Mp4Test::s_dir + "/" + name;
  // Creates the file first, since "rb" cannot, then hands out a handle on which every write fails.
  if (Mp4Test::s_openReadOnly) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) std::fclose(f);
    return std::fopen(path.c_str(), "rb");
  }
  return std::fopen(path.c_str(), "wb+");
}

i32 CloseFile(const char* name, FILE* fp) {
  // The name is recorded even if fclose reports an error.
  Mp4Test::s_closed.push_back(name);
  return std::fclose(fp) == 0 ? 0 : -1;
}

}  // namespace

void Mp4Test::SetUp() {
  BoardTest::SetUp();
  s_dir = Path("/mnt/sd/DCIM/200video");
  RunCmd("mkdir -p '" + s_dir + "'");
  s_closed.clear();
  s_openReadOnly = false;
  Init(2, 2, 2);
  ASSERT_EQ(MP4_RegFileOpen(OpenFile), 0);
  ASSERT_EQ(MP4_RegFileClose(CloseFile), 0);
}

void Mp4Test::TearDown() {
  // Close whatever a failed test left open.
  for (u32 i = 0; m_astPacketList != nullptr && i < m_ulMp4PacketChannel; ++i) {
    if (m_astPacketList[i].ulPacketState != MP4_PACKET_FREE) {
      // Marks the channel as failed before closing it, so an unfinished recording can be closed as
      // well.
      m_astPacketList[i].enWriteErrFlag = MP4_ERR_BUF_FULL;
      MP4_CloseFileByIndex(i);
    }
  }
  BoardTest::TearDown();
}

void Mp4Test::Init(u32 channels, u32 multiple, u32 audioSelect) {
  // A failed ASSERT only leaves Init; the calling test goes on.
  ASSERT_EQ(MP4_EncInit(channels, multiple, audioSelect), 0u);
}

std::string Mp4Test::FilePath(const std::string& name) const { return s_dir + "/" + name; }

// Result 3 ends the loop, 0 closes the channel, and others write a block. Three writes in a row
// without progress also end it, and the guard bounds the total.
void Mp4Test::Drain() {
  u32 preferred = 65535;
  int idle = 0;
  for (int guard = 0; guard < 100000 && idle < 3; ++guard) {
    u32 idx = 0;
    const u64 before = MP4_GetAllWriteLen();
    const u32 r = MP4_FindNeedWriteChannel(preferred, &idx);
    if (r == 3) {
      return;
    }
    if (r == 0) {
      MP4_CloseFileByIndex(idx);
      preferred = 65535;
      idle = 0;
      continue;
    }
    MP4_WriteDataToSdCardByIndex(idx);
    preferred = idx;
    idle = MP4_GetAllWriteLen() == before ? idle + 1 : 0;
  }
}

std::vector<Frame> Mp4Test::Interleave(const std::vector<Bytes>& video, const std::vector<Bytes>& audio,
                                       int audioRate) {
  std::vector<Frame> out;
  size_t v = 0, a = 0;
  while (v < video.size() || a < audio.size()) {
    // Video frame v at v/30 s, audio frame a at a*1024/rate s.
    const double tv = v < video.size() ? v / 30.0 : 1e9;
    // An exhausted list gets a time far in the future, so the other one is emptied. At 16000 Hz
    // the order starts v0, a0, v1, a1 (0.064 s), v2 (0.067 s).
    const double ta = a < audio.size() ? a * 1024.0 / audioRate : 1e9;
    if (tv <= ta) {
      out.push_back({true, video[v++]});
    } else {
      out.push_back({false, audio[a++]});
    }
  }
  return out;
}

Bytes Mp4Test::ExpectedPayload(const std::vector<Frame>& frames, const std::string& name) {
  Bytes out;
  u32 videoFrames = 0;
  auto be32 = [&out](u32 v) { out.insert(out.end(), {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v}); };
  // The writer's record behind each sample: mark, kind, size, tag, time
  // (frame periods from the first video frame; frames without times last
  // one period each).
  auto record = [&](u8 kind, u32 size, u32 time) {
    out.insert(out.end(), {0xFF, kind, 0, 0});
    be32(size);
    be32(MP4RecordingTag(name.c_str()));
    be32(time);
  };
  for (const Frame& f : frames) {
    if (!f.video) {
      // Skips the 7-byte ADTS header, which is not stored in the file.
      out.insert(out.end(), f.data.begin() + 7, f.data.end());
      record('A', (u32)f.data.size() - 7, 0);
      continue;
    }
    const size_t start = out.size();
    bool key = false;
    for (const Bytes& nal : NalUnits(f.data)) {
      const u32 type = nal[0] & 0x1F;
      // Parameter sets (SPS and PPS) are not part of the sample data.
      if (type == 7 || type == 8) continue;
      key = key || type == 5;
      // A four-byte length stands where the stream had a start code, and counts towards the
      // recorded size.
      be32((u32)nal.size());
      out.insert(out.end(), nal.begin(), nal.end());
    }
    record(key ? 'K' : 'V', (u32)(out.size() - start), videoFrames++);
  }
  return out;
}

i32 Mp4Test::Write(const Frame& f, const std::string& name) {
  MP4_S_FRAME_INFO info{};
  info.bVideo = f.video ? 1 : 0;
  info.ulFrameRate = f.video ? 30 : 0;
  info.ulSize = (u32)f.data.size();
  info.usWidth = 640;
  info.usHeight = 360;
  info.pucData = f.data.data();
  return MP4_WriteFile(&info, name.c_str());
}

std::vector<std::string> Mp4Test::Probe(const std::string& path) {
  const std::string out = RunCmd(
      "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets,sample_rate,channels "
      "-of csv=p=0 '" + path + "' 2>&1");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string Mp4Test::DecodeErrors(const std::string& path) {
  // Decodes everything and discards the pictures; stderr is merged in so that errors become the
  // result.
  return RunCmd("ffmpeg -v error -threads 1 -i '" + path + "' -f null - 2>&1");
}
