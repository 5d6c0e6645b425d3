// The on-screen overlay: logo, model badge and date-time line burnt into
// each encoder channel (main, sub, snapshot) through the platform's overlay
// regions, and the two black cover bars on the video input.
//
// Glyphs come from the product's overlay resource pack (cfg_source.h), read
// once at start-up; the time line is formatted by international.h.
#pragma once

#include "runtime/bsp_types.h"

enum QV_OSD_E_REGION : u32 {
  QV_OSD_RGN_LOGO_S = 0,
  QV_OSD_RGN_LOGO_B = 1,
  QV_OSD_RGN_LOGO_P = 2,
  QV_OSD_RGN_MODEL_S = 3,
  QV_OSD_RGN_MODEL_B = 4,
  QV_OSD_RGN_MODEL_P = 5,
  QV_OSD_RGN_TIME_S = 6,
  QV_OSD_RGN_TIME_B = 7,
  QV_OSD_RGN_TIME_P = 8,
  QV_OSD_RGN_DBG = 9,
  QV_OSD_RGN_COVER = 10,
  QV_OSD_RGN_NUM = 11,
};

enum : u32 {
  QV_OSD_STREAM_MAIN = 0,
  QV_OSD_STREAM_SUB = 1,
  QV_OSD_STREAM_SNAP = 2,
  QV_OSD_KIND_LOGO = 0,
  QV_OSD_KIND_MODEL = 1,
  QV_OSD_KIND_TIME = 2,
  QV_OSD_TIME_CHARS = 27,
  QV_OSD_PIXFMT_ARGB1555 = 8,
};

struct QV_OSD_S_BITMAP {
  u32 ulPixelFmt;  // 8: ARGB1555, 2 bytes per pixel
  u32 ulWidth;     // of the composed text
  u32 ulHeight;
  u16* pData;
  size_t ulBufBytes;  // size of pData
};

struct QV_OSD_S_RGN_INFO {
  u32 ulRgnId;
  u32 ulHandle;
  u32 ulStream;
  u32 ulKind;
  u32 ulCharNum;
  QV_OSD_S_BITMAP stBitmap;
};

// Start-up: positions, pack, buffers. 0, 1 (no usable pack: no glyphs) or
// -1 (no buffers). Also points media's and the parameters' overlay calls
// here.
i32 QV_OSD_Init();
void QV_OSD_PosInit();
// Create and attach / detach and destroy: 0, or -1 for an id above 10.
i32 QV_OSD_InitRng(u32 region);
i32 QV_OSD_UninitRng(u32 region);
// Shows or hides the region on every encoder channel it is attached to.
i32 QV_OSD_SetRngShow(u32 region, u32 show);
i32 QV_OSD_SetCoverShow(u32 on);
// Moves the region to its table position and draws it again.
i32 QV_OSD_SetRngPos(u32 region);
i32 QV_OSD_SetRngPosForDebug(u32 region, u32 channel, u32 x, u32 y);
i32 QV_OSD_GetRngPosForDebug(u32 region, u32 channel, u32* x, u32* y);
// Draws the time line of UTC seconds into a time region. 0 or non-zero.
i32 qv_osd_showTime(u32 region, u32 seconds);

// Composes text into the region's bitmap: 0, -1 bad input or no buffer, -2
// wrong length, 1 a character without glyph size, -3 without bitmap.
i32 qv_osd_GetBitmap(u32 region, const char* text, u32 length);
// Composes text and hands the bitmap to the platform: 0, the compose
// failure, or -1 when the platform refuses it.
i32 qv_osd_DrawText(u32 region, const char* text);
// The time text of UTC seconds for the configured language and format
// (web.lang, web.format). 0 or non-zero.
i32 qv_osd_GetRtcTimeStr(u32 seconds, char* out, u32* length);
i32 qv_osd_GetSpeedStr(char* out, u32* length);

// Media's overlay steps: create, place and show at media start; remove at
// media stop; the once-a-second time redraw of regions 6, 7 and 8.
i32 media_osd_Init();
void media_osd_UnInit();
void media_osd_ShowTime(u32 utcSeconds);

// Read-only view of a region row (tests, shell).
const QV_OSD_S_RGN_INFO* QV_OSD_GetRgnInfo(u32 region);
// Position of a region kind on a stream at a picture size code for the
// current model's table: 0, or -1 when the table has no row for it.
i32 QV_OSD_TablePos(u32 stream, u32 picSize, u32 kind, u32* x, u32* y);
