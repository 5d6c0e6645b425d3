// The configuration file "/usr/cfg/configparam.xml": every persistent row of
// the parameter registry, one XML element per parameter in id order, saved
// on change and loaded at start-up; the SYSCFG task; the car-maker edition
// flag "/usr/cfg/CarCustomVer".
//
// The file is the XML library's serialisation of
//   <cfg name="Root"> <cfg name="CameraCfg"> entries... </cfg> </cfg>
// with one element per line and no indentation, so the time-zone line reads
// <val name="web.timezone" type="INT32">28800</val> (value at index 38).
// A save replaces the file by a temporary file, flush and rename, with mode
// 0600 (it holds the WiFi, administrator and cloud secrets); no value is ever
// printed. Save and load take one lock, so at most one runs at a time.
#pragma once

#include "datm/datm_param.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

struct QMW_XML_S_NODE;

// The configuration file's path (a device path).
extern const char* const m_pszSysConfig;

// Field definition of one parameter, built from its registry row.
struct SYSM_S_FIELD_DEFINE {
  u32 ulId;
  char szKey[DATM_KEY_SIZE];
  u32 ulFieldType;  // the registry type
  u32 ulMin;        // 0 for strings
  u32 ulMax;        // the element size for strings
  u32 ulReserved;
  u32 ulCount;      // elements
};

// One row of the index, indexed by parameter id.
struct SYSM_S_CFG_INDEX {
  u32 ulId;
  void* pvVariable;                    // backing variable, null: no parameter
  u32 aulReserved[2];
  u32 ulVolatile;                      // 1: never written to the file
  SYSM_S_FIELD_DEFINE* pstFieldDefine;
};

enum : u32 {
  SYSM_CFG_INDEX_ROWS = 103,  // ids 0 to 102
  SYSM_CFG_DOMAIN_MIN = 0,    // only ids strictly between the bounds are written
  SYSM_CFG_DOMAIN_MAX = 102,
};

extern SYSM_S_CFG_INDEX m_astSysConfigIndexTable[SYSM_CFG_INDEX_ROWS];
// The tree-building mode: 0 values (save), 1 index tree (load).
extern u32 m_bCreateIndex;

// Start-up step, first of the configuration work: builds the field
// definitions and the index from the registry. Returns 0, or 1 (empty
// registry, no memory: the index stays empty and saves are refused).
u32 SYSM_CfgInitInnerIndex();

// Writes every persistent parameter to the file. 0 written, 1 failed (the
// old file is then untouched).
u32 SYSM_SaveConfig();
// The save used by the parameter bus, the reset and the WiFi functions:
// SYSM_SaveConfig's result.
u32 SYSM_SaveSysConfig();
// Loads the file into the parameters: 0 loaded, -1 the file is missing,
// unreadable, not XML or not rooted at "Root" (nothing changed). Items that
// are missing, unknown, volatile, of the wrong kind, out of the registry's
// range or fail to convert are skipped one by one.
i32 SYSM_LoadConfig();

// Adds "CameraCfg" and the parameter elements below root in the current
// mode. 0, 1 failed, 6 null root.
u32 SYSCfg_CreateDomTable(QMW_XML_S_NODE* root);

// Tree builders: one element appended to parent (null: a new root, returned
// through *created when given). 0, or -1 (the element is freed).
i32 UI_AddXMLSingleStructNode(QMW_XML_S_NODE* parent, const char* name, QMW_XML_S_NODE** created);
i32 UI_AddXMLMultiInstanceNode(QMW_XML_S_NODE* parent, const char* key, u32 count,
                               QMW_XML_S_NODE** created);
// typeText "UINT8" ... "INT32" writes the number at variable with the typed
// setter; "CHAR" writes the text and CharLen = length. In index mode value
// is the text to store as the element's value.
i32 UI_AddXMLSingleValueNode(QMW_XML_S_NODE* parent, const char* key, const char* typeText,
                             const void* variable, u32 length);
i32 UI_AddXMLMultiValueNode(QMW_XML_S_NODE* parent, u32 index, const char* typeText,
                            const void* element, u32 length);

// SYSCFG task (queue 4): prints "SYSM_SysCfgTaskMain start!", then every
// 20 ms takes a message; 15 goes to the request engine, 6000 saves.
void SYSM_SysCfgTaskMain();
// One message of queue 4.
void SYSM_SysCfgHandleMessage(const BSP_S_MSG* msg);

// The car-maker edition: -1 "/usr/cfg/CarCustomVer" missing, 1 when its
// first 256 bytes hold '1', else 0.
i32 SYSM_GetCarCustomVer();
