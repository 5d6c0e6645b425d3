// Version files of the firmware update (upd_version.h).
#include "device/upd_version.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_system.h"

// Reads, compares and rewrites the small key=value texts that tell the update which version is
// installed. The readers share one path: the whole file is loaded within a size limit, the text
// between a key and its end mark is located, and it is copied out with a terminator. Writers build
// or load the full text and hand it to BSP_WriteFileAtomic in one piece. Callers pass device
// paths, which are mapped here just before the file is touched. Nothing is kept between calls.
const char* const UPD_PROGRAM_VERSION = "v3.3.0.0";
const char* const UPD_PROGRAM_DATE = "2015-10-27";

namespace {

constexpr u32 kVersionFileMode = 0644;

// Reads a version file of 1..1023 bytes, printing the failing step as
// func's own message. False on failure.
bool ReadVersionFile(const char* path, std::string* text, const char* func) {
  if (path == nullptr || *path == '\0') {
    std::printf("[%s] Error: invalid param pFilePath!\n", func);
    return false;
  }
  const std::string host = BOARD_Path(path);
  if (::access(host.c_str(), F_OK) != 0) {
    std::printf("[%s] Error: access %s fail!\n", func, path);
    return false;
  }
  const u32 size = get_file_size(host.c_str());
  // Sizes 1 to 1023 pass. The lower bound also ensures that the buffer filled below has a first
  // byte to point to.
  if (size < 1 || size > UPD_VERSION_FILE_MAX) {
    std::printf("[%s] Error: version file size is %d !\n", func, static_cast<int>(size));
    return false;
  }
  FILE* f = std::fopen(host.c_str(), "rb");
  if (f == nullptr) {
    std::printf("[%s] Error: open version file fail !\n", func);
    return false;
  }
  text->assign(size, '\0');
  const size_t got = std::fread(&(*text)[0], 1, size, f);
  std::fclose(f);
  // A short read is refused, since the rest of the text would still be the zero bytes it was
  // filled with.
  if (got != size) {
    std::printf("[%s] Error: fread version file fail !\n", func);
    return false;
  }
  return true;
}

// The value after key up to the first `end` after it: its offset and length
// in *at and *len. False when the key or the end is missing, or the value
// has `limit` or more characters.
bool FindValue(const std::string& text, const char* key, const char* end, size_t limit, size_t* at, size_t* len) {
  // The first occurrence counts, wherever in the text it stands; the key is not tied to the start
  // of a line.
  const size_t k = text.find(key);
  if (k == std::string::npos) return false;
  *at = k + std::strlen(key);
  const size_t e = text.find(end, *at);
  if (e == std::string::npos || e - *at >= limit) return false;
  *len = e - *at;
  return true;
}

// The version value of a version file's text (at most 63 characters up to
// its line end); false with the failure printed as func's.
bool FindVersion(const std::string& text, size_t* at, size_t* len, const char* func) {
  // Tested separately only so that the printed message can tell a missing key from a missing or
  // too distant line end.
  if (text.find("version=") == std::string::npos) {
    std::printf("[%s] Error: cannot find version from version file!\n", func);
    return false;
  }
  if (!FindValue(text, "version=", "\n", UPD_VERSION_TEXT_MAX + 1, at, len)) {
    std::printf("[%s] Error: cannot find version end from version file!\n", func);
    return false;
  }
  return true;
}

// The flag readers' common steps: value of key ended by end, into out.
u32 GetFlag(const char* path, const char* key, const char* end, char* out, u32 size, const char* func) {
  // A size of 0 has to be refused here, because the last byte is addressed as size - 1 below.
  if (key == nullptr || end == nullptr || out == nullptr || size == 0) return 1;
  std::string text;
  if (!ReadVersionFile(path, &text, func)) return 1;
  size_t at = 0, len = 0;
  // On failure out is not written, so a caller that cleared its buffer still has an empty text.
  if (!FindValue(text, key, end, size, &at, &len)) return 1;
  std::memcpy(out, text.data() + at, len);
  out[len] = '\0';
  out[size - 1] = '\0';
  return 0;
}

// Splits "v1.2.3.4" (the leading character dropped) into four numbers;
// false when there is no part.
bool SplitVersion(const char* text, long parts[4]) {
  int n = 0;
  const char* p = text;
  while (n < 4 && *p != '\0') {
    char* end = nullptr;
    // Reading stops at the first character that is not part of the number, and only a dot leads on
    // to another part. "3.3.1" gives 3, 3, 1 and the loop below fills in 0; text after the fourth
    // number is ignored.
    parts[n++] = std::strtol(p, &end, 10);
    if (*end != '.') break;
    p = end + 1;
  }
  for (int i = n; i < 4; ++i) parts[i] = 0;
  return n > 0 && *text != '\0';
}

}  // namespace

// Compares by number and not by text: v3.10 against v3.9 gives 2, because 10 is larger than 9 in
// the second part. Unusable input also gives 0, which UPD_IsNeedUpdate takes as no update.
i32 UPD_CmpVerStr(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  const size_t la = std::strlen(a), lb = std::strlen(b);
  if (la == 0 || lb == 0 || la > UPD_VERSION_TEXT_MAX || lb > UPD_VERSION_TEXT_MAX) {
    std::printf("[%s] Error: invalid param !\n", __func__);
    return 0;
  }
  // Skips the leading letter without checking that it is a "v". The length test above ensures
  // there is a character to skip.
  const char* v1 = a + 1;
  const char* v2 = b + 1;
  std::printf("\n[%s] szVer1: %s\nszVer2: %s\n", __func__, v1, v2);
  long p1[4], p2[4];
  if (!SplitVersion(v1, p1)) {
    std::printf("[%s] Error: szVer1 loss '.' !\n", __func__);
    return 0;
  }
  if (!SplitVersion(v2, p2)) {
    std::printf("[%s] Error: szVer2 loss '.' !\n", __func__);
    return 0;
  }
  for (int k = 0; k < 4; ++k) {
    if (p1[k] > p2[k]) return k + 1;
    if (p1[k] < p2[k]) return -(k + 1);
  }
  return 0;
}

u32 UPD_GetVersion(const char* path, char* out) {
  if (out == nullptr) {
    std::printf("[%s] Error: invalid param pFilePath!\n", __func__);
    return 1;
  }
  std::string text;
  // As with the flag readers, out is left alone unless the whole read succeeds.
  if (!ReadVersionFile(path, &text, __func__)) return 1;
  size_t at = 0, len = 0;
  if (!FindVersion(text, &at, &len, __func__)) return 1;
  std::memcpy(out, text.data() + at, len);
  out[len] = '\0';
  return 0;
}

// Takes one of two ways: a missing file is created with version and date, while an existing one
// has only its version value exchanged, so its date line keeps the old text.
u32 UPD_SetVersion(const char* path) {
  if (path == nullptr || *path == '\0') {
    std::printf("[%s] Error: invalid param pFilePath!\n", __func__);
    return 1;
  }
  const std::string host = BOARD_Path(path);
  std::string text;
  if (::access(host.c_str(), F_OK) != 0) {
    std::printf("[%s] access %s fail!\n", __func__, path);
    const std::string version = std::string("version=") + UPD_PROGRAM_VERSION + "\n";
    const std::string date = std::string("date=") + UPD_PROGRAM_DATE + "\n";
    text = version + date;
    if (BSP_WriteFileAtomic(host, text.data(), text.size(), kVersionFileMode, true) != 0) {
      std::printf("[%s %d] Error: fwrite version file fail !\n", __func__, __LINE__);
      return 1;
    }
    std::printf("[%s %d] new a version file:\n%s%s\n", __func__, __LINE__, version.c_str(), date.c_str());
    return 0;
  }
  // An existing file that is empty, too large or without a version line returns 1 and is not
  // overwritten.
  if (!ReadVersionFile(path, &text, __func__)) return 1;
  size_t at = 0, len = 0;
  if (!FindVersion(text, &at, &len, __func__)) return 1;
  // The new value may differ in length from the old; the text behind it moves along, and the whole
  // file is written again.
  text.replace(at, len, UPD_PROGRAM_VERSION);
  if (BSP_WriteFileAtomic(host, text.data(), text.size(), kVersionFileMode, true) != 0) {
    std::printf("[%s %d] Error: fwrite version file fail !\n", __func__, __LINE__);
    return 1;
  }
  std::printf("[%s %d] modify version file success:\n%s\n", __func__, __LINE__, text.c_str());
  return 0;
}

// The value runs to the line feed, so a carriage return before it stays in the value and "1\r"
// does not equal "1".
u32 UPD_GetFlagFromVerFile(const char* path, const char* key, char* out, u32 size) {
  return GetFlag(path, key, "\n", out, size, __func__);
}

u32 UPD_GetFlagFromUpginfoFile(const char* path, const char* key, const char* end, char* out, u32 size) {
  return GetFlag(path, key, end, out, size, __func__);
}

// The destination gets mode 0644 whatever mode the source has.
u32 UPD_ReplaceFile(const char* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return 1;
  const std::string from = BOARD_Path(src);
  if (::access(from.c_str(), F_OK) != 0) {
    std::printf("[%s] Error: access %s fail!\n", __func__, src);
    return 1;
  }
  const u32 size = get_file_size(from.c_str());
  // An empty source is refused, so it cannot wipe out a usable destination.
  if (size == 0) {
    std::printf("[%s] Error: file size is %d !\n", __func__, static_cast<int>(size));
    return 1;
  }
  // Version and package files are small: read whole, replaced whole.
  std::string text;
  if (!BSP_ReadSmallFile(from, size, &text) ||
      BSP_WriteFileAtomic(BOARD_Path(dst), text.data(), text.size(), kVersionFileMode, true) != 0) {
    std::printf("[%s] Execute command fail: %s \n", __func__, (std::string("cp ") + src + " " + dst).c_str());
    return 1;
  }
  return 0;
}
