// How every app command answers: the HTTP framing of a reply and the two JSON
// records the app reads, {"errcode":0,"data":"<handler's JSON as a string>"}
// on success and {"errcode":N,"data":{"errcode":N,"data":["0x.."]}} on
// failure, both in a 200 response.
#pragma once

#include <string>

#include "middleware/data/qmw_data.h"
#include "runtime/bsp_types.h"

// The value of the "Server" header of every reply.
#define WEB_SERVER_NAME "NELO_HTTP_SERVER/2.1.3 CAM WEB 1.0"

// Reply records bound to JSON.
struct RESPONSE_SUCCESS {
  i32 iErrCode;   // "errcode": 0
  char* pData;    // "data": the handler's reply text ("" when null)
};
struct ERROR_VALUE {
  i32 Id;                    // "errcode": the code again
  QMW_DATA_S_LIST* Params;   // "data": list of strings
};
struct RESPONSE_FAIL {
  i32 iErrCode;          // "errcode"
  ERROR_VALUE* pError;   // "data"
};
extern const QMW_DATA_S_TYPE g_stResponseSuccessDes;
extern const QMW_DATA_S_TYPE g_stResponseFailDes;

// The framing every reply starts with: status line "HTTP/1.1" status reason,
// "Server", "Connection" (Keep-Alive when keep is 1, else Close) and the
// socket option. 0 or the engine's code.
u32 WEBSetHttpHeader(u32 ulConnection, u32 ulStatus, const char* pszReason, u32 ulKeep);

// Sends a complete response: status line "HTTP/1.1" status reason, headers
// "Server", "Connection" (Keep-Alive when keep is 1, else Close), the socket
// option, "Content-Type" from the request path and "Content-Length", then the
// body (copied; null or empty: no body). keep 1 keeps the connection for the
// next request, any other value ends it after the reply. Failing steps are
// traced and end the answer there.
void WEB_SendResponse(u32 ulConnection, u32 ulStatus, const char* pszReason, const char* pszBody, u32 ulKeep);

// 200 "OK", keep-alive, body {"errcode":0,"data":text} (null text: "").
void WEB_SendSuccessResponse(u32 ulConnection, const char* pszText);

// 200 "OK", keep-alive, body {"errcode":code,"data":{"errcode":code,"data":[strings]}}.
// Returns 0 or the encoder's code (nothing is sent then).
u32 WEB_SendErrorResponse(u32 ulConnection, u32 ulCode, u32 ulCount, const char* apszStrings[]);

// The usual error reply: the one string "0x%x" of the code; codes 9 to 12
// get an empty list.
void WEB_SendErrCode(u32 ulConnection, u32 ulCode);

// Encodes the failure record; *ppszJson is released with QMW_DATA_FreeJson.
// Returns 0, 0x77000038 when the list cannot be built, or the encoder's code.
u32 WEBGetResponseErrorData(char** ppszJson, u32 ulCode, u32 ulCount, const char* apszStrings[]);

// Text made safe to place between double quotes of a JSON text: quote,
// backslash and control characters escaped. For replies that a handler
// formats itself around text it did not make.
std::string WEB_JsonEscape(const char* pszText);
