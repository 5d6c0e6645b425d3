// Simulated media platform: processing group 0 and its channels.
#include "platform/mpp/sim_mpp.h"

namespace mppsim {
namespace {

// One channel slot, used for both kinds of channel: indexes below VPSS_MAX_PHY_CHN_NUM are
// physical, the rest extended. The setters store attr, mode and crop only for physical channels
// and ext only for extended ones. VpssView reads enabled, attr, ext and crop; mode, ldc and nr are
// just kept for their getters.
struct VpssChn {
  bool enabled = false;
  VPSS_CHN_ATTR_S attr{};
  VPSS_CHN_MODE_S mode{};
  // The zeroed default binds to channel 0, so an extended channel enabled without attributes of
  // its own follows physical channel 0.
  VPSS_EXT_CHN_ATTR_S ext{};
  VPSS_CROP_INFO_S crop{};
  VPSS_LDC_ATTR_S ldc{};
  HI_BOOL nr = HI_FALSE;
};

// A default-constructed group is the "does not exist" state, so assigning VpssGrp{} is how a group
// and all its channels are wiped together.
struct VpssGrp {
  bool created = false;
  bool started = false;
  VPSS_GRP_ATTR_S attr{};
  VPSS_NR_PARAM_S nr{};
  VPSS_GRP_PARAM_V2_S param{};
  VpssChn chn[VPSS_MAX_CHN_NUM];
};

// Shared by every function here. The HI_MPI_VPSS calls hold Lock() while they touch it.
VpssGrp s_grp[VPSS_MAX_GRP_NUM];

// Takes no lock itself: callers already hold Lock(), and a std::mutex cannot be taken twice by one
// thread. The range test must come first, as it guards the index into s_grp.
HI_S32 CheckGrp(HI_S32 grp) {
  if (grp < 0 || grp >= VPSS_MAX_GRP_NUM) return Err(HI_ID_VPSS, EN_ERR_INVALID_DEVID);
  if (!s_grp[grp].created) return Err(HI_ID_VPSS, EN_ERR_UNEXIST);
  return HI_SUCCESS;
}
// Group errors win over channel errors. Both physical and extended indexes pass, so a function
// that serves one kind only has to test for that afterwards.
HI_S32 CheckChn(HI_S32 grp, HI_S32 chn) {
  HI_S32 r = CheckGrp(grp);
  if (r != HI_SUCCESS) return r;
  if (chn < 0 || chn >= VPSS_MAX_CHN_NUM) return Err(HI_ID_VPSS, EN_ERR_INVALID_CHNID);
  return HI_SUCCESS;
}

}  // namespace

// Works out what a channel shows right now. The default view is returned unless the group is
// created and started, the channel is enabled and the group's bound source is the video input.
// Nothing is cached, so a changed flip, mirror or crop shows in the next view.
ChnView VpssView(int grp, int chn) {
  ChnView v;
  if (grp < 0 || grp >= VPSS_MAX_GRP_NUM || chn < 0 || chn >= VPSS_MAX_CHN_NUM) return v;
  const VpssGrp& g = s_grp[grp];
  if (!g.created || !g.started || !g.chn[chn].enabled) return v;
  // The group takes the input only while the input is bound to it.
  MPP_CHN_S src{};
  if (!BoundSource(MPP_CHN_S{HI_ID_VPSS, grp, 0}, &src) || src.enModId != HI_ID_VI) return v;
  int geo = chn;
  if (chn >= VPSS_MAX_PHY_CHN_NUM) {
    // An extended channel has no geometry of its own: it borrows flip, mirror and crop from its
    // physical channel. Both must be enabled; with channel 1 disabled, an extended channel bound
    // to it is not live either.
    geo = g.chn[chn].ext.s32BindChn;
    if (geo < 0 || geo >= VPSS_MAX_PHY_CHN_NUM || !g.chn[geo].enabled) return v;
  }
  const VpssChn& c = g.chn[geo];
  v.live = true;
  v.flip = c.attr.bFlip != 0;
  v.mirror = c.attr.bMirror != 0;
  if (c.crop.bEnable) v.crop = c.crop.stCropRect;
  return v;
}

// Counts enabled flags whether or not the group is started or bound, so the result can exceed the
// number of channels VpssView reports as live.
uint32_t VpssChnCount() {
  uint32_t n = 0;
  for (const VpssGrp& g : s_grp)
    for (const VpssChn& c : g.chn) n += c.enabled ? 1 : 0;
  return n;
}

void ResetVpss() {
  std::lock_guard<std::mutex> lock(Lock());
  for (VpssGrp& g : s_grp) g = VpssGrp{};
}

}  // namespace mppsim

using namespace mppsim;

// Leaves the group stopped with every channel disabled. The arguments are checked before locking
// because those tests touch no shared state. Sizes run from 1 to 4096 on each side.
HI_S32 HI_MPI_VPSS_CreateGrp(HI_S32 grp, const VPSS_GRP_ATTR_S* attr) {
  if (grp < 0 || grp >= VPSS_MAX_GRP_NUM) return Err(HI_ID_VPSS, EN_ERR_INVALID_DEVID);
  if (!attr) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  if (attr->u32MaxW == 0 || attr->u32MaxH == 0 || attr->u32MaxW > 4096 || attr->u32MaxH > 4096)
    return Err(HI_ID_VPSS, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  if (s_grp[grp].created) return Err(HI_ID_VPSS, EN_ERR_EXIST);
  s_grp[grp] = VpssGrp{};
  s_grp[grp].created = true;
  s_grp[grp].attr = *attr;
  return HI_SUCCESS;
}

// Does not require StopGrp first: a running group is wiped along with its channel settings, and
// the index can then be created again.
HI_S32 HI_MPI_VPSS_DestroyGrp(HI_S32 grp) {
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckGrp(grp);
  if (r != HI_SUCCESS) return r;
  s_grp[grp] = VpssGrp{};
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_StartGrp(HI_S32 grp) {
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckGrp(grp);
  if (r == HI_SUCCESS) s_grp[grp].started = true;
  return r;
}

// Clears only the started flag. Channel settings and enabled flags survive, so StartGrp brings the
// same channels back.
HI_S32 HI_MPI_VPSS_StopGrp(HI_S32 grp) {
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckGrp(grp);
  if (r == HI_SUCCESS) s_grp[grp].started = false;
  return r;
}

HI_S32 HI_MPI_VPSS_SetChnAttr(HI_S32 grp, HI_S32 chn, const VPSS_CHN_ATTR_S* attr) {
  if (!attr) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r != HI_SUCCESS) return r;
  if (chn >= VPSS_MAX_PHY_CHN_NUM) return Err(HI_ID_VPSS, EN_ERR_NOT_SUPPORT);
  // Both rates may be -1 to 240, so -2 and 241 are refused.
  if (attr->s32SrcFrameRate < -1 || attr->s32DstFrameRate < -1 || attr->s32SrcFrameRate > 240 ||
      attr->s32DstFrameRate > 240)
    return Err(HI_ID_VPSS, EN_ERR_ILLEGAL_PARAM);
  s_grp[grp].chn[chn].attr = *attr;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_GetChnAttr(HI_S32 grp, HI_S32 chn, VPSS_CHN_ATTR_S* attr) {
  if (!attr) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r != HI_SUCCESS) return r;
  if (chn >= VPSS_MAX_PHY_CHN_NUM) return Err(HI_ID_VPSS, EN_ERR_NOT_SUPPORT);
  *attr = s_grp[grp].chn[chn].attr;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_SetChnMode(HI_S32 grp, HI_S32 chn, const VPSS_CHN_MODE_S* mode) {
  if (!mode) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r != HI_SUCCESS) return r;
  if (chn >= VPSS_MAX_PHY_CHN_NUM) return Err(HI_ID_VPSS, EN_ERR_NOT_SUPPORT);
  // The low-bit test refuses odd sizes: 1920 x 1080 passes, 1921 x 1080 does not. Zero passes too.
  if (mode->u32Width > 4096 || mode->u32Height > 4096 || (mode->u32Width & 1) || (mode->u32Height & 1) ||
      mode->enCompressMode > 1)
    return Err(HI_ID_VPSS, EN_ERR_ILLEGAL_PARAM);
  s_grp[grp].chn[chn].mode = *mode;
  return HI_SUCCESS;
}

// Also answers for extended channels; SetChnMode refuses those, so they read back the zeroed
// default.
HI_S32 HI_MPI_VPSS_GetChnMode(HI_S32 grp, HI_S32 chn, VPSS_CHN_MODE_S* mode) {
  if (!mode) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r == HI_SUCCESS) *mode = s_grp[grp].chn[chn].mode;
  return r;
}

HI_S32 HI_MPI_VPSS_SetExtChnAttr(HI_S32 grp, HI_S32 chn, const VPSS_EXT_CHN_ATTR_S* attr) {
  if (!attr) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r != HI_SUCCESS) return r;
  if (chn < VPSS_MAX_PHY_CHN_NUM) return Err(HI_ID_VPSS, EN_ERR_NOT_SUPPORT);
  // The target must be a physical channel, so extended channels cannot be chained and VpssView
  // needs to follow only one step. The target need not be enabled yet.
  if (attr->s32BindChn < 0 || attr->s32BindChn >= VPSS_MAX_PHY_CHN_NUM || attr->u32Width > 4096 ||
      attr->u32Height > 4096)
    return Err(HI_ID_VPSS, EN_ERR_ILLEGAL_PARAM);
  s_grp[grp].chn[chn].ext = *attr;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_GetExtChnAttr(HI_S32 grp, HI_S32 chn, VPSS_EXT_CHN_ATTR_S* attr) {
  if (!attr) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r != HI_SUCCESS) return r;
  if (chn < VPSS_MAX_PHY_CHN_NUM) return Err(HI_ID_VPSS, EN_ERR_NOT_SUPPORT);
  *attr = s_grp[grp].chn[chn].ext;
  return HI_SUCCESS;
}

// Needs only an existing group: the channel may be enabled before its attributes are set or the
// group is started.
HI_S32 HI_MPI_VPSS_EnableChn(HI_S32 grp, HI_S32 chn) {
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r == HI_SUCCESS) s_grp[grp].chn[chn].enabled = true;
  return r;
}

HI_S32 HI_MPI_VPSS_DisableChn(HI_S32 grp, HI_S32 chn) {
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r == HI_SUCCESS) s_grp[grp].chn[chn].enabled = false;
  return r;
}

HI_S32 HI_MPI_VPSS_SetChnCrop(HI_S32 grp, HI_S32 chn, const VPSS_CROP_INFO_S* crop) {
  if (!crop) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r != HI_SUCCESS) return r;
  if (chn >= VPSS_MAX_PHY_CHN_NUM) return Err(HI_ID_VPSS, EN_ERR_NOT_SUPPORT);
  // The rectangle is checked only when the crop is on; a disabled crop is stored as given, since
  // VpssView then ignores its rectangle.
  if (crop->bEnable) {
    const RECT_S& c = crop->stCropRect;
    // The crop must fit the group's maximum size. Sums are made in 64 bits so a huge width cannot
    // wrap past the test. With a maximum width of 1920, x 1600 and width 320 end exactly at 1920
    // and pass; x 1602 ends at 1922 and fails.
    int64_t inW = s_grp[grp].attr.u32MaxW, inH = s_grp[grp].attr.u32MaxH;
    if (c.s32X < 0 || c.s32Y < 0 || (c.s32X & 1) || (c.s32Y & 1) || (c.u32Width & 1) || (c.u32Height & 1) ||
        c.u32Width < 32 || c.u32Height < 32 || c.s32X + int64_t(c.u32Width) > inW ||
        c.s32Y + int64_t(c.u32Height) > inH)
      return Err(HI_ID_VPSS, EN_ERR_ILLEGAL_PARAM);
  }
  s_grp[grp].chn[chn].crop = *crop;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_GetChnCrop(HI_S32 grp, HI_S32 chn, VPSS_CROP_INFO_S* crop) {
  if (!crop) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r == HI_SUCCESS) *crop = s_grp[grp].chn[chn].crop;
  return r;
}

HI_S32 HI_MPI_VPSS_SetChnNR(HI_S32 grp, HI_S32 chn, HI_BOOL enable) {
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  // Any non-zero value is stored as HI_TRUE, so the getter returns only HI_TRUE or HI_FALSE.
  if (r == HI_SUCCESS) s_grp[grp].chn[chn].nr = enable ? HI_TRUE : HI_FALSE;
  return r;
}

HI_S32 HI_MPI_VPSS_GetChnNR(HI_S32 grp, HI_S32 chn, HI_BOOL* enable) {
  if (!enable) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r == HI_SUCCESS) *enable = s_grp[grp].chn[chn].nr;
  return r;
}

HI_S32 HI_MPI_VPSS_SetNRParam(HI_S32 grp, const VPSS_NR_PARAM_S* param) {
  if (!param) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckGrp(grp);
  if (r == HI_SUCCESS) s_grp[grp].nr = *param;
  return r;
}

HI_S32 HI_MPI_VPSS_GetNRParam(HI_S32 grp, VPSS_NR_PARAM_S* param) {
  if (!param) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckGrp(grp);
  if (r == HI_SUCCESS) *param = s_grp[grp].nr;
  return r;
}

HI_S32 HI_MPI_VPSS_SetGrpParamV2(HI_S32 grp, const VPSS_GRP_PARAM_V2_S* param) {
  if (!param) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  // The limits are inclusive. They are tested before the group is looked up, so a bad value
  // reports EN_ERR_ILLEGAL_PARAM even for a group that does not exist.
  if (param->Chroma_SF_Strength > 255 || param->Chroma_TF_Strength > 32 || param->IE_Strength > 63 ||
      param->Luma_MotionThresh > 511 || param->Luma_SF_MoveArea > 255 || param->Luma_SF_StillArea > 255 ||
      param->Luma_TF_Strength > 15 || param->DeSand_Strength > 8)
    return Err(HI_ID_VPSS, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckGrp(grp);
  if (r == HI_SUCCESS) s_grp[grp].param = *param;
  return r;
}

HI_S32 HI_MPI_VPSS_GetGrpParamV2(HI_S32 grp, VPSS_GRP_PARAM_V2_S* param) {
  if (!param) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckGrp(grp);
  if (r == HI_SUCCESS) *param = s_grp[grp].param;
  return r;
}

HI_S32 HI_MPI_VPSS_SetLDCAttr(HI_S32 grp, HI_S32 chn, const VPSS_LDC_ATTR_S* attr) {
  if (!attr) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  if (attr->s32Ratio < 0 || attr->s32Ratio > 511) return Err(HI_ID_VPSS, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r == HI_SUCCESS) s_grp[grp].chn[chn].ldc = *attr;
  return r;
}

HI_S32 HI_MPI_VPSS_GetLDCAttr(HI_S32 grp, HI_S32 chn, VPSS_LDC_ATTR_S* attr) {
  if (!attr) return Err(HI_ID_VPSS, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  HI_S32 r = CheckChn(grp, chn);
  if (r == HI_SUCCESS) *attr = s_grp[grp].chn[chn].ldc;
  return r;
}

// Create must come first, as StartGrp refuses a missing group. For a group that already exists
// this returns EN_ERR_EXIST and leaves it as it was. The lock is taken by each inner call, not
// held across both.
HI_S32 SAMPLE_COMM_VPSS_StartGroup(HI_S32 grp, const VPSS_GRP_ATTR_S* attr) {
  HI_S32 r = HI_MPI_VPSS_CreateGrp(grp, attr);
  if (r != HI_SUCCESS) return r;
  return HI_MPI_VPSS_StartGrp(grp);
}

HI_S32 SAMPLE_COMM_VPSS_StopGroup(HI_S32 grp) {
  HI_S32 r = HI_MPI_VPSS_StopGrp(grp);
  if (r != HI_SUCCESS) return r;
  return HI_MPI_VPSS_DestroyGrp(grp);
}

// Null pointers skip their step. As attr and mode are accepted only for physical channels and ext
// only for extended ones, passing ext with either of the others always fails. The first error ends
// the call before enabling, but settings already stored stay in place.
HI_S32 SAMPLE_COMM_VPSS_EnableChn(HI_S32 grp, HI_S32 chn, const VPSS_CHN_ATTR_S* attr, const VPSS_CHN_MODE_S* mode,
                                  const VPSS_EXT_CHN_ATTR_S* ext) {
  HI_S32 r = HI_SUCCESS;
  if (attr) r = HI_MPI_VPSS_SetChnAttr(grp, chn, attr);
  if (r == HI_SUCCESS && mode) r = HI_MPI_VPSS_SetChnMode(grp, chn, mode);
  if (r == HI_SUCCESS && ext) r = HI_MPI_VPSS_SetExtChnAttr(grp, chn, ext);
  if (r != HI_SUCCESS) return r;
  return HI_MPI_VPSS_EnableChn(grp, chn);
}

HI_S32 SAMPLE_COMM_VPSS_DisableChn(HI_S32 grp, HI_S32 chn) { return HI_MPI_VPSS_DisableChn(grp, chn); }
