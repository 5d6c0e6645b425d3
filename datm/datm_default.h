// Configuration defaults, the reset flag "/usr/cfg/dftflag" and the quiet
// reboot.
//
// At start-up the flag file decides: "default" resets every persistent
// parameter to its factory value, saves, writes "normal" and restarts;
// anything else loads the configuration file ("quietreboot" with "parking"
// also asks the scene machine to start in the parking scene). A
// configuration file that cannot be loaded is kept aside as
// "configparam.xml.bad" and replaced by the defaults.
//
// The default access-point and administrator passwords are settings: the
// file "/usr/cfg/dftsecret.cfg" (lines "appassword=..." and
// "adminpassword=...", 1 to 63 printable characters) overrides the values
// the camera ships with; they are never printed.
#pragma once

#include <string>

#include "datm/datm_cfg.h"
#include "runtime/bsp_types.h"

// The flag file and its texts.
extern const char* const DATM_DFT_FLAG_PATH;  // "/usr/cfg/dftflag"
#define DATM_FLAG_NORMAL "normal"
#define DATM_FLAG_DEFAULT "default"
#define DATM_FLAG_QUIET "default\n quietreboot"
#define DATM_FLAG_QUIET_PARKING "default\n quietreboot\n parking"

// 1 when the last start found a quiet reboot in parking; set once at
// start-up, read by the scene machine.
extern u32 m_bIsParkingStart;

// The app administrator's password that a reset gives: the setting
// "adminpassword" of the secrets file, else the shipped value. Never printed.
std::string DATM_GetDefaultAdminPassword();
// The password of the production line's "administrator" login: the setting
// "factorypassword" of the secrets file; "" (no such login) when it is not
// set. Never printed.
std::string DATM_GetFactoryPassword();

// Start-up step (main thread, before the tasks; after the product model is
// known): clears g_stDatmCfgInfo, sets "media.parkingStbyTimeLvl" to 3, then
// resets and restarts (flag "default") or loads the configuration. Returns
// 0.
u32 DATM_CfgInit();

// Reads the flag file (at most 32 bytes): 1 when it asks for a reset to
// defaults, else 0. Rewrites it to "normal" unless it said "normal" (or
// asked for the reset, which the caller rewrites after resetting); a quiet
// reboot in parking sets m_bIsParkingStart.
u32 DATM_IsResetButtonPress();

// Replaces the file at path (a device path) with text through a temporary
// file and a rename: a symbolic link at path is replaced, never followed. 0,
// or 1 for a null or empty argument or when it cannot be written.
u32 DATM_SetDefaultCfgFlag(const char* path, const char* text);

// Restarts the camera quietly: log row "Quiet reboot" (type 8), the flag
// text (with "parking" when bParking is 1), the orderly clean-up, 5 s, the
// command "reboot", 1 s. Blocks its caller at least 6 s.
void DATM_QuietReboot(u32 bParking);

u32 DATM_IsParkingStart();

// Resets every persistent parameter to its default and saves; the save's
// result (0 or 1).
u32 DATM_CfgReset();

// Writes the factory defaults of the configuration record and applies the
// access-point name and password to the access-point file. 0, or the result
// of restoring that file from its backup when the password step failed.
u32 DATMCfgSetDefault(DATM_S_CFG_INFO* cfg);
// Writes the factory defaults of the media parameters and deletes
// "/app/cfg/accfile".
void Media_DatmSetDefault();

// Puts the factory values of both default tables in place (without touching
// the access point or the accessory file), loads the configuration file over
// them and then the hardware information (its result): an item the file
// lacks or that fails its check keeps its default. When the file cannot be
// loaded it is kept aside and the configuration reset (the reset's result).
u32 DATMCfgLoad();

// Runs the command "reboot" and returns after 1 ms.
void DATMReboot();

// The waits of the quiet reboot (tests shorten them); null restores real
// sleeping.
typedef void (*DATM_PF_SLEEP_MS)(u32 ms);
void DATM_SetSleepHook(DATM_PF_SLEEP_MS sleep);
