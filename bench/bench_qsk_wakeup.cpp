// The wake-word chain's real-time factor on one core (CPU seconds of the
// process per audio second) and its memory per engine, on the tone
// model's pack (tools/tonepack, built into the build folder):
//  - WakeupEngine: the engine's flat interface (VAD, front end, network,
//    keyword back end, result texts), fed 320-byte blocks;
//  - OrlixTurn: the same audio through the library's exported interface and
//    the shipped engine scripts, fed 3200 bytes (100 ms) at a time as the
//    camera does, one turn per 2.5 s pattern (a turn ends at its wake word).
// The 10 s of audio repeat a 2.5 s pattern: silence, noise, silence, the
// wake word.
// Memory is the heap in use (mallinfo2) that one more engine adds after its
// first turn (0 under a sanitizer, whose allocator mallinfo2 does not see).
//  - CommandPack: the engine's flat interface on the shipped spoken-command
//    pack (the board template's; syllable DNN of the 8-bit engine, no VAD, so
//    every frame runs the network) over 10 s of the synthetic utterance of
//    bench_speech_audio.h; "pack_bytes" is the pack's size.
//  - OrlixCommands: the shipped command pack as the camera runs it (the
//    library's exported interface, the shipped scripts, the board's engine
//    configuration without its log), fed 3200 bytes at a time, one turn per
//    3 s segment of the speech in the file named by BENCH_SPEECH (16 kHz
//    16-bit mono, bench/bench_speech.sh makes it); without that file the
//    benchmark reports an error.
// Three rounds each; the spread is printed. There is no peer to compare
// with: the figures are the chain's own cost.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "bench_speech_audio.h"
#include "qsk/wakeup/api_wakeup.h"
#include "speech/orlix.h"

namespace {

std::string ReadFile(const char *path) {
  std::string data;
  if (FILE *f = path ? std::fopen(path, "rb") : nullptr) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
  }
  return data;
}

std::string ReadAudio() {
  const std::string data = ReadFile(TONE_BENCH_WAV);
  return data.size() > 44 ? data.substr(44) : std::string();
}

const std::string &Audio() {
  static const std::string pcm = ReadAudio();
  return pcm;
}

// The engine's scripts may run parts of a turn on threads of their own:
// the whole process's CPU time counts.
double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

int CountResult(void *user, int status, const char *, int) {
  if (status == 1) ++*static_cast<int *>(user);
  return 0;
}

// Runs one turn (the engine's first, which grows its pools), takes the heap
// it added since `before`, then times the turns of the benchmark loop.
template <typename Turn>
void Measure(benchmark::State &state, size_t before, const int &words, Turn turn, size_t bytes_per_turn = Audio().size()) {
  turn();
  const size_t bytes = HeapInUse() - before;
  const int first = words;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = ProcessCpuSeconds();
    turn();
    cpu += ProcessCpuSeconds() - t0;
  }
  const double audio = static_cast<double>(bytes_per_turn) / 32000.0 * static_cast<double>(state.iterations());
  state.counters["rtf"] = cpu / audio;
  state.counters["x_realtime"] = audio / cpu;
  state.counters["words_per_10s"] = (words - first) * 10.0 / audio;
  state.counters["engine_bytes"] = static_cast<double>(bytes);
}

// One engine on pack, a turn over all of pcm in 320-byte blocks per round.
void EngineTurns(benchmark::State &state, const char *pack, const std::string &pcm) {
  const size_t before = HeapInUse();
  wakeup *w = wakeup_new(pack, nullptr);
  if (!w) return state.SkipWithError("no pack");
  int words = 0;
  wakeup_register_handler(w, &words, CountResult);
  auto turn = [&] {
    wakeup_reset(w);
    wakeup_start(w, "", 0);
    for (size_t at = 0; at + 320 <= pcm.size(); at += 320) wakeup_feed(w, pcm.data() + at, 320);
    wakeup_end(w);
  };
  Measure(state, before, words, turn, pcm.size());
  wakeup_delete(w);
}

void BM_WakeupEngine(benchmark::State &state) {
  const std::string &pcm = Audio();
  if (pcm.empty()) return state.SkipWithError("no audio: build the tone_pack target");
  EngineTurns(state, TONE_PACK, pcm);
}
BENCHMARK(BM_WakeupEngine)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(3);

int CountHost(const void *usr, const char *, int type, const char *data, int size) {
  if (type == 1 && std::string(data, static_cast<size_t>(size)).find("\"status\":1") != std::string::npos)
    ++*static_cast<int *>(const_cast<void *>(usr));
  return 0;
}

// One engine through the library's exported interface and the shipped
// scripts, with the given native configuration of "cn.wakeup"; a turn per
// segment of pcm, fed 3200 bytes at a time.
void OrlixTurns(benchmark::State &state, const std::string &wakeup_cfg, const std::string &pcm, size_t segment) {
  const std::string cfg =
      std::string("{\"luaPath\":\"") + ORLIX_SCRIPTS + "\",\"native\":{\"cn.wakeup\":" + wakeup_cfg + "}}";
  const size_t before = HeapInUse();
  orlix_engine *e = orlix_new(cfg.c_str());
  if (!e) return state.SkipWithError("engine not created");
  int words = 0;
  char id[64];
  auto turn = [&] {
    for (size_t from = 0; from < pcm.size(); from += segment) {
      orlix_start(e, "{\"request\":{\"env\":\"\"}}", id, CountHost, &words);
      const size_t to = std::min(pcm.size(), from + segment);
      for (size_t at = from; at < to; at += 3200)
        orlix_feed(e, pcm.data() + at, static_cast<int>(std::min<size_t>(3200, to - at)));
      orlix_stop(e);
    }
  };
  Measure(state, before, words, turn, pcm.size());
  orlix_delete(e);
}

void BM_OrlixTurn(benchmark::State &state) {
  const std::string &pcm = Audio();
  if (pcm.empty()) return state.SkipWithError("no audio: build the tone_pack target");
  OrlixTurns(state, std::string("{\"resBinPath\":\"") + TONE_PACK + "\"}", pcm, 80000);  // a turn per 2.5 s
}
BENCHMARK(BM_OrlixTurn)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(3);

void BM_CommandPack(benchmark::State &state) {
  const std::vector<short> speech = benchspeech::Utterance(10);
  EngineTurns(state, COMMANDS_PACK, std::string(reinterpret_cast<const char *>(speech.data()), speech.size() * 2));
  if (FILE *f = std::fopen(COMMANDS_PACK, "rb")) {
    std::fseek(f, 0, SEEK_END);
    state.counters["pack_bytes"] = static_cast<double>(std::ftell(f));
    std::fclose(f);
  }
}
BENCHMARK(BM_CommandPack)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(3);

void BM_OrlixCommands(benchmark::State &state) {
  static const std::string pcm = ReadFile(std::getenv("BENCH_SPEECH"));
  if (pcm.empty()) return state.SkipWithError("no speech: set BENCH_SPEECH (bench/bench_speech.sh)");
  OrlixTurns(state, std::string("{\"resBinPath\":\"") + COMMANDS_PACK + "\",\"useOutputBoundary\":0}", pcm,
             96000);  // a turn per 3 s
}
BENCHMARK(BM_OrlixCommands)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
