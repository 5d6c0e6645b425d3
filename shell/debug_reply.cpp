/*
 * Formats and sends text to a session, reads decimal arguments strictly and wraps the registration
 * of a command group. DEBUG_Format and DEBUG_Replyf share FormatList, and both reply functions end
 * in TELNET_SendToClient. The parsers report failure through their result and leave *out
 * unchanged.
 */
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

namespace {

std::string FormatList(const char* format, va_list ap) {
  // Longer output is cut to 1023 characters, so long text should go through DEBUG_Reply.
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, ap);
  return buf;
}

}  // namespace

std::string DEBUG_Format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = FormatList(format, ap);
  va_end(ap);
  return text;
}

void DEBUG_Replyf(u32 socket, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = FormatList(format, ap);
  va_end(ap);
  DEBUG_Reply(socket, text);
}

bool DEBUG_ParseU32(const char* s, u32* out) {
  // The digit check keeps out leading spaces and signs, which strtoull would accept. 4294967295
  // passes, while 4294967296 and "12x" fail below.
  if (!s || *s < '0' || *s > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, 10);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<u32>(v);
  return true;
}

bool DEBUG_ParseI32(const char* s, i32* out) {
  if (!s) return false;
  const char* digits = *s == '-' || *s == '+' ? s + 1 : s;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<i32>(v);
  return true;
}

void DEBUG_RegisterGroup(const char* name, const char* help, DEBUG_S_CMD* table, u32 count) {
  DEBUG_S_MODULE module;
  std::memset(&module, 0, sizeof module);
  std::snprintf(module.acName, sizeof module.acName, "%s", name);
  std::snprintf(module.acHelp, sizeof module.acHelp, "%s", help);
  // Registration writes both fields, so they are cleared to let a table be registered afresh; an
  // old id could lead its rows into another group.
  for (u32 i = 0; i < count; ++i) table[i].ulModuleId = table[i].ulRegistered = 0;
  RegisterCmdProc(table, &module, count);
}
