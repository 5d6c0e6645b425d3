// CPU of the MP4 writer per second of recorded 1080p30 video (8 Mbit/s) with
// 16 kHz AAC, next to ffmpeg remuxing the same frames with "-c copy"; then
// the same for a front and a rear camera recorded at once (the rear
// 1280x720 at 30 fps, 4 Mbit/s, video only, as the recorder's rear channel),
// against ffmpeg copying both streams.
//
// Both sides are measured at the margin: the CPU of a 400 s file (the
// writer's 12000-frame limit) minus that of a 1 s file, divided by 399 s, so
// that start-up, allocation and the fixed header cost drop out. The writer
// gets the frames the encoder hands the recorder (Annex-B access units and
// ADTS frames) and is driven with its writer-task side after every video
// frame, as the card task does; ffmpeg reads the frames already split, from
// the writer's own MP4 of the same length. Everything runs pinned to one CPU,
// outputs go to memory (/dev/shm) when it exists, the two sides alternate
// which runs first, and the median of the rounds is reported with its
// spread, with the frames the writer refused (lost frames) and the share of
// one core that recording in real time takes. No pass or fail.
//   BENCH_ROUNDS=n  rounds (default 5)    BENCH_CPU=k  the CPU to pin to
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_media.h"

extern char** environ;

namespace {

const int kLongSeconds = 400;  // 12000 video frames, the most one file holds
const int kShortSeconds = 1;
const int kGopFrames = 300;    // the source loops a 10 s run of closed GOPs

std::string g_dir;

FILE* OpenFile(const char* name) { return std::fopen((g_dir + "/" + name).c_str(), "wb+"); }
i32 CloseFile(const char*, FILE* fp) { return std::fclose(fp); }

double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

struct Media {
  std::vector<Bytes> gop;    // 10 s of video access units
  std::vector<Bytes> audio;  // 10 s of 16 kHz AAC, ADTS (none for the rear)
  u16 width = 0, height = 0;
};

// One recorded stream: its frames and the file it goes to.
struct Track {
  const Media* media;
  std::string name;
};

u64 g_refused = 0;  // frames the writer did not take

// The writer task's turn after a frame: serve the rings until nothing more
// is written, closing what is finished.
void WriterTask() {
  u32 preferred = 0;
  for (;;) {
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

const u32 kChannels = 2;  // the writer's channels, as at start-up

bool AllFree() {
  for (u32 i = 0; i < kChannels; ++i)
    if (m_astPacketList[i].ulPacketState != MP4_PACKET_FREE) return false;
  return true;
}

void Write(const Bytes& f, u8 video, u16 width, u16 height, const std::string& name) {
  MP4_S_FRAME_INFO info{video, (u8)(video ? 30 : 0), (u32)f.size(), width, height, f.data()};
  if (MP4_WriteFile(&info, name.c_str()) != 0) ++g_refused;
}

// Records the tracks at once for the given seconds; returns the CPU seconds
// it took. The writer is set up once, as at start-up: its rings live as
// long as the program.
double RecordWithWriter(const std::vector<Track>& tracks, int seconds) {
  const size_t frames = (size_t)seconds * 30;
  const double start = ProcessCpu();
  std::vector<size_t> a(tracks.size(), 0);
  for (size_t v = 0; v < frames; ++v) {
    for (size_t t = 0; t < tracks.size(); ++t) {
      const Media& m = *tracks[t].media;
      // 15.625 AAC frames a second between the video frames.
      while (!m.audio.empty() && a[t] * 1024 * 30 < v * 16000) {
        Write(m.audio[a[t] % m.audio.size()], 0, 0, 0, tracks[t].name);
        ++a[t];
      }
      Write(m.gop[v % m.gop.size()], 1, m.width, m.height, tracks[t].name);
    }
    WriterTask();
  }
  for (const Track& t : tracks) MP4_WriteFinish(t.name.c_str(), 0);
  while (!AllFree()) WriterTask();
  return ProcessCpu() - start;
}

// Runs ffmpeg on the CPU this process is pinned to; returns its CPU seconds.
double RemuxWithFfmpeg(const std::string& in, const std::string& out) {
  const char* argv[] = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in.c_str(), "-map", "0", "-c", "copy",
                        out.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "cannot run ffmpeg\n");
    std::exit(1);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed on %s\n", in.c_str());
    std::exit(1);
  }
  return (double)ru.ru_utime.tv_sec + (double)ru.ru_stime.tv_sec +
         ((double)ru.ru_utime.tv_usec + (double)ru.ru_stime.tv_usec) / 1e6;
}

// Marginal CPU milliseconds per recorded second.
double Marginal(double longCpu, double shortCpu) {
  return (longCpu - shortCpu) * 1000.0 / (kLongSeconds - kShortSeconds);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Print(const char* what, const std::vector<double>& v) {
  const auto mm = std::minmax_element(v.begin(), v.end());
  std::printf("%-16s median %.3f ms CPU per recorded second (min %.3f, max %.3f; rounds:", what, Median(v), *mm.first,
              *mm.second);
  for (double x : v) std::printf(" %.3f", x);
  std::printf(")\n");
}

// The writer's tracks against ffmpeg's copy of the same streams, over the
// rounds; prints both lines and their ratio with the given labels.
void Compare(const std::vector<Media>& media, const char* tag, const char* writerLabel, const char* ffmpegLabel,
             int rounds) {
  auto tracks = [&](const char* length) {
    std::vector<Track> t;
    for (size_t i = 0; i < media.size(); ++i)
      t.push_back({&media[i], std::string(tag) + length + std::to_string(i) + ".mp4"});
    return t;
  };
  // ffmpeg's inputs: the same frames, already split, in MP4 files.
  const std::vector<Track> inLong = tracks("_in_long"), inShort = tracks("_in_short");
  RecordWithWriter(inLong, kLongSeconds);
  RecordWithWriter(inShort, kShortSeconds);
  const std::string out = g_dir + "/copy.mp4";
  auto remux = [&](const std::vector<Track>& in) {
    double cpu = 0;
    for (const Track& t : in) cpu += RemuxWithFfmpeg(g_dir + "/" + t.name, out);
    unlink(out.c_str());
    return cpu;
  };
  std::vector<double> writer, ffmpeg;
  g_refused = 0;
  for (int r = 0; r < rounds; ++r) {
    auto runWriter = [&] {
      const std::vector<Track> l = tracks("_w_long"), s = tracks("_w_short");
      const double cl = RecordWithWriter(l, kLongSeconds);
      const double cs = RecordWithWriter(s, kShortSeconds);
      writer.push_back(Marginal(cl, cs));
      for (const Track& t : l) unlink((g_dir + "/" + t.name).c_str());
    };
    auto runFfmpeg = [&] { ffmpeg.push_back(Marginal(remux(inLong), remux(inShort))); };
    if (r % 2 == 0) {
      runWriter();
      runFfmpeg();
    } else {
      runFfmpeg();
      runWriter();
    }
  }
  for (const Track& t : inLong) unlink((g_dir + "/" + t.name).c_str());
  Print(writerLabel, writer);
  Print(ffmpegLabel, ffmpeg);
  std::printf("ratio %s/ffmpeg (medians): %.2f (target at most 1.00); frames refused: %llu; "
              "real-time recording takes %.2f%% of one core\n",
              tag, Median(writer) / Median(ffmpeg), (unsigned long long)g_refused, Median(writer) / 10.0);
}

int PinnedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  int cpu = -1;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cpu = i;
  }
  if (const char* e = std::getenv("BENCH_CPU")) cpu = std::atoi(e);
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) {
    std::fprintf(stderr, "cannot pin to CPU %d\n", cpu);
    std::exit(1);
  }
  return cpu;
}

}  // namespace

int main() {
  struct stat st {};
  std::string base = stat("/dev/shm", &st) == 0 ? "/dev/shm/bench_mp4_XXXXXX" : "/tmp/bench_mp4_XXXXXX";
  std::vector<char> tmpl(base.begin(), base.end());
  tmpl.push_back('\0');
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  g_dir = tmpl.data();
  const int rounds = std::getenv("BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("BENCH_ROUNDS"))) : 5;

  std::vector<Media> front(1);
  front[0].gop = VideoFrames(kGopFrames, "8M", "1920x1080");
  front[0].audio = AudioFrames(kGopFrames / 30, 16000);
  front[0].width = 1920;
  front[0].height = 1080;
  if (front[0].gop.size() != (size_t)kGopFrames || front[0].audio.empty()) return 1;
  std::vector<Media> both = front;
  both.emplace_back();
  both[1].gop = VideoFrames(kGopFrames, "4M", "1280x720");
  both[1].width = 1280;
  both[1].height = 720;
  if (both[1].gop.size() != (size_t)kGopFrames) return 1;
  const int cpu = PinnedCpu();  // ffmpeg inherits it
  MP4_EncInit(kChannels, 2, 2);  // as at start-up
  MP4_RegFileOpen(OpenFile);
  MP4_RegFileClose(CloseFile);

  std::printf("MP4 writer vs ffmpeg -c copy: 1080p30 8 Mbit/s + AAC 16 kHz, %d s minus %d s files, CPU %d, %d rounds\n",
              kLongSeconds, kShortSeconds, cpu, rounds);
  Compare(front, "writer", "writer", "ffmpeg -c copy", rounds);
  std::printf("front and rear at once: the above and 1280x720p30 4 Mbit/s, each side both files\n");
  Compare(both, "front+rear", "front+rear", "ffmpeg both", rounds);
  std::system(("rm -rf '" + g_dir + "'").c_str());
  return 0;
}
