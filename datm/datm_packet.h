// Parameter-bus requests: building, submitting and executing them.
//
// A request is a content (ContentValue): the caller creates it, puts one
// value per parameter id into it (the id, the address of the caller's own
// buffer and its length), submits it for a query or an update, and frees it.
// On submission the content is split into operations (OperNode), one per
// provider function that serves some of its ids, each with its values
// (DataNode) and, for an update, the observers to call afterwards (ObsNode).
// The operations are sent one after another to the provider tasks as
// synchronous messages (datm_synmsg.h); the requester waits for each. The
// first failing operation ends the request; operations run before it keep
// their effects. Providers and observers reach the values of the operation
// they are handed through CONTENT_ValueGet; the bus never copies values.
//
// All four records come from the bus's pools (datm_mem.h) and go back there
// in CONTENT_ValueFree. A content belongs to the requesting thread; while it
// is submitted, a provider task touches one operation at a time, only between
// receiving and releasing it.
#pragma once

#include "datm/datm_center.h"
#include "datm/datm_mem.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

// Operation types. The program uses only update and query; the table types
// are carried by the records but have no front-end.
enum DATM_E_OPER_TYPE : u32 {
  DATM_OPER_UPDATE = 0,
  DATM_OPER_QUERY = 1,
  DATM_OPER_TABLE_ADD = 2,
  DATM_OPER_TABLE_REMOVE = 3,
  DATM_OPER_TABLE_QUERY = 4,
  DATM_OPER_TABLE_UPDATE = 5,
  DATM_OPER_TABLE_QUERY_PAGE = 6,
  DATM_OPER_TABLE_QUERY_COUNT = 7,
  DATM_OPER_TYPE_MAX = 7,
};

// Result codes of the request engine (inside the bus) and of the pools'
// typed accessors.
enum : u32 {
  CONTENT_ERR = 2,                      // the edge code of the CONTENT_ calls
  DATM_PACKET_NULL_PTR = 0x30000001,    // null argument, or an id without provider function
  DATM_PACKET_BAD_TYPE = 0x30000004,    // invalid operation type
  DATM_PACKET_OPER_FAIL = 0x30000005,   // an operation came back with ulRet != 0
};

// One parameter value.
struct DataNode {
  DataNode* pstNext;
  u32 ulParamId;
  void* pValue;  // the caller's buffer: source of an update, destination of a query
  u32 ulLen;     // its length in bytes
};

// One observer attached to an operation.
struct ObsNode {
  ObsNode* pstNext;
  DATM_PF_OBSERVER pfnObserver;
};

// The argument words of an operation: pHandle is the operation's own
// address, the argument of its provider function; the others serve the
// table types only.
struct DATM_S_OPER_ARGS {
  UPTR pHandle;
  UPTR aulArg[4];
};

// The part of a request that one provider function executes.
struct OperNode {
  OperNode* pstNext;
  u32 ulQID;                   // queue of the task that serves pfnProvider
  u32 enOperType;              // DATM_E_OPER_TYPE
  DATM_PF_PROVIDER pfnProvider;
  DATM_S_OPER_ARGS stArgs;
  DataNode* pstDataList;       // in the order the ids were first put
  ObsNode* pstObsList;         // called from the head after a successful update
  u32 ulErrId;                 // set by the provider (CONTENT_ErrorPut)
  void* pErrArg;               // set by the provider; owned by the operation
  DATM_PF_FREE pfnFree;        // releases pErrArg
  u32 ulRet;                   // result of the provider function; 2 when there was none
};

// The request.
struct ContentValue {
  OperNode* pstOperList;   // empty until split; reverse creation order
  DataNode* pstDataList;   // values not yet moved into operations, newest first
  u32 ulErrId;             // of the operation that failed
  void* pErrArg;           // copy of that operation's argument (not owned)
  DATM_PF_FREE pfnFree;    // copy
  u32 ulRet;               // ulRet of the failing operation; 0 while nothing failed
};

// --- Start-up -------------------------------------------------------------

// Start-up step of the bus: DATMInitPacketModule, DATMInitCenterModule and
// DATMInitSynMsgModule in this order. A failing step prints "Root
// <step>...fail!" on standard output and the next step runs all the same.
// Always returns 0. Calling it again creates only what is missing.
u32 DATM_Init();

// The four pools of the bus and their starting block counts.
extern DATM_S_MEM* m_hMemContentValue;  // 8
extern DATM_S_MEM* m_hMemOperNode;      // 32
extern DATM_S_MEM* m_hMemDataNode;      // 128
extern DATM_S_MEM* m_hMemObsNode;       // 64

// Creates the pools still missing, in the order ContentValue, OperNode,
// DataNode, ObsNode; at the first failure prints "\nERROR: create <pool> mem
// fail!(Ret=0x%x)\n" and returns that pool's result. Returns 0 when all four
// exist.
u32 DATMInitPacketModule();

// Typed pool accessors: a Get fills *record (not cleared), a Put returns it.
// 0x30000001 for a null argument; a Get passes the pool's failure on, a Put
// gives a non-zero result when the pool refuses.
u32 DATMMemGetContentValue(ContentValue** record);
u32 DATMMemPutContentValue(ContentValue* record);
u32 DATMMemGetOperNode(OperNode** record);
u32 DATMMemPutOperNode(OperNode* record);
u32 DATMMemGetDataNode(DataNode** record);
u32 DATMMemPutDataNode(DataNode* record);
u32 DATMMemGetObsNode(ObsNode** record);
u32 DATMMemPutObsNode(ObsNode* record);

// --- Registration (start-up of the provider and observer components) ------

// Registers funcs with queueIndex for every id, from the last to the first.
// The first failure ends the loop (the ids after it stay registered), is
// printed through the trace print and gives 2. count 0 gives 0; null ids
// (with count > 0) or funcs give 2.
u32 CONTENT_ProviderRegister(u32 queueIndex, const u32 ids[], u32 count, const DATM_S_PROVIDER_FUNC* funcs);

// Adds observer for every id, from the last to the first; the first failure
// ends the loop and gives 2. A null observer gives 2.
u32 CONTENT_ObserverRegister(const u32 ids[], u32 count, DATM_PF_OBSERVER observer);

// --- Building a request (requesting thread) --------------------------------

// A new, cleared content into *content. Returns 0, or 2 (null argument, or no
// block could be had).
u32 CONTENT_ValueCreate(ContentValue** content);

// Adds the value of paramId (the buffer stays the caller's and must live
// until the submission returns), or replaces the buffer and length of the
// id's value already put. The length is not checked. Returns 0, or 2 for a
// null content or value or when no block could be had (content unchanged).
u32 CONTENT_ValuePut(ContentValue* content, u32 paramId, void* value, u32 len);

// Submits the content as an update (query) and returns when the last
// operation sent has been executed. Returns 0 when every operation
// succeeded; otherwise the failing provider's own code (also in the
// content's ulRet), or 2 for any failure without one (null content, an id
// without provider, no memory, a send that failed).
u32 CONTENT_ProviderUpdate(ContentValue* content);
u32 CONTENT_ProviderQuery(ContentValue* content);

// The content's ulErrId.
u32 CONTENT_ErrorGet(ContentValue* content, u32* errId);
// The first non-null error argument among the content's operations, in list
// order; *errArg is left as it was when none has one. Returns 0 or 2.
u32 CONTENT_ErrorInfoGet(ContentValue* content, void** errArg);

// Returns the content and all its nodes to their pools and releases the
// operations' error arguments; complete in every state (never submitted,
// split halfway, dispatched). Returns 0, or 2 for a null content.
u32 CONTENT_ValueFree(ContentValue* content);

// --- Inside a provider or an observer (provider task) ----------------------

// The buffer address and length of paramId's value in the operation.
// Returns 0; 1 when the operation holds no value for the id (*value and *len
// are then 0); 2 for a null argument.
u32 CONTENT_ValueGet(OperNode* oper, u32 paramId, void** value, u32* len);
// Sets the operation's error id. Returns 0 or 2.
u32 CONTENT_ErrorPut(OperNode* oper, u32 errId);
// Attaches an error argument with its release function, releasing the one
// the operation carried first. The operation owns it from now on and
// releases it when the content is freed. Returns 0, or 2 for a null oper or
// release function (the argument stays the caller's).
u32 CONTENT_ErrorInfoPut(OperNode* oper, void* errArg, DATM_PF_FREE release);

// Executes the operation carried by a received CONTENT_MSG_PROVIDER message
// on the provider task (provider function, then after a successful update
// the observers) and releases the waiting requester. The message's parameter
// 1 is replaced by the operation. A failing provider reaches the requester
// through the operation's ulRet. Returns 0, or 2 when the message, its handle
// or its semaphore is missing (nobody is released) or the release fails.
u32 CONTENT_ContentProcess(BSP_S_MSG* msg);

// --- Steps of the engine, named as the trace names them --------------------

// Split and dispatch (submission).
u32 DATMContentCreateOperAndDispatchData(u32 operType, ContentValue* content);
// Places one value (the head of the content's own list) into its operation
// and attaches its observers. The value leaves the content's list the moment
// it is linked into an operation.
u32 DATMContentCreateOperNode(u32 operType, DataNode* value, ContentValue* content);
// Linear searches from the head; the first match or null in *found.
// 0x30000001 for a null owner or result pointer (or null function).
u32 DATMContentFindOperNode(ContentValue* content, DATM_PF_PROVIDER provider, OperNode** found);
u32 DATMOperFindDataNode(OperNode* oper, u32 paramId, DataNode** found);
u32 DATMOperFindObsNode(OperNode* oper, DATM_PF_OBSERVER observer, ObsNode** found);
u32 DATMContentFindDataNode(ContentValue* content, u32 paramId, DataNode** found);
// Sends the operations in list order and stops at the first failure.
u32 DATMContentDispatchMsg(ContentValue* content);
// Execution on the provider task.
u32 DATMOperProcess(OperNode* oper);
u32 DATMOperProcessUpdate(OperNode* oper);
u32 DATMOperProcessQuery(OperNode* oper);

// Writes the diagnostic dump of a content through the trace print (the
// dispatch does so when the Packet mask has bit 4).
void DATMContentDump(const ContentValue* content);
