// The media configuration step of the start-up and the video mode's rates.
#pragma once

#include "runtime/bsp_types.h"

// Fills s_MediaCfg, sets the start values of g_MediaInfo (vidfiletime 3
// when 0, audio record, power and recording flags 1, picsize, vidlevel 0),
// applies the video mode, and brings the platform's system and video
// buffers up. 0 or the platform's code.
i32 media_cfg_Init();
// Takes the sizes, rates and JPEG quality of a video mode into s_MediaCfg
// and media.capInfo (so media.bigrate and media.smallrate follow it), with
// g_SensorFps and, while no time-lapse runs, g_slRecFrmRate. Without a row:
// 30 fps, main code 16 at 10240, sub code 12 at 1536, quality 99.
void MEDIA_GetVidMode(u32 vidMode);
