// The board's fixed-width words, the lowest layer's types: the platform
// interfaces take and return them, and every module above builds on them
// (runtime/bsp_types.h adds the firmware's own words and result codes).
#pragma once

#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
