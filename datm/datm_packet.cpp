// Parameter-bus requests: the pools of their records, building, reading and
// freeing a content, the error slots, the registration front-ends, the
// bus's start-up and the diagnostic dump of a content.
#include "datm/datm_packet.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "datm/datm_synmsg.h"
#include "datm/datm_trace.h"
#include "shell/trace.h"

// Builds parameter-bus requests from pooled records and takes them apart again. A ContentValue
// heads two linked lists: the data nodes added by CONTENT_ValuePut, and the operation nodes, each
// with data and observer lists of its own. The provider side reads values from an operation node
// and leaves its error code or error argument there; the requester reads errors through the
// content. DATM_Init has to run first, because the pool handles start as null, and
// CONTENT_ValueFree ends a request by returning its nodes.
DATM_S_MEM* m_hMemContentValue = nullptr;
DATM_S_MEM* m_hMemOperNode = nullptr;
DATM_S_MEM* m_hMemDataNode = nullptr;
DATM_S_MEM* m_hMemObsNode = nullptr;

#define PACKET_TRACE(level, ...) DATM_TRACE(DATM_MOD_PACKET, (level), __VA_ARGS__)

namespace {

// Gives the raw pool block its record type. The block is not cleared, so the caller must set each
// field it relies on. On failure *record is left untouched; a pool not yet created is refused by
// DATMMemGet with an error code.
template <typename T>
u32 PoolGet(DATM_S_MEM* pool, T** record) {
  if (!record) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_PACKET_NULL_PTR;
  }
  void* block = nullptr;
  u32 rc = DATMMemGet(pool, &block);
  if (rc != 0) {
    PACKET_TRACE(DATM_TRACE_ERR, "call DATMMemGet() fail!(ret=0x%x)", rc);
    return rc;
  }
  *record = static_cast<T*>(block);
  return 0;
}

// The record must come from this same pool, since block sizes differ between pools. It must not be
// touched afterwards: the free-list link overwrites its first word.
u32 PoolPut(DATM_S_MEM* pool, void* record) {
  if (!record) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_PACKET_NULL_PTR;
  }
  u32 rc = DATMMemPut(pool, record);
  if (rc != 0) PACKET_TRACE(DATM_TRACE_ERR, "call DATMMemPut() fail!(ret=0x%x)", rc);
  return rc;
}

// The handle member is the address of the global pool variable, so one loop can both test and fill
// it.
struct PoolSpec {
  DATM_S_MEM** handle;
  u32 blockSize;
  u32 count;
  const char* name;
};

// The dump's table of values.
void DumpValues(const DataNode* list) {
  TracePrintf("\t\t      [ID]  [pValue]     [Len]\r\n");
  for (const DataNode* d = list; d; d = d->pstNext)
    TracePrintf("\t\t%10u%9" PRIxPTR "h%10u\r\n", d->ulParamId, BSP_PtrToWord(d->pValue), d->ulLen);
}

}  // namespace

// ---------------------------------------------------------------- pools

u32 DATMInitPacketModule() {
  // The counts are starting sizes, not limits: with 32 operation nodes in use, the 33rd comes from
  // the heap and then stays with the pool.
  const PoolSpec pools[] = {
      {&m_hMemContentValue, sizeof(ContentValue), 8, "contentvalue"},
      {&m_hMemOperNode, sizeof(OperNode), 32, "opernode"},
      {&m_hMemDataNode, sizeof(DataNode), 128, "datanode"},
      {&m_hMemObsNode, sizeof(ObsNode), 64, "obsnode"},
  };
  for (const PoolSpec& p : pools) {
    // A pool that already exists is kept, so a repeated call creates only what is missing and does
    // not orphan blocks in use.
    if (*p.handle) continue;
    u32 rc = DATMCreateMem(p.blockSize, p.count, p.handle);
    if (rc != 0) {
      TracePrintf("\nERROR: create %s mem fail!(Ret=0x%x)\n", p.name, rc);
      return rc;
    }
  }
  return 0;
}

u32 DATMMemGetContentValue(ContentValue** record) { return PoolGet(m_hMemContentValue, record); }
u32 DATMMemPutContentValue(ContentValue* record) { return PoolPut(m_hMemContentValue, record); }
u32 DATMMemGetOperNode(OperNode** record) { return PoolGet(m_hMemOperNode, record); }
u32 DATMMemPutOperNode(OperNode* record) { return PoolPut(m_hMemOperNode, record); }
u32 DATMMemGetDataNode(DataNode** record) { return PoolGet(m_hMemDataNode, record); }
u32 DATMMemPutDataNode(DataNode* record) { return PoolPut(m_hMemDataNode, record); }
u32 DATMMemGetObsNode(ObsNode** record) { return PoolGet(m_hMemObsNode, record); }
u32 DATMMemPutObsNode(ObsNode* record) { return PoolPut(m_hMemObsNode, record); }

u32 DATM_Init() {
  // A failed step is only printed: the following steps still run and the result stays 0.
  if (DATMInitPacketModule() != 0) std::printf("Root DATMInitPacketModule...fail!");
  if (DATMInitCenterModule() != 0) std::printf("Root DATMInitCenterModule...fail!");
  if (DATMInitSynMsgModule() != 0) std::printf("Root DATMInitSynMsgModule...fail!");
  return 0;
}

// ---------------------------------------------------------------- registration

u32 CONTENT_ProviderRegister(u32 queueIndex, const u32 ids[], u32 count, const DATM_S_PROVIDER_FUNC* funcs) {
  // An empty list succeeds before the pointers are checked, so null ids are accepted with a count
  // of 0.
  if (count == 0) return 0;
  if (!ids || !funcs) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  // Registers from the last id to the first; a count of 3 visits 2, 1, 0. The test comes before
  // the decrement, so the unsigned index cannot wrap inside the body. On a failure, ids already
  // registered are not withdrawn here.
  for (u32 i = count; i-- > 0;) {
    u32 rc = DATMRegisterProvider(queueIndex, ids[i], funcs);
    if (rc != 0) {
      TracePrintf("\nERR: call DATMRegisterProvider fail!(ret=0x%x, id=%u)\n", rc, ids[i]);
      return CONTENT_ERR;
    }
  }
  return 0;
}

u32 CONTENT_ObserverRegister(const u32 ids[], u32 count, DATM_PF_OBSERVER observer) {
  // Unlike the provider variant, a null function is refused even when the count is 0.
  if (!observer || (count > 0 && !ids)) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  for (u32 i = count; i-- > 0;) {
    u32 rc = DATMRegisterObserver(ids[i], observer);
    if (rc != 0) {
      TracePrintf("call DATMRegisterObserver fail!(ret=0x%x, id=%u)", rc, ids[i]);
      return CONTENT_ERR;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- building

u32 CONTENT_ValueCreate(ContentValue** content) {
  if (!content) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  ContentValue* c = nullptr;
  u32 rc = DATMMemGetContentValue(&c);
  if (rc != 0) {
    PACKET_TRACE(DATM_TRACE_ERR, "call DATMMemGetContentValue fail!(ret=0x%x)", rc);
    return CONTENT_ERR;
  }
  // A reused block still holds old contents and a free-list link. Zeroing makes both lists empty,
  // which the walks in CONTENT_ValueFree and the dump depend on.
  std::memset(c, 0, sizeof *c);
  *content = c;
  return 0;
}

// Keeps the pointer, not a copy: the buffer must outlive the request's use of it and remains the
// caller's to release, as CONTENT_ValueFree returns only the node.
u32 CONTENT_ValuePut(ContentValue* content, u32 paramId, void* value, u32 len) {
  if (!content || !value) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  DataNode* node = nullptr;
  DATMContentFindDataNode(content, paramId, &node);
  // A repeated id is overwritten in place, so an id put through here occurs once per content.
  if (node) {
    PACKET_TRACE(DATM_TRACE_INFO, "there is datanode of paraid(%u) and cover!", paramId);
    node->pValue = value;
    node->ulLen = len;
    return 0;
  }
  u32 rc = DATMMemGetDataNode(&node);
  if (rc != 0) {
    PACKET_TRACE(DATM_TRACE_ERR, "call DATMMemGetDataNode fail!(ret=0x%x)", rc);
    return CONTENT_ERR;
  }
  node->ulParamId = paramId;
  node->pValue = value;
  node->ulLen = len;
  // New nodes go to the head, so putting ids 1 and then 2 leaves the list as 2, 1.
  node->pstNext = content->pstDataList;
  content->pstDataList = node;
  return 0;
}

u32 CONTENT_ErrorGet(ContentValue* content, u32* errId) {
  if (!content || !errId) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  *errId = content->ulErrId;
  return 0;
}

u32 CONTENT_ErrorInfoGet(ContentValue* content, void** errArg) {
  if (!content || !errArg) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  // The first operation holding an argument wins. If none has one, *errArg keeps its old value and
  // the result is still 0, so the caller should preset it to null. The argument remains owned by
  // the operation and is valid only until the content is freed.
  for (OperNode* op = content->pstOperList; op; op = op->pstNext) {
    if (op->pErrArg) {
      *errArg = op->pErrArg;
      break;
    }
  }
  return 0;
}

// Works from the leaves inwards: data nodes, then each operation's observers, data and error
// argument, then the operation, and the content last, because each list is reachable only through
// its owner.
u32 CONTENT_ValueFree(ContentValue* content) {
  if (!content) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  PACKET_TRACE(DATM_TRACE_INFO, "\tstart free data!");
  for (DataNode* d = content->pstDataList; d;) {
    // The link must be read before the put, which overwrites the block's first word and lets
    // another caller take the block.
    DataNode* next = d->pstNext;
    PACKET_TRACE(DATM_TRACE_DETAIL, "\t\tfree data(0x%" PRIxPTR ")!", BSP_PtrToWord(d));
    DATMMemPutDataNode(d);
    d = next;
  }
  content->pstDataList = nullptr;
  PACKET_TRACE(DATM_TRACE_INFO, "\tend free data!");

  PACKET_TRACE(DATM_TRACE_INFO, "\tstart free Oper!");
  for (OperNode* op = content->pstOperList; op;) {
    OperNode* nextOp = op->pstNext;
    PACKET_TRACE(DATM_TRACE_INFO, "\t\tstart free Obs of Oper!");
    for (ObsNode* o = op->pstObsList; o;) {
      ObsNode* next = o->pstNext;
      PACKET_TRACE(DATM_TRACE_DETAIL, "\t\t\tfree Obs(0x%" PRIxPTR ")!", BSP_PtrToWord(o));
      DATMMemPutObsNode(o);
      o = next;
    }
    PACKET_TRACE(DATM_TRACE_INFO, "\t\tend free Obs of Oper!");
    PACKET_TRACE(DATM_TRACE_INFO, "\t\tstart free Data of Oper!");
    for (DataNode* d = op->pstDataList; d;) {
      DataNode* next = d->pstNext;
      PACKET_TRACE(DATM_TRACE_DETAIL, "\t\t\tfree Data(0x%" PRIxPTR ")!", BSP_PtrToWord(d));
      DATMMemPutDataNode(d);
      d = next;
    }
    if (op->pErrArg) {
      // CONTENT_ErrorInfoPut refuses a null release function, so an argument stored through it is
      // released here.
      if (op->pfnFree) {
        PACKET_TRACE(DATM_TRACE_DETAIL, "\t\t\tfree pErrArg!");
        op->pfnFree(op->pErrArg);
      } else {
        PACKET_TRACE(DATM_TRACE_ERR, "\t\t\tpfnFree is null!");
      }
    }
    PACKET_TRACE(DATM_TRACE_INFO, "\t\tend free Data of Oper!");
    PACKET_TRACE(DATM_TRACE_DETAIL, "\t\tfree Oper(0x%" PRIxPTR ")!", BSP_PtrToWord(op));
    DATMMemPutOperNode(op);
    op = nextOp;
  }
  PACKET_TRACE(DATM_TRACE_INFO, "\tend free Oper!");

  PACKET_TRACE(DATM_TRACE_INFO, "\tstart free content!");
  DATMMemPutContentValue(content);
  PACKET_TRACE(DATM_TRACE_INFO, "\tend free content!");
  return 0;
}

// ---------------------------------------------------------------- provider side

u32 CONTENT_ValueGet(OperNode* oper, u32 paramId, void** value, u32* len) {
  if (!oper || !value || !len) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  DataNode* node = nullptr;
  DATMOperFindDataNode(oper, paramId, &node);
  // A node still null after the search means the parameter is absent. Both outputs are then
  // cleared, so no stale pointer or length is left with the caller.
  if (!node) {
    PACKET_TRACE(DATM_TRACE_INFO, "do not find datanode of paramid(%u)!", paramId);
    *value = nullptr;
    *len = 0;
    return 1;
  }
  *value = node->pValue;
  *len = node->ulLen;
  return 0;
}

u32 CONTENT_ErrorPut(OperNode* oper, u32 errId) {
  if (!oper) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  // This is the operation's own slot, separate from the content's slot that CONTENT_ErrorGet
  // reads.
  oper->ulErrId = errId;
  return 0;
}

// On success the operation takes over errArg, and release is later called on it. When the call is
// refused, the argument still belongs to the caller.
u32 CONTENT_ErrorInfoPut(OperNode* oper, void* errArg, DATM_PF_FREE release) {
  if (!oper || !release) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  // An earlier argument is released before it is replaced, so errArg must not be the pointer
  // already held.
  if (oper->pErrArg && oper->pfnFree) oper->pfnFree(oper->pErrArg);
  oper->pErrArg = errArg;
  oper->pfnFree = release;
  return 0;
}

// ---------------------------------------------------------------- dump

void DATMContentDump(const ContentValue* content) {
  // Takes no lock while walking the lists, so the content must not be changed or freed during the
  // dump.
  if (!content) return;
  TracePrintf("<CONTENT>\r\n");
  TracePrintf("\t[Err]0x%x[/Err]\r\n", content->ulErrId);
  TracePrintf("\t[Ret]0x%x[/Ret]\r\n", content->ulRet);
  int n = 0;
  for (const OperNode* op = content->pstOperList; op; op = op->pstNext, ++n) {
    TracePrintf("\t</Oper><%d>\r\n", n);
    TracePrintf("\t\t[QID]%u[/QID]\r\n", op->ulQID);
    TracePrintf("\t\t[Type]%u[/Type]\r\n", op->enOperType);
    TracePrintf("\t\t[Addr]0x%" PRIxPTR "[/Addr]\r\n", reinterpret_cast<UPTR>(op->pfnProvider));
    TracePrintf("\t\t[Err]0x%x[/Err]\r\n", op->ulErrId);
    TracePrintf("\t\t[Ret]0x%x[/Ret]\r\n", op->ulRet);
    TracePrintf("\t\t[Args][Content]0x%" PRIxPTR "\r\n", op->stArgs.pHandle);
    TracePrintf("\t\t<Oper--DataNode>\r\n");
    DumpValues(op->pstDataList);
    TracePrintf("\t\t</Oper--DataNode>\r\n");
    TracePrintf("\t\t<Oper--ObsNode>\r\n");
    if (op->pstObsList) {
      // Eight observers to a line.
      char line[256];
      // With 64-bit addresses the longest line is 2 tabs, 8 entries of 17 characters and the line
      // end, 140 characters in all, which fits the buffer.
      u32 used = 0;
      u32 k = 0;
      DATMTextAppend(line, sizeof line, &used, "\t\t");
      for (const ObsNode* o = op->pstObsList; o; o = o->pstNext) {
        DATMTextAppend(line, sizeof line, &used, "%9" PRIxPTR "h", reinterpret_cast<UPTR>(o->pfnObserver));
        // Flushes after each eighth entry only if another follows. Eight observers thus give one
        // line and nine give lines of 8 and 1; the code after the loop ends the last line, so no
        // empty one appears.
        if (++k % 8 == 0 && o->pstNext) {
          DATMTextAppend(line, sizeof line, &used, "\r\n");
          TracePrintf("%s", line);
          used = 0;
          DATMTextAppend(line, sizeof line, &used, "\t\t");
        }
      }
      DATMTextAppend(line, sizeof line, &used, "\r\n");
      TracePrintf("%s", line);
    }
    TracePrintf("\t\t</Oper--ObsNode>\r\n");
    TracePrintf("\t</Oper><%d>\r\n", n);
  }
  TracePrintf("\t<Data>\r\n");
  DumpValues(content->pstDataList);
  TracePrintf("\t</Data>\r\n");
  TracePrintf("</CONTENT>\r\n");
}
