// Provider and observer registry of the parameter bus.
//
// For each parameter id 0..100 the registry holds the queue index of the
// task that serves it, its query and update functions, and the observers that
// want to hear of its changes. Four table slots hold providers of row sets
// (add, remove, update, count, query, page) and their observers; the bus
// supports them, though no component of the program registers a table.
// Providers register through CONTENT_ProviderRegister and observers through
// CONTENT_ObserverRegister (datm_packet.h); the request split reads the
// registry one slot or entry at a time. Nothing is ever unregistered.
#pragma once

#include <semaphore.h>

#include "runtime/bsp_types.h"

struct OperNode;

// A provider function (query, update, or a table operation) and an observer:
// both are handed the operation and return 0 or their own error code (an
// observer's result is ignored).
typedef u32 (*DATM_PF_PROVIDER)(OperNode* oper);
typedef u32 (*DATM_PF_OBSERVER)(OperNode* oper);
// Releases an error argument a provider attached to an operation.
typedef void (*DATM_PF_FREE)(void* errArg);

// The pair a provider registers for its ids.
struct DATM_S_PROVIDER_FUNC {
  DATM_PF_PROVIDER pfnQuery;
  DATM_PF_PROVIDER pfnUpdate;
};

enum : u32 {
  DATM_PARAM_SLOTS = 101,  // parameter ids 0..100
  DATM_TABLE_SLOTS = 4,
};

// Result codes of the registry.
enum : u32 {
  DATM_CENTER_NULL_PTR = 0x20000001,    // null argument or registry not created
  DATM_CENTER_INVALID_ID = 0x20000004,  // parameter id >= 101 or table >= 4
  DATM_CENTER_NO_MEMORY = 0x20000005,
  DATM_CENTER_SEM_FAIL = 0x20000006,
};

// One registered observer of a parameter; entries are never freed, so an
// entry read under the registry's semaphore stays valid afterwards.
struct DATM_S_OBS_ENTRY {
  DATM_S_OBS_ENTRY* pstNext;
  DATM_PF_OBSERVER pfnObserver;
};

// One slot per parameter id; null functions: no provider.
struct RegInfo {
  u32 ulQID;
  DATM_PF_PROVIDER pfnQuery;
  DATM_PF_PROVIDER pfnUpdate;
  DATM_S_OBS_ENTRY* pstObsList;  // newest registration first
};

// One table observer: its add, remove and update functions.
struct DATM_S_TABLE_OBS_ENTRY {
  DATM_S_TABLE_OBS_ENTRY* pstNext;
  DATM_PF_OBSERVER pfnAdd;
  DATM_PF_OBSERVER pfnRemove;
  DATM_PF_OBSERVER pfnUpdate;
};

// One table slot.
struct TableRegInfo {
  u32 ulQID;
  DATM_PF_PROVIDER pfnAdd;
  DATM_PF_PROVIDER pfnRemove;
  DATM_PF_PROVIDER pfnUpdate;
  DATM_PF_PROVIDER pfnQueryCount;
  DATM_PF_PROVIDER pfnQuery;
  DATM_PF_PROVIDER pfnQueryPage;
  DATM_S_TABLE_OBS_ENTRY* pstObsList;  // newest registration first
};

// The registry: the 101 slots and their semaphore, the table slots with one
// semaphore each. Null until DATMInitCenterModule.
extern RegInfo* m_pstRegInfo;
extern sem_t* m_pRegSem;
extern TableRegInfo* m_apTableRegInfo[DATM_TABLE_SLOTS];
extern sem_t* m_apTableSem[DATM_TABLE_SLOTS];

// Start-up: creates the semaphore, the 101 slots and the four table slots
// where missing (a second call changes nothing). Returns 0, 0x20000005 or
// 0x20000006 (the semaphore is then released).
u32 DATMInitCenterModule();

// Writes the queue index and both functions into the id's slot, replacing an
// earlier provider. Returns 0, 0x20000001 (null funcs, no registry) or
// 0x20000004 (id >= 101; nothing changed).
u32 DATMRegisterProvider(u32 queueIndex, u32 paramId, const DATM_S_PROVIDER_FUNC* funcs);

// Adds an observer at the head of the id's list (the same function twice is
// listed twice). Returns 0, 0x20000001, 0x20000004 or 0x20000005.
u32 DATMRegisterObserver(u32 paramId, DATM_PF_OBSERVER observer);

// The id's queue index and query (update) function; an id without a provider
// gives 0 with a null function. Returns 0, 0x20000001 or 0x20000004.
u32 DATMGetProviderQuery(u32 paramId, u32* queueIndex, DATM_PF_PROVIDER* out);
u32 DATMGetProviderUpdate(u32 paramId, u32* queueIndex, DATM_PF_PROVIDER* out);

// Walks the id's observers, newest registration first, one read each:
// the first entry (null when none), the next entry, the entry's function.
u32 DATMGetObserversFirst(u32 paramId, DATM_S_OBS_ENTRY** first);
u32 DATMGetObserversNext(DATM_S_OBS_ENTRY* current, DATM_S_OBS_ENTRY** next);
u32 DATMGetObserverUpdate(DATM_S_OBS_ENTRY* current, DATM_PF_OBSERVER* out);

// Creates a table's semaphore and cleared slot where missing.
// Returns 0, 0x20000004, 0x20000005 or 0x20000006.
u32 DATMInitTableRegInfo(u32 table);

// Table slots: register (replacing) the six functions, add a table observer,
// read one function, walk the table observers. Same codes as above.
u32 DATMTableRegisterProvider(u32 table, u32 queueIndex, DATM_PF_PROVIDER add, DATM_PF_PROVIDER remove,
                              DATM_PF_PROVIDER update, DATM_PF_PROVIDER queryCount, DATM_PF_PROVIDER query,
                              DATM_PF_PROVIDER queryPage);
u32 DATMTableRegisterObserver(u32 table, DATM_PF_OBSERVER add, DATM_PF_OBSERVER remove, DATM_PF_OBSERVER update);
u32 DATMGetTableProviderAdd(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out);
u32 DATMGetTableProviderRemove(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out);
u32 DATMGetTableProviderUpdate(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out);
u32 DATMGetTableProviderQuery(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out);
u32 DATMGetTableProviderQueryCount(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out);
u32 DATMGetTableProviderQueryPage(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out);
u32 DATMGetTableObserverFirst(u32 table, DATM_S_TABLE_OBS_ENTRY** first);
u32 DATMGetTableObserverNext(u32 table, DATM_S_TABLE_OBS_ENTRY* current, DATM_S_TABLE_OBS_ENTRY** next);
u32 DATMGetTableObserverAdd(u32 table, DATM_S_TABLE_OBS_ENTRY* current, DATM_PF_OBSERVER* out);
u32 DATMGetTableObserverRemove(u32 table, DATM_S_TABLE_OBS_ENTRY* current, DATM_PF_OBSERVER* out);
u32 DATMGetTableObserverUpdate(u32 table, DATM_S_TABLE_OBS_ENTRY* current, DATM_PF_OBSERVER* out);

// Inside an observer or provider: copies length bytes of the value the
// operation carries for paramId into destination. Returns 0; 1 when the
// operation holds no value for the id (or an argument is null); 17 when the
// stored value is shorter than length.
u32 DATM_GetObserverValue(OperNode* oper, u32 paramId, void* destination, u32 length);

// Release functions for heap error records attached to an operation: free
// the record when not null.
void DATMFreeContentError(void* record);
void DATM_ContentFreeError(void* record);

// Empties every slot and frees the observer entries, leaving the registry
// as DATMInitCenterModule made it. Tests only, with no request running.
void DATMClearRegistry();
