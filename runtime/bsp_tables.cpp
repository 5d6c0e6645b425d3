// The static task and queue tables: the one place where the task set of the
// whole program is fixed. Row i of both tables is the same component.
#include "datm/datm_entry.h"
#include "device/devm_entry.h"
#include "media/media_entry.h"
#include "record/mmc_entry.h"
#include "runtime/bsp_task.h"
#include "runtime/bsp_timer.h"
#include "shell/debug_shell.h"
#include "storage/stor_entry.h"
#include "sysm/sysm_entry.h"
#include "web/web_entry.h"

// Fixes which queues and threads the program has; BSP_StartTasks hands both tables to
// BSP_StartTaskTable, which creates the queues first and the threads second. The two tables are
// tied together by the queue index, not by the name: VIDC has 7 in both, so its thread handle and
// its queue id land in slot 7 of their arrays. An index must stay unique within a table, or a
// later row overwrites the slot of an earlier one.
const BSP_S_QUEUE m_Queues[21] = {
    {"VIDC", 100, 7, 1},    {"MTIM", 100, 0, 1},     {"TLNT", 100, 1, 1},    {"MDBG", 100, 2, 1},
    {"TRAC", 100, 3, 1},    {"SYSCFG", 100, 4, 1},   {"SYSLOG", 100, 21, 1}, {"CFGPVD", 100, 5, 1},
    {"NLEVENT", 100, 15, 1}, {"WRTIE", 100, 18, 1},  {"MMC", 100, 12, 1},    {"LED", 100, 8, 1},
    {"WEB", 100, 9, 1},     {"NETADPT", 100, 10, 1}, {"INT_U", 100, 16, 1},  {"UPDATE", 100, 14, 1},
    {"EVTM", 100, 17, 1},   {"CTIMER", 100, 19, 1},  {"ST", 100, 20, 1},     {"WIFI", 100, 22, 1},
    {"GSENSOR", 100, 23, 1},
};

// Columns are name, priority, reserved, stack bytes, queue index, entry and enabled. A name holds
// at most 8 bytes. The address of a row is passed to its thread, so the table must stay in static
// storage.
const BSP_S_TASK m_Tasks[21] = {
    {"VIDC", 95, 0, 65536, 7, MEDIA_CtrlTaskMain, 1},
    {"MTIM", 94, 0, 16384, 0, BSP_SoftTimerTask, 1},
    {"TLNT", 90, 0, 32768, 1, TELNET_ServerTask, 1},
    {"MDBG", 90, 0, 65536, 2, TELNET_DebugMainTask, 1},
    {"TRAC", 90, 0, 32768, 3, TRACE_DrainTask, 1},
    {"SYSCFG", 93, 0, 32768, 4, SYSM_SysCfgTaskMain, 1},
    {"SYSLOG", 93, 0, 32768, 21, SYSM_SysLogTaskMain, 1},
    {"CFGPVD", 94, 0, 49152, 5, DATM_CfgProviderTaskMain, 1},
    {"NLEVENT", 96, 0, 32768, 15, NLEVENT_Task, 1},
    {"WRTIE", 97, 0, 32768, 18, MMC_WriteFileTaskMain, 1},
    {"MMC", 95, 0, 98304, 12, MMC_CtrlTask, 1},
    {"LED", 93, 0, 49152, 8, LED_TASK, 1},
    {"WEB", 94, 0, 98304, 9, WEB_TaskMain, 1},
    {"NETADPT", 96, 0, 49152, 10, WEB_NetAdaptTaskMain, 1},
    {"INT_U", 97, 0, 32768, 16, INT_HandleTask, 1},
    {"UPDATE", 94, 0, 32768, 14, UPD_TaskMain, 1},
    {"EVTM", 96, 0, 32768, 17, EVTM_TaskMain, 1},
    {"CTIMER", 93, 0, 32768, 19, CheckTimer_TASK, 1},
    {"ST", 93, 0, 32768, 20, ST_Task, 1},
    {"WIFI", 95, 0, 32768, 22, DEVM_WifiTask, 1},
    {"GSENSOR", 97, 0, 32768, 23, GSENSOR_Task, 1},
};

// The row count must match the size of both arrays, since the walk indexes them with the same i.
void BSP_StartTasks() { BSP_StartTaskTable(m_Queues, m_Tasks, 21); }
