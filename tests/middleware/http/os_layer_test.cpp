// The HTTP engine reaches the operating system only through the OS layer:
// no object file of the engine refers to a socket, stream, thread, lock or
// heap call of the C library itself (nm lists what each one needs from
// outside).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/command_output.h"

namespace {

// Files of the layer itself: the adapter, the allocator, the text buffer
// and the compressor beside them.
bool OfTheLayer(const std::string& object) {
  for (const char* own : {"/os_adapter.cpp.o", "/sp_mem.cpp.o", "/http_strbuf.cpp.o", "/http_lz77.cpp.o"})
    if (object.size() > std::string(own).size() && object.compare(object.size() - std::string(own).size(),
                                                                  std::string::npos, own) == 0)
      return true;
  return false;
}

// Mutex and condition calls, and the standard library's mutexes and
// conditions built on them (std::mutex locks inline, so its pthread calls
// show; std::condition_variable is the library's own).
bool ALockCall(const std::string& symbol) {
  return symbol.rfind("pthread_mutex", 0) == 0 || symbol.rfind("pthread_cond", 0) == 0 ||
         symbol.find("condition_variable") != std::string::npos;
}

TEST(OsLayer, TheEngineCallsNoSocketStreamThreadLockOrHeapFunctionDirectly) {
  const std::set<std::string> direct = {
      "socket", "bind", "listen", "accept", "accept4", "connect", "send", "recv", "sendto", "recvfrom", "sendmsg",
      "sendfile", "sendfile64", "select", "poll", "setsockopt", "getsockopt", "getsockname", "ioctl", "inet_addr",
      "close", "shutdown", "fcntl", "fcntl64", "epoll_create1", "epoll_ctl", "epoll_wait", "sigaction", "fopen",
      "fopen64", "fclose", "fflush", "fread", "fwrite", "fgets", "fputs", "fseek", "ftell", "rewind", "feof",
      "ferror", "fileno", "vfprintf", "pthread_create", "pthread_join", "pthread_detach", "pthread_cancel",
      "pthread_exit", "sleep", "rand", "stat", "malloc", "calloc", "realloc", "free", "strdup"};
  std::stringstream objects(HTTP_ENGINE_OBJECTS);
  std::string object;
  int checked = 0;
  while (std::getline(objects, object, ':')) {
    if (OfTheLayer(object)) continue;
    const std::string needs = CommandOutput("nm -u --format=just-symbols '" + object + "'");
    ASSERT_FALSE(needs.empty()) << object;
    std::stringstream lines(needs);
    std::string symbol;
    while (std::getline(lines, symbol)) {
      // Versioned names ("recv@GLIBC_2.2.5") count as their base name.
      const std::string base = symbol.substr(0, symbol.find('@'));
      EXPECT_EQ(direct.count(base), 0u) << object << " calls " << base;
      EXPECT_FALSE(ALockCall(base)) << object << " calls " << base;
    }
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

}  // namespace
