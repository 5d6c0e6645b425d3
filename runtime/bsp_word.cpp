// Atomic word-by-word copies of shared records.
#include "runtime/bsp_word.h"

#include <cstdint>
#include <cstring>

namespace {

bool Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(u32) == 0; }

}  // namespace

void BSP_CopyWords(void* dst, const void* src, size_t bytes) {
  u8* d = static_cast<u8*>(dst);
  const u8* s = static_cast<const u8*>(src);
  // Each pass moves 4 bytes: a 10-byte copy takes two passes and leaves 2 bytes for the tail.
  for (; bytes >= sizeof(u32); bytes -= sizeof(u32), d += sizeof(u32), s += sizeof(u32)) {
    // Passing through a local keeps the access atomic on an aligned side even when the other side
    // is misaligned.
    u32 word;
    if (Aligned(s)) {
      word = __atomic_load_n(reinterpret_cast<const u32*>(s), __ATOMIC_ACQUIRE);
    } else {
      std::memcpy(&word, s, sizeof word);
    }
    if (Aligned(d)) {
      __atomic_store_n(reinterpret_cast<u32*>(d), word, __ATOMIC_RELEASE);
    } else {
      std::memcpy(d, &word, sizeof word);
    }
  }
  // The 0 to 3 bytes left over are copied without atomicity.
  std::memcpy(d, s, bytes);
}
