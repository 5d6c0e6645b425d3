// The EVTM task: event debounce, the snapshot-buffer check and the hand-off
// to media control; the "evtm" debug group and the empty board hooks.
#include "device/evtm.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "device/devm_peers.h"
#include "media/media_info.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_taskloop.h"
#include "runtime/bsp_time.h"
#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "sysm/sysm_log.h"

namespace {

constexpr u16 kMsgEvent = 4800, kMsgEventKeyl = 4801;
// Sizes the table of accepted times and bounds the id in EVT_CheckAt, so the two cannot drift
// apart.
constexpr u32 kMaxEventId = 15;
// 1.5 s in microseconds, counted separately for each event id.
constexpr u64 kDebounceUs = 1500000;
constexpr u32 kPromptEventWarning = 9;
constexpr u32 kDropped = static_cast<u32>(-1);

// Only the EVTM task touches it (and tests, with the task not running).
u64 g_lastAccepted[kMaxEventId + 1] = {};

u64 NowUs() {
  timeval tv{};
  BSP_GetTimeOfDay(&tv, nullptr);
  return static_cast<u64>(tv.tv_sec) * 1000000u + static_cast<u64>(tv.tv_usec);
}

// Reduces the peer's result to the two values callers expect: 0 stays 0, anything else becomes
// kDropped.
u32 Snapshot(u32 eventId, u32 param1) { return DEVM_Peers().pfEventSnapshot(eventId, param1) == 0 ? 0 : kDropped; }

// Only posts the event. The debounce and buffer checks run later in the EVTM task, so the reply
// does not tell whether the event was accepted.
u32 EvtmSetEvt(u32 argc, char** argv, u32 socket) {
  u32 id = 0;
  if (argc < 1 || !DEBUG_ParseU32(argv[0], &id)) {
    DEBUG_Reply(socket, "Param error!\n");
    return 0;
  }
  EVT_SendEvt(id);
  DEBUG_Reply(socket, "Set Ok!\n");
  return 0;
}

u32 EvtmSportEvt(u32 argc, char** argv, u32 socket) {
  u32 value = 0;
  if (argc < 1 || !DEBUG_ParseU32(argv[0], &value)) {
    DEBUG_Reply(socket, "Param error!\n");
    return 0;
  }
  if (value < 8) {
    EVT_SendEvt(value);
  } else if (argc < 2) {
    DEBUG_Reply(socket, "Param error! need 2 param\n");
    return 0;
  }
  DEBUG_Reply(socket, "Set Ok!\n");
  return 0;
}

DEBUG_S_CMD s_evtmCmds[] = {
    {0, 0, "setevt", "setevt", 0, "Example: setevt\n\rsetevt : 0 G, 1 NB, 2 Normal, 3 APPSnap, 4 Power", EvtmSetEvt, 3},
    {0, 0, "sportevt", "sportevt", 0,
     "Example: sportevt\n\rsportevt:0G,1NB,2Normal,3APPSnap,4Power,5APPL,6KEYL,7TL,8TURN,9BRAKE,10ACC,11UP,12DOWN",
     EvtmSportEvt, 3},
};

}  // namespace

u32 EVT_SendEvt(u32 eventId) {
  if (eventId == EVT_ID_KEYL) return SendMessage(BSP_QUEUE_EVTM, BSP_QUEUE_EVTM, kMsgEventKeyl, EVT_ID_KEYL, 0, 0);
  return SendMessage(BSP_QUEUE_EVTM, BSP_QUEUE_EVTM, kMsgEvent, static_cast<u16>(eventId), 0, 0);
}

void EVTM_TaskMain() {
  std::printf("EVTM start...\n");
  BSP_ServeQueue(BSP_QUEUE_EVTM, 100, BSP_MSG_NOWAIT, [](const BSP_S_MSG* msg) {
    // Messages with another id are taken off the queue without action. The result is discarded
    // because the sender does not wait for it.
    if (msg->usMsgID == kMsgEvent) EVT_checkAndTrigerEvt(msg->usSubMsgID);
  });
}

u32 EVT_checkAndTrigerEvt(u32 eventId) { return EVT_CheckAt(eventId, NowUs()); }

u32 EVT_CheckAt(u32 id, u64 now) {
  // Must come first, as id indexes g_lastAccepted below.
  if (id > kMaxEventId) {
    std::printf("[%d]fail : (enEvt:%d)\n", 113, static_cast<int>(id));
    return kDropped;
  }
  // The subtraction is unsigned: if the clock was set back, it wraps to a huge value and the event
  // passes instead of being blocked until the clock catches up. A zero entry counts as time 0, so
  // a test clock below 1500000 is still inside the window.
  bool inWindow = now - g_lastAccepted[id] < kDebounceUs;
  if (inWindow && id != EVT_ID_APPSNAP) {
    std::printf("%s ^,^ NNNNNNNNNN\n", "EVT_checkAndTrigerEvt");
    return kDropped;
  }
  // Stamped before the buffer check, so an event refused for lack of buffers also opens the
  // window: after a refusal at 10.0 s, a repeat at 11.0 s is dropped and one at 11.5 s is checked
  // again.
  g_lastAccepted[id] = now;
  DEVM_S_PEERS& p = DEVM_Peers();
  u32 freeNodes = 0;
  // Only a return of exactly 1 makes the count valid; otherwise every branch below drops the
  // event.
  bool counted = p.pfGetFreeJpegNodes(&freeNodes) == 1;
  switch (id) {
    case EVT_ID_NB:
      if (counted && freeNodes >= 1) {
        u32 normal = (g_MediaInfo.ulEventBeforeTime == 0 && g_MediaInfo.ulEventAfterTime == 0)
                         ? 0
                         : p.pfIsNormalFrameRate();
        return Snapshot(EVT_ID_NB, normal);
      }
      p.pfPlayPrompt(kPromptEventWarning);
      std::printf("fail : (jpeg:%d cnt:%d)\n", counted ? 1 : 0, static_cast<int>(freeNodes));
      return kDropped;
    case EVT_ID_G:
      // Logged ahead of the buffer check, so a collision leaves a record even when no picture can
      // be taken.
      SYSM_InsertLog("admin", SYSM_LOG_GSENSOR, "GEvent");
      return counted && freeNodes >= 1 ? Snapshot(EVT_ID_G, p.pfIsNormalFrameRate()) : kDropped;
    case EVT_ID_APPSNAP:
      // An app snapshot needs two free buffers, where the other two events need one.
      return counted && freeNodes >= 2 ? Snapshot(EVT_ID_APPSNAP, 0) : kDropped;
    default:
      return kDropped;
  }
}

void EVT_ResetDebounce() { std::memset(g_lastAccepted, 0, sizeof g_lastAccepted); }

void EVTM_RegisterDebugCmd() {
  DEBUG_RegisterGroup("evtm", "evtm Help", s_evtmCmds, BSP_ARRAY_SIZE(s_evtmCmds));
}

u32 BTN_StartMatch() { return 0; }
u32 BTN_CheckMatch() { return 0; }
u32 BTN_RegisterCallback(void (*)(u32), void*) { return 0; }
u32 BTN_UnregisterCallback() { return 0; }
u32 INT_ReservedEvtHook() { return 0; }
u32 LED_NetTwinkle() { return 0; }
