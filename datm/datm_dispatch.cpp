// Request dispatch and execution: the split of a content into one operation
// per provider function, the synchronous dispatch of the operations to their
// provider tasks, and their execution on those tasks.
//
// The lists are built by head insertion, which fixes the orders callers see:
// operations run in reverse order of creation; an operation's values stand
// in the order their ids were first put; its observers run, per parameter,
// oldest registration first, the parameters put earlier first, and an
// observer of several parameters once.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "datm/datm_packet.h"
#include "datm/datm_synmsg.h"
#include "datm/datm_trace.h"

#define PACKET_TRACE(level, ...) DATM_TRACE(DATM_MOD_PACKET, (level), __VA_ARGS__)

namespace {

// Takes the head value off the content's own list once it is being linked
// into an operation.
void UnlinkHead(ContentValue* content, DataNode* value) {
  // The value's pstNext must still be its old one here, because it becomes the new head. A value
  // that is not the head leaves the list as it is.
  if (content->pstDataList == value) content->pstDataList = value->pstNext;
}

// Turns the packet layer's codes into what a requester sees. If a provider returns 5,
// DATMOperProcessUpdate stores 5 in the operation, DATMContentDispatchMsg copies it to
// content->ulRet and returns DATM_PACKET_OPER_FAIL, and the requester gets 5. A failed lookup or
// send does not set ulRet, so with ulRet at 0 the requester gets CONTENT_ERR.
u32 Submit(u32 operType, ContentValue* content) {
  if (!content) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  u32 rc = DATMContentCreateOperAndDispatchData(operType, content);
  if (rc == 0) return 0;
  PACKET_TRACE(DATM_TRACE_ERR, "call DATMContentDispatchData fail!(ret=0x%x, proret=0x%x)", rc, content->ulRet);
  return content->ulRet != 0 ? content->ulRet : CONTENT_ERR;
}

}  // namespace

u32 CONTENT_ProviderUpdate(ContentValue* content) { return Submit(DATM_OPER_UPDATE, content); }

u32 CONTENT_ProviderQuery(ContentValue* content) { return Submit(DATM_OPER_QUERY, content); }

// ---------------------------------------------------------------- searches

u32 DATMContentFindOperNode(ContentValue* content, DATM_PF_PROVIDER provider, OperNode** found) {
  // As in the three searches below, a miss is not an error: the result is 0 with *found null.
  // Callers must test the pointer as well as the return value.
  if (!content || !provider || !found) return DATM_PACKET_NULL_PTR;
  *found = nullptr;
  for (OperNode* op = content->pstOperList; op; op = op->pstNext) {
    // The function address alone decides the match. Parameters with the same provider function
    // share one operation, which keeps the queue of the parameter that created it.
    if (op->pfnProvider == provider) {
      *found = op;
      break;
    }
  }
  return 0;
}

u32 DATMOperFindDataNode(OperNode* oper, u32 paramId, DataNode** found) {
  if (!oper || !found) return DATM_PACKET_NULL_PTR;
  *found = nullptr;
  for (DataNode* d = oper->pstDataList; d; d = d->pstNext) {
    // Stops at the first match. JoinOper links at the head, so of two nodes with the same id the
    // one moved last is found.
    if (d->ulParamId == paramId) {
      *found = d;
      break;
    }
  }
  return 0;
}

u32 DATMOperFindObsNode(OperNode* oper, DATM_PF_OBSERVER observer, ObsNode** found) {
  if (!oper || !observer || !found) return DATM_PACKET_NULL_PTR;
  *found = nullptr;
  for (ObsNode* o = oper->pstObsList; o; o = o->pstNext) {
    if (o->pfnObserver == observer) {
      *found = o;
      break;
    }
  }
  return 0;
}

// Sees only values still on the content's own list; one already moved into an operation has to be
// looked up with DATMOperFindDataNode.
u32 DATMContentFindDataNode(ContentValue* content, u32 paramId, DataNode** found) {
  if (!content || !found) return DATM_PACKET_NULL_PTR;
  *found = nullptr;
  for (DataNode* d = content->pstDataList; d; d = d->pstNext) {
    if (d->ulParamId == paramId) {
      *found = d;
      break;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- split

namespace {

// The provider task and function of a parameter for the operation, and for
// an update the first of its observers.
u32 FindProvider(u32 operType, u32 paramId, u32* qid, DATM_PF_PROVIDER* provider, DATM_S_OBS_ENTRY** entry) {
  u32 rc;
  if (operType == DATM_OPER_UPDATE) {
    rc = DATMGetProviderUpdate(paramId, qid, provider);
    if (rc != 0) {
      PACKET_TRACE(DATM_TRACE_ERR, "call DATMGetProviderUpdate fail!(ret=0x%x)", rc);
      return rc;
    }
    // Only an update asks for observers. For a query *entry keeps the caller's null, so
    // AttachObservers has nothing to walk.
    rc = DATMGetObserversFirst(paramId, entry);
    if (rc != 0) {
      PACKET_TRACE(DATM_TRACE_ERR, "call DATMGetObserversFirst fail!(ret=0x%x)", rc);
      return rc;
    }
  } else if (operType == DATM_OPER_QUERY) {
    rc = DATMGetProviderQuery(paramId, qid, provider);
    if (rc != 0) {
      PACKET_TRACE(DATM_TRACE_ERR, "call DATMGetProviderQuery fail!(ret=0x%x)", rc);
      return rc;
    }
  } else {
    // DATMContentCreateOperNode checks just the upper bound of the type, so a type within range
    // that is neither update nor query is turned away here.
    PACKET_TRACE(DATM_TRACE_ERR, "config oper type err!(type=%u)", operType);
    return DATM_PACKET_BAD_TYPE;
  }
  if (!*provider) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_PACKET_NULL_PTR;
  }
  return 0;
}

// Moves the content's first data node to the operation of its provider,
// made when the content has none yet. *known: the operation held a node of
// the same parameter already (its observers are attached then).
u32 JoinOper(u32 operType, u32 qid, DATM_PF_PROVIDER provider, DataNode* value, ContentValue* content,
             OperNode** out, bool* known) {
  OperNode* oper = nullptr;
  u32 rc = DATMContentFindOperNode(content, provider, &oper);
  if (rc != 0) {
    PACKET_TRACE(DATM_TRACE_ERR, "call DATMContentFindOperNode fail!(ret=0x%x)", rc);
    return rc;
  }
  PACKET_TRACE(DATM_TRACE_INFO, "\tfind opernode from content!(pfnaddr=0x%" PRIxPTR "), fid(0x%x)",
               reinterpret_cast<UPTR>(provider), value->ulParamId);
  *known = false;
  if (!oper) {
    // The node is taken before the value is unlinked, so when none can be had the value is still
    // on the content's list.
    rc = DATMMemGetOperNode(&oper);
    if (rc != 0) {
      PACKET_TRACE(DATM_TRACE_ERR, "call DATMMemGetOperNode fail!(ret=0x%x)", rc);
      return rc;
    }
    // Clearing sets both lists to empty and ulRet to 0. DATMContentDispatchMsg reads any other
    // ulRet as a failed operation.
    std::memset(oper, 0, sizeof *oper);
    oper->enOperType = operType;
    // The handle is the operation's own address. The process functions turn it back into a pointer
    // and pass it to the provider.
    oper->stArgs.pHandle = BSP_PtrToWord(oper);
    oper->ulQID = qid;
    oper->pfnProvider = provider;
    // Has to come before pstNext is overwritten: UnlinkHead reads it, and the values behind this
    // one would otherwise drop off the content's list.
    UnlinkHead(content, value);
    value->pstNext = nullptr;
    oper->pstDataList = value;
    oper->pstNext = content->pstOperList;
    content->pstOperList = oper;
  } else {
    DataNode* same = nullptr;
    // Searched before the value is linked. Afterwards the search would find the value itself,
    // *known would always be true, and the observers of a further parameter would never be
    // attached.
    DATMOperFindDataNode(oper, value->ulParamId, &same);
    UnlinkHead(content, value);
    value->pstNext = oper->pstDataList;
    oper->pstDataList = value;
    PACKET_TRACE(DATM_TRACE_DETAIL, "\tadd datanode to opernode!(Oper=0x%" PRIxPTR ")", BSP_PtrToWord(oper));
    *known = same != nullptr;
  }
  *out = oper;
  return 0;
}

// Adds each observer from entry on to the operation, once.
u32 AttachObservers(OperNode* oper, DATM_S_OBS_ENTRY* entry) {
  PACKET_TRACE(DATM_TRACE_INFO, "\tstart obs to oper or end!(hobs=0x%" PRIxPTR ")", BSP_PtrToWord(entry));
  while (entry) {
    DATM_PF_OBSERVER observer = nullptr;
    u32 rc = DATMGetObserverUpdate(entry, &observer);
    if (rc != 0) {
      PACKET_TRACE(DATM_TRACE_ERR, "call DATMGetObserverUpdate fail!(ret=0x%x)", rc);
      return rc;
    }
    // An entry without an update function is skipped, and the walk goes on with the next one.
    if (observer) {
      ObsNode* obs = nullptr;
      rc = DATMOperFindObsNode(oper, observer, &obs);
      if (rc != 0) {
        PACKET_TRACE(DATM_TRACE_ERR, "call DATMOperFindObsNode fail!(ret=%x)", rc);
        return rc;
      }
      // Duplicates are judged by function address across the whole operation. If parameters 3 and
      // 7 share a provider and both register the same observer, the second pass finds the node and
      // adds nothing, so one update calls it once.
      if (!obs) {
        rc = DATMMemGetObsNode(&obs);
        if (rc != 0) {
          PACKET_TRACE(DATM_TRACE_ERR, "call DATMMemGetObsNode fail!(ret=0x%x)", rc);
          return rc;
        }
        obs->pfnObserver = observer;
        // Linking at the head reverses the walk: entries met as C, B, A end up in the list as A,
        // B, C.
        obs->pstNext = oper->pstObsList;
        oper->pstObsList = obs;
        PACKET_TRACE(DATM_TRACE_DETAIL, "\t\tadd obs to oper!(pfnAddr=0x%" PRIxPTR ")",
                     reinterpret_cast<UPTR>(observer));
      }
    }
    rc = DATMGetObserversNext(entry, &entry);
    if (rc != 0) {
      PACKET_TRACE(DATM_TRACE_ERR, "call DATMGetObserversNext fail!(ret=0x%x)", rc);
      return rc;
    }
  }
  return 0;
}

}  // namespace

u32 DATMContentCreateOperNode(u32 operType, DataNode* value, ContentValue* content) {
  if (operType > DATM_OPER_TYPE_MAX) {
    PACKET_TRACE(DATM_TRACE_ERR, "check opertype!");
    return DATM_PACKET_BAD_TYPE;
  }
  if (!value || !content) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_PACKET_NULL_PTR;
  }
  PACKET_TRACE(DATM_TRACE_INFO, "Create Oper Start");
  PACKET_TRACE(DATM_TRACE_INFO, "\tget func addr from data center!(type=%u)", operType);
  u32 qid = 0;
  DATM_PF_PROVIDER provider = nullptr;
  DATM_S_OBS_ENTRY* entry = nullptr;
  // Looked up before anything is moved, so a parameter without a provider leaves both the content
  // and its operations unchanged.
  u32 rc = FindProvider(operType, value->ulParamId, &qid, &provider, &entry);
  if (rc != 0) return rc;
  OperNode* oper = nullptr;
  bool known = false;
  rc = JoinOper(operType, qid, provider, value, content, &oper, &known);
  // A repeated parameter already brought its observers with its first node. A different parameter
  // joining an existing operation goes on, since its observers may be new.
  if (rc != 0 || known) return rc;
  rc = AttachObservers(oper, entry);
  if (rc != 0) return rc;
  PACKET_TRACE(DATM_TRACE_INFO, "Create Oper End");
  return 0;
}

// Builds all operations first, then sends them. With values 7, 5, 3 on the list, where 7 and 3
// belong to provider P and 5 to Q, P is created with 7, Q with 5, and 3 joins P in front of 7. Q
// now heads the operation list, so it is sent before P.
u32 DATMContentCreateOperAndDispatchData(u32 operType, ContentValue* content) {
  if (!content) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_PACKET_NULL_PTR;
  }
  // Each value leaves the content's list when it is linked into its
  // operation; on a failure the values not yet placed stay there.
  for (DataNode* value = content->pstDataList; value;) {
    // Saved first, because JoinOper rewrites pstNext when it links the value into its operation.
    DataNode* next = value->pstNext;
    u32 rc = DATMContentCreateOperNode(operType, value, content);
    // One value that cannot be placed stops the request before dispatch, so the operations already
    // built are not sent either.
    if (rc != 0) {
      PACKET_TRACE(DATM_TRACE_ERR, "call DATMContentOperPutDataNode fail!(ret=0x%x)", rc);
      return rc;
    }
    value = next;
  }
  PACKET_TRACE(DATM_TRACE_INFO, "opernode packet finished and dispatch opernode!");
  return DATMContentDispatchMsg(content);
}

// ---------------------------------------------------------------- dispatch

u32 DATMContentDispatchMsg(ContentValue* content) {
  if (!content) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_PACKET_NULL_PTR;
  }
  PACKET_TRACE(DATM_TRACE_INFO, "start dispatch msg!");
  if (DATMTraceOn(DATM_MOD_PACKET, DATM_TRACE_DETAIL)) DATMContentDump(content);
  // Operations go out one at a time, and the first failure ends the loop. Those before it have
  // already run and are not undone; those after it are not sent.
  for (OperNode* op = content->pstOperList; op; op = op->pstNext) {
    PACKET_TRACE(DATM_TRACE_DETAIL, "\tsend msg!");
    DATM_S_SYN_MSG msg;
    msg.ulDstQueue = op->ulQID;
    msg.usMsgID = CONTENT_MSG_PROVIDER;
    msg.usSubMsgID = 0;
    // The message carries the operation's address, not a copy, so the provider task writes its
    // result straight into this node. It must stay valid until the task has released it.
    msg.ulParam1 = BSP_PtrToWord(op);
    msg.ulParam2 = sizeof(OperNode);
    u32 rc = DATMSynMessageSnd(&msg);
    if (rc != 0) {
      PACKET_TRACE(DATM_TRACE_ERR, "call DATMSynMessageSnd fail!(ret=0x%x)", rc);
      return rc;
    }
    if (content->pErrArg) PACKET_TRACE(DATM_TRACE_ERR, "pErrArg is not null, new value may be cause leak of mem!");
    // A send result of 0 says only that the exchange worked. Whether the operation itself
    // succeeded is in ulRet, which is read after the send has returned.
    if (op->ulRet != 0) {
      PACKET_TRACE(DATM_TRACE_ERR,
                   "OperNode Handle Fail!(ret=0x%x, errid=%u, errArg=0x%" PRIxPTR ", free=0x%" PRIxPTR ")",
                   op->ulRet, op->ulErrId, BSP_PtrToWord(op->pErrArg), reinterpret_cast<UPTR>(op->pfnFree));
      // The error argument and its free function are handed over together, so the requester finds
      // both in the content along with the error id and code.
      content->pErrArg = op->pErrArg;
      content->pfnFree = op->pfnFree;
      content->ulErrId = op->ulErrId;
      content->ulRet = op->ulRet;
      return DATM_PACKET_OPER_FAIL;
    }
  }
  PACKET_TRACE(DATM_TRACE_INFO, "end dispatch msg!");
  return 0;
}

// ---------------------------------------------------------------- execution

u32 CONTENT_ContentProcess(BSP_S_MSG* msg) {
  // Runs on the provider's task. The return value covers the message exchange only: a failed
  // operation still gives 0 here, and its code reaches the requester through the operation's
  // ulRet.
  if (!msg) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  DATM_S_SEM_NODE* node = nullptr;
  u32 rc = DATMSynMessageRcv(msg, &node);
  if (rc != 0) {
    PACKET_TRACE(DATM_TRACE_ERR, "call DATMSynMessageRcv fail!(ret=0x%x)", rc);
    return CONTENT_ERR;
  }
  if (!node) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return CONTENT_ERR;
  }
  auto* oper = BSP_WordToPtr<OperNode>(msg->slParam1);
  // A null operation is only traced, and control still reaches the release below, which ends the
  // exchange for the requester.
  if (!oper) {
    PACKET_TRACE(DATM_TRACE_ERR, "pstOper is null addr!");
  } else {
    rc = DATMOperProcess(oper);
    if (rc != 0) {
      std::printf("DATMOperProcess fail!");
      PACKET_TRACE(DATM_TRACE_ERR, "call DATMOperProcess fail!(ret=0x%x)", rc);
    }
  }
  // From here on the operation is the requester's again.
  rc = DATMSynMessageRelease(node);
  if (rc != 0) {
    PACKET_TRACE(DATM_TRACE_ERR, "call DATMSynMessageRelease fail!(ret=0x%x)", rc);
    return CONTENT_ERR;
  }
  return 0;
}

u32 DATMOperProcess(OperNode* oper) {
  if (!oper) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_PACKET_NULL_PTR;
  }
  PACKET_TRACE(DATM_TRACE_INFO, "start process oper!(Type=%u)", oper->enOperType);
  u32 rc;
  switch (oper->enOperType) {
    case DATM_OPER_UPDATE: rc = DATMOperProcessUpdate(oper); break;
    case DATM_OPER_QUERY: rc = DATMOperProcessQuery(oper); break;
    default:
      // Table requests have no front-end, so no content carries them. An
      // operation of any other type fails, and says so to its requester.
      PACKET_TRACE(DATM_TRACE_ERR, "err opertype(%u)", oper->enOperType);
      rc = DATM_PACKET_BAD_TYPE;
      // The requester looks at ulRet and not at this return value, so the failure must be stored
      // there. A code already present is kept.
      if (oper->ulRet == 0) oper->ulRet = rc;
      break;
  }
  PACKET_TRACE(DATM_TRACE_INFO, "end process oper!(ret=0x%x)", rc);
  return rc;
}

u32 DATMOperProcessUpdate(OperNode* oper) {
  if (!oper) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_PACKET_NULL_PTR;
  }
  if (!oper->pfnProvider) {
    // The two codes differ: the requester sees CONTENT_ERR through ulRet, while the task that
    // called this gets DATM_PACKET_NULL_PTR.
    oper->ulRet = CONTENT_ERR;
    PACKET_TRACE(DATM_TRACE_ERR, "pfnUpdate is null addr!");
    return DATM_PACKET_NULL_PTR;
  }
  u32 rc = oper->pfnProvider(BSP_WordToPtr<OperNode>(oper->stArgs.pHandle));
  if (rc != 0) {
    oper->ulRet = rc;
    PACKET_TRACE(DATM_TRACE_ERR, "pfnUpdate is call fail!");
    return rc;
  }
  // Reached only after the provider returned 0, so observers are not told of a rejected update.
  // They run on the provider's task before the release, which means a slow observer also holds up
  // the requester.
  for (ObsNode* o = oper->pstObsList; o; o = o->pstNext) {
    if (o->pfnObserver) o->pfnObserver(oper);
  }
  return 0;
}

// Works like the update but calls no observers, as a query attaches none.
u32 DATMOperProcessQuery(OperNode* oper) {
  if (!oper) {
    PACKET_TRACE(DATM_TRACE_ERR, "addr is null!!");
    return DATM_PACKET_NULL_PTR;
  }
  if (!oper->pfnProvider) {
    oper->ulRet = CONTENT_ERR;
    PACKET_TRACE(DATM_TRACE_ERR, "pfnQuery is null addr!");
    return DATM_PACKET_NULL_PTR;
  }
  u32 rc = oper->pfnProvider(BSP_WordToPtr<OperNode>(oper->stArgs.pHandle));
  if (rc != 0) {
    oper->ulRet = rc;
    PACKET_TRACE(DATM_TRACE_ERR, "pfnQuery is call fail!");
    return rc;
  }
  return 0;
}
