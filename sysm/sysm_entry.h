// System management as start-up and the task table see it.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: the configuration index built from the parameter registry.
u32 SYSM_CfgInitInnerIndex();
// Start-up step: the product model.
u32 SYSM_InitProductModel();
// Start-up step: the run-time counter file.
u32 SYSM_InitRunTimeFile();
// Entry of task "SYSCFG" (queue 4): the configuration file.
void SYSM_SysCfgTaskMain();
// Entry of task "SYSLOG" (queue 21): the user and event log.
void SYSM_SysLogTaskMain();
