// The answer routines of the app interface: HTTP framing of a reply and the
// success and error JSON records (web_reply.h). They keep no state; any
// number of pool workers use them at once for different connections.
#include "web/web_reply.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "middleware/http/qmw_http.h"
#include "web/web_err.h"
#include "web/web_http.h"
#include "web/web_trace.h"

namespace {

// Turns a handler's result into a JSON record and sends it as one HTTP answer. The success and
// error senders fill a record on the stack, encode it through the descriptors here, pass the text
// to WEB_SendResponse and free it afterwards. WEB_SendResponse copies the body, sets the headers
// before queuing it, and then either keeps or stops the connection. The engine's result codes run
// through one rc, so the first failure skips the remaining steps.
const QMW_DATA_S_MEMBER s_astSuccess[] = {
    QMW_DATA_M_BASIC(INT32, RESPONSE_SUCCESS, iErrCode, "errcode"),
    QMW_DATA_M_BASIC(STRING, RESPONSE_SUCCESS, pData, "data"),
};
const QMW_DATA_S_MEMBER s_astErrorValue[] = {
    QMW_DATA_M_BASIC(INT32, ERROR_VALUE, Id, "errcode"),
    QMW_DATA_M_LIST_PTR(ERROR_VALUE, Params, "data", QMW_DATA_BASIC_TYPE(STRING), 0),
};
// Has to stand before s_astFail, whose "data" entry takes its address to nest the error value
// inside the failure record.
const QMW_DATA_S_TYPE s_stErrorValueDes = QMW_DATA_RECORD_TYPE(ERROR_VALUE, s_astErrorValue);
const QMW_DATA_S_MEMBER s_astFail[] = {
    QMW_DATA_M_BASIC(INT32, RESPONSE_FAIL, iErrCode, "errcode"),
    QMW_DATA_M_VALUE_PTR(RESPONSE_FAIL, pError, "data", &s_stErrorValueDes),
};

}  // namespace

// Each step runs only while rc is 0, so the code returned is that of the first step that failed. A
// null reason goes out as empty text.
u32 WEBSetHttpHeader(u32 conn, u32 status, const char* reason, u32 keep) {
  u32 rc = QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", status, reason != nullptr ? reason : "");
  if (rc == 0) rc = QMW_HTTP_ServerSetHeader(conn, "Server", WEB_SERVER_NAME);
  if (rc == 0) rc = QMW_HTTP_ServerSetHeader(conn, "Connection", keep == 1 ? "Keep-Alive" : "Close");
  if (rc == 0) rc = QMW_HTTP_ServerSetSocketOption(conn);
  return rc;
}

const QMW_DATA_S_TYPE g_stResponseSuccessDes = QMW_DATA_RECORD_TYPE(RESPONSE_SUCCESS, s_astSuccess);
const QMW_DATA_S_TYPE g_stResponseFailDes = QMW_DATA_RECORD_TYPE(RESPONSE_FAIL, s_astFail);

void WEB_SendResponse(u32 conn, u32 status, const char* reason, const char* body, u32 keep) {
  if (reason == nullptr) WEB_TRACE_ERROR("null reason, connection %u\r\n", conn);
  // A null and an empty body both give length 0: nothing is allocated, and the answer carries
  // "Content-Length: 0".
  const u32 len = body != nullptr ? static_cast<u32>(std::strlen(body)) : 0;
  // The engine takes the copy by reference and frees it once written.
  void* copy = len != 0 ? HttpMalloc(len) : nullptr;
  if (copy != nullptr) std::memcpy(copy, body, len);
  char length[16];
  std::snprintf(length, sizeof length, "%u", len);
  // The reply's engine calls share one hold of the connection's lock.
  bool batch = QMW_HTTP_ServerBatchBegin(conn) == QMW_HTTP_OK;
  u32 rc = WEBSetHttpHeader(conn, status, reason, keep);
  // A request whose URI does not parse still gets its (error) answer.
  if (rc == 0 && WEBSetContentType(conn, nullptr, nullptr) != 0)
    rc = QMW_HTTP_ServerSetHeader(conn, "Content-Type", "text/plain");
  if (rc == 0) rc = QMW_HTTP_ServerSetHeader(conn, "Content-Length", length);
  if (rc == 0) {
    u32 queued = 0;
    // A null copy with a nonzero length means the allocation failed. It becomes an error here, so
    // a body announced by Content-Length is not queued as a null pointer.
    rc = len != 0 && copy == nullptr ? static_cast<u32>(QMW_WEB_ERR_PARSE_NOMEM)
                                     : QMW_HTTP_ServerSendBody(conn, copy, len, &queued);
    // The engine owns the buffer from here on; clearing the pointer keeps the HttpFree below from
    // releasing it a second time. On failure the pointer stays set and is freed here.
    if (rc == 0) copy = nullptr;
  }
  if (rc == 0) {
    // An upload's decoder closes its file: that runs outside the batch.
    if (batch && keep == 1 && WEBIsUploadRequest(conn)) {
      // Clearing batch records that the hold has ended, so the common exit below does not end it
      // again.
      QMW_HTTP_ServerBatchEnd();
      batch = false;
    }
    if (keep == 1) {
      WEBKeepConnection(conn);
    } else {
      QMW_HTTP_ServerStopConnection(conn);
    }
  }
  if (batch) QMW_HTTP_ServerBatchEnd();
  if (copy != nullptr) HttpFree(copy);
  if (rc != 0) WEB_TRACE_ERROR("answer of connection %u failed: 0x%x\r\n", conn, rc);
}

void WEB_SendSuccessResponse(u32 conn, const char* text) {
  RESPONSE_SUCCESS rsp = {0, const_cast<char*>(text != nullptr ? text : "")};
  char* json = nullptr;
  u32 rc = QMW_DATA_JsonEncode(&g_stResponseSuccessDes, &rsp, &json);
  if (rc != 0) {
    WEB_TRACE_ERROR("success reply of connection %u not encoded: 0x%x\r\n", conn, rc);
    return;
  }
  WEB_SendResponse(conn, 200, "OK", json, 1);
  // Can be freed at once, because WEB_SendResponse queued its own copy of the text.
  QMW_DATA_FreeJson(json);
}

// Builds the whole record on this stack frame: the list links the nodes of the vector, which is
// sized once so that their addresses stay put, and everything must live until the encoder returns.
// A count of 0 gives an empty list, and strings may then be null.
u32 WEBGetResponseErrorData(char** json, u32 code, u32 count, const char* strings[]) {
  if (json == nullptr || (count != 0 && strings == nullptr)) return WEB_E_ERR_NO_DATA;
  std::vector<QMW_DATA_S_LIST_NODE> nodes(count);
  QMW_DATA_S_LIST list;
  QMW_DATA_ListInit(&list);
  for (u32 i = 0; i < count; ++i)
    QMW_DATA_ListAppend(&list, &nodes[i], const_cast<char*>(strings[i] != nullptr ? strings[i] : ""));
  ERROR_VALUE value = {static_cast<i32>(code), &list};
  RESPONSE_FAIL fail = {static_cast<i32>(code), &value};
  return QMW_DATA_JsonEncode(&g_stResponseFailDes, &fail, json);
}

u32 WEB_SendErrorResponse(u32 conn, u32 code, u32 count, const char* strings[]) {
  char* json = nullptr;
  u32 rc = WEBGetResponseErrorData(&json, code, count, strings);
  if (rc != 0) {
    WEB_TRACE_ERROR("error reply of connection %u not encoded: 0x%x\r\n", conn, rc);
    return rc;
  }
  WEB_SendResponse(conn, 200, "OK", json, 1);
  QMW_DATA_FreeJson(json);
  return 0;
}

void WEB_SendErrCode(u32 conn, u32 code) {
  if (code >= 9 && code <= 12) {
    WEB_SendErrorResponse(conn, code, 0, nullptr);
    return;
  }
  // Room for "0x" and eight hex digits. Code 0x77000037 gives the string "0x77000037", while
  // errcode carries the same value in decimal, 1996488759.
  char text[64];
  std::snprintf(text, sizeof text, "0x%x", code);
  const char* strings[] = {text};
  WEB_SendErrorResponse(conn, code, 1, strings);
}

std::string WEB_JsonEscape(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
  // fall under the 0x20 test; they are copied unchanged.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    switch (*p) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (*p < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", *p);
          out += hex;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out;
}
