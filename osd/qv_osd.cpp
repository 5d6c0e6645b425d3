// The overlay's regions: create, attach, place, show, compose and draw.
// The glyph store lives in qv_osd_glyph.cpp, the time text in
// qv_osd_time.cpp, start-up and media's steps in osd_entry.cpp.
#include "osd/qv_osd.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <sys/time.h>

#include "media/media_info.h"
#include "osd/qv_osd_glyph.h"
#include "platform/mpp/mpp_rgn.h"
#include "runtime/bsp_time.h"
#include "sysm/sysm_model.h"

namespace {

// Compose-and-set of one region's buffer is serialised: the stream thread
// redraws the time every second while a position change clears and redraws
// the same buffer from another task.
std::mutex s_drawLock;

}  // namespace

// Columns are id, platform handle, stream, kind, character count and bitmap; the row index must
// equal the id, since callers index by it. Each group of three runs sub, main, snapshot, so row 7
// is the main stream's time line. The character count is an exact length that compose enforces,
// not a maximum. Row 10 only reserves the cover's id: its bars are handled through kCoverHandles.
QV_OSD_S_RGN_INFO g_osdRgn[QV_OSD_RGN_NUM] = {
    {0, 0, QV_OSD_STREAM_SUB, QV_OSD_KIND_LOGO, 1, {}},   {1, 1, QV_OSD_STREAM_MAIN, QV_OSD_KIND_LOGO, 1, {}},
    {2, 2, QV_OSD_STREAM_SNAP, QV_OSD_KIND_LOGO, 1, {}},  {3, 3, QV_OSD_STREAM_SUB, QV_OSD_KIND_MODEL, 1, {}},
    {4, 4, QV_OSD_STREAM_MAIN, QV_OSD_KIND_MODEL, 1, {}}, {5, 5, QV_OSD_STREAM_SNAP, QV_OSD_KIND_MODEL, 1, {}},
    {6, 6, QV_OSD_STREAM_SUB, QV_OSD_KIND_TIME, 27, {}},  {7, 7, QV_OSD_STREAM_MAIN, QV_OSD_KIND_TIME, 27, {}},
    {8, 8, QV_OSD_STREAM_SNAP, QV_OSD_KIND_TIME, 27, {}}, {9, 9, QV_OSD_STREAM_SNAP, QV_OSD_KIND_TIME, 53, {}},
    {10, 10, 0, 0, 0, {}},
};
// Last state applied to both cover bars; it stays unchanged when either bar fails.
u32 m_bOsdCover = 0;

namespace {

// Shares one handle space with g_osdRgn, so these must differ from the handles of the overlay
// rows.
constexpr RGN_HANDLE kCoverHandles[2] = {10, 11};
constexpr u32 kCoverBand = 220;

// The stream number is used directly as the encoder channel number.
MPP_CHN_S VencChn(u32 chn) { return MPP_CHN_S{HI_ID_VENC, 0, static_cast<HI_S32>(chn)}; }
MPP_CHN_S ViChn() { return MPP_CHN_S{HI_ID_VI, 0, 0}; }

// The stream's current picture size code.
u32 StreamPicSize(u32 stream) {
  const MEDIA_S_CAP_INFO& cap = g_MediaInfo.stCapInfo;
  // Read afresh on each call, so a changed picture size selects other glyphs and positions at the
  // next draw or move.
  return stream == QV_OSD_STREAM_MAIN ? cap.ulBigPicSize : stream == QV_OSD_STREAM_SUB ? cap.ulSmallPicSize
                                                                                       : cap.ulSnapPicSize;
}

// Table position of a region now; (0, 0) where the table has no row.
void RegionPos(const QV_OSD_S_RGN_INFO& r, u32* x, u32* y) {
  if (QV_OSD_TablePos(r.ulStream, StreamPicSize(r.ulStream), r.ulKind, x, y) != 0) *x = *y = 0;
}

// 33 becomes 36, while 32 stays 32.
u32 RoundUp4(u32 v) { return (v + 3) & ~3u; }

// Text size: sum of the widths, largest height. 0 or 1.
i32 qv_osd_GetOSDWH(const QV_OSD_S_RGN_INFO& r, const char* text, u32 length, u32* w, u32* h) {
  // Adds up in locals, so w and h keep their old values when a character has no size in the pack.
  // Glyphs of 10x20 and 12x24 give 22x24.
  u32 sumW = 0, maxH = 0;
  const u32 size = StreamPicSize(r.ulStream);
  for (u32 i = 0; i < length; ++i) {
    u32 cw = 0, ch = 0;
    const i32 ret = qv_osd_GetItemWH(size, r.ulKind, static_cast<u8>(text[i]), &cw, &ch);
    if (ret != 0) {
      std::printf("%s,%d,get osd %d,[%c] WH err,%d\n", __func__, __LINE__, static_cast<int>(r.ulRgnId), text[i], ret);
      return 1;
    }
    sumW += cw;
    if (ch > maxH) maxH = ch;
  }
  *w = sumW;
  *h = maxH;
  return 0;
}

// Composes text into the region's buffer (lock held).
i32 GetBitmapLocked(u32 region, const char* text, u32 length) {
  if (!text || region >= QV_OSD_RGN_NUM) {
    std::printf("%s %d : input error!\n", "qv_osd_GetBitmap", __LINE__);
    return -1;
  }
  QV_OSD_S_RGN_INFO& r = g_osdRgn[region];
  // Null until QV_OSD_Init has loaded a pack, and null throughout for regions 9 and 10, which get
  // no buffer.
  if (!r.stBitmap.pData) return -1;
  if (length != r.ulCharNum) {
    std::printf("??error : Input para(%d), Real(%d)\n", static_cast<int>(length), static_cast<int>(r.ulCharNum));
    return -2;
  }
  u32 W = 0, H = 0;
  if (qv_osd_GetOSDWH(r, text, length, &W, &H) != 0) {
    std::printf("%s %d : error!\n", "qv_osd_GetBitmap", __LINE__);
    return 1;
  }
  // The buffer holds the character count at the largest glyph size.
  if (size_t(W) * H * 2 > r.stBitmap.ulBufBytes) return -1;
  // Recorded before the glyphs are copied, because SetBitmapLocked and the clearing in
  // QV_OSD_SetRngPos take the bitmap's extent from here.
  r.stBitmap.ulWidth = W;
  r.stBitmap.ulHeight = H;
  const u32 size = StreamPicSize(r.ulStream);
  u8* base = reinterpret_cast<u8*>(r.stBitmap.pData);
  // Glyphs are copied top-aligned, so the area below a shorter one keeps this zero, which the
  // region's background alpha of 0 makes transparent.
  std::memset(base, 0, size_t(W) * H * 2);
  u32 x = 0;
  for (u32 i = 0; i < length; ++i) {
    const u8 c = static_cast<u8>(text[i]);
    u32 cw = 0, ch = 0;
    const QV_OSD_S_BMP_INFO* bmp = nullptr;
    // Two look-ups: the resolution set gives the glyph's size for this picture size, then
    // character and size together pick the pixels.
    if (qv_osd_GetItemWH(size, r.ulKind, c, &cw, &ch) == 0) bmp = qv_osd_GetBMPInfo(c, cw, ch);
    if (!bmp) {
      std::printf("can't find char(%c) in W(%d) H(%d)!\n", c, static_cast<int>(cw), static_cast<int>(ch));
      return -3;
    }
    // Copies row by row because the glyph and the line have different strides. With W 270, x 10
    // and row 2, the target starts at (2 * 270 + 10) * 2 = byte 1100.
    for (u32 row = 0; row < ch; ++row)
      std::memcpy(base + (size_t(row) * W + x) * 2, bmp->pData + size_t(row) * cw * 2, size_t(cw) * 2);
    x += cw;
  }
  return 0;
}

// Call with s_drawLock held, so that no other draw rewrites the pixels while they are handed over.
i32 SetBitmapLocked(const QV_OSD_S_RGN_INFO& r) {
  BITMAP_S bm{PIXEL_FORMAT_RGB_1555, r.stBitmap.ulWidth, r.stBitmap.ulHeight, r.stBitmap.pData};
  const HI_S32 s = HI_MPI_RGN_SetBitMap(r.ulHandle, &bm);
  if (s != HI_SUCCESS) {
    std::printf("HI_MPI_RGN_SetBitMap failed with %#x!\n", static_cast<unsigned>(s));
    return -1;
  }
  return 0;
}

// Composes text and hands the bitmap to the platform.
i32 DrawText(u32 region, const char* text) {
  // One lock spans compose and hand-over, so another task's text can't slip in between. The mutex
  // is not recursive: never call this with it held. text must not be null, as its length is
  // measured before compose checks it.
  std::lock_guard<std::mutex> lock(s_drawLock);
  const i32 ret = GetBitmapLocked(region, text, static_cast<u32>(std::strlen(text)));
  if (ret != 0) return ret;
  return SetBitmapLocked(g_osdRgn[region]);
}

// Creates and attaches a logo, model or time region and draws its first
// content.
i32 InitItem(u32 region, const char* func) {
  QV_OSD_S_RGN_INFO& r = g_osdRgn[region];
  // A sample of 27 characters, the length of a real time line, used only for measuring and never
  // drawn.
  static const char kSizing[] = "1970-01-01 18:00:00 a s 80k";
  const char* sizing = r.ulKind == QV_OSD_KIND_LOGO ? "l" : r.ulKind == QV_OSD_KIND_MODEL ? "m" : kSizing;
  u32 W = 0, H = 0;
  i32 ret = qv_osd_GetOSDWH(r, sizing, static_cast<u32>(std::strlen(sizing)), &W, &H);
  if (ret != 0) {
    std::printf("%s %d : error!\n", func, __LINE__);
    return ret;
  }
  RGN_ATTR_S attr{};
  attr.enType = OVERLAY_RGN;
  attr.unAttr.stOverlay.enPixelFmt = PIXEL_FORMAT_RGB_1555;
  attr.unAttr.stOverlay.u32BgColor = 0;
  // Twice the measured text in both directions, rounded up to 4: a width of 135 gives 270, then
  // 272. The size is fixed here from the current picture size; QV_OSD_SetRngPos moves and redraws
  // a region but does not resize it.
  attr.unAttr.stOverlay.stSize = SIZE_S{RoundUp4(W * 2), RoundUp4(H * 2)};
  HI_S32 s = HI_MPI_RGN_Create(r.ulHandle, &attr);
  if (s != HI_SUCCESS) {
    std::printf("HI_MPI_RGN_Create (%d) failed with %#x!\n", static_cast<int>(r.ulHandle), static_cast<unsigned>(s));
    return -1;
  }
  u32 x = 0, y = 0;
  RegionPos(r, &x, &y);
  const u32 model = SYSM_GetCurProductModel();
  RGN_CHN_ATTR_S ca{};
  ca.bShow = HI_TRUE;
  ca.enType = OVERLAY_RGN;
  OVERLAY_CHN_ATTR_S& o = ca.unChnAttr.stOverlayChn;
  o.stPoint = POINT_S{static_cast<HI_S32>(x), static_cast<HI_S32>(y)};
  // The condition groups as logo and neither model, so only logos on models other than 11 and 108
  // get 50; badges, time lines and the logos of those two models get 128.
  o.u32FgAlpha = r.ulKind == QV_OSD_KIND_LOGO && model != 11 && model != 108 ? 50 : 128;
  // Pixels whose 1555 alpha bit is 0 take this value, so the cleared background lets the picture
  // through.
  o.u32BgAlpha = 0;
  // Time lines lie in a layer above logos and badges.
  o.u32Layer = r.ulKind == QV_OSD_KIND_TIME ? 1 : 0;
  const MPP_CHN_S chn = VencChn(r.ulStream);
  s = HI_MPI_RGN_AttachToChn(r.ulHandle, &chn, &ca);
  if (s != HI_SUCCESS) {
    std::printf("HI_MPI_RGN_AttachToChn (%d) failed with %#x!, VGrp(%d)\n", static_cast<int>(r.ulHandle),
                static_cast<unsigned>(s), static_cast<int>(r.ulStream));
    return -1;
  }
  // A time region starts with 27 spaces, which satisfies the exact length check and shows nothing
  // until the first time redraw. The pack therefore needs a glyph for the space too.
  const char* first = r.ulKind == QV_OSD_KIND_LOGO ? "l" : r.ulKind == QV_OSD_KIND_MODEL ? "m" : nullptr;
  char blanks[QV_OSD_TIME_CHARS + 1];
  if (!first) {
    std::memset(blanks, ' ', QV_OSD_TIME_CHARS);
    blanks[QV_OSD_TIME_CHARS] = '\0';
    first = blanks;
  }
  // Each compose or platform failure becomes -1 here, but the region stays created and attached,
  // so a later draw can still fill it.
  return DrawText(region, first) == 0 ? 0 : -1;
}

i32 UninitItem(u32 region) {
  const QV_OSD_S_RGN_INFO& r = g_osdRgn[region];
  const MPP_CHN_S chn = VencChn(r.ulStream);
  // Detach comes before destroy; if it fails, the region is kept and -1 returned. A failed destroy
  // is only logged.
  HI_S32 s = HI_MPI_RGN_DetachFromChn(r.ulHandle, &chn);
  if (s != HI_SUCCESS) {
    std::printf("HI_MPI_RGN_DetachFromChn (%d) failed with %#x!\n", static_cast<int>(r.ulHandle),
                static_cast<unsigned>(s));
    return -1;
  }
  s = HI_MPI_RGN_Destroy(r.ulHandle);
  if (s != HI_SUCCESS)
    std::printf("HI_MPI_RGN_Destroy [%d] failed with %#x\n", static_cast<int>(r.ulHandle), static_cast<unsigned>(s));
  std::printf("Detach RgnHandle:%d success\n", static_cast<int>(r.ulHandle));
  return 0;
}

i32 qv_osd_initCover() {
  const MPP_CHN_S vi = ViChn();
  for (u32 i = 0; i < 2; ++i) {
    RGN_ATTR_S attr{};
    // A cover is created from its type alone; its rectangle and colour come with the attach below.
    attr.enType = COVEREX_RGN;
    HI_S32 s = HI_MPI_RGN_Create(kCoverHandles[i], &attr);
    if (s != HI_SUCCESS) {
      std::printf("%s %d HI_MPI_RGN_Create failed with %#x!\n", __func__, __LINE__, static_cast<unsigned>(s));
      return -1;
    }
    RGN_CHN_ATTR_S ca{};
    ca.bShow = HI_TRUE;
    ca.enType = COVEREX_RGN;
    COVEREX_CHN_ATTR_S& c = ca.unChnAttr.stCoverExChn;
    c.enCoverType = 0;
    // The bars span rows 0 to 219 and 1300 to 1519, over a width of 2592.
    c.stRect = RECT_S{0, i == 0 ? 0 : 1300, 2592, kCoverBand};
    c.u32Color = 0;
    c.u32Layer = 0;
    s = HI_MPI_RGN_AttachToChn(kCoverHandles[i], &vi, &ca);
    if (s != HI_SUCCESS) {
      std::printf("%s %d HI_MPI_RGN_AttachToChn failed with %#x!\n", __func__, __LINE__, static_cast<unsigned>(s));
      return -1;
    }
  }
  return 0;
}

i32 qv_osd_UninitCover() {
  const MPP_CHN_S vi = ViChn();
  for (RGN_HANDLE h : kCoverHandles) {
    // Unlike UninitItem, a failed detach does not stop the clean-up: the destroy and the other bar
    // still follow.
    HI_S32 s = HI_MPI_RGN_DetachFromChn(h, &vi);
    if (s != HI_SUCCESS)
      std::printf("%s %d HI_MPI_RGN_DetachFromChn failed with %#x!\n", __func__, __LINE__, static_cast<unsigned>(s));
    s = HI_MPI_RGN_Destroy(h);
    if (s != HI_SUCCESS)
      std::printf("%s %d HI_MPI_RGN_Destroy failed with %#x!\n", __func__, __LINE__, static_cast<unsigned>(s));
  }
  std::printf("Detach cover success\n");
  return 0;
}

// Serves only as the function name in InitItem's log lines.
const char* InitStepName(u32 region) {
  return region <= 2 ? "qv_osd_initLogo" : region <= 5 ? "qv_osd_initModel" : "qv_osd_initTime";
}

}  // namespace

i32 qv_osd_GetBitmap(u32 region, const char* text, u32 length) {
  std::lock_guard<std::mutex> lock(s_drawLock);
  return GetBitmapLocked(region, text, length);
}

i32 QV_OSD_InitRng(u32 region) {
  if (region >= QV_OSD_RGN_NUM) return -1;
  if (region == QV_OSD_RGN_DBG) return 0;
  const i32 ret = region == QV_OSD_RGN_COVER ? qv_osd_initCover() : InitItem(region, InitStepName(region));
  // The step's result is only logged, so the return value says that the id was valid, not that the
  // region exists.
  std::printf("QV_OSD_InitRng(%d) ret %d\n", static_cast<int>(region), ret);
  return 0;
}

i32 QV_OSD_UninitRng(u32 region) {
  if (region >= QV_OSD_RGN_NUM) return -1;
  if (region == QV_OSD_RGN_DBG) return 0;
  if (region == QV_OSD_RGN_COVER) qv_osd_UninitCover();
  else UninitItem(region);
  return 0;
}

i32 QV_OSD_SetRngShow(u32 region, u32 show) {
  if (region >= QV_OSD_RGN_NUM) {
    std::printf("%s %d : input error!\n", __func__, __LINE__);
    return -1;
  }
  // The cover bars hang on the video input, not on an encoder channel; QV_OSD_SetCoverShow
  // switches them.
  if (region == QV_OSD_RGN_COVER) return 0;
  for (u32 chn = 0; chn < 3; ++chn) {
    const MPP_CHN_S c = VencChn(chn);
    RGN_CHN_ATTR_S a{};
    // Tries all three channels instead of the row's own stream; one without this region fails the
    // read and is skipped. Reading first also keeps position and alpha as they were when only
    // bShow changes.
    if (HI_MPI_RGN_GetDisplayAttr(g_osdRgn[region].ulHandle, &c, &a) != HI_SUCCESS) continue;
    a.bShow = show ? HI_TRUE : HI_FALSE;
    const HI_S32 s = HI_MPI_RGN_SetDisplayAttr(g_osdRgn[region].ulHandle, &c, &a);
    if (s != HI_SUCCESS) return s;
  }
  return 0;
}

i32 QV_OSD_SetCoverShow(u32 on) {
  const MPP_CHN_S vi = ViChn();
  for (RGN_HANDLE h : kCoverHandles) {
    RGN_CHN_ATTR_S a{};
    HI_S32 s = HI_MPI_RGN_GetDisplayAttr(h, &vi, &a);
    // A failure at the first bar returns the platform's code at once and leaves the second bar
    // untouched.
    if (s != HI_SUCCESS) return s;
    a.bShow = on ? HI_TRUE : HI_FALSE;
    s = HI_MPI_RGN_SetDisplayAttr(h, &vi, &a);
    if (s != HI_SUCCESS) return s;
  }
  m_bOsdCover = on;
  return 0;
}

i32 QV_OSD_SetRngPos(u32 region) {
  if (region >= QV_OSD_RGN_NUM) {
    std::printf("%s %d : input error!\n", __func__, __LINE__);
    return -1;
  }
  // Regions 9 and 10 have no table position, so they succeed without any action.
  if (region >= QV_OSD_RGN_DBG) return 0;
  QV_OSD_S_RGN_INFO& r = g_osdRgn[region];
  u32 x = 0, y = 0;
  RegionPos(r, &x, &y);
  {
    // The lock covers only the clearing and is released before the redraw below, which takes it
    // again itself.
    std::lock_guard<std::mutex> lock(s_drawLock);
    if (r.stBitmap.pData) std::memset(r.stBitmap.pData, 0, size_t(r.stBitmap.ulWidth) * r.stBitmap.ulHeight * 2);
  }
  const MPP_CHN_S chn = VencChn(r.ulStream);
  RGN_CHN_ATTR_S a{};
  if (HI_MPI_RGN_GetDisplayAttr(r.ulHandle, &chn, &a) != HI_SUCCESS) return -1;
  // Cuts down to a multiple of 4, so 131 becomes 128. InitItem attaches at the uncut table value,
  // so the first call here can shift a region by up to 3 pixels.
  a.unChnAttr.stOverlayChn.stPoint = POINT_S{static_cast<HI_S32>(x & ~3u), static_cast<HI_S32>(y & ~3u)};
  const HI_S32 s = HI_MPI_RGN_SetDisplayAttr(r.ulHandle, &chn, &a);
  if (s != HI_SUCCESS) {
    std::printf("HI_MPI_RGN_SetDisplayAttr error, 0x%x \n", static_cast<unsigned>(s));
    return -1;
  }
  i32 ret = 0;
  if (r.ulKind == QV_OSD_KIND_TIME) {
    // Draws the current time at once instead of leaving the line empty until the next one-second
    // redraw.
    struct timeval tv {};
    BSP_GetTimeOfDay(&tv, nullptr);
    ret = qv_osd_showTime(region, static_cast<u32>(tv.tv_sec));
  } else {
    ret = DrawText(region, r.ulKind == QV_OSD_KIND_LOGO ? "l" : "m");
  }
  // A failed draw is only logged: the move itself has worked, so the result stays 0.
  if (ret != 0) std::printf("%s %d : osd(%d) draw err(%d)\n", __func__, __LINE__, static_cast<int>(region), ret);
  return 0;
}

i32 QV_OSD_SetRngPosForDebug(u32 region, u32 channel, u32 x, u32 y) {
  if (region >= QV_OSD_RGN_DBG || channel > 2) return -1;
  const MPP_CHN_S chn = VencChn(channel);
  RGN_CHN_ATTR_S a{};
  if (HI_MPI_RGN_GetDisplayAttr(g_osdRgn[region].ulHandle, &chn, &a) != HI_SUCCESS) return -1;
  // Takes the point as given, without the cut to 4, and lasts until the next QV_OSD_SetRngPos puts
  // the table position back. The caller names the channel, and the read above fails if the region
  // is not attached there.
  a.unChnAttr.stOverlayChn.stPoint = POINT_S{static_cast<HI_S32>(x), static_cast<HI_S32>(y)};
  return HI_MPI_RGN_SetDisplayAttr(g_osdRgn[region].ulHandle, &chn, &a) == HI_SUCCESS ? 0 : -1;
}

i32 QV_OSD_GetRngPosForDebug(u32 region, u32 channel, u32* x, u32* y) {
  // x and y are written only on success.
  if (region >= QV_OSD_RGN_DBG || channel > 2 || !x || !y) return -1;
  const MPP_CHN_S chn = VencChn(channel);
  RGN_CHN_ATTR_S a{};
  if (HI_MPI_RGN_GetDisplayAttr(g_osdRgn[region].ulHandle, &chn, &a) != HI_SUCCESS) return -1;
  *x = static_cast<u32>(a.unChnAttr.stOverlayChn.stPoint.s32X);
  *y = static_cast<u32>(a.unChnAttr.stOverlayChn.stPoint.s32Y);
  return 0;
}

i32 qv_osd_DrawText(u32 region, const char* text) { return DrawText(region, text); }

const QV_OSD_S_RGN_INFO* QV_OSD_GetRgnInfo(u32 region) {
  // Points at the live row and takes no lock, so its bitmap fields can change while the caller
  // reads them.
  return region < QV_OSD_RGN_NUM ? &g_osdRgn[region] : nullptr;
}
