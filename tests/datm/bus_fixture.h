// Test helpers for the parameter bus: real System V queues at queue indexes
// the task table leaves free, provider tasks that serve them with
// CONTENT_ContentProcess, fake providers over a shared value store, and an
// event log of provider and observer calls.
//
// Header-only, so that the ThreadSanitizer build can use it without the
// board support library.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datm/datm_center.h"
#include "datm/datm_mem.h"
#include "datm/datm_packet.h"
#include "datm/datm_synmsg.h"
#include "datm/datm_trace.h"
#include "runtime/bsp_msg.h"

namespace datmtest {

// Queue indexes with no queue in the program's table.
constexpr u32 kQueueA = 6;
constexpr u32 kQueueB = 11;
constexpr u32 kQueueC = 13;
// A message id that ends a provider task.
constexpr u16 kStopMsg = 0xFFFF;

// ---- event log: "P<k> <U|Q> id,id" for a provider call, "O<n> id" for an
// observer call (with the first id of the operation it saw).
inline std::mutex& LogLock() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& Log() {
  static std::vector<std::string> v;
  return v;
}
inline std::vector<std::thread::id>& LogThreads() {
  static std::vector<std::thread::id> v;
  return v;
}
inline void LogEvent(const std::string& e) {
  std::lock_guard<std::mutex> l(LogLock());
  Log().push_back(e);
  LogThreads().push_back(std::this_thread::get_id());
}
inline std::vector<std::string> TakeLog() {
  std::lock_guard<std::mutex> l(LogLock());
  std::vector<std::string> out;
  out.swap(Log());
  LogThreads().clear();
  return out;
}

// ---- the values the fake providers serve: one u32 per parameter id.
inline u32* Store() {
  static u32 s[DATM_PARAM_SLOTS];
  return s;
}

// How fake provider k behaves: the id whose value it refuses (with code), or
// a delay before it works. Set while no request runs.
struct FakeSetup {
  u32 failId = 0xFFFFFFFF;
  u32 failCode = 0;
  u32 delayMs = 0;
  bool quiet = false;  // no log entries (stress runs)
};
inline FakeSetup* Setups() {
  static FakeSetup s[4];
  return s;
}

// Counts releases of error records.
inline std::atomic<u32>& ErrFrees() {
  static std::atomic<u32> n{0};
  return n;
}
inline void FreeErrRecord(void* p) {
  ++ErrFrees();
  delete static_cast<u32*>(p);
}

// A provider function over the store: walks the operation's values in list
// order; an update copies the caller's 4 bytes in, a query copies the stored
// value out. Stops at the configured id with its code and an error record.
template <int K, bool Update>
u32 FakeProvider(OperNode* oper) {
  const FakeSetup& s = Setups()[K];
  if (s.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
  std::ostringstream ids;
  for (DataNode* d = oper->pstDataList; d; d = d->pstNext) ids << (d == oper->pstDataList ? "" : ",") << d->ulParamId;
  if (!s.quiet) LogEvent("P" + std::to_string(K) + (Update ? " U " : " Q ") + ids.str());
  for (DataNode* d = oper->pstDataList; d; d = d->pstNext) {
    if (d->ulParamId == s.failId) {
      CONTENT_ErrorPut(oper, d->ulParamId);
      CONTENT_ErrorInfoPut(oper, new u32(s.failCode), FreeErrRecord);
      return s.failCode;
    }
    if (d->ulLen < sizeof(u32)) return 0x17000e;
    if (Update)
      std::memcpy(&Store()[d->ulParamId], d->pValue, sizeof(u32));
    else
      std::memcpy(d->pValue, &Store()[d->ulParamId], sizeof(u32));
  }
  return 0;
}

// An observer: logs itself with the first id of the operation it was handed.
template <int N>
u32 FakeObserver(OperNode* oper) {
  LogEvent("O" + std::to_string(N) + " " + (oper->pstDataList ? std::to_string(oper->pstDataList->ulParamId) : "-"));
  return 0;
}

const DATM_S_PROVIDER_FUNC kProv1 = {FakeProvider<1, false>, FakeProvider<1, true>};
const DATM_S_PROVIDER_FUNC kProv2 = {FakeProvider<2, false>, FakeProvider<2, true>};
const DATM_S_PROVIDER_FUNC kProv3 = {FakeProvider<3, false>, FakeProvider<3, true>};

// ---- a provider task: serves one queue index until it gets kStopMsg.
class ProviderTask {
 public:
  explicit ProviderTask(u32 queueIdx) : idx_(queueIdx) {
    u32 id = BSP_NO_QUEUE;
    EXPECT_EQ(0u, q_create("DATMTEST", 100, 0, &id));
    saved_ = m_ulQueueIDs[idx_];
    m_ulQueueIDs[idx_] = id;
  }
  ~ProviderTask() {
    Stop();
    q_delete(m_ulQueueIDs[idx_]);
    m_ulQueueIDs[idx_] = saved_;
  }
  // Starts serving; gate, when set, is waited for before the first receive.
  void Start(std::atomic<bool>* gate = nullptr) {
    thread_ = std::thread([this, gate] {
      if (gate)
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (;;) {
        BSP_S_MSG msg;
        if (ReceiveMessage(idx_, BSP_MSG_WAIT, 0, &msg) != 0) continue;
        if (msg.usMsgID == kStopMsg) break;
        ++received_;
        CONTENT_ContentProcess(&msg);
      }
    });
    id_ = thread_.get_id();
  }
  void Stop() {
    if (!thread_.joinable()) return;
    SendMessage(0, idx_, kStopMsg, 0, 0, 0);
    thread_.join();
  }
  u32 Received() const { return received_.load(); }
  std::thread::id ThreadId() const { return id_; }
  u32 Index() const { return idx_; }

 private:
  u32 idx_;
  u32 saved_ = BSP_NO_QUEUE;
  std::thread thread_;
  std::thread::id id_;
  std::atomic<u32> received_{0};
};

// Free counts of the four pools and of the semaphore pool.
struct PoolCounts {
  u32 free[4];
  u32 used[4];
  u32 semFree;
  u32 semTotal;
  bool operator==(const PoolCounts& o) const {
    return std::memcmp(free, o.free, sizeof free) == 0 && std::memcmp(used, o.used, sizeof used) == 0 &&
           semFree == o.semFree && semTotal == o.semTotal;
  }
};
inline PoolCounts Counts() {
  PoolCounts c{};
  DATM_S_MEM* pools[] = {m_hMemContentValue, m_hMemOperNode, m_hMemDataNode, m_hMemObsNode};
  for (int i = 0; i < 4; ++i) {
    DATM_S_MEM_INFO info{};
    EXPECT_EQ(0u, DATMMemQuery(pools[i], &info));
    c.free[i] = info.NFree;
    c.used[i] = info.NUsed;
  }
  c.semFree = m_hDmSem->ulFree;
  c.semTotal = m_hDmSem->ulTotal;
  return c;
}
inline std::ostream& operator<<(std::ostream& os, const PoolCounts& c) {
  return os << "free " << c.free[0] << "/" << c.free[1] << "/" << c.free[2] << "/" << c.free[3] << " used "
            << c.used[0] << "/" << c.used[1] << "/" << c.used[2] << "/" << c.used[3] << " sem " << c.semFree << "/"
            << c.semTotal;
}

// Registers provider pair funcs with a queue for ids first..last.
inline void RegisterRange(u32 queueIdx, u32 first, u32 last, const DATM_S_PROVIDER_FUNC& funcs) {
  std::vector<u32> ids;
  for (u32 id = first; id <= last; ++id) ids.push_back(id);
  ASSERT_EQ(0u, CONTENT_ProviderRegister(queueIdx, ids.data(), static_cast<u32>(ids.size()), &funcs));
}

// Submits one request for ids with one u32 per id (values in, results out).
inline u32 Submit(bool update, const std::vector<u32>& ids, std::vector<u32>* values, ContentValue** keep = nullptr) {
  ContentValue* c = nullptr;
  if (CONTENT_ValueCreate(&c) != 0) return 0xDEAD;
  values->resize(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) CONTENT_ValuePut(c, ids[i], &(*values)[i], sizeof(u32));
  u32 rc = update ? CONTENT_ProviderUpdate(c) : CONTENT_ProviderQuery(c);
  if (keep)
    *keep = c;
  else
    CONTENT_ValueFree(c);
  return rc;
}

// Brings the bus up (once per process) and empties registry, log and store.
inline void ResetBus() {
  DATM_Init();
  DATMClearRegistry();
  for (auto& m : m_stDATMTrace.aulMask) m = 0;
  for (int k = 0; k < 4; ++k) Setups()[k] = FakeSetup{};
  std::memset(Store(), 0, sizeof(u32) * DATM_PARAM_SLOTS);
  TakeLog();
  ErrFrees() = 0;
  DATMSynMsgSetStallTraceMs(10000);
}

}  // namespace datmtest
