// HTTP_S_STRBUF: a growable text buffer in memory, or a writer over a stdio
// stream. The engine builds its challenges in it.
#pragma once

#include <cstdio>

#include "runtime/bsp_types.h"

enum : u32 { HTTP_STRBUF_MEMORY = 0, HTTP_STRBUF_STREAM = 1 };

struct HTTP_S_STRBUF {
  u32 ulMode;      // HTTP_STRBUF_MEMORY or HTTP_STRBUF_STREAM
  u32 ulLength;    // characters written
  u32 ulCapacity;  // bytes of storage (memory mode)
  char* pcData;    // storage, always terminated (memory mode)
  FILE* pstStream; // stream (stream mode)
};

// Memory-mode buffer with ulCapacity bytes of storage (0 means 1024); null
// on failure. Free with HTTP_StrBufDestroy.
HTTP_S_STRBUF* HTTP_StrBufCreate(u32 ulCapacity);
// Stream-mode buffer over a stream opened for writing; the buffer owns it.
HTTP_S_STRBUF* HTTP_StrBufCreateStream(FILE* pstStream);
// A memory-mode record over an existing terminated string (taken over, no
// copy: it must come from malloc).
HTTP_S_STRBUF* HTTP_StrBufWrap(char* pszText);
// Formats at the end, growing the storage by 256 bytes until the text fits;
// returns the count of characters written, -1 when growing failed.
i32 HTTP_StrBufPrintf(HTTP_S_STRBUF* pstBuf, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
// Appends bytes; returns the count written, -1 on failure.
i32 HTTP_StrBufWrite(HTTP_S_STRBUF* pstBuf, const void* pData, u32 ulLength);
// New empty storage of the given size (memory mode only); 0 or -1.
i32 HTTP_StrBufReset(HTTP_S_STRBUF* pstBuf, u32 ulCapacity);
u32 HTTP_StrBufLength(const HTTP_S_STRBUF* pstBuf);
// The storage in memory mode (owned by the buffer), null otherwise.
const char* HTTP_StrBufText(const HTTP_S_STRBUF* pstBuf);
// Frees the storage or closes the stream, then the record; null is ignored.
void HTTP_StrBufDestroy(HTTP_S_STRBUF* pstBuf);
