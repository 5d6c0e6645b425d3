// Simulated media platform: system set-up, the bind table and picture sizes.
#include <tuple>

#include "platform/mpp/mpp_sim.h"
#include "platform/mpp/sim_mpp.h"

namespace mppsim {

// The one mutex for the platform's shared state. Being a local static, it is built on first use,
// so other files may use it whatever the order of static initialisation.
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
// Wakes callers waiting in GetStream when a frame is queued or a channel is stopped.
std::condition_variable& FrameCv() {
  static std::condition_variable cv;
  return cv;
}
// Encoder workers wait on this for a new input frame number or for their stop flag.
std::condition_variable& TickCv() {
  static std::condition_variable cv;
  return cv;
}

namespace {

// Gives channels an order, by module, then device, then channel, so that they can be map keys.
struct Key {
  HI_U32 mod;
  HI_S32 dev, chn;
  bool operator<(const Key& o) const { return std::tie(mod, dev, chn) < std::tie(o.mod, o.dev, o.chn); }
};
// Keyed by destination, so each destination has at most one source while one source may feed
// several destinations.
std::map<Key, MPP_CHN_S> s_binds;  // destination -> source
bool s_sysReady = false;

Key KeyOf(const MPP_CHN_S& c) { return Key{c.enModId, c.s32DevId, c.s32ChnId}; }

// Two links are allowed: video input 0/0 to a processing group, and a processing channel to an
// encoder channel.
bool ValidPair(const MPP_CHN_S& s, const MPP_CHN_S& d) {
  if (s.enModId == HI_ID_VI && d.enModId == HI_ID_VPSS)
    return s.s32DevId == 0 && s.s32ChnId == 0 && d.s32DevId >= 0 && d.s32DevId < VPSS_MAX_GRP_NUM;
  if (s.enModId == HI_ID_VPSS && d.enModId == HI_ID_VENC)
    return s.s32DevId >= 0 && s.s32DevId < VPSS_MAX_GRP_NUM && s.s32ChnId >= 0 &&
           s.s32ChnId < VPSS_MAX_CHN_NUM && d.s32DevId == 0 && d.s32ChnId >= 0 && d.s32ChnId < VENC_MAX_CHN_NUM;
  return false;
}

}  // namespace

// The caller holds Lock(). A null src just asks whether a binding exists.
bool BoundSource(const MPP_CHN_S& dest, MPP_CHN_S* src) {
  auto it = s_binds.find(KeyOf(dest));
  if (it == s_binds.end()) return false;
  if (src) *src = it->second;
  return true;
}

uint32_t BindCount() { return static_cast<uint32_t>(s_binds.size()); }

}  // namespace mppsim

using namespace mppsim;

// May be called again while ready; existing bindings stay.
HI_S32 SAMPLE_COMM_SYS_Init(const VB_CONF_S* vbConf) {
  if (!vbConf) return Err(HI_ID_VB, EN_ERR_NULL_PTR);
  if (vbConf->u32MaxPoolCnt == 0 || vbConf->u32MaxPoolCnt > 256) return Err(HI_ID_VB, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  s_sysReady = true;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_SYS_Exit() {
  SAMPLE_COMM_SYS_Exit();
  return HI_SUCCESS;
}
HI_S32 HI_MPI_VB_Exit() { return HI_SUCCESS; }

// The encoders go first: their workers read the regions, bindings and processing channels, and
// ResetVenc has joined them when it returns. The lock is taken after the resets because ResetVenc
// and ResetRgn lock it themselves.
HI_VOID SAMPLE_COMM_SYS_Exit() {
  ResetVenc();
  ResetRgn();
  ResetAudio();
  ResetIsp();
  ResetVi();
  ResetVpss();
  std::lock_guard<std::mutex> lock(Lock());
  s_binds.clear();
  s_sysReady = false;
}

// picSize is an index into the table: 17 gives 1920 by 1080. The norm must be a known one but does
// not change the size.
HI_S32 SAMPLE_COMM_SYS_GetPicSize(HI_U32 norm, HI_U32 picSize, SIZE_S* size) {
  static const HI_U32 kSizes[][2] = {
      {176, 120},  {352, 240},   {360, 480},   {0, 0},       {720, 480},   {960, 480},   {320, 240},
      {640, 480},  {1024, 768},  {1400, 1050}, {1600, 1200}, {2048, 1536}, {854, 480},  {1680, 1050},
      {1920, 1200}, {2560, 1600}, {1280, 720},  {1920, 1080}, {2304, 1296}, {2592, 1520}, {2592, 1944},
      {0, 0},      {2560, 1440},
  };
  if (!size) return Err(HI_ID_SYS, EN_ERR_NULL_PTR);
  if (norm != VIDEO_ENCODING_MODE_NTSC && norm != VIDEO_ENCODING_MODE_PAL) return Err(HI_ID_SYS, EN_ERR_ILLEGAL_PARAM);
  // The range test comes first so that the table is not read past its end. Entries of 0, at 3 and
  // 21, mark sizes that are refused.
  if (picSize >= sizeof kSizes / sizeof kSizes[0] || kSizes[picSize][0] == 0)
    return Err(HI_ID_SYS, EN_ERR_ILLEGAL_PARAM);
  size->u32Width = kSizes[picSize][0];
  size->u32Height = kSizes[picSize][1];
  return HI_SUCCESS;
}

// Returns 0 for an unknown size. With 1920 by 1080 and align 64 the sides become 1920 and 1088,
// and the result is 3133440 bytes.
HI_U32 SAMPLE_COMM_SYS_CalcPicVbBlkSize(HI_U32 norm, HI_U32 picSize, PIXEL_FORMAT_E fmt, HI_U32 align) {
  SIZE_S s{};
  if (SAMPLE_COMM_SYS_GetPicSize(norm, picSize, &s) != HI_SUCCESS) return 0;
  // Also keeps the divisions below from dividing by zero.
  if (align == 0) align = 64;
  HI_U32 w = (s.u32Width + align - 1) / align * align;
  HI_U32 h = (s.u32Height + align - 1) / align * align;
  (void)fmt;
  return w * h * 3 / 2;
}

HI_S32 HI_MPI_SYS_Bind(const MPP_CHN_S* src, const MPP_CHN_S* dest) {
  if (!src || !dest) return Err(HI_ID_SYS, EN_ERR_NULL_PTR);
  if (!ValidPair(*src, *dest)) return Err(HI_ID_SYS, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_sysReady) return Err(HI_ID_SYS, EN_ERR_SYS_NOTREADY);
  // A destination that has a source must be unbound first, even to bind the same source again.
  if (s_binds.count(KeyOf(*dest))) return Err(HI_ID_SYS, EN_ERR_BUSY);
  s_binds[KeyOf(*dest)] = *src;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_SYS_UnBind(const MPP_CHN_S* src, const MPP_CHN_S* dest) {
  if (!src || !dest) return Err(HI_ID_SYS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  auto it = s_binds.find(KeyOf(*dest));
  // Key has just a less-than, so two keys are equal when neither is less. The pair has to match:
  // naming another source removes nothing.
  if (it == s_binds.end() || KeyOf(it->second) < KeyOf(*src) || KeyOf(*src) < KeyOf(it->second))
    return Err(HI_ID_SYS, EN_ERR_UNEXIST);
  s_binds.erase(it);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_SYS_GetBindbyDest(const MPP_CHN_S* dest, MPP_CHN_S* src) {
  if (!dest || !src) return Err(HI_ID_SYS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  return BoundSource(*dest, src) ? HI_SUCCESS : Err(HI_ID_SYS, EN_ERR_UNEXIST);
}

// One lock around all four counts makes them describe the same moment.
MPP_SIM_COUNTS MPP_SIM_GetCounts() {
  std::lock_guard<std::mutex> lock(Lock());
  return MPP_SIM_COUNTS{BindCount(), VencChnCount(), RegionCount(), VpssChnCount()};
}

HI_S32 HI_MPI_SYS_GetViVpssMode(HI_U32* mode) {
  if (!mode) return Err(HI_ID_SYS, EN_ERR_NULL_PTR);
  *mode = VI_OFFLINE_VPSS_OFFLINE;
  return HI_SUCCESS;
}

// The argument is ignored: input 0/0 is bound to group 0, so a second call without an unbind gets
// EN_ERR_BUSY.
HI_S32 SAMPLE_COMM_VI_BindVpss(HI_U32) {
  MPP_CHN_S src{HI_ID_VI, 0, 0}, dst{HI_ID_VPSS, 0, 0};
  return HI_MPI_SYS_Bind(&src, &dst);
}
HI_S32 SAMPLE_COMM_VI_UnBindVpss(HI_U32) {
  MPP_CHN_S src{HI_ID_VI, 0, 0}, dst{HI_ID_VPSS, 0, 0};
  return HI_MPI_SYS_UnBind(&src, &dst);
}
