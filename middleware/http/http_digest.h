// Digest and encoding primitives of the HTTP engine: MD5 (RFC 1321), the
// hexadecimal form of a digest, base64 (RFC 4648), and the keyed MAC and
// constant-time comparison that the Digest nonces use. MD5 also serves the
// web framework's user records.
#pragma once

#include "runtime/bsp_types.h"

struct HTTP_S_MD5_CTX {
  u32 aulState[4];
  u64 ullBits;       // message length in bits
  u8 aucBlock[64];   // pending input
};

void MD5Init(HTTP_S_MD5_CTX* pstCtx);
void MD5Update(HTTP_S_MD5_CTX* pstCtx, const void* pData, u32 ulLength);
// Writes the 16-byte digest and wipes the context.
void MD5Final(u8 aucDigest[16], HTTP_S_MD5_CTX* pstCtx);

// 32 lower-case hexadecimal characters, high nibble first, and a terminator.
void HTTP_DigestToHex(const u8 aucDigest[16], char szHex[33]);

// Decodes base64, skipping every character outside the alphabet ("=" and
// line breaks included). *ppucOut receives a new HttpMalloc buffer of
// 3/4 of the input length plus 4 bytes, zero-terminated after the decoded
// bytes; the caller frees it with HttpFree. Returns the decoded length; a
// null text or zero length gives 0 and no buffer.
u32 HTTP_Base64Decode(const char* pszText, u32 ulLength, u8** ppucOut);
// Encodes bytes as base64 with "=" padding into a new HttpMalloc text
// (terminated); returns its length, 0 and no buffer on failure.
u32 HTTP_Base64Encode(const u8* pucData, u32 ulLength, char** ppszOut);

// HMAC-MD5 (RFC 2104) of the data under the key.
void HTTP_HmacMd5(const u8* pucKey, u32 ulKeyLength, const u8* pucData, u32 ulLength, u8 aucMac[16]);
// 1 when both byte runs are equal, in a time that does not depend on where
// they differ.
u32 HTTP_ConstTimeEqual(const void* pA, const void* pB, u32 ulLength);
