// Rate control of the TCP live preview: per second, how much of the offered
// video each client received, and a level 0 (full quality) to 4 that selects
// the per-client queue drop threshold and, when it changes, the sub-stream
// encoder's bit rate and frame rate. The level never rises above the cap the
// caller passes; the rate-control task passes 0.
#pragma once

#include "runtime/bsp_types.h"

enum : u32 { WEB_QOS_SLOTS = 10, WEB_QOS_LEVELS = 5 };

struct WEB_S_QOS_CTRL {
  u32 aulSent[3][WEB_QOS_SLOTS];  // bytes per client slot: this second, the one before, the one before that
  i32 aslOffered[3];              // bytes offered (-1 while unknown), same seconds
  u32 ulLevel;
};
static_assert(sizeof(WEB_S_QOS_CTRL) == 34 * sizeof(u32), "34 words");

struct WEB_S_QOS_LEVEL {
  i32 slDropThreshold;  // frames
  i32 slSecond;
  i32 slThird;
};
extern const WEB_S_QOS_LEVEL m_astQosLvTable[WEB_QOS_LEVELS];
extern u32 m_ulWebDropLvl;

// Encoder calls of the level changes (tests watch them).
struct WEB_S_QOS_ENCODER {
  i32 (*pfSetRc)(u32 stm, u32 rcType, u32 bitRate, u32 a, u32 b);
  i32 (*pfSetEncFrm)(u32 stm, u32 inFrm, u32 outFrm);
};
WEB_S_QOS_ENCODER& WEB_QosEncoder();

void WEBQosInit();
void WEBQosAddOffered(u32 ulBytes);
void WEBQosAddSent(u32 ulBytes, u32 ulSlot);
void WEBQosResetSecond();
u32 WEBQosGetDropThreshold();
u32 WEBQosGetLowerThreshold();
void WEBQosApply(u32 ulLevel, u32 bRateOnly);
void WEBQosAdjust(u32 ulClients, u32 ulCap);
void WEBQosReset();
// A copy of the counters.
WEB_S_QOS_CTRL WEBQosSnapshot();
