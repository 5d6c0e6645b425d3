// OS_ADAPTER: the operating-system calls of the middleware that add
// behaviour to the C library's.
#include "middleware/http/os_adapter.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>

// Null in gives null out. The copy belongs to the caller, who releases it with OS_ADAPTER_Free.
char* OS_ADAPTER_StrDup(const char* pszText) {
  if (pszText == nullptr) return nullptr;
  size_t n = strlen(pszText) + 1;
  char* p = static_cast<char*>(malloc(n));
  if (p != nullptr) memcpy(p, pszText, n);
  return p;
}

// Takes the address of the pointer so that it can be cleared, which makes a second call on the
// same variable harmless.
void OS_ADAPTER_FreeAndNull(void** ppv) {
  if (ppv == nullptr) return;
  free(*ppv);
  *ppv = nullptr;
}

// A size of 0 returns null, so null does not always mean that memory ran out.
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
  // Zero is also what strftime returns when the text does not fit, and the buffer content is then
  // undefined.
  if (pszBuffer == nullptr || pszFormat == nullptr || pstTime == nullptr) return 0;
  return strftime(pszBuffer, ulSize, pszFormat, pstTime);
}

// Rounds down: 10 becomes 5, 2, 1 in three shifts, giving 3. Both 0 and 1 give 0.
u32 OS_ADAPTER_Log2(u32 ulValue) {
  u32 k = 0;
  while (ulValue > 1) {
    ulValue >>= 1;
    ++k;
  }
  return k;
}

// This clock is not moved when the system time is set, so it suits intervals and deadlines. If
// reading it fails, the result is zero.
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

// Calendar time, which can jump when the clock is set; use OS_ADAPTER_GetTickMs to measure
// intervals.
i64 OS_ADAPTER_Time() { return static_cast<i64>(time(nullptr)); }

u64 OS_ADAPTER_GetTickMs() {
  OS_ADAPTER_S_TIMESPEC ts;
  OS_ADAPTER_GetMonotonic(&ts);
  // 5 s and 250000000 ns give 5250; fractions of a millisecond are dropped.
  return ts.ullSeconds * 1000u + ts.ulNanoseconds / 1000000u;
}

int OS_ADAPTER_GetChar(FILE* pstStream) { return getc(pstStream); }

// The result is the length the full text needs, so a value of ulSize or more means it was cut.
int OS_ADAPTER_Snprintf(char* pszBuffer, size_t ulSize, const char* pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  int n = vsnprintf(pszBuffer, ulSize, pszFormat, ap);
  va_end(ap);
  return n;
}

// The buffer must hold at least 12 bytes: "-2147483648" has 11 characters and a terminator.
char* OS_ADAPTER_IntToStr(i32 lValue, char* pszBuffer) {
  if (pszBuffer != nullptr) sprintf(pszBuffer, "%d", lValue);
  return pszBuffer;
}

// The argument must be EOF or a value in the range of unsigned char, so a plain char that may be
// negative has to be cast first.
u8 OS_ADAPTER_ToLower(int c) { return static_cast<u8>(tolower(c)); }

// Returns 0 on success and 1 on failure. Base 0 reads "0x10" as 16 and "010" as 8, and text after
// the number is ignored, so "12abc" gives 12.
u32 OS_ADAPTER_StrToLong(const char* pszText, i32* plOut) {
  if (pszText == nullptr || plOut == nullptr) return 1;
  // strtol sets errno on overflow but never clears it, so an old value would look like a failure.
  errno = 0;
  char* end = nullptr;
  long v = strtol(pszText, &end, 0);
  // The range test matters where long has 64 bits. The output is stored even when this fails, so
  // callers must look at the return code first.
  bool ok = end != pszText && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
  *plOut = static_cast<i32>(v);
  if (!ok) {
    // Keeps the range error of strtol from being seen later through OS_ADAPTER_GetErrno.
    errno = 0;
    return 1;
  }
  return 0;
}

void OS_ADAPTER_FdZero(OS_ADAPTER_S_FDSET* pstSet) {
  if (pstSet != nullptr) memset(pstSet->aucBits, 0, sizeof(pstSet->aucBits));
}

// Descriptors outside the set are ignored.
void OS_ADAPTER_FdSet(int lFd, OS_ADAPTER_S_FDSET* pstSet) {
  if (pstSet == nullptr || lFd < 0 || static_cast<u32>(lFd) >= OS_ADAPTER_FD_SETSIZE) return;
  // Eight descriptors per byte: 10 lands in byte 1, bit 2, mask 4.
  pstSet->aucBits[lFd / 8] |= static_cast<u8>(1u << (lFd % 8));
}

// Uses the same byte and bit positions as OS_ADAPTER_FdSet; descriptors outside the set read as 0.
u32 OS_ADAPTER_FdIsSet(int lFd, const OS_ADAPTER_S_FDSET* pstSet) {
  if (pstSet == nullptr || lFd < 0 || static_cast<u32>(lFd) >= OS_ADAPTER_FD_SETSIZE) return 0;
  return (pstSet->aucBits[lFd / 8] >> (lFd % 8)) & 1u;
}

// An odd quote count means the position is inside quotes: searching a="x,y",b for a comma finds
// the second one. Backslashes get no special treatment.
const char* OS_ADAPTER_StrFindUnquoted(const char* pszText, const char* pszPattern) {
  if (pszText == nullptr || pszPattern == nullptr) return nullptr;
  size_t patLen = strlen(pszPattern);
  u32 quotes = 0;
  for (const char* p = pszText; *p != '\0'; ++p) {
    // Tested before the quote is counted, so a pattern that itself begins with an opening quote
    // can match.
    if ((quotes % 2) == 0 && strncmp(p, pszPattern, patLen) == 0) return p;
    if (*p == '"') ++quotes;
  }
  return nullptr;
}

// Returns 0 on success and 1 on failure, when *pulSize is left untouched. Symbolic links are
// followed.
u32 OS_ADAPTER_Stat(const char* pszPath, u32* pulSize) {
  struct stat st;
  if (pszPath == nullptr || pulSize == nullptr || stat(pszPath, &st) != 0) return 1;
  *pulSize = static_cast<u32>(st.st_size);
  return 0;
}

// ------------------------------------------------------------ forwarders

void* OS_ADAPTER_MallocRaw(size_t n) { return malloc(n); }
void OS_ADAPTER_Free(void* p) { free(p); }
// On failure the result is null and the old block is still allocated, so keep the old pointer
// until the result has been tested.
void* OS_ADAPTER_Realloc(void* p, size_t n) { return realloc(p, n); }
unsigned long OS_ADAPTER_StrToUl(const char* s, char** end, int base) { return strtoul(s, end, base); }
const char* OS_ADAPTER_StrStr(const char* a, const char* b) { return strstr(a, b); }
int OS_ADAPTER_StrCaseCmp(const char* a, const char* b) { return strcasecmp(a, b); }
int OS_ADAPTER_StrNCaseCmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }
int OS_ADAPTER_StrNCmp(const char* a, const char* b, size_t n) { return strncmp(a, b, n); }
// Gives 0 for text that is not a number; OS_ADAPTER_StrToLong can tell the two apart.
int OS_ADAPTER_Atoi(const char* s) { return atoi(s); }
double OS_ADAPTER_Atof(const char* s) { return atof(s); }
int OS_ADAPTER_Socket(int domain, int type, int protocol) { return socket(domain, type, protocol); }
int OS_ADAPTER_Bind(int fd, const struct sockaddr* addr, socklen_t len) { return bind(fd, addr, len); }
int OS_ADAPTER_Listen(int fd, int backlog) { return listen(fd, backlog); }
// The flags, such as SOCK_NONBLOCK, take effect on the new socket as it is created, without a
// separate fcntl call.
int OS_ADAPTER_Accept(int fd, struct sockaddr* addr, socklen_t* len, int flags) {
  return accept4(fd, addr, len, flags);
}
int OS_ADAPTER_Connect(int fd, const struct sockaddr* addr, socklen_t len) { return connect(fd, addr, len); }
// May send fewer bytes than asked, so callers must continue with the rest.
ssize_t OS_ADAPTER_Send(int fd, const void* buf, size_t len, int flags) { return send(fd, buf, len, flags); }
// On a stream socket, 0 for a non-empty buffer means that the peer has finished sending.
ssize_t OS_ADAPTER_Recv(int fd, void* buf, size_t len, int flags) { return recv(fd, buf, len, flags); }
ssize_t OS_ADAPTER_SendTo(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to,
                          socklen_t toLen) {
  return sendto(fd, buf, len, flags, to, toLen);
}
ssize_t OS_ADAPTER_RecvFrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromLen) {
  return recvfrom(fd, buf, len, flags, from, fromLen);
}
ssize_t OS_ADAPTER_SendMsg(int fd, const struct msghdr* msg, int flags) { return sendmsg(fd, msg, flags); }
// With a non-null offset, reading starts there, the offset is advanced, and the file's own
// position stays put. The count sent may be short.
ssize_t OS_ADAPTER_SendFile(int sock, int fd, off_t* offset, size_t count) { return sendfile(sock, fd, offset, count); }
// Ends traffic but keeps the descriptor, which still has to be closed.
int OS_ADAPTER_Shutdown(int fd, int how) { return shutdown(fd, how); }
int OS_ADAPTER_SetSockOpt(int fd, int level, int name, const void* value, socklen_t len) {
  return setsockopt(fd, level, name, value, len);
}
// The length is both input and output: set it to the size of the value before each call.
int OS_ADAPTER_GetSockOpt(int fd, int level, int name, void* value, socklen_t* len) {
  return getsockopt(fd, level, name, value, len);
}
int OS_ADAPTER_GetSockName(int fd, struct sockaddr* addr, socklen_t* len) { return getsockname(fd, addr, len); }
int OS_ADAPTER_Ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
// The argument is an int, so commands that need a pointer, such as F_SETLK, do not fit this call.
int OS_ADAPTER_Fcntl(int fd, int cmd, int arg) { return fcntl(fd, cmd, arg); }
// Failure is INADDR_NONE, the same value as the valid address 255.255.255.255.
in_addr_t OS_ADAPTER_InetAddr(const char* text) { return inet_addr(text); }
int OS_ADAPTER_Close(int fd) { return close(fd); }
// A negative timeout waits without limit, and 0 returns at once; the same holds for
// OS_ADAPTER_EpollWait.
int OS_ADAPTER_Poll(struct pollfd* fds, nfds_t count, int timeoutMs) { return poll(fds, count, timeoutMs); }
int OS_ADAPTER_EpollCreate(int flags) { return epoll_create1(flags); }
int OS_ADAPTER_EpollCtl(int set, int op, int fd, struct epoll_event* event) { return epoll_ctl(set, op, fd, event); }
int OS_ADAPTER_EpollWait(int set, struct epoll_event* events, int max, int timeoutMs) {
  return epoll_wait(set, events, max, timeoutMs);
}
int OS_ADAPTER_SigAction(int sig, const struct sigaction* action, struct sigaction* old) {
  return sigaction(sig, action, old);
}
FILE* OS_ADAPTER_FOpen(const char* path, const char* mode) { return fopen(path, mode); }
// The stream must not be used again, even when closing reports an error.
int OS_ADAPTER_FClose(FILE* f) { return fclose(f); }
int OS_ADAPTER_FFlush(FILE* f) { return fflush(f); }
size_t OS_ADAPTER_FRead(void* buf, size_t size, size_t count, FILE* f) { return fread(buf, size, count, f); }
size_t OS_ADAPTER_FWrite(const void* buf, size_t size, size_t count, FILE* f) { return fwrite(buf, size, count, f); }
char* OS_ADAPTER_FGets(char* buf, int size, FILE* f) { return fgets(buf, size, f); }
int OS_ADAPTER_FPuts(const char* text, FILE* f) { return fputs(text, f); }
int OS_ADAPTER_FSeek(FILE* f, long offset, int whence) { return fseek(f, offset, whence); }
long OS_ADAPTER_FTell(FILE* f) { return ftell(f); }
void OS_ADAPTER_Rewind(FILE* f) { rewind(f); }
// True only after a read has already hit the end, so test the read's result first.
int OS_ADAPTER_FEof(FILE* f) { return feof(f); }
int OS_ADAPTER_FError(FILE* f) { return ferror(f); }
int OS_ADAPTER_FileNo(FILE* f) { return fileno(f); }
// The argument list is used up by the call; the caller still has to end it with va_end.
int OS_ADAPTER_VFPrintf(FILE* f, const char* format, va_list args) { return vfprintf(f, format, args); }
int OS_ADAPTER_ThreadCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* arg) {
  return pthread_create(thread, attr, entry, arg);
}
// Like the other pthread calls returning int, this gives the error number directly and does not
// report through errno.
int OS_ADAPTER_ThreadJoin(pthread_t thread, void** result) { return pthread_join(thread, result); }
int OS_ADAPTER_ThreadDetach(pthread_t thread) { return pthread_detach(thread); }
int OS_ADAPTER_ThreadCancel(pthread_t thread) { return pthread_cancel(thread); }
void OS_ADAPTER_ThreadExit(void* result) { pthread_exit(result); }
pthread_t OS_ADAPTER_ThreadSelf() { return pthread_self(); }
// Non-zero means the same thread, unlike the comparison calls above, where 0 means equal.
int OS_ADAPTER_ThreadEqual(pthread_t a, pthread_t b) { return pthread_equal(a, b); }
int OS_ADAPTER_ThreadAttrInit(pthread_attr_t* attr) { return pthread_attr_init(attr); }
int OS_ADAPTER_ThreadAttrDestroy(pthread_attr_t* attr) { return pthread_attr_destroy(attr); }
int OS_ADAPTER_ThreadAttrSetStackSize(pthread_attr_t* attr, size_t size) {
  return pthread_attr_setstacksize(attr, size);
}
int OS_ADAPTER_ThreadAttrSetDetachState(pthread_attr_t* attr, int state) {
  return pthread_attr_setdetachstate(attr, state);
}
int OS_ADAPTER_MutexInit(pthread_mutex_t* m, const pthread_mutexattr_t* attr) { return pthread_mutex_init(m, attr); }
int OS_ADAPTER_MutexLock(pthread_mutex_t* m) { return pthread_mutex_lock(m); }
int OS_ADAPTER_MutexTryLock(pthread_mutex_t* m) { return pthread_mutex_trylock(m); }
int OS_ADAPTER_MutexUnlock(pthread_mutex_t* m) { return pthread_mutex_unlock(m); }
int OS_ADAPTER_MutexDestroy(pthread_mutex_t* m) { return pthread_mutex_destroy(m); }
int OS_ADAPTER_MutexAttrInit(pthread_mutexattr_t* attr) { return pthread_mutexattr_init(attr); }
int OS_ADAPTER_MutexAttrSetType(pthread_mutexattr_t* attr, int type) { return pthread_mutexattr_settype(attr, type); }
int OS_ADAPTER_MutexAttrDestroy(pthread_mutexattr_t* attr) { return pthread_mutexattr_destroy(attr); }

// Binds the condition to the monotonic clock, on which OS_ADAPTER_CondDeadline computes its
// deadlines. With the default clock, those deadlines would be compared with calendar time.
int OS_ADAPTER_CondInit(pthread_cond_t* c) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(c, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

// The caller holds the mutex, and the deadline is an absolute time, not a duration. Wakeups can be
// spurious, so the waited-for state must be tested again after each return.
int OS_ADAPTER_CondTimedWait(pthread_cond_t* c, pthread_mutex_t* m, const OS_ADAPTER_S_TIMESPEC* pstDeadline) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(pstDeadline->ullSeconds);
  ts.tv_nsec = static_cast<long>(pstDeadline->ulNanoseconds);
  return pthread_cond_timedwait(c, m, &ts);
}

int OS_ADAPTER_CondBroadcast(pthread_cond_t* c) { return pthread_cond_broadcast(c); }
int OS_ADAPTER_CondDestroy(pthread_cond_t* c) { return pthread_cond_destroy(c); }

// Turns a delay into the absolute deadline that OS_ADAPTER_CondTimedWait expects; pstOut must not
// be null.
void OS_ADAPTER_CondDeadline(u32 ulMs, OS_ADAPTER_S_TIMESPEC* pstOut) {
  OS_ADAPTER_GetMonotonic(pstOut);
  pstOut->ullSeconds += ulMs / 1000u;
  pstOut->ulNanoseconds += (ulMs % 1000u) * 1000000u;
  // Both parts are below one second, so their sum fits in 32 bits and one carry is enough: 10 s
  // 700000000 ns plus 1500 ms becomes 11 s 1200000000 ns, then 12 s 200000000 ns.
  if (pstOut->ulNanoseconds >= 1000000000u) {
    pstOut->ullSeconds += 1;
    pstOut->ulNanoseconds -= 1000000000u;
  }
}
// Returns the seconds left when a signal cuts the sleep short, otherwise 0.
unsigned int OS_ADAPTER_Sleep(unsigned int seconds) { return sleep(seconds); }
// The sequence is predictable and repeats for the same seed, so it must not serve for nonces or
// keys.
int OS_ADAPTER_Rand() { return rand(); }
