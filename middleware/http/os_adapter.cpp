// OS_ADAPTER: the operating-system calls of the middleware that add
// behaviour to the C library's.
#include "middleware/http/os_adapter.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>

#include <cctype>

char* OS_ADAPTER_StrDup(const char* pszText) {
  if (pszText == nullptr) return nullptr;
  size_t n = strlen(pszText) + 1;
  char* p = static_cast<char*>(malloc(n));
  if (p != nullptr) memcpy(p, pszText, n);
  return p;
}

void OS_ADAPTER_FreeAndNull(void** ppv) {
  if (ppv == nullptr) return;
  free(*ppv);
  *ppv = nullptr;
}

void* OS_ADAPTER_Malloc(u32 ulSize, u8 ucFill) {
  if (ulSize == 0) return nullptr;
  void* p = malloc(ulSize);
  if (p != nullptr) memset(p, ucFill, ulSize);
  return p;
}

int OS_ADAPTER_GetErrno() { return errno; }

size_t OS_ADAPTER_StrFtime(char* pszBuffer, size_t ulSize, const char* pszFormat, const struct tm* pstTime) {
  printf("OS_ADAPTER_StrFtime in..");
  if (pstTime != nullptr) printf("hour=%d,dat=%d\n", pstTime->tm_hour, pstTime->tm_mday);
  if (pszBuffer == nullptr || pszFormat == nullptr || pstTime == nullptr) return 0;
  return strftime(pszBuffer, ulSize, pszFormat, pstTime);
}

u32 OS_ADAPTER_Log2(u32 ulValue) {
  u32 k = 0;
  while (ulValue > 1) {
    ulValue >>= 1;
    ++k;
  }
  return k;
}

void OS_ADAPTER_GetMonotonic(OS_ADAPTER_S_TIMESPEC* pstOut) {
  if (pstOut == nullptr) return;
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    pstOut->ullSeconds = 0;
    pstOut->ulNanoseconds = 0;
    return;
  }
  pstOut->ullSeconds = static_cast<u64>(ts.tv_sec);
  pstOut->ulNanoseconds = static_cast<u32>(ts.tv_nsec);
}

u64 OS_ADAPTER_GetUptimeSeconds() {
  OS_ADAPTER_S_TIMESPEC ts;
  OS_ADAPTER_GetMonotonic(&ts);
  return ts.ullSeconds;
}

i64 OS_ADAPTER_Time() { return static_cast<i64>(time(nullptr)); }

u64 OS_ADAPTER_GetTickMs() {
  OS_ADAPTER_S_TIMESPEC ts;
  OS_ADAPTER_GetMonotonic(&ts);
  return ts.ullSeconds * 1000u + ts.ulNanoseconds / 1000000u;
}

int OS_ADAPTER_GetChar(FILE* pstStream) { return getc(pstStream); }

int OS_ADAPTER_Snprintf(char* pszBuffer, size_t ulSize, const char* pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  int n = vsnprintf(pszBuffer, ulSize, pszFormat, ap);
  va_end(ap);
  return n;
}

char* OS_ADAPTER_IntToStr(i32 lValue, char* pszBuffer) {
  if (pszBuffer != nullptr) sprintf(pszBuffer, "%d", lValue);
  return pszBuffer;
}

u8 OS_ADAPTER_ToLower(int c) { return static_cast<u8>(tolower(c)); }

u32 OS_ADAPTER_StrToLong(const char* pszText, i32* plOut) {
  if (pszText == nullptr || plOut == nullptr) return 1;
  errno = 0;
  char* end = nullptr;
  long v = strtol(pszText, &end, 0);
  bool ok = end != pszText && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
  *plOut = static_cast<i32>(v);
  if (!ok) {
    errno = 0;
    return 1;
  }
  return 0;
}

void OS_ADAPTER_FdZero(OS_ADAPTER_S_FDSET* pstSet) {
  if (pstSet != nullptr) memset(pstSet->aucBits, 0, sizeof(pstSet->aucBits));
}

void OS_ADAPTER_FdSet(int lFd, OS_ADAPTER_S_FDSET* pstSet) {
  if (pstSet == nullptr || lFd < 0 || static_cast<u32>(lFd) >= OS_ADAPTER_FD_SETSIZE) return;
  pstSet->aucBits[lFd / 8] |= static_cast<u8>(1u << (lFd % 8));
}

u32 OS_ADAPTER_FdIsSet(int lFd, const OS_ADAPTER_S_FDSET* pstSet) {
  if (pstSet == nullptr || lFd < 0 || static_cast<u32>(lFd) >= OS_ADAPTER_FD_SETSIZE) return 0;
  return (pstSet->aucBits[lFd / 8] >> (lFd % 8)) & 1u;
}

const char* OS_ADAPTER_StrFindUnquoted(const char* pszText, const char* pszPattern) {
  if (pszText == nullptr || pszPattern == nullptr) return nullptr;
  size_t patLen = strlen(pszPattern);
  u32 quotes = 0;
  for (const char* p = pszText; *p != '\0'; ++p) {
    if ((quotes % 2) == 0 && strncmp(p, pszPattern, patLen) == 0) return p;
    if (*p == '"') ++quotes;
  }
  return nullptr;
}

u32 OS_ADAPTER_Stat(const char* pszPath, u32* pulSize) {
  struct stat st;
  if (pszPath == nullptr || pulSize == nullptr || stat(pszPath, &st) != 0) return 1;
  *pulSize = static_cast<u32>(st.st_size);
  return 0;
}
