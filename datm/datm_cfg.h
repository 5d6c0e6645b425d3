// The configuration record: the fields behind the "web.", "syscfg." and
// "hwinf." parameters of the parameter registry.
//
// One instance, g_stDatmCfgInfo, zeroed at start-up and then filled from the
// defaults, the configuration file and the hardware information. Strings are
// zero-terminated character arrays; the registry refuses a text that would
// not leave room for the terminator.
#pragma once

#include <cstddef>

#include "runtime/bsp_types.h"

enum : u32 { DATM_CFG_STR64 = 64, DATM_CFG_STR32 = 32 };

struct DATM_S_CFG_INFO {
  u32 ulUserConnectNum;       // web.userconnectnum
  u32 ulRtspConnectStat;      // web.rtspconnectstat
  u32 ulP2pConnectStat;       // web.p2pconnectstat
  u32 ulRouterConnectStat;    // web.routerconnectstat
  char szUserName[DATM_CFG_STR64];        // web.username: access-point name
  char szPassword[DATM_CFG_STR64];        // web.password: access-point password
  char szAdminUserName[DATM_CFG_STR64];   // web.adminusername
  char szAdminPassword[DATM_CFG_STR64];   // web.adminpassword
  char szDftUser[DATM_CFG_STR64];         // web.dftuser
  char szCliWifiName[DATM_CFG_STR64];     // web.cliwifiname: station network
  char szCliWifiPwd[DATM_CFG_STR64];      // web.cliwifipwd
  char szS3Bucket[DATM_CFG_STR64];        // web.s3bucket
  char szS3AccessKey[DATM_CFG_STR64];     // web.s3accesskey
  char szS3SecretAccessKey[DATM_CFG_STR64];  // web.s3secretaccesskey
  char szS3SyncTime[DATM_CFG_STR64];      // web.s3synctime
  char szS3TimeZoneId[DATM_CFG_STR64];    // web.s3timezoneid
  i32 slS3TimeZone;                       // web.s3timezone
  i32 slTimeZone;                         // web.timezone, seconds east of UTC
  char szFormat[DATM_CFG_STR32];          // web.format: date-time format
  char szLang[DATM_CFG_STR32];            // web.lang
  u32 ulTopvdnConnectStat;                // web.topvdnconnectstat
  u32 ulOemInfo;                          // syscfg.oeminfo
  i32 slUpdFlag;                          // syscfg.updflag
  char szOrderNum[DATM_CFG_STR64];        // hwinf.ordernum
  char szCamVer[DATM_CFG_STR32];          // hwinf.camver
  char szCamModel[DATM_CFG_STR32];        // hwinf.cammodel
  char szDate[DATM_CFG_STR64];            // hwinf.date: production date
  u32 ulFactory;                          // hwinf.factory
  u32 ulLens;                             // hwinf.lens
};

extern DATM_S_CFG_INFO g_stDatmCfgInfo;

// The address of g_stDatmCfgInfo (never null). Readers on other tasks read
// it without a lock; writers are the CFGPVD task and start-up code.
DATM_S_CFG_INFO* DATM_GetCfgInfo();
