// Simulated media platform: overlay and cover regions.
#include <cstring>

#include "platform/mpp/mpp_sim.h"
#include "platform/mpp/sim_mpp.h"

namespace mppsim {
namespace {

// One channel a region is shown on, with its own display attributes, so the same region can have
// another position, alpha or show flag on each channel.
struct Attach {
  MPP_CHN_S chn;
  RGN_CHN_ATTR_S attr;
};

struct Region {
  RGN_ATTR_S attr{};
  // Null until the first bitmap is set. An encoder worker blends through its own reference without
  // the lock, so the pixels must not be changed in place.
  std::shared_ptr<const std::vector<uint16_t>> pixels;  // replaced whole by a new bitmap
  // Size of the bitmap in pixels, which may be smaller than the region's stSize; both stay 0 until
  // a bitmap is set.
  uint32_t bmW = 0, bmH = 0;
  std::vector<Attach> attached;
};

// Guarded by Lock(). A handle exists exactly as long as it has an entry here.
std::map<RGN_HANDLE, Region> s_regions;

bool SameChn(const MPP_CHN_S& a, const MPP_CHN_S& b) {
  return a.enModId == b.enModId && a.s32DevId == b.s32DevId && a.s32ChnId == b.s32ChnId;
}

// Null when the region is not attached to the channel. The pointer goes into the vector, so it
// must be used before the lock is released or the list changes.
Attach* FindAttach(Region& r, const MPP_CHN_S& chn) {
  for (Attach& a : r.attached)
    if (SameChn(a.chn, chn)) return &a;
  return nullptr;
}

// Shared by attach and SetDisplayAttr, so both keep the same rules: overlays go on encoder
// channels, the cover types on the video input.
HI_S32 CheckChnAttr(const Region& r, const MPP_CHN_S& chn, const RGN_CHN_ATTR_S& a) {
  if (a.enType != r.attr.enType) return Err(HI_ID_RGN, EN_ERR_ILLEGAL_PARAM);
  if (r.attr.enType == OVERLAY_RGN) {
    if (chn.enModId != HI_ID_VENC || chn.s32DevId != 0 || chn.s32ChnId < 0 || chn.s32ChnId >= VENC_MAX_CHN_NUM)
      return Err(HI_ID_RGN, EN_ERR_NOT_SUPPORT);
    const OVERLAY_CHN_ATTR_S& o = a.unChnAttr.stOverlayChn;
    if (o.u32FgAlpha > 128 || o.u32BgAlpha > 128 || o.u32Layer > 7 || o.stPoint.s32X < 0 || o.stPoint.s32Y < 0)
      return Err(HI_ID_RGN, EN_ERR_ILLEGAL_PARAM);
  } else {
    if (chn.enModId != HI_ID_VI || chn.s32DevId != 0) return Err(HI_ID_RGN, EN_ERR_NOT_SUPPORT);
    const RECT_S& rc = a.unChnAttr.stCoverExChn.stRect;
    // The sum is made in 64 bits because in 32 bits it could wrap: X 16 with width 4294967288
    // would give 8 and pass.
    if (rc.s32X < 0 || rc.s32Y < 0 || rc.s32X + int64_t(rc.u32Width) > kInputW ||
        rc.s32Y + int64_t(rc.u32Height) > kInputH)
      return Err(HI_ID_RGN, EN_ERR_ILLEGAL_PARAM);
  }
  return HI_SUCCESS;
}

}  // namespace

// The caller holds Lock(). The covers are copied out in handle order so that the worker can render
// them after unlocking.
std::vector<Cover> InputCovers() {
  std::vector<Cover> out;
  for (auto& [h, r] : s_regions)
    for (const Attach& a : r.attached)
      if (a.chn.enModId == HI_ID_VI && a.attr.bShow)
        out.push_back(Cover{a.attr.unChnAttr.stCoverExChn.stRect, a.attr.unChnAttr.stCoverExChn.u32Color});
  return out;
}

// The caller holds Lock(), as for InputCovers. Hidden attachments and regions still without a
// bitmap add nothing to the list.
std::vector<Overlay> ChannelOverlays(int vencChn) {
  std::vector<Overlay> out;
  for (auto& [h, r] : s_regions) {
    if (r.attr.enType != OVERLAY_RGN || !r.pixels) continue;
    for (const Attach& a : r.attached) {
      if (a.chn.enModId != HI_ID_VENC || a.chn.s32ChnId != vencChn || !a.attr.bShow) continue;
      const OVERLAY_CHN_ATTR_S& o = a.attr.unChnAttr.stOverlayChn;
      // Copies the reference, not the pixels; it keeps this bitmap alive even if the region is
      // destroyed or given a new one during blending.
      out.push_back(Overlay{o.stPoint.s32X, o.stPoint.s32Y, r.bmW, r.bmH, o.u32FgAlpha, o.u32BgAlpha, o.u32Layer,
                            r.pixels});
    }
  }
  return out;
}

// Takes no lock, because MPP_SIM_GetCounts already holds it and a std::mutex must not be locked
// twice by one thread.
uint32_t RegionCount() { return static_cast<uint32_t>(s_regions.size()); }

// Takes the lock itself, so it must be called without it.
void ResetRgn() {
  std::lock_guard<std::mutex> lock(Lock());
  s_regions.clear();
}

}  // namespace mppsim

using namespace mppsim;

HI_S32 HI_MPI_RGN_Create(RGN_HANDLE handle, const RGN_ATTR_S* attr) {
  if (handle >= RGN_HANDLE_MAX) return Err(HI_ID_RGN, EN_ERR_INVALID_CHNID);
  if (!attr) return Err(HI_ID_RGN, EN_ERR_NULL_PTR);
  if (attr->enType == OVERLAY_RGN) {
    const OVERLAY_ATTR_S& o = attr->unAttr.stOverlay;
    // An overlay needs even sides from 2 to 4096; these later bound the bitmap that SetBitMap
    // accepts.
    if (o.enPixelFmt != PIXEL_FORMAT_RGB_1555 || o.stSize.u32Width < 2 || o.stSize.u32Height < 2 ||
        o.stSize.u32Width > 4096 || o.stSize.u32Height > 4096 || (o.stSize.u32Width & 1) || (o.stSize.u32Height & 1))
      return Err(HI_ID_RGN, EN_ERR_ILLEGAL_PARAM);
  } else if (attr->enType != COVEREX_RGN && attr->enType != COVER_RGN) {
    return Err(HI_ID_RGN, EN_ERR_ILLEGAL_PARAM);
  }
  std::lock_guard<std::mutex> lock(Lock());
  if (s_regions.count(handle)) return Err(HI_ID_RGN, EN_ERR_EXIST);
  // Indexing creates the entry, with no bitmap and no attachments, so the check for an existing
  // handle has to come first.
  s_regions[handle].attr = *attr;
  return HI_SUCCESS;
}

// Its attachments go with the region, so it need not be detached first.
HI_S32 HI_MPI_RGN_Destroy(RGN_HANDLE handle) {
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_regions.erase(handle)) return Err(HI_ID_RGN, EN_ERR_UNEXIST);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_RGN_GetAttr(RGN_HANDLE handle, RGN_ATTR_S* attr) {
  if (!attr) return Err(HI_ID_RGN, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  auto it = s_regions.find(handle);
  if (it == s_regions.end()) return Err(HI_ID_RGN, EN_ERR_UNEXIST);
  *attr = it->second.attr;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_RGN_AttachToChn(RGN_HANDLE handle, const MPP_CHN_S* chn, const RGN_CHN_ATTR_S* attr) {
  if (!chn || !attr) return Err(HI_ID_RGN, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  auto it = s_regions.find(handle);
  if (it == s_regions.end()) return Err(HI_ID_RGN, EN_ERR_UNEXIST);
  // Checked before the duplicate test, so bad attributes are reported as such even for a channel
  // that is already attached.
  HI_S32 r = CheckChnAttr(it->second, *chn, *attr);
  if (r != HI_SUCCESS) return r;
  if (FindAttach(it->second, *chn)) return Err(HI_ID_RGN, EN_ERR_EXIST);
  it->second.attached.push_back(Attach{*chn, *attr});
  return HI_SUCCESS;
}

HI_S32 HI_MPI_RGN_DetachFromChn(RGN_HANDLE handle, const MPP_CHN_S* chn) {
  if (!chn) return Err(HI_ID_RGN, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  auto it = s_regions.find(handle);
  if (it == s_regions.end()) return Err(HI_ID_RGN, EN_ERR_UNEXIST);
  auto& list = it->second.attached;
  for (auto a = list.begin(); a != list.end(); ++a) {
    if (SameChn(a->chn, *chn)) {
      // The erase invalidates the loop's iterator, so return at once; attach refuses duplicates,
      // so no second match can follow.
      list.erase(a);
      return HI_SUCCESS;
    }
  }
  return Err(HI_ID_RGN, EN_ERR_UNEXIST);
}

HI_S32 HI_MPI_RGN_GetDisplayAttr(RGN_HANDLE handle, const MPP_CHN_S* chn, RGN_CHN_ATTR_S* attr) {
  if (!chn || !attr) return Err(HI_ID_RGN, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  auto it = s_regions.find(handle);
  if (it == s_regions.end()) return Err(HI_ID_RGN, EN_ERR_UNEXIST);
  Attach* a = FindAttach(it->second, *chn);
  if (!a) return Err(HI_ID_RGN, EN_ERR_UNEXIST);
  *attr = a->attr;
  return HI_SUCCESS;
}

// The new attributes replace the old ones whole, and only after passing the check; a refused call
// leaves the display as it was. Workers see the change with the next picture they prepare.
HI_S32 HI_MPI_RGN_SetDisplayAttr(RGN_HANDLE handle, const MPP_CHN_S* chn, const RGN_CHN_ATTR_S* attr) {
  if (!chn || !attr) return Err(HI_ID_RGN, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  auto it = s_regions.find(handle);
  if (it == s_regions.end()) return Err(HI_ID_RGN, EN_ERR_UNEXIST);
  Attach* a = FindAttach(it->second, *chn);
  if (!a) return Err(HI_ID_RGN, EN_ERR_UNEXIST);
  HI_S32 r = CheckChnAttr(it->second, *chn, *attr);
  if (r != HI_SUCCESS) return r;
  a->attr = *attr;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_RGN_SetBitMap(RGN_HANDLE handle, const BITMAP_S* bitmap) {
  if (!bitmap || !bitmap->pData) return Err(HI_ID_RGN, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  auto it = s_regions.find(handle);
  if (it == s_regions.end()) return Err(HI_ID_RGN, EN_ERR_UNEXIST);
  Region& r = it->second;
  if (r.attr.enType != OVERLAY_RGN) return Err(HI_ID_RGN, EN_ERR_NOT_SUPPORT);
  // A bitmap smaller than the region is accepted, a larger one is not: a 64 by 32 region takes 48
  // by 16 but not 66 by 16.
  if (bitmap->enPixelFormat != PIXEL_FORMAT_RGB_1555 || bitmap->u32Width == 0 || bitmap->u32Height == 0 ||
      bitmap->u32Width > r.attr.unAttr.stOverlay.stSize.u32Width ||
      bitmap->u32Height > r.attr.unAttr.stOverlay.stSize.u32Height)
    return Err(HI_ID_RGN, EN_ERR_ILLEGAL_PARAM);
  const auto* p = static_cast<const uint16_t*>(bitmap->pData);
  // Reads width times height 16-bit pixels with no gap between rows, so pData must hold that many.
  // A fresh vector is built and swapped in, leaving the old one to any worker still blending it.
  r.pixels = std::make_shared<const std::vector<uint16_t>>(p, p + size_t(bitmap->u32Width) * bitmap->u32Height);
  r.bmW = bitmap->u32Width;
  r.bmH = bitmap->u32Height;
  return HI_SUCCESS;
}

// Returns a copy. An unknown handle leaves width and height untouched, while a region without a
// bitmap sets both to 0; the result is empty in either case.
std::vector<uint16_t> MPP_SIM_GetRegionBitmap(uint32_t handle, uint32_t* width, uint32_t* height) {
  std::lock_guard<std::mutex> lock(Lock());
  auto it = s_regions.find(handle);
  if (it == s_regions.end()) return {};
  if (width) *width = it->second.bmW;
  if (height) *height = it->second.bmH;
  return it->second.pixels ? *it->second.pixels : std::vector<uint16_t>{};
}
