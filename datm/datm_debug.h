// The "dm" debug-shell group of the parameter bus: "Trace" switches the
// bus's trace masks, "Info" dumps a pool, a registry slot, a table slot or
// the semaphore pool.
#pragma once

#include "datm/datm_entry.h"
#include "runtime/bsp_types.h"

// The command handlers (arguments upper-cased by the shell, decimal
// numbers). They send their text to the session and return 0, or return -1
// without sending anything (the shell then shows the usage).
i32 DATMDebugCmdTrace(u32 argc, char* argv[], u32 session);
i32 DATMDebugCmdInfo(u32 argc, char* argv[], u32 session);

// Dumps into buffer of size bytes, each cut at the buffer's end. Return 0,
// or -1 for a null or empty buffer, a number out of range or a pool or
// registry that does not exist.
// Pool 0 ContentValue, 1 OperNode, 2 DataNode, 3 ObsNode.
i32 DATMMemDebugInfo(u32 pool, char* buffer, u32 size);
// Registry slot of a parameter id 0..100: queue, functions, observers.
i32 DATMRegDebugInfo(u32 paramId, char* buffer, u32 size);
// Table slot 0..3: queue, six functions, table observers.
i32 DATMTableRegDebugInfo(u32 table, char* buffer, u32 size);
