// Trace of the parameter bus: one mask per source module of the bus, a level
// bit per trace point, and the line format every bus trace uses.
//
// All masks are 0 at start, so the bus is silent until the "dm" shell group
// switches a module on. A line goes out through the debug shell's trace print
// (shell/trace.h) only when its module's mask has the level's bit.
#pragma once

#include <atomic>

#include "runtime/bsp_types.h"

// Source modules of the bus, in the order of the masks.
enum DATM_E_TRACE_MODULE : u32 {
  DATM_MOD_MEM = 0,       // fixed-block pools (datm_mem)
  DATM_MOD_CENTER = 1,    // provider and observer registry (datm_center)
  DATM_MOD_PACKET = 2,    // requests, split, dispatch, execution (datm_packet)
  DATM_MOD_MSG = 3,       // synchronous messages (datm_synmsg)
  DATM_MOD_PROVIDER = 4,  // the query/update calls and the CFGPVD task (datm_provider)
  DATM_MOD_COUNT = 5,
};

// Trace levels, one bit each.
enum : u32 { DATM_TRACE_ERR = 1, DATM_TRACE_INFO = 2, DATM_TRACE_DETAIL = 4 };

// The five masks (Mem, Center, Packet, Msg, Provider). Read by every task that
// runs bus code, changed only by the "dm Trace" command.
struct DATM_S_TRACE {
  std::atomic<u32> aulMask[DATM_MOD_COUNT];
};
extern DATM_S_TRACE m_stDATMTrace;

// True when a trace point of that module and level prints.
inline bool DATMTraceOn(u32 module, u32 level) {
  return (m_stDATMTrace.aulMask[module].load(std::memory_order_relaxed) & level) != 0;
}

// Writes one line "[function][line][LEVEL]: message", cut to 511 characters,
// then a separate "\r\n", through the trace print. The caller has tested the
// mask (use DATM_TRACE).
void DATMTracePrint(const char* function, u32 line, u32 level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// "ERR", "INFO", "DETAIL", or "UNKNOW" for any other value.
const char* DATMTraceLevelName(u32 level);

// Room DATMTraceMaskInfo needs, terminator included.
enum : u32 { DATM_TRACE_MASK_TEXT_SIZE = 128 };
// Writes the five masks as text ("Mem:     %x\r\n" ... "Provider:%x\r\n")
// into buffer, which holds at least DATM_TRACE_MASK_TEXT_SIZE bytes.
// Returns 0, or -1 for a null buffer.
i32 DATMTraceMaskInfo(char* buffer);

// A trace point of the bus.
#define DATM_TRACE(module, level, ...)                                 \
  do {                                                                 \
    if (DATMTraceOn((module), (level)))                                \
      DATMTracePrint(__FUNCTION__, __LINE__, (level), __VA_ARGS__);    \
  } while (0)

// Appends formatted text at *used in buffer of size bytes, cut at the end of
// the buffer (which always stays terminated); *used never passes size - 1.
// For the dumps of the bus, which write piece by piece into a fixed buffer.
void DATMTextAppend(char* buffer, u32 size, u32* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
