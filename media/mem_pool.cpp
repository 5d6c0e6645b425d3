// The media buffer pool: heaps, ring order, reference counts and routing.
#include "media/mem_pool.h"

#include <semaphore.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/mem_links.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"

// Cuts one allocated block into heaps of fixed-size buffers and passes frames between devices
// without copying them. A producer takes a node with MEM_GetMem, fills it and hands it to
// MEM_SendMem, which offers it to the registered send functions along the open routes and counts
// one reference per accepted delivery. MEM_FreeMem drops a reference, and the last one returns the
// buffer to its heap. MEM_Init has to run first and devices register after it, because it clears
// their records. One semaphore guards the heap rings, the routes and the reference counts.
u32 g_ulVideoDataReservedForApp = 8;

namespace {

constexpr u32 kHeadSize = sizeof(MEM_S_BUF_HEAD);

// Buffer size and buffer count of each heap, in heap order. The size includes the head and the
// reserved bytes, so the usable part is smaller, see Payload. A count of 0 is legal: such a heap
// exists but answers each request with -7.
const MEM_S_HEAP_SIZE kSizes[MEM_HEAP_NUM] = {
    {16384, 2},   {32768, 20},  {65536, 84},   {131072, 10}, {393216, 8},
    {1024000, 2}, {8192, 40},   {16384, 10},   {32768, 10},  {65536, 10},
    {153600, 5},  {307200, 1},  {2048000, 2},  {1024, 180},  {20480, 10},
    {262144, 2},  {307200, 2},  {262144, 1},   {204800, 0},
};

// Resource type of each heap (table order is ascending size per type).
const u32 kHeapType[MEM_HEAP_NUM] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 8, 9, 5};

// A source needs ulInit set before it may send, while a destination is reached through pfSend
// alone. aulDst lists where a source may deliver, with MEM_DEV_BUTT in unused places.
struct DevRecord {
  u32 ulInit;
  u32 ulDevId;
  u32 aulDst[4];
  MEM_PF_SEND pfSend;   // called to deliver to this device
  MEM_S_DEV_INFO stInfo;  // the destination entry handed to the send function
};

struct RouteCtrl {
  u32 ulInit;
  char acMode[16];
  u32 bIsEnc2SD, bIsEnc2NET, bIsSD2NET, bIsSCam2SD, bIsSCam2NET;
  DevRecord astDev[4];
  sem_t sem;
  bool bSemReady;
};

RouteCtrl s_route;
// The values MEM_CheckHeapActivity saw at its previous call, for heaps 0 to 5.
u32 s_lastLoc[6];
u32 s_lastNoFree[6];

u32 Payload(u32 bufSize) {
  // The comparison comes first because the unsigned subtraction would wrap to a huge size for a
  // tiny buffer.
  return bufSize > kHeadSize + g_ulVideoDataReservedForApp
             ? bufSize - kHeadSize - g_ulVideoDataReservedForApp : 0;
}

bool PoolReady() { return g_stMemPool.ulInit == 1 && s_route.ulInit == 1 && s_route.bSemReady; }

void Lock() {
  // sem_wait also returns when a signal interrupts it, so it is repeated until the semaphore is
  // really held.
  while (sem_wait(&s_route.sem) != 0) {
  }
}
void Unlock() { sem_post(&s_route.sem); }

// The pool lock for the routes, the device records and the heap counters,
// which the encoder threads, the recording and app tasks and the checks
// share; before MEM_Init has made the lock only the start-up thread runs.
class PoolGuard {
 public:
  // The decision is remembered, so the destructor posts only if this constructor waited, even if
  // bSemReady changes in between.
  PoolGuard() : m_held(s_route.bSemReady) {
    if (m_held) Lock();
  }
  ~PoolGuard() {
    if (m_held) Unlock();
  }
  PoolGuard(const PoolGuard&) = delete;
  PoolGuard& operator=(const PoolGuard&) = delete;

 private:
  bool m_held;
};

// Heaps of a type in table order; returns their count.
u32 HeapList(u32 resType, u32 out[MEM_HEAP_NUM]) {
  u32 n = 0;
  for (u32 i = 0; i < MEM_HEAP_NUM; ++i)
    if (kHeapType[i] == resType) out[n++] = i;
  return n;
}

// The caller must hold the pool lock. Only the buffer at the ring position is tried. -7 means none
// to give, and MEM_GetMem then tries the next heap; -5 and -1 mean a damaged or missing buffer and
// end its search.
i32 TakeFromHeap(u32 heapId, MEM_S_FRAME_NODE** node) {
  MEM_S_HEAP& h = g_stMemPool.astHeap[heapId];
  if (h.ulMagic != MEM_MAGIC) {
    h.aulMFail[1]++;
    return -5;
  }
  // Taken minus released is the number of buffers out, and the unsigned difference stays right
  // when the counters wrap. It is measured before this take.
  u32 held = h.ulLoc - h.ulFree;
  if (held > h.ulMaxHold) h.ulMaxHold = held;
  if (h.ulFreeNum == 0) {
    h.aulMFail[2]++;
    return -7;
  }
  u32 idx = h.ulNextIdx;
  MEM_S_BUF_HEAD* head = idx < h.ulNum ? h.apBuf[idx] : nullptr;
  if (!head) {
    h.aulMFail[0]++;
    return -1;
  }
  if (head->ulMagic != MEM_MAGIC) {
    TracePrintf("??Heap %d, Node %d, magicNo %x\n", heapId, idx, head->ulMagic);
    h.aulMFail[1]++;
    return -5;
  }
  // A free buffer elsewhere in the ring is not searched for. With two buffers taken and only the
  // second released, the position is back at the first, so the answer is -7 although ulFreeNum is
  // 1.
  if (head->ulInUse) {
    h.aulMFail[2]++;
    return -7;
  }
  head->ulInUse = 1;
  h.ulLoc++;
  h.ulFreeNum--;
  h.ulNextIdx = (idx + 1 >= h.ulNum) ? 0 : idx + 1;
  *node = &h.astNode[idx];
  return 0;
}

i32 ReleaseNode(MEM_S_FRAME_NODE* node) {
  if (!node || !node->pHead) return -10;
  MEM_S_BUF_HEAD* head = node->pHead;
  if (head->ulMagic != MEM_MAGIC) return -6;
  // A second release of a returned buffer stops here, before it can disturb the counters.
  if (!head->ulInUse) return -8;
  if (head->ulHeapId >= MEM_HEAP_NUM) return -5;
  MEM_S_HEAP& h = g_stMemPool.astHeap[head->ulHeapId];
  if (h.ulMagic != MEM_MAGIC) {
    h.aulFFail[1]++;
    return -5;
  }
  head->slRefCnt--;
  if (head->slRefCnt > 0) return 0;
  i32 ret = 0;
  // A node that was taken but never accepted by a device has count 0, which drops to -1. The
  // buffer still goes back to the heap, and -9 merely reports the case.
  if (head->slRefCnt < 0) {
    head->slRefCnt = 0;
    h.aulFFail[0]++;
    ret = -9;
  }
  head->ulInUse = 0;
  h.ulFreeNum++;
  h.ulFree++;
  return ret;
}

// The resource-type rule of a route.
bool TypePasses(u32 src, u32 dst, const MEM_S_FRAME_NODE* node) {
  u32 type = node->enResType;
  if (src == MEM_DEV_ENC && dst == MEM_DEV_SD) {
    if (type == DEV_RES_VIDEO_SMALL) return false;
    // Audio carries its own destination, so one audio node never goes to both card and network.
    if (type == DEV_RES_AUDIO) return node->ulAudDst == MEM_DEV_SD;
    return true;
  }
  if (src == MEM_DEV_ENC && dst == MEM_DEV_NET) {
    u32 picSize = MEM_LinkGetPicSize();
    // Size 1 sends the network only the small stream, 0 only the big one, and any other value
    // both.
    if (type == DEV_RES_VIDEO_BIG) return picSize != 1;
    if (type == DEV_RES_VIDEO_SMALL) return picSize != 0;
    if (type == DEV_RES_JPEG) return false;
    if (type == DEV_RES_AUDIO) return node->ulAudDst == MEM_DEV_NET;
    return true;
  }
  if (src == MEM_DEV_REAR && dst == MEM_DEV_SD) return type != DEV_RES_REAR_NET_VIDEO;
  if (src == MEM_DEV_REAR && dst == MEM_DEV_NET) return type != DEV_RES_REAR_VIDEO;
  return true;  // card to network: every type
}

bool RouteOpen(u32 src, u32 dst) {
  if (src == MEM_DEV_ENC && dst == MEM_DEV_SD) return s_route.bIsEnc2SD;
  if (src == MEM_DEV_ENC && dst == MEM_DEV_NET) return s_route.bIsEnc2NET;
  if (src == MEM_DEV_SD && dst == MEM_DEV_NET) return s_route.bIsSD2NET;
  if (src == MEM_DEV_REAR && dst == MEM_DEV_SD) return s_route.bIsSCam2SD;
  if (src == MEM_DEV_REAR && dst == MEM_DEV_NET) return s_route.bIsSCam2NET;
  // Every other pair is closed, so nothing is ever delivered to the encoder or rear device.
  return false;
}

void ResetRoutes() {
  s_route.bIsEnc2SD = s_route.bIsEnc2NET = s_route.bIsSD2NET = 0;
  s_route.bIsSCam2SD = s_route.bIsSCam2NET = 0;
  s_route.acMode[0] = '\0';
  for (DevRecord& d : s_route.astDev)
    for (u32& x : d.aulDst) x = MEM_DEV_BUTT;
}

}  // namespace

const MEM_S_HEAP_CFG g_astMemHeapCfg[MEM_HEAP_NUM] = {
    {"ENC_BIG_1", 0, &kSizes[0]},     {"ENC_BIG_2", 1, &kSizes[1]},   {"ENC_BIG_3", 2, &kSizes[2]},
    {"ENC_BIG_4", 3, &kSizes[3]},     {"ENC_BIG_5", 4, &kSizes[4]},   {"ENC_BIG_6", 5, &kSizes[5]},
    {"ENC_SMA_1", 6, &kSizes[6]},     {"ENC_SMA_2", 7, &kSizes[7]},   {"ENC_SMA_3", 8, &kSizes[8]},
    {"ENC_SMA_4", 9, &kSizes[9]},     {"ENC_SMA_5", 10, &kSizes[10]}, {"ENC_SMA_6", 11, &kSizes[11]},
    {"ENC_JPEG", 12, &kSizes[12]},    {"AUDIO", 13, &kSizes[13]},     {"PREVIEW_JPG", 14, &kSizes[14]},
    {"GPX", 15, &kSizes[15]},         {"AUX_JPG", 16, &kSizes[16]},   {"AUX_TAR", 17, &kSizes[17]},
    {"SDC_STM_4", 18, &kSizes[18]},
};

MEM_S_POOL g_stMemPool;
u32 m_ulOOMStatic[MEM_OOM_TYPES];

i32 memPoolInit() {
  i32 ret = 0;
  u64 total = 0;
  for (u32 i = 0; i < MEM_HEAP_NUM; ++i) {
    const MEM_S_HEAP_CFG& c = g_astMemHeapCfg[i];
    // The whole table is checked before the old block is freed, so a wrong entry leaves the
    // existing pool memory untouched. The id must equal the index, because a buffer's head stores
    // the index and ReleaseNode finds the heap by it.
    if (c.ulHeapId != i) ret = -3;
    else if (!c.pstSize || c.pstSize->ulBufNum > MEM_HEAP_MAX_NODES) ret = -4;
    if (ret != 0) {
      TracePrintf("memPoolInit: Cfg Entry wrong!ret:%d\n", ret);
      return ret;
    }
    total += u64(c.pstSize->ulBufSize) * c.pstSize->ulBufNum;
  }
  std::free(g_stMemPool.pBase);
  // Also clears ulInit, so if the allocation below fails the pool counts as not ready. Nodes of an
  // earlier pool are invalid from here on.
  std::memset(&g_stMemPool, 0, sizeof g_stMemPool);
  u8* base = static_cast<u8*>(std::malloc(total));
  if (!base) {
    TracePrintf("memPoolInit: memory malloc failed!");
    return -1;
  }
  g_stMemPool.pBase = base;
  g_stMemPool.ulTotalSize = static_cast<u32>(total);
  u8* p = base;
  for (u32 i = 0; i < MEM_HEAP_NUM; ++i) {
    const MEM_S_HEAP_SIZE& s = *g_astMemHeapCfg[i].pstSize;
    MEM_S_HEAP& h = g_stMemPool.astHeap[i];
    h.ulMagic = MEM_MAGIC;
    h.ulNum = s.ulBufNum;
    h.ulFreeNum = s.ulBufNum;
    h.ulNextIdx = 0;
    h.pBase = p;
    h.ulBufSize = s.ulBufSize;
    for (u32 n = 0; n < s.ulBufNum; ++n) {
      // Each buffer starts with its head. The table sizes are multiples of 1024, so every head
      // keeps the alignment malloc gave the block.
      auto* head = reinterpret_cast<MEM_S_BUF_HEAD*>(p);
      head->ulMagic = MEM_MAGIC;
      head->ulInUse = 0;
      head->ulHeapId = i;
      head->slRefCnt = 0;
      h.apBuf[n] = head;
      h.astNode[n].pHead = head;
      // Data begins right after the head, so the reserved bytes are the first part of pData and
      // the producer has to skip them.
      h.astNode[n].pData = p + kHeadSize;
      h.astNode[n].ulLen = 0;
      h.astNode[n].enResType = DEV_RES_NONE;
      p += s.ulBufSize;
    }
  }
  g_stMemPool.ulInit = 1;
  return 0;
}

u32 MEM_Init() {
  if (s_route.bSemReady) {
    sem_destroy(&s_route.sem);
    s_route.bSemReady = false;
  }
  s_route.ulInit = 1;
  for (DevRecord& d : s_route.astDev) {
    d.ulInit = 0;
    d.ulDevId = MEM_DEV_BUTT;
    d.pfSend = nullptr;
    d.stInfo = MEM_S_DEV_INFO{MEM_DEV_BUTT, nullptr, {MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  }
  ResetRoutes();
  MEM_LinkSetProcessMode(2);
  std::memset(m_ulOOMStatic, 0, sizeof m_ulOOMStatic);
  std::memset(s_lastLoc, 0, sizeof s_lastLoc);
  std::memset(s_lastNoFree, 0, sizeof s_lastNoFree);
  i32 ret = memPoolInit();
  if (ret != 0) {
    TracePrintf("memPoolInit fail!");
    return static_cast<u32>(ret);
  }
  TracePrintf("memPoolInit ok!");
  if (sem_init(&s_route.sem, 0, 1) != 0) {
    TracePrintf("sem_init...fail!\r");
    return 1;
  }
  // Set last: until then PoolReady is false, and taking, sending and freeing return -10.
  s_route.bSemReady = true;
  return 0;
}

i32 MEM_DevInfo_Reg(const MEM_S_DEV_INFO* info) {
  if (!info || s_route.ulInit != 1) return -10;
  // The id indexes astDev, so the range check has to come before the record is touched.
  if (info->ulDevId > MEM_DEV_REAR) return -11;
  for (u32 d : info->aulDst)
    if (d > MEM_DEV_REAR && d != MEM_DEV_BUTT) return -11;
  PoolGuard guard;
  DevRecord& r = s_route.astDev[info->ulDevId];
  // The first registration wins; a device can register anew only after MEM_Init.
  if (r.ulInit) {
    TracePrintf("??DevId %d has been registered!!", info->ulDevId);
    return -1;
  }
  r.ulDevId = info->ulDevId;
  std::memcpy(r.aulDst, info->aulDst, sizeof r.aulDst);
  r.pfSend = info->pfSend;
  r.stInfo = *info;
  r.ulInit = 1;
  return 0;
}

i32 MEM_SwitchPath(u32 path, u32 on) {
  PoolGuard guard;
  // Any call closes the card-to-network route and resets the mode name, even one with an unknown
  // path that then returns -1.
  s_route.bIsSD2NET = 0;
  std::strcpy(s_route.acMode, "Null");
  switch (path) {
    case MEM_PATH_ENC2SD: s_route.bIsEnc2SD = on; return 0;
    case MEM_PATH_ENC2NET: s_route.bIsEnc2NET = on; return 0;
    case MEM_PATH_SCAM2SD: s_route.bIsSCam2SD = on; return 0;
    case MEM_PATH_SCAM2NET: s_route.bIsSCam2NET = on; return 0;
    default: return -1;
  }
}

i32 MEM_GetMem(u32 devId, u32 resType, u32 size, MEM_S_FRAME_NODE** node) {
  if (!node || devId > MEM_DEV_REAR || size == 0 || resType > DEV_RES_AUX_TAR) return -10;
  if (!PoolReady()) return -10;
  u32 list[MEM_HEAP_NUM];
  u32 n = HeapList(resType, list);
  if (n == 0) return -1;
  // The last heap of the type sets the limit. A request above it could never succeed, so it is
  // counted apart from a temporary shortage.
  if (size > Payload(g_astMemHeapCfg[list[n - 1]].pstSize->ulBufSize)) {
    m_ulOOMStatic[resType]++;
    TracePrintf("!!!Get mem failed, memSize out ,ret %d \n", -14);
    return -14;
  }
  // The search starts at the first heap that fits and moves on only when one is exhausted: 20000
  // bytes of type 0 skip the 16384 heap, try 32768, then 65536.
  u32 first = 0;
  while (first < n && size > Payload(g_astMemHeapCfg[list[first]].pstSize->ulBufSize)) ++first;
  i32 ret = -7;
  Lock();
  for (u32 i = first; i < n; ++i) {
    ret = TakeFromHeap(list[i], node);
    if (ret != -7) break;
  }
  Unlock();
  return ret;
}

i32 MEM_SendMem(u32 srcDevId, MEM_S_FRAME_NODE* node) {
  if (srcDevId > MEM_DEV_REAR || !node || !PoolReady()) return -10;
  // Held across the send functions, so a receiver on another thread cannot release the node before
  // all deliveries are counted. A send function must therefore not call MEM_GetMem, MEM_FreeMem or
  // MEM_SendMem itself: the semaphore is not recursive and would block for good.
  Lock();
  const DevRecord& src = s_route.astDev[srcDevId];
  const i32 refused = !src.ulInit ? -1 : (!node->pHead || node->pHead->ulMagic != MEM_MAGIC) ? -6 : 0;
  if (refused != 0) {
    Unlock();
    return refused;
  }
  for (u32 dst = 0; dst < 4; ++dst) {
    if (!RouteOpen(srcDevId, dst)) continue;
    if (!TypePasses(srcDevId, dst, node)) continue;
    bool listed = false;
    // An open route is not enough: the source must also have named this destination when it
    // registered.
    for (u32 d : src.aulDst) listed = listed || d == dst;
    if (!listed) {
      TracePrintf("src %d, dst %d !!!\n", srcDevId, dst);
      continue;
    }
    DevRecord& target = s_route.astDev[dst];
    if (target.pfSend && target.pfSend(node, &target.stInfo) == 0) {
      node->pHead->ulInUse = 1;
      node->pHead->slRefCnt++;
    }
  }
  // With -15 no device took the node, so it still belongs to the producer, who has to free it.
  i32 ret = node->pHead->slRefCnt > 0 ? 0 : -15;
  Unlock();
  return ret;
}

i32 MEM_FreeMem(MEM_S_FRAME_NODE* node) {
  if (!node || !node->pHead) return -10;
  if (!PoolReady()) return -10;
  Lock();
  i32 ret = ReleaseNode(node);
  Unlock();
  return ret;
}

u32 MEM_GetFreeNodeNum(u32 heapId, u32* count) {
  if (heapId >= MEM_HEAP_NUM || !count || g_stMemPool.ulInit != 1) return 0;
  PoolGuard guard;
  const MEM_S_HEAP& h = g_stMemPool.astHeap[heapId];
  if (h.ulMagic != MEM_MAGIC) return 0;
  u32 free = 0;
  // Counts the in-use marks instead of trusting ulFreeNum. One damaged head makes the call return
  // 0 with *count unwritten.
  for (u32 i = 0; i < h.ulNum; ++i) {
    const MEM_S_BUF_HEAD* head = h.apBuf[i];
    if (!head || head->ulMagic != MEM_MAGIC) return 0;
    if (!head->ulInUse) ++free;
  }
  *count = free;
  return 1;
}

u32 MEM_CheckEncDataFlow() {
  if (g_stMemPool.ulInit != 1) return 0;
  PoolGuard guard;
  const u32 heaps[] = {0, 1, 2, 3, 6};
  // ulLoc counts takes and is not lowered by a release, so this tells whether a buffer was ever
  // taken since the pool was built, not whether frames flow now.
  for (u32 h : heaps)
    if (g_stMemPool.astHeap[h].ulLoc != 0) return 1;
  return 0;
}

u32 MEM_CheckHeapActivity() {
  if (g_stMemPool.ulInit != 1) return 0;
  PoolGuard guard;
  u32 changed = 0;
  for (u32 i = 0; i < 6; ++i) {
    const MEM_S_HEAP& h = g_stMemPool.astHeap[i];
    // A refusal for lack of buffers counts as activity too, since a producer was asking. The call
    // stores what it saw, so two callers would hide changes from each other.
    if (h.ulLoc != s_lastLoc[i] || h.aulMFail[2] != s_lastNoFree[i]) {
      changed = 1;
      s_lastLoc[i] = h.ulLoc;
      s_lastNoFree[i] = h.aulMFail[2];
    }
  }
  return changed;
}

u32 MEM_GetCurTimeUs() {
  struct timespec ts {};
  BSP_GetClockTime(CLOCK_MONOTONIC, &ts);
  // The 32-bit result wraps after about 71.6 minutes, so compare two readings by unsigned
  // subtraction only.
  return static_cast<u32>(u64(ts.tv_sec) * 1000000u + u64(ts.tv_nsec) / 1000u);
}

MEM_S_ROUTE_VIEW MEM_GetRoutes() {
  PoolGuard guard;
  return MEM_S_ROUTE_VIEW{s_route.bIsEnc2SD, s_route.bIsEnc2NET, s_route.bIsSD2NET,
                          s_route.bIsSCam2SD, s_route.bIsSCam2NET, s_route.acMode};
}

// Shared with the debug-shell group (mem_shell.cpp).
void memShowDevInfo(char* out, size_t size) {
  auto sendOf = [](u32 dst) {
    // An unused place holds MEM_DEV_BUTT, which must not index astDev; it is shown as a null
    // pointer.
    return reinterpret_cast<void*>(dst <= MEM_DEV_REAR ? s_route.astDev[dst].pfSend : nullptr);
  };
  size_t n = static_cast<size_t>(snprintf(out, size, "\n+++++++++++MemDev Info+++++++++++++\n\n"));
  for (const DevRecord& d : s_route.astDev) {
    // snprintf returns the length it wanted to write, so n can pass size; without this check size
    // - n would wrap.
    if (n >= size) break;
    n += static_cast<size_t>(snprintf(out + n, size - n,
                                      "\nInit(%d) :\n\tSrc(%d)\n\tDst(%d %d %d)\n\tfSend(%p %p %p);\n",
                                      d.ulInit, d.ulDevId, d.aulDst[0], d.aulDst[1], d.aulDst[2],
                                      sendOf(d.aulDst[0]), sendOf(d.aulDst[1]), sendOf(d.aulDst[2])));
  }
  if (n < size) snprintf(out + n, size - n, "\nOK!\n");
}

void memSetRouteFlag(u32 which, u32 on) {
  // Unlike MEM_SwitchPath, this changes a single flag and leaves the mode name alone.
  PoolGuard guard;
  if (which == 0) s_route.bIsEnc2SD = on;
  else if (which == 1) s_route.bIsEnc2NET = on;
  else if (which == 2) s_route.bIsSD2NET = on;
}

// "memTest": one buffer of each of heaps 0..4 taken and released. The pool
// semaphore is held so the test cannot corrupt a ring the producers use.
bool memSelfTest(char* err, size_t size) {
  if (!PoolReady()) {
    snprintf(err, size, "??malloc failed: HeapId %d, ret %d\n", 0, -10);
    return false;
  }
  bool ok = true;
  err[0] = '\0';
  Lock();
  for (u32 heap = 0; heap < 5 && ok; ++heap) {
    MEM_S_FRAME_NODE* node = nullptr;
    i32 ret = TakeFromHeap(heap, &node);
    if (ret != 0) {
      snprintf(err, size, "??malloc failed: HeapId %d, ret %d\n", heap, ret);
      ok = false;
      break;
    }
    ret = ReleaseNode(node);
    // -9 is the normal result here, because the node was never sent and holds no reference. The
    // test still moves the ring position and raises ulLoc, which MEM_CheckEncDataFlow then reports
    // as flow.
    if (ret != 0 && ret != -9) {
      snprintf(err, size, "??free failed: pNodeInfo %p,ret %d\n", static_cast<void*>(node), ret);
      ok = false;
    }
  }
  Unlock();
  return ok;
}
