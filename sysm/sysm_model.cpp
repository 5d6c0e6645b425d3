// Product models and the hardware-information file.
#include "runtime/bsp_file.h"
#include "sysm/sysm_model.h"

#include <fcntl.h>
#include <glob.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datm/datm_param.h"
#include "platform/board.h"
#include "runtime/bsp_system.h"
#include "sysm/sysm_entry.h"

// Works out which product the device is from a text file of key=value lines and answers questions
// about that product from a fixed table. SYSM_LoadHardwareInfo copies values from the file into
// registered parameters and then has SYSM_InitProductModel choose the model. That choice is kept
// in g_ProductModel, with extra module bits beside it, and the getters look up its row on each
// call, so they give useful answers only afterwards. A model name that only the older name list
// knows is replaced in the file by its table key. Paths are handled in two forms, on-device and
// host, converted through the board functions.
const SYSM_S_MODEL_KEYWORD m_astModelKeyWordTable[21] = {
    {10, "Zolva Tarn2", "Nelo_", "Nelo_Zolva_Tarn2", "/usr/cfg/osd", 0x10},
    {11, "Zolva Tarn2S_lite", "Nelo_", "Nelo_Zolva_Tarn2S", "/usr/cfg/osd", 0x10},
    {108, "Zolva Tarn2S_lite_Brightor_STAVE_V2", "WiFi_", "WiFi_Brightor_Stave2.0", "/usr/cfg/osd", 0x10},
    {12, "Zolva Tarn2_Kor", "Nelo_", "Nelo_Zolva_Tarn2", "/usr/cfg/osd", 0x10},
    {13, "Zolva Tarn2_Overseas", "WiFi_", "WiFi_Zolva_Tarn2", "/usr/cfg/osd", 0x10},
    {14, "Zolva TarnSE", "Nelo_", "Nelo_Zolva_TarnSE", "/usr/cfg/osdTarnSE", 0x10},
    {15, "Zolva TarnSE_Overseas", "Nelo_", "Nelo_Zolva_TarnSE", "/usr/cfg/osdTarnSE", 0x10},
    {16, "Zolva Tarn2S", "Nelo_", "Nelo_Zolva_Tarn2S", "/usr/cfg/osdTarn2S", 0x10},
    {17, "Zolva TarnSE2", "Nelo_", "Nelo_Zolva_TarnSE", "/usr/cfg/osdTarnSE", 0x10},
    {107, "Zolva Tarn2P_Overseas", "Nelo_", "Nelo_Zolva_Tarn2P", "/usr/cfg/osdTarn2P", 0x10},
    {106, "Zolva Tarn2S_plexarions", "Nelo_", "Nelo_Zolva_Tarn2S_PX", "/usr/cfg/osdTarn2S_PX", 0x10},
    {18, "Zolva Lumo6P", "Nelo_", "Nelo_Zolva_Lumo6P", "/usr/cfg/osd", 0x67},
    {19, "Zolva Lumo6P_4G", "Nelo_", "Nelo_Zolva_Lumo6P_4G", "/usr/cfg/osdL6P4G", 0x7f},
    {20, "Zolva Lumo6P_Overseas", "Nelo_", "Nelo_Zolva_Lumo4P", "/usr/cfg/osdLumo4P", 0x47},
    {21, "Zolva Lumo6P_QS510", "WiFi_", "WiFi_Hollowmere_QS510", "/usr/cfg/osdL4P_QS510", 0x47},
    {22, "Zolva Lumo6P_OglenZ512g", "WiFi_", "WiFi_Oglen Z512g", "/usr/cfg/osdL4P_OglenZ512g", 0x47},
    {102, "Zolva Lumo6P_Wayloom", "Wayloom_", "Wayloom_recKEEN", "/usr/cfg/osdOverseas", 0x43},
    {105, "KORVA Lumo6P", "korva_", "korva_KORVA_Lumo6", "/usr/cfg/osd", 0x01},
    {26, "Zolva Trova2", "Nelo_", "Nelo_Zolva_Trova2", "/usr/cfg/osd", 0xd2},
    {27, "Zolva Trova2_Overseas", "Nelo_", "Nelo_Zolva_Trova2", "/usr/cfg/osd", 0xd2},
    {28, "Zolva Trova2_lite", "Nelo_", "Nelo_Zolva_Trova2_lite", "/usr/cfg/osdlite", 0x52},
};

// Written by SYSM_InitProductModel; the getters use it as a key into the table, not as an index.
u32 g_ProductModel = SYSM_MODEL_NONE;

namespace {

const char kHwinfPattern[] = "/usr/cfg/*.hwinf";
const char kModelKey[] = "cammodel=";
// A camera built with the internal backup storage says so in its hardware
// information ("backupstorage=1"); no row of the product table carries it.
const char kBackupStorageKey[] = "backupstorage=";
// Module bits that come from the hardware file and not from the product row.
// SYSM_GetCurModuleSupport ORs them with the row's bits. Atomic, so a reader on another task sees
// either the old or the new set.
std::atomic<u32> s_extraModules{0};
// Null for a model without a row. Model numbers are neither sorted nor contiguous in the table,
// hence the search.
const SYSM_S_MODEL_KEYWORD* FindRow(u32 model) {
  for (const SYSM_S_MODEL_KEYWORD& r : m_astModelKeyWordTable)
    if (r.ulModel == model) return &r;
  return nullptr;
}

const char* Support(u32 bits, u32 bit) { return (bits & bit) ? "Support" : "Unsupport"; }

// Reports five of the bits only. For 0x67 it prints Support for BATTERY, GPS and DOUBLEWIFI and
// Unsupport for NETWORK_4G and ACC; the bits 0x20 and 0x40 are not printed.
void PrintModules(const char* prefix, u32 bits) {
  std::printf("%s BATTERY %s\n", prefix, Support(bits, 0x1));
  std::printf("%s GPS %s\n", prefix, Support(bits, 0x2));
  std::printf("%s NETWORK_4G %s\n", prefix, Support(bits, 0x8));
  std::printf("%s DOUBLEWIFI %s\n", prefix, Support(bits, 0x4));
  std::printf("%s ACC %s\n", prefix, Support(bits, 0x10));
}

// The first match of an on-device pattern, as a host path ("" for none).
std::string FirstMatch(const char* pattern) {
  glob_t g;
  // Zeroed so that globfree below is valid on each path, including a failed glob.
  std::memset(&g, 0, sizeof g);
  std::string found;
  // glob sorts its matches by default, so with several matching files the choice is the first in
  // sort order. The result is already a host path and must not go through BOARD_Path again.
  if (glob(BOARD_Path(pattern).c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

// The whole file into lines (each without its line feed); false when it
// cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>* lines, bool* lastHasLf) {
  // Binary mode and the lastHasLf flag let SYSM_ChangeCfg write the file back with the other lines
  // unchanged. "a\nb" gives the lines a and b with the flag false; "a\nb\n" gives the same lines
  // with the flag true. An empty file gives no lines and leaves the flag as the caller set it.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  lines->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines->push_back(text.substr(start));
      start = text.size();
      *lastHasLf = false;
      break;
    }
    lines->push_back(text.substr(start, lf - start));
    start = lf + 1;
    *lastHasLf = true;
  }
  return true;
}

// Replaces the content through the atomic file writer; true only when that reports 0.
bool WriteAtomic(const std::string& path, const std::string& text) {
  return BSP_WriteFileAtomic(path, text.data(), text.size(), 0644) == 0;
}

// Decimal number with an optional sign and the leading digits (no digits
// give 0), kept as its low 32 bits.
u32 LeadingNumber(const char* s) {
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  unsigned long long v = 0;
  while (*s >= '0' && *s <= '9') v = (v * 10 + static_cast<unsigned>(*s++ - '0')) & 0xFFFFFFFFull;
  return static_cast<u32>(neg ? (0u - static_cast<u32>(v)) : static_cast<u32>(v));
}

}  // namespace

u32 SYSM_GetCurProductModel() { return g_ProductModel; }

u32 SYSM_GetCurModuleSupport(u32 module) {
  // Also keeps the shift below in range, since module is used as a bit number. A new module beyond
  // this one needs the bound raised.
  if (module > SYSM_MODULE_BACKUP_STORAGE) {
    std::printf("%s : No Mudule(%d) \n", __FUNCTION__, static_cast<int>(module));
    return 0;
  }
  const SYSM_S_MODEL_KEYWORD* row = FindRow(g_ProductModel);
  if (!row) {
    std::printf("%s : Error: No Model \n", __FUNCTION__);
    return 0;
  }
  // For a row with 0x67 and no extra bits, module 5 gives (0x67 >> 5) & 1 = 1 and module 3 gives
  // 0.
  return ((row->ulModules | s_extraModules.load()) >> module) & 1u;
}

// Like the three getters after it, returns a pointer into the constant table, which the caller
// must not free, and an empty string, not null, when the current model has no row.
const char* SYSM_GetCurProductKey() {
  const SYSM_S_MODEL_KEYWORD* row = FindRow(g_ProductModel);
  if (!row) {
    std::printf("%s : Error: product model null \n", __FUNCTION__);
    return "";
  }
  std::printf("%s : product model: %s \n", __FUNCTION__, row->pcKey);
  return row->pcKey;
}

const char* SYSM_GetCurWifiPrefix() {
  const SYSM_S_MODEL_KEYWORD* row = FindRow(g_ProductModel);
  if (!row) {
    std::printf("%s : Error: wifiPrefix null \n", __FUNCTION__);
    return "";
  }
  std::printf("%s : wifiPrefix: %s \n", __FUNCTION__, row->pcWifiPrefix);
  return row->pcWifiPrefix;
}

const char* SYSM_GetCurDftUserName() {
  const SYSM_S_MODEL_KEYWORD* row = FindRow(g_ProductModel);
  if (!row) {
    std::printf("%s : Error: DftUserName null \n", __FUNCTION__);
    return "";
  }
  std::printf("%s : DftUserName: %s \n", __FUNCTION__, row->pcDftUserName);
  return row->pcDftUserName;
}

const char* SYSM_GetCurProductOsdPath() {
  const SYSM_S_MODEL_KEYWORD* row = FindRow(g_ProductModel);
  if (!row) {
    std::printf("%s : Error: Osd Path null \n", __FUNCTION__);
    return "";
  }
  std::printf("%s : Osd Path: %s \n", __FUNCTION__, row->pcOsdPath);
  return row->pcOsdPath;
}

// Returns the first matching file as an on-device path, which callers pass through BOARD_Path
// again before opening it. pathOut must have room for 128 bytes and is written only on success.
u32 SYSM_FindHWInfFile(const char* pattern, const char* tag, char* pathOut) {
  (void)tag;
  const u32 kNotFound = static_cast<u32>(-1);
  if (!pattern || !pathOut) return kNotFound;
  std::string host = FirstMatch(pattern);
  if (host.empty()) return kNotFound;
  // Report the on-device path: the host path less the board root.
  const std::string& root = BOARD_Root();
  std::string device = host;
  // With the root "/tmp/b", the host path "/tmp/b/usr/cfg/x.hwinf" becomes "/usr/cfg/x.hwinf". A
  // root of just "/" is left alone, because removing it would take away the leading slash.
  if (root.size() > 1 && host.compare(0, root.size(), root) == 0) device = host.substr(root.size());
  if (!device.empty() && device.back() == '/') device.pop_back();
  std::printf("-- %s\n", device.c_str());
  // A path is refused, not cut, when it would not fit in 128 bytes with its terminator; a cut path
  // would name another file.
  if (device.size() >= 128) return kNotFound;
  std::memcpy(pathOut, device.c_str(), device.size() + 1);
  return 0;
}

// Copies what follows the keyword on the first line that begins with it. The keyword includes the
// equals sign: "cammodel=" on the line "cammodel=Zolva Tarn2" gives "Zolva Tarn2". valueOut must
// hold 256 bytes, and it stays untouched when the result is 1.
u32 SYSM_GetValueByKeyWord(char* valueOut, const char* keyword) {
  if (!valueOut || !keyword) return 1;
  char path[128];
  if (SYSM_FindHWInfFile(kHwinfPattern, "", path) != 0) {
    std::printf("%s %d\n", __FUNCTION__, __LINE__);
    return 1;
  }
  FILE* f = std::fopen(BOARD_Path(path).c_str(), "r");
  if (!f) {
    std::printf("%s %d\n", __FUNCTION__, __LINE__);
    return 1;
  }
  const size_t keyLen = std::strlen(keyword);
  char line[256];
  u32 result = 1;
  while (std::fgets(line, sizeof line, f)) {
    // Only a line that begins with the key holds its value.
    if (std::strncmp(line, keyword, keyLen) != 0) continue;
    char* lf = std::strchr(line, '\n');
    // fgets keeps the line feed, which would otherwise become part of the value and make later
    // comparisons fail.
    if (lf) *lf = '\0';
    std::snprintf(valueOut, 256, "%s", line + keyLen);
    std::printf("[%s][%d]%s \n", __FUNCTION__, __LINE__, valueOut);
    result = 0;
    break;
  }
  std::fclose(f);
  return result;
}

// Replaces one whole line of an existing file and keeps the rest. It does not add the line when
// the key is missing: that is a failure, and the file is not written. A line feed in newLine is
// refused because it would turn one line into two.
i32 SYSM_ChangeCfg(const char* directory, const char* file, const char* key, const char* newLine) {
  if (!directory || !file || !key || !newLine || std::strchr(newLine, '\n')) {
    std::printf("[%s] %d \n", __FUNCTION__, __LINE__);
    return -1;
  }
  // An absolute file name makes the directory irrelevant; either form may hold a wildcard, which
  // FirstMatch resolves.
  std::string devicePath = file[0] == '/' ? std::string(file) : std::string(directory) + "/" + file;
  std::string host = FirstMatch(devicePath.c_str());
  std::vector<std::string> lines;
  bool lastHasLf = true;
  if (host.empty() || !ReadLines(host, &lines, &lastHasLf)) {
    std::printf("[%s] %d \n", __FUNCTION__, __LINE__);
    return -1;
  }
  // lines.size() is no valid index, so it stands for "not found" and is tested after the loop.
  size_t target = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(key) != std::string::npos) target = i;
  if (target == lines.size()) {
    std::printf("[%s] %d \n", __FUNCTION__, __LINE__);
    return -1;
  }
  lines[target] = newLine;
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    // The last line gets a line feed only if it had one before.
    if (i + 1 < lines.size() || lastHasLf) text += '\n';
  }
  if (!WriteAtomic(host, text)) {
    std::printf("[%s] %d \n", __FUNCTION__, __LINE__);
    return -1;
  }
  return 0;
}

// Stores the table key, the spelling that SYSM_InitProductModel compares against at the next
// start. A model without a row fails before the file is touched.
u32 SYSM_SetModelToHwinf(u32 model) {
  const u32 kFail = static_cast<u32>(-1);
  const SYSM_S_MODEL_KEYWORD* row = FindRow(model);
  if (!row) {
    std::printf("[%s %d] \n", __FUNCTION__, __LINE__);
    return kFail;
  }
  std::string line = std::string(kModelKey) + row->pcKey;
  if (SYSM_ChangeCfg("/usr/cfg", kHwinfPattern, kModelKey, line.c_str()) != 0) {
    std::printf("[%s %d] \n", __FUNCTION__, __LINE__);
    return kFail;
  }
  return 0;
}

// Recognises a short list of names without looking at the product table, ignoring case. *model is
// written only when the result is 0.
u32 SYSM_GetOldModel(u32* model) {
  char value[256] = {0};
  if (SYSM_GetValueByKeyWord(value, kModelKey) != 0) {
    std::printf("[%s %d] Get CamModel Fail \n", __FUNCTION__, __LINE__);
    return 1;
  }
  if (value[0] == '\0' || !model) return 1;
  if (strcasecmp(value, "Zolva Lumo6P") == 0) {
    *model = SYSM_MODEL_LUMO6P;
  } else if (strcasecmp(value, "Zolva Lumo6P_Wayloom") == 0 || strcasecmp(value, "Wayloom_recKEEN") == 0) {
    *model = SYSM_MODEL_LUMO6P_WAYLOOM;
  } else if (strcasecmp(value, "Zolva Tarn2") == 0) {
    *model = SYSM_MODEL_TARN2;
  } else {
    return 1;
  }
  return 0;
}

// Tries the table keys first, then the older names, then a fixed default, and returns 0 in each
// case. The default is therefore not visible in the result, only in g_ProductModel and the printed
// lines.
u32 SYSM_InitProductModel() {
  char value[256] = {0};
  // Set before the model is chosen, as the function returns from several places below. Only the
  // exact value "1" sets the bit; a missing key or another value clears it.
  s_extraModules = SYSM_GetValueByKeyWord(value, kBackupStorageKey) == 0 && std::strcmp(value, "1") == 0
                       ? 1u << SYSM_MODULE_BACKUP_STORAGE
                       : 0u;
  value[0] = '\0';
  if (SYSM_GetValueByKeyWord(value, kModelKey) != 0) {
    std::printf("[%s %d] Get CamModel Fail \n", __FUNCTION__, __LINE__);
  } else {
    std::printf("%s cammodel %s, len:%d \n", __FUNCTION__, value, static_cast<int>(std::strlen(value)));
    for (const SYSM_S_MODEL_KEYWORD& r : m_astModelKeyWordTable) {
      // Whole names are compared, ignoring case, so "Zolva Tarn2" does not match the row "Zolva
      // Tarn2S".
      if (strcasecmp(value, r.pcKey) != 0) continue;
      g_ProductModel = r.ulModel;
      PrintModules("Module 1:", r.ulModules);
      std::printf("[%s %d] g_ProductModel (%d) support (%#x)\n", __FUNCTION__, __LINE__,
                  static_cast<int>(r.ulModel), r.ulModules);
      return 0;
    }
  }
  u32 old = 0;
  if (SYSM_GetOldModel(&old) != 0) {
    // The default is not written to the file, so the next start goes through the same search
    // again. Its row is used without a null test, so this model must stay in the table.
    g_ProductModel = SYSM_MODEL_TARN2S_LITE;
    const SYSM_S_MODEL_KEYWORD* row = FindRow(g_ProductModel);
    PrintModules("Module :", row->ulModules);
    std::printf("[%s %d] g_ProductModel (%d) (%s)\n", __FUNCTION__, __LINE__, static_cast<int>(g_ProductModel),
                row->pcKey);
    return 0;
  }
  g_ProductModel = old;
  const SYSM_S_MODEL_KEYWORD* row = FindRow(old);
  PrintModules("Module :", row ? row->ulModules : 0);
  std::printf("[%s %d] g_ProductModel (%d) \n", __FUNCTION__, __LINE__, static_cast<int>(old));
  // Rewrites the old name as the table key, so that later starts match in the loop above. A failed
  // write is only reported, since the model is already set for this run.
  if (SYSM_SetModelToHwinf(old) != 0)
    std::printf("[%s %d] SetModelToHwinf (%d) error \n", __FUNCTION__, __LINE__, static_cast<int>(old));
  return 0;
}

u32 SYSM_LoadHardwareInfo() {
  char path[128];
  if (SYSM_FindHWInfFile(kHwinfPattern, "", path) != 0) {
    std::printf("[%s] Error: cannot find file %s !\n", __FUNCTION__, kHwinfPattern);
    return 1;
  }
  std::printf("[%s]: Load File(%s) success\n", __FUNCTION__, path);
  const std::string host = BOARD_Path(path);
  u32 size = get_file_size(host.c_str());
  // At most 1023 bytes fit, because the zero-filled buffer of 1024 needs its last byte as
  // terminator for the string searches below.
  if (size < 1 || size > 1023) {
    std::printf("[%s] Error: pFilePath(%s)version file size is %d !\n", __FUNCTION__, path, static_cast<int>(size));
    return 1;
  }
  FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) {
    std::printf("[%s] Error: open version file fail !\n", __FUNCTION__);
    return 1;
  }
  char text[1024] = {0};
  size_t got = std::fread(text, 1, size, f);
  std::fclose(f);
  if (got != size) {
    std::printf("[%s] Error: fread version file fail !\n", __FUNCTION__);
    return 1;
  }

  const DATM_S_PROVIDER_ENTRY* rows = DATM_GetProviderTable();
  const u32 count = DATM_GetProviderNum();
  for (u32 k = 0; k < count; ++k) {
    const DATM_S_PROVIDER_ENTRY& row = rows[k];
    // Takes part only if the parameter key contains "hwinf", has at least 6 characters and has an
    // address to write to. The first 6 characters are then skipped: a key "hwinf.date" is searched
    // as "date=".
    if (!std::strstr(row.szKey, "hwinf") || std::strlen(row.szKey) < 6 || !row.pvAddress) continue;
    char search[40];
    // At most 31 characters of the key, the equals sign and the terminator make 33 bytes, which
    // fits in the 40.
    std::snprintf(search, sizeof search, "%.31s=", row.szKey + 6);
    // The key must begin a line ("date=" is not "update=").
    const char* hit = nullptr;
    for (const char* p = text; (p = std::strstr(p, search)) != nullptr; ++p) {
      // The start of the text is tested first, so p[-1] is not read in front of the buffer. In
      // "update=1\ndate=2" the first hit follows a 'p' and is passed over, and the second follows
      // a line feed and is taken.
      if (p == text || p[-1] == '\n') {
        hit = p;
        break;
      }
    }
    if (!hit) {
      std::printf("[%s] k:%d cannot find %s hwinf file!\n", __FUNCTION__, static_cast<int>(k), search);
      continue;
    }
    const char* value = hit + std::strlen(search);
    const char* lf = std::strchr(value, '\n');
    // The line feed marks the end of the value, so a value counts only when its line has one.
    if (!lf) continue;
    std::string v(value, static_cast<size_t>(lf - value));
    if (row.ulType == DATM_TYPE_UINT32 || row.ulType == DATM_TYPE_INT32) {
      if (v.size() >= 32) continue;
      u32 number = LeadingNumber(v.c_str());
      // Signed and unsigned parameters share this copy of four bytes, as LeadingNumber already
      // holds the bit pattern of a negative number.
      std::memcpy(row.pvAddress, &number, sizeof number);
      std::printf("[%s] k:%d *((UINT32*)pstData->pvAdress):%d \n", __FUNCTION__, static_cast<int>(k),
                  static_cast<int>(number));
    } else if (row.ulType == DATM_TYPE_STRING) {
      // A value that would not fit with its terminator is skipped whole, and the parameter keeps
      // what it had.
      if (v.size() >= row.ulSize) continue;
      std::memcpy(row.pvAddress, v.c_str(), v.size() + 1);
      std::printf("[%s] k:%d pstData->pvAdress:%s \n", __FUNCTION__, static_cast<int>(k),
                  static_cast<const char*>(row.pvAddress));
    }
  }
  // Reached only when the file was read completely; the early returns above leave g_ProductModel
  // as it was.
  SYSM_InitProductModel();
  std::printf("[%s] Load %s config success...\n", __FUNCTION__, "hwinf");
  return 0;
}
