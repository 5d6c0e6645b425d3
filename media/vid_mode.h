// The three video modes and the picture-size codes of the image tuning: the
// look-ups that the media configuration and the pipeline take their sizes,
// rates and JPEG quality from.
#pragma once

#include "runtime/bsp_types.h"

// One row of the video mode table.
struct VID_S_MODE_ROW {
  u32 ulMainPicSize;  // picture size code of the main stream
  u32 ulMainBitRate;  // kbit/s
  u32 ulSubPicSize;
  u32 ulSubBitRate;
  u32 ulFrameRate;
  u32 ulJpegQuality;
};

// The row of video mode 0..2 for the current product model (products 14 and
// 15 differ in mode 2). 0, or -1 for a mode above 2 or a null out.
i32 VID_GetCurVidMode(u32 mode, VID_S_MODE_ROW* out);
// Width and height of a picture size code; -1 for a code without size or a
// null out.
i32 VID_GetPicSize(u32 code, u32* width, u32* height);
// Switches the main and sub streams to video mode 0..2 (sizes, rates, JPEG
// quality, ISP frame rate); the snapshot channels keep running. 0, or -1
// for a mode above 2 (nothing touched) or a failed step (the streams stay
// stopped until the next switch or media restart). Runs under the
// media-control lock and waits for the capture threads before the channels
// go.
i32 VID_ChangeMode(u32 mode);
