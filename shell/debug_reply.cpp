#include "shell/debug_reply.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/debug_cmd.h"
#include "shell/telnet.h"

void DEBUG_Reply(u32 socket, const std::string& text) {
  TELNET_SendToClient(socket, text.data(), static_cast<i32>(text.size()));
}

std::string DEBUG_Format(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

bool DEBUG_ParseU32(const char* s, u32* out) {
  if (!s || *s < '0' || *s > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, 10);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<u32>(v);
  return true;
}

void DEBUG_RegisterGroup(const char* name, const char* help, DEBUG_S_CMD* table, u32 count) {
  DEBUG_S_MODULE module;
  std::memset(&module, 0, sizeof module);
  std::snprintf(module.acName, sizeof module.acName, "%s", name);
  std::snprintf(module.acHelp, sizeof module.acHelp, "%s", help);
  for (u32 i = 0; i < count; ++i) table[i].ulModuleId = table[i].ulRegistered = 0;
  RegisterCmdProc(table, &module, count);
}
