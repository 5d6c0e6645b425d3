// Task messages between two threads through SendMessage/ReceiveMessage:
// messages per second (batches of 64 with one acknowledgement each, so the
// 100-message queue never overflows) and the round-trip latency of one
// message and its answer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "runtime/bsp_msg.h"

namespace {

constexpr u32 kWork = 20;  // queue the "task" reads
constexpr u32 kBack = 21;  // queue the sender reads answers on
constexpr u16 kStop = 0xFFFF;

struct Queues {
  Queues() {
    q_create("WORK", 100, 0, &m_ulQueueIDs[kWork]);
    q_create("BACK", 100, 0, &m_ulQueueIDs[kBack]);
  }
  ~Queues() {
    q_delete(m_ulQueueIDs[kWork]);
    q_delete(m_ulQueueIDs[kBack]);
    m_ulQueueIDs[kWork] = m_ulQueueIDs[kBack] = BSP_NO_QUEUE;
  }
};

// The receiving task: answers every message whose sub id is 1, until stop.
void Responder() {
  BSP_S_MSG m;
  for (;;) {
    if (ReceiveMessage(kWork, BSP_MSG_WAIT, 0, &m) != 0) continue;
    if (m.usMsgID == kStop) return;
    if (m.usSubMsgID == 1) SendMessage(kWork, kBack, m.usMsgID, 0, m.slParam1, 0);
  }
}

void BM_MessagesPerSecond(benchmark::State& state) {
  const u32 batch = static_cast<u32>(state.range(0));
  Queues q;
  std::thread task(Responder);
  BSP_S_MSG ack;
  for (auto _ : state) {
    for (u32 i = 0; i < batch; ++i) SendMessage(kBack, kWork, ST_SIGNAL, i + 1 == batch ? 1 : 0, i, 0);
    ReceiveMessage(kBack, BSP_MSG_WAIT, 0, &ack);
  }
  SendMessage(kBack, kWork, kStop, 0, 0, 0);
  task.join();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
}
BENCHMARK(BM_MessagesPerSecond)->Arg(1)->Arg(64)->UseRealTime();

void BM_RoundTrip(benchmark::State& state) {
  Queues q;
  std::thread task(Responder);
  BSP_S_MSG answer;
  UPTR n = 0;
  for (auto _ : state) {
    SendMessage(kBack, kWork, ST_SIGNAL, 1, ++n, 0);
    ReceiveMessage(kBack, BSP_MSG_WAIT, 0, &answer);
    if (answer.slParam1 != n) state.SkipWithError("answer out of order");
  }
  SendMessage(kBack, kWork, kStop, 0, 0, 0);
  task.join();
}
BENCHMARK(BM_RoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // q_create prints console lines; the report goes to standard error.
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter report;
  report.SetOutputStream(&std::cerr);
  report.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();
  return 0;
}
