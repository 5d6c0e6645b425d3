// CPU time of the MP4 writer per second of recorded 1080p30 video with AAC,
// next to ffmpeg remuxing the same elementary streams with "-c copy", and the
// bytes the writer puts on the card per byte of media. No pass or fail.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_media.h"

namespace {

const int kSeconds = 5;
const int kFrames = kSeconds * 30;

std::string g_dir;
double g_writerCpuPerSecond = 0;
double g_ffmpegCpuPerSecond = 0;
double g_bytesPerMediaByte = 0;

double CpuSeconds(int who) {
  struct rusage ru;
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

FILE* OpenFile(const char* name) { return std::fopen((g_dir + "/" + name).c_str(), "wb+"); }
i32 CloseFile(const char*, FILE* fp) { return std::fclose(fp); }

struct Media {
  std::vector<Bytes> video;
  std::vector<Bytes> audio;
  u64 bytes = 0;
};

const Media& GetMedia() {
  static Media m;
  if (m.video.empty()) {
    m.video = VideoFrames(kFrames, "8M", "1920x1080");
    m.audio = AudioFrames(kSeconds, 16000);
    for (const Bytes& b : m.video) m.bytes += b.size();
    for (const Bytes& b : m.audio) m.bytes += b.size();
  }
  return m;
}

void Drain(u32 preferred = 65535) {
  for (int guard = 0; guard < 100000; ++guard) {
    u32 idx = 0;
    const u64 before = MP4_GetAllWriteLen();
    const u32 r = MP4_FindNeedWriteChannel(preferred, &idx);
    if (r == 3) return;
    if (r == 0) {
      MP4_CloseFileByIndex(idx);
      preferred = 65535;
      continue;
    }
    MP4_WriteDataToSdCardByIndex(idx);
    preferred = idx;
    if (MP4_GetAllWriteLen() == before) return;
  }
}

void BM_Mp4Writer(benchmark::State& state) {
  const Media& m = GetMedia();
  MP4_EncInit(2, 2, 2);
  MP4_RegFileOpen(OpenFile);
  MP4_RegFileClose(CloseFile);
  double cpu = 0;
  u64 fileBytes = 0;
  for (auto _ : state) {
    const double start = CpuSeconds(RUSAGE_SELF);
    const u64 before = MP4_GetAllWriteLen();
    size_t a = 0;
    for (size_t v = 0; v < m.video.size(); ++v) {
      while (a < m.audio.size() && a * 1024 * 30 < v * 16000) {
        MP4_S_FRAME_INFO f{0, 0, (u32)m.audio[a].size(), 0, 0, m.audio[a].data()};
        MP4_WriteFile(&f, "bench.mp4");
        ++a;
      }
      MP4_S_FRAME_INFO f{1, 30, (u32)m.video[v].size(), 1920, 1080, m.video[v].data()};
      MP4_WriteFile(&f, "bench.mp4");
      Drain(0);
    }
    MP4_WriteFinish("bench.mp4", 0);
    Drain();
    cpu += CpuSeconds(RUSAGE_SELF) - start;
    fileBytes = MP4_GetAllWriteLen() - before;
  }
  g_writerCpuPerSecond = cpu / state.iterations() / kSeconds;
  g_bytesPerMediaByte = (double)fileBytes / (double)m.bytes;
  state.counters["cpu_ms_per_media_s"] = g_writerCpuPerSecond * 1000;
  state.counters["bytes_per_media_byte"] = g_bytesPerMediaByte;
}
BENCHMARK(BM_Mp4Writer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FfmpegCopy(benchmark::State& state) {
  const Media& m = GetMedia();
  // The same elementary streams as files for ffmpeg.
  const std::string v = g_dir + "/in.h264", a = g_dir + "/in.aac", out = g_dir + "/copy.mp4";
  FILE* fv = std::fopen(v.c_str(), "wb");
  for (const Bytes& b : m.video) std::fwrite(b.data(), 1, b.size(), fv);
  std::fclose(fv);
  FILE* fa = std::fopen(a.c_str(), "wb");
  for (const Bytes& b : m.audio) std::fwrite(b.data(), 1, b.size(), fa);
  std::fclose(fa);
  const std::string cmd = "ffmpeg -v error -y -f h264 -r 30 -i '" + v + "' -i '" + a + "' -c copy '" + out + "'";
  double cpu = 0;
  for (auto _ : state) {
    const double start = CpuSeconds(RUSAGE_CHILDREN);
    RunCmd(cmd);
    cpu += CpuSeconds(RUSAGE_CHILDREN) - start;
  }
  g_ffmpegCpuPerSecond = cpu / state.iterations() / kSeconds;
  state.counters["cpu_ms_per_media_s"] = g_ffmpegCpuPerSecond * 1000;
}
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/bench_mp4_XXXXXX";
  g_dir = mkdtemp(tmpl);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_writerCpuPerSecond > 0 && g_ffmpegCpuPerSecond > 0) {
    std::printf("writer %.2f ms CPU per media second, ffmpeg -c copy %.2f ms: ratio %.2f; %.4f card bytes per media byte\n",
                g_writerCpuPerSecond * 1000, g_ffmpegCpuPerSecond * 1000, g_writerCpuPerSecond / g_ffmpegCpuPerSecond,
                g_bytesPerMediaByte);
  }
  RunCmd("rm -rf '" + g_dir + "'");
  return 0;
}
