// The video mode table and the picture-size codes.
#include "media/vid_mode.h"

#include <cstdio>

#include "sysm/sysm_model.h"

namespace {

// The row index is the video mode. Through kPicSizes the main streams are 1280 x 720, 1920 x 1080
// and 2560 x 1440; code 12 makes every sub stream 854 x 480.
const VID_S_MODE_ROW kModes[3] = {
    {16, 9216, 12, 1024, 30, 90},
    {17, 10240, 12, 1536, 30, 90},
    {22, 10240, 12, 1024, 25, 90},
};
// Products 14 and 15: mode 2 at 2304 x 1296, 30 fps.
const VID_S_MODE_ROW kMode2Se = {18, 10240, 12, 1024, 30, 90};

// The index is the size code, so rows must keep their places. The {0, 0} rows hold codes 3 and 21,
// which VID_GetPicSize refuses.
const u32 kPicSizes[][2] = {
    {176, 120},  {352, 240},   {360, 480},   {0, 0},       {720, 480},   {960, 480},   {320, 240},
    {640, 480},  {1024, 768},  {1400, 1050}, {1600, 1200}, {2048, 1536}, {854, 480},  {1680, 1050},
    {1920, 1200}, {2560, 1600}, {1280, 720},  {1920, 1080}, {2304, 1296}, {2592, 1520}, {2592, 1944},
    {0, 0},      {2560, 1440},
};

}  // namespace

i32 VID_GetCurVidMode(u32 mode, VID_S_MODE_ROW* out) {
  if (mode > 2 || !out) return -1;
  const u32 model = SYSM_GetCurProductModel();
  const bool se = model == SYSM_MODEL_TARNSE || model == SYSM_MODEL_TARNSE_OVERSEAS;
  if (model == SYSM_MODEL_TARNSE_OVERSEAS) std::printf("[%s][%d]Cur Model==%s\n", __func__, __LINE__, "15");
  else if (model == SYSM_MODEL_TARNSE) std::printf("[%s][%d]Cur Model==%s\n", __func__, __LINE__, "14");
  *out = (se && mode == 2) ? kMode2Se : kModes[mode];
  return 0;
}

i32 VID_GetPicSize(u32 code, u32* width, u32* height) {
  // The bound is tested before the row is read, and a refused code leaves both outputs untouched.
  if (!width || !height || code >= BSP_ARRAY_SIZE(kPicSizes) || kPicSizes[code][0] == 0) return -1;
  *width = kPicSizes[code][0];
  *height = kPicSizes[code][1];
  return 0;
}
