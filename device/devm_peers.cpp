// Neighbour calls of device control.
#include "device/devm_peers.h"

#include "datm/datm_default.h"
#include "media/mem_pool.h"
#include "runtime/bsp_msg.h"

namespace {

constexpr u32 kJpegHeap = 12;

u32 SendEventSnapshot(u32 eventId, u32 param1) {
  return SendMessage(BSP_QUEUE_EVTM, BSP_QUEUE_VIDC, MEDIA_EVENT_SNAP, static_cast<u16>(eventId), param1, 0);
}
u32 FreeJpegNodes(u32* count) { return MEM_GetFreeNodeNum(kJpegHeap, count); }
u32 One() { return 1; }
u32 Zero() { return 0; }
u32 NoPrompt(u32) { return 0; }
void NoCheck() {}
u32 NoReceiver(const char*, u32, void*) { return 0; }

DEVM_S_PEERS StartPeers() {
  DEVM_S_PEERS p;
  p.pfEventSnapshot = SendEventSnapshot;
  p.pfGetFreeJpegNodes = FreeJpegNodes;
  p.pfIsDiskUseable = One;
  p.pfIsNormalFrameRate = One;
  p.pfGetCurScene = Zero;
  p.pfPlayPrompt = NoPrompt;
  p.pfFmModeCheck = NoCheck;
  p.pfCheckMppError = NoCheck;
  p.pfStopAllChannels = Zero;
  p.pfRestartAllChannels = Zero;
  p.pfStopRecFile = Zero;
  p.pfStartRecFile = Zero;
  p.pfRequestSync = Zero;
  p.pfQuietReboot = DATM_QuietReboot;
  p.pfWebGsensorData = NoReceiver;
  return p;
}

DEVM_S_PEERS s_peers = StartPeers();

}  // namespace

DEVM_S_PEERS& DEVM_Peers() { return s_peers; }

void DEVM_ResetPeers() { s_peers = StartPeers(); }
