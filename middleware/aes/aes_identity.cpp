// Identity files and the identity key setting (aes_identity.h).
#include "middleware/aes/aes_identity.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "middleware/aes/aes.h"
#include "platform/board.h"
#include "runtime/bsp_file.h"
#include "shell/trace.h"

namespace {

// Loads the identity key from its settings file and moves identity texts between files and their
// encrypted hex form. The key should be loaded before identity files are read or written, since
// both directions take whatever key is current. Reading goes from file to trimmed hex to decrypted
// text, and writing runs the other way; the hex-level functions serve both paths and can be called
// alone.
const char kKeySettings[] = "/usr/cfg/identity.cfg";
constexpr u32 kFileMode = 0644;

// The volatile pointer keeps the compiler from dropping the stores, although the string is not
// read afterwards.
void Wipe(std::string* s) {
  volatile char* p = s->empty() ? nullptr : &(*s)[0];
  for (size_t i = 0; p && i < s->size(); ++i) p[i] = 0;
}

}  // namespace

i32 AES_LoadIdentityKey() {
  std::ifstream in(BOARD_Path(kKeySettings));
  std::string line;
  i32 rc = 1;
  while (std::getline(in, line)) {
    // A line ending in CR LF would otherwise leave a 17th character in the value, and the key
    // would be refused.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 4, "key=") == 0) {
      std::string value = line.substr(4);
      bool printable = value.size() == AES_BLOCK_BYTES;
      for (char c : value) printable = printable && std::isprint(static_cast<unsigned char>(c));
      // Reading goes on after a match, so the last acceptable key line wins, and a bad one after
      // it leaves rc at 0.
      if (printable && AES_SetIdentityKey(value.c_str()) == 0)
        rc = 0;
      else
        TRACE_ALWAYS("setting \"key\" of %s is not 16 printable characters: the identity key keeps its value\n",
                     kKeySettings);
      Wipe(&value);
    }
    Wipe(&line);
  }
  return rc;
}

i32 AES_ReadIdentityHex(const char* devicePath, std::string* hex, long* size) {
  const std::string path = BOARD_Path(devicePath);
  struct stat st {};
  const long bytes = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : 0;
  // Set before the checks, so the caller learns the size even when the file is refused.
  if (size) *size = bytes;
  if (bytes < 1 || bytes > static_cast<long>(AES_IDENT_MAX_FILE)) return AES_IDENT_ERR_SIZE;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return AES_IDENT_ERR_OPEN;
  char buf[AES_IDENT_MAX_FILE + 1] = {0};
  const size_t n = std::fread(buf, 1, AES_IDENT_MAX_FILE, f);
  const bool failed = std::ferror(f) != 0 || n == 0;
  std::fclose(f);
  if (failed) return AES_IDENT_ERR_READ;
  hex->assign(buf, strnlen(buf, n));
  while (!hex->empty() && std::isspace(static_cast<unsigned char>(hex->back()))) hex->pop_back();
  return AES_IDENT_OK;
}

i32 AES_ReadIdentityFile(const char* devicePath, std::string* plain, long* size) {
  std::string hex;
  const i32 rc = AES_ReadIdentityHex(devicePath, &hex, size);
  if (rc != AES_IDENT_OK) return rc;
  u8 text[AES_MAX_BLOCKS * AES_BLOCK_BYTES + 1] = {0};
  u32 len = 0;
  if (AES_Aes128Decrypts(AES_IDENTITY_KEY, 16, hex.c_str(), 128, text, &len) != 0 || len == 0)
    return AES_IDENT_ERR_CIPHER;
  // Text under another key decrypts to bytes that are no text.
  const size_t textLen = strnlen(reinterpret_cast<const char*>(text), len);
  // An empty text is stored as one encrypted block of zeros, so a file written from it also ends
  // here.
  if (textLen == 0) return AES_IDENT_ERR_CIPHER;
  for (size_t i = 0; i < textLen; ++i)
    if (!std::isprint(text[i])) return AES_IDENT_ERR_CIPHER;
  plain->assign(reinterpret_cast<const char*>(text), textLen);
  return AES_IDENT_OK;
}

bool AES_IsIdentityHex(const std::string& text) {
  if (text.empty() || text.size() % 32 != 0 || text.size() > AES_MAX_BLOCKS * 32) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The text is not checked here; a caller unsure of its form can test it with AES_IsIdentityHex
// first.
i32 AES_WriteIdentityHex(const char* devicePath, const std::string& hex) {
  const u32 rc = BSP_WriteFileAtomic(BOARD_Path(devicePath), hex.data(), hex.size(), kFileMode, true);
  if (rc == 1) return AES_IDENT_ERR_OPEN;
  return rc == 0 ? AES_IDENT_OK : AES_IDENT_ERR_READ;
}

i32 AES_WriteIdentityFile(const char* devicePath, const char* text) {
  // Four blocks need 128 hex characters and the terminator; longer text is refused by the
  // encryption before it writes to this buffer.
  char hex[AES_MAX_BLOCKS * 32 + 1] = {0};
  u32 len = 0;
  if (text == nullptr || AES_Aes128Encrypts(AES_IDENTITY_KEY, 16, text, 128, hex, &len) != 0 || len == 0)
    return AES_IDENT_ERR_CIPHER;
  return AES_WriteIdentityHex(devicePath, std::string(hex, len));
}
