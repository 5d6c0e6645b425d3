// Live view and capture commands: what the preview delivers and setting it,
// the switch back from playback to live, the mode query and the app
// snapshot.
#pragma once

#include "runtime/bsp_types.h"

void WEBAppResolutionInfoCallback(u32 ulConnection);
void WEBCgiAvCapReqCallback(u32 ulConnection);
void WEBCgiAvCapSetCallback(u32 ulConnection);
void WEBCgiPlaybackLiveSwitchCallback(u32 ulConnection);
void WEBCgiPlayModeQueryCallback(u32 ulConnection);
void WEBCgiImageCaptureCallback(u32 ulConnection);

// The resolution name of a capability code ("" for a code not in the table).
const char* WEB_ResolutionName(u32 ulCode);
