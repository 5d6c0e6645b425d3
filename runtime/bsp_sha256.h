// SHA-256 (FIPS 180-4) of bytes and of files, as lower-case hex text.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/bsp_types.h"

// Incremental digest: Update any number of times, then Final once.
class BSP_Sha256 {
 public:
  BSP_Sha256();
  void Update(const void* data, size_t len);
  // The 32-byte digest; the object must not be updated afterwards.
  void Final(u8 digest[32]);

 private:
  void Block(const u8* p);
  u32 h_[8];
  u8 buf_[64];
  size_t used_ = 0;
  u64 total_ = 0;
};

// Hex digest of a byte string.
std::string BSP_Sha256Hex(const void* data, size_t len);
// Hex digest of a file's contents into *hex; false when it cannot be read.
bool BSP_Sha256File(const std::string& hostPath, std::string* hex);
