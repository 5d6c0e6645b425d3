// The UPDATE task (queue 14): a firmware package that the app uploads onto
// the card is checked against its MD5, unpacked into "/mnt/sd/" and the
// camera rebooted, so that the start-up updater installs "/mnt/sd/update/";
// after that reboot the task finishes the update (version files, identity
// file, the package's boot information, removal of the package when asked).
//
// Package layout: "update/version" (lines "version=", "date=", optionally
// "delete=1" and "reboot=0"), optionally "update/upginfo" ("fs=y," saves the
// configuration files into "update/tmp/"), and the firmware's files under
// "update/firmware/", which the board's start-up updater installs.
//
// Changes from the plain procedure, for safety: the MD5 check is mandatory
// (a package without an expected MD5 fails like a mismatch); every member of
// the archive is checked before anything is written (upd_package.h); the
// package name must be a plain file name; the 3-minute upload timer is
// stopped when the upload ends or fails, and recording is restarted at once
// when an ended upload does not reboot.
#pragma once

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

// Device paths of the update.
extern const char* const UPD_VERSION_PATH;       // "/usr/cfg/version"
extern const char* const UPD_VERSION_BACK_PATH;  // "/usr/cfg/versionback"
extern const char* const UPD_PKG_VERSION_PATH;   // "/mnt/sd/update/version"
extern const char* const UPD_PKG_UPGINFO_PATH;   // "/mnt/sd/update/upginfo"

// Results of UPD_EndUploadMsgProc.
enum : u32 {
  UPD_ERR_MD5 = 1,        // MD5 mismatch or missing, or the configuration copy failed
  UPD_ERR_PARAM = 3,      // no message, no name, a name too long or not a plain file name
  UPD_ERR_MD5_SUM = 4,    // the package's MD5 cannot be computed
  UPD_ERR_UNPACK = 5,     // the package cannot be unpacked (or a member was refused)
  UPD_ERR_PROVIDER = 6,   // syscfg.updflag could not be set
  UPD_ERR_REBOOT = 7,     // the reboot cannot be started
};

// 1 when the flash version is newer than the one last finished, else 0
// (repairing missing version files on the way).
u32 UPD_IsNeedUpdate();
// Finishes an installed update. 0, or the error of creating the version file.
u32 UPD_DoUpdate();
// Encrypts a plain "/usr/cfg/uuid" (36 or 37 bytes) with the identity key.
// 0, or 1 when the encryption or write fails.
u32 UPD_UpdateUuidFile();
// The factory WiFi start when "/mnt/sd/fac_rtl_hostapd.conf" is on the card.
void UPD_FactoryModifyWifi();

// Upload state: 1 while an upload runs (read by other tasks as a word).
void UPD_SetUploadFlag(u32 on);
u32 UPD_GetUploadFlag();

// The end of an upload (message 7001; p1 the heap name, freed here, p2 its
// length): checks, unpacks and reboots. 0, or one of the results above.
// *rebooting is set when the reboot was started.
u32 UPD_EndUploadMsgProc(const BSP_S_MSG* msg, bool* rebooting);

// The task's start: the 6-s factory WiFi timer and the completion of an
// update installed at the last reboot.
void UPD_TaskStart();
// One message of queue 14; the task owns any heap text it carries.
void UPD_HandleMsg(const BSP_S_MSG* msg);
// The task entry: UPD_TaskStart, then the messages for ever.
void UPD_TaskMain();
