// Web sessions: the reference-counted session table (see web_session.h).
//
// Lock order: the module lock before a session's lock. The module lock
// guards the list, the count, the maximum and every session's reference
// count and closed flag; a session's lock guards its values.
#include "middleware/web/web_session.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "middleware/http/os_adapter.h"
#include "runtime/com_mutex.h"

namespace {

const char kIdAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr u32 kAlphabetSize = 62;
// Random bytes at or above this bound are drawn again, so that every one of
// the 62 characters is equally likely (248 = 4 * 62).
constexpr u32 kUniformBound = 248;

// The list runs in order of opening and ulCount is the number of linked sessions; a closed session
// that is still held is in neither. Init and exit both overwrite the whole struct.
struct SessionModule {
  bool bInited = false;
  u32 ulMax = 0;
  u32 ulCount = 0;
  QMW_WEB_S_SESSION* pstFirst = nullptr;
  QMW_WEB_S_SESSION* pstLast = nullptr;
};

// The module lock outlives every initialisation, so a session released
// after the module exit is still handled safely.
COM_AdaptiveMutex m_moduleLock;
SessionModule m_module;
// Null selects the uptime from the OS adapter. Atomic because some callers of NowSeconds read it
// before they take the module lock.
std::atomic<u64 (*)(void)> m_clock{nullptr};

u32 NowSeconds() {
  u64 (*clock)(void) = m_clock.load();
  return static_cast<u32>(clock != nullptr ? clock() : OS_ADAPTER_GetUptimeSeconds());
}

// Fills id with "s" and 30 uniformly drawn characters; false when the random
// source fails.
bool DrawId(char id[QMW_WEB_SESSION_ID_SIZE]) {
  id[0] = 's';
  u32 filled = 1;
  u8 bytes[64];
  // One draw usually suffices: 64 bytes for 30 characters, with 8 of the 256 byte values rejected.
  // The loop draws again after a short read or too many rejections.
  while (filled < QMW_WEB_SESSION_ID_LEN) {
    ssize_t got = getrandom(bytes, sizeof(bytes), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t i = 0; i < got && filled < QMW_WEB_SESSION_ID_LEN; ++i) {
      // Byte 61 gives "z" and byte 62 gives "0" again. Without the bound, 248 to 255 would also
      // map to the first eight characters, giving those five byte values instead of four.
      if (bytes[i] < kUniformBound) id[filled++] = kIdAlphabet[bytes[i] % kAlphabetSize];
    }
  }
  id[QMW_WEB_SESSION_ID_LEN] = '\0';
  return true;
}

bool HasIdLength(const char* id) {
  // strnlen reads at most QMW_WEB_SESSION_ID_SIZE bytes, so an overlong text is refused without a
  // scan to its end.
  return id != nullptr && strnlen(id, QMW_WEB_SESSION_ID_SIZE) == QMW_WEB_SESSION_ID_LEN;
}

// Compares two 31-character ids in a time that does not depend on where
// they differ.
bool IdEqual(const char* a, const char* b) {
  u8 diff = 0;
  // Differences are gathered with OR and without an early exit. Both ids must have their full
  // length, which is why callers check HasIdLength before a lookup.
  for (u32 i = 0; i < QMW_WEB_SESSION_ID_LEN; ++i) diff |= static_cast<u8>(a[i] ^ b[i]);
  return diff == 0;
}

// Needs the module lock. Takes the session out of the list and marks it closed, which stops new
// finds while existing holders may go on; the flag tells the last QMW_WEB_SessionRelease to
// destroy it. The memory stays valid until DestroyUnlessHeld or that release.
void Unlink(QMW_WEB_S_SESSION* s) {
  if (s->pstPrev != nullptr) s->pstPrev->pstNext = s->pstNext;
  else m_module.pstFirst = s->pstNext;
  if (s->pstNext != nullptr) s->pstNext->pstPrev = s->pstPrev;
  else m_module.pstLast = s->pstPrev;
  s->pstPrev = s->pstNext = nullptr;
  m_module.ulCount--;
  s->ulClosed = 1;
}

QMW_WEB_S_SESSION* FindLocked(const char* id) {
  for (QMW_WEB_S_SESSION* s = m_module.pstFirst; s != nullptr; s = s->pstNext) {
    if (IdEqual(s->szId, id)) return s;
  }
  return nullptr;
}

void FreeValue(QMW_WEB_S_SESSION_VALUE* v) {
  QMW_WEB_Free(v->pszName);
  QMW_WEB_Free(v);
}

// Runs every value's destructor in list order and releases the session.
void Destroy(QMW_WEB_S_SESSION* s) {
  // Callers already hold the module lock, which keeps the lock order. The session is unlinked and
  // has no references left, so no lookup can reach it any more.
  pthread_mutex_lock(&s->stLock);
  QMW_WEB_S_SESSION_VALUE* v = s->pstFirstValue;
  while (v != nullptr) {
    // Read first, because FreeValue releases the node.
    QMW_WEB_S_SESSION_VALUE* next = v->pstNext;
    if (v->pfnDtor != nullptr) v->pfnDtor(v->ulValue);
    FreeValue(v);
    v = next;
  }
  s->pstFirstValue = s->pstLastValue = nullptr;
  s->ulValueCount = 0;
  pthread_mutex_unlock(&s->stLock);
  pthread_mutex_destroy(&s->stLock);
  QMW_WEB_Free(s);
}

// Closes a session already unlinked: destroyed now unless somebody holds it.
void DestroyUnlessHeld(QMW_WEB_S_SESSION* s) {
  if (s->ulRefCount == 0) Destroy(s);
}

bool ValidName(const char* name) { return name != nullptr && name[0] != '\0'; }

}  // namespace

u32 QMW_WEB_SessionModuleInit(u32 ulMaxSessions) {
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  if (m_module.bInited) return QMW_WEB_ERR_SESSION_INITED;
  m_module = SessionModule();
  m_module.ulMax = ulMaxSessions == 0 ? QMW_WEB_SESSION_DEFAULT_MAX : ulMaxSessions;
  m_module.bInited = true;
  return QMW_WEB_OK;
}

// The zeroed block gives the new session a reference count of 0: the caller gets only the id and
// takes a reference through QMW_WEB_SessionFind. pszId needs room for QMW_WEB_SESSION_ID_SIZE
// bytes and is written only on success.
u32 QMW_WEB_SessionOpen(u32 ulTimeout, char* pszId) {
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  if (!m_module.bInited) return QMW_WEB_ERR_SESSION_NOINIT;
  if (pszId == nullptr) return QMW_WEB_ERR_ARG;
  // Closed sessions that are still held do not count here, since Unlink has lowered ulCount.
  if (m_module.ulCount >= m_module.ulMax) return QMW_WEB_ERR_SESSION_FULL;

  char id[QMW_WEB_SESSION_ID_SIZE];
  if (!DrawId(id)) return QMW_WEB_ERR_NOMEM;
  auto* s = static_cast<QMW_WEB_S_SESSION*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_SESSION)));
  if (s == nullptr) return QMW_WEB_ERR_NOMEM;
  std::memcpy(s->szId, id, sizeof(id));
  s->ulCreated = s->ulLastAccess = NowSeconds();
  s->ulTimeout = ulTimeout;
  if (COM_AdaptiveMutexInit(&s->stLock) != 0) {
    QMW_WEB_Free(s);
    return QMW_WEB_ERR_MUTEX;
  }
  // Linked only once nothing more can fail, so the error paths above have no list to repair.
  s->pstPrev = m_module.pstLast;
  if (m_module.pstLast != nullptr) m_module.pstLast->pstNext = s;
  else m_module.pstFirst = s;
  m_module.pstLast = s;
  m_module.ulCount++;
  std::memcpy(pszId, id, sizeof(id));
  return QMW_WEB_OK;
}

// A non-null result carries one reference, to be given back with QMW_WEB_SessionRelease. The
// lookup leaves the access time alone, so a find without QMW_WEB_SessionSetAccessTime does not put
// off the timeout.
QMW_WEB_S_SESSION* QMW_WEB_SessionFind(const char* pszId) {
  if (!HasIdLength(pszId)) return nullptr;
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  if (!m_module.bInited) return nullptr;
  QMW_WEB_S_SESSION* s = FindLocked(pszId);
  if (s != nullptr) s->ulRefCount++;
  return s;
}

// Does not ask for an initialised module, so a reference held across QMW_WEB_SessionModuleExit can
// still be given back. With a count of 2 on a closed session, the first release leaves it and the
// second destroys it.
u32 QMW_WEB_SessionRelease(QMW_WEB_S_SESSION* pstSession) {
  if (pstSession == nullptr) return QMW_WEB_ERR_ARG;
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  // Keeps the unsigned count from wrapping below 0.
  if (pstSession->ulRefCount == 0) return QMW_WEB_OK;
  pstSession->ulRefCount--;
  if (pstSession->ulRefCount == 0 && pstSession->ulClosed != 0) Destroy(pstSession);
  return QMW_WEB_OK;
}

u32 QMW_WEB_SessionGetValue(QMW_WEB_S_SESSION* pstSession, const char* pszName, UPTR* pulValue) {
  if (pstSession == nullptr || !ValidName(pszName) || pulValue == nullptr) return QMW_WEB_ERR_ARG;
  u32 rc = QMW_WEB_ERR_NO_VALUE;
  pthread_mutex_lock(&pstSession->stLock);
  for (QMW_WEB_S_SESSION_VALUE* v = pstSession->pstFirstValue; v != nullptr; v = v->pstNext) {
    if (std::strcmp(v->pszName, pszName) == 0) {
      *pulValue = v->ulValue;
      rc = QMW_WEB_OK;
      break;
    }
  }
  pthread_mutex_unlock(&pstSession->stLock);
  return rc;
}

// Works in two locked steps, removal and then append, with the old destructor and the allocations
// between them outside the lock. A replaced name moves to the end of the list, which is also the
// order in which Destroy runs the destructors. On QMW_WEB_ERR_NOMEM the old value is already gone,
// and the new one stays with the caller because its pfnDtor has not been run.
u32 QMW_WEB_SessionSetValue(QMW_WEB_S_SESSION* pstSession, const char* pszName, UPTR ulValue,
                            QMW_WEB_PF_VALUE_DTOR pfnDtor) {
  if (pstSession == nullptr || !ValidName(pszName)) return QMW_WEB_ERR_ARG;

  // Take out an old value of the same name; its destructor runs unlocked.
  QMW_WEB_S_SESSION_VALUE* old = nullptr;
  pthread_mutex_lock(&pstSession->stLock);
  for (QMW_WEB_S_SESSION_VALUE* v = pstSession->pstFirstValue; v != nullptr; v = v->pstNext) {
    if (std::strcmp(v->pszName, pszName) != 0) continue;
    if (v->pstPrev != nullptr) v->pstPrev->pstNext = v->pstNext;
    else pstSession->pstFirstValue = v->pstNext;
    if (v->pstNext != nullptr) v->pstNext->pstPrev = v->pstPrev;
    else pstSession->pstLastValue = v->pstPrev;
    pstSession->ulValueCount--;
    old = v;
    break;
  }
  pthread_mutex_unlock(&pstSession->stLock);
  if (old != nullptr) {
    if (old->pfnDtor != nullptr) old->pfnDtor(old->ulValue);
    FreeValue(old);
  }

  auto* v = static_cast<QMW_WEB_S_SESSION_VALUE*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_SESSION_VALUE)));
  char* name = QMW_WEB_StrDup(pszName);
  if (v == nullptr || name == nullptr) {
    QMW_WEB_Free(v);
    QMW_WEB_Free(name);
    return QMW_WEB_ERR_NOMEM;
  }
  v->pszName = name;
  v->pfnDtor = pfnDtor;
  v->ulValue = ulValue;

  pthread_mutex_lock(&pstSession->stLock);
  v->pstPrev = pstSession->pstLastValue;
  if (pstSession->pstLastValue != nullptr) pstSession->pstLastValue->pstNext = v;
  else pstSession->pstFirstValue = v;
  pstSession->pstLastValue = v;
  pstSession->ulValueCount++;
  pthread_mutex_unlock(&pstSession->stLock);
  return QMW_WEB_OK;
}

u32 QMW_WEB_SessionGetID(QMW_WEB_S_SESSION* pstSession, char* pszBuffer, u32 ulSize) {
  if (pstSession == nullptr || pszBuffer == nullptr || ulSize < QMW_WEB_SESSION_ID_SIZE) return QMW_WEB_ERR_ARG;
  // Read without a lock: szId is written once, before QMW_WEB_SessionOpen links the session.
  std::memcpy(pszBuffer, pstSession->szId, QMW_WEB_SESSION_ID_SIZE);
  return QMW_WEB_OK;
}

u32 QMW_WEB_SessionGetAccessTime(QMW_WEB_S_SESSION* pstSession, u32* pulSeconds) {
  if (pstSession == nullptr || pulSeconds == nullptr) return QMW_WEB_ERR_ARG;
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  *pulSeconds = pstSession->ulLastAccess;
  return QMW_WEB_OK;
}

u32 QMW_WEB_SessionSetAccessTime(QMW_WEB_S_SESSION* pstSession) {
  if (pstSession == nullptr) return QMW_WEB_ERR_ARG;
  u32 now = NowSeconds();
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  pstSession->ulLastAccess = now;
  return QMW_WEB_OK;
}

u32 QMW_WEB_SessionGetIDs(char*** pppszIds, u32* pulCount) {
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  if (!m_module.bInited) return QMW_WEB_ERR_SESSION_NOINIT;
  if (pppszIds == nullptr || pulCount == nullptr) return QMW_WEB_ERR_ARG;
  *pppszIds = nullptr;
  *pulCount = 0;
  if (m_module.ulCount == 0) return QMW_WEB_OK;

  // The module lock is held throughout, so ulCount and the list agree and n cannot run past the
  // array.
  auto** ids = static_cast<char**>(QMW_WEB_Calloc(m_module.ulCount, sizeof(char*)));
  if (ids == nullptr) return QMW_WEB_ERR_NOMEM;
  u32 n = 0;
  for (QMW_WEB_S_SESSION* s = m_module.pstFirst; s != nullptr; s = s->pstNext) {
    ids[n] = QMW_WEB_StrDup(s->szId);
    if (ids[n] == nullptr) {
      // Releases the n texts copied so far together with the array; the outputs stay null and 0.
      QMW_WEB_SessionFreeIDs(ids, n);
      return QMW_WEB_ERR_NOMEM;
    }
    n++;
  }
  *pppszIds = ids;
  *pulCount = n;
  return QMW_WEB_OK;
}

void QMW_WEB_SessionFreeIDs(char** ppszIds, u32 ulCount) {
  if (ppszIds == nullptr || ulCount == 0) {
    QMW_WEB_Free(ppszIds);
    return;
  }
  for (u32 i = 0; i < ulCount; ++i) QMW_WEB_Free(ppszIds[i]);
  QMW_WEB_Free(ppszIds);
}

u32 QMW_WEB_SessionClose(const char* pszId) {
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  if (!m_module.bInited) return QMW_WEB_ERR_SESSION_NOINIT;
  if (!HasIdLength(pszId)) return QMW_WEB_ERR_ARG;
  QMW_WEB_S_SESSION* s = FindLocked(pszId);
  // An unknown id counts as already closed, so closing twice gives 0.
  if (s == nullptr) return QMW_WEB_OK;
  Unlink(s);
  DestroyUnlessHeld(s);
  return QMW_WEB_OK;
}

// Closes the sessions that have been idle for their whole timeout, even held ones, which live on
// until their last release. The callback runs under the module lock.
void QMW_WEB_SessionCheckTimeout(void (*pfnCallback)(const char* pszId)) {
  u32 now = NowSeconds();
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  if (!m_module.bInited) return;
  QMW_WEB_S_SESSION* s = m_module.pstFirst;
  while (s != nullptr) {
    // Unlink clears pstNext and DestroyUnlessHeld may release the session, so the successor is
    // read beforehand.
    QMW_WEB_S_SESSION* next = s->pstNext;
    // Added in 64 bits: a last access of 4294967290 and a timeout of 10 give 4294967300, where 32
    // bits would wrap to 4 and expire the session at once. With a timeout of 0 the session expires
    // as soon as now reaches its last access.
    if (static_cast<u64>(s->ulLastAccess) + s->ulTimeout <= now) {
      Unlink(s);
      // The session is out of the list but not yet destroyed, so szId can still be read.
      if (pfnCallback != nullptr) pfnCallback(s->szId);
      DestroyUnlessHeld(s);
    }
    s = next;
  }
}

u32 QMW_WEB_SessionModuleExit() {
  std::lock_guard<COM_AdaptiveMutex> lock(m_moduleLock);
  if (!m_module.bInited) return QMW_WEB_ERR_SESSION_NOINIT;
  // Held sessions are only unlinked here; the last QMW_WEB_SessionRelease destroys them after the
  // exit.
  while (m_module.pstFirst != nullptr) {
    QMW_WEB_S_SESSION* s = m_module.pstFirst;
    Unlink(s);
    DestroyUnlessHeld(s);
  }
  m_module = SessionModule();
  return QMW_WEB_OK;
}

// Null returns to the uptime clock. Times already stored in sessions are not converted and are
// compared with the new clock as they stand.
void QMW_WEB_SessionSetClock(u64 (*pfnSeconds)(void)) { m_clock.store(pfnSeconds); }

u32 QMW_WEB_SessionNowSeconds() { return NowSeconds(); }
