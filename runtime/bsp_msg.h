// Task messages and their System V queues.
//
// Every task of the static task table owns one queue, addressed by its queue
// index (0..23). A sender names the destination by that index; the receiving
// task takes the messages of its queue in its own loop. Messages are fixed
// records copied by value; a parameter that carries a heap object hands its
// ownership to the receiver when (and only when) the send succeeds.
#pragma once

#include <cstddef>

#include "runtime/bsp_msg_id.h"
#include "runtime/bsp_types.h"

// One task message. Parameters are pointer-sized words (numbers or object
// addresses); on the 32-bit device the record is the 16-byte queue record.
struct BSP_S_MSG {
  u32 ulSrcQueueIdx;  // queue index the sender gives as its source
  u16 usMsgID;        // SYS_E_MSG_ID
  u16 usSubMsgID;     // meaning per message id
  UPTR slParam1;
  UPTR slParam2;
};
static_assert(offsetof(BSP_S_MSG, slParam1) == 8, "message header is 8 bytes");
static_assert(sizeof(BSP_S_MSG) == 8 + 2 * sizeof(UPTR), "message record has no padding");
static_assert(sizeof(void*) != 4 || sizeof(BSP_S_MSG) == 16, "16-byte message on a 32-bit target");

// Queue indexes of the tasks (slots 6, 11 and 13 have no queue).
enum BSP_E_QUEUE_IDX : u32 {
  BSP_QUEUE_MTIM = 0,
  BSP_QUEUE_TLNT = 1,
  BSP_QUEUE_MDBG = 2,
  BSP_QUEUE_TRAC = 3,
  BSP_QUEUE_SYSCFG = 4,
  BSP_QUEUE_CFGPVD = 5,
  BSP_QUEUE_VIDC = 7,
  BSP_QUEUE_LED = 8,
  BSP_QUEUE_WEB = 9,
  BSP_QUEUE_NETADPT = 10,
  BSP_QUEUE_MMC = 12,
  BSP_QUEUE_UPDATE = 14,
  BSP_QUEUE_NLEVENT = 15,
  BSP_QUEUE_INT_U = 16,
  BSP_QUEUE_EVTM = 17,
  BSP_QUEUE_WRTIE = 18,
  BSP_QUEUE_CTIMER = 19,
  BSP_QUEUE_ST = 20,
  BSP_QUEUE_SYSLOG = 21,
  BSP_QUEUE_WIFI = 22,
  BSP_QUEUE_GSENSOR = 23,
};

// The no-queue / no-task value of a slot.
constexpr u32 BSP_NO_QUEUE = 0xFFFFFFFFu;
constexpr UPTR BSP_NO_TASK = ~static_cast<UPTR>(0);

// Result codes of ReceiveMessage / q_receive.
enum : u32 { BSP_RECV_BAD_FLAGS = 2, BSP_RECV_NOTHING = 3, BSP_RECV_BAD_ARG = 55 };
// Flags of ReceiveMessage / q_receive.
enum : u32 { BSP_MSG_WAIT = 0, BSP_MSG_NOWAIT = 1 };

// The queue index space: the bound checked by every call, and the system
// queue id and thread handle of each index (filled at start-up).
extern const u32 m_ulTotalQueuLength;  // 24
extern u32 m_ulQueueIDs[24];
extern UPTR m_ulTaskIDs[24];

// Sends one message to the queue of a destination index without waiting.
// Returns 0, or 1 when the index is not below m_ulTotalQueuLength (nothing is
// touched, nothing printed) or the queue refused it (full, missing: the
// "Send Msg fail" line is printed and the message is lost). On failure the
// sender still owns whatever p1/p2 carry. Any thread.
u32 SendMessage(u32 srcQueueIdx, u32 dstQueueIdx, u16 msgId, u16 subMsgId, UPTR p1, UPTR p2);

// Takes the next message of a queue into *out. flags BSP_MSG_WAIT blocks,
// BSP_MSG_NOWAIT returns at once. Returns 0; 55 for a null out or a bad
// index; 2 for bad flags or a missing queue; 3 when nothing was received.
u32 ReceiveMessage(u32 queueIdx, u32 flags, u32 reserved, BSP_S_MSG* out);

// System queue id of an index, or the all-ones value when out of range.
u32 GetQueueID(u32 queueIdx);

// Creates a private queue holding maxMsgs messages (mode 0600). Returns 0
// with the id in *idOut, or 1. On the simulated board the queue is removed
// when the process ends; q_delete removes it at once.
u32 q_create(const char* name, u32 maxMsgs, u32 reserved, u32* idOut);
// Removes a queue created by q_create; 0, or 1 when it cannot be removed.
u32 q_delete(u32 queueId);
// Sends a record of size bytes (at most one message) without waiting; 0 or 1.
u32 q_send(u32 queueId, const void* record, u32 size);
// Receives one message record into out (sizeof(BSP_S_MSG) bytes); 0, 2, 3.
u32 q_receive(u32 queueId, u32 flags, u32 reserved, void* out);
// Number of messages waiting in a queue (0 when it cannot be read).
u32 q_msgnum(u32 queueId);

// What the web task (queue 9) does with a message: it drops every source
// other than 0, 6, 7, 9, 10 and 12 (logging it), handles id 1 from any of
// those, and handles every other id only from source 12.
enum BSP_E_WEB_MSG { BSP_WEB_MSG_HANDLE = 0, BSP_WEB_MSG_IGNORE = 1, BSP_WEB_MSG_DROP = 2 };
BSP_E_WEB_MSG BSP_WebMsgRule(u32 srcQueueIdx, u16 msgId);
