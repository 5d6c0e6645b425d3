// The one-second check tick and the LED decision from the card state.
#include "device/check_timer.h"

#include <cstdio>
#include <initializer_list>

#include "device/devm_peers.h"
#include "device/led.h"
#include "runtime/bsp_msg_id.h"
#include "runtime/bsp_taskloop.h"
#include "runtime/bsp_timer.h"
#include "sysm/sysm_model.h"

namespace {

// Runs the periodic media checks and turns changes in card usability into LED modes.
// CheckTimer_TASK prepares the LED table, arms the timer and serves the queue; each CTIMER_CHECK
// message then passes through CheckTimer_Handle to LED_State_Check. The tick count and the last
// seen usability live between ticks without a lock, because one task handles them.
constexpr u32 kCheckPeriodMs = 1000;
constexpr u32 kQuietTicks = 3;
constexpr u32 kSceneParking = 1;

// Touched only by the CTIMER task.
u32 g_tickCnt = 0;
// 255 matches neither 0 nor 1, so the first evaluated tick counts as a change and sets the LEDs.
u32 g_lastUsable = 255;

bool IsOneOf(u32 model, std::initializer_list<u32> models) {
  for (u32 m : models)
    if (m == model) return true;
  return false;
}

// The scene is read here, at the moment the card becomes usable. In parking the parking LED
// carries the signal; otherwise the power LED does and the parking LED goes off.
void SetUsableLeds(u32 model) {
  if (DEVM_Peers().pfGetCurScene() == kSceneParking) {
    LED_SetMode(LED_ID_POWER, LED_MODE_OFF);
    if (model == SYSM_MODEL_TARN2S_PLEXARIONS) {
      LED_SetMode(LED_ID_POWER, LED_MODE_PULSE_2);
      LED_SetMode(LED_ID_PARKING, LED_MODE_ON);
    } else if (IsOneOf(model, {SYSM_MODEL_TARN2, SYSM_MODEL_TARN2S_LITE, SYSM_MODEL_TARN2S_LITE_BRIGHTOR})) {
      LED_SetMode(LED_ID_PARKING, LED_MODE_BLINK_4);
    } else {
      LED_SetMode(LED_ID_PARKING, LED_MODE_ON);
    }
    return;
  }
  if (model == SYSM_MODEL_LUMO6P_WAYLOOM) {
    LED_SetMode(LED_ID_POWER, LED_MODE_ON);
  } else {
    LED_SetMode(LED_ID_POWER, LED_MODE_BLINK_4);
    if (model == SYSM_MODEL_TARN2S_PLEXARIONS) {
      std::printf("%s %d\n", "LED_State_Check", __LINE__);
      LED_SetMode(LED_ID_POWER, LED_MODE_PULSE_1);
    }
  }
  LED_SetMode(LED_ID_PARKING, LED_MODE_OFF);
}

void SetUnusableLeds(u32 model) {
  if (model == SYSM_MODEL_TARN2S_PLEXARIONS) LED_SetMode(LED_ID_POWER, LED_MODE_PULSE_3);
  LED_SetMode(LED_ID_POWER, LED_MODE_BLINK_1);
  // A range test on the model numbers: a model numbered between these two gets the parking LED
  // without being listed.
  const bool parkingLed = (model >= SYSM_MODEL_TARN2 && model <= SYSM_MODEL_TARNSE2) ||
                          model == SYSM_MODEL_TARN2P_OVERSEAS || model == SYSM_MODEL_TARN2S_LITE_BRIGHTOR;
  if (parkingLed) LED_SetMode(LED_ID_PARKING, LED_MODE_BLINK_1);
}

}  // namespace

void LED_State_Check() {
  // The count rises before the comparison, so ticks 1 to 3 return and tick 4, about four seconds
  // after arming, is the first evaluated.
  if (++g_tickCnt <= kQuietTicks) return;
  const u32 usable = DEVM_Peers().pfIsDiskUseable();
  const u32 model = SYSM_GetCurProductModel();
  if (usable == g_lastUsable) return;
  if (usable) SetUsableLeds(model);
  else SetUnusableLeds(model);
  // The web task drops it (source 19); kept for what listens on the queue.
  SendMessage(BSP_QUEUE_CTIMER, BSP_QUEUE_WEB, MMC_SD_LED_WARNING, 0, usable, 0);
  g_lastUsable = usable;
}

u32 CheckTimer_Init() {
  BSP_S_MSG msg{};
  msg.ulSrcQueueIdx = BSP_QUEUE_CTIMER;
  msg.usMsgID = CTIMER_CHECK;
  u32 id = 0;
  u32 rc = BSP_SetTimer(kCheckPeriodMs, BSP_QUEUE_CTIMER, BSP_TIMER_PERIODIC, &msg, &id);
  if (rc != 0) std::printf("[%s %d] BSP_SetTimer Failed, Ret %d \n", "CheckTimer_Init", __LINE__, static_cast<int>(rc));
  return rc;
}

void CheckTimer_Handle(const BSP_S_MSG& msg) {
  if (msg.usMsgID != CTIMER_CHECK) return;
  DEVM_S_PEERS& p = DEVM_Peers();
  p.pfFmModeCheck();
  p.pfCheckMppError();
  LED_State_Check();
}

void CheckTimer_ResetState() {
  // Both values go back together: the quiet ticks run again, and the next evaluated tick sets the
  // LEDs whatever the card state.
  g_tickCnt = 0;
  g_lastUsable = 255;
}

void CheckTimer_TASK() {
  std::printf("Start CheckTimer_TASK !\n");
  // The table comes before the timer, since handling a tick may set LED modes.
  LED_InitTable();
  CheckTimer_Init();
  BSP_ServeQueue(BSP_QUEUE_CTIMER, 0, BSP_MSG_WAIT, [](const BSP_S_MSG* msg) { CheckTimer_Handle(*msg); }, 10,
                 "CheckTimer_TASK");
}
