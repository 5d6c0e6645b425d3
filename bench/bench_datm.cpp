// Parameter bus: round-trip latency of a query and of an update through a
// provider task (median and 99th percentile, in microseconds) and requests
// per second, from one requester and from several at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "datm/datm_center.h"
#include "datm/datm_packet.h"
#include "datm/datm_provider.h"
#include "runtime/bsp_msg.h"

namespace {

constexpr u32 kQueue = 6;  // a queue index the task table leaves free
constexpr u16 kStop = 0xFFFF;
u32 s_values[DATM_PARAM_SLOTS];

// A provider over s_values: copies 4 bytes per value in or out.
template <bool Update>
u32 StoreProvider(OperNode* oper) {
  for (DataNode* d = oper->pstDataList; d; d = d->pstNext) {
    if (Update)
      std::memcpy(&s_values[d->ulParamId], d->pValue, sizeof(u32));
    else
      std::memcpy(d->pValue, &s_values[d->ulParamId], sizeof(u32));
  }
  return 0;
}
u32 Observer(OperNode*) { return 0; }

// The provider task and its queue for the life of the benchmark run.
struct Bus {
  Bus() {
    DATM_Init();
    q_create("BENCH", 100, 0, &m_ulQueueIDs[kQueue]);
    static const DATM_S_PROVIDER_FUNC funcs = {StoreProvider<false>, StoreProvider<true>};
    std::vector<u32> ids;
    for (u32 id = 2; id <= 24; ++id) ids.push_back(id);
    CONTENT_ProviderRegister(kQueue, ids.data(), static_cast<u32>(ids.size()), &funcs);
    const u32 observed[] = {3};
    CONTENT_ObserverRegister(observed, 1, Observer);
    task = std::thread([] {
      BSP_S_MSG m;
      for (;;) {
        if (ReceiveMessage(kQueue, BSP_MSG_WAIT, 0, &m) != 0) continue;
        if (m.usMsgID == kStop) return;
        CONTENT_ContentProcess(&m);
      }
    });
  }
  ~Bus() {
    SendMessage(0, kQueue, kStop, 0, 0, 0);
    task.join();
    q_delete(m_ulQueueIDs[kQueue]);
    m_ulQueueIDs[kQueue] = BSP_NO_QUEUE;
  }
  std::thread task;
};

Bus& TheBus() {
  static Bus bus;
  return bus;
}

void ReportLatency(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// One request of n ids (2, 3, ...), as a query or an update.
template <bool Update>
void BM_RoundTrip(benchmark::State& state) {
  TheBus();
  const u32 n = static_cast<u32>(state.range(0));
  std::vector<u32> ids, values(n, 1), lens(n, sizeof(u32));
  std::vector<void*> bufs;
  for (u32 i = 0; i < n; ++i) {
    ids.push_back(2 + i);
    bufs.push_back(&values[i]);
  }
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    u32 rc = Update ? DATM_UpdateProvider(n, ids.data(), bufs.data(), lens.data())
                    : DATM_QueryProvider(n, ids.data(), bufs.data(), lens.data());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) state.SkipWithError("request failed");
    if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  ReportLatency(state, us);
}
BENCHMARK_TEMPLATE(BM_RoundTrip, false)->Name("BM_QueryRoundTrip")->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, true)->Name("BM_UpdateRoundTrip")->Arg(1)->Arg(8)->UseRealTime();

// Several requesters at once against the one provider task.
void BM_ConcurrentRequests(benchmark::State& state) {
  TheBus();
  const u32 id = 2 + static_cast<u32>(state.thread_index()) % 20;
  u32 value = 0;
  void* buf = &value;
  const u32 len = sizeof value;
  for (auto _ : state) {
    if (DATM_QueryProvider(1, &id, &buf, &len) != 0) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentRequests)->Threads(1)->Threads(4)->Threads(9)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
