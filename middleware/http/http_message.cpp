// The message module of the HTTP engine: request header blocks in, response
// header blocks out.
//
// White space here is TAB, LF, CR and SP; blanks are TAB and SP. Header lines
// end with CR LF; a request line may end with a bare LF.
#include "middleware/http/http_message.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "middleware/http/qmw_http.h"

namespace {

bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsBlank(char c) { return c == '\t' || c == ' '; }

// Reading position over the half-open range [p, end). The block needs no terminator, because each
// step compares p with end before it reads a byte.
struct Cursor {
  const char* p;
  const char* end;
  bool AtEnd() const { return p >= end; }
  void SkipWhite() {
    while (p < end && IsWhite(*p)) ++p;
  }
  void SkipBlanks() {
    while (p < end && IsBlank(*p)) ++p;
  }
  // A token up to the next white space; false when the block ends first
  // (a token must be followed by white space inside the block).
  bool Token(std::string* out) {
    if (AtEnd()) return false;
    const char* s = p;
    while (p < end && !IsWhite(*p)) ++p;
    if (AtEnd()) return false;
    // Reached only on success, so a failed call leaves *out as it was. The white space after the
    // token stays unread and the caller has to skip it.
    out->assign(s, static_cast<size_t>(p - s));
    return true;
  }
};

// Headers from the cursor to the end of the block; false when malformed.
bool ParseHeaders(Cursor* c, std::vector<QMW_HTTP_S_HEADER>* headers) {
  c->SkipWhite();
  while (!c->AtEnd()) {
    c->SkipWhite();
    if (c->AtEnd()) break;
    if (*c->p == ':') return false;
    const char* nameStart = c->p;
    const char* colon = static_cast<const char*>(memchr(nameStart, ':', static_cast<size_t>(c->end - nameStart)));
    if (colon == nullptr) return false;
    // White space before the colon is dropped, so "Host : x" yields the name "Host"; blanks inside
    // a name are kept.
    const char* nameEnd = colon;
    while (nameEnd > nameStart && IsWhite(nameEnd[-1])) --nameEnd;
    if (nameEnd == nameStart) return false;
    // A line without its colon would run into the next line's name: refuse.
    for (const char* q = nameStart; q < nameEnd; ++q) {
      if (*q == '\r' || *q == '\n') return false;
    }
    c->p = colon + 1;
    // Only blanks may be skipped here. For an empty value such as "A:" CR LF, skipping all white
    // space would swallow the line end and take the next header line as the value of A.
    c->SkipBlanks();
    const char* valueStart = c->p;
    const char* crlf = nullptr;
    // The bound q + 1 < end keeps the two-byte comparison inside the block, so a lone CR as the
    // last byte is no line end.
    for (const char* q = valueStart; q + 1 < c->end; ++q) {
      if (q[0] == '\r' && q[1] == '\n') {
        crlf = q;
        break;
      }
    }
    if (crlf == nullptr) return false;
    const char* valueEnd = crlf;
    while (valueEnd > valueStart && IsWhite(valueEnd[-1])) --valueEnd;
    // A bare LF inside a value ends a line without CR: malformed.
    if (memchr(valueStart, '\n', static_cast<size_t>(valueEnd - valueStart)) != nullptr) return false;
    headers->push_back(QMW_HTTP_S_HEADER{std::string(nameStart, nameEnd), std::string(valueStart, valueEnd)});
    c->p = crlf + 2;
    // Also consumes the empty line that closes the block, which lets the loop finish. A line
    // starting with blanks is therefore read as a new header, not as a continuation of the
    // previous value.
    c->SkipWhite();
  }
  return true;
}

// Stricter than the library conversions used on the same strings, which would accept a sign or
// leading white space and stop quietly at trailing text.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

}  // namespace

// Looks for an LF followed directly by LF or by CR LF, and keeps no state: each call scans from
// the first byte. For "A" CR LF CR LF the LF at index 2 matches the second form and the result is
// 5.
i32 HTTP_FindHeaderEnd(const u8* pucData, u32 ulCount) {
  if (pucData == nullptr || ulCount < 2) return 0;
  for (u32 i = 0; i < ulCount; ++i) {
    u8 b = pucData[i];
    if (b == '\n') {
      if (i + 1 < ulCount && pucData[i + 1] == '\n') return static_cast<i32>(i + 2);
      if (i + 2 < ulCount && pucData[i + 1] == '\r' && pucData[i + 2] == '\n') return static_cast<i32>(i + 3);
      // Fewer than two bytes follow this LF, so CR LF cannot be recognised yet. The answer is to
      // wait for more input, even if the one byte after it is ordinary.
      if (i + 2 >= ulCount) return 0;
      continue;
    }
    // TAB is refused here, although the parsing functions treat it as a blank.
    if ((b >= 0x20 && b <= 0x7e) || b == '\r' || b >= 0x80) continue;
    return -1;
  }
  return 0;
}

// Expects a fresh record, since headers are appended to whatever stHeaders holds. Each bHas flag
// is set right after its token is stored, so after a failure the flags show how far parsing came.
u32 HTTP_MsgParseRequest(QMW_HTTP_S_REQUEST* pstRequest, const char* pcBlock, u32 ulLength) {
  if (pstRequest == nullptr || pcBlock == nullptr) return QMW_HTTP_ERR_ARG;
  try {
    Cursor c{pcBlock, pcBlock + ulLength};
    c.SkipWhite();
    if (!c.Token(&pstRequest->strMethod)) return QMW_HTTP_ERR_STATE;
    pstRequest->bHasMethod = true;
    c.SkipWhite();
    if (!c.Token(&pstRequest->pszRequestUri)) return QMW_HTTP_ERR_STATE;
    pstRequest->bHasUri = true;
    c.SkipWhite();
    if (!c.Token(&pstRequest->strVersion)) return QMW_HTTP_ERR_STATE;
    pstRequest->bHasVersion = true;
    // The prefix test ignores case and leaves the number open, so "http/1.1" or "HTTP/2.0" parses;
    // HTTP_MsgCheckRequest compares exactly and answers 505 for both.
    if (pstRequest->strMethod.size() > HTTP_MAX_METHOD || pstRequest->pszRequestUri.size() > HTTP_MAX_URI ||
        pstRequest->strVersion.size() > HTTP_MAX_VERSION ||
        strncasecmp(pstRequest->strVersion.c_str(), "HTTP/", 5) != 0) {
      return QMW_HTTP_ERR_STATE;
    }
    if (!ParseHeaders(&c, &pstRequest->stHeaders)) return QMW_HTTP_ERR_STATE;
  } catch (const std::bad_alloc&) {
    return QMW_HTTP_ERR_NOMEM;
  }
  return QMW_HTTP_OK;
}

// The first failing test decides the status, so the order matters: a request with both an unknown
// method and an unknown version gets 405. Method names are case-sensitive, so "get" is refused
// too.
u32 HTTP_MsgCheckRequest(const QMW_HTTP_S_REQUEST* pstRequest) {
  if (pstRequest == nullptr || !pstRequest->bHasMethod || !pstRequest->bHasUri || !pstRequest->bHasVersion ||
      pstRequest->strMethod.size() > HTTP_MAX_METHOD || pstRequest->pszRequestUri.size() > HTTP_MAX_URI ||
      pstRequest->strVersion.size() > HTTP_MAX_VERSION) {
    return 400;
  }
  if (pstRequest->strMethod != "GET" && pstRequest->strMethod != "POST") return 405;
  const std::string& v = pstRequest->strVersion;
  if (v != "HTTP/0.9" && v != "HTTP/1.0" && v != "HTTP/1.1") return 505;
  // Body framing: only a single, numeric, 32-bit Content-Length is accepted.
  // Anything else could make this server and a proxy in front of it see
  // different request boundaries.
  const QMW_HTTP_S_HEADER* first = HTTP_MsgFindHeader(pstRequest->stHeaders, "Content-Length");
  // Visits each Content-Length header by its index and compares it with the first. When the body
  // runs at least one match exists, so first is not null.
  for (u32 i = 0; const QMW_HTTP_S_HEADER* h = HTTP_MsgFindHeader(pstRequest->stHeaders, "Content-Length", i); ++i) {
    if (!AllDigits(h->strValue)) return 400;
    // Without leading zeros, text order equals numeric order for ten digits: "0004294967295" is
    // reduced to the limit and passes, while "4294967296" gives 400. A value of zeros only becomes
    // "0".
    size_t nz = h->strValue.find_first_not_of('0');
    std::string digits = nz == std::string::npos ? "0" : h->strValue.substr(nz);
    if (digits.size() > 10 || (digits.size() == 10 && digits > "4294967295")) return 400;
    // Values are compared as numbers, so repeated headers "10" and "010" agree. The range test
    // above has already ruled out overflow.
    if (strtoull(h->strValue.c_str(), nullptr, 10) != strtoull(first->strValue.c_str(), nullptr, 10)) return 400;
  }
  if (HTTP_MsgFindHeader(pstRequest->stHeaders, "Transfer-Encoding") != nullptr) return 501;
  return 0;
}

// Meant for a request that HTTP_MsgCheckRequest has passed: the sum is kept in 32 bits and would
// wrap for larger values, "4294967296" giving 0.
u32 HTTP_MsgGetContentLength(const QMW_HTTP_S_REQUEST* pstRequest) {
  if (pstRequest == nullptr) return 0;
  const QMW_HTTP_S_HEADER* h = HTTP_MsgFindHeader(pstRequest->stHeaders, "Content-Length");
  if (h == nullptr) return 0;
  u32 v = 0;
  for (char ch : h->strValue) {
    if (ch < '0' || ch > '9') break;
    v = v * 10 + static_cast<u32>(ch - '0');
  }
  return v;
}

// The result points into the vector, so adding a header afterwards may leave it dangling. ulIndex
// counts down on matching names only.
const QMW_HTTP_S_HEADER* HTTP_MsgFindHeader(const std::vector<QMW_HTTP_S_HEADER>& headers, const char* pszName,
                                            u32 ulIndex) {
  if (pszName == nullptr) return nullptr;
  for (const QMW_HTTP_S_HEADER& h : headers) {
    if (strcasecmp(h.strName.c_str(), pszName) == 0) {
      if (ulIndex == 0) return &h;
      --ulIndex;
    }
  }
  return nullptr;
}

void HTTP_MsgSetStatusLine(QMW_HTTP_S_RESPONSE* pstResponse, const char* pszVersion, u32 ulStatus,
                           const char* pszReason) {
  if (pszVersion != nullptr) pstResponse->strVersion = pszVersion;
  if (ulStatus != 0) pstResponse->strStatusCode = std::to_string(ulStatus);
  if (pszReason != nullptr) {
    pstResponse->strReason = pszReason;
    // A separate flag lets an empty reason count as set, which HTTP_MsgFormatResponse could not
    // tell from a missing one by the text alone.
    pstResponse->bHasReason = true;
  }
}

// Both texts are copied into strings and must not be null. An existing header of the same name is
// kept, and lookups without an index go on finding the older one.
void HTTP_MsgAddHeader(std::vector<QMW_HTTP_S_HEADER>* pstHeaders, const char* pszName, const char* pszValue) {
  pstHeaders->push_back(QMW_HTTP_S_HEADER{pszName, pszValue});
}

u32 HTTP_MsgFormatResponse(const QMW_HTTP_S_RESPONSE* pstResponse, char** ppcText, u32* pulLength) {
  if (pstResponse == nullptr || ppcText == nullptr || pulLength == nullptr) return QMW_HTTP_ERR_ARG;
  if (pstResponse->strVersion.empty() || pstResponse->strStatusCode.empty() || !pstResponse->bHasReason) {
    return QMW_HTTP_ERR_STATUS_LINE;
  }
  // The 4 covers two spaces and CR LF; for each header below it covers ": " and CR LF, and the
  // final 2 is the empty line. "HTTP/1.1 200 OK" with the header "A: b" gives 17 + 6 + 2 = 25
  // bytes.
  size_t len = pstResponse->strVersion.size() + pstResponse->strStatusCode.size() + pstResponse->strReason.size() + 4;
  for (const QMW_HTTP_S_HEADER& h : pstResponse->stHeaders) len += h.strName.size() + h.strValue.size() + 4;
  len += 2;
  char* text = static_cast<char*>(HttpMallocZero(static_cast<u32>(len)));
  if (text == nullptr) return QMW_HTTP_ERR_NOMEM;
  char* p = text;
  // Neither helper checks the space left. The buffer is exactly as long as the sum above, so any
  // piece added to the output must be counted there as well.
  auto put = [&p](const std::string& s) {
    memcpy(p, s.data(), s.size());
    p += s.size();
  };
  auto putc2 = [&p](const char* s) {
    memcpy(p, s, 2);
    p += 2;
  };
  put(pstResponse->strVersion);
  *p++ = ' ';
  put(pstResponse->strStatusCode);
  *p++ = ' ';
  put(pstResponse->strReason);
  putc2("\r\n");
  for (const QMW_HTTP_S_HEADER& h : pstResponse->stHeaders) {
    put(h.strName);
    putc2(": ");
    put(h.strValue);
    putc2("\r\n");
  }
  putc2("\r\n");
  *ppcText = text;
  *pulLength = static_cast<u32>(len);
  return QMW_HTTP_OK;
}

u32 HTTP_MsgIsChunked(const QMW_HTTP_S_RESPONSE* pstResponse) {
  if (pstResponse == nullptr) return 0;
  const QMW_HTTP_S_HEADER* h = HTTP_MsgFindHeader(pstResponse->stHeaders, "Transfer-Encoding");
  // The whole value has to match, so a list such as "gzip, chunked" gives 0.
  return (h != nullptr && strcasecmp(h->strValue.c_str(), "chunked") == 0) ? 1 : 0;
}

// Returns string literals, never null; the caller must not free them.
const char* HTTP_MsgReason(u32 ulStatus) {
  switch (ulStatus) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Undefine Reason";
  }
}

void HTTP_MsgSetRequestLine(QMW_HTTP_S_REQUEST* pstRequest, const char* pszMethod, const char* pszUri,
                            const char* pszVersion) {
  if (pszMethod != nullptr) {
    pstRequest->strMethod = pszMethod;
    pstRequest->bHasMethod = true;
  }
  if (pszUri != nullptr) {
    pstRequest->pszRequestUri = pszUri;
    pstRequest->bHasUri = true;
  }
  if (pszVersion != nullptr) {
    pstRequest->strVersion = pszVersion;
    pstRequest->bHasVersion = true;
  }
}

std::string HTTP_MsgFormatRequest(const QMW_HTTP_S_REQUEST* pstRequest) {
  std::string out = pstRequest->strMethod + " " + pstRequest->pszRequestUri + " " + pstRequest->strVersion + "\r\n";
  for (const QMW_HTTP_S_HEADER& h : pstRequest->stHeaders) out += h.strName + ": " + h.strValue + "\r\n";
  out += "\r\n";
  return out;
}

u32 HTTP_MsgParseResponse(QMW_HTTP_S_RESPONSE* pstResponse, const char* pcBlock, u32 ulLength) {
  if (pstResponse == nullptr || pcBlock == nullptr) return QMW_HTTP_ERR_ARG;
  try {
    Cursor c{pcBlock, pcBlock + ulLength};
    std::string code;
    c.SkipWhite();
    if (!c.Token(&pstResponse->strVersion)) return QMW_HTTP_ERR_STATE;
    if (pstResponse->strVersion.size() > HTTP_MAX_VERSION ||
        strncasecmp(pstResponse->strVersion.c_str(), "HTTP/", 5) != 0) {
      return QMW_HTTP_ERR_STATE;
    }
    c.SkipWhite();
    // The digit and length tests must precede std::stoul, whose exceptions for bad or oversized
    // text are not caught below; only std::bad_alloc is.
    if (!c.Token(&code) || !AllDigits(code) || code.size() > 3) return QMW_HTTP_ERR_STATE;
    u32 status = static_cast<u32>(std::stoul(code));
    if (status < 100 || status > 505) return QMW_HTTP_ERR_STATE;
    pstResponse->strStatusCode = code;
    // Skipping blanks only lets an empty reason through: in "HTTP/1.1 200 " CR LF the token is
    // empty but still followed by white space. Skipping line ends too would take the first header
    // name as the reason.
    c.SkipBlanks();
    if (!c.Token(&pstResponse->strReason)) return QMW_HTTP_ERR_STATE;
    pstResponse->bHasReason = true;
    if (!ParseHeaders(&c, &pstResponse->stHeaders)) return QMW_HTTP_ERR_STATE;
  } catch (const std::bad_alloc&) {
    return QMW_HTTP_ERR_NOMEM;
  }
  return QMW_HTTP_OK;
}
