// Debug-shell sessions: the session table owned by the MDBG task, line
// editing with echo, history and completion, the output of commands and its
// paging, and the logon dialogue run for each new connection.
//
// Bytes on the wire follow a telnet client in character mode: the server
// announces that it echoes (IAC WILL ECHO) and draws the line itself.
#pragma once

#include <mutex>

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

enum : u32 {
  TELNET_MAX_SESSIONS = 2,
  TELNET_SESSION_SLOTS = 3,
  TELNET_RECV_SIZE = 14000,
  TELNET_OUT_SIZE = 4096,
  TELNET_LINE_SIZE = 700,
  TELNET_LINE_LIMIT = 690,     // a line holds at most 689 characters
  TELNET_HISTORY_SLOTS = 11,   // keeps 10 lines
  TELNET_PENDING_LINES = 20,
  TELNET_PAGE_LINES = 24,
  TELNET_DISPLAY_WIDTH = 140,
  TELNET_PROMPT_LEN = 9,
  TELNET_PAGE_NORMAL = 1,      // page mode values
  TELNET_PAGE_SHOWING = 0,
};

struct TELNET_S_SESSION {
  i32 slSocket;                          // <= 0: free slot
  char acRecvBuf[TELNET_RECV_SIZE];
  i32 slRecvLen;
  char acOutBuf[TELNET_OUT_SIZE];        // echo, cursor moves, prompt, paged text
  u32 ulOutLen;
  u32 ulOutPaged;                        // the output holds command text to page
  char aacHistory[TELNET_HISTORY_SLOTS][TELNET_LINE_SIZE];
  u32 ulHistOldest;
  u32 ulHistNext;
  u32 ulHistBrowse;
  char aacLines[TELNET_PENDING_LINES][TELNET_LINE_SIZE];  // [ulLineCount] is being edited
  u32 ulLineCount;                       // complete lines waiting
  char cLastEnd;                         // last line-end byte seen (pairs CR LF)
  u32 ulCursor;
  u32 ulPromptLen;
  char acCmdLine[TELNET_LINE_SIZE];      // the line being executed
  u32 ulUserLevel;
  u32 ulLineLimit;
  u32 ulEscState;                        // 0 normal, 1 after ESC, 2 after ESC [ / ESC O
  u32 ulOutLines;                        // paging: display lines of the output
  u32 ulPageLines;
  u32 ulCurPage;
  u32 ulPageCount;
  u32 ulPageMode;
  u64 ullLastInputMs;                    // monotonic time of the last input
  u32 ulClientAddr;                      // IPv4 address, network order
};

// The record handed from the listener to MDBG with message 10000 (p2; the
// receiver frees it).
struct TELNET_S_USER_DATA {
  u32 ulClientAddr;  // IPv4 address, network order
  u32 ulLevel;
  u32 ulReserved;    // 0
};
static_assert(sizeof(TELNET_S_USER_DATA) == 12, "12-byte logon record");

// The session table: open sessions occupy records 0 .. m_ulConnectionNum-1.
// Guarded by TELNET_SessionLock() (MDBG holds it while it works on them).
extern TELNET_S_SESSION m_astTaskData[TELNET_SESSION_SLOTS];
extern u32 m_ulConnectionNum;
std::recursive_mutex& TELNET_SessionLock();

// Tunable limits of the shell. Defaults are the device's values; tests make
// them short.
struct TELNET_S_SETTINGS {
  u32 ulIdleCloseMs;        // a session without input is closed (not the trace one)
  u32 ulLogonReadMs;        // each wait for logon input
  u32 ulLogonOkDelayMs;     // pause after a good password
  u32 ulLogonFailDelayMs;   // pause before answering a failed logon
  u32 ulMaxFailures;        // failed logons in a row before the lock-out
  u32 ulLockoutMs;          // how long logons are refused after that
  u32 ulMaxPendingLogons;   // logon dialogues running at once
  u32 ulSendWaitMs;         // wait for a socket to become writable
};
TELNET_S_SETTINGS& TELNET_Settings();

// Writes a command's answer to the session that owns the socket: cut into
// display lines (at each LF and after 140 characters, CR dropped, each sent
// with CR LF), in batches of 24 without waiting for the user. Does nothing
// for a null or empty text, a length <= 0 or an unknown socket.
void TELNET_SendToClient(u32 socket, const char* text, i32 length);

// Adds a command's answer to the session's output, which is shown after the
// command in pages of 24 display lines ("'q'" quits, any other key shows the
// next page). Text beyond the 4096-byte output is dropped.
void TELNET_PageToClient(u32 socket, const char* text, i32 length);

// 1 when a session with that socket is open.
u32 TELNET_IsSessionSocket(u32 socket);

// Opens a session on a connected socket with a user level (the table takes
// the socket) and shows the prompt. Returns the record, or null when 2
// sessions are open (the caller still owns the socket).
TELNET_S_SESSION* TELNET_OpenSession(i32 socket, u32 level, u32 clientAddr);
// Closes a session: trace output to it stops, the socket is closed
// abortively, later records move down.
void TELNET_CloseSession(TELNET_S_SESSION* session);
void TELNET_CloseAllSessions();

// Feeds received bytes to a session: page keys while a page is shown, else
// line editing and the execution of complete lines.
void TELNET_HandleInput(TELNET_S_SESSION* session, const char* data, u32 length);

// Sets the output to the prompt "\n\rmain-> ", shows it and resets paging.
void TELNET_ShowPrompt(TELNET_S_SESSION* session);
// Replaces the session's output with text (the dispatcher's "\n\r").
void TELNET_SetOutput(TELNET_S_SESSION* session, const char* text);

// One MDBG round: waits up to waitMs for input on the sessions, closes idle
// and broken sessions and handles what arrived.
void TELNET_PollSessions(u32 waitMs);
// Handles one message of queue 1 (10000, 10002) or queue 2 (10001).
void TELNET_HandleMessage(const BSP_S_MSG& msg);

// Logon dialogue on a new connection (prompts, name, password, check).
// Returns 0 with the user's level in *level, 1 otherwise.
u32 TELNETLogonFunc(u32 socket, u32* level);

// Sends all bytes after the socket became writable (each wait bounded by the
// send-wait setting). Returns true when everything was sent.
bool TELNET_SendAll(int socket, const char* data, size_t length);
// Closes a socket so that the peer sees a reset.
void TELNET_AbortiveClose(int socket);
