// The web framework's allocation functions: one table of four allocator
// entries, set up with the platform's allocator and never replaced, so
// every framework record and text comes from (and returns to) one place.
#include <cstdlib>
#include <cstring>

#include "middleware/web/web_common.h"

namespace {

struct WebAllocator {
  void* (*pfnMalloc)(size_t);
  void* (*pfnCalloc)(size_t, size_t);
  void (*pfnFree)(void*);
  void* (*pfnRealloc)(void*, size_t);
};

const WebAllocator kAllocator = {std::malloc, std::calloc, std::free, std::realloc};

}  // namespace

void* QMW_WEB_Malloc(size_t size) { return kAllocator.pfnMalloc(size == 0 ? 1 : size); }

void* QMW_WEB_Calloc(size_t count, size_t size) {
  if (count == 0 || size == 0) return kAllocator.pfnCalloc(1, 1);
  return kAllocator.pfnCalloc(count, size);
}

void QMW_WEB_Free(void* block) {
  if (block != nullptr) kAllocator.pfnFree(block);
}

char* QMW_WEB_StrDup(const char* text) {
  if (text == nullptr) return nullptr;
  return QMW_WEB_StrNDup(text, std::strlen(text));
}

char* QMW_WEB_StrNDup(const char* text, size_t length) {
  if (text == nullptr) return nullptr;
  char* copy = static_cast<char*>(QMW_WEB_Malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}
