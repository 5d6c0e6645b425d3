// Debug-shell sessions (the MDBG task): the session table, line editing with
// server-side echo, history, completion, command output and paging.
//
// Only MDBG works on the session records; the session lock exists so that
// the listener may read the session count and the trace drain may ask whether
// a socket is still open. Lock order: session lock, then trace lock.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/bsp_msg.h"
#include "shell/debug_cmd.h"
#include "shell/debug_shell.h"
#include "shell/shell_tasks.h"
#include "shell/telnet.h"
#include "shell/trace_state.h"

TELNET_S_SESSION m_astTaskData[TELNET_SESSION_SLOTS];
u32 m_ulConnectionNum = 0;

// Two page buffers; a cut-and-send takes one for its duration.
char g_acTelnetOutBuf[2][TELNET_OUT_SIZE];
bool g_abTelnetBufUseFlag[2] = {false, false};

namespace {

const char kPrompt[] = "\n\rmain-> ";
const char kPageMore[] = "\n\r'q': quit, any other key: next page\n\r";
const char kPageLast[] = "\n\ryou have reach last page\n\r";
constexpr char kBel = 7;
constexpr char kEsc = 27;
constexpr u32 kMaxLineChars = TELNET_LINE_LIMIT - 1;

std::recursive_mutex g_sessLock;

u64 NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u;
}

TELNET_S_SESSION* FindBySocket(u32 socket) {
  for (u32 i = 0; i < m_ulConnectionNum; ++i)
    if (m_astTaskData[i].slSocket > 0 && static_cast<u32>(m_astTaskData[i].slSocket) == socket)
      return &m_astTaskData[i];
  return nullptr;
}

// ---- display lines and sending ----

// Cuts text into display lines: at each LF and after 140 characters; CR is
// dropped. A LF right after a 140-character cut ends no further line.
std::vector<std::string> DisplayLines(const char* text, size_t length) {
  std::vector<std::string> lines;
  std::string cur;
  bool justCut = false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      if (!justCut) lines.push_back(cur);
      cur.clear();
      justCut = false;
      continue;
    }
    justCut = false;
    cur.push_back(c);
    if (cur.size() == TELNET_DISPLAY_WIDTH) {
      lines.push_back(cur);
      cur.clear();
      justCut = true;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

int TakePageBuffer() {
  for (int i = 0; i < 2; ++i)
    if (!g_abTelnetBufUseFlag[i]) {
      g_abTelnetBufUseFlag[i] = true;
      return i;
    }
  return -1;
}

void GivePageBuffer(int i) { g_abTelnetBufUseFlag[i] = false; }

// Sends lines [from, to) with CR LF each and then a trailer, in one page
// buffer. False when no buffer is free or the send fails.
bool SendLines(int socket, const std::vector<std::string>& lines, size_t from, size_t to, const char* trailer) {
  int b = TakePageBuffer();
  if (b < 0) return false;
  char* buf = g_acTelnetOutBuf[b];
  size_t n = 0;
  for (size_t i = from; i < to; ++i) {
    std::memcpy(buf + n, lines[i].data(), lines[i].size());
    n += lines[i].size();
    buf[n++] = '\r';
    buf[n++] = '\n';
  }
  size_t tl = std::strlen(trailer);
  std::memcpy(buf + n, trailer, tl);
  n += tl;
  bool ok = TELNET_SendAll(socket, buf, n);
  GivePageBuffer(b);
  return ok;
}

// Plain output: display lines in batches of 24, no waiting for the user.
void SendPlain(int socket, const char* text, size_t length) {
  std::vector<std::string> lines = DisplayLines(text, length);
  for (size_t i = 0; i < lines.size(); i += TELNET_PAGE_LINES) {
    size_t end = i + TELNET_PAGE_LINES < lines.size() ? i + TELNET_PAGE_LINES : lines.size();
    if (!SendLines(socket, lines, i, end, "")) return;
  }
}

// ---- output buffer ----

void OutAppend(TELNET_S_SESSION* s, const char* data, size_t n) {
  // Echo that does not fit is dropped; the line itself is still edited.
  if (s->ulOutLen + n > TELNET_OUT_SIZE) return;
  std::memcpy(s->acOutBuf + s->ulOutLen, data, n);
  s->ulOutLen += static_cast<u32>(n);
}
void OutAppend(TELNET_S_SESSION* s, const std::string& t) { OutAppend(s, t.data(), t.size()); }
void OutBel(TELNET_S_SESSION* s) { OutAppend(s, &kBel, 1); }

void ResetPaging(TELNET_S_SESSION* s) {
  s->ulOutLines = 0;
  s->ulPageLines = TELNET_PAGE_LINES;
  s->ulCurPage = 1;
  s->ulPageCount = 0;
  s->ulPageMode = TELNET_PAGE_NORMAL;
  s->ulOutPaged = 0;
}

void ShowPage(TELNET_S_SESSION* s) {
  std::vector<std::string> lines = DisplayLines(s->acOutBuf, s->ulOutLen);
  size_t from = static_cast<size_t>(s->ulCurPage - 1) * TELNET_PAGE_LINES;
  if (from > lines.size()) from = lines.size();
  size_t to = from + TELNET_PAGE_LINES < lines.size() ? from + TELNET_PAGE_LINES : lines.size();
  bool last = s->ulCurPage >= s->ulPageCount;
  SendLines(s->slSocket, lines, from, to, last ? kPageLast : kPageMore);
  if (last) TELNET_ShowPrompt(s);
}

// Shows the output buffer: as it is when it fits in one page, else page by
// page (page mode).
void Display(TELNET_S_SESSION* s) {
  if (s->ulOutLen == 0) return;
  std::vector<std::string> lines = DisplayLines(s->acOutBuf, s->ulOutLen);
  if (lines.size() <= TELNET_PAGE_LINES) {
    // Command text goes out as display lines; echo and prompt as they are.
    if (s->ulOutPaged)
      SendPlain(s->slSocket, s->acOutBuf, s->ulOutLen);
    else
      TELNET_SendAll(s->slSocket, s->acOutBuf, s->ulOutLen);
    s->ulOutLen = 0;
    s->ulOutPaged = 0;
    return;
  }
  s->ulPageMode = TELNET_PAGE_SHOWING;
  s->ulOutLines = static_cast<u32>(lines.size());
  s->ulPageCount = static_cast<u32>((lines.size() + TELNET_PAGE_LINES - 1) / TELNET_PAGE_LINES);
  s->ulCurPage = 1;
  ShowPage(s);
}

void HandlePageKeys(TELNET_S_SESSION* s, const char* data, u32 n) {
  if (n == 1 && data[0] == 'q') {
    TELNET_ShowPrompt(s);
    return;
  }
  ++s->ulCurPage;
  ShowPage(s);
}

// ---- line editing ----

char* CurLine(TELNET_S_SESSION* s) { return s->aacLines[s->ulLineCount]; }

u32 Column(u32 pos) { return (TELNET_PROMPT_LEN + pos) % 80; }

// Cursor move on the screen from one line position to another.
void MoveCursor(TELNET_S_SESSION* s, u32 from, u32 to) {
  u32 a = Column(from), b = Column(to);
  char seq[16];
  if (a > b)
    std::snprintf(seq, sizeof seq, "%c[%uD", kEsc, a - b);
  else if (b > a)
    std::snprintf(seq, sizeof seq, "%c[%uC", kEsc, b - a);
  else
    return;
  OutAppend(s, seq, std::strlen(seq));
}

// Redraws the line from the cursor on after an edit left `erased` stale
// characters at its end, then puts the cursor back.
void RedrawTail(TELNET_S_SESSION* s, u32 erased) {
  const char* line = CurLine(s);
  u32 len = static_cast<u32>(std::strlen(line));
  OutAppend(s, line + s->ulCursor, len - s->ulCursor);
  OutAppend(s, std::string(erased, ' '));
  MoveCursor(s, len + erased, s->ulCursor);
}

// Replaces the whole line with text, on the screen too; cursor at its end.
void ReplaceLine(TELNET_S_SESSION* s, const char* text) {
  char* line = CurLine(s);
  u32 oldLen = static_cast<u32>(std::strlen(line));
  MoveCursor(s, s->ulCursor, 0);
  size_t n = strnlen(text, kMaxLineChars);
  std::memcpy(line, text, n);
  line[n] = '\0';
  u32 len = static_cast<u32>(n);
  OutAppend(s, line, len);
  if (oldLen > len) {
    OutAppend(s, std::string(oldLen - len, ' '));
    MoveCursor(s, oldLen, len);
  }
  s->ulCursor = len;
}

void InsertChar(TELNET_S_SESSION* s, char c) {
  char* line = CurLine(s);
  u32 len = static_cast<u32>(std::strlen(line));
  if (len >= kMaxLineChars) {
    OutBel(s);
    return;
  }
  std::memmove(line + s->ulCursor + 1, line + s->ulCursor, len - s->ulCursor + 1);
  line[s->ulCursor] = c;
  ++s->ulCursor;
  OutAppend(s, &c, 1);
  RedrawTail(s, 0);
}

// Deletes the character before the cursor (backspace).
void DeleteBefore(TELNET_S_SESSION* s) {
  if (s->ulCursor == 0) {
    OutBel(s);
    return;
  }
  char* line = CurLine(s);
  u32 len = static_cast<u32>(std::strlen(line));
  std::memmove(line + s->ulCursor - 1, line + s->ulCursor, len - s->ulCursor + 1);
  MoveCursor(s, s->ulCursor, s->ulCursor - 1);
  --s->ulCursor;
  RedrawTail(s, 1);
}

// Deletes the character under the cursor (DEL).
void DeleteUnder(TELNET_S_SESSION* s) {
  char* line = CurLine(s);
  u32 len = static_cast<u32>(std::strlen(line));
  if (s->ulCursor >= len) {
    OutBel(s);
    return;
  }
  std::memmove(line + s->ulCursor, line + s->ulCursor + 1, len - s->ulCursor);
  RedrawTail(s, 1);
}

void BrowseHistory(TELNET_S_SESSION* s, bool up) {
  if (s->ulHistOldest == s->ulHistNext) {
    OutBel(s);
    return;
  }
  const u32 n = TELNET_HISTORY_SLOTS;
  if (up) {
    s->ulHistBrowse = (s->ulHistBrowse + n - 1) % n;
    if (s->ulHistBrowse == (s->ulHistOldest + n - 1) % n) s->ulHistBrowse = (s->ulHistNext + n - 1) % n;
  } else {
    s->ulHistBrowse = (s->ulHistBrowse + 1) % n;
    if (s->ulHistBrowse == s->ulHistNext) s->ulHistBrowse = s->ulHistOldest;
  }
  ReplaceLine(s, s->aacHistory[s->ulHistBrowse]);
}

void AddHistory(TELNET_S_SESSION* s, const char* line) {
  if (!*line) return;
  const u32 n = TELNET_HISTORY_SLOTS;
  std::snprintf(s->aacHistory[s->ulHistNext], TELNET_LINE_SIZE, "%s", line);
  s->ulHistNext = (s->ulHistNext + 1) % n;
  if (s->ulHistNext == s->ulHistOldest) s->ulHistOldest = (s->ulHistOldest + 1) % n;
  s->ulHistBrowse = s->ulHistNext;
}

// Completion after a typed space at the end of the line: a unique prefix of
// a group (first word) or of a command (second word after an exact group)
// is completed; a word that matches nothing or several names loses the
// typed space again. Only the first pending line of a receive is completed:
// that is the line a user types; the lines after it in the same receive
// (pasted or sent by a line-mode client) run as sent, so "? x" reaches the
// dispatcher.
void Complete(TELNET_S_SESSION* s) {
  char* line = CurLine(s);
  u32 len = static_cast<u32>(std::strlen(line));
  if (s->ulCursor != len) return;
  char copy[TELNET_LINE_SIZE];
  std::memcpy(copy, line, len + 1);
  char* words[3];
  u32 nw = 0;
  for (char* p = copy; *p && nw < 3;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    words[nw++] = p;
    while (*p && *p != ' ') ++p;
    if (*p) *p++ = '\0';
  }
  bool keep = true;
  std::string completed;
  DEBUG_S_MODULE* group = nullptr;
  if (nw == 0) {
    keep = false;
  } else {
    u32 gm = DEBUG_FindGroup(words[0], s->ulUserLevel, &group);
    if (gm == DEBUG_MATCH_NONE) {
      keep = false;
    } else if (nw == 1) {
      if (gm == DEBUG_MATCH_PREFIX) completed = std::string(group->acName) + " ";
    } else if (nw == 2 && gm == DEBUG_MATCH_EXACT) {
      DEBUG_S_CMD* cmd = nullptr;
      u32 cm = DEBUG_FindCommand(words[1], group, s->ulUserLevel, &cmd);
      if (cm == DEBUG_MATCH_NONE)
        keep = false;
      else if (cm == DEBUG_MATCH_PREFIX)
        completed = std::string(group->acName) + " " + cmd->acName + " ";
    }
  }
  if (!completed.empty()) {
    ReplaceLine(s, completed.c_str());
  } else if (!keep) {
    DeleteBefore(s);
  }
}

// Edits received bytes into the pending lines. Stops after the 20th
// complete line so that the caller can run them; returns the bytes used.
u32 EditBytes(TELNET_S_SESSION* s, const char* data, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    char c = data[i];
    if (c == '\r' || c == '\n' || (c == '\0' && s->cLastEnd == '\r')) {
      // CR LF, LF CR and a telnet CR NUL each end one line.
      if (s->cLastEnd && s->cLastEnd != c) {
        s->cLastEnd = 0;
        continue;
      }
      if (c == '\0') continue;
      s->cLastEnd = c;
      s->ulCursor = 0;
      s->ulEscState = 0;
      ++s->ulLineCount;
      if (s->ulLineCount == TELNET_PENDING_LINES) return i + 1;
      CurLine(s)[0] = '\0';
      continue;
    }
    s->cLastEnd = 0;
    unsigned char u = static_cast<unsigned char>(c);
    if (s->ulEscState == 2) {
      char* line = CurLine(s);
      u32 len = static_cast<u32>(std::strlen(line));
      if (c == 'C') {
        if (s->ulCursor >= len) {
          OutBel(s);
        } else {
          MoveCursor(s, s->ulCursor, s->ulCursor + 1);
          ++s->ulCursor;
        }
      } else if (c == 'D') {
        if (s->ulCursor == 0) {
          OutBel(s);
        } else {
          MoveCursor(s, s->ulCursor, s->ulCursor - 1);
          --s->ulCursor;
        }
      } else if (c == 'A' || c == 'B') {
        BrowseHistory(s, c == 'A');
      }
      s->ulEscState = 0;
      continue;
    }
    if (s->ulEscState == 1) {
      if (c == kEsc) {
        ReplaceLine(s, "");
        OutBel(s);
        s->ulEscState = 0;
      } else if (c == '[' || c == 'O') {
        s->ulEscState = 2;
      } else if (u >= 32 && u <= 126) {
        s->ulEscState = 0;
        InsertChar(s, c);
        if (c == ' ' && s->ulLineCount == 0) Complete(s);
      } else {
        OutBel(s);
        s->ulEscState = 0;
      }
      continue;
    }
    if (c == kEsc) {
      s->ulEscState = 1;
    } else if (u >= 32 && u <= 126) {
      InsertChar(s, c);
      if (c == ' ' && s->ulLineCount == 0) Complete(s);
    } else if (c == 8) {
      DeleteBefore(s);
    } else if (c == 127) {
      DeleteUnder(s);
    } else {
      OutBel(s);
    }
  }
  return n;
}

void RunLines(TELNET_S_SESSION* s) {
  for (u32 i = 0; i < s->ulLineCount; ++i) {
    std::snprintf(s->acCmdLine, sizeof s->acCmdLine, "%s", s->aacLines[i]);
    DEBUG_DispatchLine(s, s->acCmdLine);
    AddHistory(s, s->acCmdLine);
    if (s->ulOutPaged && s->ulPageMode == TELNET_PAGE_NORMAL) Display(s);
    if (s->ulPageMode == TELNET_PAGE_NORMAL) TELNET_ShowPrompt(s);
  }
  // The unfinished last line becomes pending line 0.
  if (s->ulLineCount > 0) {
    if (s->ulLineCount < TELNET_PENDING_LINES)
      std::memmove(s->aacLines[0], s->aacLines[s->ulLineCount], TELNET_LINE_SIZE);
    else
      s->aacLines[0][0] = '\0';
    for (u32 i = 1; i < TELNET_PENDING_LINES; ++i) s->aacLines[i][0] = '\0';
    s->ulLineCount = 0;
  }
}

void HandleLineInput(TELNET_S_SESSION* s, const char* data, u32 n) {
  const int socket = s->slSocket;
  u32 pos = 0;
  while (pos < n) {
    pos += EditBytes(s, data + pos, n - pos);
    if (s->ulOutLen > 0 && s->ulPageMode == TELNET_PAGE_NORMAL) {
      TELNET_SendAll(s->slSocket, s->acOutBuf, s->ulOutLen);
      s->ulOutLen = 0;
    }
    RunLines(s);
    // A handler may have closed this very session.
    if (s->slSocket != socket) return;
  }
}

void ResetSession(TELNET_S_SESSION* s, int socket, u32 level, u32 addr) {
  std::memset(s, 0, sizeof(*s));
  s->slSocket = socket;
  s->ulUserLevel = level;
  s->ulClientAddr = addr;
  s->ulPromptLen = TELNET_PROMPT_LEN;
  s->ulLineLimit = TELNET_LINE_LIMIT;
  s->ullLastInputMs = NowMs();
  ResetPaging(s);
}

void CloseAt(u32 index) {
  TELNET_S_SESSION* s = &m_astTaskData[index];
  {
    std::lock_guard<std::mutex> l(TRACE_Lock());
    if (m_stTraceFlagList.ulOn && m_stTraceFlagList.ulSocket == static_cast<u32>(s->slSocket))
      m_stTraceFlagList = {0, 0};
  }
  TELNET_AbortiveClose(s->slSocket);
  for (u32 i = index; i + 1 < m_ulConnectionNum; ++i) std::memcpy(&m_astTaskData[i], &m_astTaskData[i + 1], sizeof(TELNET_S_SESSION));
  --m_ulConnectionNum;
  std::memset(&m_astTaskData[m_ulConnectionNum], 0, sizeof(TELNET_S_SESSION));
}

}  // namespace

std::recursive_mutex& TELNET_SessionLock() { return g_sessLock; }

void TELNET_SendToClient(u32 socket, const char* text, i32 length) {
  if (!text || !*text || length <= 0) return;
  std::lock_guard<std::recursive_mutex> l(g_sessLock);
  TELNET_S_SESSION* s = FindBySocket(socket);
  if (!s) return;
  SendPlain(s->slSocket, text, strnlen(text, static_cast<size_t>(length)));
}

void TELNET_PageToClient(u32 socket, const char* text, i32 length) {
  if (!text || !*text || length <= 0) return;
  std::lock_guard<std::recursive_mutex> l(g_sessLock);
  TELNET_S_SESSION* s = FindBySocket(socket);
  if (!s) return;
  if (!s->ulOutPaged && s->ulPageMode == TELNET_PAGE_NORMAL) s->ulOutLen = 0;
  size_t n = strnlen(text, static_cast<size_t>(length));
  size_t room = TELNET_OUT_SIZE - s->ulOutLen;
  OutAppend(s, text, n < room ? n : room);
  s->ulOutPaged = 1;
}

u32 TELNET_IsSessionSocket(u32 socket) {
  std::lock_guard<std::recursive_mutex> l(g_sessLock);
  return FindBySocket(socket) ? 1 : 0;
}

TELNET_S_SESSION* TELNET_OpenSession(i32 socket, u32 level, u32 clientAddr) {
  std::lock_guard<std::recursive_mutex> l(g_sessLock);
  if (m_ulConnectionNum >= TELNET_MAX_SESSIONS || socket <= 0) return nullptr;
  TELNET_S_SESSION* s = &m_astTaskData[m_ulConnectionNum];
  ResetSession(s, socket, level, clientAddr);
  ++m_ulConnectionNum;
  TELNET_ShowPrompt(s);
  return s;
}

void TELNET_CloseSession(TELNET_S_SESSION* session) {
  std::lock_guard<std::recursive_mutex> l(g_sessLock);
  for (u32 i = 0; i < m_ulConnectionNum; ++i)
    if (&m_astTaskData[i] == session) {
      CloseAt(i);
      return;
    }
}

void TELNET_CloseAllSessions() {
  std::lock_guard<std::recursive_mutex> l(g_sessLock);
  while (m_ulConnectionNum > 0) CloseAt(m_ulConnectionNum - 1);
}

void TELNET_HandleInput(TELNET_S_SESSION* session, const char* data, u32 length) {
  std::lock_guard<std::recursive_mutex> l(g_sessLock);
  if (length > TELNET_RECV_SIZE - 1) length = TELNET_RECV_SIZE - 1;
  if (session->ulPageMode == TELNET_PAGE_SHOWING)
    HandlePageKeys(session, data, length);
  else
    HandleLineInput(session, data, length);
}

void TELNET_ShowPrompt(TELNET_S_SESSION* session) {
  ResetPaging(session);
  session->ulOutLen = 0;
  OutAppend(session, kPrompt, sizeof(kPrompt) - 1);
  Display(session);
  ResetPaging(session);
}

void TELNET_SetOutput(TELNET_S_SESSION* session, const char* text) {
  if (session->ulPageMode == TELNET_PAGE_SHOWING) return;
  session->ulOutLen = 0;
  session->ulOutPaged = 0;
  OutAppend(session, text, std::strlen(text));
}

void TELNET_PollSessions(u32 waitMs) {
  std::vector<struct pollfd> fds;
  {
    std::lock_guard<std::recursive_mutex> l(g_sessLock);
    for (u32 i = 0; i < m_ulConnectionNum; ++i) fds.push_back({m_astTaskData[i].slSocket, POLLIN, 0});
  }
  int rc = fds.empty() ? (SHELL_Sleep(waitMs), 0) : poll(fds.data(), fds.size(), static_cast<int>(waitMs));
  std::lock_guard<std::recursive_mutex> l(g_sessLock);
  const u64 now = NowMs();
  u32 traceSocket = 0;
  {
    std::lock_guard<std::mutex> tl(TRACE_Lock());
    if (m_stTraceFlagList.ulOn) traceSocket = m_stTraceFlagList.ulSocket;
  }
  // Idle sessions close, except the one receiving trace output.
  for (u32 i = 0; i < m_ulConnectionNum;) {
    TELNET_S_SESSION* s = &m_astTaskData[i];
    if (static_cast<u32>(s->slSocket) == traceSocket) s->ullLastInputMs = now;
    if (now - s->ullLastInputMs > TELNET_Settings().ulIdleCloseMs) {
      CloseAt(i);
      continue;
    }
    ++i;
  }
  if (rc <= 0) return;
  for (const struct pollfd& p : fds) {
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    TELNET_S_SESSION* s = FindBySocket(static_cast<u32>(p.fd));
    if (!s) continue;  // closed meanwhile
    s->ullLastInputMs = now;
    ssize_t n = recv(s->slSocket, s->acRecvBuf, TELNET_RECV_SIZE, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      TELNET_CloseSession(s);
      continue;
    }
    if (n < 0) continue;
    s->slRecvLen = static_cast<i32>(n);
    TELNET_HandleInput(s, s->acRecvBuf, static_cast<u32>(n));
  }
}

void TELNET_HandleMessage(const BSP_S_MSG& msg) {
  switch (msg.usMsgID) {
    case TELNET_NEW_CONNECTION: {
      auto* user = BSP_WordToPtr<TELNET_S_USER_DATA>(msg.slParam2);
      int socket = static_cast<int>(msg.slParam1);
      if (!user) {
        std::printf("pstUeserData NULL\r\n");
        if (socket > 0) TELNET_AbortiveClose(socket);
        return;
      }
      bool opened = false;
      if (socket >= 1 && user->ulLevel < 4) {
        std::printf("====================welcom! ==========================\r\n");
        opened = TELNET_OpenSession(socket, user->ulLevel, user->ulClientAddr) != nullptr;
      }
      if (!opened && socket > 0) TELNET_AbortiveClose(socket);
      std::free(user);
      return;
    }
    case TELNET_CLOSE_ALL:
      std::printf("+++++++++++++++++=========time ok !!!==========++++++++++++++\r\n");
      TELNET_CloseAllSessions();
      return;
    case TELNET_TRACE_OUTPUT: {
      char* text = BSP_WordToPtr<char>(msg.slParam1);
      {
        std::lock_guard<std::recursive_mutex> l(g_sessLock);
        TELNET_S_SESSION* s = nullptr;
        for (u32 i = 0; i < m_ulConnectionNum && !s; ++i)
          if ((static_cast<u32>(m_astTaskData[i].slSocket) & 0xFFFFu) == msg.usSubMsgID) s = &m_astTaskData[i];
        if (s && text) {
          SendPlain(s->slSocket, "\r\n", 2);
          SendPlain(s->slSocket, text, strnlen(text, msg.slParam2));
          TELNET_ShowPrompt(s);
        }
      }
      std::free(text);
      return;
    }
    default:
      return;
  }
}

void TELNET_DebugMainTask() {
  if (TELNET_IsClosed()) return;
  signal(SIGPIPE, SIG_IGN);
  std::printf("welocm TELNET_DebugMainTask !\r\n");
  std::printf("ulProcessQueueId = (%d)  ulConnectionQueueId = (%d)\r\n", static_cast<int>(GetQueueID(BSP_QUEUE_MDBG)),
              static_cast<int>(GetQueueID(BSP_QUEUE_TLNT)));
  while (!SHELL_Stopping()) {
    TELNET_PollSessions(TRACE_DRAIN_PERIOD_MS);
    BSP_S_MSG msg;
    if (m_ulQueueIDs[BSP_QUEUE_TLNT] != BSP_NO_QUEUE && ReceiveMessage(BSP_QUEUE_TLNT, BSP_MSG_NOWAIT, 0, &msg) == 0)
      TELNET_HandleMessage(msg);
    if (m_ulQueueIDs[BSP_QUEUE_MDBG] != BSP_NO_QUEUE && ReceiveMessage(BSP_QUEUE_MDBG, BSP_MSG_NOWAIT, 0, &msg) == 0)
      TELNET_HandleMessage(msg);
  }
  // Orderly stop: nothing that was handed over may leak.
  TELNET_CloseAllSessions();
  BSP_S_MSG msg;
  for (u32 q : {static_cast<u32>(BSP_QUEUE_TLNT), static_cast<u32>(BSP_QUEUE_MDBG)}) {
    while (m_ulQueueIDs[q] != BSP_NO_QUEUE && ReceiveMessage(q, BSP_MSG_NOWAIT, 0, &msg) == 0) {
      if (msg.usMsgID == TELNET_NEW_CONNECTION) {
        if (static_cast<int>(msg.slParam1) > 0) TELNET_AbortiveClose(static_cast<int>(msg.slParam1));
        std::free(BSP_WordToPtr<void>(msg.slParam2));
      } else if (msg.usMsgID == TELNET_TRACE_OUTPUT) {
        std::free(BSP_WordToPtr<void>(msg.slParam1));
      }
    }
  }
}
