// The parameter registry: one static row per configuration setting or status
// value (id, dotted key, backing field, persistence, type, limits, apply and
// get functions), and the value checks run before an update is accepted.
//
// The configuration providers serve bus queries and updates from the table,
// the configuration file reads and writes it, the hardware-information loader
// fills its "hwinf." rows. The table is constant; only the backing fields
// (in g_stDatmCfgInfo and g_MediaInfo) change.
#pragma once

#include "datm/datm_provider.h"
#include "runtime/bsp_types.h"

// Codes of the value checks and providers beyond the bus's DATM_E_ERR
// (datm_provider.h).
enum : u32 {
  DATM_ERR_STR_LEN = 1,            // string length out of range
  DATM_ERR_SAVE_FAIL = 0x170010,   // the configuration file could not be saved
};

// Value types of a row.
enum DATM_E_PARAM_TYPE : u32 {
  DATM_TYPE_UINT8 = 0,   // 0 to 3 and 7: file types, unchecked
  DATM_TYPE_INT8 = 1,
  DATM_TYPE_UINT16 = 2,
  DATM_TYPE_INT16 = 3,
  DATM_TYPE_UINT32 = 4,  // count x u32, each in [min, max]
  DATM_TYPE_INT32 = 5,   // count x s32, each in [min, max] signed
  DATM_TYPE_BOOL = 6,    // u32 holding 0 or 1
  DATM_TYPE_CHAR = 7,
  DATM_TYPE_STRING = 8,  // count x char[size], zero-terminated
  DATM_TYPE_STRUCT = 9,  // opaque record of size bytes
  DATM_TYPE_REFUSED = 10,
};

// Parameter ids. The bus addresses 0 to 100; "media.eventtime" (101) lives
// only in the configuration file.
enum DATM_E_PARAM_ID : u32 {
  DATM_ID_WEB_USERCONNECTNUM = 2,
  DATM_ID_WEB_RTSPCONNECTSTAT = 3,
  DATM_ID_WEB_P2PCONNECTSTAT = 4,
  DATM_ID_WEB_ROUTERCONNECTSTAT = 5,
  DATM_ID_WEB_USERNAME = 6,
  DATM_ID_WEB_PASSWORD = 7,
  DATM_ID_WEB_ADMINUSERNAME = 8,
  DATM_ID_WEB_ADMINPASSWORD = 9,
  DATM_ID_WEB_DFTUSER = 10,
  DATM_ID_WEB_CLIWIFINAME = 11,
  DATM_ID_WEB_CLIWIFIPWD = 12,
  DATM_ID_WEB_S3BUCKET = 15,
  DATM_ID_WEB_S3ACCESSKEY = 16,
  DATM_ID_WEB_S3SECRETACCESSKEY = 17,
  DATM_ID_WEB_S3SYNCTIME = 18,
  DATM_ID_WEB_S3TIMEZONEID = 19,
  DATM_ID_WEB_S3TIMEZONE = 20,
  DATM_ID_WEB_TIMEZONE = 21,
  DATM_ID_WEB_FORMAT = 22,
  DATM_ID_WEB_LANG = 23,
  DATM_ID_WEB_TOPVDNCONNECTSTAT = 24,
  DATM_ID_MEDIA_CAPINFO = 27,
  DATM_ID_MEDIA_PICSIZE = 28,
  DATM_ID_MEDIA_VIDLEVEL = 29,
  DATM_ID_MEDIA_PROCESSMODE = 30,
  DATM_ID_MEDIA_VIDDISMODE = 31,
  DATM_ID_MEDIA_BIGRATE = 32,
  DATM_ID_MEDIA_SMALLRATE = 33,
  DATM_ID_MEDIA_SPEAKERVLAUE = 34,
  DATM_ID_MEDIA_MICSWITCH = 35,
  DATM_ID_MEDIA_GSENSORLEVEL = 36,
  DATM_ID_MEDIA_GSENSORRANGE = 37,
  DATM_ID_MEDIA_WDRSWITCH = 38,
  DATM_ID_MEDIA_EVENTBEFORETIME = 39,
  DATM_ID_MEDIA_EVENTAFTERTIME = 40,
  DATM_ID_MEDIA_CYCLERECORDSPACE = 41,
  DATM_ID_MEDIA_LDCSWITCH = 42,
  DATM_ID_MEDIA_ANTIFOGVAL = 43,
  DATM_ID_MEDIA_FLIPMIRROR = 44,
  DATM_ID_MEDIA_MIRROR = 45,
  DATM_ID_MEDIA_GPSSTATE = 49,
  DATM_ID_MEDIA_OSDCOVER = 50,
  DATM_ID_MEDIA_VIDFILETIME = 51,
  DATM_ID_MEDIA_OSDOFF = 52,
  DATM_ID_MEDIA_OSDSPEEDOFF = 53,
  DATM_ID_MEDIA_OSDSPEEDUNIT = 54,
  DATM_ID_MEDIA_STARTSOUNDOFF = 55,
  DATM_ID_MEDIA_EDOGSWITCH = 56,
  DATM_ID_MEDIA_POWERGUARDVALUE = 57,
  DATM_ID_MEDIA_VIDCLIPRECT = 58,
  DATM_ID_MEDIA_PICTIME = 59,
  DATM_ID_MEDIA_ALARM = 60,
  DATM_ID_MEDIA_PARKINGSWITCH = 61,
  DATM_ID_MEDIA_NORMALRECSWITCH = 62,
  DATM_ID_MEDIA_PARKINGFRMRATE = 63,
  DATM_ID_MEDIA_PARKINGSTBYTIMELVL = 64,
  DATM_ID_STORAGER = 67,
  DATM_ID_SYSCFG_OEMINFO = 72,
  DATM_ID_SYSCFG_UPDFLAG = 73,
  DATM_ID_HWINF_ORDERNUM = 74,
  DATM_ID_HWINF_FACTORY = 75,
  DATM_ID_HWINF_DATE = 76,
  DATM_ID_HWINF_CAMVER = 77,
  DATM_ID_HWINF_CAMMODEL = 78,
  DATM_ID_HWINF_LENS = 79,
  DATM_ID_MEDIA_EVENTTIME = 101,
};

// An apply function: called with the new value after the check passed.
// 0 accept (store, save when persistent), DATM_ERR_UNCHANGED accept
// without saving, anything else refuse with that result.
typedef u32 (*DATM_PF_APPLY)(const void* newValue);
// A get function: fills the destination (at least size x count bytes) from
// the live source; 0, or an error that ends the query.
typedef u32 (*DATM_PF_GET)(void* destination);

enum : u32 { DATM_KEY_SIZE = 64 };

// One row of the registry.
struct DATM_S_PROVIDER_ENTRY {
  u32 ulId;                   // DATM_E_PARAM_ID
  char szKey[DATM_KEY_SIZE];  // dotted key
  void* pvAddress;            // backing field
  u32 ulVolatile;             // 1: status value, never saved
  u32 ulType;                 // DATM_E_PARAM_TYPE
  u32 ulSize;                 // bytes per element
  u32 ulCount;                // elements
  u32 ulMin;                  // s32 for INT32; a length for strings
  u32 ulMax;
  DATM_PF_APPLY pfApply;      // or null
  DATM_PF_GET pfGet;          // or null
};

enum : u32 { DATM_PROVIDER_ROWS = 65 };

extern const DATM_S_PROVIDER_ENTRY g_astDatmProviderTable[DATM_PROVIDER_ROWS];

// The first row of the registry and the number of rows (65).
const DATM_S_PROVIDER_ENTRY* DATM_GetProviderTable();
u32 DATM_GetProviderNum();
// The row of an id, or null.
const DATM_S_PROVIDER_ENTRY* DATM_FindProviderRow(u32 id);

// Checks a value of len bytes for a row before it is stored. Returns 0 when
// it may be stored, else: 0x170041 type refused, 0x170042 length invalid
// (also any value longer than the field), 0x170043 below the minimum,
// 0x170044 above the maximum, 1 string length out of range or a control
// character in a text (it would add lines to the WiFi files and make the
// configuration file unreadable XML). On/off rows are checked as 0..1.
// Failures print their line on standard output, naming the key only.
u32 DATMCheckValue(const DATM_S_PROVIDER_ENTRY* row, const void* value, u32 len);
u32 DATMCheckUintRange(const DATM_S_PROVIDER_ENTRY* row, const void* value, u32 len);
u32 DATMCheckIntRange(const DATM_S_PROVIDER_ENTRY* row, const void* value, u32 len);
u32 DATMCheckStrLen(const DATM_S_PROVIDER_ENTRY* row, const void* value, u32 len);

// True when the text (at most max bytes, up to its terminator) has no
// control character (below 0x20, or 0x7f).
bool DATMTextIsPrintable(const char* text, u32 max);
