// Settings by key name (web_general.h). One table row per key: its value
// type, how it is read and how it is stored. Every read and write goes
// through the parameter bus, whose providers apply the change and store
// persistent values; the bus enforces the parameters' ranges.
#include "web/web_general.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datm/datm_param.h"
#include "device/gsensor.h"
#include "middleware/data/qmw_data.h"
#include "sysm/sysm_model.h"
#include "sysm/sysm_runtime.h"
#include "web/web_cmdbody.h"
#include "web/web_err.h"
#include "web/web_reply.h"

namespace {

// ---- request and reply records

struct WEB_S_GENERAL_KEY_ARRAY {
  // One element of the "keys" list. Elements are objects and not bare texts, so a query looks like
  // {"keys":[{"key":"wdr_enable"}]}.
  char* key;
};
const QMW_DATA_S_MEMBER s_astKey[] = {QMW_DATA_M_BASIC(STRING, WEB_S_GENERAL_KEY_ARRAY, key, "key")};
const QMW_DATA_S_TYPE s_stKeyDes = QMW_DATA_RECORD_TYPE(WEB_S_GENERAL_KEY_ARRAY, s_astKey);

struct WEB_S_GENERAL_QUERY {
  QMW_DATA_S_LIST keys;
};
const QMW_DATA_S_MEMBER s_astQuery[] = {QMW_DATA_M_LIST(WEB_S_GENERAL_QUERY, keys, "keys", &s_stKeyDes, 0)};
const QMW_DATA_S_TYPE s_stQueryDes = QMW_DATA_RECORD_TYPE(WEB_S_GENERAL_QUERY, s_astQuery);

// One whole-number setting. In a query reply the key pointer is borrowed from the decoded request,
// so this record does not own its text.
struct WEB_S_GENERAL_INT_ARRAY {
  char* key;
  i32 value;
};
const QMW_DATA_S_MEMBER s_astInt[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_GENERAL_INT_ARRAY, key, "key"),
    QMW_DATA_M_BASIC(INT32, WEB_S_GENERAL_INT_ARRAY, value, "value"),
};
const QMW_DATA_S_TYPE s_stIntDes = QMW_DATA_RECORD_TYPE(WEB_S_GENERAL_INT_ARRAY, s_astInt);

struct WEB_S_GENERAL_STRING_ARRAY {
  char* key;
  char* value;
};
const QMW_DATA_S_MEMBER s_astStr[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_GENERAL_STRING_ARRAY, key, "key"),
    QMW_DATA_M_BASIC(STRING, WEB_S_GENERAL_STRING_ARRAY, value, "value"),
};
const QMW_DATA_S_TYPE s_stStrDes = QMW_DATA_RECORD_TYPE(WEB_S_GENERAL_STRING_ARRAY, s_astStr);

// Serves both directions: the save command decodes its body into it, and the query command encodes
// its reply from it. Renaming a member changes both messages.
struct WEB_S_GENERAL_SAVE {
  QMW_DATA_S_LIST int_params;
  QMW_DATA_S_LIST string_params;
};
const QMW_DATA_S_MEMBER s_astSave[] = {
    QMW_DATA_M_LIST(WEB_S_GENERAL_SAVE, int_params, "int_params", &s_stIntDes, 0),
    QMW_DATA_M_LIST(WEB_S_GENERAL_SAVE, string_params, "string_params", &s_stStrDes, 0),
};
const QMW_DATA_S_TYPE s_stSaveDes = QMW_DATA_RECORD_TYPE(WEB_S_GENERAL_SAVE, s_astSave);

// ---- key table

enum : u32 { kInt = 0, kText = 1 };

// The result of one query function. The type tells which of number and text is valid; Int and Text
// set the matching pair together.
struct Value {
  u32 type = kInt;
  i32 number = 0;
  std::string text;
};

// Query and save functions share one convention: 0 means done, anything else failed. A failed
// query drops its key from the reply, while a failed save ends the whole command.
typedef u32 (*QueryFn)(Value* out);
typedef u32 (*SaveIntFn)(i32 value);
typedef u32 (*SaveTextFn)(const char* text);

// Ties a key to its functions. A null save pointer makes the key refuse values of that kind, so a
// read-only key has both null and a writable one fills just the pointer that fits its type.
struct Row {
  const char* key;
  u32 type;
  QueryFn query;
  bool saveRow;  // a row of the save table (with or without a function)
  SaveIntFn saveInt;
  SaveTextFn saveText;
};

u32 Get(u32 id, i32* v) { return WEB_QueryInt(id, v); }
u32 Set(u32 id, i32 v) { return WEB_UpdateInt(id, v); }

// Returns 0 so that a query function can fill its result and report success in one return
// statement; Text does the same.
u32 Int(Value* out, i32 v) {
  out->type = kInt;
  out->number = v;
  return 0;
}
u32 Text(Value* out, const char* t) {
  out->type = kText;
  out->text = t;
  return 0;
}
u32 QueryIntParam(u32 id, Value* out) {
  i32 v = 0;
  return Get(id, &v) != 0 ? 1 : Int(out, v);
}
// Any non-zero stored value reads as "on". When the bus query fails, the result is left untouched
// and 1 is returned.
u32 QueryOnOff(u32 id, Value* out) {
  i32 v = 0;
  return Get(id, &v) != 0 ? 1 : Text(out, v != 0 ? "on" : "off");
}

// "on" -> 1, "off" -> 0 (any case, the whole text); else false.
bool OnOff(const char* text, i32* v) {
  // The output is written only for the two known words, so callers must test the result before
  // using it.
  if (strcasecmp(text, "on") == 0) *v = 1;
  else if (strcasecmp(text, "off") == 0) *v = 0;
  else return false;
  return true;
}
u32 SaveOnOff(u32 id, const char* text) {
  i32 v = 0;
  // An unknown word returns 1 without touching the parameter.
  return OnOff(text, &v) ? Set(id, v) : 1;
}
// "off"/"on" stored inverted (a switch kept as "...off").
u32 SaveOffOn(u32 id, const char* text) {
  i32 v = 0;
  // "on" parses to 1 and is stored as 0; "off" is stored as 1. The query functions of these keys
  // turn the value round again.
  return OnOff(text, &v) ? Set(id, v != 0 ? 0 : 1) : 1;
}

// For these models QPowerMgr answers -1 without asking the bus.
bool IsPowerMgrExempt(u32 model) { return (model >= 25 && model <= 28) || model == 102; }

// G-sensor modes: thresholds per chip variant.
const u32 kModeThreshold[2][4] = {{2000, 2800, 3000, 20000}, {260, 290, 320, 20000}};

bool ChipVariant(u32* variant) {
  *variant = GSensor_GetChipType();
  // The variant is used as a row index into kModeThreshold, which has two rows. Anything above 1
  // must stop here or the lookup would run past the table.
  if (*variant > 1) {
    std::printf("[%s][%d]gsensor not init\n", __func__, __LINE__);
    return false;
  }
  return true;
}

// Maps a stored threshold back to a mode by band, so values set freely through "gsensor_range"
// also get one. For variant 0, 2000 gives 0, 2400 gives 1, 2900 gives 2 and 20000 gives 3. Each
// table entry maps back to its own column, which keeps SGsMode and QGsMode consistent.
u32 ModeOfThreshold(u32 variant, u32 t) {
  const u32* th = kModeThreshold[variant];
  // Must come before the band tests: 0 would otherwise fall into the lowest band and read as mode
  // 0.
  if (t == 0) return 1;
  if (t <= th[0]) return 0;
  if (t <= th[1]) return 1;
  if (t < th[3]) return 2;
  return 3;
}

// ---- query functions

u32 QWdr(Value* o) { return QueryOnOff(DATM_ID_MEDIA_WDRSWITCH, o); }
u32 QImageQuality(Value* o) {
  static const char* const kNames[] = {"low", "middle", "high"};
  i32 v = 0;
  // The range test protects the index into the three names; a value outside 0 to 2 counts as a
  // failed query.
  if (Get(DATM_ID_MEDIA_VIDDISMODE, &v) != 0 || v < 0 || v > 2) return 1;
  return Text(o, kNames[v]);
}
u32 QGsLevel(Value* o) { return QueryIntParam(DATM_ID_MEDIA_GSENSORLEVEL, o); }
u32 QGsRange(Value* o) { return QueryIntParam(DATM_ID_MEDIA_GSENSORRANGE, o); }
u32 QSpeaker(Value* o) { return QueryIntParam(DATM_ID_MEDIA_SPEAKERVLAUE, o); }
u32 QMic(Value* o) { return QueryOnOff(DATM_ID_MEDIA_MICSWITCH, o); }
u32 QDftUser(Value* o) {
  char name[64] = {0};
  if (WEB_QueryParam(DATM_ID_WEB_DFTUSER, name, sizeof name) != 0) return 1;
  // The stored block need not end in a zero byte, so the last byte is forced to one before the
  // text is used.
  name[63] = '\0';
  return Text(o, name);
}
u32 QEvtBefore(Value* o) { return QueryIntParam(DATM_ID_MEDIA_EVENTBEFORETIME, o); }
u32 QEvtAfter(Value* o) { return QueryIntParam(DATM_ID_MEDIA_EVENTAFTERTIME, o); }
u32 QCycleSpace(Value* o) { return QueryIntParam(DATM_ID_MEDIA_CYCLERECORDSPACE, o); }
u32 QRunTime(Value* o) {
  u32 seconds = 0;
  // An unreadable run time is reported as 0, so this key still appears in the reply.
  if (SYSM_GetSysRunTime(&seconds) != 0) seconds = 0;
  return Int(o, static_cast<i32>(seconds));
}
u32 QLdc(Value* o) {
  i32 quality = 0, cover = 0;
  if (Get(DATM_ID_MEDIA_VIDDISMODE, &quality) != 0 || Get(DATM_ID_MEDIA_OSDCOVER, &cover) != 0) return 1;
  // "na" tells the app that the switch does not apply with the current image quality or display
  // mode; the stored switch is then not read.
  if (quality == 1 || quality == 2 || cover == 1) return Text(o, "na");
  return QueryOnOff(DATM_ID_MEDIA_LDCSWITCH, o);
}
u32 QAntiFog(Value* o) { return QueryIntParam(DATM_ID_MEDIA_ANTIFOGVAL, o); }
// Keeps a key in the reply without giving its stored value. Saving such a key still works through
// its own save function.
u32 QNa(Value* o) { return Text(o, "na"); }
u32 QMirror(Value* o) { return QueryOnOff(DATM_ID_MEDIA_MIRROR, o); }
u32 QDisplay(Value* o) { return QueryIntParam(DATM_ID_MEDIA_OSDCOVER, o); }
u32 QParking(Value* o) { return QueryOnOff(DATM_ID_MEDIA_PARKINGSWITCH, o); }
u32 QPowerMgr(Value* o) {
  if (IsPowerMgrExempt(SYSM_GetCurProductModel())) return Int(o, -1);
  return QueryIntParam(DATM_ID_MEDIA_PARKINGSTBYTIMELVL, o);
}
// The mode itself is not stored. It is worked out from the G-sensor range and the chip variant, so
// a change of "gsensor_range" can change the mode read here.
u32 QGsMode(Value* o) {
  u32 variant = 0;
  i32 t = 0;
  if (!ChipVariant(&variant) || Get(DATM_ID_MEDIA_GSENSORRANGE, &t) != 0) return 1;
  return Int(o, static_cast<i32>(ModeOfThreshold(variant, static_cast<u32>(t))));
}
u32 QNeedUpdate(Value* o) { return QueryIntParam(DATM_ID_SYSCFG_UPDFLAG, o); }
u32 QOsd(Value* o) {
  i32 v = 0;
  // The parameter holds "off", so a non-zero value reads as "off", the reverse of QueryOnOff.
  return Get(DATM_ID_MEDIA_OSDOFF, &v) != 0 ? 1 : Text(o, v != 0 ? "off" : "on");
}
u32 QStartSound(Value* o) {
  if (SYSM_GetCurProductModel() == 102) return Text(o, "na");
  i32 v = 0;
  return Get(DATM_ID_MEDIA_STARTSOUNDOFF, &v) != 0 ? 1 : Text(o, v != 0 ? "off" : "on");
}
// A fixed answer for a key that has no save function.
u32 QOne(Value* o) { return Int(o, 1); }

// ---- save functions

u32 SWdr(const char* t) { return SaveOnOff(DATM_ID_MEDIA_WDRSWITCH, t); }
// Names map to 0, 1 and 2, the same order as the table in QImageQuality. Any other word changes
// nothing and fails.
u32 SImageQuality(const char* t) {
  if (strcasecmp(t, "low") == 0) return Set(DATM_ID_MEDIA_VIDDISMODE, 0);
  if (strcasecmp(t, "middle") == 0) return Set(DATM_ID_MEDIA_VIDDISMODE, 1);
  if (strcasecmp(t, "high") == 0) {
    // High quality has no lens correction.
    if (Set(DATM_ID_MEDIA_LDCSWITCH, 0) != 0) return 1;
    return Set(DATM_ID_MEDIA_VIDDISMODE, 2);
  }
  return 1;
}
u32 SGsLevel(i32 v) { return Set(DATM_ID_MEDIA_GSENSORLEVEL, v); }
// 0 is replaced by 2000, the mode 0 threshold of variant 0, so a saved 0 does not read back as 0.
u32 SGsRange(i32 v) { return Set(DATM_ID_MEDIA_GSENSORRANGE, v == 0 ? 2000 : v); }
u32 SSpeaker(i32 v) { return Set(DATM_ID_MEDIA_SPEAKERVLAUE, v); }
u32 SMic(const char* t) { return SaveOnOff(DATM_ID_MEDIA_MICSWITCH, t); }
// The first app that names itself binds the camera; "null" releases it.
u32 SDftUser(const char* t) {
  char stored[64] = {0};
  if (WEB_QueryParam(DATM_ID_WEB_DFTUSER, stored, sizeof stored) != 0) return 1;
  stored[63] = '\0';
  // With "A" stored, saving "A" succeeds without a write, saving "B" fails, and saving "null" goes
  // on to the write below. An empty or "null" entry counts as unbound and accepts whatever name
  // comes. The comparison is case-sensitive.
  if (stored[0] != '\0' && std::strcmp(stored, "null") != 0 && std::strcmp(t, "null") != 0)
    return std::strcmp(stored, t) == 0 ? 0 : 1;
  char name[64];
  WEB_CutText(name, sizeof name, t, 63);
  return WEB_UpdateParam(DATM_ID_WEB_DFTUSER, name, sizeof name);
}
u32 SEvtBefore(i32 v) { return Set(DATM_ID_MEDIA_EVENTBEFORETIME, v); }
u32 SEvtAfter(i32 v) { return Set(DATM_ID_MEDIA_EVENTAFTERTIME, v); }
u32 SCycleSpace(i32 v) { return Set(DATM_ID_MEDIA_CYCLERECORDSPACE, v); }
u32 SLdc(const char* t) {
  i32 on = 0, quality = 0, cover = 0;
  if (!OnOff(t, &on)) return 1;
  if (Get(DATM_ID_MEDIA_VIDDISMODE, &quality) != 0 || Get(DATM_ID_MEDIA_OSDCOVER, &cover) != 0) return 1;
  // A request for "on" is stored as off here and still reports success, so the app has to query
  // again to learn the real state.
  if (quality == 2 || cover == 1) on = 0;
  return Set(DATM_ID_MEDIA_LDCSWITCH, on);
}
u32 SAntiFog(i32 v) { return Set(DATM_ID_MEDIA_ANTIFOGVAL, v); }
u32 SFlip(const char* t) { return SaveOnOff(DATM_ID_MEDIA_FLIPMIRROR, t); }
u32 SMirror(const char* t) { return SaveOnOff(DATM_ID_MEDIA_MIRROR, t); }
// Display mode 1 also switches the lens correction off, the counterpart of the check in SLdc. If
// that second write fails, 1 is returned although the display mode has already changed.
u32 SDisplay(i32 v) {
  if (Set(DATM_ID_MEDIA_OSDCOVER, v) != 0) return 1;
  return v == 1 ? Set(DATM_ID_MEDIA_LDCSWITCH, 0) : 0;
}
u32 SParking(const char* t) { return SaveOnOff(DATM_ID_MEDIA_PARKINGSWITCH, t); }
u32 STimeLapse(const char* t) { return SaveOffOn(DATM_ID_MEDIA_NORMALRECSWITCH, t); }
u32 SPowerMgr(i32 v) {
  // -1 is accepted too, the value that QPowerMgr reports for the exempt models.
  if (v < -1 || v > 4) {
    std::printf("parking power mgr level is larger than max\n");
    return 1;
  }
  return Set(DATM_ID_MEDIA_PARKINGSTBYTIMELVL, v);
}
// Stores the threshold and not the mode: mode 2 becomes 3000 on variant 0 and 320 on variant 1.
// The mode is a column index, so it must be 0 to 3 before the table is read.
u32 SGsMode(i32 mode) {
  u32 variant = 0;
  if (!ChipVariant(&variant) || mode < 0 || mode > 3) return 1;
  return Set(DATM_ID_MEDIA_GSENSORRANGE, static_cast<i32>(kModeThreshold[variant][mode]));
}
u32 SOsd(const char* t) { return SaveOffOn(DATM_ID_MEDIA_OSDOFF, t); }
u32 SStartSound(const char* t) { return SaveOffOn(DATM_ID_MEDIA_STARTSOUNDOFF, t); }

// A new key needs a row whose type matches what its query function returns, and a query function
// in each row, since the query command calls it without a null test. Keys are compared without
// regard to case, and the first match wins.
const Row kRows[] = {
    {"wdr_enable", kText, QWdr, true, nullptr, SWdr},
    {"image_quality", kText, QImageQuality, true, nullptr, SImageQuality},
    {"gsensor_level", kInt, QGsLevel, true, SGsLevel, nullptr},
    {"gsensor_range", kInt, QGsRange, true, SGsRange, nullptr},
    {"speaker_turn", kInt, QSpeaker, true, SSpeaker, nullptr},
    {"mic_switch", kText, QMic, true, nullptr, SMic},
    {"default_user", kText, QDftUser, true, nullptr, SDftUser},
    {"event_before_time", kInt, QEvtBefore, true, SEvtBefore, nullptr},
    {"event_after_time", kInt, QEvtAfter, true, SEvtAfter, nullptr},
    {"cycle_record_space", kInt, QCycleSpace, true, SCycleSpace, nullptr},
    {"system_run_time", kInt, QRunTime, false, nullptr, nullptr},
    {"ldc_switch", kText, QLdc, true, nullptr, SLdc},
    {"anti_fog", kInt, QAntiFog, true, SAntiFog, nullptr},
    {"vertical_mirror", kText, QNa, true, nullptr, SFlip},
    {"horizontal_mirror", kText, QMirror, true, nullptr, SMirror},
    {"display_mode", kInt, QDisplay, true, SDisplay, nullptr},
    {"parking_mode_switch", kText, QParking, true, nullptr, SParking},
    {"timelapse_rec_switch", kText, QNa, true, nullptr, STimeLapse},
    {"parking_power_mgr", kInt, QPowerMgr, true, SPowerMgr, nullptr},
    {"gsensor_mode", kInt, QGsMode, true, SGsMode, nullptr},
    {"is_need_update", kInt, QNeedUpdate, false, nullptr, nullptr},
    {"osd_switch", kText, QOsd, true, nullptr, SOsd},
    {"start_sound_switch", kText, QStartSound, true, nullptr, SStartSound},
    {"ifcan_set_eventTime", kInt, QOne, true, nullptr, nullptr},
};

const Row* FindRow(const char* key) {
  if (key == nullptr) return nullptr;
  for (const Row& row : kRows)
    if (strcasecmp(row.key, key) == 0) return &row;
  return nullptr;
}

// Runs the key's save function for a value of the given type; 1 when the
// key is unknown, has no save function or takes the other type.
u32 SaveInt(const char* key, i32 value) {
  const Row* row = FindRow(key);
  return row == nullptr || row->saveInt == nullptr ? 1 : row->saveInt(value);
}
u32 SaveText(const char* key, const char* value) {
  const Row* row = FindRow(key);
  // A null value is refused here because the save functions hand the text straight to string
  // comparisons.
  return row == nullptr || row->saveText == nullptr || value == nullptr ? 1 : row->saveText(value);
}

// Collects the elements in list order. The pointers still belong to the decoded record, so the
// result is usable only as long as that record lives.
template <typename T>
std::vector<const T*> Elements(QMW_DATA_S_LIST* list) {
  std::vector<const T*> out;
  for (QMW_DATA_S_LIST_NODE* n = list->pstFirst; n != QMW_DATA_ListEnd(list); n = n->pstNext)
    out.push_back(static_cast<const T*>(n->pData));
  return out;
}

}  // namespace

// Looks up every requested key, sorts the answers by type into two arrays and links those into the
// reply's lists. Unknown keys and failed queries are left out without an error, so the app must
// expect fewer entries than it asked for.
void WEBCgiGeneralQueryCallback(u32 conn) {
  WEB_BodyRecord request(&s_stQueryDes);
  if (!request.Read(conn)) return;
  auto* query = const_cast<WEB_S_GENERAL_QUERY*>(request.Get<WEB_S_GENERAL_QUERY>());

  // The reply's elements and nodes, kept until it is encoded.
  std::vector<std::string> texts;
  std::vector<WEB_S_GENERAL_INT_ARRAY> ints;
  std::vector<WEB_S_GENERAL_STRING_ARRAY> strs;
  std::vector<const char*> intKeys, strKeys;
  const auto keys = Elements<WEB_S_GENERAL_KEY_ARRAY>(&query->keys);
  // Needed for correctness, not just speed: strs keeps pointers into these strings, and a growing
  // vector would move them. Each key adds at most one entry, so the number of keys is enough room.
  texts.reserve(keys.size());
  ints.reserve(keys.size());
  strs.reserve(keys.size());
  for (const WEB_S_GENERAL_KEY_ARRAY* k : keys) {
    const Row* row = FindRow(k->key);
    if (row == nullptr) continue;
    Value v;
    if (row->query(&v) != 0) continue;
    // A mismatch is only printed; the type set by the query function decides which list the value
    // joins.
    if (v.type != row->type) std::printf("[%s] Error: type not match, %d %d\n", __func__, v.type, row->type);
    if (v.type == kInt) {
      // The key pointer comes from the request, so the app sees its own spelling again and the
      // request record must live until the reply has been encoded.
      ints.push_back({k->key, v.number});
    } else {
      texts.push_back(v.text);
      // Taking the address of the first character gives the writable pointer the record wants; for
      // an empty text it points at the closing zero.
      strs.push_back({k->key, &texts.back()[0]});
    }
  }
  WEB_S_GENERAL_SAVE reply;
  QMW_DATA_ListInit(&reply.int_params);
  QMW_DATA_ListInit(&reply.string_params);
  // Sized for all entries at once, because linked nodes must not move. The element arrays are
  // complete by now, so the addresses taken below stay valid.
  std::vector<QMW_DATA_S_LIST_NODE> nodes(ints.size() + strs.size());
  size_t n = 0;
  for (auto& e : ints) QMW_DATA_ListAppend(&reply.int_params, &nodes[n++], &e);
  for (auto& e : strs) QMW_DATA_ListAppend(&reply.string_params, &nodes[n++], &e);
  WEB_SendRecord(conn, &s_stSaveDes, &reply);
}

// Saves every element of a list in order; the first failure is printed and
// answered with code (false).
namespace {

// The save callable hides whether the element carries a number or a text; the element type only
// needs a key member for the message.
template <typename T, typename Save>
bool SaveList(u32 conn, QMW_DATA_S_LIST* list, Save save, u32 code, const char* handle) {
  for (const T* e : Elements<T>(list)) {
    const u32 rc = save(e);
    // Stops at the first failure without undoing anything: if the third of five elements fails,
    // the first two stay saved and the last two are not tried.
    if (rc != 0) {
      std::printf("[WEBCgiGeneralSaveCallback] error: %s err, ulRet:%d key:%s\r\n", handle, static_cast<int>(rc),
                  e->key != nullptr ? e->key : "");
      WEB_SendErrCode(conn, code);
      return false;
    }
  }
  return true;
}

}  // namespace

// Numbers are saved before texts, whatever their order in the request, and a failed number skips
// the texts. The order matters for linked settings: with "display_mode" 1 and "ldc_switch" "on" in
// one request, SLdc runs after the mode was stored and keeps the correction off.
void WEBCgiGeneralSaveCallback(u32 conn) {
  WEB_BodyRecord request(&s_stSaveDes);
  if (!request.Read(conn)) return;
  auto* save = const_cast<WEB_S_GENERAL_SAVE*>(request.Get<WEB_S_GENERAL_SAVE>());
  // SaveList has already sent the error reply when it returns false, so this path must leave
  // without a second answer.
  if (!SaveList<WEB_S_GENERAL_INT_ARRAY>(
          conn, &save->int_params, [](const WEB_S_GENERAL_INT_ARRAY* e) { return SaveInt(e->key, e->value); },
          WEB_E_ERR_SAVE_INT, "WEBGeneralSaveIntHandle") ||
      !SaveList<WEB_S_GENERAL_STRING_ARRAY>(
          conn, &save->string_params, [](const WEB_S_GENERAL_STRING_ARRAY* e) { return SaveText(e->key, e->value); },
          WEB_E_ERR_SAVE_STR, "WEBGeneralSaveStrHandle"))
    return;
  // Two empty lists also arrive here and count as success.
  std::printf("[WEBCgiGeneralSaveCallback] success!\n");
  WEB_SendSuccessResponse(conn, nullptr);
}
