// The front door of the parameter bus and the task that serves the
// configuration providers.
//
// Components read and change parameters with DATM_QueryProvider and
// DATM_UpdateProvider, naming parameter ids with value buffers. The bus
// splits the request per provider function and hands each part, as a
// synchronous message, to the provider's task; the caller blocks until every
// part has run (and, for an update, the observers of its parameters). Every
// configuration parameter is served by the task CFGPVD (queue 5).
//
// Never call these from a provider, apply, get or observer function: the
// provider task would wait for an operation only it can execute.
#pragma once

#include "datm/datm_entry.h"
#include "runtime/bsp_types.h"

// Result codes of the parameter bus's public calls and its providers
// (DATM_E_ERR; 0 is success). Callers of the public calls see only 0,
// 0x170005 and 0x170009.
enum DATM_E_ERR : u32 {
  DATM_ERR_NO_MEMORY = 0x170002,
  DATM_ERR_CONTENT_CREATE = 0x170005,  // request container not created
  DATM_ERR_REQUEST_FAIL = 0x170009,    // the bus or a provider failed
  DATM_ERR_PARAM_INVALID = 0x17000e,
  DATM_ERR_TYPE_REFUSED = 0x170041,
  DATM_ERR_LEN_INVALID = 0x170042,
  DATM_ERR_BELOW_MIN = 0x170043,
  DATM_ERR_ABOVE_MAX = 0x170044,
  DATM_ERR_UNCHANGED = 0x7fffffff,     // apply functions: accepted, nothing to save
};

// Sets parameter ids[i] to the lengths[i] bytes at values[i], for i < n.
// Returns 0 when every provider accepted its part, 0x170005 when the request
// could not be created, 0x170009 when a value could not be put into it (a
// null array or value, no memory: nothing is sent then), or when the bus or
// a provider failed (parts dispatched before the failing one stay applied).
// Blocks until done; any task but the provider's own.
u32 DATM_UpdateProvider(u32 n, const u32 ids[], void* values[], const u32 lengths[]);

// Asks for the values of ids[i] in buffers[i] of lengths[i] bytes; the
// provider task writes straight into the buffers. Results as for
// DATM_UpdateProvider ("[DATM_QueryProvider]  failed = %d\n" on standard
// output for a failure of the bus).
u32 DATM_QueryProvider(u32 n, const u32 ids[], void* buffers[], const u32 lengths[]);

// One message of queue 5: traces "receive devm provider msg" and executes
// it as a provider request (CONTENT_ContentProcess).
void DATMCfgProviderHandleMsg(const BSP_S_MSG* msg);
