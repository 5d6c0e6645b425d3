// Product models and hardware information: the product table, the current
// model from the "cammodel=" line of "/usr/cfg/*.hwinf", the model's
// optional modules, and the hwinf.* parameters read from that file.
#pragma once

#include "runtime/bsp_types.h"

// Product model ids (the "model id" column of the product table).
enum SYSM_E_PRODUCT_MODEL : u32 {
  SYSM_MODEL_TARN2 = 10,
  SYSM_MODEL_TARN2S_LITE = 11,
  SYSM_MODEL_TARN2_KOR = 12,
  SYSM_MODEL_TARN2_OVERSEAS = 13,
  SYSM_MODEL_TARNSE = 14,
  SYSM_MODEL_TARNSE_OVERSEAS = 15,
  SYSM_MODEL_TARN2S = 16,
  SYSM_MODEL_TARNSE2 = 17,
  SYSM_MODEL_LUMO6P = 18,
  SYSM_MODEL_LUMO6P_4G = 19,
  SYSM_MODEL_LUMO6P_OVERSEAS = 20,
  SYSM_MODEL_LUMO6P_QS510 = 21,
  SYSM_MODEL_LUMO6P_OGLENZ512G = 22,
  SYSM_MODEL_TROVA2 = 26,
  SYSM_MODEL_TROVA2_OVERSEAS = 27,
  SYSM_MODEL_TROVA2_LITE = 28,
  SYSM_MODEL_LUMO6P_WAYLOOM = 102,
  SYSM_MODEL_KORVA_LUMO6P = 105,
  SYSM_MODEL_TARN2S_PLEXARIONS = 106,
  SYSM_MODEL_TARN2P_OVERSEAS = 107,
  SYSM_MODEL_TARN2S_LITE_BRIGHTOR = 108,
  SYSM_MODEL_NONE = 109,  // before SYSM_InitProductModel
};

// Optional modules; module n is bit n of a model's module bits.
enum SYSM_E_MODULE : u32 {
  SYSM_MODULE_BATTERY = 0,
  SYSM_MODULE_GPS = 1,
  SYSM_MODULE_DOUBLEWIFI = 2,
  SYSM_MODULE_NETWORK_4G = 3,
  SYSM_MODULE_ACC = 4,
  SYSM_MODULE_EDOG = 5,
  SYSM_MODULE_SPORT = 6,
  SYSM_MODULE_REAR_CAMERA = 7,
  SYSM_MODULE_BACKUP_STORAGE = 8,
};

// One row of the product table.
struct SYSM_S_MODEL_KEYWORD {
  u32 ulModel;            // SYSM_E_PRODUCT_MODEL
  const char* pcKey;      // "cammodel=" text selecting the row (case ignored)
  const char* pcWifiPrefix;
  const char* pcDftUserName;  // default access-point name and web.username
  const char* pcOsdPath;
  u32 ulModules;          // bit n: module n present
};
extern const SYSM_S_MODEL_KEYWORD m_astModelKeyWordTable[21];

// The current product model id (109 until SYSM_InitProductModel has run).
// Written at start-up and by a hardware-information reload, read by all.
extern u32 g_ProductModel;

u32 SYSM_GetCurProductModel();
// 1 when the current model has the module, else 0 (also for a module above
// 8 or a model without a row, with a printed line).
u32 SYSM_GetCurModuleSupport(u32 module);
// Fields of the current model's row; "" without a row. The texts belong to
// the table.
const char* SYSM_GetCurProductKey();
const char* SYSM_GetCurWifiPrefix();
const char* SYSM_GetCurDftUserName();
const char* SYSM_GetCurProductOsdPath();

// Reads the hardware-information file into the hwinf.* rows of the
// parameter registry (keys taken from the start of a line), then
// SYSM_InitProductModel. 0 loaded; 1 no file, a size outside 1..1023 bytes
// or a read failure.
u32 SYSM_LoadHardwareInfo();
// Sets g_ProductModel from "cammodel=" (default 11; an older key text is
// rewritten to the current one). Also a start-up step (sysm/sysm_entry.h).
// Returns 0.
u32 SYSM_InitProductModel();

// The first file matching pattern (e.g. "/usr/cfg/*.hwinf", names in sorted
// order) as an on-device path into pathOut (at least 128 bytes). tag is not
// used. 0 found, -1 not found or a path of 128 bytes or more.
u32 SYSM_FindHWInfFile(const char* pattern, const char* tag, char* pathOut);
// The value of the first line of the hardware-information file that begins
// with keyword (e.g. "cammodel="), without its line feed, into valueOut (at
// least 256 bytes). 0 found, 1 not found or no file.
u32 SYSM_GetValueByKeyWord(char* valueOut, const char* keyword);
// Replaces the last line of file (a name in directory, or an absolute path,
// or a pattern whose first match is taken) that contains key with newLine.
// The file is rewritten in-process and atomically. 0, or -1 for a null
// argument, a line feed in newLine, no such line or a write failure.
i32 SYSM_ChangeCfg(const char* directory, const char* file, const char* key, const char* newLine);
// Writes "cammodel=" with the product key of the model into the
// hardware-information file; 0 or -1.
u32 SYSM_SetModelToHwinf(u32 model);
// The model of an older "cammodel=" text into *model: 0, or 1 when the
// file's text is none of them.
u32 SYSM_GetOldModel(u32* model);
