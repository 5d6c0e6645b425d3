// The parameter registry and the value checks.
#include "datm/datm_param.h"

#include <cstdio>
#include <cstring>

#include "datm/datm_cfg.h"
#include "datm/datm_cfg_peers.h"
#include "datm/datm_media.h"
#include "datm/datm_media_cb.h"

// Holds the configuration settings, describes every parameter in one constant table and decides
// whether a new value may be stored. Each row ties an id and a key to a field in g_stDatmCfgInfo
// or g_MediaInfo, with its type, limits and optional apply and get functions. A caller finds the
// row with DATM_FindProviderRow and passes it with the value to DATMCheckValue, which tests
// pointers and length before it picks the check for the row's type. The checks only read the value
// and return 0 or an error code; storing it and calling the apply function are left to the caller.
DATM_S_CFG_INFO g_stDatmCfgInfo;

// Hands out the address of the single instance that the table rows also point into, so a write
// through this pointer is seen at once by everything that reads a row's pvAddress.
DATM_S_CFG_INFO* DATM_GetCfgInfo() { return &g_stDatmCfgInfo; }

namespace {

// The WiFi control's items, through the peer table; they take their text as
// char pointers.
u32 ApplySsid(const void* v) { return DATM_CfgPeers().pfWifiSsidModify(static_cast<const char*>(v)); }
// The destination must have room for the full field of row 6, which is 64 bytes, because no length
// is passed on to the peer.
u32 QuerySsid(void* d) { return DATM_CfgPeers().pfWifiSsidQuery(static_cast<char*>(d)); }
u32 ApplyPassword(const void* v) { return DATM_CfgPeers().pfWifiPasswordModify(static_cast<const char*>(v)); }
u32 ApplyCliSsid(const void* v) { return DATM_CfgPeers().pfCliWifiSsidModify(static_cast<const char*>(v)); }
u32 ApplyCliPwd(const void* v) { return DATM_CfgPeers().pfCliWifiPwdModify(static_cast<const char*>(v)); }

// As a row's upper limit this switches the maximum test off, since no u32 can exceed it; kS32Max
// instead keeps values within the positive signed range.
constexpr u32 kU32Max = 4294967295u;
constexpr u32 kS32Max = 2147483647u;
// Stores a signed limit in the unsigned ulMin and ulMax columns, for example -100 as 4294967196.
// DATMCheckIntRange casts it back. The explicit cast is needed because a negative constant inside
// a braced initializer of a u32 would be a narrowing error.
constexpr u32 S(i32 v) { return static_cast<u32>(v); }

// Short aliases for the table below. They are references, so the addresses taken through them are
// those of the real global fields.
constexpr DATM_S_CFG_INFO& C = g_stDatmCfgInfo;
constexpr MEDIA_S_INFO& M = g_MediaInfo;

}  // namespace

// The size of 4 and count of 1 are fixed here, so a row with several elements, such as 58, has to
// be written out in full.
#define ROW_U32(id, key, addr, vol, mn, mx, ap, gt) \
  {id, key, addr, vol, DATM_TYPE_UINT32, 4, 1, mn, mx, ap, gt}
// Always marks the row as persistent and without functions; a signed status value such as row 73
// therefore has to be written out in full.
#define ROW_S32(id, key, addr, mn, mx) {id, key, addr, 0, DATM_TYPE_INT32, 4, 1, S(mn), S(mx), nullptr, nullptr}
// The limits 0 and 1 are what restricts the value, because DATMCheckValue sends on/off rows
// through the ordinary unsigned range check.
#define ROW_BOOL(id, key, addr, ap) {id, key, addr, 0, DATM_TYPE_BOOL, 4, 1, 0, 1, ap, nullptr}
// The size serves both as bytes per element and as maximum length. Since DATMCheckStrLen also
// wants the terminator inside the element, the longest text is one less: 63 characters for size
// 64, and 4 for row 57 with size 5.
#define ROW_STR(id, key, addr, vol, size, ap, gt) {id, key, addr, vol, DATM_TYPE_STRING, size, 1, 0, size, ap, gt}

// Rows are not sorted by id (10 is followed by 24, and 101 by 11), so code must search for an id
// and not use it as an index. Rows 32 and 33 point into the structure that row 27 covers as a
// whole, so storing one changes what the other reads. When adding or removing a row, change
// DATM_PROVIDER_ROWS too: with too few rows the rest would be zero-filled entries with id 0 and an
// empty key.
const DATM_S_PROVIDER_ENTRY g_astDatmProviderTable[DATM_PROVIDER_ROWS] = {
    ROW_U32(2, "web.userconnectnum", &C.ulUserConnectNum, 1, 0, kU32Max, nullptr, nullptr),
    ROW_U32(3, "web.rtspconnectstat", &C.ulRtspConnectStat, 1, 0, kU32Max, nullptr, nullptr),
    ROW_U32(4, "web.p2pconnectstat", &C.ulP2pConnectStat, 1, 0, kU32Max, nullptr, nullptr),
    ROW_U32(5, "web.routerconnectstat", &C.ulRouterConnectStat, 1, 0, kU32Max, nullptr, nullptr),
    ROW_STR(6, "web.username", C.szUserName, 0, 64, ApplySsid, QuerySsid),
    ROW_STR(7, "web.password", C.szPassword, 0, 64, ApplyPassword, nullptr),
    ROW_STR(8, "web.adminusername", C.szAdminUserName, 0, 64, nullptr, nullptr),
    ROW_STR(9, "web.adminpassword", C.szAdminPassword, 0, 64, nullptr, nullptr),
    ROW_STR(10, "web.dftuser", C.szDftUser, 0, 64, nullptr, nullptr),
    ROW_U32(24, "web.topvdnconnectstat", &C.ulTopvdnConnectStat, 1, 0, kU32Max, nullptr, nullptr),
    {27, "media.capInfo", &M.stCapInfo, 1, DATM_TYPE_STRUCT, 44, 1, 0, 0, Media_DatmCapInfoUpdate,
     Media_DatmCapInfoQuery},
    ROW_U32(28, "media.picsize", &M.ulPicSize, 1, 0, 1, Media_DatmPicSizeUpdate, Media_DatmPicSizeQuery),
    ROW_U32(29, "media.vidlevel", &M.ulVidLevel, 1, 0, 7, Media_DatmVidLevelUpdate, Media_DatmVidLevelQuery),
    ROW_U32(30, "media.processmode", &M.ulProcessMode, 1, 0, 3, nullptr, nullptr),
    ROW_U32(31, "media.viddismode", &M.ulVidDisMode, 0, 0, 2, Media_DatmVidDisModeUpdate, nullptr),
    ROW_U32(32, "media.bigrate", &M.stCapInfo.ulBigBitRate, 0, 0, kU32Max, Media_DatmBigRateUpdate, nullptr),
    ROW_U32(33, "media.smallrate", &M.stCapInfo.ulSmallBitRate, 0, 0, kU32Max, Media_DatmSmallRateUpdate, nullptr),
    ROW_U32(34, "media.speakervlaue", &M.ulSpeakerValue, 0, 0, 100, Media_DatmSpeakerValueUpdate, nullptr),
    ROW_BOOL(35, "media.micswitch", &M.ulMicSwitch, Media_DatmMicSwitchUpdate),
    ROW_U32(36, "media.gsensorlevel", &M.ulGsensorLevel, 0, 0, 100, nullptr, nullptr),
    ROW_U32(37, "media.gsensorrange", &M.ulGsensorRange, 0, 0, kU32Max, Media_DatmGsensorRangeUpdate, nullptr),
    ROW_BOOL(38, "media.wdrswitch", &M.ulWdrSwitch, Media_DatmWdrSwitchUpdate),
    ROW_U32(39, "media.eventbeforetime", &M.ulEventBeforeTime, 0, 0, kU32Max, nullptr, nullptr),
    ROW_U32(40, "media.eventaftertime", &M.ulEventAfterTime, 0, 0, kU32Max, nullptr, nullptr),
    ROW_U32(41, "media.cyclerecordspace", &M.ulCycleRecordSpace, 0, 0, kU32Max, Media_DatmCycleRecordSpaceUpdate,
            nullptr),
    ROW_BOOL(42, "media.ldcswitch", &M.ulLdcSwitch, MEDIA_LdcSwitchUpdate),
    ROW_U32(43, "media.antifogval", &M.ulAntiFogVal, 0, 0, 256, Media_DatmAntiFogUpdate, nullptr),
    ROW_BOOL(44, "media.flipmirror", &M.ulFlipMirror, nullptr),
    ROW_BOOL(45, "media.mirror", &M.ulMirror, Media_DatmMirrorUpdate),
    ROW_U32(49, "media.gpsstate", &M.ulGpsState, 1, 0, 4, Media_DatmGpsStateUpdate, nullptr),
    ROW_U32(50, "media.osdcover", &M.ulOsdCover, 0, 0, 2, Media_DatmOsdCoverUpdate, nullptr),
    ROW_U32(51, "media.vidfiletime", &M.ulVidFileTime, 0, 0, kU32Max, nullptr, nullptr),
    ROW_BOOL(52, "media.osdoff", &M.ulOsdOff, Media_DatmOsdOffUpdate),
    ROW_BOOL(53, "media.osdspeedoff", &M.ulOsdSpeedOff, nullptr),
    ROW_U32(54, "media.osdspeedunit", &M.ulOsdSpeedUnit, 0, 0, 1, nullptr, nullptr),
    ROW_BOOL(55, "media.startsoundoff", &M.ulStartSoundOff, nullptr),
    ROW_BOOL(56, "media.edogswitch", &M.ulEdogSwitch, nullptr),
    ROW_STR(57, "media.powerguardvalue", M.szPowerGuardValue, 0, 5, nullptr, nullptr),
    {58, "media.vidcliprect", M.aulVidClipRect, 0, DATM_TYPE_UINT32, 4, 4, 0, 10000, Media_DatmVidClipRectUpdate,
     nullptr},
    ROW_U32(59, "media.picTime", &M.ulPicTime, 0, 0, kS32Max, nullptr, nullptr),
    ROW_U32(60, "media.alarm", &M.ulAlarm, 0, 0, kS32Max, nullptr, nullptr),
    ROW_BOOL(61, "media.parkingswitch", &M.ulParkingSwitch, nullptr),
    ROW_BOOL(62, "media.normalrecswitch", &M.ulNormalRecSwitch, nullptr),
    ROW_S32(63, "media.parkingfrmrate", &M.slParkingFrmRate, -100, 100),
    ROW_S32(64, "media.parkingStbyTimeLvl", &M.slParkingStbyTimeLvl, -1, 4),
    ROW_BOOL(101, "media.eventtime", &M.ulEventTime, nullptr),
    ROW_STR(11, "web.cliwifiname", C.szCliWifiName, 0, 64, ApplyCliSsid, nullptr),
    ROW_STR(12, "web.cliwifipwd", C.szCliWifiPwd, 0, 64, ApplyCliPwd, nullptr),
    ROW_STR(15, "web.s3bucket", C.szS3Bucket, 0, 64, nullptr, nullptr),
    ROW_STR(16, "web.s3accesskey", C.szS3AccessKey, 0, 64, nullptr, nullptr),
    ROW_STR(17, "web.s3secretaccesskey", C.szS3SecretAccessKey, 0, 64, nullptr, nullptr),
    ROW_STR(18, "web.s3synctime", C.szS3SyncTime, 0, 64, nullptr, nullptr),
    ROW_STR(19, "web.s3timezoneid", C.szS3TimeZoneId, 0, 64, nullptr, nullptr),
    ROW_S32(20, "web.s3timezone", &C.slS3TimeZone, -43200000, 43200000),
    ROW_S32(21, "web.timezone", &C.slTimeZone, -86400, 86400),
    ROW_STR(22, "web.format", C.szFormat, 0, 32, nullptr, nullptr),
    ROW_STR(23, "web.lang", C.szLang, 0, 32, nullptr, nullptr),
    ROW_U32(72, "syscfg.oeminfo", &C.ulOemInfo, 1, 0, kS32Max, nullptr, nullptr),
    {73, "syscfg.updflag", &C.slUpdFlag, 1, DATM_TYPE_INT32, 4, 1, 0, kS32Max, nullptr, nullptr},
    ROW_STR(74, "hwinf.ordernum", C.szOrderNum, 1, 64, nullptr, nullptr),
    ROW_U32(75, "hwinf.factory", &C.ulFactory, 1, 0, kS32Max, nullptr, nullptr),
    ROW_STR(76, "hwinf.date", C.szDate, 1, 64, nullptr, nullptr),
    ROW_STR(77, "hwinf.camver", C.szCamVer, 1, 32, nullptr, nullptr),
    ROW_STR(78, "hwinf.cammodel", C.szCamModel, 1, 32, nullptr, nullptr),
    ROW_U32(79, "hwinf.lens", &C.ulLens, 1, 0, kS32Max, nullptr, nullptr),
};

#undef ROW_U32
#undef ROW_S32
#undef ROW_BOOL
#undef ROW_STR

const DATM_S_PROVIDER_ENTRY* DATM_GetProviderTable() { return g_astDatmProviderTable; }

// The bound for walking the array returned by DATM_GetProviderTable.
u32 DATM_GetProviderNum() { return DATM_PROVIDER_ROWS; }

// Searches from the first row and stops at the first match, so ids must stay unique or the later
// row could never be reached.
const DATM_S_PROVIDER_ENTRY* DATM_FindProviderRow(u32 id) {
  // The loop variable has to be a reference: the returned pointer must lead into the static table
  // and not to a copy that ends with the loop.
  for (const auto& row : g_astDatmProviderTable)
    if (row.ulId == id) return &row;
  return nullptr;
}

// Stops at the terminator or after max bytes, whichever comes first, so an unterminated buffer is
// not read past max. An empty text passes, a null pointer does not.
bool DATMTextIsPrintable(const char* text, u32 max) {
  if (!text) return false;
  for (u32 i = 0; i < max && text[i] != '\0'; ++i) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would be refused as below 0x20; this way UTF-8 text passes.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

namespace {

// Shared failure exit of the length tests. It prints the given length, then the row's element size
// and count, and never the value itself.
u32 LengthInvalid(const DATM_S_PROVIDER_ENTRY* row, u32 len) {
  std::printf("%s: argument length invalid  ulLen=%d %d %d\n", row->szKey, static_cast<int>(len),
              static_cast<int>(row->ulSize), static_cast<int>(row->ulCount));
  return DATM_ERR_LEN_INVALID;
}

// Copies the bytes because the caller's buffer need not be aligned for a u32. The step of 4
// matches the element size of the integer and on/off rows in the table.
u32 ElementAt(const void* value, u32 i) {
  u32 v;
  std::memcpy(&v, static_cast<const u8*>(value) + 4 * static_cast<size_t>(i), sizeof v);
  return v;
}

}  // namespace

// Expects non-null pointers, which DATMCheckValue has already tested. The first element out of
// range decides the result: for row 58, the values 0, 0, 10000, 10001 fail at index 3 with
// DATM_ERR_ABOVE_MAX.
u32 DATMCheckUintRange(const DATM_S_PROVIDER_ENTRY* row, const void* value, u32 len) {
  // The length must match exactly, 16 bytes for the four elements of row 58, so that ElementAt
  // stays inside the buffer. The product is formed in 64 bits and cannot wrap.
  if (static_cast<u64>(len) != static_cast<u64>(row->ulSize) * row->ulCount) return LengthInvalid(row, len);
  for (u32 i = 0; i < row->ulCount; ++i) {
    u32 v = ElementAt(value, i);
    if (v < row->ulMin) {
      std::printf("%s: argument[%d] less than minimum  0x%x < 0x%x\n", row->szKey, static_cast<int>(i), v, row->ulMin);
      return DATM_ERR_BELOW_MIN;
    }
    if (v > row->ulMax) {
      std::printf("%s: argument[%d] big than maximum 0x%x > 0x%x\n", row->szKey, static_cast<int>(i), v, row->ulMax);
      return DATM_ERR_ABOVE_MAX;
    }
  }
  return 0;
}

u32 DATMCheckIntRange(const DATM_S_PROVIDER_ENTRY* row, const void* value, u32 len) {
  if (static_cast<u64>(len) != static_cast<u64>(row->ulSize) * row->ulCount) return LengthInvalid(row, len);
  // The limits must be compared as signed numbers. For row 63 the minimum is held as 0xffffff9c;
  // cast back it is -100, so -101 is below it and 5 is accepted, which an unsigned comparison
  // would get wrong.
  const i32 mn = static_cast<i32>(row->ulMin);
  const i32 mx = static_cast<i32>(row->ulMax);
  for (u32 i = 0; i < row->ulCount; ++i) {
    i32 v = static_cast<i32>(ElementAt(value, i));
    if (v < mn) {
      // Values and limits are printed as bit patterns, so -101 against -100 appears as 0xffffff9b
      // < 0xffffff9c.
      std::printf("%s: argument[%d] less than minimum 0x%x < 0x%x\n", row->szKey, static_cast<int>(i),
                  static_cast<u32>(v), row->ulMin);
      return DATM_ERR_BELOW_MIN;
    }
    if (v > mx) {
      std::printf("%s: argument[%d] big than maximum 0x%x > 0x%x\n", row->szKey, static_cast<int>(i),
                  static_cast<u32>(v), row->ulMax);
      return DATM_ERR_ABOVE_MAX;
    }
  }
  return 0;
}

// Unlike the number checks this accepts a length shorter than the field, provided the terminator
// lies within it. For a 64-byte row, "hello" with length 6 passes, while length 5 leaves no
// terminator in reach and fails.
u32 DATMCheckStrLen(const DATM_S_PROVIDER_ENTRY* row, const void* value, u32 len) {
  if (len == 0) return LengthInvalid(row, len);
  const char* text = static_cast<const char*>(value);
  for (u32 i = 0; i < row->ulCount; ++i) {
    // The element's bytes, bounded by the caller's length.
    u64 start = static_cast<u64>(i) * row->ulSize;
    // Testing start first keeps the unsigned subtraction from wrapping. An element that begins at
    // or after the end gets no room and is refused below as unterminated.
    u32 room = start >= len ? 0 : static_cast<u32>(len - start);
    // Limits the search to this element, so a terminator in a following one does not count.
    if (room > row->ulSize) room = row->ulSize;
    const char* elem = text + start;
    u32 n = room ? static_cast<u32>(strnlen(elem, room)) : 0;
    // strnlen returns room when it finds no terminator, so only a smaller result proves that one
    // is there.
    bool terminated = n < room;
    if (!terminated || n < row->ulMin || n > row->ulMax) {
      std::printf("%s: argument[%d] length invalid ulStrlen=%d max=%d min=%d \n", row->szKey, static_cast<int>(i),
                  static_cast<int>(n), static_cast<int>(row->ulMax), static_cast<int>(row->ulMin));
      return DATM_ERR_STR_LEN;
    }
  }
  return 0;
}

// The order matters: null pointers are ruled out before the row is read, and the overall length is
// limited before a type check looks at the value.
u32 DATMCheckValue(const DATM_S_PROVIDER_ENTRY* row, const void* value, u32 len) {
  if (!row || !value) return DATM_ERR_PARAM_INVALID;
  // Comes before the length test, so such a row gives this code whatever length is passed.
  if (row->ulType == DATM_TYPE_REFUSED) return DATM_ERR_TYPE_REFUSED;
  // The provider copies the caller's length into the field.
  if (static_cast<u64>(len) > static_cast<u64>(row->ulSize) * row->ulCount) return LengthInvalid(row, len);
  switch (row->ulType) {
    case DATM_TYPE_UINT32:
    case DATM_TYPE_BOOL:  // on/off: 0 or 1, as the row's limits say
      return DATMCheckUintRange(row, value, len);
    case DATM_TYPE_INT32:
      return DATMCheckIntRange(row, value, len);
    case DATM_TYPE_STRING: {
      u32 rc = DATMCheckStrLen(row, value, len);
      // A control character would reach the WiFi files as extra lines and
      // make the configuration file unreadable XML.
      if (rc == 0 && !DATMTextIsPrintable(static_cast<const char*>(value), len)) {
        std::printf("%s: argument[0] control character refused\n", row->szKey);
        return DATM_ERR_STR_LEN;
      }
      return rc;
    }
    // Structure rows such as 27 end up here: only the upper length limit above applies to them, 44
    // bytes for that row, and their contents are not examined.
    default:
      return 0;
  }
}
