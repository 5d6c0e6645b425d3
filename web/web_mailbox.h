// The mailbox of one app session (session value "APP:MSG-PUSH"): mailbox
// messages {"msgid","data"} queued as finished JSON text until the app
// collects them with API_GetMailboxData. A fetch hands out what is queued;
// the handed-out messages are removed only once the engine reports the
// reply sent, so a reply lost with its connection is handed out again.
#pragma once

#include <pthread.h>

#include <list>
#include <string>

#include "middleware/web/qmw_web.h"
#include "runtime/bsp_types.h"

struct WEB_S_MAILBOX_NODE {
  u32 ulMsgNum;       // message number (0xFFFFFFFF for a broadcast to all)
  std::string strJson;  // one WEB_MAILBOX_RES_INFO as JSON text
};

struct WEB_S_MAILBOX {
  pthread_mutex_t stLock;
  std::list<u32> lstSubscribed;          // message numbers subscribed to
  std::list<WEB_S_MAILBOX_NODE> lstMsg;  // in arrival order
  u32 ulHandedOut;                       // messages handed out by the last fetch
};

// A new empty mailbox; 0x77000037 no memory, 0x7700003e the lock failed.
u32 WEB_MailboxCreate(WEB_S_MAILBOX** ppstMailbox);
// Destructor of the session value: frees every message, the lock and the record.
void WEB_FreeMsgPushCallback(UPTR ulMailbox);

// At most this many messages wait in one mailbox; a new one beyond it pushes
// out the oldest, so a session that never collects cannot grow without bound.
enum : u32 { WEB_MAILBOX_MAX_MSG = 200 };

// {msgid, data} as the JSON text of one mailbox message: 0 or the encoder's code.
u32 WEB_MailboxEncode(const char* pszMsgId, const char* pszData, std::string* pstrJson);
// Appends {msgid, data} to the mailbox of a held session. 0; 0x77000038 the
// session has no mailbox; 0x1b000008 no memory; the encoder's code.
u32 WEBMailboxAppend(QMW_WEB_S_SESSION* pstSession, u32 ulMsgNum, const char* pszMsgId, const char* pszData);
// Appends an encoded message: 0, 0x77000038 or 0x1b000008.
u32 WEBMailboxAppendJson(QMW_WEB_S_SESSION* pstSession, u32 ulMsgNum, const std::string& strJson);
// True when the session's mailbox subscribed to the message number.
bool WEBMailboxSubscribed(QMW_WEB_S_SESSION* pstSession, u32 ulMsgNum);

// Every queued message as the reply data {"msg":[...]} (*ppszJson released
// with QMW_DATA_FreeJson); the messages stay queued. A stored message that
// does not decode is dropped (traced) so that it cannot block the mailbox.
// 0, 0x77000038 no mailbox, 0x1b000008, 0x1b000033.
u32 WEB_SessionMsgGet(QMW_WEB_S_SESSION* pstSession, char** ppszJson);
// Removes the messages handed out by the last fetch. 0 or 0x77000038.
u32 WEB_SessionMsgClear(QMW_WEB_S_SESSION* pstSession);
