// The binary's own operator new and delete over malloc and free, with the
// per-thread failure switch of alloc_failure.h. Every form is replaced, so
// memory from new always goes back through the matching free.
#include "speech/alloc_failure.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

// The failing thread, set before the switch goes on (plain globals: a
// thread_local here would give the binary a lone TLS block, which the
// linker's layout has been seen to mishandle).
std::atomic<bool> g_allocations_fail{false};
pthread_t g_failing_thread;
std::atomic<int> g_allocations_refused{0};

void *FailableNew(size_t n) {
  if (g_allocations_fail.load(std::memory_order_acquire) && pthread_equal(pthread_self(), g_failing_thread)) {
    g_allocations_refused.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return malloc(n == 0 ? 1 : n);
}

void *FailableNewOrThrow(size_t n) {
  void *p = FailableNew(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace qsktest {

FailingAllocations::FailingAllocations() {
  g_failing_thread = pthread_self();
  g_allocations_refused.store(0, std::memory_order_relaxed);
  g_allocations_fail.store(true, std::memory_order_release);
}
FailingAllocations::~FailingAllocations() { g_allocations_fail.store(false, std::memory_order_release); }
int FailingAllocations::refused() const { return g_allocations_refused.load(std::memory_order_relaxed); }

}  // namespace qsktest

void *operator new(size_t n) { return FailableNewOrThrow(n); }
void *operator new[](size_t n) { return FailableNewOrThrow(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return FailableNew(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return FailableNew(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
