// The HTTP engine's message module: finding the end of a request header
// block, parsing and validating requests, and formatting responses.
// Internal to the engine (the application reads requests through the
// connection operations of qmw_http.h).
#pragma once

#include <string>
#include <vector>

#include "runtime/bsp_types.h"

// One header line: name (case kept, compared case-insensitively) and value.
struct QMW_HTTP_S_HEADER {
  std::string strName;
  std::string strValue;
};

// A parsed request, owned by its connection.
struct QMW_HTTP_S_REQUEST {
  std::string strMethod;
  std::string strVersion;
  std::string pszRequestUri;  // exactly as received
  std::vector<QMW_HTTP_S_HEADER> stHeaders;
  u32 ulHeaderLength;         // block length including its empty line
  bool bHasMethod, bHasUri, bHasVersion;
};

// The response under construction.
struct QMW_HTTP_S_RESPONSE {
  std::string strStatusCode;  // decimal text, empty until set
  std::string strVersion;
  std::string strReason;
  std::vector<QMW_HTTP_S_HEADER> stHeaders;
  bool bHasReason;
};

// Limits of a request.
enum : u32 {
  HTTP_MIN_HEADER_BLOCK = 16,
  HTTP_MAX_METHOD = 7,
  HTTP_MAX_URI = 1024,
  HTTP_MAX_VERSION = 8,
};

// Length of the header block (terminator included) at the start of the
// bytes, 0 when more input is needed, -1 for a forbidden byte (any control
// byte other than CR and LF, and DEL).
i32 HTTP_FindHeaderEnd(const u8* pucData, u32 ulCount);

// Parses a header block into the record: 0, 0x76000001 malformed, or
// 0x76000003 out of memory. A failed parse leaves a partial record.
u32 HTTP_MsgParseRequest(QMW_HTTP_S_REQUEST* pstRequest, const char* pcBlock, u32 ulLength);

// 0 when the request may be served, else the status to answer: 400 (bad
// token lengths; conflicting, non-numeric or over-32-bit Content-Length),
// 405 (method other than GET or POST), 505 (version), 501 (a request body
// framed by Transfer-Encoding, which the engine does not decode).
u32 HTTP_MsgCheckRequest(const QMW_HTTP_S_REQUEST* pstRequest);

// The first Content-Length header as an unsigned decimal number (conversion
// stops at the first non-digit); 0 when absent.
u32 HTTP_MsgGetContentLength(const QMW_HTTP_S_REQUEST* pstRequest);

// Header lookup by name (case-insensitive): the first match, or the index-th
// match (from 0); null when absent.
const QMW_HTTP_S_HEADER* HTTP_MsgFindHeader(const std::vector<QMW_HTTP_S_HEADER>& headers, const char* pszName,
                                            u32 ulIndex = 0);

// Replaces the given parts of the status line (null / 0 keep the old).
void HTTP_MsgSetStatusLine(QMW_HTTP_S_RESPONSE* pstResponse, const char* pszVersion, u32 ulStatus,
                           const char* pszReason);
void HTTP_MsgAddHeader(std::vector<QMW_HTTP_S_HEADER>* pstHeaders, const char* pszName, const char* pszValue);

// Formats the header block into a new HttpMalloc buffer of exactly its
// length (no terminator): 0, 0x7600001d without a complete status line, or
// 0x76000003. The caller owns *ppcText.
u32 HTTP_MsgFormatResponse(const QMW_HTTP_S_RESPONSE* pstResponse, char** ppcText, u32* pulLength);

// 1 when the response carries "Transfer-Encoding: chunked" (any case).
u32 HTTP_MsgIsChunked(const QMW_HTTP_S_RESPONSE* pstResponse);

// Standard reason of a status ("Undefine Reason" for codes not in the table).
const char* HTTP_MsgReason(u32 ulStatus);

// Mirror operations for the client side, which the camera itself does not
// use: setting request fields, formatting a request, parsing a response.
void HTTP_MsgSetRequestLine(QMW_HTTP_S_REQUEST* pstRequest, const char* pszMethod, const char* pszUri,
                            const char* pszVersion);
std::string HTTP_MsgFormatRequest(const QMW_HTTP_S_REQUEST* pstRequest);
u32 HTTP_MsgParseResponse(QMW_HTTP_S_RESPONSE* pstResponse, const char* pcBlock, u32 ulLength);
