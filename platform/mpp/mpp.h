// The chip media platform, all areas.
#pragma once

#include "platform/mpp/mpp_audio.h"
#include "platform/mpp/mpp_comm.h"
#include "platform/mpp/mpp_isp.h"
#include "platform/mpp/mpp_rgn.h"
#include "platform/mpp/mpp_sys.h"
#include "platform/mpp/mpp_venc.h"
#include "platform/mpp/mpp_vi.h"
#include "platform/mpp/mpp_vpss.h"
