// AES (FIPS-197) for the camera's identity texts: the device UUID, serial
// number and UID are stored as lower-case hex of AES-128-ECB over the text
// padded with zero bytes to whole 16-byte blocks. At most 4 blocks per call.
//
// The identity key is a setting: its default keeps the identity files on
// existing cards readable. It is never logged or shown.
#pragma once

#include "runtime/bsp_types.h"

enum : u32 {
  AES_BLOCK_BYTES = 16,
  AES_MAX_BLOCKS = 4,  // 64 bytes of text, 128 hex characters
};

// The identity key (16 bytes), for the callers' key argument.
const u8* AES_GetIdentityKey();
// Replaces the identity key with exactly 16 characters: 0, or -1 (unchanged).
i32 AES_SetIdentityKey(const char* pszKey);
#define AES_IDENTITY_KEY (AES_GetIdentityKey())

// Encrypts a text: key bits 128, 192 or 256 (the key is read as bits/8
// bytes; the key length argument is not consulted). pszOut receives 32
// lower-case hex characters per block and a terminator (at least 129 bytes
// for 4 blocks); *pulOutLen the count of hex characters. -1 for a null
// pointer, other key bits, or a text above 64 characters (*pulOutLen is 0
// whenever the pointer is valid).
i32 AES_Aes128Encrypts(const u8* pucKey, u32 ulKeyLen, const char* pszText, u32 ulKeyBits, char* pszOut,
                       u32* pulOutLen);

// Decrypts hex text of either case. A length that is not a multiple of 32
// decrypts to nothing (0 with length 0); decoding stops at the first non-hex
// character and the bytes from there on are zero. pucOut receives 16 bytes
// per block, not terminated; *pulOutLen their count. -1 for a null pointer,
// other key bits, or more than 128 hex characters.
i32 AES_Aes128Decrypts(const u8* pucKey, u32 ulKeyLen, const char* pszHex, u32 ulKeyBits, u8* pucOut,
                       u32* pulOutLen);

// Single-block primitives: expand a key (4, 6 or 8 words) into round keys,
// then encipher or decipher one block in place.
struct AES_S_KEY {
  u32 ulRounds;      // 10, 12 or 14
  u8 aucRoundKeys[240];
};
i32 AES_ExpandKey(const u8* pucKey, u32 ulKeyBits, AES_S_KEY* pstKey);
void AES_EncryptBlock(const AES_S_KEY* pstKey, u8 aucBlock[16]);
void AES_DecryptBlock(const AES_S_KEY* pstKey, u8 aucBlock[16]);
