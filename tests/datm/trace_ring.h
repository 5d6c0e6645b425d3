// Reads what the trace print stored in its ring, for tests of trace lines.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "shell/mem_file.h"
#include "shell/trace.h"
#include "shell/trace_state.h"

namespace datmtest {

// Starts the trace ring afresh (tracing on, nothing stored).
inline void StartTraceRing() {
  TRACE_Reset();
  ASSERT_EQ(0u, TRACE_Setup());
}

// Takes every record now in the ring, joined.
inline std::string TakeTrace() {
  std::string out;
  char rec[MEMFILE_RECORD_SIZE];
  std::lock_guard<std::mutex> l(TRACE_Lock());
  if (!m_pStreamFile) return out;
  while (MEMFILE_ReadRecord(m_pStreamFile, rec, sizeof rec) > 0) out += rec;
  return out;
}

}  // namespace datmtest
