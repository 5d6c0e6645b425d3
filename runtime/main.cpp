// camapp: the camera's application program. main brings the camera up in
// one fixed order on the main thread, starts the tasks of the static table
// and then parks; the program runs until the power goes.
#include <cstdio>

#include "datm/datm_entry.h"
#include "datm/datm_provider_cfg.h"
#include "device/devm_entry.h"
#include "media/media_entry.h"
#include "media/mem_pool.h"
#include "middleware/aes/aes_identity.h"
#include "mp4/mp4_enc.h"
#include "mp4/mp4_entry.h"
#include "osd/osd_entry.h"
#include "platform/board.h"
#include "platform/plat_process.h"
#include "record/mmc_entry.h"
#include "runtime/bsp_startup.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_task.h"
#include "runtime/bsp_time.h"
#include "shell/debug_shell.h"
#include "storage/stor_entry.h"
#include "sysm/sysm_entry.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_runtime.h"
#include "web/web_entry.h"

int main(int argc, char** argv) {
  // Console lines go out as they are printed, also into a pipe or a log.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The board layer also arranges how the process may end: an orderly stop
  // on SIGTERM/SIGINT/SIGHUP exists only on the simulated board.
  if (BOARD_Init(&argc, argv) != 0) return 2;

  // Initialisers: results are ignored; each prints its own diagnostic.
  BSP_InstallFatalSignals();
  WDG_MainTaskCreat();
  USER_InitDebugUser();
  AES_LoadIdentityKey();
  SYSM_CfgInitInnerIndex();
  BSP_InitSysTimeFromRtc();
  DATM_Init();
  MEDIA_InitInfo();
  DEVM_LinkPeers();
  DEVM_WifiStartupCheck();
  SYSM_InitProductModel();
  DATM_CfgInit();
  // On the camera the provider task runs first at its FIFO priority and
  // registers the parameter providers before a task that queries parameters
  // at its start gets to run. The simulated board schedules threads freely,
  // and a query coming first failed (the web task then ended): register
  // them before any task runs; the provider task's own registration
  // replaces the entries.
  DATM_CfgProviderRegisterAll();
  // Likewise the log database, which the log task opens at its start on the
  // camera before a task logs (the update task logs a finished update at
  // its start; the row was lost when that came first).
  SYSM_LogInit();
  MMC_EvtRegInit();
  STOR_ModuleInit();
  MP4_EncInit(2, 2, 2);
  MP4_DecInit();
  GSensor_Init();
  MEM_Init();
  QV_OSD_Init();
  BSP_InitBoardRegs();
  SYSM_InitRunTimeFile();
  DEBUG_RegisterAllCmd();
  WEB_InitPeers();

  BSP_UsbNetBranch(ADC_IsUsbOn, ADC_SetMcuPoweroff);
  // A stop request from here on (the board's reboot tool, a stop of
  // scripts/run) is served once the tasks run: the run time is saved and the
  // app told, as before a power-off. The camera parks here for ever.
  PLAT_HoldStopRequests();
  BSP_StartTasks();
  int sig = 0;
  if (PLAT_WaitForStopRequest(&sig) != 0) BSP_SleepForever();
  SYSM_OrderlyStop();
  PLAT_EndBySignal(sig);
}
