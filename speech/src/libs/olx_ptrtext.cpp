// Pointer texts: how host pointers (the handle, the callback, the user data)
// travel into the scripts. The value is sign-extended to 64 bits and written
// in decimal, least significant digit first; decoding wraps at the pointer
// width. On a 32-bit host this is exactly the signed-32-bit form the scripts
// have always seen; on a 64-bit host the whole pointer survives.
#include "speech/src/libs/olx_engine.h"

void olx_ptr_to_text(const void *ptr, char out[OLX_PTR_TEXT_SIZE]) {
  uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(reinterpret_cast<intptr_t>(ptr)));
  size_t n = 0;
  while (value != 0 && n < OLX_PTR_TEXT_SIZE - 1) {
    out[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out[n] = '\0';
}

uintptr_t olx_ptr_from_text(const char *text, size_t len) {
  uintptr_t value = 0;
  if (text == nullptr) return 0;
  for (size_t i = len; i > 0; --i) {
    char c = text[i - 1];
    if (c < '0' || c > '9') continue;  // only digits carry value
    value = value * 10 + static_cast<uintptr_t>(c - '0');
  }
  return value;
}
