// The MP4 writer with a reader of its live header: a record thread feeds
// frames at full speed, a writer thread drains the ring to the file, and the
// test thread copies the header again and again, as the reader of a file
// still being recorded does. Every copy must describe only bytes already in
// the file, with tables that agree with each other. Built twice: in the
// writer's tests and alone under ThreadSanitizer (test_mp4_tsan).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_writer_task.h"

namespace {

std::string g_dir;
std::atomic<bool> g_closed{false};

FILE* OpenLive(const char* name) { return std::fopen((g_dir + "/" + name).c_str(), "wb+"); }
i32 CloseLive(const char*, FILE* fp) {
  const int r = std::fclose(fp);
  g_closed = true;
  return r == 0 ? 0 : -1;
}

u32 Be32(const std::vector<u8>& b, u32 off) { return MP4_LoadBE32(b.data() + off); }

// A synthetic access unit: SPS and PPS before every key frame, then one slice
// of the given length whose bytes never form a start code.
std::vector<u8> Unit(bool key, u32 sliceLen, u32 seed) {
  std::vector<u8> out;
  if (key) {
    out.insert(out.end(), {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x88, 0x88, 0x88});
    out.insert(out.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
  }
  out.insert(out.end(), {0, 0, 0, 1, (u8)(key ? 0x65 : 0x41)});
  for (u32 i = 0; i < sliceLen; ++i) out.push_back((u8)(((seed + i) * 131u) | 0x40));
  return out;
}

struct Sample {
  u32 offset;
  u32 size;
};

// Problems of one header copy against the file's size ("" when none).
std::string CheckCopy(const std::vector<u8>& h, off_t fileSize) {
  std::vector<Sample> all;
  const u32 nv = Be32(h, 10614 + 16);
  if (Be32(h, 54634 + 12) != nv || Be32(h, 546 + 16) != nv) return "video counts differ";
  for (u32 i = 0; i < nv; ++i) all.push_back({Be32(h, 54634 + 16 + 4 * i), Be32(h, 10614 + 20 + 4 * i)});
  const u32 na = Be32(h, 99046 + 16);
  if (Be32(h, 131066 + 12) != na || Be32(h, 98994 + 16) != na) return "audio counts differ";
  for (u32 i = 0; i < na; ++i) all.push_back({Be32(h, 131066 + 16 + 4 * i), Be32(h, 99046 + 20 + 4 * i)});
  std::sort(all.begin(), all.end(), [](const Sample& a, const Sample& b) { return a.offset < b.offset; });
  // The described samples, each with the writer's 16-byte record behind
  // it, tile mdat from its first byte.
  u64 end = 163090;
  for (const Sample& s : all) {
    if (s.offset != end) return "sample at " + std::to_string(s.offset) + " expected at " + std::to_string(end);
    end += s.size + 16;
  }
  if (Be32(h, 163082) != end - 163090 + 8) return "mdat size " + std::to_string(Be32(h, 163082));
  // The reader takes the header from the copy and the samples from the file.
  if (!all.empty() && (u64)fileSize < end) {
    return "describes " + std::to_string(end) + " bytes, file holds " + std::to_string(fileSize);
  }
  return "";
}

TEST(Mp4LiveHeaderTest, EveryCopyDescribesOnlyBytesInTheFile) {
  char tmpl[] = "/tmp/mp4_live_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  g_dir = tmpl;
  g_closed = false;
  ASSERT_EQ(MP4_EncInit(1, 1, 2), 0u);  // one channel, 6 MiB ring: it wraps
  ASSERT_EQ(MP4_RegFileOpen(OpenLive), 0);
  ASSERT_EQ(MP4_RegFileClose(CloseLive), 0);
  const char* name = "live.mp4";
  const std::string path = g_dir + "/" + name;

  std::vector<std::vector<u8>> video;
  for (u32 i = 0; i < 60; ++i) video.push_back(Unit(i % 30 == 0, 20000 + (i * 7919) % 40000, i));
  const std::vector<u8> audio(7 + 300, 0x55);  // 7-byte ADTS header, then the frame
  const u32 kFrames = 1500;

  std::atomic<bool> fed{false};
  std::atomic<int> feedError{0};
  std::thread recorder([&] {
    for (u32 v = 0, a = 0; v < kFrames; ++v) {
      // 30 video frames and 15.6 audio frames (16 kHz, 1024 samples) a second.
      for (; a * 1024 * 30 < v * 16000; ++a) {
        MP4_S_FRAME_INFO f{0, 0, (u32)audio.size(), 0, 0, audio.data(), 0};
        i32 r;
        while ((r = MP4_WriteFile(&f, name)) == MP4_E_WRITE_BUF_FULL) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (r != 0 && r != MP4_E_BUF_ALMOST_FULL) feedError = r;
      }
      const std::vector<u8>& u = video[v % video.size()];
      MP4_S_FRAME_INFO f{1, 30, (u32)u.size(), 1280, 720, u.data(), 0};
      i32 r;
      while ((r = MP4_WriteFile(&f, name)) == MP4_E_WRITE_BUF_FULL) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (r != 0 && r != MP4_E_BUF_ALMOST_FULL) feedError = r;
    }
    MP4_WriteFinish(name, 0);
    fed = true;
  });
  std::thread writer([] { RunWriterTask([] { return g_closed.load(); }); });

  std::vector<u8> head(0x28000);
  int copies = 0;
  std::string problem;
  while (!g_closed && problem.empty()) {
    if (MP4_ReadEncHeader(path.c_str(), head.data(), (u32)head.size()) != 0) {
      std::this_thread::yield();
      continue;
    }
    struct stat st {};  // the file is opened just after the channel is taken
    problem = CheckCopy(head, stat(path.c_str(), &st) == 0 ? st.st_size : 0);
    ++copies;
  }
  recorder.join();
  g_closed = true;
  writer.join();
  EXPECT_EQ(problem, "") << "after " << copies << " copies";
  EXPECT_EQ(feedError.load(), 0);
  EXPECT_GT(copies, 20);

  // The closed file: every frame, mdat's end followed by a 16-byte free
  // box (the file grew as it was written).
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<u8> file(0x28000);
  ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  EXPECT_EQ(CheckCopy(file, size), "");
  EXPECT_EQ(Be32(file, 10614 + 16), kFrames);
  EXPECT_EQ((u64)size, 163082ull + Be32(file, 163082) + 16);
  std::system(("rm -rf '" + g_dir + "'").c_str());
}

}  // namespace
