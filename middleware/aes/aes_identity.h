// The camera's identity files "/usr/cfg/uuid", "/usr/cfg/sn" and
// "/usr/cfg/tutkuid": lower-case hex of AES-128-ECB over the text padded with
// zero bytes to whole 16-byte blocks, no line end, under the identity key.
// Every writer and reader of these files goes through here.
//
// The identity key is the setting "key=" (exactly 16 characters) of
// "/usr/cfg/identity.cfg"; without it the shipped key stays, so identity
// files written by earlier firmware stay readable. It is never logged.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

enum AES_E_IDENT : i32 {
  AES_IDENT_OK = 0,
  AES_IDENT_ERR_SIZE = 1,     // missing, or not 1..128 bytes
  AES_IDENT_ERR_OPEN = 2,     // cannot be opened (or created)
  AES_IDENT_ERR_READ = 3,     // cannot be read (or written)
  AES_IDENT_ERR_CIPHER = 4,   // does not decrypt to text (or cannot be encrypted)
};

enum : u32 { AES_IDENT_MAX_FILE = 128 };

// Start-up step: takes the identity key from its setting. 0 when the setting
// was taken, 1 when the shipped key stays (no file or no key; a value that is
// not 16 printable characters is traced by name and ignored).
i32 AES_LoadIdentityKey();

// The stored text of an identity file (1..128 bytes, trailing white space
// dropped). *size gets the file's size (0 when missing) when not null.
i32 AES_ReadIdentityHex(const char* devicePath, std::string* hex, long* size = nullptr);

// Reads and decrypts an identity file: the plain text up to its first zero
// byte, which must be printable text (a file under another key is refused).
i32 AES_ReadIdentityFile(const char* devicePath, std::string* plain, long* size = nullptr);

// Encrypts text (at most 64 characters; an empty text is one block) and
// replaces the file through a temporary file, so a failed write keeps the
// old identity. AES_IDENT_ERR_CIPHER, _OPEN or _READ (write) on failure.
i32 AES_WriteIdentityFile(const char* devicePath, const char* text);

// True when text is already a stored form: 32 to 128 hex digits, a whole
// number of blocks.
bool AES_IsIdentityHex(const std::string& text);

// Replaces the file with an already encrypted text, stored unchanged.
i32 AES_WriteIdentityHex(const char* devicePath, const std::string& hex);
