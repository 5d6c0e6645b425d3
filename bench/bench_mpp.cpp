// The simulated media platform's cost on this PC: the main stream at
// 1920x1080 and the sub stream at 854x480 encoded together, counted as
// frame pairs per CPU-second (what one core sustains), and the scene
// renderer alone at 1080p.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mpp/mpp.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/board.h"

namespace {

double CpuSeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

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
}

// Takes every waiting frame of a channel; returns how many.
int Drain(int venc) {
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

void BM_MainPlusSubStream(benchmark::State& state) {
  // A scratch board: the register log and state files go there.
  char tmpl[] = "/tmp/bench_mpp.XXXXXX";
  std::string root = mkdtemp(tmpl) ? tmpl : "";
  std::filesystem::create_directories(root + "/board/state");
  std::filesystem::create_directories(root + "/board/log");
  BOARD_SetRoot(root);
  VB_CONF_S vb{};
  vb.u32MaxPoolCnt = 128;
  SAMPLE_COMM_SYS_Init(&vb);
  MPP_SIM_PowerSensor(true);
  ISP_PUB_ATTR_S pub{};
  HI_MPI_ISP_GetPubAttr(0, &pub);
  pub.f32FrameRate = 240.0f;  // as fast as the encoders go
  HI_MPI_ISP_SetPubAttr(0, &pub);
  SAMPLE_VI_CONFIG_S vi{22, 2, 0, 0, 0};
  SAMPLE_COMM_VI_StartVi(&vi);
  VPSS_GRP_ATTR_S grp{2592, 1520, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 0, 0, 1, 0, 1};
  SAMPLE_COMM_VPSS_StartGroup(0, &grp);
  SAMPLE_COMM_VI_BindVpss(0);
  StartChannel(0, 0, 1920, 1080, 10240);
  StartChannel(1, 1, 854, 480, 1536);
  int fds[2] = {HI_MPI_VENC_GetFd(0), HI_MPI_VENC_GetFd(1)};
  long main = 0, sub = 0;
  double cpu0 = CpuSeconds();
  for (auto _ : state) {
    struct pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    poll(p, 2, 1000);
    main += Drain(0);
    sub += Drain(1);
  }
  double cpu = CpuSeconds() - cpu0;
  state.counters["main_fps_per_core"] = cpu > 0 ? main / cpu : 0;
  state.counters["sub_fps_per_core"] = cpu > 0 ? sub / cpu : 0;
  state.counters["main_frames"] = static_cast<double>(main);
  SAMPLE_COMM_SYS_Exit();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_MainPlusSubStream)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderScene1080p(benchmark::State& state) {
  std::vector<uint8_t> pic(1920 * 1080 * 3 / 2);
  uint64_t frame = 0;
  for (auto _ : state) {
    MPP_SIM_RenderScene(pic.data(), 1920, 1080, frame++);
    benchmark::DoNotOptimize(pic.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frame), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderScene1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
