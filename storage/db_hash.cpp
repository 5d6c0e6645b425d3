// The file index: buckets, type lists and their queries.
#include "storage/db_hash.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "shell/trace.h"
#include "storage/stor_filename.h"

// Keeps file records in memory in two linked structures: a hash table that owns the nodes and
// finds them by name, and one list per type, ordered by start time, that points at the same nodes.
// Inserting links a node into both and deleting takes it out of both, while the related and used
// counters on a node decide whether it may be offered for reuse. DB_InitHashTbl has to succeed
// before records can be inserted. One non-recursive mutex guards all of it: the DB_ functions take
// it, the helpers expect it held, and a callback run under it must not call back into a function
// that locks. Results go out as copies, so callers hold no node pointers.
DB_S_HASH_NODE m_astHashTbl[DB_HASH_BUCKETS];
// Set to 1 when all type lists were created; inserting and freeing refuse to work while it is 0.
u32 m_bDbTableInit = 0;

namespace {

// One element of a type list.
struct ListElem {
  ListElem* pNext;
  ListElem* pPrev;
  DB_S_HASH_NODE* pNode;
};

// Because the list is circular around the sentinel, linking and unlinking need no special case for
// an empty list or for either end. The sentinel's pNode is null, so walks must stop before using
// it.
struct ListHead {
  u32 ulCount;
  ListElem stSentinel;  // circular: next is the oldest, prev the newest
};

// Indexed by node type. Entry 0 stays null, since type 0 marks an unused bucket slot.
ListHead* m_apHashFileList[DB_LIST_NUM];
std::mutex m_stDbHashSem;

// Rejects 0, the mark of an empty slot, and everything from DB_E_NODE_BUTT up, so a valid type can
// index the list array.
bool ValidType(u32 type) { return type >= 1 && type < DB_E_NODE_BUTT; }

// Picks the types whose file name is rebuilt with a duration in ToRecord. Types outside this set,
// such as 3 or the event clips 20 to 23, keep their stored name there.
bool IsVideoType(u32 type) {
  switch (type) {
    case 1: case 2: case 4: case 5: case 7: case 8: case 29: case 30:
      return true;
    default:
      return false;
  }
}

// Types 7 to 10 are put in bucket 0 whatever they are called, and DB_FreeHashTbl leaves both their
// lists and that bucket alone.
bool IsBackupStorageType(u32 type) { return type >= 7 && type <= 10; }

i32 NullAddr(const char* fn, int line) {
  TracePrintf("[%s][%d]addr is null!!\n", fn, line);
  return -1;
}

// Cuts a longer source to DB_NAME_LEN - 1 characters and terminates it, so dst must have room for
// DB_NAME_LEN bytes.
void CopyName(char* dst, const char* src) { std::snprintf(dst, DB_NAME_LEN, "%s", src); }

// The node of exactly that name (or null), and the node before it in its
// chain (null for a bucket slot). Backup-storage types live in bucket 0
// whatever their name, so that bucket is searched as well.
DB_S_HASH_NODE* Find(const char* name, DB_S_HASH_NODE** prevOut = nullptr) {
  i32 key = DBHashCode(name);
  if (key < 0) return nullptr;
  // The name's own bucket is tried first, then bucket 0. If one name is present in both, the node
  // in its own bucket wins.
  for (i32 k : {key, 0}) {
    DB_S_HASH_NODE* prev = nullptr;
    for (DB_S_HASH_NODE* n = &m_astHashTbl[k]; n; prev = n, n = n->pNext) {
      // A slot emptied by a delete has type 0 but may still head a chain, so it is skipped and the
      // walk goes on through pNext.
      if (n->enNodeType != 0 && std::strcmp(n->szFileName, name) == 0) {
        if (prevOut) *prevOut = prev;
        return n;
      }
    }
    // When the name already hashes to 0, a second pass would search the same chain again.
    if (key == 0) break;
  }
  return nullptr;
}

// Copies a node into a caller's record. With restoreLength, a video node's name is expanded with
// its duration; without it the stored name, which is the lookup key, is returned.
void ToRecord(const DB_S_HASH_NODE* n, DB_S_FILE_NODE_INFO* out, bool restoreLength) {
  std::memset(out, 0, sizeof *out);
  out->enNodeType = n->enNodeType;
  CopyName(out->szFileName, n->szFileName);
  CopyName(out->szRelatedName, n->szRelatedName);
  out->ulRelatedNum = n->ulRelatedNum;
  out->ulStartTime = n->ulStartTime;
  out->ulEndTime = n->ulEndTime;
  out->ulFileLen = n->ulFileLen;
  if (restoreLength && IsVideoType(n->enNodeType)) {
    // An end not after the start, or a zero length, gives duration 0 and avoids unsigned
    // wraparound. Start 100 and end 160 with a nonzero length give 60.
    u32 duration = n->ulEndTime > n->ulStartTime && n->ulFileLen != 0 ? n->ulEndTime - n->ulStartTime : 0;
    char name[DB_NAME_LEN];
    // If the conversion fails, the stored name copied above remains in the record.
    if (FN_TranNodeNameToFileName(name, n->szFileName, duration) == 0) CopyName(out->szFileName, name);
  }
}

// Null for an invalid type, and also for a list whose creation failed, so callers test one thing
// for both.
ListHead* List(u32 type) { return ValidType(type) ? m_apHashFileList[type] : nullptr; }

ListHead* DBCreateHashList() {
  ListHead* h = new (std::nothrow) ListHead;
  if (!h) return nullptr;
  h->ulCount = 0;
  // An empty list is a sentinel that points at itself both ways.
  h->stSentinel.pNext = h->stSentinel.pPrev = &h->stSentinel;
  h->stSentinel.pNode = nullptr;
  return h;
}

// Frees the elements but not the nodes they point at; those belong to the hash table and are freed
// through its buckets.
void ClearList(ListHead* h) {
  ListElem* s = &h->stSentinel;
  for (ListElem* e = s->pNext; e != s;) {
    // The successor is read before the element is deleted.
    ListElem* next = e->pNext;
    delete e;
    e = next;
  }
  s->pNext = s->pPrev = s;
  h->ulCount = 0;
}

// Links after every node whose start time is <= the new one's.
bool LinkByTime(ListHead* h, DB_S_HASH_NODE* node) {
  ListElem* e = new (std::nothrow) ListElem{nullptr, nullptr, node};
  if (!e) return false;
  ListElem* s = &h->stSentinel;
  // The search runs from the newest end, so a recording newer than the rest is placed after one
  // comparison. If it is older than all others, it stops at the sentinel, which then serves as the
  // predecessor.
  ListElem* at = s->pPrev;
  while (at != s && at->pNode->ulStartTime > node->ulStartTime) at = at->pPrev;
  e->pPrev = at;
  e->pNext = at->pNext;
  at->pNext->pPrev = e;
  at->pNext = e;
  ++h->ulCount;
  return true;
}

// Matches by node address, not by name, and deletes just the list element. The node must still
// exist afterwards for the caller to release, and a node that is not in the list changes nothing.
void Unlink(ListHead* h, DB_S_HASH_NODE* node) {
  ListElem* s = &h->stSentinel;
  for (ListElem* e = s->pPrev; e != s; e = e->pPrev) {
    if (e->pNode != node) continue;
    e->pPrev->pNext = e->pNext;
    e->pNext->pPrev = e->pPrev;
    delete e;
    --h->ulCount;
    return;
  }
}

// Raises or lowers the related counter of the node a record names.
void AdjustRelated(const char* name, const char* related, bool raise) {
  // Records without a related name, and those whose own name contains "_D", do not count towards
  // the related node.
  if (!related[0] || std::strstr(name, "_D")) return;
  DB_S_HASH_NODE* r = Find(related);
  if (!r) return;
  // The lowering branch stops at 0, because the counter is unsigned and would otherwise wrap to a
  // huge value.
  if (raise) ++r->ulRelatedNum;
  else if (r->ulRelatedNum) --r->ulRelatedNum;
}

// The oldest node of a list passing keep (or null).
template <typename Pred>
DB_S_HASH_NODE* Oldest(u32 type, Pred keep) {
  // Returns the first match from the front, which has the smallest start time because LinkByTime
  // keeps that order.
  ListHead* h = List(type);
  if (!h) return nullptr;
  for (ListElem* e = h->stSentinel.pNext; e != &h->stSentinel; e = e->pNext)
    if (keep(e->pNode)) return e->pNode;
  return nullptr;
}

// Whether an event clip holds a loop recording: a clip is cut on demand from
// every recording of its camera that its span touches (front clips 20 and
// 22 hold front recordings 1 and 29, rear clips 21 and 23 rear ones 2 and
// 30), not only from the one it is named after and related to. The clip
// lists are ordered by start, so the walk ends at the first clip that
// starts after the recording.
bool HeldByClip(const DB_S_HASH_NODE* video) {
  // Filled with the two clip types of the recording's camera. Other types return before the array
  // is read.
  u32 clips[2];
  switch (video->enNodeType) {
    case DB_E_NODE_VIDEO_BIG:
    case DB_E_NODE_TIMELAPSE_MAIN_VIDEO:
      clips[0] = DB_E_NODE_N_MAIN_RELATIVE_VIDEO, clips[1] = DB_E_NODE_G_MAIN_RELATIVE_VIDEO;
      break;
    case DB_E_NODE_VIDEO_AUX_BIG:
    case DB_E_NODE_TIMELAPSE_AUX_VIDEO:
      clips[0] = DB_E_NODE_N_AUX_RELATIVE_VIDEO, clips[1] = DB_E_NODE_G_AUX_RELATIVE_VIDEO;
      break;
    default:
      return false;
  }
  const u32 start = video->ulStartTime;
  // A recording whose end is not after its start still covers one unit of time. With start 100 and
  // end 0 it spans 100 to 101, so a clip from 90 to 101 holds it, while one that ends at exactly
  // 100 does not.
  const u32 end = video->ulEndTime > start ? video->ulEndTime : start + 1;
  for (u32 type : clips) {
    const ListHead* h = List(type);
    if (!h) continue;
    for (const ListElem* e = h->stSentinel.pNext; e != &h->stSentinel && e->pNode->ulStartTime < end; e = e->pNext)
      if (e->pNode->ulEndTime > start) return true;
  }
  return false;
}

// The n-th newest node of a list (0 newest) or null.
DB_S_HASH_NODE* Newest(u32 type, u32 n) {
  ListHead* h = List(type);
  // The count check keeps the backward walk from reaching the sentinel: with one element, n = 0
  // finds it and n = 1 gives null.
  if (!h || h->ulCount <= n) return nullptr;
  ListElem* e = h->stSentinel.pPrev;
  while (n--) e = e->pPrev;
  return e->pNode;
}

// Appends printf text to a fixed buffer, cutting at its end.
struct Dump {
  char* text;
  size_t used = 0;
  void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Once no character fits beside the terminator, further text is dropped silently.
    if (used + 1 >= DB_DUMP_SIZE) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text + used, DB_DUMP_SIZE - used, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote. With 10 bytes left and a
    // 30-character row, 9 characters and the terminator are stored, and the clamp puts used at
    // DB_DUMP_SIZE - 1 instead of beyond the buffer.
    if (n > 0) used = std::min<size_t>(used + static_cast<size_t>(n), DB_DUMP_SIZE - 1);
  }
};

// One row per pool for DB_QueryMinFreeNode, ended by a 0 type. The first type of a row is
// preferred whatever its age; the others compete by start time. Empty rows yield no node.
const u32 kPoolTypes[13][10] = {
    {3, 1, 2, 29, 30}, {6, 4, 5}, {9, 7}, {10, 8}, {11, 12, 13, 14, 15, 16, 17, 18, 19},
    {31}, {32}, {26, 25, 24}, {28, 27}, {34, 33}, {}, {}, {},
};

}  // namespace

// Maps a name to its bucket: 0 for a leading 'F', 1 for an empty name, otherwise a base-31 hash
// folded into 1 to 4000. For "AB" that is 65 * 31 + 66 = 2081, so bucket 2082. The result is -1
// for null, and Find relies on that sign. Changing the formula while nodes are stored would make
// them unfindable.
i32 DBHashCode(const char* name) {
  if (!name) return -1;
  if (name[0] == 'F') return 0;
  if (name[0] == '\0') return 1;
  u32 h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = h * 31 + *p;
  return static_cast<i32>(h % 4000 + 1);
}

// Can be called again on a filled table: it drops all nodes, including bucket 0, and builds fresh
// lists. Returns 0, or minus the number of lists that could not be created.
i32 DB_InitHashTbl() {
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  for (DB_S_HASH_NODE& slot : m_astHashTbl) {
    // Bucket slots are array elements, so only the nodes chained behind them are deleted.
    for (DB_S_HASH_NODE* n = slot.pNext; n;) {
      DB_S_HASH_NODE* next = n->pNext;
      delete n;
      n = next;
    }
  }
  // Must follow the freeing of the chains, whose only heads are in these slots. Zeroing also sets
  // type 0, which marks every slot as unused.
  std::memset(m_astHashTbl, 0, sizeof m_astHashTbl);
  for (u32 i = 0; i < DB_LIST_NUM; ++i) {
    if (m_apHashFileList[i]) {
      ClearList(m_apHashFileList[i]);
      delete m_apHashFileList[i];
      m_apHashFileList[i] = nullptr;
    }
  }
  i32 failed = 0;
  for (u32 i = 1; i < DB_LIST_NUM; ++i)
    if (!(m_apHashFileList[i] = DBCreateHashList())) ++failed;
  m_bDbTableInit = failed == 0 ? 1 : 0;
  return -failed;
}

// Empties the index except for backup storage: lists 7 to 10 and bucket 0 stay. The lists
// themselves and the init flag stay too, so inserting can go on without another DB_InitHashTbl.
i32 DB_FreeHashTbl() {
  if (!m_bDbTableInit) return -1;
  TracePrintf("[%s][%d] in!\n", __FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  for (u32 t = 1; t < DB_LIST_NUM; ++t)
    if (!IsBackupStorageType(t)) ClearList(m_apHashFileList[t]);
  // Starts at 1 because bucket 0 holds the backup-storage nodes, which the kept lists still point
  // at.
  for (u32 b = 1; b < DB_HASH_BUCKETS; ++b) {
    DB_S_HASH_NODE& slot = m_astHashTbl[b];
    for (DB_S_HASH_NODE* n = slot.pNext; n;) {
      DB_S_HASH_NODE* next = n->pNext;
      delete n;
      n = next;
    }
    // The chain has just been freed, so the slot must lose its pointer as well as its type and
    // name.
    slot.pNext = nullptr;
    slot.enNodeType = 0;
    slot.szFileName[0] = '\0';
  }
  TracePrintf("[%s][%d] out!\n", __FUNCTION__, __LINE__);
  return 0;
}

// Adds a copy of the record to its bucket and its type list, and raises the counter of the node it
// relates to. Returns -1 without changing the index for an invalid type, an uninitialised table,
// an overlong name, a duplicate in the bucket or a failed allocation.
i32 DB_InsertHashNode(const DB_S_FILE_NODE_INFO* record) {
  if (!record) return NullAddr(__FUNCTION__, __LINE__);
  if (!ValidType(record->enNodeType) || !m_bDbTableInit) return -1;
  // Names longer than the record can hold never reach the table.
  if (strnlen(record->szFileName, DB_NAME_LEN) >= DB_NAME_LEN ||
      strnlen(record->szRelatedName, DB_NAME_LEN) >= DB_NAME_LEN)
    return -1;
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  u32 key = IsBackupStorageType(record->enNodeType) ? 0 : static_cast<u32>(DBHashCode(record->szFileName));
  DB_S_HASH_NODE* last = nullptr;
  // One pass does two jobs: it looks for a duplicate and leaves last at the tail. It begins at the
  // slot itself, so last is not null afterwards.
  for (DB_S_HASH_NODE* n = &m_astHashTbl[key]; n; n = n->pNext) {
    if (n->enNodeType != 0 && std::strcmp(n->szFileName, record->szFileName) == 0) {
      TracePrintf("%s already exists!\n", record->szFileName);
      return -1;
    }
    last = n;
  }
  // The slot is reused if it is free, even when a chain still hangs behind it; its pNext is left
  // untouched so that chain stays reachable.
  DB_S_HASH_NODE* node = &m_astHashTbl[key];
  bool chained = node->enNodeType != 0;
  if (chained) {
    node = new (std::nothrow) DB_S_HASH_NODE();
    if (!node) return -1;
  }
  CopyName(node->szFileName, record->szFileName);
  CopyName(node->szRelatedName, record->szRelatedName);
  node->ulRelatedNum = record->ulRelatedNum;
  node->ulStartTime = record->ulStartTime;
  node->ulEndTime = record->ulEndTime;
  node->ulFileLen = record->ulFileLen;
  node->ulHashKey = key;
  // A new node starts out unused, whatever the caller does with the file; DB_UpdateUsedNumByName
  // changes this later.
  node->ulUsedNum = 0;
  node->enNodeType = record->enNodeType;
  if (!LinkByTime(m_apHashFileList[record->enNodeType], node)) {
    // Undoes the half-made insert: a chained node is not yet reachable from the bucket and can be
    // deleted, while a slot is marked free again.
    if (chained) delete node;
    else node->enNodeType = 0;
    return -1;
  }
  // Joined to the bucket after the list link succeeded, so a failure needs no unchaining.
  if (chained) last->pNext = node;
  AdjustRelated(node->szFileName, node->szRelatedName, true);
  return 0;
}

i32 DB_DeleteHashNode(const char* name) {
  if (!name) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  DB_S_HASH_NODE* prev = nullptr;
  DB_S_HASH_NODE* node = Find(name, &prev);
  if (!node) {
    TracePrintf("[%s][%d]%s not exists!\n", __FUNCTION__, __LINE__, name);
    return -1;
  }
  if (!ValidType(node->enNodeType)) {
    TracePrintf("[%s][%d]enNodeType(%d) error!\n", __FUNCTION__, __LINE__, node->enNodeType);
    return -1;
  }
  // Must come before the node is freed or its name cleared, since both names are read from it.
  AdjustRelated(node->szFileName, node->szRelatedName, false);
  // The list element has to go while the node's type still tells which list holds it.
  Unlink(m_apHashFileList[node->enNodeType], node);
  if (prev) {
    // With a predecessor the node is a heap node and can be unchained and freed. Otherwise it is
    // the bucket slot, which is just marked free and keeps pNext so the nodes behind it can still
    // be found.
    prev->pNext = node->pNext;
    delete node;
  } else {
    node->enNodeType = 0;
    node->szFileName[0] = '\0';
  }
  return 0;
}

i32 DB_UpdateHashNodeByName(const char* name, const DB_S_NODE_UPDATE* update) {
  if (!name || !update) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  DB_S_HASH_NODE* n = Find(name);
  if (!n) {
    TracePrintf("[%s][%d]%s not exists! \n", __FUNCTION__, __LINE__, name);
    return -1;
  }
  // Each mask bit selects one field, so the fields of update without their bit need not be filled
  // in. The name itself cannot be changed here, as it determines the bucket.
  if (update->ulMask & DB_UPDATE_RELATED_NAME) CopyName(n->szRelatedName, update->szRelatedName);
  if (update->ulMask & DB_UPDATE_RELATED_NUM) n->ulRelatedNum = update->ulRelatedNum;
  if (update->ulMask & DB_UPDATE_START) n->ulStartTime = update->ulStartTime;
  if (update->ulMask & DB_UPDATE_END) n->ulEndTime = update->ulEndTime;
  if (update->ulMask & DB_UPDATE_LEN) n->ulFileLen = update->ulFileLen;
  return 0;
}

// A nonzero raise adds one user and zero removes one, stopping at 0. While the count is above 0,
// DB_QueryUnusedNodeByMinTime and DB_QueryMinFreeNode pass the node over.
i32 DB_UpdateUsedNumByName(const char* name, u32 raise) {
  if (!name) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  DB_S_HASH_NODE* n = Find(name);
  if (!n) {
    TracePrintf("[%s][%d]%s not exists!\n", __FUNCTION__, __LINE__, name);
    return -1;
  }
  if (raise) ++n->ulUsedNum;
  else if (n->ulUsedNum) --n->ulUsedNum;
  return 0;
}

i32 DB_QueryHashNodeByName(const char* name, DB_S_FILE_NODE_INFO* out) {
  if (!name || !out) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  DB_S_HASH_NODE* n = Find(name);
  if (!n) {
    TracePrintf("[%s][%d]%s not exists!\n", __FUNCTION__, __LINE__, name);
    return -1;
  }
  ToRecord(n, out, true);
  return 0;
}

// Scans from the newest end, so if several nodes share the related name the latest one is
// returned. Its file name is given as stored, without the duration.
i32 DB_QueryHashNodeByRelatedName(u32 type, const char* related, DB_S_FILE_NODE_INFO* out) {
  if (!related || !out) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  ListHead* h = List(type);
  if (!h) return -1;
  for (ListElem* e = h->stSentinel.pPrev; e != &h->stSentinel; e = e->pPrev) {
    if (std::strcmp(e->pNode->szRelatedName, related) == 0) {
      ToRecord(e->pNode, out, false);
      return 0;
    }
  }
  TracePrintf("[%s][%d]related file %s not exists!\n", __FUNCTION__, __LINE__, related);
  return -1;
}

namespace {

// Shared ending of the single-node queries; the caller must hold the lock, because n points into
// the table. A null node becomes -1 and leaves out untouched.
i32 QueryOne(DB_S_HASH_NODE* n, DB_S_FILE_NODE_INFO* out) {
  if (!n) return -1;
  ToRecord(n, out, true);
  return 0;
}

}  // namespace

i32 DB_QueryHashNodeByMinTime(u32 type, DB_S_FILE_NODE_INFO* out) {
  if (!out) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  return QueryOne(Oldest(type, [](const DB_S_HASH_NODE*) { return true; }), out);
}

i32 DB_QueryUnusedNodeByMinTime(u32 type, DB_S_FILE_NODE_INFO* out) {
  if (!out) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  return QueryOne(Oldest(type, [](const DB_S_HASH_NODE* n) { return n->ulUsedNum == 0; }), out);
}

i32 DB_QueryNodeByMaxTime(u32 type, DB_S_FILE_NODE_INFO* out) {
  if (!out) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  return QueryOne(Newest(type, 0), out);
}

i32 DB_QueryNodeBySecondMaxTime(u32 type, DB_S_FILE_NODE_INFO* out) {
  if (!out) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  // Index 1 is the node before the newest, so a list with fewer than two entries gives -1.
  return QueryOne(Newest(type, 1), out);
}

// Hands the callback each node that overlaps the span from (inclusive) to to (exclusive), oldest
// first, and returns the sum of its results, or -1 when no node overlaps. For 100 to 200, a node
// spanning 40 to 100 is skipped, one spanning 90 to 110 is passed on, and one starting at 200 ends
// the walk. The callback runs under the lock.
i32 DB_QueryNodeByDuration(u32 type, DB_PF_NODE_CALLBACK callback, u32 from, u32 to, UPTR arg) {
  if (!callback) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  ListHead* h = List(type);
  if (!h) return -1;
  i32 sum = 0;
  bool any = false;
  for (ListElem* e = h->stSentinel.pNext; e != &h->stSentinel; e = e->pNext) {
    const DB_S_HASH_NODE* n = e->pNode;
    if (n->ulEndTime <= from) continue;
    if (n->ulStartTime >= to) {
      TracePrintf("[%s] %d  break pHashNodeTemp->ulStartTime:%d  ulEndTime:%d\n", __FUNCTION__, __LINE__,
                  n->ulStartTime, n->ulEndTime);
      // The list is ordered by start time, so later nodes cannot overlap either.
      break;
    }
    DB_S_FILE_NODE_INFO rec;
    ToRecord(n, &rec, true);
    sum += callback(&rec, arg);
    any = true;
  }
  return any ? sum : -1;
}

// Walks from the oldest node and stops after count records or when the callback returns nonzero;
// both still give 0. An empty list gives -1. The text pointer is just passed through to the
// callback.
i32 DB_QueryBatchNodeByOrder(u32 type, u32 count, DB_PF_BATCH_CALLBACK callback, char* text) {
  if (!callback) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  ListHead* h = List(type);
  if (!h || h->ulCount == 0) return -1;
  u32 done = 0;
  for (ListElem* e = h->stSentinel.pNext; e != &h->stSentinel && done < count; e = e->pNext, ++done) {
    DB_S_FILE_NODE_INFO rec;
    ToRecord(e->pNode, &rec, true);
    if (callback(&rec, text) != 0) break;
  }
  return 0;
}

// Takes a snapshot, newest first, and calls back once with the whole array.
i32 DB_QueryRecordTable(u32 type, DB_PF_RECORD_TABLE_CALLBACK callback, UPTR arg) {
  if (!callback) return NullAddr(__FUNCTION__, __LINE__);
  DB_S_FILE_NODE_INFO* records = nullptr;
  u32 count = 0;
  {
    std::lock_guard<std::mutex> l(m_stDbHashSem);
    ListHead* h = List(type);
    if (!h) return -1;
    if (h->ulCount) {
      // Sized by ulCount, which matches the number of elements as long as each link and unlink
      // updates it under the lock.
      records = static_cast<DB_S_FILE_NODE_INFO*>(std::calloc(h->ulCount, sizeof *records));
      if (!records) return -1;
      for (ListElem* e = h->stSentinel.pPrev; e != &h->stSentinel; e = e->pPrev) ToRecord(e->pNode, &records[count++], true);
    }
  }
  // Runs after the lock's scope has closed, so this callback may use the index. An empty list
  // passes null and 0. The array comes from calloc and is not freed here, so it passes to the
  // callback.
  callback(records, count, arg);
  return 0;
}

i32 DB_GetFileNumByType(u32 type) {
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  ListHead* h = List(type);
  return h ? static_cast<i32>(h->ulCount) : -1;
}

// Chooses the file a pool should reuse next: indexName gets the stored key, fileName the name with
// its duration where that applies. The node is neither reserved nor removed.
i32 DB_QueryMinFreeNode(u32 pool, char* fileName, char* indexName) {
  if (!fileName || !indexName) return NullAddr(__FUNCTION__, __LINE__);
  if (pool > 12) return -1;
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  // A node qualifies when no one uses it, no record relates to it and no event clip overlaps it.
  // The last test walks the clip lists, so it comes after the two cheap ones.
  auto free = [](const DB_S_HASH_NODE* n) { return n->ulUsedNum == 0 && n->ulRelatedNum == 0 && !HeldByClip(n); };
  const u32* types = kPoolTypes[pool];
  // A free node of the row's first type is taken at once, even if other types have older ones.
  DB_S_HASH_NODE* best = types[0] ? Oldest(types[0], free) : nullptr;
  bool placeholder = best != nullptr;
  for (u32 i = 1; !placeholder && i < 10 && types[i]; ++i) {
    DB_S_HASH_NODE* c = Oldest(types[i], free);
    // Compares the oldest free node of each remaining type. In pool 0 without a free type 3, a
    // type 1 node from 500 loses to a type 2 node from 300. Equal times keep the earlier type, and
    // a start time of 0 does not displace a node already found.
    if (c && (!best || (c->ulStartTime < best->ulStartTime && c->ulStartTime != 0))) best = c;
  }
  if (!best) {
    TracePrintf("%s can't find hash node\n", __FUNCTION__);
    return -1;
  }
  CopyName(indexName, best->szFileName);
  DB_S_FILE_NODE_INFO rec;
  // The duration is restored for pools 0 to 3, and not for a node of the row's first type.
  ToRecord(best, &rec, pool < 4 && !placeholder);
  CopyName(fileName, rec.szFileName);
  if (pool < 4 && !placeholder)
    TracePrintf("[%s][%d]%s s:%d e:%d d:%d!\n", __FUNCTION__, __LINE__, fileName, best->ulStartTime,
                best->ulEndTime, best->ulEndTime - best->ulStartTime);
  return 0;
}

// Writes one row per stored node in bucket order, the slot before its chain. The buffer needs
// DB_DUMP_SIZE bytes, and output beyond that is cut.
i32 DB_QueryHashTableInfo(char* text) {
  if (!text) return NullAddr(__FUNCTION__, __LINE__);
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  Dump d{text};
  text[0] = '\0';
  for (u32 b = 0; b < DB_HASH_BUCKETS; ++b) {
    for (const DB_S_HASH_NODE* n = &m_astHashTbl[b]; n; n = n->pNext) {
      if (n->enNodeType == 0) continue;
      const char* fmt = n == &m_astHashTbl[b] ? "%04d    %-26s    %-26s  %04d   %04d   %d   %d   %d   %01d   0x%x\n"
                                              : "%04d    %-26s    %-26s    %04d   %04d   %d   %d   %d   %01d   0x%x\n";
      // The last column is the low 32 bits of the next pointer, so 0 normally marks the end of a
      // chain.
      d.Add(fmt, b, n->szFileName, n->szRelatedName, n->ulRelatedNum, n->ulHashKey, n->ulStartTime, n->ulEndTime,
            n->ulFileLen, n->enNodeType, static_cast<u32>(reinterpret_cast<UPTR>(n->pNext)));
    }
  }
  return 0;
}

i32 DB_QueryFileListInfo(u32 type, char* text) {
  if (!text) return NullAddr(__FUNCTION__, __LINE__);
  // Cleared before the type is checked, so an invalid type leaves an empty string along with the
  // -1.
  text[0] = '\0';
  std::lock_guard<std::mutex> l(m_stDbHashSem);
  ListHead* h = List(type);
  if (!h) return -1;
  Dump d{text};
  d.Add("%s",
        "1-VIDEO_BIG, 2-VIDEO_AUX_BIG, 3-VIDEO_TMP_BIG, 4-VIDEO_MAIN_BACKUP, 5-VIDEO_AUX_BACKUP, "
        "6-VIDEO_TMP_BACKUP, 7-VIDEO_MAIN_F_BACKUP, 8-VIDEO_AUX_F_BACKUP, 9-VIDEO_TMP_F_BACKUP, "
        "10-V_TMP_F_AUX_BACKUP, 11-TMP_PIC, 12-N_MAIN_PIC, 13-N_MAIN_PIC_D, 14-N_AUX_PIC, 15-N_AUX_PIC_D, "
        "16-G_MAIN_PIC, 17-G_MAIN_PIC_D, 18-G_AUX_PIC, 19-G_AUX_PIC_D, 20-N_MAIN_RELATIVE_VIDEO, "
        "21-N_AUX_RELATIVE_VIDEO, 22-G_MAIN_RELATIVE_VIDEO, 23-G_AUX_RELATIVE_VIDEO, 24-GPX_D, 25-GPX, "
        "26-TMP_GPX, 27-GPX_TAR, 28-GPX_TMP_TAR, 29-TIMELAPSE_MAIN_VIDEO, 30-TIMELAPSE_AUX_VIDEO, "
        "31-THUMBNAIL_TMP_TAR, 32-THUMBNAIL_TMP_PIC, 33-SPORT, 34-TMP_SPORT\n");
  d.Add("type(%d) total num:%d\n", type, h->ulCount);
  u32 pos = 0;
  // Rows run from the newest node to the oldest, so position 0 is the latest file.
  for (ListElem* e = h->stSentinel.pPrev; e != &h->stSentinel; e = e->pPrev) {
    const DB_S_HASH_NODE* n = e->pNode;
    d.Add("%04d   %-26s   %-26s   %01d   %d   %d   %d   %01d  %01d\n", pos++, n->szFileName, n->szRelatedName,
          n->ulRelatedNum, n->ulStartTime, n->ulEndTime, n->ulFileLen, n->enNodeType, n->ulUsedNum);
  }
  return 0;
}
