// Web framework: result codes and memory shared by every framework module
// (sessions, URL and cookie parsing, upload decoding, URL dispatch, users).
//
// Every framework operation that returns a code returns 0 on success or one
// of the QMW_WEB_E_ERR codes. Every record and text the framework hands out
// is taken with QMW_WEB_Malloc/QMW_WEB_Calloc/QMW_WEB_StrDup and released
// with QMW_WEB_Free or with the release operation its module names.
#pragma once

#include <cstddef>

#include "runtime/bsp_types.h"

enum QMW_WEB_E_ERR : u32 {
  QMW_WEB_OK = 0,
  QMW_WEB_ERR_NULL_ARG = 0x1b000001,        // null argument
  QMW_WEB_ERR_UPLOAD_ARG = 0x1b000003,      // null or empty argument (whole-body decoder)
  QMW_WEB_ERR_HANDLER = 0x1b000004,         // the URL handler reported failure
  QMW_WEB_ERR_TPL_SYNTAX = 0x1b000005,      // template call without "(" or ")"
  QMW_WEB_ERR_TPL_FUNC = 0x1b000006,        // template function reported failure
  QMW_WEB_ERR_TPL_NO_FUNC = 0x1b000007,     // no template function of that name
  QMW_WEB_ERR_PARSE_NOMEM = 0x1b000008,     // no memory (request URI, cookies, query list)
  QMW_WEB_ERR_COOKIE = 0x1b000009,          // malformed Cookie header
  QMW_WEB_ERR_NO_COOKIE = 0x1b00000b,       // no cookie of that name
  QMW_WEB_ERR_NO_REQUEST = 0x1b00000c,      // request line or a needed header not available
  QMW_WEB_ERR_NO_PARAM = 0x1b00000d,        // no query parameter of that name
  QMW_WEB_ERR_NO_MATCH = 0x1b00000e,        // no URL pattern matches
  QMW_WEB_ERR_TPL_OPEN = 0x1b00000f,        // template file cannot be opened
  QMW_WEB_ERR_NO_ENTRY = 0x1b000010,        // no entry of that name in a query list
  QMW_WEB_ERR_TOO_MANY_PARAMS = 0x1b000011, // more than 100 query parameters
  QMW_WEB_ERR_NOMEM = 0x1b000012,           // no memory
  QMW_WEB_ERR_MUTEX = 0x1b000013,           // creating a mutex failed
  QMW_WEB_ERR_COND = 0x1b000014,            // creating a condition variable failed
  QMW_WEB_ERR_ARG = 0x1b000015,             // bad argument (null, empty, out of range)
  QMW_WEB_ERR_THREAD = 0x1b000016,          // starting a worker thread failed
  QMW_WEB_ERR_SESSION_INITED = 0x1b000017,  // session table already initialised
  QMW_WEB_ERR_SESSION_NOINIT = 0x1b000018,  // session table not initialised
  QMW_WEB_ERR_SESSION_FULL = 0x1b000019,    // session table full
  QMW_WEB_ERR_NO_VALUE = 0x1b00001b,        // the session has no value of that name
  QMW_WEB_ERR_USER_INITED = 0x1b00001c,     // user module already initialised
  QMW_WEB_ERR_USER_NOINIT = 0x1b00001d,     // user module not initialised
  QMW_WEB_ERR_NO_ROLE = 0x1b00001e,         // no role of that name
  QMW_WEB_ERR_NO_USER = 0x1b00001f,         // no user of that name
  QMW_WEB_ERR_NAME_TAKEN = 0x1b000020,      // the new user name is taken
  QMW_WEB_ERR_USERDB_PARSE = 0x1b000021,    // user database text does not parse / cannot be built
  QMW_WEB_ERR_POOL_STOPPED = 0x1b000024,    // worker pool stopping or stopped
  QMW_WEB_ERR_QUEUE_FULL = 0x1b000025,      // named task queue full, pool does not wait
  QMW_WEB_ERR_NO_TASK_FUNC = 0x1b000026,    // no task function and no default function
  QMW_WEB_ERR_NOT_MULTIPART = 0x1b000027,   // the request is not "multipart/form-data"
  QMW_WEB_ERR_BOUNDARY = 0x1b000028,        // boundary missing, or part not starting with it
  QMW_WEB_ERR_PART_HEADER = 0x1b000029,     // part header incomplete, or body size mismatch
  QMW_WEB_ERR_NO_LENGTH = 0x1b00002a,       // Content-Length is 0
  QMW_WEB_ERR_MALFORMED_PART = 0x1b00002b,  // malformed part (unterminated value, missing boundary)
  QMW_WEB_ERR_USERDB_FORMAT = 0x1b00002c,   // user database text has the wrong structure
  QMW_WEB_ERR_ROLE_EXISTS = 0x1b00002d,     // a role of that name exists
  QMW_WEB_ERR_USER_EXISTS = 0x1b00002e,     // a user of that name exists
};

// Allocates size bytes (uninitialised); null when memory runs out.
void* QMW_WEB_Malloc(size_t size);
// Allocates count * size zeroed bytes; null on overflow or when memory runs out.
void* QMW_WEB_Calloc(size_t count, size_t size);
// Releases a block of the three allocators above; null is ignored.
void QMW_WEB_Free(void* block);
// A copy of the text taken with QMW_WEB_Malloc (null for a null text or when
// memory runs out); the caller releases it with QMW_WEB_Free.
char* QMW_WEB_StrDup(const char* text);
// A copy of the first length bytes of the text, terminated; as QMW_WEB_StrDup.
char* QMW_WEB_StrNDup(const char* text, size_t length);
