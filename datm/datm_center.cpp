// Provider and observer registry: 101 parameter slots under one semaphore,
// four table slots with a semaphore each.
#include "datm/datm_center.h"

#include <cstdlib>
#include <cstring>

#include "datm/datm_packet.h"
#include "datm/datm_sem.h"
#include "datm/datm_trace.h"

// Stores who serves and who watches each parameter and table, and hands this out one piece at a
// time. DATMInitCenterModule must run first: until then these pointers are null and the checks
// refuse the calls. Registration writes a slot or links a new list entry under the slot's
// semaphore, and the getters copy a queue index, function or entry pointer out under the same one.
// Callers therefore invoke the functions they get with no registry semaphore held, and a walk over
// observers takes and releases it at every step.
RegInfo* m_pstRegInfo = nullptr;
sem_t* m_pRegSem = nullptr;
TableRegInfo* m_apTableRegInfo[DATM_TABLE_SLOTS] = {};
sem_t* m_apTableSem[DATM_TABLE_SLOTS] = {};

#define CENTER_ERR(...) DATM_TRACE(DATM_MOD_CENTER, DATM_TRACE_ERR, __VA_ARGS__)

namespace {

// Checks that the registry exists and the id is in range; traces the refusal.
u32 CheckSlot(u32 paramId) {
  // Tested ahead of the id, so without a registry even an id out of range gives
  // DATM_CENTER_NULL_PTR.
  if (!m_pstRegInfo || !m_pRegSem) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  if (paramId >= DATM_PARAM_SLOTS) {
    CENTER_ERR("check param id");
    return DATM_CENTER_INVALID_ID;
  }
  return 0;
}

u32 CheckTable(u32 table) {
  // The range test has to come first here, because the next test uses the table number to index
  // both pointer arrays.
  if (table >= DATM_TABLE_SLOTS) {
    CENTER_ERR("check table id");
    return DATM_CENTER_INVALID_ID;
  }
  if (!m_apTableRegInfo[table] || !m_apTableSem[table]) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  return 0;
}

// Makes a semaphore of value 1 into *out. 0, 0x20000005 or 0x20000006.
u32 NewSem(sem_t** out) {
  auto* sem = static_cast<sem_t*>(std::malloc(sizeof(sem_t)));
  if (!sem) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NO_MEMORY;
  }
  // The value 1 lets one holder in at a time. The caller's pointer is set only after this
  // succeeds, so after a failure it stays null and a later initialisation tries again.
  if (!DATMSemInit(sem, 1)) {
    CENTER_ERR("sem init fail");
    std::free(sem);
    return DATM_CENTER_SEM_FAIL;
  }
  *out = sem;
  return 0;
}

// Shared by the query and update getters, with the flag choosing the function. Queue index and
// function are read under one hold of the semaphore, so the pair comes from the same registration
// even if a provider is being replaced.
u32 GetProvider(u32 paramId, u32* queueIndex, DATM_PF_PROVIDER* out, bool update) {
  if (u32 rc = CheckSlot(paramId)) return rc;
  if (!queueIndex || !out) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  DATMSemLock lock(m_pRegSem);
  const RegInfo& slot = m_pstRegInfo[paramId];
  *queueIndex = slot.ulQID;
  *out = update ? slot.pfnUpdate : slot.pfnQuery;
  return 0;
}

// Reads one function of a table slot.
u32 GetTableFunc(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out, DATM_PF_PROVIDER TableRegInfo::*field) {
  // The member pointer names the function to read, so the six table getters differ only in that
  // argument; &TableRegInfo::pfnAdd, for example, reads the slot's add function.
  if (u32 rc = CheckTable(table)) return rc;
  if (!queueIndex || !out) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  DATMSemLock lock(m_apTableSem[table]);
  *queueIndex = m_apTableRegInfo[table]->ulQID;
  *out = m_apTableRegInfo[table]->*field;
  return 0;
}

u32 GetTableObsFunc(u32 table, DATM_S_TABLE_OBS_ENTRY* current, DATM_PF_OBSERVER* out,
                    DATM_PF_OBSERVER DATM_S_TABLE_OBS_ENTRY::*field) {
  // The table serves only to choose the semaphore. An entry does not record its table, so the
  // caller must pass the one whose list the entry came from.
  if (u32 rc = CheckTable(table)) return rc;
  if (!current || !out) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  DATMSemLock lock(m_apTableSem[table]);
  *out = current->*field;
  return 0;
}

}  // namespace

u32 DATMInitCenterModule() {
  // Each object is made only where it is missing, so a call after a failed one goes on from where
  // that stopped. If the slots cannot be allocated the semaphore stays, and CheckSlot keeps
  // refusing because the registry is still null.
  if (!m_pRegSem) {
    if (u32 rc = NewSem(&m_pRegSem)) return rc;
  }
  if (!m_pstRegInfo) {
    // Zeroed memory is already a valid empty registry: null functions mean no provider and a null
    // list head means no observers.
    m_pstRegInfo = static_cast<RegInfo*>(std::calloc(DATM_PARAM_SLOTS, sizeof(RegInfo)));
    if (!m_pstRegInfo) {
      CENTER_ERR("addr is null!!");
      return DATM_CENTER_NO_MEMORY;
    }
  }
  // The results are not passed on: a table slot that could not be made stays null, CheckTable
  // refuses it, and the parameters work without it.
  for (u32 t = 0; t < DATM_TABLE_SLOTS; ++t) DATMInitTableRegInfo(t);
  return 0;
}

u32 DATMRegisterProvider(u32 queueIndex, u32 paramId, const DATM_S_PROVIDER_FUNC* funcs) {
  if (u32 rc = CheckSlot(paramId)) return rc;
  if (!funcs) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  DATMSemLock lock(m_pRegSem);
  // The observer list is left alone, so observers registered before the provider, or under an
  // earlier one, stay in place. A null function in the pair is stored as it is and leaves the id
  // without that operation.
  RegInfo& slot = m_pstRegInfo[paramId];
  slot.ulQID = queueIndex;
  slot.pfnQuery = funcs->pfnQuery;
  slot.pfnUpdate = funcs->pfnUpdate;
  return 0;
}

u32 DATMRegisterObserver(u32 paramId, DATM_PF_OBSERVER observer) {
  if (u32 rc = CheckSlot(paramId)) return rc;
  // Allocated before the semaphore is taken, so it is held only for the linking, and running out
  // of memory leaves the list unchanged.
  auto* entry = static_cast<DATM_S_OBS_ENTRY*>(std::malloc(sizeof(DATM_S_OBS_ENTRY)));
  if (!entry) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NO_MEMORY;
  }
  entry->pfnObserver = observer;
  DATMSemLock lock(m_pRegSem);
  // The new entry must point at the old head before it becomes the head, or the rest of the list
  // would be lost. Registering A and then B gives the order B, A.
  entry->pstNext = m_pstRegInfo[paramId].pstObsList;
  m_pstRegInfo[paramId].pstObsList = entry;
  return 0;
}

u32 DATMGetProviderQuery(u32 paramId, u32* queueIndex, DATM_PF_PROVIDER* out) {
  return GetProvider(paramId, queueIndex, out, false);
}

u32 DATMGetProviderUpdate(u32 paramId, u32* queueIndex, DATM_PF_PROVIDER* out) {
  return GetProvider(paramId, queueIndex, out, true);
}

u32 DATMGetObserversFirst(u32 paramId, DATM_S_OBS_ENTRY** first) {
  if (u32 rc = CheckSlot(paramId)) return rc;
  if (!first) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  DATMSemLock lock(m_pRegSem);
  *first = m_pstRegInfo[paramId].pstObsList;
  return 0;
}

// Other tasks may register between two steps of a walk. New entries go in at the head and existing
// links do not change, so a walk already under way goes on undisturbed and just misses the
// newcomer.
u32 DATMGetObserversNext(DATM_S_OBS_ENTRY* current, DATM_S_OBS_ENTRY** next) {
  if (!current || !next || !m_pRegSem) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  // The entry comes by value, so the caller may pass the address of the same variable for the
  // result, as the debug dumps do. The last entry yields null, which ends the walk.
  DATMSemLock lock(m_pRegSem);
  *next = current->pstNext;
  return 0;
}

u32 DATMGetObserverUpdate(DATM_S_OBS_ENTRY* current, DATM_PF_OBSERVER* out) {
  if (!current || !out || !m_pRegSem) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  DATMSemLock lock(m_pRegSem);
  *out = current->pfnObserver;
  return 0;
}

u32 DATMInitTableRegInfo(u32 table) {
  if (table >= DATM_TABLE_SLOTS) {
    CENTER_ERR("check table id");
    return DATM_CENTER_INVALID_ID;
  }
  // Semaphore and slot are tested separately, so a repeated call adds just the one that is
  // missing. CheckTable needs both before it lets the table be used.
  if (!m_apTableSem[table]) {
    if (u32 rc = NewSem(&m_apTableSem[table])) return rc;
  }
  if (!m_apTableRegInfo[table]) {
    m_apTableRegInfo[table] = static_cast<TableRegInfo*>(std::calloc(1, sizeof(TableRegInfo)));
    if (!m_apTableRegInfo[table]) {
      CENTER_ERR("addr is null!!");
      return DATM_CENTER_NO_MEMORY;
    }
  }
  return 0;
}

u32 DATMTableRegisterProvider(u32 table, u32 queueIndex, DATM_PF_PROVIDER add, DATM_PF_PROVIDER remove,
                              DATM_PF_PROVIDER update, DATM_PF_PROVIDER queryCount, DATM_PF_PROVIDER query,
                              DATM_PF_PROVIDER queryPage) {
  if (u32 rc = CheckTable(table)) return rc;
  DATMSemLock lock(m_apTableSem[table]);
  // All six functions are replaced under one hold of the semaphore; a null argument clears the
  // earlier function instead of keeping it.
  TableRegInfo& slot = *m_apTableRegInfo[table];
  slot.ulQID = queueIndex;
  slot.pfnAdd = add;
  slot.pfnRemove = remove;
  slot.pfnUpdate = update;
  slot.pfnQueryCount = queryCount;
  slot.pfnQuery = query;
  slot.pfnQueryPage = queryPage;
  return 0;
}

u32 DATMTableRegisterObserver(u32 table, DATM_PF_OBSERVER add, DATM_PF_OBSERVER remove, DATM_PF_OBSERVER update) {
  if (u32 rc = CheckTable(table)) return rc;
  auto* entry = static_cast<DATM_S_TABLE_OBS_ENTRY*>(std::malloc(sizeof(DATM_S_TABLE_OBS_ENTRY)));
  if (!entry) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NO_MEMORY;
  }
  entry->pfnAdd = add;
  entry->pfnRemove = remove;
  entry->pfnUpdate = update;
  // Same order as for parameter observers: the entry is filled first and then linked at the head
  // under this table's own semaphore, so other tables are not held up.
  DATMSemLock lock(m_apTableSem[table]);
  entry->pstNext = m_apTableRegInfo[table]->pstObsList;
  m_apTableRegInfo[table]->pstObsList = entry;
  return 0;
}

u32 DATMGetTableProviderAdd(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out) {
  return GetTableFunc(table, queueIndex, out, &TableRegInfo::pfnAdd);
}
u32 DATMGetTableProviderRemove(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out) {
  return GetTableFunc(table, queueIndex, out, &TableRegInfo::pfnRemove);
}
u32 DATMGetTableProviderUpdate(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out) {
  return GetTableFunc(table, queueIndex, out, &TableRegInfo::pfnUpdate);
}
u32 DATMGetTableProviderQuery(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out) {
  return GetTableFunc(table, queueIndex, out, &TableRegInfo::pfnQuery);
}
u32 DATMGetTableProviderQueryCount(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out) {
  return GetTableFunc(table, queueIndex, out, &TableRegInfo::pfnQueryCount);
}
u32 DATMGetTableProviderQueryPage(u32 table, u32* queueIndex, DATM_PF_PROVIDER* out) {
  return GetTableFunc(table, queueIndex, out, &TableRegInfo::pfnQueryPage);
}

u32 DATMGetTableObserverFirst(u32 table, DATM_S_TABLE_OBS_ENTRY** first) {
  if (u32 rc = CheckTable(table)) return rc;
  if (!first) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  DATMSemLock lock(m_apTableSem[table]);
  *first = m_apTableRegInfo[table]->pstObsList;
  return 0;
}

u32 DATMGetTableObserverNext(u32 table, DATM_S_TABLE_OBS_ENTRY* current, DATM_S_TABLE_OBS_ENTRY** next) {
  if (u32 rc = CheckTable(table)) return rc;
  if (!current || !next) {
    CENTER_ERR("addr is null!!");
    return DATM_CENTER_NULL_PTR;
  }
  DATMSemLock lock(m_apTableSem[table]);
  *next = current->pstNext;
  return 0;
}

u32 DATMGetTableObserverAdd(u32 table, DATM_S_TABLE_OBS_ENTRY* current, DATM_PF_OBSERVER* out) {
  return GetTableObsFunc(table, current, out, &DATM_S_TABLE_OBS_ENTRY::pfnAdd);
}
u32 DATMGetTableObserverRemove(u32 table, DATM_S_TABLE_OBS_ENTRY* current, DATM_PF_OBSERVER* out) {
  return GetTableObsFunc(table, current, out, &DATM_S_TABLE_OBS_ENTRY::pfnRemove);
}
u32 DATMGetTableObserverUpdate(u32 table, DATM_S_TABLE_OBS_ENTRY* current, DATM_PF_OBSERVER* out) {
  return GetTableObsFunc(table, current, out, &DATM_S_TABLE_OBS_ENTRY::pfnUpdate);
}

u32 DATM_GetObserverValue(OperNode* oper, u32 paramId, void* destination, u32 length) {
  void* value = nullptr;
  u32 stored = 0;
  // A null destination is caught before the lookup, which is then not made at all.
  if (!destination || CONTENT_ValueGet(oper, paramId, &value, &stored) != 0) {
    CENTER_ERR("CONTENT_ValueGet fail!");
    return 1;
  }
  // Only a value that is too short is refused: 4 stored bytes for a length of 8 give 17 and copy
  // nothing, while 64 stored bytes for a length of 32 give 0 and copy the first 32.
  if (stored < length) {
    CENTER_ERR("ulSrcLen fail(%u,%u)!", stored, length);
    return 17;
  }
  std::memcpy(destination, value, length);
  return 0;
}

// Has the signature of DATM_PF_FREE, so it can be handed over as a release function; the record
// must come from malloc or calloc.
void DATMFreeContentError(void* record) {
  if (record) std::free(record);
}

void DATM_ContentFreeError(void* record) {
  if (record) std::free(record);
}

void DATMClearRegistry() {
  // No semaphore is taken here, and entry pointers that callers still hold become invalid, so
  // nothing else may be using the registry.
  if (m_pstRegInfo) {
    for (u32 id = 0; id < DATM_PARAM_SLOTS; ++id) {
      for (DATM_S_OBS_ENTRY* e = m_pstRegInfo[id].pstObsList; e;) {
        // The link is read before the entry that holds it is freed.
        DATM_S_OBS_ENTRY* next = e->pstNext;
        std::free(e);
        e = next;
      }
    }
    // Clears the list heads that now point at freed entries. The slots and semaphores themselves
    // stay allocated, so providers can register again without another initialisation.
    std::memset(m_pstRegInfo, 0, DATM_PARAM_SLOTS * sizeof(RegInfo));
  }
  for (TableRegInfo* t : m_apTableRegInfo) {
    if (!t) continue;
    for (DATM_S_TABLE_OBS_ENTRY* e = t->pstObsList; e;) {
      DATM_S_TABLE_OBS_ENTRY* next = e->pstNext;
      std::free(e);
      e = next;
    }
    std::memset(t, 0, sizeof *t);
  }
}
