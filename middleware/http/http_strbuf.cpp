// Growable text buffer of the HTTP engine.
#include "middleware/http/http_strbuf.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {
constexpr u32 kGrowStep = 256;

// The sum is made in 64 bits so it cannot wrap, and the limit keeps lengths within i32. On failure
// the old storage and capacity remain valid.
bool Grow(HTTP_S_STRBUF* b, u32 add) {
  u64 cap = static_cast<u64>(b->ulCapacity) + add;
  if (cap > 0x7FFFFFFFu) return false;
  char* p = static_cast<char*>(realloc(b->pcData, static_cast<size_t>(cap)));
  if (p == nullptr) return false;
  b->pcData = p;
  b->ulCapacity = static_cast<u32>(cap);
  return true;
}
}  // namespace

HTTP_S_STRBUF* HTTP_StrBufCreate(u32 ulCapacity) {
  if (ulCapacity == 0) ulCapacity = 1024;
  HTTP_S_STRBUF* b = static_cast<HTTP_S_STRBUF*>(calloc(1, sizeof(HTTP_S_STRBUF)));
  if (b == nullptr) return nullptr;
  // Zeroed storage makes the new buffer a terminated empty string.
  b->pcData = static_cast<char*>(calloc(1, ulCapacity));
  if (b->pcData == nullptr) {
    free(b);
    return nullptr;
  }
  b->ulMode = HTTP_STRBUF_MEMORY;
  b->ulCapacity = ulCapacity;
  return b;
}

HTTP_S_STRBUF* HTTP_StrBufCreateStream(FILE* pstStream) {
  if (pstStream == nullptr) return nullptr;
  HTTP_S_STRBUF* b = static_cast<HTTP_S_STRBUF*>(calloc(1, sizeof(HTTP_S_STRBUF)));
  if (b == nullptr) return nullptr;
  b->ulMode = HTTP_STRBUF_STREAM;
  b->pstStream = pstStream;
  return b;
}

HTTP_S_STRBUF* HTTP_StrBufWrap(char* pszText) {
  if (pszText == nullptr) return nullptr;
  HTTP_S_STRBUF* b = static_cast<HTTP_S_STRBUF*>(calloc(1, sizeof(HTTP_S_STRBUF)));
  if (b == nullptr) return nullptr;
  b->ulMode = HTTP_STRBUF_MEMORY;
  b->pcData = pszText;
  b->ulLength = static_cast<u32>(strlen(pszText));
  // No spare room: "abc" gives length 3 and capacity 4, so the first non-empty append reallocates
  // the caller's block and the old pointer must no longer be used.
  b->ulCapacity = b->ulLength + 1;
  return b;
}

i32 HTTP_StrBufPrintf(HTTP_S_STRBUF* pstBuf, const char* pszFormat, ...) {
  if (pstBuf == nullptr || pszFormat == nullptr) return -1;
  va_list ap;
  if (pstBuf->ulMode == HTTP_STRBUF_STREAM) {
    va_start(ap, pszFormat);
    int n = vfprintf(pstBuf->pstStream, pszFormat, ap);
    va_end(ap);
    // A negative result is returned without changing the length.
    if (n > 0) pstBuf->ulLength += static_cast<u32>(n);
    return n;
  }
  for (;;) {
    u32 room = pstBuf->ulCapacity - pstBuf->ulLength;
    // Each attempt needs a fresh argument list, because vsnprintf consumes it.
    va_start(ap, pszFormat);
    int n = vsnprintf(pstBuf->pcData + pstBuf->ulLength, room, pszFormat, ap);
    va_end(ap);
    if (n < 0) return -1;
    // Strictly less, as the terminator needs a byte: with capacity 1024 and length 1000 the room
    // is 24, so 24 characters do not fit; after growing to 1280 the room is 280 and they do.
    if (static_cast<u32>(n) < room) {
      pstBuf->ulLength += static_cast<u32>(n);
      return n;
    }
    // Cuts off the partial text, so a failed growth leaves the earlier content intact.
    pstBuf->pcData[pstBuf->ulLength] = '\0';
    if (!Grow(pstBuf, kGrowStep)) return -1;
  }
}

i32 HTTP_StrBufWrite(HTTP_S_STRBUF* pstBuf, const void* pData, u32 ulLength) {
  if (pstBuf == nullptr || (pData == nullptr && ulLength != 0)) return -1;
  if (pstBuf->ulMode == HTTP_STRBUF_STREAM) {
    // A short write is reported as the smaller count, not as -1.
    size_t n = fwrite(pData, 1, ulLength, pstBuf->pstStream);
    pstBuf->ulLength += static_cast<u32>(n);
    return static_cast<i32>(n);
  }
  // Equality also grows, to keep a byte for the terminator: with room 10 and 10 bytes to add, need
  // is 1 and the storage grows by 256.
  while (pstBuf->ulCapacity - pstBuf->ulLength <= ulLength) {
    u32 need = ulLength + 1 - (pstBuf->ulCapacity - pstBuf->ulLength);
    if (!Grow(pstBuf, need > kGrowStep ? need : kGrowStep)) return -1;
  }
  memcpy(pstBuf->pcData + pstBuf->ulLength, pData, ulLength);
  pstBuf->ulLength += ulLength;
  pstBuf->pcData[pstBuf->ulLength] = '\0';
  return static_cast<i32>(ulLength);
}

i32 HTTP_StrBufReset(HTTP_S_STRBUF* pstBuf, u32 ulCapacity) {
  if (pstBuf == nullptr || pstBuf->ulMode != HTTP_STRBUF_MEMORY) return -1;
  if (ulCapacity == 0) ulCapacity = 1024;
  // The new storage is obtained before the old is freed, so a failure leaves the buffer unchanged.
  // Text pointers fetched earlier become invalid on success.
  char* p = static_cast<char*>(calloc(1, ulCapacity));
  if (p == nullptr) return -1;
  free(pstBuf->pcData);
  pstBuf->pcData = p;
  pstBuf->ulCapacity = ulCapacity;
  pstBuf->ulLength = 0;
  return 0;
}

u32 HTTP_StrBufLength(const HTTP_S_STRBUF* pstBuf) { return pstBuf == nullptr ? 0 : pstBuf->ulLength; }

const char* HTTP_StrBufText(const HTTP_S_STRBUF* pstBuf) {
  return (pstBuf != nullptr && pstBuf->ulMode == HTTP_STRBUF_MEMORY) ? pstBuf->pcData : nullptr;
}

void HTTP_StrBufDestroy(HTTP_S_STRBUF* pstBuf) {
  if (pstBuf == nullptr) return;
  if (pstBuf->ulMode == HTTP_STRBUF_MEMORY) {
    free(pstBuf->pcData);
  } else if (pstBuf->pstStream != nullptr) {
    fclose(pstBuf->pstStream);
  }
  free(pstBuf);
}
