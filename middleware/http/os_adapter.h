// OS_ADAPTER: the thin layer through which the middleware (the HTTP engine
// and the web framework) reaches the operating system. Most calls forward to
// the C library unchanged; the functions declared first add behaviour.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "runtime/bsp_types.h"

// Monotonic time split in seconds and nanoseconds.
struct OS_ADAPTER_S_TIMESPEC {
  u64 ullSeconds;
  u32 ulNanoseconds;
};

// Descriptor set of 1024 bits.
enum : u32 { OS_ADAPTER_FD_SETSIZE = 1024 };
struct OS_ADAPTER_S_FDSET {
  u8 aucBits[OS_ADAPTER_FD_SETSIZE / 8];
};

// Copy of text in new memory (free with free()); null on failure or null text.
char* OS_ADAPTER_StrDup(const char* pszText);
// Frees *ppv and sets it to null; a null argument is ignored.
void OS_ADAPTER_FreeAndNull(void** ppv);
// malloc of ulSize bytes filled with ucFill; null for size 0 or on failure.
void* OS_ADAPTER_Malloc(u32 ulSize, u8 ucFill);
// The calling thread's errno.
int OS_ADAPTER_GetErrno();
// Prints "OS_ADAPTER_StrFtime in.." and "hour=%d,dat=%d\n" on standard output,
// then strftime.
size_t OS_ADAPTER_StrFtime(char* pszBuffer, size_t ulSize, const char* pszFormat, const struct tm* pstTime);
// Largest k with 2^k <= n (n >= 1; 0 for n = 0).
u32 OS_ADAPTER_Log2(u32 ulValue);
// The monotonic clock; both fields 0 when it cannot be read.
void OS_ADAPTER_GetMonotonic(OS_ADAPTER_S_TIMESPEC* pstOut);
// Seconds of the monotonic clock (idle time-outs, session times).
u64 OS_ADAPTER_GetUptimeSeconds();
// time(NULL).
i64 OS_ADAPTER_Time();
// Milliseconds of the monotonic clock, as a 64-bit value that does not wrap.
u64 OS_ADAPTER_GetTickMs();
int OS_ADAPTER_GetChar(FILE* pstStream);
int OS_ADAPTER_Snprintf(char* pszBuffer, size_t ulSize, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
// Writes "%d" into pszBuffer (at least 12 bytes) and returns it.
char* OS_ADAPTER_IntToStr(i32 lValue, char* pszBuffer);
u8 OS_ADAPTER_ToLower(int c);
// strtol with base 0 into *plOut (stored either way). 0 when at least one
// digit was read and the value fits in i32; else 1 with errno reset to 0.
u32 OS_ADAPTER_StrToLong(const char* pszText, i32* plOut);
// Descriptor sets; descriptors outside 0..1023 are ignored (FdIsSet: 0).
void OS_ADAPTER_FdZero(OS_ADAPTER_S_FDSET* pstSet);
void OS_ADAPTER_FdSet(int lFd, OS_ADAPTER_S_FDSET* pstSet);
u32 OS_ADAPTER_FdIsSet(int lFd, const OS_ADAPTER_S_FDSET* pstSet);
// First position where pattern starts with an even number of '"' before it;
// null when none.
const char* OS_ADAPTER_StrFindUnquoted(const char* pszText, const char* pszPattern);
// Size of a file into *pulSize: 0 on success, 1 on failure.
u32 OS_ADAPTER_Stat(const char* pszPath, u32* pulSize);

// Plain forwarders.
inline void* OS_ADAPTER_MallocRaw(size_t n) { return malloc(n); }
inline void OS_ADAPTER_Free(void* p) { free(p); }
inline void* OS_ADAPTER_Realloc(void* p, size_t n) { return realloc(p, n); }
inline unsigned long OS_ADAPTER_StrToUl(const char* s, char** end, int base) { return strtoul(s, end, base); }
inline const char* OS_ADAPTER_StrStr(const char* a, const char* b) { return strstr(a, b); }
inline int OS_ADAPTER_StrCaseCmp(const char* a, const char* b) { return strcasecmp(a, b); }
inline int OS_ADAPTER_StrNCaseCmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }
inline int OS_ADAPTER_StrNCmp(const char* a, const char* b, size_t n) { return strncmp(a, b, n); }
inline int OS_ADAPTER_Atoi(const char* s) { return atoi(s); }
inline double OS_ADAPTER_Atof(const char* s) { return atof(s); }
