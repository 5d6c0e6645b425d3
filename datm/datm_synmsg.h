// Synchronous provider messages: a call that returns only after the
// destination task has executed what it was sent.
//
// Task messages are one-way. The sender takes a semaphore node from a pool,
// sends a task message whose parameter 1 is the address of a handle on its
// own stack {node, operation}, and waits on the node. The provider task
// takes the operation back out of the handle (DATMSynMessageRcv), executes
// it, and posts the node (DATMSynMessageRelease). All tasks are threads of
// one process, so the handle's address is valid on both sides, and it stays
// valid because the sender does not return before it is released.
//
// There is no time-out: a provider that never answers keeps its sender
// waiting for ever. While it waits, the sender traces the stall at intervals
// so that a stuck provider can be seen.
#pragma once

#include <semaphore.h>

#include <atomic>

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

// Result codes.
enum : u32 {
  DATM_MSG_NULL_PTR = 0x40000001,   // null argument, missing handle, no memory
  DATM_MSG_SEND_FAIL = 0x40000008,  // the task message could not be sent
  DATM_MSG_SEM_FAIL = 0xFFFFFFFF,   // a semaphore could not be created (sem_init's -1)
};

// One semaphore node: free on the pool's list, or lent to one sender.
struct DATM_S_SEM_NODE {
  DATM_S_SEM_NODE* pstNext;
  sem_t stSem;  // value 0 while free
};

// The pool of semaphore nodes; nodes are never freed.
struct DATM_S_SEM_POOL {
  sem_t stLock;  // guards the list and both counters
  u32 ulTotal;
  u32 ulFree;
  DATM_S_SEM_NODE* pstFreeList;
};

// What the caller asks to send.
struct DATM_S_SYN_MSG {
  u32 ulDstQueue;
  u16 usMsgID;
  u16 usSubMsgID;
  UPTR ulParam1;  // the operation
  UPTR ulParam2;
};

// The handle whose address travels in parameter 1. The operation word is
// published with release order before the send and read with acquire order
// after the receive, which orders everything the sender wrote before it.
struct DATM_S_SYN_HANDLE {
  DATM_S_SEM_NODE* pstNode;
  std::atomic<UPTR> ulOper;
};

// The pool of the program (null until DATMInitSynMsgModule).
extern DATM_S_SEM_POOL* m_hDmSem;

// Start-up: creates m_hDmSem with 8 free nodes. Returns 0, 0x40000001, or
// the failing semaphore creation's result.
u32 DATMInitSynMsgModule();

// Creates a pool of 8 free nodes into *pool. Returns 0, 0x40000001 (no
// memory; "\n[%s][%d][ERR]malloc semlist buf fail!\n" on standard output) or
// DATM_MSG_SEM_FAIL when a semaphore cannot be initialised (all is released).
u32 DATMInitMsgSemPool(DATM_S_SEM_POOL** pool);

// Takes a free node, or makes a new one when the list is empty.
// Returns 0, 0x40000001, or DATM_MSG_SEM_FAIL when the new node's semaphore
// fails.
u32 DATMSemPoolGet(DATM_S_SEM_POOL* pool, DATM_S_SEM_NODE** node);
// Puts a node back at the head of the free list. Returns 0 or 0x40000001.
u32 DATMSemPoolPut(DATM_S_SEM_POOL* pool, DATM_S_SEM_NODE* node);

// Sends msg from source queue 0 and waits until the receiver has released
// it. Returns 0; 0x40000001 for a null msg; the pool's failure; 0x40000008
// when the message could not be queued (the node is back in the pool, and
// nobody will touch the operation).
u32 DATMSynMessageSnd(const DATM_S_SYN_MSG* msg);

// On the provider task: reads the handle from received->slParam1, gives its
// node through *node and puts the operation into received->slParam1.
// Returns 0, or 0x40000001 when received, node or the handle is null (nobody
// is released then).
u32 DATMSynMessageRcv(BSP_S_MSG* received, DATM_S_SEM_NODE** node);

// Posts the node's semaphore: the sender goes on and may free the operation
// at once. Returns 0 (also when the post fails, which is reported) or
// 0x40000001 for a null node.
u32 DATMSynMessageRelease(DATM_S_SEM_NODE* node);

// Writes the pool's state as text ("<SemPool>" ... "</SemPool>") into buffer
// of size bytes, cut at its end. Returns 0, or -1 for a null or empty buffer
// or when the pool does not exist.
i32 DATMMsgDebugSemPoolInfo(char* buffer, u32 size);

// Interval at which a waiting sender traces that its provider has not
// answered yet (default 10000 ms).
void DATMSynMsgSetStallTraceMs(u32 ms);
