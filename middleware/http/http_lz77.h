// LZ77 codec of the HTTP module: a small byte-oriented compressor and its
// decoder, kept with the OS layer for callers that want to shrink a body.
//
// Stream format:
//   - byte 0 is the marker: the least frequent byte value of the input (the
//     lowest value on a tie); an empty input compresses to an empty stream;
//   - after it every byte is a literal, except the marker, which is followed
//     either by 0 (one literal marker byte) or by a match: its length, then
//     its offset (how far back the copy starts, 1 = the byte just written),
//     each a variable-length number in 7-bit groups, most significant group
//     first, with the top bit set on every byte but the last;
//   - matches reach at most 100000 bytes back and are coded when at least 8
//     bytes long, or 4, 5, 6 or 7 bytes long with an offset below 2^7, 2^14,
//     2^21 or 2^28; a match may overlap the bytes it produces;
//   - the last three input bytes are always literals.
// A coded match is always shorter than the bytes it stands for, so the
// output never exceeds HTTP_Lz77CompressBound of the input size.
#pragma once

#include "runtime/bsp_types.h"

// Results (0 is success). The bad-argument code is the engine's own.
enum HTTP_E_LZ77_ERR : u32 {
  HTTP_LZ77_OK = 0,
  HTTP_LZ77_ERR_ARG = 0x76000002,    // null pointer with a non-zero size
  HTTP_LZ77_ERR_SPACE = 0x76000040,  // the output does not fit in the caller's buffer
  HTTP_LZ77_ERR_DATA = 0x76000041,   // corrupt or truncated compressed stream
};

enum : u32 {
  HTTP_LZ77_WINDOW = 100000,  // farthest offset of a match
  HTTP_LZ77_MIN_MATCH = 4,
};

// Upper bound of the compressed size of ulInSize input bytes: the marker,
// every byte once, and one extra byte for each literal marker (at most
// ulInSize / 256 of them). Saturates at 0xFFFFFFFF.
u32 HTTP_Lz77CompressBound(u32 ulInSize);

// Compresses pucIn[0..ulInSize) into pucOut, which holds ulOutSize bytes
// (HTTP_Lz77CompressBound(ulInSize) always suffices). *pulOutLen receives the
// compressed size. HTTP_LZ77_ERR_ARG for a null pulOutLen or a null buffer
// with a non-zero size; HTTP_LZ77_ERR_SPACE when the stream would not fit
// (the buffer's contents are then unspecified) and also when the 768 KiB of
// working memory cannot be had. At each position the longest codable match
// is taken among the nearest 4096 earlier positions whose first four bytes
// hash alike (the nearest on a tie); no lazy matching. Deterministic: the
// same input always gives the same bytes.
u32 HTTP_Lz77Compress(const u8* pucIn, u32 ulInSize, u8* pucOut, u32 ulOutSize, u32* pulOutLen);

// Decodes a stream of HTTP_Lz77Compress. pucOut holds ulOutSize bytes; with a
// null pucOut nothing is written and the call only checks the stream and
// measures it against the limit ulOutSize (pass 0xFFFFFFFF to learn the
// size). *pulOutLen receives the decoded size. Reads only pucIn[0..ulInSize)
// and writes only pucOut[0..ulOutSize). HTTP_LZ77_ERR_ARG for a null
// pulOutLen or a null pucIn with a non-zero size; HTTP_LZ77_ERR_DATA for a
// truncated number or match, a number of more than 32 bits, a match length
// below 4, or an offset of 0, above 100000 or before the start of the output;
// HTTP_LZ77_ERR_SPACE when the output would exceed ulOutSize.
u32 HTTP_Lz77Decompress(const u8* pucIn, u32 ulInSize, u8* pucOut, u32 ulOutSize, u32* pulOutLen);
