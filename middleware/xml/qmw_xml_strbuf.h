// QMW XML text buffer: the growable, always zero-terminated text that the
// serialiser writes into. Its memory comes from the library's allocation
// hooks, so the finished text can be handed out and freed with
// QMW_XML_FreeText.
#pragma once

#include "runtime/bsp_types.h"

typedef struct QMW_XML_S_STRBUF {
  char* pszData;  // null until the first growth, then always zero-terminated
  u32 ulLength;   // bytes in use
  u32 ulCapacity; // usable bytes; the block holds ulCapacity + 1
  u32 ulStep;     // growth step
} QMW_XML_S_STRBUF;

enum : u32 { QMW_XML_STRBUF_STEP = 1024 };

// All zero, growth step QMW_XML_STRBUF_STEP.
void QMW_XML_StrBufInit(QMW_XML_S_STRBUF* pstBuf);

// Frees the data and initialises the buffer again.
void QMW_XML_StrBufRelease(QMW_XML_S_STRBUF* pstBuf);

// Makes room for a text of ulNeeded bytes. Growing: by one step when fewer
// than a step of bytes are missing, else by exactly what is missing.
// Shrinking (ulNeeded below the length) happens only when more than one step
// would be spare, down to ulNeeded + step (the text is cut to the new
// capacity). When the reallocation fails, ulNeeded bytes exactly are tried;
// when that fails too the buffer is unchanged and the result is
// QMW_XML_ERR_NO_MEM.
u32 QMW_XML_StrBufReserve(QMW_XML_S_STRBUF* pstBuf, u32 ulNeeded);

// Inserts ulCount bytes at ulPos (not beyond the length: QMW_XML_ERR_PARAM);
// the tail moves up. pData must not point into the buffer.
u32 QMW_XML_StrBufInsert(QMW_XML_S_STRBUF* pstBuf, u32 ulPos, const char* pData, u32 ulCount);

// Appends one character / a zero-terminated text.
u32 QMW_XML_StrBufAppendChar(QMW_XML_S_STRBUF* pstBuf, char cChar);
u32 QMW_XML_StrBufAppend(QMW_XML_S_STRBUF* pstBuf, const char* pszText);

// Replaces the content with ulCount bytes / a zero-terminated text (null
// releases the buffer). The text must not point into the buffer.
u32 QMW_XML_StrBufAssignN(QMW_XML_S_STRBUF* pstBuf, const char* pData, u32 ulCount);
u32 QMW_XML_StrBufAssign(QMW_XML_S_STRBUF* pstBuf, const char* pszText);
