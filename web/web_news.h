// News for the app: mailbox messages built from the task messages that other
// components send to the web task with source 12, from the disk agent and
// from the G-sensor, delivered to the sessions' mailboxes or pushed to the
// clients of the TCP message channel.
#pragma once

#include "runtime/bsp_msg.h"
#include "storage/diska.h"

// Delivery modes of WEB_BroadMsgToMailBox.
enum : u32 {
  WEB_MSG_TO_ALL = 1,         // every session
  WEB_MSG_TO_SUBSCRIBED = 2,  // sessions subscribed to the number
  WEB_MSG_TO_SESSION = 3,     // the one session named
  WEB_MSG_TO_TCP = 4,         // the clients of the message channel
  WEB_MSG_NUMBER = 9,         // the number every builder gives
};

// Delivers {msgid, data}: 0; mode 3 with an unknown session 0x77000038;
// mode 4 1 when no client is connected; 1 when the encoding fails. Another
// mode is traced and delivered as mode 1.
u32 WEB_BroadMsgToMailBox(u32 ulMode, u32 ulNumber, const char* pszMsgId, const char* pszData,
                          const char* pszSessionId);
// Mode 4, and mode 1 when no client of the message channel took it.
u32 WEB_TcpFirstMsg(const char* pszMsgId, const char* pszData);

// One news message of queue 9. It owns what the message carries: the heap
// objects of 4502 to 4505, 4904, 4905 and 10003 are freed with free(), the
// media buffer node of 4101 is released with MEM_FreeMem.
void WEB_SubMsgProcMmc(const BSP_S_MSG* pstMsg);

// Disk-state observer of disk 0 (events 0 no card, 1 not mounted, 2 mounted):
// posts 4004, 4006 or 4005 to the web task. Returns 0.
u32 WEBMailboxMsgMmcStateCallback(u32 ulDiskId, u32 ulEvent);
// The G-sensor receiver: pushes {"gsensordata":...} to the message channel.
// 1 when length + 20 exceeds 512 or no client is connected; else 0.
u32 WEB_MailboxMsgGsensorData(char* pszText, u32 ulLength);
// The same as the G-sensor task's receiver (slot 0 of its table).
u32 WEB_GsensorReceiver(const char* pszData, u32 ulLength, void* pArg);
// A remote-button pairing result (0 paired, 1 timed out), only while one is
// pending (m_ulBtnMatchState non-zero).
void WEBMailboxMsgButtonMatchCallback(u32 ulRet);
extern u32 m_ulBtnMatchState;
extern u32 m_bIsMuteInt;

// Refreshes the app's card state word from the disk information of
// "mmcblk0p1" (0 normal, 2 no card, 3 card exception) and returns it.
u32 WEB_GetSDState(DISKA_S_DISK_INFO* pstOut);
// The card's size and free space in KiB as the app is told them, from a
// refresh of the card state: the partition's values when the card is normal,
// -1 and -1 when it is faulty, 0 and 0 otherwise. *plTotal (may be null)
// receives the partition's size as read, whatever the state.
void WEB_GetCardSpace(i32* plCapacity, i32* plSpare, i32* plTotal);
