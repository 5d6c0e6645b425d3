// CPU of the MP4 writer per second of recorded 1080p30 video (8 Mbit/s) with
// 16 kHz AAC, next to ffmpeg remuxing the same frames with "-c copy"; then
// the same for a front and a rear camera recorded at once (the rear
// 1280x720 at 30 fps, 4 Mbit/s, video only, as the recorder's rear channel),
// against ffmpeg copying both streams.
//
// The writer runs as the camera runs it: a record thread hands each frame
// (the Annex-B access units and ADTS frames the encoder gives the recorder)
// to MP4_WriteFile when the encoder would, at the recording's frame rate,
// while the SD-card writer task's own start and loop (MMCWRInit, then
// MMCWRRunOnce: choose a channel, write a block or close a file, pause or
// wait for work) drains the rings into the files.
// ffmpeg reads the frames already split, from the writer's own MP4 of the
// same length. Everything runs pinned to one CPU, outputs go to memory
// (/dev/shm) when it exists.
//
// Both sides are measured at the margin: the CPU of a long file (the writer's
// BENCH_SECONDS in real time, ffmpeg's 300 s) minus that of a 2 s file,
// divided by the difference in recorded seconds, so that start-up, the
// file's header and its close drop out; the writer's CPU is
// the whole process's (both tasks) from the first frame until the file is
// closed. The sides alternate which runs first; the median of the rounds is
// reported with its spread and the frames the writer refused (lost frames).
// A round that loses frames or whose file ffprobe cannot read ends the
// benchmark with an error.
//   BENCH_ROUNDS=n   rounds (default 7, at least 3)
//   BENCH_SECONDS=s  the long file's recorded seconds (default 20, 4..400)
//   BENCH_CPU=k      the CPU to pin to
//   BENCH_REAR=0     the front camera alone
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_media.h"
#include "record/mmc.h"

extern char** environ;

namespace {

const int kShortSeconds = 2;
const int kGopFrames = 300;  // the source loops a 10 s run of closed GOPs
// ffmpeg's long input: its start-up (some tens of ms of linking, varying
// with the machine's load) would swamp the margin of a short one. Inputs are
// recorded 25 times faster than real time.
const int kFfmpegSeconds = 300;
const int kInputSpeed = 25;

std::string g_dir;

FILE* OpenFile(const char* name) { return std::fopen((g_dir + "/" + name).c_str(), "wb+"); }
i32 CloseFile(const char*, FILE* fp) { return std::fclose(fp); }

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The process's CPU seconds, and how they split between the record task
// (this thread) and the writer task.
clockid_t g_writerClock;
struct Cpu {
  double all, record, writer;
  static Cpu Now() {
    return {CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), CpuSeconds(CLOCK_THREAD_CPUTIME_ID), CpuSeconds(g_writerClock)};
  }
  Cpu operator-(const Cpu& o) const { return {all - o.all, record - o.record, writer - o.writer}; }
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_mp4_writer: cannot measure: %s\n", why.c_str());
  std::exit(1);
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

// The SD-card writer task: the device's loop, until told to stop.
std::atomic<bool> g_stop{false};
void WriterTaskMain() {
  MMCWRInit();
  while (!g_stop.load()) MMCWRRunOnce();
}

const u32 kChannels = 2;  // the writer's channels, as at start-up

bool AllFree() {
  for (u32 i = 0; i < kChannels; ++i)
    if (m_astPacketList[i].ulPacketState != MP4_PACKET_FREE) return false;
  return true;
}

void Write(const Bytes& f, u8 video, u16 width, u16 height, const std::string& name) {
  MP4_S_FRAME_INFO info{video, (u8)(video ? 30 : 0), (u32)f.size(), width, height, f.data(), 0};
  const i32 r = MP4_WriteFile(&info, name.c_str());
  if (r != MP4_E_OK && r != MP4_E_BUF_ALMOST_FULL) ++g_refused;
}

// Records the tracks at once for the given seconds, `speed` times faster
// than real time; returns the CPU seconds taken from the first frame until
// the writer task closed the files.
Cpu Record(const std::vector<Track>& tracks, int seconds, int speed) {
  using Clock = std::chrono::steady_clock;
  const size_t frames = (size_t)seconds * 30;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30 / speed));
  const Cpu start = Cpu::Now();
  const Clock::time_point t0 = Clock::now();
  std::vector<size_t> a(tracks.size(), 0);
  for (size_t v = 0; v < frames; ++v) {
    std::this_thread::sleep_until(t0 + period * (long)v);
    for (size_t t = 0; t < tracks.size(); ++t) {
      const Media& m = *tracks[t].media;
      // 15.625 AAC frames a second between the video frames.
      while (!m.audio.empty() && a[t] * 1024 * 30 < v * 16000) {
        Write(m.audio[a[t] % m.audio.size()], 0, 0, 0, tracks[t].name);
        ++a[t];
      }
      Write(m.gop[v % m.gop.size()], 1, m.width, m.height, tracks[t].name);
    }
  }
  for (const Track& t : tracks) MP4_WriteFinish(t.name.c_str(), 0);
  while (!AllFree()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return Cpu::Now() - start;
}

// Runs a program on the CPU this process is pinned to; returns its CPU
// seconds.
double Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) Fail("cannot run " + args[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(args[0] + " failed on " + args[args.size() - 1]);
  return (double)ru.ru_utime.tv_sec + (double)ru.ru_stime.tv_sec +
         ((double)ru.ru_utime.tv_usec + (double)ru.ru_stime.tv_usec) / 1e6;
}

double RemuxWithFfmpeg(const std::string& in, const std::string& out) {
  return Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-map", "0", "-c", "copy", out});
}

// The file holds the frames recorded: ffprobe counts its video packets.
void CheckFile(const std::string& path, int seconds) {
  const std::string n = RunCmd("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                               "stream=nb_read_packets -of csv=p=0 '" + path + "'");
  if (std::atoi(n.c_str()) != seconds * 30) Fail(path + " holds " + n + " video frames, not " + std::to_string(seconds * 30));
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

std::string Join(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s;
}

// The writer's tracks against ffmpeg's copy of the same streams, over the
// rounds; prints both lines, their ratio and the result row.
void Compare(const std::vector<Media>& media, const char* tag, const char* what, int seconds, int rounds) {
  auto tracks = [&](const char* length) {
    std::vector<Track> t;
    for (size_t i = 0; i < media.size(); ++i)
      t.push_back({&media[i], std::string(tag) + length + std::to_string(i) + ".mp4"});
    return t;
  };
  // ffmpeg's inputs: the same frames, already split, in MP4 files.
  const std::vector<Track> inLong = tracks("_in_long"), inShort = tracks("_in_short");
  Record(inLong, kFfmpegSeconds, kInputSpeed);
  Record(inShort, kShortSeconds, kInputSpeed);
  for (const Track& t : inLong) CheckFile(g_dir + "/" + t.name, kFfmpegSeconds);
  const std::string out = g_dir + "/copy.mp4";
  auto remux = [&](const std::vector<Track>& in) {
    double cpu = 0;
    for (const Track& t : in) cpu += RemuxWithFfmpeg(g_dir + "/" + t.name, out);
    unlink(out.c_str());
    return cpu;
  };
  auto marginal = [](double longCpu, double shortCpu, int longSeconds) {
    return (longCpu - shortCpu) * 1000.0 / (longSeconds - kShortSeconds);
  };
  std::vector<double> writer, ffmpeg, recordTask, writerTask;
  g_refused = 0;
  for (int r = 0; r < rounds; ++r) {
    auto runWriter = [&] {
      const std::vector<Track> l = tracks("_w_long"), s = tracks("_w_short");
      const Cpu cl = Record(l, seconds, 1);
      const Cpu cs = Record(s, kShortSeconds, 1);
      writer.push_back(marginal(cl.all, cs.all, seconds));
      recordTask.push_back(marginal(cl.record, cs.record, seconds));
      writerTask.push_back(marginal(cl.writer, cs.writer, seconds));
      for (const Track& t : l) {
        CheckFile(g_dir + "/" + t.name, seconds);
        unlink((g_dir + "/" + t.name).c_str());
      }
    };
    auto runFfmpeg = [&] { ffmpeg.push_back(marginal(remux(inLong), remux(inShort), kFfmpegSeconds)); };
    if (r % 2 == 0) {
      runWriter();
      runFfmpeg();
    } else {
      runFfmpeg();
      runWriter();
    }
  }
  for (const Track& t : inLong) unlink((g_dir + "/" + t.name).c_str());
  if (g_refused != 0) Fail(std::to_string(g_refused) + " frames refused by the writer");
  Print(tag, writer);
  Print("  record task", recordTask);
  Print("  writer task", writerTask);
  Print("ffmpeg -c copy", ffmpeg);
  std::printf("ratio %s/ffmpeg (medians): %.2f; real-time recording takes %.3f%% of one core\n", tag,
              Median(writer) / Median(ffmpeg), Median(writer) / 10.0);
  std::printf("ROW\t%s\tms CPU per recorded s\tlower\t0.8\twriter\t%s\tffmpeg -c copy\t%s\n", what, Join(writer).c_str(),
              Join(ffmpeg).c_str());
  std::fflush(stdout);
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
  if (sched_setaffinity(0, sizeof(set), &set) != 0) Fail("cannot pin to CPU " + std::to_string(cpu));
  return cpu;
}

int EnvInt(const char* name, int fallback, int lo, int hi) {
  const char* e = std::getenv(name);
  return std::clamp(e ? std::atoi(e) : fallback, lo, hi);
}

}  // namespace

int main() {
  struct stat st {};
  std::string base = stat("/dev/shm", &st) == 0 ? "/dev/shm/bench_mp4_XXXXXX" : "/tmp/bench_mp4_XXXXXX";
  std::vector<char> tmpl(base.begin(), base.end());
  tmpl.push_back('\0');
  if (mkdtemp(tmpl.data()) == nullptr) Fail("no temporary folder");
  g_dir = tmpl.data();
  const int rounds = EnvInt("BENCH_ROUNDS", 7, 3, 1000);
  const int seconds = EnvInt("BENCH_SECONDS", 20, 4, 400);

  std::vector<Media> front(1);
  front[0].gop = VideoFrames(kGopFrames, "8M", "1920x1080");
  front[0].audio = AudioFrames(kGopFrames / 30, 16000);
  front[0].width = 1920;
  front[0].height = 1080;
  if (front[0].gop.size() != (size_t)kGopFrames || front[0].audio.empty()) Fail("no test media (ffmpeg)");
  std::vector<Media> both = front;
  both.emplace_back();
  both[1].gop = VideoFrames(kGopFrames, "4M", "1280x720");
  both[1].width = 1280;
  both[1].height = 720;
  if (both[1].gop.size() != (size_t)kGopFrames) Fail("no test media (ffmpeg)");
  const int cpu = PinnedCpu();  // the writer task and ffmpeg inherit it
  MP4_EncInit(kChannels, 2, 2);  // as at start-up
  MP4_RegFileOpen(OpenFile);
  MP4_RegFileClose(CloseFile);
  std::thread writerTask(WriterTaskMain);
  if (pthread_getcpuclockid(writerTask.native_handle(), &g_writerClock) != 0) Fail("no clock of the writer task");

  std::printf("MP4 writer (record and writer tasks, real time) vs ffmpeg -c copy: 1080p30 8 Mbit/s + AAC 16 kHz, "
              "%d s (ffmpeg %d s) minus %d s files, CPU %d, %d rounds, load average %.2f\n",
              seconds, kFfmpegSeconds, kShortSeconds, cpu, rounds, [] {
                double l[1] = {0};
                return getloadavg(l, 1) == 1 ? l[0] : 0.0;
              }());
  Compare(front, "writer", "MP4 writer, 1080p30 + AAC", seconds, rounds);
  if (EnvInt("BENCH_REAR", 1, 0, 1) == 1) {
    std::printf("front and rear at once: the above and 1280x720p30 4 Mbit/s, each side both files\n");
    Compare(both, "front+rear", "MP4 writer, front and rear", seconds, rounds);
  }
  g_stop = true;
  writerTask.join();
  std::system(("rm -rf '" + g_dir + "'").c_str());
  return 0;
}
