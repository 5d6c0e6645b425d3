// Web framework: multipart/form-data upload decoding (see web_upload.h).
//
// After the first chunk the streaming decoder only counts: the payload is
// never copied or searched, except for the few bytes of the closing
// delimiter at its end. The body's length fixes where that delimiter starts
// whichever way it ends, so the file length is known at the first chunk to
// within the two bytes a delimiter without its final CR LF leaves to the
// file.
#include "middleware/web/web_upload.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "middleware/http/qmw_http.h"
#include "middleware/web/web_url.h"
#include "runtime/bsp_file.h"

namespace {

constexpr u32 kHeaderBufSize = 512;
constexpr u32 kMinContentTypeLength = 30;
const char kMultipart[] = "multipart/form-data";
// CR LF before the boundary text, "--" and CR LF after it.
constexpr u32 kDelimiterExtra = 6;
// The closing delimiter without its final CR LF.
constexpr u32 kShortDelimiterExtra = 4;
// The endings a body may still have while its trailer is checked.
constexpr u32 kEndsWithCrLf = 1;
constexpr u32 kEndsAtDashes = 2;
constexpr u32 kFirstPartArray = 50;

bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Offset just past the blank line that ends a part header at the start of
// the bytes; 0 when the bytes end first, -1 for a forbidden byte (a control
// byte other than CR and LF) before it.
i64 FindPartHeaderEnd(const u8* data, u32 length) {
  for (u32 i = 0; i + 1 < length; ++i) {
    u8 c = data[i];
    if (c == '\n') {
      if (data[i + 1] == '\n') return i + 2;
      if (data[i + 1] == '\r' && i + 2 < length && data[i + 2] == '\n') return i + 3;
      continue;
    }
    if ((c >= 0x20 && c < 0x7f) || c == '\r' || c >= 0x80) continue;
    return -1;
  }
  return 0;
}

struct PartNames {
  char* pszField = nullptr;
  char* pszFile = nullptr;
  void Release() {
    QMW_WEB_Free(pszField);
    QMW_WEB_Free(pszFile);
    pszField = pszFile = nullptr;
  }
};

// Reads the value that starts at p (after "name=" or "filename="); the line
// ends at lineEnd, which points at its CR or LF. Stores a copy in *ppszOut
// (none for an empty value). Returns 0, 0x1b00002b for an unterminated value
// (a quoted value must close with a quote, comma or semicolon), 0x1b000012.
u32 ReadDispositionValue(const char* p, const char* lineEnd, char** ppszOut) {
  while (p < lineEnd && (*p == ' ' || *p == '\t')) p++;
  bool quoted = p < lineEnd && *p == '"';
  if (quoted) p++;
  const char* end = p;
  if (quoted) {
    while (end < lineEnd && *end != '"' && *end != ',' && *end != ';') end++;
    if (end == lineEnd) return QMW_WEB_ERR_MALFORMED_PART;
  } else {
    while (end < lineEnd && *end != '"' && *end != ',' && *end != ' ' && *end != ';') end++;
  }
  const char* valueEnd = end;
  while (valueEnd > p && IsWhite(valueEnd[-1])) valueEnd--;
  QMW_WEB_Free(*ppszOut);
  *ppszOut = nullptr;
  if (valueEnd == p) return QMW_WEB_OK;
  *ppszOut = QMW_WEB_StrNDup(p, static_cast<size_t>(valueEnd - p));
  return *ppszOut != nullptr ? QMW_WEB_OK : QMW_WEB_ERR_NOMEM;
}

bool FollowsParamSeparator(const char* line, const char* at) {
  return at > line && (at[-1] == ';' || at[-1] == ' ' || at[-1] == '\t');
}

// Handles one Content-Disposition line [line, lineEnd): every "name=" and
// "filename=" after ";", a space or a tab; the last of each wins.
u32 ParseDispositionLine(const char* line, const char* lineEnd, PartNames* names) {
  static const char kName[] = "name=";
  static const char kFileName[] = "filename=";
  for (const char* p = line; p < lineEnd; ++p) {
    size_t left = static_cast<size_t>(lineEnd - p);
    char** target = nullptr;
    size_t skip = 0;
    if (left >= sizeof(kFileName) - 1 && memcmp(p, kFileName, sizeof(kFileName) - 1) == 0) {
      target = &names->pszFile;
      skip = sizeof(kFileName) - 1;
    } else if (left >= sizeof(kName) - 1 && memcmp(p, kName, sizeof(kName) - 1) == 0) {
      target = &names->pszField;
      skip = sizeof(kName) - 1;
    }
    if (target == nullptr || !FollowsParamSeparator(line, p)) continue;
    u32 rc = ReadDispositionValue(p + skip, lineEnd, target);
    if (rc != QMW_WEB_OK) return rc;
  }
  return QMW_WEB_OK;
}

// The boundary text as RFC 2046 reads the Content-Type's parameter: "--"
// and the value without its quotes, or cut at the next ";" or white space.
// Empty when a quote is not closed or nothing is left.
std::string RfcBoundary(const char* boundary) {
  const char* value = boundary + 2;
  std::string rfc;
  if (*value == '"') {
    const char* close = strchr(value + 1, '"');
    if (close != nullptr) rfc.assign(value + 1, close);
  } else {
    rfc.assign(value, strcspn(value, "; \t\r\n"));
  }
  return rfc.empty() ? rfc : "--" + rfc;
}

// The boundary text whose line starts a part header (after white space,
// spaces after it allowed): the Content-Type's text as it stands (a client
// may copy quotes and later parameters into the body), else the RFC 2046
// reading of it. Empty when the line holds neither.
std::string BoundaryOfLine(const u8* data, u32 length, const char* boundary) {
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + length;
  while (p < end && IsWhite(*p)) p++;
  const char* lineEnd = p;
  while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') lineEnd++;
  while (lineEnd > p && lineEnd[-1] == ' ') lineEnd--;
  const std::string line(p, lineEnd);
  return !line.empty() && (line == boundary || line == RfcBoundary(boundary)) ? line : std::string();
}

// Parses the names of a part header of ulLength bytes (the boundary line,
// header lines, blank line). Returns 0, 0x1b00002b or 0x1b000012; names is
// empty on failure.
u32 ParsePartHeader(const u8* data, u32 length, PartNames* names) {
  char* text = QMW_WEB_StrNDup(reinterpret_cast<const char*>(data), length);
  if (text == nullptr) return QMW_WEB_ERR_NOMEM;
  u32 rc = QMW_WEB_OK;

  static const char kDisposition[] = "Content-Disposition";
  const size_t dispLength = sizeof(kDisposition) - 1;
  for (const char* at = strstr(text, kDisposition); at != nullptr; at = strstr(at + 1, kDisposition)) {
    if (at == text || !IsWhite(at[-1])) continue;
    char after = at[dispLength];
    if (after != ':' && !IsWhite(after)) continue;
    const char* lineEnd = at + dispLength;
    while (*lineEnd != '\0' && *lineEnd != '\r' && *lineEnd != '\n') lineEnd++;
    if (*lineEnd == '\0') continue;  // a line without an end
    rc = ParseDispositionLine(at, lineEnd, names);
    if (rc == QMW_WEB_ERR_NOMEM) break;
  }
  QMW_WEB_Free(text);
  if (rc != QMW_WEB_OK) names->Release();
  return rc;
}

// Content-Length as a u32 decimal number; 0 when it is not one.
u32 ParseLength(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  if (*text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || v > 0xFFFFFFFFull) return 0;
  return static_cast<u32>(v);
}

u32 Fail(QMW_WEB_S_UPLOAD_DECODER* d, u32 rc) {
  d->ulError = rc;
  return rc;
}

// The byte at position k of a trailer: the closing delimiter, after held
// file bytes when it has no final CR LF; -1 for a file byte.
int TrailerByte(const char* delimiter, u32 delimiterLength, u32 k, bool withCrLf, u32 held) {
  if (!withCrLf) {
    if (k < held) return -1;
    k -= held;
  }
  if (k < 2) return "\r\n"[k];
  if (k < 2 + delimiterLength) return static_cast<u8>(delimiter[k - 2]);
  return "--\r\n"[k - 2 - delimiterLength];
}

// Checks the bytes after the counted file bytes against both endings,
// carrying the position across chunks; the first bytes are kept, as they
// are file bytes when the final CR LF is missing. The two endings differ at
// the trailer's third byte ("-" of the boundary text against CR), so at most
// one survives.
u32 CheckTrailer(QMW_WEB_S_UPLOAD_DECODER* d, const u8* tail, u32 tailLength) {
  const u32 delimiterLength = static_cast<u32>(strlen(d->pszDelimiter));
  const u32 held = d->ulTrailerLength - delimiterLength - kShortDelimiterExtra;
  for (u32 i = 0; i < tailLength && d->ulTrailerSeen < d->ulTrailerLength; ++i) {
    const u32 k = d->ulTrailerSeen;
    const int c = tail[i];
    if ((d->ulTrailerForms & kEndsWithCrLf) != 0 && c != TrailerByte(d->pszDelimiter, delimiterLength, k, true, 0))
      d->ulTrailerForms &= ~kEndsWithCrLf;
    const int dashes = TrailerByte(d->pszDelimiter, delimiterLength, k, false, held);
    if ((d->ulTrailerForms & kEndsAtDashes) != 0 && dashes >= 0 && c != dashes) d->ulTrailerForms &= ~kEndsAtDashes;
    if (d->ulTrailerForms == 0) return QMW_WEB_ERR_MALFORMED_PART;
    if (k < sizeof(d->aucHeld)) d->aucHeld[k] = static_cast<u8>(c);
    d->ulTrailerSeen++;
  }
  if (d->ulTrailerSeen == d->ulTrailerLength) d->ulFinished = 1;
  return QMW_WEB_OK;
}

// Works out the file's extent from the first chunk, whose part header is
// headerEnd bytes long. Returns 0, 0x1b000029, 0x1b000028, 0x1b00002b or
// 0x1b000012.
u32 StartPart(QMW_WEB_S_UPLOAD_DECODER* d, const u8* chunk, i64 headerEnd) {
  if (headerEnd <= 0) return QMW_WEB_ERR_PART_HEADER;
  const std::string delimiter = BoundaryOfLine(chunk, static_cast<u32>(headerEnd), d->pszBoundary);
  if (delimiter.empty()) return QMW_WEB_ERR_BOUNDARY;
  // The header must lie beyond the boundary text, and the header and the
  // shorter closing delimiter must fit in the Content-Length.
  const u64 delimiterLength = delimiter.size();
  if (static_cast<u64>(headerEnd) <= delimiterLength ||
      static_cast<u64>(headerEnd) + delimiterLength + kShortDelimiterExtra > d->ulContentLength) {
    return QMW_WEB_ERR_PART_HEADER;
  }
  d->pszDelimiter = QMW_WEB_StrNDup(delimiter.data(), delimiter.size());
  if (d->pszDelimiter == nullptr) return QMW_WEB_ERR_NOMEM;
  PartNames names;
  u32 rc = ParsePartHeader(chunk, static_cast<u32>(headerEnd), &names);
  if (rc != QMW_WEB_OK) return rc;
  d->pszFieldName = names.pszField;
  d->pszFileName = names.pszFile;
  // The last bytes of the body are the closing delimiter, with its final
  // CR LF or after (up to) two more file bytes without it.
  const u32 afterHeader = d->ulContentLength - static_cast<u32>(headerEnd);
  const u32 full = static_cast<u32>(delimiterLength) + kDelimiterExtra;
  d->ulTrailerLength = afterHeader < full ? afterHeader : full;
  d->ulTrailerForms = kEndsAtDashes | (d->ulTrailerLength == full ? kEndsWithCrLf : 0);
  d->ulRemaining = afterHeader - d->ulTrailerLength;
  return QMW_WEB_OK;
}

bool IsPlainBaseName(const char* name) {
  return QMW_WEB_PathIsSafe(name) == 1 && strchr(name, '/') == nullptr && strcmp(name, ".") != 0;
}

}  // namespace

u32 QMW_WEB_UploadCreateDecoderFromHeaders(QMW_WEB_S_UPLOAD_DECODER** ppstDecoder, const char* pszContentLength,
                                           const char* pszContentType) {
  if (ppstDecoder == nullptr) return QMW_WEB_ERR_ARG;
  *ppstDecoder = nullptr;
  if (pszContentLength == nullptr || strlen(pszContentLength) >= kHeaderBufSize) return QMW_WEB_ERR_NO_REQUEST;
  u32 contentLength = ParseLength(pszContentLength);
  if (contentLength == 0) return QMW_WEB_ERR_NO_LENGTH;
  if (pszContentType == nullptr || strlen(pszContentType) >= kHeaderBufSize) return QMW_WEB_ERR_NO_REQUEST;
  if (strlen(pszContentType) < kMinContentTypeLength ||
      strncmp(pszContentType, kMultipart, sizeof(kMultipart) - 1) != 0) {
    return QMW_WEB_ERR_NOT_MULTIPART;
  }
  const char* key = strstr(pszContentType, "boundary");
  const char* eq = key != nullptr ? strchr(key, '=') : nullptr;
  if (eq == nullptr || eq[1] == '\0') return QMW_WEB_ERR_BOUNDARY;

  auto* d = static_cast<QMW_WEB_S_UPLOAD_DECODER*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_UPLOAD_DECODER)));
  if (d == nullptr) return QMW_WEB_ERR_NOMEM;
  size_t boundaryLength = strlen(eq + 1);
  d->pszBoundary = static_cast<char*>(QMW_WEB_Malloc(boundaryLength + 3));
  if (d->pszBoundary == nullptr) {
    QMW_WEB_Free(d);
    return QMW_WEB_ERR_NOMEM;
  }
  memcpy(d->pszBoundary, "--", 2);
  memcpy(d->pszBoundary + 2, eq + 1, boundaryLength + 1);
  d->ulFirstChunk = 1;
  d->ulContentLength = contentLength;
  *ppstDecoder = d;
  return QMW_WEB_OK;
}

u32 QMW_WEB_UploadCreateDecoder(QMW_WEB_S_UPLOAD_DECODER** ppstDecoder, u32 ulConnection) {
  if (ppstDecoder == nullptr) return QMW_WEB_ERR_ARG;
  *ppstDecoder = nullptr;
  char length[kHeaderBufSize] = {0};
  char type[kHeaderBufSize] = {0};
  if (QMW_HTTP_ServerGetHeader(ulConnection, "Content-Length", length, sizeof(length)) != QMW_HTTP_OK) {
    return QMW_WEB_ERR_NO_REQUEST;
  }
  if (ParseLength(length) == 0) return QMW_WEB_ERR_NO_LENGTH;
  if (QMW_HTTP_ServerGetHeader(ulConnection, "Content-Type", type, sizeof(type)) != QMW_HTTP_OK) {
    return QMW_WEB_ERR_NO_REQUEST;
  }
  return QMW_WEB_UploadCreateDecoderFromHeaders(ppstDecoder, length, type);
}

u32 QMW_WEB_UploadDecode(QMW_WEB_S_UPLOAD_DECODER* pstDecoder, const u8* pucChunk, u32 ulChunkLength,
                         const u8** ppucPayload, u32* pulPayloadLength) {
  if (pstDecoder == nullptr || pucChunk == nullptr || ulChunkLength == 0 || ppucPayload == nullptr ||
      pulPayloadLength == nullptr) {
    return QMW_WEB_ERR_ARG;
  }
  *ppucPayload = nullptr;
  *pulPayloadLength = 0;
  QMW_WEB_S_UPLOAD_DECODER* d = pstDecoder;
  if (d->ulError != QMW_WEB_OK) return d->ulError;

  const u8* start = pucChunk;
  u32 available = ulChunkLength;
  if (d->ulFirstChunk != 0) {
    d->ulFirstChunk = 0;
    const i64 headerEnd = FindPartHeaderEnd(pucChunk, ulChunkLength);
    u32 rc = StartPart(d, pucChunk, headerEnd);
    if (rc != QMW_WEB_OK) return Fail(d, rc);
    start += headerEnd;
    available -= static_cast<u32>(headerEnd);
  }

  const u32 n = available < d->ulRemaining ? available : d->ulRemaining;
  d->ulRemaining -= n;
  const u8* payload = start;
  u32 count = n;
  if (d->ulRemaining == 0 && d->ulFinished == 0) {
    const bool trailerStartsHere = d->ulTrailerSeen == 0;
    u32 rc = CheckTrailer(d, start + n, available - n);
    if (rc != QMW_WEB_OK) return Fail(d, rc);
    if (d->ulFinished != 0 && d->ulTrailerForms == kEndsAtDashes) {
      // No final CR LF: the bytes before the delimiter belong to the file.
      const u32 held = d->ulTrailerLength - static_cast<u32>(strlen(d->pszDelimiter)) - kShortDelimiterExtra;
      if (trailerStartsHere) {
        count += held;
      } else {
        payload = d->aucHeld;  // the chunk that held them is gone; nothing else came since
        count = held;
      }
    }
  }
  *ppucPayload = count > 0 ? payload : nullptr;
  *pulPayloadLength = count;
  return QMW_WEB_OK;
}

u32 QMW_WEB_UploadDestroyDecoder(QMW_WEB_S_UPLOAD_DECODER* pstDecoder) {
  if (pstDecoder == nullptr) return QMW_WEB_ERR_ARG;
  QMW_WEB_Free(pstDecoder->pszFieldName);
  QMW_WEB_Free(pstDecoder->pszFileName);
  QMW_WEB_Free(pstDecoder->pszBoundary);
  QMW_WEB_Free(pstDecoder->pszDelimiter);
  QMW_WEB_Free(pstDecoder);
  return QMW_WEB_OK;
}

u32 QMW_WEB_UploadFileName(const QMW_WEB_S_UPLOAD_DECODER* pstDecoder, char* pszOut, u32 ulSize) {
  if (pstDecoder == nullptr || pszOut == nullptr || ulSize == 0) return QMW_WEB_ERR_ARG;
  const char* name = nullptr;
  if (pstDecoder->pszFileName != nullptr) {
    name = pstDecoder->pszFileName;
    for (const char* p = name; *p != '\0'; ++p) {
      if (*p == '/' || *p == '\\') name = p + 1;
    }
  }
  if (name == nullptr || name[0] == '\0') name = pstDecoder->pszFieldName;
  if (name == nullptr || name[0] == '\0') name = "upload.data";
  if (!IsPlainBaseName(name) || strlen(name) >= ulSize) return QMW_WEB_ERR_ARG;
  memcpy(pszOut, name, strlen(name) + 1);
  return QMW_WEB_OK;
}

u32 QMW_WEB_UploadOpenFile(const char* pszDeviceDir, const char* pszBaseName, FILE** ppFile) {
  if (pszDeviceDir == nullptr || pszBaseName == nullptr || ppFile == nullptr || !IsPlainBaseName(pszBaseName)) {
    return QMW_WEB_ERR_ARG;
  }
  *ppFile = nullptr;
  std::string path(pszDeviceDir);
  if (path.empty() || path.back() != '/') path += '/';
  path += pszBaseName;
  // Neither a link at the name nor one on the way is followed: an upload
  // never writes outside the folder.
  FILE* f = BSP_FopenRegular(path, "wb");
  if (f == nullptr) return QMW_WEB_ERR_TPL_OPEN;
  *ppFile = f;
  return QMW_WEB_OK;
}

// --------------------------------------------------------- whole-body decode

u32 QMW_WEB_UploadDecodeBody(const QMW_WEB_S_UPLOAD_DECODER* pstDecoder, const u8* pucBody, u32 ulBodyLength,
                             QMW_WEB_S_UPLOAD_PART** ppstParts, u32* pulCount) {
  if (pstDecoder == nullptr || pucBody == nullptr || ulBodyLength == 0 || ppstParts == nullptr ||
      pulCount == nullptr) {
    return QMW_WEB_ERR_UPLOAD_ARG;
  }
  *ppstParts = nullptr;
  *pulCount = 0;
  if (ulBodyLength != pstDecoder->ulContentLength) return QMW_WEB_ERR_PART_HEADER;

  // The boundary text as it stands, else its RFC 2046 reading.
  std::string delimiter = pstDecoder->pszBoundary;
  const void* first = memmem(pucBody, ulBodyLength, delimiter.data(), delimiter.size());
  if (first == nullptr) {
    delimiter = RfcBoundary(pstDecoder->pszBoundary);
    if (!delimiter.empty()) first = memmem(pucBody, ulBodyLength, delimiter.data(), delimiter.size());
  }
  if (first == nullptr) return QMW_WEB_ERR_BOUNDARY;
  const char* boundary = delimiter.c_str();
  const u32 boundaryLength = static_cast<u32>(delimiter.size());

  // "\r\n" + boundary: what ends a part's data.
  char* separator = static_cast<char*>(QMW_WEB_Malloc(boundaryLength + 2));
  if (separator == nullptr) return QMW_WEB_ERR_NOMEM;
  memcpy(separator, "\r\n", 2);
  memcpy(separator + 2, boundary, boundaryLength);
  u32 capacity = kFirstPartArray;
  u32 count = 0;
  auto* parts = static_cast<QMW_WEB_S_UPLOAD_PART*>(QMW_WEB_Calloc(capacity, sizeof(QMW_WEB_S_UPLOAD_PART)));
  if (parts == nullptr) {
    QMW_WEB_Free(separator);
    return QMW_WEB_ERR_NOMEM;
  }

  u32 rc = QMW_WEB_OK;
  u32 pos = static_cast<u32>(static_cast<const u8*>(first) - pucBody);
  for (;;) {
    u32 after = pos + boundaryLength;
    // The closing delimiter, or too little left for another part.
    if (ulBodyLength - after <= boundaryLength + kDelimiterExtra) break;
    if (memcmp(pucBody + after, "--", 2) == 0) break;
    i64 headerEnd = FindPartHeaderEnd(pucBody + pos, ulBodyLength - pos);
    if (headerEnd <= 0) {
      rc = QMW_WEB_ERR_PART_HEADER;
      break;
    }
    if (BoundaryOfLine(pucBody + pos, static_cast<u32>(headerEnd), pstDecoder->pszBoundary) != delimiter) {
      rc = QMW_WEB_ERR_BOUNDARY;
      break;
    }
    PartNames names;
    rc = ParsePartHeader(pucBody + pos, static_cast<u32>(headerEnd), &names);
    if (rc != QMW_WEB_OK) break;
    u32 dataStart = pos + static_cast<u32>(headerEnd);
    const void* next = memmem(pucBody + dataStart, ulBodyLength - dataStart, separator, boundaryLength + 2);
    if (next == nullptr) {
      names.Release();
      rc = QMW_WEB_ERR_MALFORMED_PART;
      break;
    }
    if (count == capacity) {
      auto* bigger = static_cast<QMW_WEB_S_UPLOAD_PART*>(QMW_WEB_Calloc(capacity * 2, sizeof(QMW_WEB_S_UPLOAD_PART)));
      if (bigger == nullptr) {
        names.Release();
        rc = QMW_WEB_ERR_NOMEM;
        break;
      }
      memcpy(bigger, parts, capacity * sizeof(QMW_WEB_S_UPLOAD_PART));
      QMW_WEB_Free(parts);
      parts = bigger;
      capacity *= 2;
    }
    u32 dataEnd = static_cast<u32>(static_cast<const u8*>(next) - pucBody);
    parts[count].pszFieldName = names.pszField;
    parts[count].pszFileName = names.pszFile;
    parts[count].pucData = pucBody + dataStart;
    parts[count].ulLength = dataEnd - dataStart;
    count++;
    pos = dataEnd + 2;
  }
  QMW_WEB_Free(separator);
  if (rc != QMW_WEB_OK) {
    QMW_WEB_UploadFreeParts(parts, count);
    return rc;
  }
  *ppstParts = parts;
  *pulCount = count;
  return QMW_WEB_OK;
}

u32 QMW_WEB_UploadDecodeAll(u32 ulConnection, const u8* pucBody, u32 ulBodyLength, QMW_WEB_S_UPLOAD_PART** ppstParts,
                            u32* pulCount) {
  if (pucBody == nullptr || ulBodyLength == 0 || ppstParts == nullptr || pulCount == nullptr) {
    return QMW_WEB_ERR_UPLOAD_ARG;
  }
  *ppstParts = nullptr;
  *pulCount = 0;
  QMW_WEB_S_UPLOAD_DECODER* decoder = nullptr;
  u32 rc = QMW_WEB_UploadCreateDecoder(&decoder, ulConnection);
  if (rc != QMW_WEB_OK) return rc;
  rc = QMW_WEB_UploadDecodeBody(decoder, pucBody, ulBodyLength, ppstParts, pulCount);
  QMW_WEB_UploadDestroyDecoder(decoder);
  return rc;
}

void QMW_WEB_UploadFreeParts(QMW_WEB_S_UPLOAD_PART* pstParts, u32 ulCount) {
  if (pstParts == nullptr) return;
  for (u32 i = 0; i < ulCount; ++i) {
    QMW_WEB_Free(pstParts[i].pszFieldName);
    QMW_WEB_Free(pstParts[i].pszFileName);
  }
  QMW_WEB_Free(pstParts);
}
