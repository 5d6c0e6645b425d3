// The public query/update calls of the parameter bus and the handling of
// one message of the CFGPVD task.
#include "datm/datm_provider.h"

#include <cstdio>

#include "datm/datm_packet.h"
#include "datm/datm_trace.h"

#define PROVIDER_TRACE(level, ...) DATM_TRACE(DATM_MOD_PROVIDER, (level), __VA_ARGS__)

namespace {

// Builds a content from the arrays, submits it and frees it. Result 0, or the
// submission's code in *busResult and 0x170005 / 0x170009.
u32 Request(u32 operType, u32 n, const u32 ids[], void* values[], const u32 lengths[], u32* busResult) {
  *busResult = 0;
  if (n > 0 && (!ids || !values || !lengths)) {
    *busResult = CONTENT_ERR;
    return DATM_ERR_REQUEST_FAIL;
  }
  ContentValue* content = nullptr;
  if (CONTENT_ValueCreate(&content) != 0) return DATM_ERR_CONTENT_CREATE;
  u32 rc = 0;
  for (u32 i = 0; i < n && rc == 0; ++i) rc = CONTENT_ValuePut(content, ids[i], values[i], lengths[i]);
  // A value that could not be put must not be skipped silently: the request
  // would report success for an id it never sent.
  if (rc == 0) rc = operType == DATM_OPER_UPDATE ? CONTENT_ProviderUpdate(content) : CONTENT_ProviderQuery(content);
  CONTENT_ValueFree(content);
  *busResult = rc;
  return rc == 0 ? 0u : static_cast<u32>(DATM_ERR_REQUEST_FAIL);
}

}  // namespace

u32 DATM_UpdateProvider(u32 n, const u32 ids[], void* values[], const u32 lengths[]) {
  PROVIDER_TRACE(DATM_TRACE_DETAIL, "DC_UpdateProvider In \n");
  u32 busResult = 0;
  u32 rc = Request(DATM_OPER_UPDATE, n, ids, values, lengths, &busResult);
  if (rc == DATM_ERR_REQUEST_FAIL) PROVIDER_TRACE(DATM_TRACE_ERR, "update failed 0x%x\n", busResult);
  return rc;
}

u32 DATM_QueryProvider(u32 n, const u32 ids[], void* buffers[], const u32 lengths[]) {
  PROVIDER_TRACE(DATM_TRACE_DETAIL, "DC_QueryProvider In");
  u32 busResult = 0;
  u32 rc = Request(DATM_OPER_QUERY, n, ids, buffers, lengths, &busResult);
  if (rc == DATM_ERR_REQUEST_FAIL) std::printf("[%s]  failed = %d\n", __FUNCTION__, static_cast<int>(busResult));
  return rc;
}

void DATMCfgProviderHandleMsg(const BSP_S_MSG* msg) {
  PROVIDER_TRACE(DATM_TRACE_DETAIL, "receive devm provider msg");
  // Every message of this queue is a provider request.
  BSP_S_MSG copy = *msg;
  CONTENT_ContentProcess(&copy);
}
