// Basic types and result conventions shared by every module of camapp.
//
// The code runs on the camera's 32-bit ARM and on the 64-bit PC (the
// simulated board). Any field that carries a pointer or a handle (task
// message parameters, timer messages, pool task arguments, session and
// connection values, user words) is pointer-sized: UPTR/IPTR. On the 32-bit
// device these are 32 bits, so records keep their on-device sizes there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/plat_types.h"

typedef uintptr_t UPTR;  // pointer-or-number word
typedef intptr_t IPTR;

static_assert(sizeof(UPTR) == sizeof(void*), "UPTR must hold a pointer");

// Most runtime calls return 0 on success and 1 (or -1 where a call says so)
// on failure; coded families (0x1700xx, 0x76xxxxxx, ...) are defined by their
// modules.
enum : u32 { BSP_OK = 0, BSP_ERR = 1 };

#define BSP_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// Pointer <-> word helpers for message and timer parameters.
template <typename T>
inline UPTR BSP_PtrToWord(T* p) { return reinterpret_cast<UPTR>(p); }
template <typename T>
inline T* BSP_WordToPtr(UPTR w) { return reinterpret_cast<T*>(w); }
