// The record pool of a decode: a chain of zeroed chunks from which the
// decoder takes the record and everything hanging off it, released as one.
#pragma once

#include <cstddef>

#include "runtime/bsp_types.h"

namespace qmw_data {

struct PoolChunk;

// Creates a pool for a decode of a text of textLength characters whose
// first allocation is the record of recordSize bytes. The first chunk has
// 2028 bytes (twice the text length for texts of 2029 characters or more),
// enlarged to hold the record. Returns 0 with the record's zeroed block in
// *record (its address identifies the pool), 0x77000008 when no memory.
u32 PoolCreate(size_t textLength, size_t recordSize, void** record);

// Takes a zeroed block of n bytes from the pool of `record`: from the first
// chunk with room, else from a new chunk of the last chunk's capacity doubled
// until it fits. Blocks are aligned for any type. Returns 0 with the block
// in *block, or 0x77000006 when the pool cannot grow.
u32 PoolAlloc(void* record, size_t n, void** block);

// Frees every chunk of the pool that `record` identifies; null is ignored.
void PoolFree(void* record);

}  // namespace qmw_data
