// The media buffer pool: where encoded media lives between its producer and
// its consumers.
//
// One block of 21,133,312 bytes, taken once by MEM_Init, is carved into 19
// heaps of fixed-size buffers. A producer takes a buffer with MEM_GetMem,
// fills it and the node, and hands it to MEM_SendMem, which offers it, under
// the pool semaphore, to every registered consumer device that the route
// flags and the resource-type rules allow. Each consumer that takes the node
// holds one reference and gives it back with MEM_FreeMem; the buffer returns
// to its heap when the last reference is gone.
//
// A consumer's send function runs while the pool semaphore is held, and the
// semaphore is not recursive: a send function must never call MEM_GetMem,
// MEM_SendMem or MEM_FreeMem (it queues the node and releases it later from
// another thread).
#pragma once

#include "runtime/bsp_types.h"

// Device ids.
enum MEM_E_DEV_ID : u32 {
  MEM_DEV_ENC = 0,   // the front encoder side: every producer sends from here
  MEM_DEV_SD = 1,    // the recording side
  MEM_DEV_NET = 2,   // the live-preview side
  MEM_DEV_REAR = 3,  // the rear camera
  MEM_DEV_BUTT = 4,  // "none" in device records
};

// Resource type of a frame.
enum MEM_E_RES_TYPE : u32 {
  DEV_RES_VIDEO_BIG = 0,
  DEV_RES_VIDEO_SMALL = 1,
  DEV_RES_JPEG = 2,
  DEV_RES_AUDIO = 3,
  DEV_RES_PREVIEW_JPG = 4,
  DEV_RES_GPX = 5,
  DEV_RES_REAR_VIDEO = 6,
  DEV_RES_REAR_NET_VIDEO = 7,
  DEV_RES_JPEG_AUX = 8,
  DEV_RES_AUX_TAR = 9,
  DEV_RES_NONE = 10,
};

// Path numbers of MEM_SwitchPath.
enum MEM_E_PATH : u32 {
  MEM_PATH_ENC2SD = 0,
  MEM_PATH_ENC2NET = 1,
  MEM_PATH_SCAM2SD = 6,
  MEM_PATH_SCAM2NET = 7,
};

constexpr u32 MEM_HEAP_NUM = 19;
constexpr u32 MEM_HEAP_MAX_NODES = 180;
constexpr u32 MEM_MAGIC = 0x20130525;
constexpr u32 MEM_OOM_TYPES = 10;

// Bytes kept in every buffer for the live stream header (8).
extern u32 g_ulVideoDataReservedForApp;

// The head at the start of every buffer; the frame data follows it.
struct MEM_S_BUF_HEAD {
  u32 ulMagic;   // MEM_MAGIC
  u32 ulInUse;   // 1 from MEM_GetMem until the last reference is released
  u32 ulHeapId;
  i32 slRefCnt;  // consumers holding the node
};
static_assert(sizeof(MEM_S_BUF_HEAD) == 16, "the buffer head is 16 bytes");

// The descriptor of one buffer. The pool never clears it between uses: a
// producer sets every field its consumers read.
struct MEM_S_FRAME_NODE {
  MEM_S_BUF_HEAD* pHead;
  u8* pData;          // first byte after the head
  u32 ulLen;          // payload bytes (video: without the 8-byte header)
  u32 enResType;      // MEM_E_RES_TYPE
  i32 slSec;          // time stamp, UTC seconds of the producer's clock
  i32 slUsec;         // 0..999999
  u32 ulPSlice;       // 1 when the first pack of a video frame is a P slice
  u32 ulFrmType;      // video frame type 0..3
  u32 ulWidth;
  u32 ulHeight;
  u32 ulEventId;      // snapshot event; the live-preview side's pending sends
  u32 ulEventParam;   // snapshot event parameter
  u32 ulReserved13;
  u32 ulAudDst;       // audio: 1 recording side, 2 live-preview side
  u32 aulReserved[4];
};

// A device's send function: takes the node and the destination entry of the
// source device; returns 0 when it took (one reference on) the node.
struct MEM_S_DEV_INFO;
typedef i32 (*MEM_PF_SEND)(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO* dst);

struct MEM_S_DEV_INFO {
  u32 ulDevId;
  MEM_PF_SEND pfSend;
  u32 aulDst[4];  // destination device ids (MEM_DEV_BUTT = none)
};

// One row of the static heap table.
struct MEM_S_HEAP_SIZE {
  u32 ulBufSize;
  u32 ulBufNum;
};
struct MEM_S_HEAP_CFG {
  const char* pcName;
  u32 ulHeapId;  // must equal the row index
  const MEM_S_HEAP_SIZE* pstSize;
};

// One heap control block.
struct MEM_S_HEAP {
  u32 ulMagic;
  u32 ulNum;       // buffers
  u32 ulFreeNum;   // buffers not in use
  u32 ulNextIdx;   // ring position of the next buffer to hand out
  u8* pBase;
  u32 ulBufSize;
  MEM_S_BUF_HEAD* apBuf[MEM_HEAP_MAX_NODES];
  MEM_S_FRAME_NODE astNode[MEM_HEAP_MAX_NODES];
  u32 ulLoc;       // allocations
  u32 ulFree;      // releases
  u32 aulMFail[4]; // 1 slot without buffer, 2 damaged, 3 no free buffer, 4 unused
  u32 aulFFail[4]; // 1 released without reference, 2 damaged heap
  u32 ulMaxHold;   // most buffers held at once since last shown
};

struct MEM_S_POOL {
  u32 ulInit;
  u32 ulTotalSize;
  u8* pBase;
  MEM_S_HEAP astHeap[MEM_HEAP_NUM];
};

extern const MEM_S_HEAP_CFG g_astMemHeapCfg[MEM_HEAP_NUM];
extern MEM_S_POOL g_stMemPool;
extern u32 m_ulOOMStatic[MEM_OOM_TYPES];

// Start-up: clears the device records and routes, sets media.processmode to
// 2, builds the pool ("memPoolInit ok!" / "memPoolInit fail!") and creates
// the pool semaphore. Returns 0, or the failing step's code. Calls before a
// successful MEM_Init are refused with -10 (a pool that failed to build
// stays refused).
u32 MEM_Init();

// Checks the heap table (-3 heap id not equal to its row, -4 more than 180
// buffers), allocates the block (-1) and lays out every heap and buffer.
i32 memPoolInit();

// Registers a device: 0; -10 null argument or no MEM_Init; -11 device or
// destination id above 3; -1 already registered (the first stays).
i32 MEM_DevInfo_Reg(const MEM_S_DEV_INFO* info);

// Sets a route flag (path 0, 1, 6 or 7) to `on`; every call, a refused one
// too, first clears the card-to-network flag and sets the mode text "Null".
// 0, or -1 for another path.
i32 MEM_SwitchPath(u32 path, u32 on);

// Takes a buffer of at least `size` payload bytes for `resType` (in use, no
// reference yet). 0 with *node set; -10 bad argument, -1 type without heap
// or slot without buffer, -14 larger than the type's largest heap, -5
// damaged heap or buffer, -7 no free buffer in any fitting heap.
i32 MEM_GetMem(u32 devId, u32 resType, u32 size, MEM_S_FRAME_NODE** node);

// Offers a filled node to the consumers of `srcDevId`. 0 when at least one
// holds a reference; -15 none took it, -10 bad argument or pool not built,
// -1 source not registered, -6 bad magic. On any non-zero answer the
// producer still owns the node and must release it.
i32 MEM_SendMem(u32 srcDevId, MEM_S_FRAME_NODE* node);

// Drops one reference: 0; -10 null node or head, -6 bad magic, -8 not in
// use, -5 damaged heap, -9 no reference was left (the buffer is returned).
i32 MEM_FreeMem(MEM_S_FRAME_NODE* node);

// 1 with *count = buffers of the heap not in use; 0 for a bad heap id, a
// null pointer or a damaged heap or slot.
u32 MEM_GetFreeNodeNum(u32 heapId, u32* count);

// 1 when a buffer was ever taken from heaps 0..3 or 6, else 0.
u32 MEM_CheckEncDataFlow();

// 1 when, since the previous call, the allocation or no-free-buffer count of
// any of heaps 0..5 changed; 0 when all are unchanged.
u32 MEM_CheckHeapActivity();

// The monotonic clock in microseconds, truncated to 32 bits (it wraps).
u32 MEM_GetCurTimeUs();

// Registers the debug-shell group "memnode".
void MEM_RegisterDebugCmd();

// Route flags and mode text as "showPath" reports them (read-only view).
struct MEM_S_ROUTE_VIEW {
  u32 bIsEnc2SD, bIsEnc2NET, bIsSD2NET, bIsSCam2SD, bIsSCam2NET;
  const char* pcMode;
};
MEM_S_ROUTE_VIEW MEM_GetRoutes();
