// Reader of the overlay resource pack: one binary file per product holding
// the glyph bitmaps and the resolution sets that the on-screen overlay draws
// from. A 32-byte header, a table of 420-byte entries, then the entries'
// data blocks; all numbers little-endian; entry names scrambled by a fixed
// byte table shared with the pack writer (tools/osdpack).
//
// Every count, length and offset read from a pack is checked against the
// file before it is used: a damaged pack fails its read with -1 and a
// printed line, never an over-read.
#pragma once

#include <cstdio>

#include "runtime/bsp_types.h"

enum : u32 {
  CFG_HEAD_SIZE = 32,
  CFG_ENTRY_SIZE = 420,
  CFG_NAME_SIZE = 16,
  CFG_PAYLOAD_SIZE = 380,
  CFG_CAPACITY = 256,
  CFG_TYPE_BMP = 0,
  CFG_TYPE_RESOLUTION = 1,
  CFG_MAX_ITEMS = 2,
  CFG_MAX_GLYPHS = 21,
  CFG_SCRAMBLE_SIZE = 35,
};

// Entry byte offsets (from the entry's start).
enum : u32 {
  CFG_OFF_DATA = 0,
  CFG_OFF_LEN = 4,
  CFG_OFF_TYPE = 8,
  CFG_OFF_NAME = 12,
  CFG_OFF_NAMELEN = 28,
  CFG_OFF_PAYLOAD = 32,
  // bitmap payload
  CFG_OFF_BMP_W = 32,
  CFG_OFF_BMP_H = 34,
  CFG_OFF_BMP_CHAR = 36,
  // resolution-set payload
  CFG_OFF_RES_ITEMS = 32,
  CFG_OFF_RES_GLYPHS = 64,
  CFG_OFF_RES_ITEMCNT = 400,
  CFG_OFF_RES_GLYPHCNT = 404,
  CFG_OFF_RES_PICSIZE = 408,
};

struct CFG_S_HANDLE {
  u32 ulOpen;
  FILE* pFile;
  char acName[16];
  u32 ulCapacity;
  u32 aulReserved[2];
};

// One entry as handed out: the entry's bytes from offset 8 on, then the data.
struct CFG_S_SOURCE {
  u32 ulType;
  char acName[CFG_NAME_SIZE + 1];  // room for the NUL after a 16-byte name
  u32 ulNameLen;
  u8 aucPayload[CFG_PAYLOAD_SIZE];
  u8* pData;  // owned by the caller (free()); null when ulDataLen is 0
  u32 ulDataLen;
};

// Last error of the reader: 1 no entry of that name, 0 handle not open.
extern u16 CFG_errno;

// Opens a pack for reading (create 0) or creates an empty one (any other
// value). 0 with *out set, or -1.
i32 CFG_initSource(CFG_S_HANDLE** out, const char* path, u32 create);
// Closes and frees; null is ignored.
void CFG_closeSource(CFG_S_HANDLE* handle);
// Entry count of the header, or -1.
i32 CFG_getSourceNum(CFG_S_HANDLE* handle);
// Bitmap count (type 0) or resolution-set count (type 1) of the header, or -1.
i32 CFG_getSourceNumByType(CFG_S_HANDLE* handle, u32 type);
// Entry index with its data block and unscrambled name. 0 or -1.
i32 CFG_getSourceByIndex(CFG_S_HANDLE* handle, u32 index, CFG_S_SOURCE* out);
// First entry in table order whose name is name, with its data block
// (an entry without data fails). 0 or -1.
i32 CFG_getSourceByName(CFG_S_HANDLE* handle, const char* name, CFG_S_SOURCE* out);
// 1 whole block read, 0 short read, -1 seek failed.
i32 CFG_fileSeekRead(FILE* file, u32 offset, void* buffer, u32 size);
// 1 written, -1 failed.
i32 CFG_fileSeekWrite(FILE* file, u32 offset, const void* buffer, u32 size);

// Scrambles or unscrambles (the same exclusive-or) len name bytes, len at
// most CFG_NAME_SIZE.
void CFG_ScrambleName(const u8* in, u32 len, u8* out);
// Little-endian words of a pack.
u32 CFG_GetU32(const u8* p);
u16 CFG_GetU16(const u8* p);
void CFG_PutU32(u8* p, u32 v);
void CFG_PutU16(u8* p, u16 v);
