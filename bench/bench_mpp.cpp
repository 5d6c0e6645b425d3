// The simulated media platform's cost on this PC, for the main stream at
// 1920x1080 and the sub stream at 854x480, both H.264:
//  - each stream alone with the input as fast as the encoder takes it:
//    frames per CPU-second (what one core sustains), and from the two the
//    frame pairs one core sustains;
//  - both streams at the camera's 30 frames a second on 2 cores: the
//    frames each stream delivered a second and the cores the platform used
//    (real time when both deliver 30 and fewer than 2 cores are used);
//  - the scene renderer alone at each stream's size.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mpp/mpp.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/board.h"

namespace {

constexpr uint32_t kMainW = 1920, kMainH = 1080, kMainKbps = 10240;
constexpr uint32_t kSubW = 854, kSubH = 480, kSubKbps = 1536;

double CpuSeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Restricts the process (and the threads it starts later) to `cores` of the
// CPUs it may use; returns false when it has fewer.
bool PinToCores(int cores, cpu_set_t* saved) {
  sched_getaffinity(0, sizeof *saved, saved);
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 0;
  for (int c = 0; c < CPU_SETSIZE && n < cores; ++c)
    if (CPU_ISSET(c, saved)) {
      CPU_SET(c, &set);
      ++n;
    }
  return n == cores && sched_setaffinity(0, sizeof set, &set) == 0;
}

// The platform on a scratch board: input at `fps`, processing group 0.
class Platform {
 public:
  explicit Platform(float fps) {
    char tmpl[] = "/tmp/bench_mpp.XXXXXX";
    root_ = mkdtemp(tmpl) ? tmpl : "";
    std::filesystem::create_directories(root_ + "/board/state");
    std::filesystem::create_directories(root_ + "/board/log");
    BOARD_SetRoot(root_);
    VB_CONF_S vb{};
    vb.u32MaxPoolCnt = 128;
    SAMPLE_COMM_SYS_Init(&vb);
    MPP_SIM_PowerSensor(true);
    ISP_PUB_ATTR_S pub{};
    HI_MPI_ISP_GetPubAttr(0, &pub);
    pub.f32FrameRate = fps;
    HI_MPI_ISP_SetPubAttr(0, &pub);
    SAMPLE_VI_CONFIG_S vi{22, 2, 0, 0, 0};
    SAMPLE_COMM_VI_StartVi(&vi);
    VPSS_GRP_ATTR_S grp{2592, 1520, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 0, 0, 1, 0, 1};
    SAMPLE_COMM_VPSS_StartGroup(0, &grp);
    SAMPLE_COMM_VI_BindVpss(0);
  }
  ~Platform() {
    SAMPLE_COMM_SYS_Exit();
    std::filesystem::remove_all(root_);
  }

  // H.264 CBR channel `venc` at w x h, 30 fps, from processing channel `vpss`.
  void StartChannel(int venc, int vpss, uint32_t w, uint32_t h, uint32_t kbps) {
    VPSS_CHN_ATTR_S attr{};
    attr.s32SrcFrameRate = attr.s32DstFrameRate = -1;
    VPSS_CHN_MODE_S mode{1, w, h, 0, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 0};
    SAMPLE_COMM_VPSS_EnableChn(0, vpss, &attr, &mode, nullptr);
    VENC_CHN_ATTR_S a{};
    a.stVeAttr.enType = PT_H264;
    a.stVeAttr.stAttrH264e = {w, h, w * h * 2, 0, HI_TRUE, w, h, 0, 1};
    a.stRcAttr.enRcMode = VENC_RC_MODE_H264CBR;
    a.stRcAttr.stAttrH264Cbr = {30, 1, 30, 30, kbps, 0};
    HI_MPI_VENC_CreateChn(venc, &a);
    MPP_CHN_S src{HI_ID_VPSS, 0, vpss}, dst{HI_ID_VENC, 0, venc};
    HI_MPI_SYS_Bind(&src, &dst);
    HI_MPI_VENC_StartRecvPic(venc);
    chns_.push_back(venc);
  }

  // Reads the channels' streams until channel chns_[0] delivered `frames`
  // frames (or `maxSeconds` passed); counts per channel.
  std::vector<long> Read(long frames, double maxSeconds) {
    std::vector<long> got(chns_.size(), 0);
    std::vector<struct pollfd> fds;
    for (int c : chns_) fds.push_back({HI_MPI_VENC_GetFd(c), POLLIN, 0});
    double end = WallSeconds() + maxSeconds;
    while (got[0] < frames && WallSeconds() < end) {
      for (auto& p : fds) p.revents = 0;
      poll(fds.data(), fds.size(), 200);
      for (size_t i = 0; i < chns_.size(); ++i) got[i] += Drain(chns_[i]);
    }
    return got;
  }

 private:
  // Takes every waiting frame of a channel; returns how many.
  static int Drain(int venc) {
    int n = 0;
    VENC_PACK_S packs[8];
    for (;;) {
      VENC_STREAM_S s{};
      s.pstPack = packs;
      s.u32PackCount = 8;
      if (HI_MPI_VENC_GetStream(venc, &s, 0) != 0) return n;
      HI_MPI_VENC_ReleaseStream(venc, &s);
      ++n;
    }
  }

  std::string root_;
  std::vector<int> chns_;
};

// One stream alone, the input at 240 frames a second so the encoder always
// has a new picture: frames per CPU-second. Arg 0 main, 1 sub.
void BM_StreamAlonePerCpuSecond(benchmark::State& state) {
  const bool main = state.range(0) == 0;
  for (auto _ : state) {
    Platform p(240.0f);
    p.StartChannel(0, 0, main ? kMainW : kSubW, main ? kMainH : kSubH, main ? kMainKbps : kSubKbps);
    p.Read(10, 10.0);  // past the first key frame and the encoder's start-up
    double cpu0 = CpuSeconds();
    long n = p.Read(main ? 150 : 400, 30.0)[0];
    double cpu = CpuSeconds() - cpu0;
    state.counters["fps_per_cpu_second"] = cpu > 0 ? n / cpu : 0;
    state.counters["frames"] = static_cast<double>(n);
  }
}
BENCHMARK(BM_StreamAlonePerCpuSecond)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Main plus sub stream at 30 frames a second, the process held to 2 cores:
// frames delivered a second per stream and the cores in use.
void BM_MainPlusSubRealTimeOn2Cores(benchmark::State& state) {
  cpu_set_t saved;
  if (!PinToCores(2, &saved)) {
    state.SkipWithError("fewer than 2 cores");
    return;
  }
  for (auto _ : state) {
    Platform p(30.0f);
    p.StartChannel(0, 0, kMainW, kMainH, kMainKbps);
    p.StartChannel(1, 1, kSubW, kSubH, kSubKbps);
    p.Read(15, 5.0);
    double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    uint64_t in0 = MPP_SIM_InputFrameCount();
    std::vector<long> n = p.Read(240, 20.0);  // 8 s of stream
    double cpu = CpuSeconds() - cpu0, wall = WallSeconds() - wall0;
    double input = static_cast<double>(MPP_SIM_InputFrameCount() - in0);
    state.counters["input_fps"] = input / wall;
    state.counters["main_fps"] = n[0] / wall;
    state.counters["sub_fps"] = n[1] / wall;
    state.counters["cores_used"] = cpu / wall;
    state.counters["pairs_per_cpu_second"] = cpu > 0 ? std::min(n[0], n[1]) / cpu : 0;
  }
  sched_setaffinity(0, sizeof saved, &saved);
}
BENCHMARK(BM_MainPlusSubRealTimeOn2Cores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The scene alone at each stream's size: Arg 0 main, 1 sub.
void BM_RenderScene(benchmark::State& state) {
  const bool main = state.range(0) == 0;
  const int w = main ? kMainW : kSubW, h = main ? kMainH : kSubH;
  std::vector<uint8_t> pic(size_t(w) * h + 2 * size_t(w / 2) * (h / 2));
  uint64_t frame = 0;
  for (auto _ : state) {
    MPP_SIM_RenderScene(pic.data(), w, h, frame++);
    benchmark::DoNotOptimize(pic.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frame), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderScene)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
