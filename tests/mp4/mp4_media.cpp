// Test media for the MP4 writer (see mp4_media.h).
#include "mp4/mp4_media.h"

#include "platform/mpp/sim_h264_sps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

// Makes H.264 and AAC test streams with ffmpeg, cuts them into frames, and indexes the boxes of
// MP4 files. VideoFrames and AudioFrames build a command line, derive a cache path from it and run
// it only if that path does not exist yet. They then read the file back and split it, video by
// start codes and slice types, audio by the lengths in the ADTS headers. Apart from the media
// directory on disk, the functions share no state, so they can be called in any order.
std::string RunCmd(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
    out.append(buf, n);
  }
  const int st = pclose(p);
  // This is the raw wait status from pclose, so a command that exits with 1 gives 256 on Linux;
  // only the comparison with 0 is direct.
  if (status != nullptr) *status = st;
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// Generated media are kept next to the test binary, shared by its suites
// (each a process of its own) and by later runs. A file's name carries a
// hash of the command that made it, so a changed command makes a new file.
std::string MediaDir() {
  static const std::string dir = [] {
    std::string exe(4096, '\0');
    // readlink adds no terminator, so its return value sets the string's length; on failure the
    // string becomes empty and the directory falls back to "./media-cache".
    const ssize_t n = readlink("/proc/self/exe", &exe[0], exe.size() - 1);
    exe.resize(n > 0 ? (size_t)n : 0);
    const size_t slash = exe.rfind('/');
    const std::string d = (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/media-cache";
    // The result is ignored because the directory normally exists already from an earlier run.
    mkdir(d.c_str(), 0755);
    return d;
  }();
  return dir;
}

// Runs cmd (which writes its output to the file named by {OUT}) unless path
// already exists; the file appears whole or not at all, even with suites
// making it side by side.
void MakeOnce(const std::string& path, const std::string& cmd) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return;
  // The process id keeps suites that generate the same file at once from writing into each other's
  // output; the later rename within one directory replaces the target in a single step.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  std::string full = cmd;
  // cmd must contain {OUT}: without it find returns npos and replace throws.
  full.replace(full.find("{OUT}"), 5, tmp);
  int status = 0;
  const std::string err = RunCmd(full + " 2>&1", &status);
  // A failure is recorded but does not stop the test; the caller then reads a missing file as
  // empty and gets no frames.
  EXPECT_EQ(status, 0) << err;
  if (status != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) std::remove(tmp.c_str());
}

std::string Tagged(const std::string& stem, const std::string& cmd, const char* ext) {
  // The hash covers the command with {OUT} still in it, so the process id in the temporary name
  // does not affect the cached name.
  return MediaDir() + "/" + stem + "_" + std::to_string(std::hash<std::string>()(cmd) & 0xffffffffu) + ext;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

Bytes StripVui(const Bytes& sps) { return SIM_H264CompactSps(sps); }

std::vector<Bytes> NalUnits(const Bytes& au) {
  std::vector<Bytes> nals;
  std::vector<std::pair<size_t, size_t>> starts;  // position, start-code length
  for (size_t i = 0; i + 3 <= au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      // A zero before 00 00 01 is counted as part of the start code, or it would end up as the
      // last byte of the preceding unit. For 00 00 00 01 67 the match is at i = 1, giving position
      // 0, length 4 and a unit that starts at byte 4.
      const bool four = i > 0 && au[i - 1] == 0;
      starts.push_back({four ? i - 1 : i, four ? 4 : 3});
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t b = starts[k].first + starts[k].second;
    const size_t e = k + 1 < starts.size() ? starts[k + 1].first : au.size();
    nals.emplace_back(au.begin() + (long)b, au.begin() + (long)e);
  }
  return nals;
}

std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
  std::vector<Bytes> aus;
  Bytes cur;
  bool curHasSlice = false;
  for (const Bytes& nal : NalUnits(stream)) {
    const u32 type = nal[0] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // A new access unit starts with a non-slice unit after a slice, or with
    // a slice whose first macroblock is 0.
    const bool firstMb0 = slice && nal.size() > 1 && (nal[1] & 0x80);
    if (curHasSlice && (!slice || firstMb0)) {
      aus.push_back(cur);
      cur.clear();
      curHasSlice = false;
    }
    cur.insert(cur.end(), {0, 0, 0, 1});
    cur.insert(cur.end(), nal.begin(), nal.end());
    curHasSlice = curHasSlice || slice;
  }
  if (!cur.empty()) aus.push_back(cur);
  return aus;
}

std::vector<Bytes> SplitAdts(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t i = 0;
  while (i + 7 <= s.size() && s[i] == 0xFF && (s[i + 1] & 0xF0) == 0xF0) {
    // The 13-bit frame length spans three bytes and includes the header: low bits 0, then 0x20 and
    // 0x60, give 256 + 3 = 259.
    const size_t len = ((s[i + 3] & 3u) << 11) | ((size_t)s[i + 4] << 3) | (s[i + 5] >> 5);
    // A length under 7 could not even cover the header, and 0 would loop forever; a frame cut off
    // by the end of the data is dropped.
    if (len < 7 || i + len > s.size()) break;
    frames.emplace_back(s.begin() + (long)i, s.begin() + (long)(i + len));
    i += len;
  }
  return frames;
}

std::vector<Bytes> VideoFrames(int frames, const std::string& bitrate, const std::string& size) {
  // With a bit rate, a noisy picture makes frames of about that size.
  const std::string rate = bitrate.empty() ? "" : " -b:v " + bitrate + " -preset ultrafast";
  const std::string noise = bitrate.empty() ? "" : ",noise=alls=30:allf=t";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=30" + noise + " -frames:v " +
                          std::to_string(frames) +
                          " -pix_fmt yuv420p -c:v libx264 -threads 1 -profile:v baseline -g 30" + rate +
                          " -f h264 '{OUT}'";
  const std::string path = Tagged("v_" + std::to_string(frames) + "_" + bitrate + "_" + size, cmd, ".h264");
  MakeOnce(path, cmd);
  std::vector<Bytes> aus = SplitAccessUnits(ToBytes(ReadAll(path)));
  // Compact the SPS of every access unit.
  for (Bytes& au : aus) {
    // The unit is rebuilt rather than patched, since the rewritten SPS (type 7) can differ in
    // length.
    Bytes out;
    for (const Bytes& nal : NalUnits(au)) {
      const Bytes n = (nal[0] & 0x1F) == 7 ? StripVui(nal) : nal;
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), n.begin(), n.end());
    }
    au = out;
  }
  return aus;
}

std::vector<Bytes> AudioFrames(int seconds, int rate) {
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=f=440:r=" + std::to_string(rate) + " -t " +
                          std::to_string(seconds) + " -ac 1 -c:a aac -f adts '{OUT}'";
  const std::string path = Tagged("a_" + std::to_string(seconds) + "_" + std::to_string(rate), cmd, ".aac");
  MakeOnce(path, cmd);
  return SplitAdts(ToBytes(ReadAll(path)));
}

u32 BE32(const std::string& d, u32 o) {
  if (o + 4 > d.size()) return 0;
  // The u8 casts stop a signed char of 0x80 or more from sign-extending over the higher bytes.
  return ((u32)(u8)d[o] << 24) | ((u32)(u8)d[o + 1] << 16) | ((u32)(u8)d[o + 2] << 8) | (u8)d[o + 3];
}

u16 BE16(const std::string& d, u32 o) {
  if (o + 2 > d.size()) return 0;
  return (u16)(((u8)d[o] << 8) | (u8)d[o + 1]);
}

namespace {

void Walk(const std::string& d, u32 start, u32 end, const std::string& prefix, std::map<std::string, Box>& out) {
  u32 off = start;
  while (off + 8 <= end) {
    const u32 size = BE32(d, off);
    // Also ends the walk at the special sizes 0 (to the end of file) and 1 (64-bit size), and
    // where BE32 returned 0.
    if (size < 8 || off + size > end) return;
    std::string type = d.substr(off + 4, 4);
    std::string path = prefix + type;
    // The first box keeps the plain path and repeats count from 2, so a second trak becomes
    // moov/trak#2 and its children inherit that prefix.
    for (int n = 2; out.count(path); ++n) path = prefix + type + "#" + std::to_string(n);
    out[path] = {off, size};
    u32 body = 0;
    bool container = true;
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "dinf" || type == "stbl") {
      body = off + 8;
    } else if (type == "stsd") {
      // Children follow the 8-byte box header, 4 bytes of version and flags, and the 4-byte entry
      // count.
      body = off + 16;
    } else if (type == "avc1") {
      // Sample entries hold fixed fields before their child boxes: 78 bytes for video here, 28 for
      // audio below.
      body = off + 8 + 78;
    } else if (type == "mp4a") {
      body = off + 8 + 28;
    } else {
      container = false;
    }
    if (container) Walk(d, body, off + size, path + "/", out);
    off += size;
  }
}

}  // namespace

std::map<std::string, Box> WalkBoxes(const std::string& file) {
  std::map<std::string, Box> boxes;
  const std::string d = ReadAll(file);
  Walk(d, 0, (u32)d.size(), "", boxes);
  return boxes;
}
