// The binary's own operator new and delete over malloc and free, with the
// per-thread failure switch of alloc_failure.h. Every form is replaced, so
// memory from new always goes back through the matching free.
#include "speech/alloc_failure.h"

#include <stdlib.h>

#include <new>

namespace {

thread_local bool t_allocations_fail = false;
thread_local int t_allocations_refused = 0;

void *FailableNew(size_t n) {
  if (t_allocations_fail) {
    ++t_allocations_refused;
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
  t_allocations_fail = true;
  t_allocations_refused = 0;
}
FailingAllocations::~FailingAllocations() { t_allocations_fail = false; }
int FailingAllocations::refused() const { return t_allocations_refused; }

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
