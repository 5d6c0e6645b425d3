// OS_ADAPTER: the thin layer through which the middleware (the HTTP engine
// and the web framework) reaches the operating system. Most calls forward to
// the C library unchanged; the functions declared first add behaviour.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/bsp_types.h"
#include "runtime/com_mutex.h"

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

// Plain forwarders: each is the C library call of the same name, so that
// the middleware reaches the system only through this layer (a port to
// another system replaces os_adapter.cpp).
void* OS_ADAPTER_MallocRaw(size_t n);
void OS_ADAPTER_Free(void* p);
void* OS_ADAPTER_Realloc(void* p, size_t n);
unsigned long OS_ADAPTER_StrToUl(const char* s, char** end, int base);
const char* OS_ADAPTER_StrStr(const char* a, const char* b);
int OS_ADAPTER_StrCaseCmp(const char* a, const char* b);
int OS_ADAPTER_StrNCaseCmp(const char* a, const char* b, size_t n);
int OS_ADAPTER_StrNCmp(const char* a, const char* b, size_t n);
int OS_ADAPTER_Atoi(const char* s);
double OS_ADAPTER_Atof(const char* s);

// Sockets. Accept takes accept4's flags (SOCK_CLOEXEC, SOCK_NONBLOCK).
// Sockets are watched with poll or the readiness set below, never select,
// so that descriptors above 1023 are safe.
int OS_ADAPTER_Socket(int domain, int type, int protocol);
int OS_ADAPTER_Bind(int fd, const struct sockaddr* addr, socklen_t len);
int OS_ADAPTER_Listen(int fd, int backlog);
int OS_ADAPTER_Accept(int fd, struct sockaddr* addr, socklen_t* len, int flags);
int OS_ADAPTER_Connect(int fd, const struct sockaddr* addr, socklen_t len);
ssize_t OS_ADAPTER_Send(int fd, const void* buf, size_t len, int flags);
ssize_t OS_ADAPTER_Recv(int fd, void* buf, size_t len, int flags);
ssize_t OS_ADAPTER_SendTo(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t toLen);
ssize_t OS_ADAPTER_RecvFrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromLen);
ssize_t OS_ADAPTER_SendMsg(int fd, const struct msghdr* msg, int flags);
// Up to count bytes of file fd from *offset to the socket (offset advanced).
ssize_t OS_ADAPTER_SendFile(int sock, int fd, off_t* offset, size_t count);
int OS_ADAPTER_Shutdown(int fd, int how);
int OS_ADAPTER_SetSockOpt(int fd, int level, int name, const void* value, socklen_t len);
int OS_ADAPTER_GetSockOpt(int fd, int level, int name, void* value, socklen_t* len);
int OS_ADAPTER_GetSockName(int fd, struct sockaddr* addr, socklen_t* len);
int OS_ADAPTER_Ioctl(int fd, unsigned long request, void* arg);
int OS_ADAPTER_Fcntl(int fd, int cmd, int arg);
in_addr_t OS_ADAPTER_InetAddr(const char* text);
int OS_ADAPTER_Close(int fd);
int OS_ADAPTER_Poll(struct pollfd* fds, nfds_t count, int timeoutMs);
// The readiness set of many sockets (the HTTP engine's worker).
int OS_ADAPTER_EpollCreate(int flags);
int OS_ADAPTER_EpollCtl(int set, int op, int fd, struct epoll_event* event);
int OS_ADAPTER_EpollWait(int set, struct epoll_event* events, int max, int timeoutMs);
int OS_ADAPTER_SigAction(int sig, const struct sigaction* action, struct sigaction* old);

// Standard I/O streams.
FILE* OS_ADAPTER_FOpen(const char* path, const char* mode);
int OS_ADAPTER_FClose(FILE* f);
int OS_ADAPTER_FFlush(FILE* f);
size_t OS_ADAPTER_FRead(void* buf, size_t size, size_t count, FILE* f);
size_t OS_ADAPTER_FWrite(const void* buf, size_t size, size_t count, FILE* f);
char* OS_ADAPTER_FGets(char* buf, int size, FILE* f);
int OS_ADAPTER_FPuts(const char* text, FILE* f);
int OS_ADAPTER_FSeek(FILE* f, long offset, int whence);
long OS_ADAPTER_FTell(FILE* f);
void OS_ADAPTER_Rewind(FILE* f);
int OS_ADAPTER_FEof(FILE* f);
int OS_ADAPTER_FError(FILE* f);
int OS_ADAPTER_FileNo(FILE* f);
int OS_ADAPTER_VFPrintf(FILE* f, const char* format, va_list args);

// Threads and mutexes.
int OS_ADAPTER_ThreadCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* arg);
int OS_ADAPTER_ThreadJoin(pthread_t thread, void** result);
int OS_ADAPTER_ThreadDetach(pthread_t thread);
int OS_ADAPTER_ThreadCancel(pthread_t thread);
[[noreturn]] void OS_ADAPTER_ThreadExit(void* result);
pthread_t OS_ADAPTER_ThreadSelf();
int OS_ADAPTER_ThreadEqual(pthread_t a, pthread_t b);
int OS_ADAPTER_ThreadAttrInit(pthread_attr_t* attr);
int OS_ADAPTER_ThreadAttrDestroy(pthread_attr_t* attr);
int OS_ADAPTER_ThreadAttrSetStackSize(pthread_attr_t* attr, size_t size);
int OS_ADAPTER_ThreadAttrSetDetachState(pthread_attr_t* attr, int state);
int OS_ADAPTER_MutexInit(pthread_mutex_t* m, const pthread_mutexattr_t* attr);
int OS_ADAPTER_MutexLock(pthread_mutex_t* m);
int OS_ADAPTER_MutexTryLock(pthread_mutex_t* m);
int OS_ADAPTER_MutexUnlock(pthread_mutex_t* m);
int OS_ADAPTER_MutexDestroy(pthread_mutex_t* m);
int OS_ADAPTER_MutexAttrInit(pthread_mutexattr_t* attr);
int OS_ADAPTER_MutexAttrSetType(pthread_mutexattr_t* attr, int type);
int OS_ADAPTER_MutexAttrDestroy(pthread_mutexattr_t* attr);
// Conditions over these mutexes. A timed wait ends at a time of the
// monotonic clock (OS_ADAPTER_GetMonotonic), which setting the date does not
// move; OS_ADAPTER_CondDeadline gives the time ulMs from now.
int OS_ADAPTER_CondInit(pthread_cond_t* c);
int OS_ADAPTER_CondTimedWait(pthread_cond_t* c, pthread_mutex_t* m, const OS_ADAPTER_S_TIMESPEC* pstDeadline);
int OS_ADAPTER_CondBroadcast(pthread_cond_t* c);
int OS_ADAPTER_CondDestroy(pthread_cond_t* c);
void OS_ADAPTER_CondDeadline(u32 ulMs, OS_ADAPTER_S_TIMESPEC* pstOut);

unsigned int OS_ADAPTER_Sleep(unsigned int seconds);
int OS_ADAPTER_Rand();

// The lock calls above, for the lockable mutexes below.
inline constexpr COM_S_LOCK_CALLS OS_ADAPTER_LOCK_CALLS = {
    OS_ADAPTER_MutexAttrInit, OS_ADAPTER_MutexAttrSetType, OS_ADAPTER_MutexAttrDestroy, OS_ADAPTER_MutexInit,
    OS_ADAPTER_MutexLock,     OS_ADAPTER_MutexTryLock,     OS_ADAPTER_MutexUnlock,      OS_ADAPTER_MutexDestroy};

// Lockable mutexes through the layer (std::lock_guard, std::unique_lock):
// the default kind, and the adaptive kind for locks that several threads
// take for a few hundred instructions at a time (runtime/com_mutex.h).
using OS_ADAPTER_Mutex = COM_BasicMutex<OS_ADAPTER_LOCK_CALLS, false>;
using OS_ADAPTER_AdaptiveMutex = COM_BasicMutex<OS_ADAPTER_LOCK_CALLS, true>;

// A condition through the layer, waited on with a std::unique_lock of one of
// the mutexes above.
class OS_ADAPTER_Condition {
 public:
  OS_ADAPTER_Condition() { OS_ADAPTER_CondInit(&m_stCond); }
  ~OS_ADAPTER_Condition() { OS_ADAPTER_CondDestroy(&m_stCond); }
  OS_ADAPTER_Condition(const OS_ADAPTER_Condition&) = delete;
  OS_ADAPTER_Condition& operator=(const OS_ADAPTER_Condition&) = delete;
  void notify_all() { OS_ADAPTER_CondBroadcast(&m_stCond); }
  // Waits, the lock held on entry and on return, until bReady() holds or
  // ulMs have passed; returns bReady().
  template <class Lock, class Ready>
  bool wait_for(Lock& lock, u32 ulMs, Ready bReady) {
    OS_ADAPTER_S_TIMESPEC deadline;
    OS_ADAPTER_CondDeadline(ulMs, &deadline);
    while (!bReady())
      if (OS_ADAPTER_CondTimedWait(&m_stCond, lock.mutex()->native_handle(), &deadline) != 0) return bReady();
    return true;
  }

 private:
  pthread_cond_t m_stCond;
};
