// The command table and the dispatch of "cmd.cgi" (web_cgi.h).
#include "web/web_cgi.h"

#include <cctype>
#include <cstring>

#include "middleware/web/qmw_web.h"
#include "web/web_err.h"
#include "web/web_http.h"
#include "web/web_reply.h"
#include "web/web_session.h"
#include "web/web_trace.h"

namespace {

// Rows below m_ulWebFuncNum are in use. No lock guards the table or the count, so commands are to
// be registered before requests are dispatched.
WEB_S_FUNC_RECORD m_astFuncTable[WEB_FUNC_TABLE_MAX];
u32 m_ulWebFuncNum = 0;

}  // namespace

// A length below 1 means the whole string. out needs room for the characters and a terminator, and
// is left untouched when 1 is returned.
u32 WEB_ToUpperCase(char* out, const char* in, i32 length) {
  if (out == nullptr || in == nullptr || in[0] == '\0') return 1;
  const size_t n = length < 1 ? std::strlen(in) : strnlen(in, static_cast<size_t>(length));
  // The cast matters: toupper is undefined for the negative values a plain char can hold.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(in[i])));
  out[n] = '\0';
  return 0;
}

u32 WEB_RegistCgiFunc(const char* name, u32 level, WEB_PF_CGI_FUNC handler) {
  if (m_ulWebFuncNum >= WEB_FUNC_TABLE_MAX) {
    std::printf("WEB_RegistCgiFunc FuncNum is MAX!");
    return 1;
  }
  if (name == nullptr || handler == nullptr) {
    std::printf("[%s]:%d addr is null!\n", __func__, __LINE__);
    return 1;
  }
  // Looking one character past the limit tells a name that is too long from one that just fits, so
  // it is refused instead of cut.
  const size_t len = strnlen(name, WEB_CMD_NAME_MAX + 1);
  if (len == 0 || len > WEB_CMD_NAME_MAX) {
    std::printf("[%s]:%d Assert Failed !\n", __func__, __LINE__);
    return 1;
  }
  WEB_S_FUNC_RECORD& row = m_astFuncTable[m_ulWebFuncNum];
  std::memset(row.name, 0, sizeof row.name);
  WEB_ToUpperCase(row.name, name, static_cast<i32>(len));
  row.level = level;
  row.handler = handler;
  // Raised last, so a refused registration leaves the table as it was.
  ++m_ulWebFuncNum;
  return 0;
}

const WEB_S_FUNC_RECORD* WEB_GetFuncRecordPointer(const char* name) {
  if (name == nullptr) return nullptr;
  char key[WEB_CMD_NAME_MAX + 2] = {0};
  // Keeps one character more than a registered name can have, so an overlong command cannot match
  // by its beginning.
  if (WEB_ToUpperCase(key, name, WEB_CMD_NAME_MAX + 1) != 0) return nullptr;
  // Searches from the newest row, so of two commands with the same name the later one wins.
  for (u32 i = m_ulWebFuncNum; i-- > 0;)
    if (std::strcmp(m_astFuncTable[i].name, key) == 0) return &m_astFuncTable[i];
  return nullptr;
}

u32 WEB_GetFuncNum() { return m_ulWebFuncNum; }

void WEB_ClearFuncTable() {
  std::memset(m_astFuncTable, 0, sizeof m_astFuncTable);
  m_ulWebFuncNum = 0;
}

u32 WEBRequestGetQueryEx(u32 conn, const char* name, char* out, u32 size) {
  if (name == nullptr || out == nullptr || size == 0) return QMW_WEB_ERR_NULL_ARG;
  WEB_RequestUri uri(conn);
  if (uri.Result() != 0) return uri.Result();
  char* value = nullptr;
  u32 rc = QMW_WEB_GetQueryParam(uri.Get(), name, &value);
  if (rc == 0) {
    const char* v = value != nullptr ? value : "";
    // A longer value is cut to size - 1 characters and still returns 0.
    const size_t n = strnlen(v, size - 1);
    std::memcpy(out, v, n);
    out[n] = '\0';
  }
  return rc;
}

u32 WEBCGIFuncProcessCallback(u32 conn) {
  char cmd[WEB_CMD_NAME_BUF] = {0};
  u32 rc = WEBRequestGetQueryEx(conn, "cmd", cmd, sizeof cmd);
  if (rc != 0) {
    WEB_SendErrCode(conn, rc);
    return 0;
  }
  const WEB_S_FUNC_RECORD* row = WEB_GetFuncRecordPointer(cmd);
  if (row == nullptr) {
    WEB_SendErrCode(conn, WEB_E_ERR_UNKNOWN_CMD);
    return 0;
  }
  // The right is checked before the handler runs.
  if (!WEB_SessionHasRight(conn, row->level)) {
    WEB_TRACE_ERROR("command %s refused: right %u not held, connection %u\r\n", row->name, row->level, conn);
    WEB_SendErrCode(conn, WEB_E_ERR_NO_SESSION);
    return 0;
  }
  row->handler(conn);
  return 0;
}
