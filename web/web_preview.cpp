// Live preview streaming and send queues (web_preview.h).
#include "web/web_preview.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "datm/datm_center.h"
#include "datm/datm_packet.h"
#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "device/evtm.h"
#include "media/media_encctl.h"
#include "media/media_info.h"
#include "platform/board.h"
#include "runtime/bsp_cardcode.h"
#include "runtime/bsp_taskloop.h"
#include "runtime/bsp_time.h"
#include "runtime/com_threadpool.h"
#include "shell/debug_reply.h"
#include "web/web_channels.h"
#include "web/web_evtdebug.h"
#include "web/web_qos.h"
#include "web/web_timer.h"
#include "web/web_trace.h"

// Distributes live media frames to the clients of the stream servers and to an optional RTSP
// plug-in. The media pool hands each frame to WEBGetVideoAudioMemCallback, which puts it into ring
// queues; a sender task for each connection takes frames out by connection id. WEBAddNeedFreeData
// counts down the references in ulEventId, and the last one sends the node through the free queue
// to the free thread, which returns it to the pool. WEB_NetAdaptTaskMain prepares queues and
// tasks, registers the callback, then polls the servers to update the client tables that
// distributor and senders share.
WEB_S_SEND_DATA_QUEUE g_astWebSendDataQueue[WEB_E_QUEUE_ID_BUTT][WEB_QUEUE_SLOTS];
WEB_S_PREVIEW_INFO g_stWebPreviewInfo;
// The number of valid entries at the front of g_aulVidCnntId. PollOne writes both, other threads
// read them through atomic loads.
u32 g_ulVidTcpCnntCount = 0;
// Position k of this table belongs to queue slot k; unused positions hold 0.
u32 g_aulVidCnntId[WEB_QUEUE_SLOTS] = {0};
u32 g_ulAudTcpCnntCount = 0;
u32 g_aulAudCnntId[WEB_QUEUE_SLOTS] = {0};
u32 g_ulVidSCamTcpCnntCount = 0;
// Any non-zero value keeps the preview mode on; 1 or 2 also lets the rate control run without a
// viewer.
u32 g_stWebTopVdnInfo = 0;
WEB_S_SEND_DEBUG g_stWebSendDebug;

namespace {

enum : u32 {
  kSubStream = 1,
  // 500 passes of 5 ms each make at least 2.5 seconds without a viewer.
  kIdleLimit = 500,      // free-thread passes without a viewer before Normal
  kFreePassMs = 5,
  kPollMs = 100,
  kRtspQueueMax = 30,
  kAudioQueueMax = 14,
  kRefreshEvery = 15,
  kDownloadTimer = 15000,
  kDownloadIdleS = 60,
  // Two permanent tasks (free thread and rate control) plus a video and an
  // audio sender for each of the 5 clients of each stream server.
  kPoolWorkers = 2 + 2 * WEB_MAX_STREAM_CLIENTS,
  kPoolTasksPerQueue = 20,
};

const char* const kModeNames[] = {"Preview", "Playback", "Normal", "Superdownload"};
const char kPluginPath[] = "/mnt/sd/libneloRtspServer.so";

COM_S_THREAD_POOL* m_hWebThreadPool = nullptr;
// 1 sends frames to the TCP clients, 0 to the plug-in. It stays at 1 unless an accepted plug-in
// was found at start.
std::atomic<u32> m_ulTcpRtspSwitch{1};
u32 m_bAccessRtspSoLib = 0;
// Stays 0 until the free thread runs; until then the callback gives frames straight back instead
// of sending them.
std::atomic<u32> m_ulCanSendDataFlag{0};
u32 m_ulFirstIFrame = 0;
u32 m_ulGop = 300;

// Frames whose release found the free queue full: the free thread takes
// them too, so no node is lost. Never destroyed: the free thread outlives
// the program's exit handlers.
std::mutex& s_overflowLock = *new std::mutex;
std::vector<MEM_S_FRAME_NODE*>& s_overflow = *new std::vector<MEM_S_FRAME_NODE*>;

// Acquire loads paired with release stores, because the words of g_stWebPreviewInfo are also
// reached by other threads and by the plug-in, which gets the structure's address.
UPTR Word(const UPTR& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void SetWord(UPTR* w, UPTR v) { __atomic_store_n(w, v, __ATOMIC_RELEASE); }

// Words other threads (and outside code) write.
u32 Load(const u32& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }

// ulEventId serves as the frame's reference count while the node is in this module.
u32 Fan(MEM_S_FRAME_NODE* n) { return __atomic_load_n(&n->ulEventId, __ATOMIC_ACQUIRE); }
void FanSet(MEM_S_FRAME_NODE* n, u32 v) { __atomic_store_n(&n->ulEventId, v, __ATOMIC_RELEASE); }
void FanAdd(MEM_S_FRAME_NODE* n) { __atomic_add_fetch(&n->ulEventId, 1, __ATOMIC_ACQ_REL); }

// Uses the queue's semaphore, started at 1, as a mutex; a wait cut short by a signal is repeated.
// It is not recursive: a thread that holds a queue and calls WEBQueueTotal or WEBDeQueue on it
// would block forever.
class QueueLock {
 public:
  explicit QueueLock(WEB_S_SEND_DATA_QUEUE* q) : q_(q) {
    while (sem_wait(&q_->stSem) != 0)
      if (errno != EINTR) {
        WEB_TRACE_ERROR("ERROR: Sem Wait Err! (Sem=%lu)", static_cast<unsigned long>(reinterpret_cast<UPTR>(q_)));
        break;
      }
  }
  ~QueueLock() {
    if (sem_post(&q_->stSem) != 0)
      WEB_TRACE_ERROR("ERROR: Sem Post Err! (Sem=%lu)", static_cast<unsigned long>(reinterpret_cast<UPTR>(q_)));
  }

 private:
  WEB_S_SEND_DATA_QUEUE* q_;
};

bool ValidQueue(u32 kind, u32 slot) {
  if (kind < WEB_E_QUEUE_ID_BUTT && slot < WEB_QUEUE_SLOTS) return true;
  WEB_TRACE_ERROR("[%s]:%d Assert Failed !\n", __func__, __LINE__);
  return false;
}

// Gives a node to the free thread whatever its count.
void ReleaseNow(MEM_S_FRAME_NODE* n) {
  // With the count at 0, WEBAddNeedFreeData queues the node at once. This is for nodes that no
  // queue or sender still refers to, since their references would be ignored.
  FanSet(n, 0);
  WEBAddNeedFreeData(n);
}

void ClearKindAllSlots(u32 kind) {
  for (u32 s = 0; s < WEB_QUEUE_SLOTS; ++s) WEBClearQueue(kind, s);
}

bool IdListed(const u32* ids, u32 id) {
  for (u32 i = 0; i < WEB_QUEUE_SLOTS; ++i)
    if (__atomic_load_n(&ids[i], __ATOMIC_ACQUIRE) == id) return true;
  return false;
}

// The current client position of an id (for the rate accounting).
u32 SlotOf(const u32* ids, u32 id) {
  for (u32 i = 0; i < WEB_QUEUE_SLOTS; ++i)
    if (__atomic_load_n(&ids[i], __ATOMIC_ACQUIRE) == id) return i;
  // A connection that has just left the table is accounted to position 0.
  return 0;
}

u32 ProcMode() { return static_cast<u32>(Word(g_stWebPreviewInfo.ulProcessMode)); }

// ---- drop rules of the plug-in way ----

u32 s_pDropped = 0;
u32 s_lastVideoType = 0xFFFFFFFFu;
bool s_switching = false;
u32 s_ledCount = 0;

void LedTwinkle(const MEM_S_FRAME_NODE* n) {
  const u32 every = n->enResType == DEV_RES_VIDEO_SMALL ? 12 : 8;
  if (++s_ledCount % every == 0) LED_NetTwinkle();
}

// Returns 1 when it has dropped and released the frame, which the caller must then not touch, and
// 0 when the caller still owns it. Audio passes unchecked.
u32 WEBCheckDropFrameLevel(MEM_S_FRAME_NODE* n) {
  if (n->enResType == DEV_RES_AUDIO) return 0;
  const bool pFrame = n->ulPSlice != 0;
  if (m_ulFirstIFrame == 1 || Word(g_stWebPreviewInfo.ulRefresh) == 1) {
    if (pFrame) {
      ++s_pDropped;
      if (g_ucWebTraceLevel >= TRACE_LEVEL_ALL) WEB_TRACE_ALL("[slRtspReflash] P Frame drop[%d]...\n", s_pDropped);
      QVCam_ReqIdr(kSubStream);
      ReleaseNow(n);
      return 1;
    }
    WEB_TRACE_DEBUG("[slRtspReflash] start from I Frame [P count:%d]!!!!!!\n", static_cast<int>(s_pDropped));
    s_pDropped = 0;
    m_ulFirstIFrame = 0;
    SetWord(&g_stWebPreviewInfo.ulRefresh, 0);
  }
  if (n->enResType == DEV_RES_VIDEO_BIG || n->enResType == DEV_RES_VIDEO_SMALL) {
    // The start value 0xFFFFFFFF keeps the very first video frame from counting as a change of
    // stream.
    if (s_lastVideoType != 0xFFFFFFFFu && n->enResType != s_lastVideoType) s_switching = true;
    s_lastVideoType = n->enResType;
    if (s_switching) {
      if (pFrame) WEB_TRACE_ALL("[bIsPFrame] drop[%d]...\n", static_cast<int>(n->enResType));
      else {
        WEB_TRACE_ALL("[s_ulCount I Frame] drop[%d]...\n", static_cast<int>(n->enResType));
        s_switching = false;
      }
      ReleaseNow(n);
      return 1;
    }
  }
  LedTwinkle(n);
  return 0;
}

// ---- TCP fan-out ----

void WEBTcpSendHandle(MEM_S_FRAME_NODE* n) {
  // Shares one frame among all clients by reference, without copying. Each path gives up the node:
  // it is either queued with counted references or released.
  const u32 type = n->enResType;
  if (type == DEV_RES_VIDEO_BIG || type == DEV_RES_VIDEO_SMALL) {
    const u32 count = __atomic_load_n(&g_ulVidTcpCnntCount, __ATOMIC_ACQUIRE);
    if (count == 0) {
      ReleaseNow(n);
      return;
    }
    const i32 drop = static_cast<i32>(WEBQosGetDropThreshold());
    const i32 lower = static_cast<i32>(WEBQosGetLowerThreshold());
    // Keeps the count above 0 while the loop below runs; otherwise a quick sender could release
    // the frame before it is queued for the next client. With two clients the count goes 1, 2, 3,
    // then back to 2 at the end of the loop, and the second sender's release frees it.
    FanSet(n, 1);  // the distributor's own reference
    for (u32 k = 0; k < count && k < WEB_QUEUE_SLOTS; ++k) {
      const i32 total = WEBQueueTotal(WEB_E_QUEUE_ID_TCPVID, k);
      if (total >= drop && total > lower) {
        WEB_TRACE_ERROR("[%s][%d] drop video queue total(%d) client(%d)\n", __func__, __LINE__, total,
                        static_cast<int>(k));
        WEBClearQueue(WEB_E_QUEUE_ID_TCPVID, k);
        QVCam_ReqIdr(kSubStream);
      }
    }
    // Added once per frame, however many clients get it.
    WEBQosAddOffered(n->ulLen + g_ulVideoDataReservedForApp);
    for (u32 k = 0; k < count && k < WEB_QUEUE_SLOTS; ++k) {
      // Counted before queueing, because a sender can take and release the frame as soon as it is
      // in the queue. If queueing fails, WEBAddNeedFreeData takes the reference back.
      FanAdd(n);
      if (WEBEnQueue(n, WEB_E_QUEUE_ID_TCPVID, k, Load(g_aulVidCnntId[k])) != 0) {
        WEB_TRACE_ERROR("WEBEnQueue fail!!! free pData[%d]\n", static_cast<int>(k));
        WEBAddNeedFreeData(n);
      }
    }
    WEBAddNeedFreeData(n);
    return;
  }
  // Audio is sent while the equipment test flag is 1, the same flag that makes WEBPollClients
  // watch the audio server. Otherwise it falls through to the release at the end.
  if (type == DEV_RES_AUDIO && MEDIA_GetEquiptestFlag() == 1) {
    const u32 count = __atomic_load_n(&g_ulAudTcpCnntCount, __ATOMIC_ACQUIRE);
    if (count == 0) {
      ReleaseNow(n);
      return;
    }
    FanSet(n, 1);
    for (u32 k = 0; k < count && k < WEB_QUEUE_SLOTS; ++k) {
      FanAdd(n);
      if (WEBEnQueue(n, WEB_E_QUEUE_ID_AUDIO, k, Load(g_aulAudCnntId[k])) != 0) {
        WEB_TRACE_ERROR("WEBEnQueue fail!!! free pData[%d]\n", static_cast<int>(k));
        WEBAddNeedFreeData(n);
        continue;
      }
      const i32 total = WEBQueueTotal(WEB_E_QUEUE_ID_AUDIO, k);
      // The fifteenth waiting frame empties the client's queue, itself included, which bounds the
      // audio delay.
      if (total > static_cast<i32>(kAudioQueueMax)) {
        WEB_TRACE_ERROR("[%s][%d] drop audio queue total(%d) client(%d)\n", __func__, __LINE__, total,
                        static_cast<int>(k));
        WEBClearQueue(WEB_E_QUEUE_ID_AUDIO, k);
      }
    }
    WEBAddNeedFreeData(n);
    return;
  }
  // Reached by frame types without a receiver; without it their nodes would not return to the
  // pool.
  ReleaseNow(n);
}

// ---- consumer state ----

UPTR s_lastRtsp = 0;
// The callback's own memory between frames, held without a lock or atomics, so the callback must
// not run on two threads at once.
bool s_rtspChanged = false;
u32 s_lastMode = 0xFFFFFFFFu;

// ---- senders ----

std::atomic<u32> s_sendCalls{0};

void WEBSendVideoData(MEM_S_FRAME_NODE* n, u32 id) {
  // Gives 1 to 15 in turn, and the fifteenth call passes refresh as 1. The counter is shared by
  // all video senders, so the fifteenth frame may belong to any client.
  const u32 call = s_sendCalls.fetch_add(1) % kRefreshEvery + 1;
  const u32 refresh = call == kRefreshEvery ? 1 : 0;
  // The bytes reserved for the app are sent straight after the payload from the same buffer, so
  // pData must reach ulLen plus that many bytes.
  const i32 total = static_cast<i32>(n->ulLen + g_ulVideoDataReservedForApp);
  i32 done = 0;
  while (done < total) {
    const i32 sent = WEB_SendTcpData(id, n->pData + done, total - done, refresh);
    // -2 means try the same rest again; any other negative value gives up the frame and counts a
    // timeout.
    if (sent == -2) continue;
    if (sent < 0) {
      __atomic_add_fetch(&g_stWebSendDebug.ulFrameSendTimeout, 1, __ATOMIC_ACQ_REL);
      break;
    }
    done += sent;
    // Looked up for each piece, since a client's position can change while the frame is being
    // sent.
    WEBQosAddSent(static_cast<u32>(sent), SlotOf(g_aulVidCnntId, id));
  }
  // Gives back this client's reference whether or not the frame went out whole.
  WEBAddNeedFreeData(n);
}

void WEBSendAudioData(MEM_S_FRAME_NODE* n, u32 id) {
  // Audio has no reserved bytes and takes no part in the rate accounting.
  const i32 total = static_cast<i32>(n->ulLen);
  i32 done = 0;
  while (done < total) {
    const i32 sent = WEB_SendTcpData(id, n->pData + done, total - done, 0);
    if (sent == -2) continue;
    if (sent < 0) break;
    done += sent;
  }
  WEBAddNeedFreeData(n);
}

// Drops every frame that take() hands out; the number dropped.
template <typename Take>
u32 DropAll(Take take) {
  u32 n = 0;
  // take() must return null once its queue is empty; that ends the loop.
  while (MEM_S_FRAME_NODE* f = take()) {
    WEBAddNeedFreeData(f);
    ++n;
  }
  return n;
}

u32 DrainOwn(u32 kind, u32 id) {
  return DropAll([=] { return WEBDeQueueCnntID(kind, id); });
}

void WEBSendVideoViaTcpThread(UPTR packed) {
  // WEBUpdateSendThreads packs the id into the low 24 bits and the position above: 0x02000005 is
  // connection 5 at position 2. An id over 0xFFFFFF would spill into the position. The position
  // serves the traces alone; frames are found by id.
  const u32 id = static_cast<u32>(packed & 0xFFFFFF);
  const u32 pos = static_cast<u32>(packed >> 24);
  WEB_TRACE_DEBUG("WEBSendVideoViaTcpThread in...ulConnectionId:%d  i:%d (0x%x)\n", static_cast<int>(id),
                  static_cast<int>(pos), static_cast<unsigned>(packed));
  DrainOwn(WEB_E_QUEUE_ID_TCPVID, id);
  QVCam_ReqIdr(kSubStream);
  u32 sent = 0;
  bool started = false;  // a client's stream starts at an I frame
  // The task has no stop signal: it ends when PollOne takes its id out of the table, or when it
  // was never in it.
  while (IdListed(g_aulVidCnntId, id)) {
    if (ProcMode() == MEDIA_PROC_PREVIEW) {
      if (MEM_S_FRAME_NODE* f = WEBDeQueueCnntID(WEB_E_QUEUE_ID_TCPVID, id)) {
        if (!started && f->ulPSlice != 0) {
          WEBAddNeedFreeData(f);
        } else {
          started = true;
          WEBSendVideoData(f, id);
          ++sent;
        }
      }
      // One frame per pass at most, so a client gets no more than about 100 frames a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Asked again on each pass until the stream has started, and while exactly three frames have
    // gone out.
    if (sent == 3 || !started) QVCam_ReqIdr(kSubStream);
  }
  // Releases what was queued for the connection after its last frame; those references have no
  // other taker.
  const u32 freed = DrainOwn(WEB_E_QUEUE_ID_TCPVID, id);
  WEB_TRACE_DEBUG("WEBSendVideoViaTcpThread will out...ulConnectionId:%d  i:%d (0x%x) ulFreeCount:%d\n",
                  static_cast<int>(id), static_cast<int>(pos), static_cast<unsigned>(packed), static_cast<int>(freed));
}

void WEBSendAudioViaTcpThread(UPTR packed) {
  const u32 id = static_cast<u32>(packed & 0xFFFFFF);
  const u32 pos = static_cast<u32>(packed >> 24);
  WEB_TRACE_DEBUG("WEBSendAudioViaTcpThread in...ulConnectionId:%d  i:%d (0x%x)\n", static_cast<int>(id),
                  static_cast<int>(pos), static_cast<unsigned>(packed));
  // Same life cycle as the video sender, but audio may start at any frame, so nothing is dropped
  // at the beginning.
  while (IdListed(g_aulAudCnntId, id)) {
    if (ProcMode() == MEDIA_PROC_PREVIEW) {
      if (MEM_S_FRAME_NODE* f = WEBDeQueueCnntID(WEB_E_QUEUE_ID_AUDIO, id)) WEBSendAudioData(f, id);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  const u32 freed = DrainOwn(WEB_E_QUEUE_ID_AUDIO, id);
  WEB_TRACE_DEBUG("WEBSendAudioViaTcpThread will out...ulConnectionId:%d  i:%d (0x%x) ulFreeCount:%d\n",
                  static_cast<int>(id), static_cast<int>(pos), static_cast<unsigned>(packed), static_cast<int>(freed));
}

void WEB_AddSendThread(UPTR packed, u32 kind) {
  char name[32];
  std::snprintf(name, sizeof name, "WEB%dSEND%d", static_cast<int>(kind), static_cast<int>(packed));
  COM_PF_POOL_TASK fn = kind == WEB_E_QUEUE_ID_TCPVID ? WEBSendVideoViaTcpThread : WEBSendAudioViaTcpThread;
  if (COM_ThreadPoolAddTask(m_hWebThreadPool, name, fn, packed) != 0)
    WEB_TRACE_ERROR("[%s]:%d Assert Failed !\n", __func__, __LINE__);
}

struct SenderList {
  u32 count = 0;
  u32 ids[WEB_QUEUE_SLOTS] = {0};
};
// The connections that already have a sender, kept apart for video and audio.
SenderList s_prevVideo, s_prevAudio;

// Starts a sender for each id that was not there at the last poll. Senders of vanished ids end by
// themselves. ids must point to WEB_QUEUE_SLOTS entries, because the whole array is copied at the
// end.
void WEBUpdateSendThreads(const u32* ids, u32 count, u32 kind) {
  SenderList& prev = kind == WEB_E_QUEUE_ID_TCPVID ? s_prevVideo : s_prevAudio;
  if (count == 0) {
    prev.count = 0;
    return;
  }
  for (u32 i = 0; i < count; ++i) {
    bool known = false;
    // Compared by id, not by position: if {7, 9} becomes {9, 12}, connection 9 keeps its task and
    // only 12 gets one, packed as 0x0100000C.
    for (u32 j = 0; j < prev.count; ++j) known = known || prev.ids[j] == ids[i];
    if (!known) WEB_AddSendThread(static_cast<UPTR>(ids[i]) | (static_cast<UPTR>(i) << 24), kind);
  }
  prev.count = count;
  std::memcpy(prev.ids, ids, sizeof prev.ids);
}

void PollOne(u32 slot, u32* countWord, u32* idWords, u32 kind) {
  u32 ids[WEB_QUEUE_SLOTS] = {0};
  u32 n = WEB_QUEUE_SLOTS;
  WEB_SOCKET_HANDLE h = WEB_GetTcpServer(slot);
  // When the server is not up or the query fails, the tables stay as they were, so running senders
  // are not ended by a passing error.
  if (h == 0 || WEB_GetActiveCnntId(h, ids, &n) != 0 || n > WEB_QUEUE_SLOTS) return;
  // Ids go in before the count, so a reader that sees the new count also finds the ids. Both must
  // be in place before the senders start: a sender whose id is not listed leaves its loop at once.
  for (u32 i = 0; i < WEB_QUEUE_SLOTS; ++i) __atomic_store_n(&idWords[i], i < n ? ids[i] : 0, __ATOMIC_RELEASE);
  __atomic_store_n(countWord, n, __ATOMIC_RELEASE);
  WEBUpdateSendThreads(ids, n, kind);
}

// ---- free thread and rate control ----

void WEBHandleFreeMemThread(UPTR) {
  WEB_TRACE_DEBUG("WEBHandleSendVideoThread in...");
  m_ulCanSendDataFlag = 1;
  u32 idle = 0;
  std::vector<MEM_S_FRAME_NODE*> spill;
  for (;;) {
    while (MEM_S_FRAME_NODE* f = WEBDeQueue0(WEB_E_QUEUE_ID_FREE)) MEM_FreeMem(f);
    {
      std::lock_guard<std::mutex> g(s_overflowLock);
      // Only the swap is done under the lock; the nodes are freed outside it, so threads releasing
      // frames do not wait for the pool.
      spill.swap(s_overflow);
    }
    for (MEM_S_FRAME_NODE* f : spill) MEM_FreeMem(f);
    spill.clear();
    const u32 mode = ProcMode();
    const bool tcp = m_ulTcpRtspSwitch.load() == 1;
    const u32 vid = __atomic_load_n(&g_ulVidTcpCnntCount, __ATOMIC_ACQUIRE);
    const UPTR rtsp = Word(g_stWebPreviewInfo.ulRtspConnect);
    if (mode == MEDIA_PROC_PREVIEW) {
      // The viewer's kind must fit the switch: TCP clients count in TCP mode, the RTSP connection
      // in plug-in mode. The other two words count in both.
      if ((tcp && vid > 0) || (!tcp && rtsp != 0) || Load(g_ulVidSCamTcpCnntCount) != 0 || Load(g_stWebTopVdnInfo) != 0) {
        idle = 0;
      } else if (++idle >= kIdleLimit) {
        WEB_SwitchMediaMode(MEDIA_PROC_NORMAL_REC);
        SetWord(&g_stWebPreviewInfo.ulProcessMode, MEDIA_PROC_NORMAL_REC);
        WEBClearQueue(WEB_E_QUEUE_ID_AUDIO, 0);
        idle = 1;
      }
    } else if (mode == MEDIA_PROC_NORMAL_REC) {
      // A viewer who comes while normal recording is on brings the preview back on the next pass,
      // without the idle delay.
      if (rtsp == 1 || vid > 0 || Load(g_stWebTopVdnInfo) != 0) {
        WEB_SwitchMediaMode(MEDIA_PROC_PREVIEW);
        SetWord(&g_stWebPreviewInfo.ulProcessMode, MEDIA_PROC_PREVIEW);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kFreePassMs));
  }
}

void WEBHandleQosThread(UPTR) {
  WEB_TRACE_DEBUG("WEB_HandleQosThread in...");
  for (;;) {
    u32 clients = 0;
    for (;;) {
      // Read anew on each waiting pass, so the adjustment gets the number of clients at the start
      // of its second.
      clients = __atomic_load_n(&g_ulVidTcpCnntCount, __ATOMIC_ACQUIRE);
      if (Load(g_stWebTopVdnInfo) == 1 || Load(g_stWebTopVdnInfo) == 2) break;
      const bool viewer = WEB_GetActiveCnntNum(WEB_SVR_VIDEO) > 0 || Word(g_stWebPreviewInfo.ulRtspConnect) != 0;
      if (viewer && ProcMode() == MEDIA_PROC_PREVIEW) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The counters cover exactly the following second: reset, wait, then adjust by what was
    // offered and sent meanwhile.
    WEBQosResetSecond();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    WEBQosAdjust(clients, 0);
  }
}

// ---- plug-in ----

typedef int (*PF_PLUGIN_START)(WEB_S_PREVIEW_INFO*);

void WEBCreateRtspServerThread() {
  WEB_TRACE_DEBUG("WEBCreateRtspServerThread start...0x%x\n", static_cast<unsigned>(pthread_self()));
  void* lib = dlopen(BOARD_Path(kPluginPath).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::printf("\n+++++++++++++++++dlopen fail\n");
    return;
  }
  auto start = reinterpret_cast<PF_PLUGIN_START>(dlsym(lib, "live555RtspStart"));
  // The plug-in reaches queues and queue functions through this structure, so it must be filled
  // before this thread starts. The library is not closed, as its code may still be in use.
  if (start != nullptr) start(&g_stWebPreviewInfo);
  std::printf("WEBCreateRtspServerThread pFunc end\n");
  std::printf("WEBCreateRtspServerThread out...\n");
}

// ---- observers ----

u32 ObserveWord(OperNode* oper, u32 paramId, UPTR* word, const char* failText) {
  // Read as 32 bits and then widened, since the shared words are of pointer size. On failure the
  // shared word keeps its old value.
  u32 v = 0;
  if (DATM_GetObserverValue(oper, paramId, &v, sizeof v) != 0) {
    std::printf("%s\n", failText);
    return 0xFFFFFFFFu;
  }
  SetWord(word, v);
  return 0;
}

u32 WEBDatmVideoStreamObserverCallback(OperNode* oper) {
  return ObserveWord(oper, DATM_ID_MEDIA_PICSIZE, &g_stWebPreviewInfo.ulVideoStream,
                     "WEBDatmVideoStreamObserverCallback fail!");
}
u32 WEBDatmDisplayLvlObserverCallback(OperNode* oper) {
  return ObserveWord(oper, DATM_ID_MEDIA_VIDLEVEL, &g_stWebPreviewInfo.ulDisplayLevel,
                     "WEBDatmDisplayLvlObserverCallback fail!");
}
u32 WEBDatmProcModeObserverCallback(OperNode* oper) {
  UPTR mode = 0;
  if (ObserveWord(oper, DATM_ID_MEDIA_PROCESSMODE, &mode, "WEBDatmProcModeObserverCallback fail!") != 0)
    return 0xFFFFFFFFu;
  SetWord(&g_stWebPreviewInfo.ulProcessMode, mode);
  // Entering the download mode starts the timer that WEBCheckDownloadTimeout later kills.
  if (mode == MEDIA_PROC_DOWNLOAD && WEB_CreateTimer(60000, 2, kDownloadTimer) != 0)
    WEB_TRACE_ERROR("[%s]Create Download Timeout Timer Failed!\r\n", __func__);
  return 0;
}

}  // namespace

// ---- queues ----

u32 WEBEnQueue(MEM_S_FRAME_NODE* node, u32 kind, u32 slot, u32 id) {
  // A result of 1 means the node was not taken: the caller still owns it and must release it.
  if (node == nullptr || !ValidQueue(kind, slot)) return 1;
  WEB_S_SEND_DATA_QUEUE* q = &g_astWebSendDataQueue[kind][slot];
  QueueLock g(q);
  if (q->slTotal >= static_cast<i32>(WEB_QUEUE_LEN)) {
    WEB_TRACE_ERROR("[WEBEnQueue]: Error! Queue is Full.");
    return 1;
  }
  q->apFrames[q->ulWriteIdx] = node;
  // Equal read and write positions mean either empty or full, so slTotal, not the positions, tells
  // the two apart.
  q->ulWriteIdx = (q->ulWriteIdx + 1) % WEB_QUEUE_LEN;
  ++q->slTotal;
  // The id marks the whole slot, not the single frame; WEBDeQueueCnntID finds a client's queue by
  // it.
  q->ulCnntId = id;
  // The deepest queue seen, a statistic shared by all queues.
  u32 seen = Load(g_stWebSendDebug.ulMaxSendQueue);
  // Each queue has its own lock, so the shared maximum needs a compare-and-swap. A failed exchange
  // reloads seen, and the loop ends once the stored value is at least as large.
  while (static_cast<u32>(q->slTotal) > seen &&
         !__atomic_compare_exchange_n(&g_stWebSendDebug.ulMaxSendQueue, &seen, static_cast<u32>(q->slTotal), false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  return 0;
}

namespace {
// Takes the oldest frame of a locked queue (null when empty).
MEM_S_FRAME_NODE* TakeLocked(WEB_S_SEND_DATA_QUEUE* q) {
  // The caller must hold the queue's QueueLock.
  if (q->slTotal <= 0) return nullptr;
  MEM_S_FRAME_NODE* n = q->apFrames[q->ulReadIdx];
  q->apFrames[q->ulReadIdx] = nullptr;
  q->ulReadIdx = (q->ulReadIdx + 1) % WEB_QUEUE_LEN;
  --q->slTotal;
  return n;
}
}  // namespace

MEM_S_FRAME_NODE* WEBDeQueue(u32 kind, u32 slot) {
  if (!ValidQueue(kind, slot)) return nullptr;
  WEB_S_SEND_DATA_QUEUE* q = &g_astWebSendDataQueue[kind][slot];
  QueueLock g(q);
  return TakeLocked(q);
}

u32 WEBEnQueue0(MEM_S_FRAME_NODE* node, u32 kind) { return WEBEnQueue(node, kind, 0, 0); }
MEM_S_FRAME_NODE* WEBDeQueue0(u32 kind) { return WEBDeQueue(kind, 0); }

MEM_S_FRAME_NODE* WEBDeQueueCnntID(u32 kind, u32 id) {
  if (!ValidQueue(kind, 0)) return nullptr;
  for (u32 s = 0; s < WEB_QUEUE_SLOTS; ++s) {
    WEB_S_SEND_DATA_QUEUE* q = &g_astWebSendDataQueue[kind][s];
    QueueLock g(q);
    // The first slot marked with the id decides, even when it is empty; the result is then null
    // and later slots are not searched.
    if (q->ulCnntId == id) return TakeLocked(q);
  }
  return nullptr;
}

i32 WEBQueueTotal(u32 kind, u32 slot) {
  if (!ValidQueue(kind, slot)) return 0;
  WEB_S_SEND_DATA_QUEUE* q = &g_astWebSendDataQueue[kind][slot];
  QueueLock g(q);
  return q->slTotal;
}

u32 WEBClearQueue(u32 kind, u32 slot) {
  // Locks once per frame, not for the whole clearing, so frames queued meanwhile may be dropped
  // too. Each dropped frame loses one reference and may live on in other clients' queues.
  return DropAll([=] { return WEBDeQueue(kind, slot); });
}

void WEBAddNeedFreeData(MEM_S_FRAME_NODE* node) {
  if (node == nullptr) return;
  u32 old = Fan(node);
  for (;;) {
    // Stops at 0 instead of wrapping, which is what lets ReleaseNow pass a node with count 0. The
    // exchange is atomic, so when several senders finish together just one of them sees the 1.
    const u32 next = old == 0 ? 0 : old - 1;
    if (__atomic_compare_exchange_n(&node->ulEventId, &old, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  // old is the count before this release: 3 leaves two users and ends here, while 1 or 0 sends the
  // node to the free thread.
  if (old > 1) return;
  if (WEBEnQueue0(node, WEB_E_QUEUE_ID_FREE) == 0) return;
  WEB_TRACE_ERROR("AddNeedFreeData EnQueue error!");
  std::lock_guard<std::mutex> g(s_overflowLock);
  s_overflow.push_back(node);
}

// ---- consumer ----

i32 WEBGetVideoAudioMemCallback(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO*) {
  // Past this check the node belongs to this function: each path queues it or releases it.
  if (node == nullptr) return -1;
  if (m_ulCanSendDataFlag.load() == 0) {
    WEB_TRACE_DEBUG("[WEBGetVideoAudioMemCallback] uninit...");
    ReleaseNow(node);
    return 0;
  }
  const UPTR rtsp = Word(g_stWebPreviewInfo.ulRtspConnect);
  if (rtsp != s_lastRtsp) {
    // Remembered until the plug-in branch acts on it, as the change may be noticed while frames
    // still go the TCP way.
    s_rtspChanged = true;
    s_lastRtsp = rtsp;
  }
  const u32 mode = ProcMode();
  if (m_ulTcpRtspSwitch.load() == 1 && mode == MEDIA_PROC_PREVIEW) {
    WEBTcpSendHandle(node);
    s_lastMode = mode;
    return 0;
  }
  if (m_ulTcpRtspSwitch.load() == 0 && rtsp != 0) {
    if (s_rtspChanged) {
      ClearKindAllSlots(WEB_E_QUEUE_ID_VIDEO);
      ClearKindAllSlots(WEB_E_QUEUE_ID_AUDIO);
      if (m_ulGop != 30) {
        QVCam_SetGop(kSubStream, 30);
        m_ulGop = 30;
      }
      QVCam_ReqIdr(kSubStream);
      s_rtspChanged = false;
      m_ulFirstIFrame = 1;
    }
    const i32 total = WEBQueueTotal(WEB_E_QUEUE_ID_VIDEO, 0);
    if (total > static_cast<i32>(kRtspQueueMax)) {
      WEB_TRACE_ERROR("[%s] g_astWebSendDataQueue[WEB_E_QUEUE_ID_VIDEO][0].slTotal:%d\n", __func__, total);
      ClearKindAllSlots(WEB_E_QUEUE_ID_VIDEO);
      ClearKindAllSlots(WEB_E_QUEUE_ID_AUDIO);
      QVCam_ReqIdr(kSubStream);
    }
    // On any other result the frame has been released already.
    if (WEBCheckDropFrameLevel(node) == 0) {
      const u32 kind = node->enResType == DEV_RES_AUDIO ? WEB_E_QUEUE_ID_AUDIO : WEB_E_QUEUE_ID_VIDEO;
      // The plug-in's queue is the single user here, so one release is enough to free the frame.
      FanSet(node, 1);
      if (WEBEnQueue(node, kind, 0, 0) != 0) {
        WEB_TRACE_ERROR("WEBEnQueue fail!!! free pData[%d]\n", 0);
        ReleaseNow(node);
      }
    }
    s_lastMode = mode;
    return 0;
  }
  ReleaseNow(node);
  // Done once per change of mode and not for each frame; frames left from the earlier mode would
  // otherwise be sent when the preview returns.
  if (mode != s_lastMode) {
    WEB_TRACE_DEBUG("[WEBGetVideoAudioMemCallback] clear all queue...");
    ClearKindAllSlots(WEB_E_QUEUE_ID_TCPVID);
    ClearKindAllSlots(WEB_E_QUEUE_ID_AUDIO);
    ClearKindAllSlots(WEB_E_QUEUE_ID_VIDEO);
    ClearKindAllSlots(WEB_E_QUEUE_ID_SCAM);
  }
  s_lastMode = mode;
  return 0;
}

// ---- mode, switch, timer ----

u32 WEB_SwitchMediaMode(u32 mode) {
  // Also keeps the index into kModeNames below within the table.
  if (mode > MEDIA_PROC_DOWNLOAD) return 1;
  const u32 old = ProcMode();
  std::printf("===================Process mode change : %s to  %s ===================\n",
              old <= MEDIA_PROC_DOWNLOAD ? kModeNames[old] : "?", kModeNames[mode]);
  u32 ids[1] = {DATM_ID_MEDIA_PROCESSMODE};
  void* values[1] = {&mode};
  u32 lengths[1] = {sizeof mode};
  // The data centre is told first; if it refuses, the local word keeps the old mode. The observer
  // of this parameter writes the same word.
  if (DATM_UpdateProvider(1, ids, values, lengths) != 0) {
    std::printf("[%s]update provider failed \n", __func__);
    return 1;
  }
  SetWord(&g_stWebPreviewInfo.ulProcessMode, mode);
  return 0;
}

u32 WEB_GetProcessMode() { return ProcMode(); }

void WEB_SetTcpRtspSwitch(u32 value) {
  // Ignored unless the plug-in was accepted at start: switching to 0 without it would leave the
  // TCP clients without frames.
  if (m_bAccessRtspSoLib == 1) m_ulTcpRtspSwitch = value;
}

void WEBCheckDownloadTimeout() {
  // Ends the download mode after 60 seconds without a running download: with the last end at 1000,
  // a check at 1059 returns and one at 1060 acts. The timer is killed even if the mode has changed
  // meanwhile.
  if (g_stEventDebug.slPartVideoCount > 0 || g_stEventDebug.slAllVideoCount > 0) return;
  if (BSP_GetTime() - g_stEventDebug.ulLastEndTime < kDownloadIdleS) return;
  if (ProcMode() == MEDIA_PROC_DOWNLOAD) WEB_SwitchMediaMode(MEDIA_PROC_NORMAL_REC);
  WEB_KillTimer(kDownloadTimer);
}

void WEBPollClients() {
  PollOne(WEB_SVR_VIDEO, &g_ulVidTcpCnntCount, g_aulVidCnntId, WEB_E_QUEUE_ID_TCPVID);
  if (MEDIA_GetEquiptestFlag() == 1)
    PollOne(WEB_SVR_AUDIO, &g_ulAudTcpCnntCount, g_aulAudCnntId, WEB_E_QUEUE_ID_AUDIO);
}

// ---- start ----

u32 WEBNetAdaptInit() {
  std::memset(&g_stWebSendDebug, 0, sizeof g_stWebSendDebug);
  std::memset(&g_stWebPreviewInfo, 0, sizeof g_stWebPreviewInfo);
  for (auto& row : g_astWebSendDataQueue)
    for (WEB_S_SEND_DATA_QUEUE& q : row) {
      q.ulReadIdx = q.ulWriteIdx = 0;
      q.slTotal = 0;
      q.ulCnntId = 0;
      std::memset(q.apFrames, 0, sizeof q.apFrames);
      // The value 1 makes the semaphore a free lock. This must be done before any task or callback
      // touches a queue.
      if (sem_init(&q.stSem, 0, 1) != 0) {
        std::printf("ERROR: Sem Init Err! (Sem=%lu)\n", static_cast<unsigned long>(reinterpret_cast<UPTR>(&q)));
        return 1;
      }
    }
  const u32 picIds[1] = {DATM_ID_MEDIA_PICSIZE};
  const u32 lvlIds[1] = {DATM_ID_MEDIA_VIDLEVEL};
  const u32 modeIds[1] = {DATM_ID_MEDIA_PROCESSMODE};
  CONTENT_ObserverRegister(picIds, 1, WEBDatmVideoStreamObserverCallback);
  CONTENT_ObserverRegister(lvlIds, 1, WEBDatmDisplayLvlObserverCallback);
  CONTENT_ObserverRegister(modeIds, 1, WEBDatmProcModeObserverCallback);
  g_stWebPreviewInfo.ulQueues = reinterpret_cast<UPTR>(&g_astWebSendDataQueue[0][0]);
  g_stWebPreviewInfo.pfEnQueue0 = reinterpret_cast<UPTR>(&WEBEnQueue0);
  g_stWebPreviewInfo.pfDeQueue0 = reinterpret_cast<UPTR>(&WEBDeQueue0);
  g_stWebPreviewInfo.ulQueueKinds = WEB_E_QUEUE_ID_BUTT;
  // Start values, as the observers above report later changes.
  g_stWebPreviewInfo.ulVideoStream = g_MediaInfo.ulPicSize;
  g_stWebPreviewInfo.ulDisplayLevel = g_MediaInfo.ulVidLevel;
  g_stWebPreviewInfo.ulProcessMode = g_MediaInfo.ulProcessMode;
  WEBQosInit();
  s_overflow.reserve(WEB_QUEUE_LEN);
  WEB_SetDownloadCheckHandler(WEBCheckDownloadTimeout);
  u32 rc = COM_ThreadPoolInit(kPoolWorkers, kPoolTasksPerQueue, 1, nullptr, &m_hWebThreadPool);
  if (rc != 0) {
    std::printf("COM_ThreadPoolInit fail, ret %d!\n", static_cast<int>(rc));
    return 1;
  }
  if (COM_ThreadPoolAddTask(m_hWebThreadPool, "WEBFREE", WEBHandleFreeMemThread, 0) != 0 ||
      COM_ThreadPoolAddTask(m_hWebThreadPool, "WEBQOS", WEBHandleQosThread, 0) != 0)
    return 1;
  std::string digest;
  if (access(BOARD_Path(kPluginPath).c_str(), F_OK) == 0) {
    // Code from the card runs only when its digest is on the firmware's list.
    if (BSP_CardCodeAllowed(kPluginPath, &digest)) {
      // Set before the thread starts, so frames already take the plug-in's way when it begins to
      // read.
      m_ulTcpRtspSwitch = 0;
      m_bAccessRtspSoLib = 1;
      std::thread(WEBCreateRtspServerThread).detach();
    } else {
      WEB_TRACE_ERROR("plug-in %s (sha256 %s) is not on the allow-list, not loaded\n", kPluginPath, digest.c_str());
    }
  }
  return 0;
}

void WEB_NetAdaptTaskMain() {
  std::printf("[%s] start !\n", __func__);
  if (WEBNetAdaptInit() != 0) {
    std::printf("WEB_NetAdaptTaskMain init fail!!!");
    BSP_ParkTask();
  }
  // Registered after the init, because the callback may be called at once and needs the semaphores
  // and the free queue. Until the first poll the client count is 0, so TCP frames are simply
  // released.
  MEM_S_DEV_INFO net{MEM_DEV_NET, WEBGetVideoAudioMemCallback, {MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  MEM_DevInfo_Reg(&net);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (;;) {
    WEBPollClients();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

// ---- reports ----

std::string WEB_PrintTcpSendInfo() {
  // Each queue total is read under its own lock, one after another, so the figures are not one
  // snapshot.
  return "\n+++++++++++Tcp Send Info+++++++++++\n" +
         DEBUG_Format("\n FrameSendTimeout(%d),   PacketSendTimeoutCount(%d),  MaxSendQueue(%d),  NowSendRTSPQueue(%d), "
                      "NowSendTCPQueue(%d),NowDropFlag(%d)\n\n",
                      static_cast<int>(Load(g_stWebSendDebug.ulFrameSendTimeout)),
                      static_cast<int>(Load(g_stWebSendDebug.ulPacketSendTimeout)),
                      static_cast<int>(Load(g_stWebSendDebug.ulMaxSendQueue)), WEBQueueTotal(WEB_E_QUEUE_ID_VIDEO, 0),
                      WEBQueueTotal(WEB_E_QUEUE_ID_TCPVID, 0), static_cast<int>(WEB_GetStallCount()));
}

std::string WEB_PrintQueueInfo() {
  std::string text = "\n+++++++++++Web Queue Info+++++++++++\n";
  struct Row {
    const char* name;
    u32 kind;
  } const rows[] = {{"RtspQueue", WEB_E_QUEUE_ID_VIDEO},
                    {"VideoQueue", WEB_E_QUEUE_ID_TCPVID},
                    {"AudioQueue", WEB_E_QUEUE_ID_AUDIO},
                    {"SCAMQueue", WEB_E_QUEUE_ID_SCAM}};
  for (const Row& r : rows) {
    u32 head, tail;
    {
      // The block ends the lock before WEBQueueTotal takes the same semaphore below; calling it
      // inside would block forever.
      QueueLock g(&g_astWebSendDataQueue[r.kind][0]);
      head = g_astWebSendDataQueue[r.kind][0].ulReadIdx;
      tail = g_astWebSendDataQueue[r.kind][0].ulWriteIdx;
    }
    // Head and tail are those of slot 0, while the totals cover slots 0 to 4.
    text += DEBUG_Format("\n %s: \n\tHead:%d\n\tTail:%d\n\tTotal:%d %d %d %d %d", r.name, static_cast<int>(head),
                         static_cast<int>(tail), WEBQueueTotal(r.kind, 0), WEBQueueTotal(r.kind, 1),
                         WEBQueueTotal(r.kind, 2), WEBQueueTotal(r.kind, 3), WEBQueueTotal(r.kind, 4));
  }
  {
    WEB_S_SEND_DATA_QUEUE& f = g_astWebSendDataQueue[WEB_E_QUEUE_ID_FREE][0];
    QueueLock g(&f);
    // slTotal is read directly because the lock is held here.
    text += DEBUG_Format("\n FreeQueue: \n\tHead:%d\n\tTail:%d\n\tTotal:%d", static_cast<int>(f.ulReadIdx),
                         static_cast<int>(f.ulWriteIdx), static_cast<int>(f.slTotal));
  }
  const UPTR lvl = g_stWebPreviewInfo.ulDisplayLevel;
  const u32 mode = ProcMode();
  // The frame rate is derived from the display level: 0 is shown as 30, 1 as 15 and anything else
  // as 7.
  text += DEBUG_Format("\n\n Other Info: \n\tRtspConnect: %d\n\tRtspClientNum: %d\n\tVideoStream: %s\n\tFrameRate: "
                       "%d\n\tProcessMode: %s\n",
                       static_cast<int>(g_stWebPreviewInfo.ulRtspConnect),
                       static_cast<int>(g_stWebPreviewInfo.ulRtspClientNum),
                       g_stWebPreviewInfo.ulVideoStream == 0 ? "Big" : "Small", lvl == 0 ? 30 : (lvl == 1 ? 15 : 7),
                       mode <= MEDIA_PROC_DOWNLOAD ? kModeNames[mode] : "?");
  return text;
}
