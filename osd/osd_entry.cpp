// Start-up of the on-screen overlay and the steps media capture and the
// configuration parameters call it through (their peer tables are pointed
// here at start-up).
#include "osd/osd_entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "datm/datm_cfg.h"
#include "datm/datm_cfg_peers.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "osd/qv_osd.h"
#include "osd/qv_osd_glyph.h"
#include "platform/board.h"
#include "sysm/sysm_model.h"

// Wires the overlay into media capture and the parameters, then sizes one pixel buffer per logo,
// model and time region from the loaded pack. QV_OSD_Init has to run first, because the media
// steps draw into those buffers. The region table g_osdRgn is shared with the drawing code, and a
// null pData in a row makes its compose step fail with -1.
extern QV_OSD_S_RGN_INFO g_osdRgn[QV_OSD_RGN_NUM];

namespace {

// The peer tables take u32 results, so a -1 from the overlay arrives as 0xFFFFFFFF; test for
// non-zero, not for a negative value.
u32 SetCoverShowPeer(u32 on) { return static_cast<u32>(QV_OSD_SetCoverShow(on)); }
u32 SetRngPosPeer(u32 region) { return static_cast<u32>(QV_OSD_SetRngPos(region)); }
u32 SetRngShowPeer(u32 region, u32 show) { return static_cast<u32>(QV_OSD_SetRngShow(region, show)); }

void FreeBuffers() {
  for (QV_OSD_S_RGN_INFO& r : g_osdRgn) {
    std::free(r.stBitmap.pData);
    r.stBitmap = QV_OSD_S_BITMAP{};
  }
}

bool OemBuild() { return DATM_GetCfgInfo()->ulOemInfo != 0; }

}  // namespace

i32 QV_OSD_Init() {
  MEDIA_Peers().pfOsdInit = media_osd_Init;
  MEDIA_Peers().pfOsdUnInit = media_osd_UnInit;
  MEDIA_Peers().pfOsdShowTime = media_osd_ShowTime;
  MEDIA_Peers().pfOsdSetRngShow = QV_OSD_SetRngShow;
  MEDIA_Peers().pfOsdSetRngPos = QV_OSD_SetRngPos;
  MEDIA_Peers().pfOsdSetRngPosForDebug = QV_OSD_SetRngPosForDebug;
  MEDIA_Peers().pfOsdGetRngPosForDebug = QV_OSD_GetRngPosForDebug;
  DATM_CfgPeers().pfSetCoverShow = SetCoverShowPeer;
  DATM_CfgPeers().pfSetRngPos = SetRngPosPeer;
  DATM_CfgPeers().pfSetRngShow = SetRngShowPeer;

  std::string path = SYSM_GetCurProductOsdPath();
  if (path.empty() || access(BOARD_Path(path).c_str(), F_OK) != 0) {
    std::printf("can't find osdpath , use the Default path");
    path = "/usr/cfg/osd";
  } else {
    std::printf("osd path %s\n", path.c_str());
  }
  QV_OSD_PosInit();
  FreeBuffers();
  // Must precede the buffer loop: loading resets the largest glyph sizes and measures them again.
  // On failure the peers stay set but all buffers are null.
  if (qv_osd_LoadPack(BOARD_Path(path)) != 0) return 1;

  for (u32 id = 0; id <= QV_OSD_RGN_TIME_P; ++id) {
    QV_OSD_S_BITMAP& b = g_osdRgn[id].stBitmap;
    b.ulPixelFmt = QV_OSD_PIXFMT_ARGB1555;
    const bool time = g_osdRgn[id].ulKind == QV_OSD_KIND_TIME;
    // Worst case at 2 bytes per pixel: 27 characters of at most 16x32 need 27 * 16 * 32 * 2 =
    // 27648 bytes.
    b.ulBufBytes = size_t(g_osdRgn[id].ulCharNum) * (time ? g_osdTimeMaxW : g_osdLogoMaxW) *
                   (time ? g_osdTimeMaxH : g_osdLogoMaxH) * 2;
    b.pData = b.ulBufBytes ? static_cast<u16*>(std::calloc(1, b.ulBufBytes)) : nullptr;
    if (b.ulBufBytes && !b.pData) {
      FreeBuffers();
      std::printf("QV_OSD_Init failed");
      return -1;
    }
  }
  return 0;
}

i32 media_osd_Init() {
  const bool items = !OemBuild();
  if (items)
    for (u32 id = QV_OSD_RGN_LOGO_S; id <= QV_OSD_RGN_MODEL_P; ++id) QV_OSD_InitRng(id);
  for (u32 id : {6u, 7u, 8u, 10u}) QV_OSD_InitRng(id);
  // Needs region 10 created above; a value over 1 leaves the bars shown, as they were created.
  if (g_MediaInfo.ulOsdCover <= 1) QV_OSD_SetCoverShow(g_MediaInfo.ulOsdCover);
  if (items)
    for (u32 id = QV_OSD_RGN_LOGO_S; id <= QV_OSD_RGN_MODEL_P; ++id) QV_OSD_SetRngPos(id);
  for (u32 id : {6u, 7u, 8u}) QV_OSD_SetRngPos(id);
  if (g_MediaInfo.ulOsdOff == 1)
    for (u32 id : {6u, 7u, 8u, 0u, 1u, 2u, 3u, 4u, 5u}) QV_OSD_SetRngShow(id, 0);
  return 0;
}

void media_osd_UnInit() {
  for (u32 id : {0u, 1u, 2u, 6u, 7u, 8u, 10u}) QV_OSD_UninitRng(id);
}

void media_osd_ShowTime(u32 utcSeconds) {
  for (u32 id : {6u, 7u, 8u}) qv_osd_showTime(id, utcSeconds);
}
