// The media pool wired to the live-preview consumer, as the preview tests
// use it: encoder side to network device, sub stream, route open.
#pragma once

#include <gtest/gtest.h>

#include "datm/datm_media.h"
#include "media/mem_pool.h"
#include "web/web_preview.h"

inline void WirePoolToPreview() {
  ASSERT_EQ(0u, MEM_Init());
  g_MediaInfo.ulPicSize = 1;
  MEM_S_DEV_INFO enc{MEM_DEV_ENC, nullptr, {MEM_DEV_NET, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  MEM_S_DEV_INFO net{MEM_DEV_NET, WEBGetVideoAudioMemCallback, {MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  ASSERT_EQ(0, MEM_DevInfo_Reg(&enc));
  ASSERT_EQ(0, MEM_DevInfo_Reg(&net));
  ASSERT_EQ(0, MEM_SwitchPath(MEM_PATH_ENC2NET, 1));
}
