// Words of a record that several tasks read and write without a lock.
//
// A BSP_Word<T> holds one 32-bit or pointer-sized value (u32, i32, UPTR) in
// the record's plain layout, but every read and every write through it is
// one atomic access (a load that acquires, a store that releases): a reader
// on another task sees a whole value, and what the writer did before it. The
// record stays a block of words that can be cleared, copied and compared as
// bytes at start-up, before other tasks run; once they run, whole fields move
// through BSP_CopyWords, which keeps each word's access atomic.
//
// A word converts to its value wherever a T is expected; beside a plain
// number of another type (the arms of ?:) it converts to that type, so name
// T there when the number's type is narrower.
#pragma once

#include <cstddef>

#include "runtime/bsp_types.h"

template <typename T>
class BSP_Word {
  static_assert(sizeof(T) == 4 || sizeof(T) == sizeof(UPTR), "a 32-bit or pointer-sized word");

 public:
  BSP_Word() = default;
  operator T() const { return __atomic_load_n(&m_value, __ATOMIC_ACQUIRE); }
  BSP_Word& operator=(T value) {
    __atomic_store_n(&m_value, value, __ATOMIC_RELEASE);
    return *this;
  }
  // Adds one and returns the value before.
  T operator++(int) { return __atomic_fetch_add(&m_value, 1, __ATOMIC_ACQ_REL); }

 private:
  T m_value;
};
static_assert(sizeof(BSP_Word<u32>) == 4 && alignof(BSP_Word<u32>) == 4, "a word in the record's layout");

// Copies bytes between a record's fields and a buffer: every 4-byte word
// that is aligned on its side is read or written as one atomic access, any
// other bytes one by one. dst and src do not overlap.
void BSP_CopyWords(void* dst, const void* src, size_t bytes);
