// Memory failures on demand: while a FailingAllocations scope lives, every
// operator new of this test binary on the calling thread fails (the
// throwing forms throw std::bad_alloc, the nothrow forms give null), so a
// test can drive the speech library's allocating paths into the failure a
// full device would see. Other threads and the C allocator are untouched.
#pragma once

namespace qsktest {

class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations &) = delete;
  FailingAllocations &operator=(const FailingAllocations &) = delete;
  // Allocations refused in this scope so far.
  int refused() const;
};

}  // namespace qsktest
