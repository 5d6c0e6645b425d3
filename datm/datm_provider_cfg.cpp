// The configuration providers and the CFGPVD task.
#include "datm/datm_provider_cfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datm/datm_center.h"
#include "datm/datm_param.h"
#include "datm/datm_trace.h"
#include "runtime/bsp_word.h"
#include "sysm/sysm_cfgfile.h"

namespace {

// The id range each provider serves.
constexpr u32 kWebFirst = 2, kWebLast = 24;
constexpr u32 kMediaFirst = 27, kMediaLast = 64;
constexpr u32 kStoragerFirst = 67, kStoragerLast = 67;
// As first lies above last, every id fails the range test in DATMQuery and DATMUpdate, so the Devm
// functions skip all rows and return 0.
constexpr u32 kDevmFirst = 70, kDevmLast = 69;  // empty
constexpr u32 kSyscfgFirst = 72, kSyscfgLast = 88;

// Allocated with malloc by DATMPutErrorInfo, so the free function handed over with it can release
// it long after the provider function has returned.
struct ErrorRecord {
  u32 ulCode;
  u32 ulParamId;
};
static_assert(sizeof(ErrorRecord) == 8, "8-byte error record");

// Field contents saved before an update changes them.
struct Saved {
  void* field;
  std::vector<u8> bytes;
};

// Puts the fields back newest first. If two rows share a field that went from 1 to 2 to 3, the
// second snapshot holds 2 and the first holds 1; only the reverse order ends at 1. It writes
// backing fields only and calls no apply function.
void Restore(std::vector<Saved>& saved) {
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) BSP_CopyWords(it->field, it->bytes.data(), it->bytes.size());
  saved.clear();
}

// Whole field in bytes: 4-byte elements with a count of 6 give 24. The query's size check, the
// snapshot and the comparison all use it, so they cover the same bytes.
u32 FieldBytes(const DATM_S_PROVIDER_ENTRY& row) { return row.ulSize * row.ulCount; }

u32 Register(const DATM_S_PROVIDER_FUNC& pair, u32 first, u32 last) {
  // Both ends are included: 2 to 24 gives 23 ids and 67 to 67 gives 1. The empty range 70 to 69
  // gives 0.
  u32 count = last >= first ? last - first + 1 : 0;
  // Holds at least one element so that data() points at real storage even for an empty range; the
  // count passed on is still 0.
  std::vector<u32> ids(count ? count : 1, 0);
  for (u32 i = 0; i < count; ++i) ids[i] = first + i;
  u32 rc = CONTENT_ProviderRegister(DATM_CFGPVD_QUEUE, ids.data(), count, &pair);
  if (rc != 0) DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_ERR, "register provider failed %d", static_cast<int>(rc));
  return rc;
}

}  // namespace

u32 DATMPutErrorInfo(OperNode* oper, u32 code, u32 id) {
  ErrorRecord* rec = static_cast<ErrorRecord*>(std::malloc(sizeof(ErrorRecord)));
  if (!rec) return DATM_ERR_NO_MEMORY;
  rec->ulCode = code;
  rec->ulParamId = id;
  // From a zero result on, the operation owns the record. If it refuses, this function still owns
  // it and must free it, or it would leak.
  if (CONTENT_ErrorInfoPut(oper, rec, DATM_ContentFreeError) != 0) std::free(rec);
  return 0;
}

// Walks the table rather than the request, which is why an id without a row goes unnoticed.
// Buffers filled before a failing row keep their new contents; nothing is undone.
u32 DATMQuery(OperNode* oper, u32 first, u32 last) {
  DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "DATMQuery In");
  const DATM_S_PROVIDER_ENTRY* table = DATM_GetProviderTable();
  for (u32 r = 0; r < DATM_GetProviderNum(); ++r) {
    const DATM_S_PROVIDER_ENTRY& row = table[r];
    if (row.ulId < first || row.ulId > last) continue;
    void* buffer = nullptr;
    u32 len = 0;
    // A failed lookup is read as "this id was not asked for", so the row is skipped and the query
    // goes on.
    if (CONTENT_ValueGet(oper, row.ulId, &buffer, &len) != 0) continue;
    DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "query paraName:%s  FieldID:%d", row.szKey,
               static_cast<int>(row.ulId));
    if (!row.pfGet) {
      // The buffer may be larger than the field but not smaller. A row of size 4 and count 2 needs
      // 8 bytes: a length of 6 is refused, while with 16 only the first 8 are written.
      if (!buffer || FieldBytes(row) > len) {
        DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_ERR, "para invlide");
        return DATM_ERR_PARAM_INVALID;
      }
      BSP_CopyWords(buffer, row.pvAddress, FieldBytes(row));
      DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "  query para %s sucess", row.szKey);
      continue;
    }
    // Tested before the get function runs, because that function receives only the pointer and
    // cannot know how much room there is.
    if (!buffer || FieldBytes(row) > len) {
      DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_ERR, "para invalid");
      return DATM_ERR_PARAM_INVALID;
    }
    u32 rc = row.pfGet(buffer);
    if (rc != 0) {
      DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_ERR, "GetValue failed");
      return rc;
    }
    DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "query para %s sucess", row.szKey);
  }
  DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "DATMQuery Out");
  return 0;
}

// Works row by row: check, snapshot, apply, store. The file is saved once after the last row, so
// it sees all new values together. Every failing exit after the first snapshot goes through
// Restore, and a new exit must do the same.
u32 DATMUpdate(OperNode* oper, u32 first, u32 last) {
  DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "DATMUpdateBackup in");
  const DATM_S_PROVIDER_ENTRY* table = DATM_GetProviderTable();
  std::vector<Saved> saved;
  bool changed = false;
  for (u32 r = 0; r < DATM_GetProviderNum(); ++r) {
    const DATM_S_PROVIDER_ENTRY& row = table[r];
    if (row.ulId < first || row.ulId > last) continue;
    void* value = nullptr;
    u32 len = 0;
    if (CONTENT_ValueGet(oper, row.ulId, &value, &len) != 0) continue;
    // Stands as the result for a null value; for any other value the check overwrites it.
    u32 rc = DATM_ERR_PARAM_INVALID;
    if (!value) {
      std::printf("check value failed\n");
    } else if ((rc = DATMCheckValue(&row, value, len)) != 0) {
      std::printf("check value failed errid=0x%x\n", rc);
    }
    if (rc != 0) {
      // The record's own result is ignored: if it cannot be attached, the caller still gets the
      // original failure code.
      DATMPutErrorInfo(oper, rc, row.ulId);
      Restore(saved);
      return rc;
    }
    // Keep the field as it was, in case a later row (or this row's apply
    // function) refuses.
    saved.push_back(Saved{row.pvAddress, std::vector<u8>(FieldBytes(row))});
    // Must come before the apply function, which may write the field itself; a later copy would
    // save the new value as the old one.
    BSP_CopyWords(saved.back().bytes.data(), row.pvAddress, FieldBytes(row));
    // A nonzero ulVolatile means the value is stored in memory but does not cause a save.
    bool save = row.ulVolatile == 0;
    if (row.pfApply) {
      DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "start verify para %s", row.szKey);
      rc = row.pfApply(value);
      if (rc == DATM_ERR_UNCHANGED) {
        DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "verify value success, donnot save config");
        // Only the save is dropped; the value is still copied into the field below.
        save = false;
      } else if (rc != 0) {
        DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_ERR, "verify value failed 0x%x", rc);
        DATMPutErrorInfo(oper, rc, row.ulId);
        Restore(saved);
        return rc;
      } else {
        DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "pfn value sucess");
      }
    }
    BSP_CopyWords(row.pvAddress, value, len);
    // Only a value that differs from what was stored is worth a rewrite.
    if (save && !changed) {
      // Reads the field back instead of comparing with value, because value holds len bytes while
      // the snapshot covers the whole field.
      std::vector<u8> stored(FieldBytes(row));
      BSP_CopyWords(stored.data(), row.pvAddress, FieldBytes(row));
      changed = stored != saved.back().bytes;
    }
  }
  if (changed && SYSM_SaveSysConfig() != 0) {
    // Not on the flash: the caller is told, and nothing of this update stays
    // for a later save to write.
    DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_ERR, "save config failed");
    Restore(saved);
    return DATM_ERR_SAVE_FAIL;
  }
  DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_DETAIL, "DATMUpdateBackup out");
  return 0;
}

u32 DATMWebProviderQuery(OperNode* oper) { return DATMQuery(oper, kWebFirst, kWebLast); }
u32 DATMWebProviderUpdate(OperNode* oper) { return DATMUpdate(oper, kWebFirst, kWebLast); }
u32 DATMMediaProviderQuery(OperNode* oper) { return DATMQuery(oper, kMediaFirst, kMediaLast); }
u32 DATMMediaProviderUpdate(OperNode* oper) { return DATMUpdate(oper, kMediaFirst, kMediaLast); }
u32 DATMStoragerProviderQuery(OperNode* oper) { return DATMQuery(oper, kStoragerFirst, kStoragerLast); }
u32 DATMStoragerProviderUpdate(OperNode* oper) { return DATMUpdate(oper, kStoragerFirst, kStoragerLast); }
u32 DATMDevmProviderQuery(OperNode* oper) { return DATMQuery(oper, kDevmFirst, kDevmLast); }
u32 DATMDevmProviderUpdate(OperNode* oper) { return DATMUpdate(oper, kDevmFirst, kDevmLast); }
u32 DATMSyscfgProviderQuery(OperNode* oper) { return DATMQuery(oper, kSyscfgFirst, kSyscfgLast); }
u32 DATMSyscfgProviderUpdate(OperNode* oper) { return DATMUpdate(oper, kSyscfgFirst, kSyscfgLast); }

u32 DATMRegisterWebProvider() {
  // Static, so the pair whose address goes to the registration outlives this call. The other four
  // register functions do the same.
  static const DATM_S_PROVIDER_FUNC pair = {DATMWebProviderQuery, DATMWebProviderUpdate};
  return Register(pair, kWebFirst, kWebLast);
}

u32 DATMRegisterMediaProvider() {
  static const DATM_S_PROVIDER_FUNC pair = {DATMMediaProviderQuery, DATMMediaProviderUpdate};
  return Register(pair, kMediaFirst, kMediaLast);
}

u32 DATMRegisterStoragerProvider() {
  static const DATM_S_PROVIDER_FUNC pair = {DATMStoragerProviderQuery, DATMStoragerProviderUpdate};
  return Register(pair, kStoragerFirst, kStoragerLast);
}

u32 DATMRegisterDevmProvider() {
  static const DATM_S_PROVIDER_FUNC pair = {DATMDevmProviderQuery, DATMDevmProviderUpdate};
  return Register(pair, kDevmFirst, kDevmLast);
}

u32 DATMRegisterSyscfgProvider() {
  static const DATM_S_PROVIDER_FUNC pair = {DATMSyscfgProviderQuery, DATMSyscfgProviderUpdate};
  return Register(pair, kSyscfgFirst, kSyscfgLast);
}

void DATM_CfgProviderRegisterAll() {
  DATMRegisterWebProvider();
  DATMRegisterMediaProvider();
  DATMRegisterStoragerProvider();
  DATMRegisterDevmProvider();
  DATMRegisterSyscfgProvider();
}
