// Body reading, parameter access and replies shared by the app command
// handlers (web_cmdbody.h).
#include "web/web_cmdbody.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "datm/datm_provider.h"
#include "web/web_err.h"
#include "web/web_http.h"
#include "web/web_reply.h"

namespace {

// "{}" with any white space: the binding accepts it as a record with every
// member empty, which no command takes as a request.
bool IsEmptyObject(const std::string& text) {
  std::string compact;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  return compact == "{}";
}

}  // namespace

bool WEB_ReadBodyText(u32 conn, std::string* text) {
  u8* body = nullptr;
  u32 length = 0;
  if (WEB_GetReceivedDataBuffer(conn, &body, &length) != 0 || body == nullptr || length == 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_NO_BODY);
    return false;
  }
  // The text ends at the received length (or at an embedded NUL).
  text->assign(reinterpret_cast<const char*>(body), strnlen(reinterpret_cast<const char*>(body), length));
  return true;
}

bool WEB_BodyRecord::Decode(const std::string& text) {
  // The old record goes first and the pointer is cleared, so a holder can decode again, and a
  // failure below leaves nothing that the destructor would free twice.
  QMW_DATA_FreeData(pvRecord_, pstType_);
  pvRecord_ = nullptr;
  if (text.empty() || IsEmptyObject(text)) return false;
  void* record = nullptr;
  if (QMW_DATA_JsonDecode(text.c_str(), pstType_, &record) != 0 || record == nullptr) return false;
  pvRecord_ = record;
  return true;
}

bool WEB_BodyRecord::Read(u32 conn) {
  std::string text;
  // WEB_ReadBodyText() has already answered its own failure, so a second answer here would break
  // the rule of one answer per request.
  if (!WEB_ReadBodyText(conn, &text)) return false;
  if (!Decode(text)) {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_DECODE);
    return false;
  }
  return true;
}

// The bus takes parallel arrays of ids, buffers and lengths, so a single parameter goes in as
// arrays of one.
u32 WEB_QueryParam(u32 id, void* value, u32 len) {
  const u32 ids[] = {id};
  void* values[] = {value};
  const u32 lens[] = {len};
  return DATM_QueryProvider(1, ids, values, lens);
}

u32 WEB_UpdateParam(u32 id, const void* value, u32 len) {
  const u32 ids[] = {id};
  void* values[] = {const_cast<void*>(value)};
  const u32 lens[] = {len};
  return DATM_UpdateProvider(1, ids, values, lens);
}

u32 WEB_QueryInt(u32 id, i32* value) { return WEB_QueryParam(id, value, sizeof *value); }

u32 WEB_UpdateInt(u32 id, i32 value) { return WEB_UpdateParam(id, &value, sizeof value); }

void WEB_CutText(char* field, u32 size, const char* text, u32 cut) {
  std::memset(field, 0, size);
  // With size 64 and cut 32, at most 32 characters are copied and the zeros behind them end the
  // text; with size 8 and cut 32 the limit is 7. The size test also keeps size - 1 from wrapping.
  if (text != nullptr && size > 0) std::memcpy(field, text, strnlen(text, cut < size ? cut : size - 1));
}

void WEB_SendRecord(u32 conn, const QMW_DATA_S_TYPE* type, const void* record) {
  char* json = nullptr;
  if (QMW_DATA_JsonEncode(type, record, &json) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_ENCODE);
    return;
  }
  WEB_SendSuccessResponse(conn, json);
  // The encoded text belongs to this function and is freed right after the response call, which
  // must not need it any longer by then.
  QMW_DATA_FreeJson(json);
}

void WEB_SendSuccessf(u32 conn, const char* format, ...) {
  // Output beyond 255 characters is cut without notice, which would break a JSON text, so callers
  // must keep theirs short.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WEB_SendSuccessResponse(conn, text);
}
