// File commands: deleting event files, locking and unlocking a recorded
// time span, stopping a download, the super-download switch and the clip
// region of the video.
#pragma once

#include "runtime/bsp_types.h"

void WEBCgiDeleteEventFileCallback(u32 ulConnection);
void WEBCgiSetLockFileCallback(u32 ulConnection);
void WEBCgiStopDownloadCallback(u32 ulConnection);
void WEBCgiSuperDownloadCallback(u32 ulConnection);
void WEBCgiSetClipRegionCallback(u32 ulConnection);
void WEBCgiGetClipRegionCallback(u32 ulConnection);
