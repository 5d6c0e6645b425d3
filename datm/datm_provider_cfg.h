// The configuration providers, served by the task CFGPVD (queue 5).
//
// Five providers serve every configuration parameter from the registry:
// Web (ids 2 to 24), Media (27 to 64), Storager (67), Devm (none) and
// Syscfg (72 to 88). A query copies a value out of its backing field or asks
// the row's get function; an update checks each value, lets the row's apply
// function act, stores it, and saves the configuration file once when a
// persistent value now differs from what was stored (an unchanged value
// causes no rewrite). An update that fails part-way puts back every
// field it (or an apply function) had changed, so no refused value is left
// for a later save to write. Provider functions run only on CFGPVD and never
// make bus requests of their own.
#pragma once

#include "datm/datm_packet.h"
#include "runtime/bsp_types.h"

enum : u32 { DATM_CFGPVD_QUEUE = 5 };

// First step of task CFGPVD: registers the Web, Media, Storager, Devm and
// Syscfg providers on queue 5, in that order (results not checked).
void DATM_CfgProviderRegisterAll();

// Each builds its id list in a heap block and registers the pair
// {query, update} for it on queue 5. 0; 0x170002 when the block cannot be
// had; 2 when the registration fails.
u32 DATMRegisterWebProvider();
u32 DATMRegisterMediaProvider();
u32 DATMRegisterStoragerProvider();
u32 DATMRegisterDevmProvider();
u32 DATMRegisterSyscfgProvider();

// The provider functions of the five providers.
u32 DATMWebProviderQuery(OperNode* oper);
u32 DATMWebProviderUpdate(OperNode* oper);
u32 DATMMediaProviderQuery(OperNode* oper);
u32 DATMMediaProviderUpdate(OperNode* oper);
u32 DATMStoragerProviderQuery(OperNode* oper);
u32 DATMStoragerProviderUpdate(OperNode* oper);
u32 DATMDevmProviderQuery(OperNode* oper);
u32 DATMDevmProviderUpdate(OperNode* oper);
u32 DATMSyscfgProviderQuery(OperNode* oper);
u32 DATMSyscfgProviderUpdate(OperNode* oper);

// Serves the operation's values of the rows with ids in [first, last], in
// table order. A query writes each value into the caller's buffer (which
// must hold size x count bytes: 0x17000e otherwise) or returns the get
// function's failure. An update returns 0, 0x17000e for a null value, the
// check's or the apply function's failure (with an error record {code, id}
// on the operation), or 0x170010 when the save after a change failed.
// Ids without a row are left alone and do not fail.
u32 DATMQuery(OperNode* oper, u32 first, u32 last);
u32 DATMUpdate(OperNode* oper, u32 first, u32 last);

// Attaches the 8-byte record {code, id} to the operation (released with it
// by DATM_ContentFreeError). 0, or 0x170002 when no memory; when the
// operation does not take it the record is freed and the result is 0.
u32 DATMPutErrorInfo(OperNode* oper, u32 code, u32 id);
