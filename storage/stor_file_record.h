// The 156-byte file record that the recording side sends to the web task:
// one with message 4502 (a new recording) and one or two with message 4504
// (a file added). The receiver frees it.
#pragma once

#include "runtime/bsp_types.h"

struct STOR_S_FILE_RECORD {
  char szName[64];
  u32 ulKind;       // 4504: 0 event video, 1 video, 2 picture; 4502: 0 front, 6 rear
  u32 ulStart;      // UTC seconds
  u32 ulEnd;
  u32 ulEventType;  // 4502: 2, a normal recording
  union {
    u32 ulIndex;            // a picture's index (4504)
    char szRelated[64];     // the related file's name (4502: "null")
  } unRelated;
  u32 aulReserved[2];
  u32 ulLengthKb;
};
static_assert(sizeof(STOR_S_FILE_RECORD) == 156, "the file record is 156 bytes");
