// Web sessions: the framework's reference-counted session table.
//
// A session outlives a single HTTP request. It is named by a random id of 31
// characters ("s" and 30 of [0-9A-Za-z] drawn from the kernel's
// cryptographically secure source) that the client sends back with each
// request, and carries named pointer-sized values, each with an optional
// destructor. Callers hold sessions through references (find, then release);
// a session closed while held stays usable by its holders and is destroyed,
// its value destructors run once each, at the last release. The table never
// expires or evicts a session by itself; when it is full, opening fails and
// the caller decides what to close.
//
// Times are whole seconds of the monotonic clock, so setting the date does
// not age or refresh a session.
#pragma once

#include <pthread.h>

#include "middleware/web/web_common.h"

enum : u32 {
  QMW_WEB_SESSION_ID_LEN = 31,       // characters of an id
  QMW_WEB_SESSION_ID_SIZE = 32,      // buffer of an id with its terminator
  QMW_WEB_SESSION_DEFAULT_MAX = 100, // sessions when init is given 0
};

// Destructor of a session value: called with the value when the value is
// replaced (no lock held) or when the session is destroyed (locks held: it
// must not call back into the session module).
typedef void (*QMW_WEB_PF_VALUE_DTOR)(UPTR value);

// One named value of a session.
struct QMW_WEB_S_SESSION_VALUE {
  QMW_WEB_S_SESSION_VALUE* pstPrev;
  QMW_WEB_S_SESSION_VALUE* pstNext;
  char* pszName;                 // own copy, non-empty, case-sensitive
  QMW_WEB_PF_VALUE_DTOR pfnDtor; // or null
  UPTR ulValue;                  // a number, or a pointer the destructor releases
};

// One open session, owned by the table (callers hold references, never copies).
struct QMW_WEB_S_SESSION {
  QMW_WEB_S_SESSION* pstPrev;
  QMW_WEB_S_SESSION* pstNext;
  char szId[QMW_WEB_SESSION_ID_SIZE];
  u32 ulRefCount;    // references from QMW_WEB_SessionFind not yet released
  u32 ulCreated;     // monotonic seconds when opened
  u32 ulTimeout;     // idle time-out in seconds, as given at opening
  u32 ulLastAccess;  // monotonic seconds of the last SetAccessTime
  u32 ulClosed;      // 0 while in the table, 1 once removed
  u32 ulValueCount;
  pthread_mutex_t stLock;  // guards the value list and count
  QMW_WEB_S_SESSION_VALUE* pstFirstValue;  // in the order last set
  QMW_WEB_S_SESSION_VALUE* pstLastValue;
};

// Initialises the table for at most ulMaxSessions sessions (0 means 100).
// Returns 0; 0x1b000017 when already initialised (nothing changes).
u32 QMW_WEB_SessionModuleInit(u32 ulMaxSessions);

// Opens a session with the given idle time-out and writes its id (31
// characters and the terminator) into pszId, a buffer of at least 32 bytes.
// Returns 0; 0x1b000018 not initialised; 0x1b000015 null buffer; 0x1b000019
// table full; 0x1b000012 no memory (or the random source failed); 0x1b000013
// the session's lock could not be created.
u32 QMW_WEB_SessionOpen(u32 ulTimeout, char* pszId);

// The session of that id with one more reference, or null (not initialised,
// null id, length other than 31, or not in the table). Every session found
// is given back with QMW_WEB_SessionRelease.
QMW_WEB_S_SESSION* QMW_WEB_SessionFind(const char* pszId);

// Drops one reference; destroys a closed session at its last reference.
// Returns 0; 0x1b000015 for null.
u32 QMW_WEB_SessionRelease(QMW_WEB_S_SESSION* pstSession);

// Values of a held session. Names are compared case-sensitively.
// Get: 0 and the value; 0x1b000015 null or empty argument; 0x1b00001b no
// value of that name.
u32 QMW_WEB_SessionGetValue(QMW_WEB_S_SESSION* pstSession, const char* pszName, UPTR* pulValue);
// Set: replaces a value of the same name (its destructor runs with the old
// value, no lock held; the new value goes to the end of the list) or adds
// one. Returns 0; 0x1b000015; 0x1b000012 (then the name has no value).
u32 QMW_WEB_SessionSetValue(QMW_WEB_S_SESSION* pstSession, const char* pszName, UPTR ulValue,
                            QMW_WEB_PF_VALUE_DTOR pfnDtor);

// Copies the id with its terminator into a buffer of at least 32 bytes.
// Returns 0; 0x1b000015 for a null argument or a smaller buffer.
u32 QMW_WEB_SessionGetID(QMW_WEB_S_SESSION* pstSession, char* pszBuffer, u32 ulSize);

// Monotonic seconds of the last access; 0x1b000015 for a null argument.
u32 QMW_WEB_SessionGetAccessTime(QMW_WEB_S_SESSION* pstSession, u32* pulSeconds);
// Sets the last access to now; 0x1b000015 for null.
u32 QMW_WEB_SessionSetAccessTime(QMW_WEB_S_SESSION* pstSession);

// Copies of every open id in the order of opening: *pppszIds is a new array
// of *pulCount texts (null and 0 for an empty table), released with
// QMW_WEB_SessionFreeIDs. Returns 0; 0x1b000018; 0x1b000015 null out pointer;
// 0x1b000012 (nothing is handed out).
u32 QMW_WEB_SessionGetIDs(char*** pppszIds, u32* pulCount);
// Releases each text and the array; nothing for a null array or count 0.
void QMW_WEB_SessionFreeIDs(char** ppszIds, u32 ulCount);

// Removes the session of that id from the table; it is destroyed now, or at
// the last release when held. Returns 0, also when no session has that id;
// 0x1b000018; 0x1b000015 null id or length other than 31.
u32 QMW_WEB_SessionClose(const char* pszId);

// Closes every session whose last access plus time-out is at or below now,
// calling pfnCallback (if given) with each id under the module lock (it must
// not call back into the session module).
void QMW_WEB_SessionCheckTimeout(void (*pfnCallback)(const char* pszId));

// Closes every session (held ones are destroyed at their last release) and
// returns the module to the uninitialised state. Returns 0; 0x1b000018.
u32 QMW_WEB_SessionModuleExit();

// Tests: replaces the monotonic seconds clock (null restores the system's).
void QMW_WEB_SessionSetClock(u64 (*pfnSeconds)(void));
// Now on the clock of the access times.
u32 QMW_WEB_SessionNowSeconds();
