// Small helpers of the command handlers: answering the session, formatting
// an answer, reading a numeric argument.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

// Sends a handler's answer to the session's socket.
void DEBUG_Reply(u32 socket, const std::string& text);
// printf into a string (answers are cut at 1023 characters).
std::string DEBUG_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// DEBUG_Reply of a DEBUG_Format text.
void DEBUG_Replyf(u32 socket, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A whole decimal number of at most 32 bits; false for anything else.
bool DEBUG_ParseU32(const char* s, u32* out);
// The same with a sign allowed, within the range of an i32.
bool DEBUG_ParseI32(const char* s, i32* out);

struct DEBUG_S_CMD;
// Registers a command group under its name and help text, the table's
// entries made fresh (module id and registered mark cleared).
void DEBUG_RegisterGroup(const char* name, const char* help, DEBUG_S_CMD* table, u32 count);
