// Scenes, their resources and the change between them; the ST task.
#include "device/st_scene.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "datm/datm_default.h"
#include "device/adc_power.h"
#include "device/devm_peers.h"
#include "device/gsensor.h"
#include "device/int_events.h"
#include "device/st_monitor.h"
#include "device/wifi_radio.h"
#include "media/media_ctrl.h"
#include "media/media_vid.h"
#include "runtime/bsp_taskloop.h"
#include "sysm/sysm_peers.h"

namespace {

// Keeps a table of resource drivers and a table of scenes, each scene listing resource slots on
// three levels, and moves the device from one scene to the next. A change takes two steps:
// ST_SetCurSence records the old and new scene and marks the change pending, then ST_ChangeMode
// closes and opens the resources when the ST task next handles a message. Drivers must be
// registered before a scene can list them, and a scene before its lists are filled. A separate
// thread serves flush requests, which reach it through one atomic flag.
struct Scene {
  char name[ST_SENCE_NAME_SIZE];
  u32 registered;
  u32 id;
  // Members of each level, newest first; each names a resource slot.
  std::vector<ST_S_RES_DRV*> lists[ST_LEVELS];
};

// The scene lists hold pointers into this fixed array, so slots must keep their place and be
// emptied together with the lists.
ST_S_RES_DRV s_res[ST_RES_SLOTS];
Scene s_scenes[ST_SENCE_NUM];

// While changing is 1, ST_SetCurSence refuses new requests, which keeps last and current steady
// for ST_ChangeMode and its hooks.
struct State {
  std::atomic<u32> init{0}, changing{0}, last{ST_E_SENCE_BUTT}, current{ST_E_SENCE_NORMAL};
  ST_PF_CHANGE_HOOK pre = nullptr, post = nullptr;
};
State s_st;

std::atomic<u32> g_bIsSync{0};
std::atomic<u32> g_bIsFacTesting{0};

const char* const kSenceText[ST_SENCE_NUM] = {"ST_E_SENCE_NORMAL",     "ST_E_SENCE_PARKING",  "ST_E_SENCE_HIGHTEMP",
                                              "ST_E_SENCE_LASTVIDRCD", "ST_E_SENCE_CAMSLEEP", "ST_E_SENCE_CLOSE"};

// The limit itself is out of range: a scene id of 6 fails against ST_SENCE_NUM, 5 passes. True
// means the caller must give up.
bool OutOfRange(const char* fn, u32 v, u32 limit) {
  if (v < limit) return false;
  std::printf("??[%s][%d] Val(0x%x) >= (0x%x)!!\n", fn, __LINE__, v, limit);
  return true;
}

bool IsNull(const void* p, const char* fn) {
  if (p) return false;
  std::printf("??[%s][%d]addr is null!!\n", fn, __LINE__);
  return true;
}

void SendChange(u32 dst, u16 sub) {
  SendMessage(BSP_QUEUE_MMC, dst, SENCE_CHANGE, sub, s_st.current, s_st.last);
}

// ST_SetCurSence has already stored the new scene by now, so this message and the later one carry
// the same current and last; only the sub id, 0 before and 1 after, tells them apart.
void st_PreChange() { SendChange(BSP_QUEUE_WEB, 0); }

void st_PostChange() {
  SendChange(BSP_QUEUE_WEB, 1);
  SendChange(BSP_QUEUE_MMC, 1);
}

const char* SceneName(u32 id) { return id < ST_SENCE_NUM ? s_scenes[id].name : ""; }

[[noreturn]] void ST_SyncThread() {
  u32 fastLooks = 0;
  for (;;) {
    // The request is cleared before the flush, so one arriving while sync() runs is kept for
    // another round. Requests made between two looks merge into a single flush.
    if (g_bIsSync.exchange(0) != 0) {
      std::printf("ST_SyncThread will sync ...\n");
      sync();
      std::printf("ST_SyncThread sync ok!\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closer looks while external power is in question.
    if (INT_GetUsbPowerInt()) fastLooks = 20;
    // A request waits up to 500 ms in the slow rhythm. Once INT_GetUsbPowerInt reads 0 again,
    // fastLooks counts from 20 down to 0 at 100 ms a look, so the fast rhythm lasts about 2 s
    // longer.
    u32 ms = 500;
    if (INT_GetUsbPowerInt() || fastLooks > 0) {
      ms = 100;
      if (!INT_GetUsbPowerInt()) --fastLooks;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

u32 SyncRequest() {
  ST_RequestSync();
  return 0;
}

}  // namespace

const char* ST_SenceText(u32 scene) { return scene < ST_SENCE_NUM ? kSenceText[scene] : ""; }

// The first registration of a slot wins; a second one gets -1 and leaves the slot as it was.
i32 ST_RegRes(const ST_S_RES_DRV* drv) {
  if (IsNull(drv, "ST_RegRes")) return -1;
  if (OutOfRange("ST_RegRes", drv->ulResId, ST_RES_SLOTS)) return -1;
  ST_S_RES_DRV& slot = s_res[drv->ulResId];
  if (slot.ulRegistered) {
    std::printf("?? ST Res(%d)[%s] registed failed!\n", drv->ulResId, drv->pcName ? drv->pcName : "");
    return -1;
  }
  slot = *drv;
  // Set after the copy, which would otherwise overwrite it with the caller's value.
  slot.ulRegistered = 1;
  std::printf("ST Res(%d)[%s] has been registed!\n", drv->ulResId, drv->pcName ? drv->pcName : "");
  return 0;
}

// Result 0 means registered, so callers compare with 0 rather than test for true.
i32 st_CheckResRegisted(u32 id) {
  if (OutOfRange("st_CheckResRegisted", id, ST_RES_SLOTS)) return -1;
  return s_res[id].ulRegistered ? 0 : -1;
}

i32 ST_RegSenceName(u32 id, const char* name) {
  if (OutOfRange("ST_RegSenceName", id, ST_SENCE_NUM)) return -1;
  if (IsNull(name, "ST_RegSenceName")) return -1;
  const size_t len = std::strlen(name);
  // The terminator needs a place too: 31 characters fit, 32 are refused rather than cut.
  if (OutOfRange("ST_RegSenceName", static_cast<u32>(len), ST_SENCE_NAME_SIZE)) return -1;
  std::printf("RegSence:%s\n", name);
  Scene& s = s_scenes[id];
  // Only a first registration empties the lists; naming a registered scene again changes its name
  // and keeps its resources.
  if (!s.registered)
    for (auto& l : s.lists) l.clear();
  std::snprintf(s.name, sizeof s.name, "%s", name);
  s.registered = 1;
  s.id = id;
  return 0;
}

i32 ST_SetSence(u32 scene, u32 res, u32 level) {
  if (OutOfRange("ST_SetSence", scene, ST_SENCE_NUM) || OutOfRange("ST_SetSence", res, ST_RES_SLOTS) ||
      OutOfRange("ST_SetSence", level, ST_LEVELS))
    return -1;
  if (!s_scenes[scene].registered) {
    std::printf("Sence(%d) not registed!\n", scene);
    return -1;
  }
  if (st_CheckResRegisted(res) != 0) {
    std::printf("ResNode(%d) not registed!\n", res);
    return -1;
  }
  auto& list = s_scenes[scene].lists[level];
  // Inserting at the front makes the latest addition the first to be closed and opened within its
  // level. Duplicates are not filtered: a resource set twice is closed and opened twice.
  list.insert(list.begin(), &s_res[res]);
  return 0;
}

i32 ST_SetCurSence(u32 scene) {
  if (OutOfRange("ST_SetCurSence", scene, ST_SENCE_NUM)) return -1;
  // This test precedes the one for the same scene, so with a change pending even a request for the
  // current scene gives -1.
  if (s_st.changing) {
    std::printf("?? Set Cur Sence Failed!");
    return -1;
  }
  if (scene == s_st.current) return 0;
  s_st.last = s_st.current.load();
  s_st.current = scene;
  // Raised last, because ST_ChangeMode takes it as the sign that last and current are both in
  // place.
  s_st.changing = 1;
  return 0;
}

i32 ST_ChangeMode() {
  if (!s_st.changing) return 0;
  std::printf(">>>ST_ChangeMode Start ..\n");
  if (s_st.pre) s_st.pre();
  const u32 last = s_st.last, cur = s_st.current;
  std::printf("\t>>>Close OldSence:(%d) %s\n", last, SceneName(last));
  // The first change after start-up has last = ST_E_SENCE_BUTT (6), which has no lists, so nothing
  // is closed.
  if (last < ST_SENCE_NUM) {
    // Closing runs from level 2 down to 0 and opening from 0 up to 2, so higher levels can rely on
    // lower ones. From Normal to Parking: close MEDIA_NORMAL, VI_NORMAL; open VI_NORMAL,
    // MEDIA_CUTTIME, GS_DEAMON. A resource in both scenes is thus closed and opened again.
    for (int level = ST_LEVELS - 1; level >= 0; --level) {
      for (ST_S_RES_DRV* r : s_scenes[last].lists[level]) {
        if (!r) continue;
        if (r->pfClose) {
          r->pfClose();
          std::printf("\t\t >>>Close Res:%s\n", r->pcName);
        }
        r->ulOpened = 0;
      }
    }
  }
  std::printf("\t>>>Open NewSence:(%d) %s\n", cur, SceneName(cur));
  for (u32 level = 0; level < ST_LEVELS; ++level) {
    for (ST_S_RES_DRV* r : s_scenes[cur].lists[level]) {
      if (!r) continue;
      if (r->pfOpen) {
        r->pfOpen();
        std::printf("\t\t >>>Open Res:%s\n", r->pcName);
      }
      r->ulOpened = 1;
    }
  }
  if (s_st.post) s_st.post();
  // Cleared only after the post hook, so a request made by a driver or hook during the change is
  // refused instead of altering the scene halfway.
  s_st.changing = 0;
  std::printf(">>>ST_ChangeMode End..\n");
  return 0;
}

u32 ST_GetCurSence() { return s_st.current; }
u32 ST_GetLastSence() { return s_st.last; }
u32 ST_IsSenceChanging() { return s_st.changing; }

// Also resets the scene state to Normal with no last scene, so a pending change is dropped.
void ST_SetChangeHook(ST_PF_CHANGE_HOOK pre, ST_PF_CHANGE_HOOK post) {
  s_st.pre = pre;
  s_st.post = post;
  s_st.current = ST_E_SENCE_NORMAL;
  s_st.last = ST_E_SENCE_BUTT;
  s_st.changing = 0;
  s_st.init = 1;
}

void ST_ResetSenceTable() {
  for (ST_S_RES_DRV& r : s_res) r = ST_S_RES_DRV{};
  for (Scene& s : s_scenes) {
    std::memset(s.name, 0, sizeof s.name);
    s.registered = 0;
    s.id = 0;
    for (auto& l : s.lists) l.clear();
  }
  s_st.pre = s_st.post = nullptr;
  s_st.current = ST_E_SENCE_NORMAL;
  s_st.last = ST_E_SENCE_BUTT;
  s_st.changing = 0;
  s_st.init = 0;
}

// Drivers come first because ST_SetSence refuses an unregistered slot. ST_E_SENCE_CAMSLEEP gets
// neither name nor resources here: entering it closes the old scene and opens nothing.
void ST_InitSenceTable() {
  // The owners register their own drivers, in this order.
  ADC_RegResDrv();
  MEDIA_RegCuttimeResDrv();
  MEDIA_RegNormalResDrv();
  VID_RegViNormalResDrv();
  DEVM_RegWifiResDrv();
  GSensor_RegResDrv();

  ST_RegSenceName(ST_E_SENCE_NORMAL, "Normal");
  ST_SetSence(ST_E_SENCE_NORMAL, ST_E_RES_VI_NORMAL, 0);
  ST_SetSence(ST_E_SENCE_NORMAL, ST_E_RES_MEDIA_NORMAL, 2);
  ST_RegSenceName(ST_E_SENCE_PARKING, "Parking");
  ST_SetSence(ST_E_SENCE_PARKING, ST_E_RES_VI_NORMAL, 0);
  ST_SetSence(ST_E_SENCE_PARKING, ST_E_RES_MEDIA_CUTTIME, 1);
  ST_SetSence(ST_E_SENCE_PARKING, ST_E_RES_GS_DEAMON, 2);
  ST_RegSenceName(ST_E_SENCE_HIGHTEMP, "HighTemp");
  ST_SetSence(ST_E_SENCE_HIGHTEMP, ST_E_RES_GS_DEAMON, 0);
  ST_RegSenceName(ST_E_SENCE_LASTVIDRCD, "LastVidRcd");
  // Slot 6 is never registered: this scene ends up without resources.
  ST_SetSence(ST_E_SENCE_LASTVIDRCD, ST_E_RES_BUTT, 2);
  ST_RegSenceName(ST_E_SENCE_CLOSE, "Close");
  ST_SetSence(ST_E_SENCE_CLOSE, ST_E_RES_POWER, 0);
  ST_SetChangeHook(st_PreChange, st_PostChange);
}

// No size is passed, so out must have room for the whole scene text and for what
// ST_Debug_GetFlagInfo writes.
i32 ST_Debug_GetInfo(char* out) {
  if (IsNull(out, "ST_Debug_GetInfo")) return -1;
  std::string text;
  char line[160];
  std::snprintf(line, sizeof line,
                "Cur Sence : init(%x), changed(%d), lastSence(%d), nextSence(%d)\n\nSence : \n", s_st.init.load(),
                s_st.changing.load(), s_st.last.load(), s_st.current.load());
  text += line;
  for (const Scene& s : s_scenes) {
    if (!s.registered) continue;
    text += "\t" + std::to_string(s.id) + " " + s.name + ":";
    for (u32 level = 0; level < ST_LEVELS; ++level) {
      std::snprintf(line, sizeof line, "\n\t\t[%d]", level);
      text += line;
      for (const ST_S_RES_DRV* r : s.lists[level]) {
        if (r && r->pcName) {
          text += r->pcName;
          text += ' ';
        } else {
          text += "NULL, ";
        }
      }
      text += ';';
    }
    text += "\n\n";
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  // Length without the terminator that the copy above included.
  u32 len = static_cast<u32>(text.size());
  ST_Debug_GetFlagInfo(out, &len);
  return 0;
}

void ST_RequestSync() { g_bIsSync = 1; }

u32 ST_IsFacTesting() { return g_bIsFacTesting; }

void ST_SetFacTesting(u32 on) {
  g_bIsFacTesting = on;
  std::printf("<<<<<<<<<<<<<<<<<<<<<<<<<  g_bIsFacTesting %d  >>>>>>>>>>>>>>>>>>> \n", on);
}

void ST_HandleMsg(const BSP_S_MSG* msg) {
  if (msg->usMsgID == ST_SIGNAL || msg->usMsgID == ST_SIGNAL_EX) ST_ProMonitorMsg(msg);
  // Runs for every message, not just signals, so a change scheduled by the handler is done within
  // the same message and one scheduled elsewhere is done with the next.
  ST_ChangeMode();
}

void ST_LinkPeers() {
  MEDIA_S_PEERS& m = MEDIA_Peers();
  m.pfRegRes = ST_RegRes;
  m.pfIsSceneChanging = ST_IsSenceChanging;
  m.pfGetCurScene = ST_GetCurSence;
  DEVM_S_PEERS& d = DEVM_Peers();
  d.pfRegRes = ST_RegRes;
  d.pfGetCurScene = ST_GetCurSence;
  // The peer slot takes a function with a u32 result, hence the SyncRequest wrapper around
  // ST_RequestSync.
  d.pfRequestSync = SyncRequest;
  SYSM_Peers().pfRequestSync = SyncRequest;
}

void ST_Task() {
  std::printf("Start ST_Task !\n");
  ST_StartMonitor();
  // std::thread throws when no thread can be created; catching it lets the scene machine run on
  // without the flush thread.
  try {
    std::thread(ST_SyncThread).detach();
  } catch (...) {
    std::printf("[%s][%d]create ST_EventMonitor pthread failed!\n", "ST_Task", __LINE__);
  }
  // The tables must stand before the queue is served, since the first message may already change
  // the scene.
  ST_InitSenceTable();
  // The start scene's sensor: the camera starts with the image sensor on.
  if (s_res[ST_E_RES_VI_NORMAL].ulRegistered && s_res[ST_E_RES_VI_NORMAL].pfOpen) {
    // Opened by hand because Normal is already the current scene: ST_SetCurSence would return 0
    // and schedule nothing.
    s_res[ST_E_RES_VI_NORMAL].pfOpen();
    s_res[ST_E_RES_VI_NORMAL].ulOpened = 1;
  }
  if (DATM_IsParkingStart()) {
    std::printf("\n[%s][%d]Last is quiet reboot, change to ST_E_SENCE_PARKING!\n\n", "ST_Task", __LINE__);
    // Only queued here; the change to Parking happens once the loop below takes the message.
    ST_SendSignal(ST_E_SIGNAL_DEBUG_ST, ST_E_SENCE_PARKING);
  }
  BSP_ServeQueue(BSP_QUEUE_ST, 1, BSP_MSG_WAIT, ST_HandleMsg, 10);
}
