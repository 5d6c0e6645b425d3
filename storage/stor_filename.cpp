// File-name rules: the build table, the match table, the parser and the
// name converters (see stor_filename.h).
#include "storage/stor_filename.h"

#include <cstdio>
#include <cstring>

#include "shell/trace.h"

// Builds, recognises and converts card file names from two constant tables that share the file
// type as row index. FN_CreateFileName walks a build row and checks each field it uses;
// FN_ExtractFileInfoByName splits a name into tokens and tries the match rows until one fits. The
// converters don't consult the tables: they cut the end off a name or rearrange its tokens,
// relying on the caller's type or the token count. Results go to caller buffers through Format,
// which reports a name that doesn't fit. The trace level here is the only variable shared between
// calls.
u8 g_ucFnTraceLevel = TRACE_LEVEL_ERROR;

namespace {

// Build table. A prefix or suffix literal carries its own "_"; a variable
// appends its field and "_"; the extension is written over the last "_".
#define NA {0, ""}
// Literals must fit szLiteral, which leaves 7 characters beside the terminator.
#define NL(x) {1, x}
#define NV {2, ""}
// Indexed directly by enFileType, so rows must stay in enum order. A change to a row's pattern
// needs the same change in m_astFileMatchTbl, or built names stop being recognised.
const FN_S_NAME_RULE m_astFileNameTbl[FN_E_FILE_TYPE_NUM] = {
    {{NA, NV, NA, NA, NL("T_"), NL(".mp4")}},          // 0  {1}_T.mp4
    {{NL("B_"), NV, NA, NA, NL("T_"), NL(".mp4")}},    // 1  B_{1}_T.mp4
    {{NL("F_"), NV, NA, NA, NL("T_"), NL(".mp4")}},    // 2  F_{1}_T.mp4
    {{NL("F_"), NV, NA, NA, NL("D_"), NL(".mp4")}},    // 3  F_{1}_D.mp4
    {{NA, NV, NV, NA, NL("T_"), NL(".jpg")}},          // 4  {1}_{2}_T.jpg
    {{NL("T_"), NV, NV, NA, NL("T_"), NL(".jpg")}},    // 5  T_{1}_{2}_T.jpg
    {{NA, NV, NA, NA, NL("T_"), NL(".tar")}},          // 6  {1}_T.tar
    {{NA, NV, NA, NV, NL("T_"), NL(".gpx")}},          // 7  {1}_{3}_T.gpx
    {{NA, NV, NA, NV, NL("T_"), NL(".git")}},          // 8  {1}_{3}_T.git
    {{NA, NV, NA, NV, NL("T_"), NL(".txt")}},          // 9  {1}_{3}_T.txt
    {{NA, NV, NA, NV, NA, NL(".mp4")}},                // 10 {1}_{3}.mp4
    {{NA, NV, NA, NV, NL("A_"), NL(".mp4")}},          // 11 {1}_{3}_A.mp4
    {{NL("B_"), NV, NA, NV, NA, NL(".mp4")}},          // 12 B_{1}_{3}.mp4
    {{NL("B_"), NV, NA, NV, NL("A_"), NL(".mp4")}},    // 13 B_{1}_{3}_A.mp4
    {{NL("F_"), NV, NA, NV, NA, NL(".mp4")}},          // 14 F_{1}_{3}.mp4
    {{NL("F_"), NV, NA, NV, NL("A_"), NL(".mp4")}},    // 15 F_{1}_{3}_A.mp4
    {{NA, NV, NA, NA, NA, NL(".tar")}},                // 16 {1}.tar
    {{NA, NV, NA, NA, NL("A_"), NL(".tar")}},          // 17 {1}_A.tar
    {{NL("N_"), NV, NV, NA, NL("L_"), NL(".jpg")}},    // 18 N_{1}_{2}_L.jpg
    {{NL("N_"), NV, NV, NA, NL("X_"), NL(".jpg")}},    // 19
    {{NL("N_"), NV, NV, NA, NL("D_"), NL(".jpg")}},    // 20
    {{NL("R_"), NV, NV, NA, NL("L_"), NL(".jpg")}},    // 21
    {{NL("R_"), NV, NV, NA, NL("X_"), NL(".jpg")}},    // 22
    {{NL("R_"), NV, NV, NA, NL("D_"), NL(".jpg")}},    // 23
    {{NL("N_"), NV, NV, NA, NL("T_"), NL(".jpg")}},    // 24
    {{NL("R_"), NV, NV, NA, NL("T_"), NL(".jpg")}},    // 25
    {{NL("G_"), NV, NV, NA, NL("X_"), NL(".jpg")}},    // 26
    {{NL("G_"), NV, NV, NA, NL("D_"), NL(".jpg")}},    // 27
    {{NL("G_"), NV, NV, NA, NL("L_"), NL(".jpg")}},    // 28
    {{NL("U_"), NV, NV, NA, NL("X_"), NL(".jpg")}},    // 29
    {{NL("U_"), NV, NV, NA, NL("D_"), NL(".jpg")}},    // 30
    {{NL("U_"), NV, NV, NA, NL("L_"), NL(".jpg")}},    // 31
    {{NL("G_"), NV, NV, NA, NL("T_"), NL(".jpg")}},    // 32
    {{NL("U_"), NV, NV, NA, NL("T_"), NL(".jpg")}},    // 33
    {{NL("N_"), NV, NV, NV, NA, NL(".mp4")}},          // 34 N_{1}_{2}_{3}.mp4
    {{NL("N_"), NV, NV, NV, NL("T_"), NL(".jpg")}},    // 35 N_{1}_{2}_{3}_T.jpg
    {{NL("R_"), NV, NV, NV, NA, NL(".mp4")}},          // 36
    {{NL("R_"), NV, NV, NV, NL("T_"), NL(".jpg")}},    // 37
    {{NL("G_"), NV, NV, NV, NA, NL(".mp4")}},          // 38
    {{NL("G_"), NV, NV, NV, NL("T_"), NL(".jpg")}},    // 39
    {{NL("U_"), NV, NV, NV, NA, NL(".mp4")}},          // 40
    {{NL("U_"), NV, NV, NV, NL("T_"), NL(".jpg")}},    // 41
    {{NA, NV, NA, NV, NA, NL(".gpx")}},                // 42 {1}_{3}.gpx
    {{NA, NV, NA, NV, NA, NL(".git")}},                // 43 {1}_{3}.git
    {{NA, NV, NA, NV, NL("D_"), NL(".gpx")}},          // 44 {1}_{3}_D.gpx
    {{NL("S_"), NV, NA, NV, NV, NL(".mp4")}},          // 45 S_{1}_{3}_{4}.mp4
    {{NL("Q_"), NV, NA, NV, NV, NL(".mp4")}},          // 46 Q_{1}_{3}_{4}.mp4
    {{NA, NV, NA, NV, NA, NL(".txt")}},                // 47 {1}_{3}.txt
};
#undef NA
#undef NL
#undef NV

// Match table, same order: literals without separators.
#define MA {-1, ""}
// sizeof counts the terminator, so "mp4" gets length 3. An empty literal would get 0 and be taken
// for a number slot.
#define ML(x) {(i32)sizeof(x) - 1, x}
// 14 is both the time's length and its marker; no literal can collide with it, because szLiteral
// holds at most 7 characters.
#define MT {14, ""}
#define MN {0, ""}
// The leading figure must equal the number of slots in the row that are not MA. The parser
// compares it with the token count first and then takes one token per present slot without another
// bounds check.
const FN_S_MATCH_RULE m_astFileMatchTbl[FN_E_FILE_TYPE_NUM] = {
    {3, {MA, MT, MA, MA, ML("T"), ML("mp4")}},       // 0
    {4, {ML("B"), MT, MA, MA, ML("T"), ML("mp4")}},  // 1
    {4, {ML("F"), MT, MA, MA, ML("T"), ML("mp4")}},  // 2
    {4, {ML("F"), MT, MA, MA, ML("D"), ML("mp4")}},  // 3
    {4, {MA, MT, MN, MA, ML("T"), ML("jpg")}},       // 4
    {5, {ML("T"), MT, MN, MA, ML("T"), ML("jpg")}},  // 5
    {3, {MA, MT, MA, MA, ML("T"), ML("tar")}},       // 6
    {4, {MA, MT, MA, MN, ML("T"), ML("gpx")}},       // 7
    {4, {MA, MT, MA, MN, ML("T"), ML("git")}},       // 8
    {4, {MA, MT, MA, MN, ML("T"), ML("txt")}},       // 9
    {3, {MA, MT, MA, MN, MA, ML("mp4")}},            // 10
    {4, {MA, MT, MA, MN, ML("A"), ML("mp4")}},       // 11
    {4, {ML("B"), MT, MA, MN, MA, ML("mp4")}},       // 12
    {5, {ML("B"), MT, MA, MN, ML("A"), ML("mp4")}},  // 13
    {4, {ML("F"), MT, MA, MN, MA, ML("mp4")}},       // 14
    {5, {ML("F"), MT, MA, MN, ML("A"), ML("mp4")}},  // 15
    {2, {MA, MT, MA, MA, MA, ML("tar")}},            // 16
    {3, {MA, MT, MA, MA, ML("A"), ML("tar")}},       // 17
    {5, {ML("N"), MT, MN, MA, ML("L"), ML("jpg")}},  // 18
    {5, {ML("N"), MT, MN, MA, ML("X"), ML("jpg")}},  // 19
    {5, {ML("N"), MT, MN, MA, ML("D"), ML("jpg")}},  // 20
    {5, {ML("R"), MT, MN, MA, ML("L"), ML("jpg")}},  // 21
    {5, {ML("R"), MT, MN, MA, ML("X"), ML("jpg")}},  // 22
    {5, {ML("R"), MT, MN, MA, ML("D"), ML("jpg")}},  // 23
    {5, {ML("N"), MT, MN, MA, ML("T"), ML("jpg")}},  // 24
    {5, {ML("R"), MT, MN, MA, ML("T"), ML("jpg")}},  // 25
    {5, {ML("G"), MT, MN, MA, ML("X"), ML("jpg")}},  // 26
    {5, {ML("G"), MT, MN, MA, ML("D"), ML("jpg")}},  // 27
    {5, {ML("G"), MT, MN, MA, ML("L"), ML("jpg")}},  // 28
    {5, {ML("U"), MT, MN, MA, ML("X"), ML("jpg")}},  // 29
    {5, {ML("U"), MT, MN, MA, ML("D"), ML("jpg")}},  // 30
    {5, {ML("U"), MT, MN, MA, ML("L"), ML("jpg")}},  // 31
    {5, {ML("G"), MT, MN, MA, ML("T"), ML("jpg")}},  // 32
    {5, {ML("U"), MT, MN, MA, ML("T"), ML("jpg")}},  // 33
    {5, {ML("N"), MT, MN, MN, MA, ML("mp4")}},       // 34
    {6, {ML("N"), MT, MN, MN, ML("T"), ML("jpg")}},  // 35
    {5, {ML("R"), MT, MN, MN, MA, ML("mp4")}},       // 36
    {6, {ML("R"), MT, MN, MN, ML("T"), ML("jpg")}},  // 37
    {5, {ML("G"), MT, MN, MN, MA, ML("mp4")}},       // 38
    {6, {ML("G"), MT, MN, MN, ML("T"), ML("jpg")}},  // 39
    {5, {ML("U"), MT, MN, MN, MA, ML("mp4")}},       // 40
    {6, {ML("U"), MT, MN, MN, ML("T"), ML("jpg")}},  // 41
    {3, {MA, MT, MA, MN, MA, ML("gpx")}},            // 42
    {3, {MA, MT, MA, MN, MA, ML("git")}},            // 43
    {4, {MA, MT, MA, MN, ML("D"), ML("gpx")}},       // 44
    {5, {ML("S"), MT, MA, MN, MN, ML("mp4")}},       // 45
    {5, {ML("Q"), MT, MA, MN, MN, ML("mp4")}},       // 46
    {3, {MA, MT, MA, MN, MA, ML("txt")}},            // 47
};
#undef MA
#undef ML
#undef MT
#undef MN

const u32 kTimeLen = 14;

// Zero length is refused, so an empty token, as left by two adjacent separators, is neither a
// number nor a time.
bool IsDigits(const char* s, size_t n) {
  if (n == 0) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return true;
}

// A number token: digits with an optional leading "-".
bool IsNumber(const char* s) {
  // Only one sign is skipped; a lone "-" leaves nothing for IsDigits and fails.
  if (*s == '-') {
    ++s;
  }
  return IsDigits(s, std::strlen(s));
}

// Checks the shape only, not whether the digits form a real date. The length test comes first so
// that IsDigits stays inside the string.
bool IsTime(const char* s) { return std::strlen(s) == kTimeLen && IsDigits(s, kTimeLen); }

// The slot is the zero-based index into astSlot, which for slots 1 to 4 equals the field number.
// Slot 0 is a prefix and must not be passed, since everything outside 1 to 3 falls through to
// szRate.
const char* Field(const FN_S_FILE_INFO* info, u32 slot) {
  switch (slot) {
    case 1: return info->szTime;
    case 2: return info->szOffset;
    case 3: return info->szLength;
    default: return info->szRate;
  }
}

// Dropping the const is legal here because the caller passed a writable info; it lets reading and
// writing share one slot mapping.
char* FieldOut(FN_S_FILE_INFO* info, u32 slot) { return const_cast<char*>(Field(info, slot)); }

// snprintf into a name buffer; -1 when it does not fit.
template <typename... A>
i32 Format(char* out, const char* fmt, A... args) {
  // snprintf returns the length the full text needs, so 63 is the longest that fits and 64 already
  // means truncation. On -1 the buffer may hold the cut text. out must not overlap a string among
  // the arguments, as snprintf does not allow that.
  const int n = std::snprintf(out, FN_NAME_LEN, fmt, args...);
  return (n < 0 || n >= (int)FN_NAME_LEN) ? -1 : 0;
}

// Copies the name without its last n characters plus a new ending.
i32 ReplaceTail(const char* name, size_t cut, const char* ending, char* out) {
  const size_t len = std::strlen(name);
  // Without this test len - cut would wrap around, as both are unsigned.
  if (len < cut) {
    return -1;
  }
  return Format(out, "%.*s%s", (int)(len - cut), name, ending);
}

// Tells a four-token name that opens with a prefix, B_{1}_{3}.mp4, from one that opens with the
// time, {1}_{3}_A.mp4.
bool StartsBF(const char* name) { return name[0] == 'B' || name[0] == 'F'; }

}  // namespace

// Assembles the name in a local buffer, so pszOut is untouched when a field is refused.
i32 FN_CreateFileName(const FN_S_FILE_INFO* pstInfo, char* pszOut) {
  if (pstInfo == nullptr || pszOut == nullptr || pstInfo->enFileType >= FN_E_FILE_TYPE_NUM) {
    return -1;
  }
  const FN_S_NAME_RULE& rule = m_astFileNameTbl[pstInfo->enFileType];
  // Accepted fields have at most 15 characters, so the longest pattern, N_{1}_{2}_{3}_T.jpg,
  // reaches 54. used therefore stays below the buffer size and the subtraction in the snprintf
  // calls cannot wrap.
  char out[FN_NAME_LEN * 2] = "";
  size_t used = 0;
  for (u32 s = 0; s < 6; ++s) {
    const FN_S_NAME_SLOT& slot = rule.astSlot[s];
    if (slot.enKind == 1) {
      // With a 14-digit time and length 60, the text so far is "{1}_60_", 18 characters; stepping
      // back to 17 lets ".mp4" replace the last "_" and gives {1}_60.mp4.
      if (slot.szLiteral[0] == '.' && used > 0) {
        --used;  // over the "_" that ends the previous slot
      }
      used += (size_t)std::snprintf(out + used, sizeof(out) - used, "%s", slot.szLiteral);
    } else if (slot.enKind == 2) {
      const char* f = Field(pstInfo, s);
      // Every built name must parse again: only the pattern's digits.
      if (std::strlen(f) >= FN_FIELD_LEN || (s == 1 ? !IsTime(f) : !IsNumber(f))) {
        return -1;
      }
      used += (size_t)std::snprintf(out + used, sizeof(out) - used, "%s_", f);
    }
  }
  return Format(pszOut, "%s", out);
}

// The separators themselves are not reported. After -1 the count is unset and the token array may
// be partly filled, so neither may be used.
i32 FN_SplitFileName(const char* pszName, char aszTokens[FN_MAX_TOKENS][FN_TOKEN_LEN], u32* pulCount) {
  if (pszName == nullptr || aszTokens == nullptr || pulCount == nullptr) {
    return -1;
  }
  u32 count = 0;
  size_t len = 0;
  for (const char* c = pszName;; ++c) {
    if (*c == '_' || *c == '.' || *c == '\0') {
      aszTokens[count][len] = '\0';
      ++count;
      len = 0;
      if (*c == '\0') {
        break;
      }
      // The end of the string is tested before this, so a name of exactly six tokens passes; only
      // a separator after the sixth fails.
      if (count >= FN_MAX_TOKENS) {
        return -1;
      }
      continue;
    }
    // Keeps one place for the terminator, so a sixteenth character in a token is refused instead
    // of cut.
    if (len + 1 >= FN_TOKEN_LEN) {
      return -1;
    }
    aszTokens[count][len++] = *c;
  }
  *pulCount = count;
  return 0;
}

// Writes *pstInfo only after a whole row has matched, so a failed call leaves the caller's
// structure as it was.
i32 FN_ExtractFileInfoByName(const char* pszName, FN_S_FILE_INFO* pstInfo) {
  if (pszName == nullptr || pstInfo == nullptr) {
    return -1;
  }
  char tok[FN_MAX_TOKENS][FN_TOKEN_LEN];
  u32 count = 0;
  if (std::strlen(pszName) < FN_NAME_LEN && FN_SplitFileName(pszName, tok, &count) == 0) {
    for (u32 type = 0; type < FN_E_FILE_TYPE_NUM; ++type) {
      const FN_S_MATCH_RULE& rule = m_astFileMatchTbl[type];
      if (rule.ulTokens != count) {
        continue;
      }
      FN_S_FILE_INFO info;
      // Cleared for each candidate row, so that fields from a row that failed halfway don't leak
      // into the next one and unused fields come back empty.
      std::memset(&info, 0, sizeof(info));
      u32 t = 0;
      bool ok = true;
      for (u32 s = 0; s < 6 && ok; ++s) {
        const FN_S_MATCH_SLOT& slot = rule.astSlot[s];
        if (slot.slLength < 0) {
          continue;
        }
        // t advances only for present slots while s counts all six. For {1}_{3}_A.mp4 (row 11),
        // tokens 0 to 3 meet slots 1, 3, 4 and 5.
        const char* token = tok[t++];
        if (slot.slLength == 0) {
          ok = IsNumber(token);
        } else if (slot.slLength == (i32)kTimeLen) {
          ok = IsTime(token);
        } else {
          ok = std::strcmp(token, slot.szLiteral) == 0;
        }
        // Slot 4 holds either field 4 or a suffix literal, so the slot number alone is not enough:
        // the "A" of a rear video must not land in szRate. Tokens have at most 15 characters and
        // fit the field whole.
        if (ok && s >= 1 && s <= 4 && (slot.slLength == 0 || slot.slLength == (i32)kTimeLen)) {
          std::snprintf(FieldOut(&info, s), FN_FIELD_LEN, "%s", token);
        }
      }
      if (ok) {
        info.enFileType = type;
        *pstInfo = info;
        return 0;
      }
    }
  }
  if (g_ucFnTraceLevel >= TRACE_LEVEL_ERROR) {
    TracePrintf("[%s][%d] extract file(%s) fail!\n", __FUNCTION__, __LINE__, pszName);
  }
  return -1;
}

// Apart from null arguments this returns 0 always; callers must look for an empty pszOut to learn
// that there is no related name. A name that doesn't fit is also turned into an empty one.
i32 FN_TranInfoToRelatedName(const FN_S_FILE_INFO* pstInfo, char* pszOut) {
  if (pstInfo == nullptr || pszOut == nullptr) {
    return -1;
  }
  pszOut[0] = '\0';
  const char* prefix = nullptr;
  switch (pstInfo->enFileType) {
    case FN_E_PIC_N_L: case FN_E_PIC_N_D: prefix = "N"; break;
    case FN_E_PIC_R_L: case FN_E_PIC_R_D: prefix = "R"; break;
    case FN_E_PIC_G_D: case FN_E_PIC_G_L: prefix = "G"; break;
    case FN_E_PIC_U_D: case FN_E_PIC_U_L: prefix = "U"; break;
    case FN_E_CLIP_N: case FN_E_CLIP_G:
      // N and G clips point to the front video, R and U clips to the rear one with "_A". The
      // length is left out, which is the form FN_TranFileNameToNodeName produces.
      return Format(pszOut, "%s.mp4", pstInfo->szTime) == 0 ? 0 : (pszOut[0] = '\0', 0);
    case FN_E_CLIP_R: case FN_E_CLIP_U:
      return Format(pszOut, "%s_A.mp4", pstInfo->szTime) == 0 ? 0 : (pszOut[0] = '\0', 0);
    default:
      return 0;
  }
  // Photo patterns carry no length, so a parsed photo always takes "10": N_{1}_0005_L.jpg relates
  // to N_{1}_0005_10.mp4. A caller can set szLength to name a different clip length.
  const char* len = pstInfo->szLength[0] != '\0' ? pstInfo->szLength : "10";
  if (Format(pszOut, "%s_%s_%s_%s.mp4", prefix, pstInfo->szTime, pstInfo->szOffset, len) != 0) {
    pszOut[0] = '\0';
  }
  return 0;
}

// Trusts enType and does not compare it with the name; a wrong type cuts the wrong number of
// characters.
i32 FN_TranFileNameToThumb(u32 enType, const char* pszName, char* pszOut) {
  if (pszName == nullptr || pszOut == nullptr || std::strlen(pszName) < 16) {
    return -1;
  }
  switch (enType) {
    case FN_E_CLIP_N: case FN_E_CLIP_R: case FN_E_CLIP_G: case FN_E_CLIP_U:
      // Only ".mp4" goes, so the length stays: N_{1}_0005_10.mp4 becomes N_{1}_0005_10_T.jpg.
      return ReplaceTail(pszName, 4, "_T.jpg", pszOut);
    default:
      break;
  }
  // Two ranges, because types 24 and 25 between them are thumbnails themselves. The six characters
  // cut are the suffix and extension, such as "_L.jpg". The test depends on the enum's numbering.
  if ((enType >= FN_E_PIC_N_L && enType <= FN_E_PIC_R_D) || (enType >= FN_E_PIC_G_X && enType <= FN_E_PIC_U_L)) {
    return ReplaceTail(pszName, 6, "_T.jpg", pszOut);
  }
  return -1;
}

i32 FN_TranFileNameToTar(const char* pszName, char* pszOut) {
  if (pszName == nullptr || pszOut == nullptr) {
    return -1;
  }
  const bool lapse = pszName[0] == 'S' || pszName[0] == 'Q';
  // Skips "S_" or "Q_" so that the 14 characters copied below begin at the time.
  const size_t start = lapse ? 2 : 0;
  if (std::strlen(pszName) < start + kTimeLen) {
    return -1;
  }
  // Time-lapse names have no "A" suffix, so the rear one is known by its "Q": Q_{1}_60_30.mp4
  // gives {1}_A.tar.
  const bool rear = std::strstr(pszName, "A.mp4") != nullptr || pszName[0] == 'Q';
  return Format(pszOut, "%.14s%s", pszName + start, rear ? "_A.tar" : ".tar");
}

i32 FN_TranFileNameToDByType(u32 enType, const char* pszName, char* pszOut) {
  if (pszName == nullptr || pszOut == nullptr) {
    return -1;
  }
  switch (enType) {
    case FN_E_PIC_N_L: case FN_E_PIC_N_X: case FN_E_PIC_R_L: case FN_E_PIC_R_X:
    case FN_E_PIC_G_X: case FN_E_PIC_G_L: case FN_E_PIC_U_X: case FN_E_PIC_U_L:
      // Cuts the letter and extension but keeps the "_" before them. Types that are already D, and
      // thumbnails, end in -1.
      return ReplaceTail(pszName, 5, "D.jpg", pszOut);
    case FN_E_GPX:
      return ReplaceTail(pszName, 4, "_D.gpx", pszOut);
    default:
      return -1;
  }
}

i32 FN_TranFileNameToD(const char* pszName, char* pszOut) {
  if (pszName == nullptr || pszOut == nullptr) {
    return -1;
  }
  const size_t len = std::strlen(pszName);
  if (len < 5) {
    return -1;
  }
  // Treats the last four characters as the extension without checking them: {1}_60.gpx becomes
  // {1}_60_D.gpx.
  return Format(pszOut, "%.*s_D%s", (int)(len - 4), pszName, pszName + len - 4);
}

i32 FN_TranFileNameToX(const char* pszName, char* pszOut) {
  if (pszName == nullptr || pszOut == nullptr || std::strlen(pszName) < 5) {
    return -1;
  }
  return ReplaceTail(pszName, 5, "X.jpg", pszOut);
}

// Goes by token count alone and checks neither digits nor type, so the caller must pass a video
// name.
i32 FN_TranFileNameToNodeName(const char* pszName, char* pszOut) {
  char t[FN_MAX_TOKENS][FN_TOKEN_LEN];
  u32 n = 0;
  if (pszName == nullptr || pszOut == nullptr || FN_SplitFileName(pszName, t, &n) != 0) {
    return -1;
  }
  switch (n) {
    case 3:
      return Format(pszOut, "%s.%s", t[0], t[2]);
    case 4:
      // The length is token 2 after a prefix but token 1 without one: B_{1}_60.mp4 gives
      // B_{1}.mp4, and {1}_60_A.mp4 gives {1}_A.mp4.
      return StartsBF(pszName) ? Format(pszOut, "%s_%s.%s", t[0], t[1], t[3])
                               : Format(pszOut, "%s_%s.%s", t[0], t[2], t[3]);
    case 5:
      // Covers B_{1}_60_A.mp4 and also time-lapse, where S_{1}_60_30.mp4 keeps its rate as
      // S_{1}_30.mp4.
      return Format(pszOut, "%s_%s_%s.%s", t[0], t[1], t[3], t[4]);
    default:
      return -1;
  }
}

// The output comes first here, unlike in the other converters. The length is written without
// padding, so a name whose length had leading zeros does not come back identical.
i32 FN_TranNodeNameToFileName(char* pszOut, const char* pszName, u32 ulLength) {
  char t[FN_MAX_TOKENS][FN_TOKEN_LEN];
  u32 n = 0;
  if (pszName == nullptr || pszOut == nullptr || FN_SplitFileName(pszName, t, &n) != 0) {
    return -1;
  }
  switch (n) {
    case 2:
      return Format(pszOut, "%s_%u.%s", t[0], ulLength, t[1]);
    case 3:
      return StartsBF(pszName) ? Format(pszOut, "%s_%s_%u.%s", t[0], t[1], ulLength, t[2])
                               : Format(pszOut, "%s_%u_%s.%s", t[0], ulLength, t[1], t[2]);
    case 4:
      // Puts the length after the time in third place, for B_{1}_A.mp4 as well as for
      // S_{1}_30.mp4.
      return Format(pszOut, "%s_%s_%u_%s.%s", t[0], t[1], ulLength, t[2], t[3]);
    default:
      return -1;
  }
}

// Splitting gives at least one token, so rows that use only t[0] need no count check. Event clips
// and types that are already placeholders have no row and return -1.
i32 FN_TranFileNameToTmp(u32 enType, const char* pszName, char* pszOut) {
  char t[FN_MAX_TOKENS][FN_TOKEN_LEN];
  u32 n = 0;
  if (pszName == nullptr || pszOut == nullptr || FN_SplitFileName(pszName, t, &n) != 0) {
    return -1;
  }
  // The tokens a row reads must exist.
  auto need = [&](u32 k) { return n >= k; };
  switch (enType) {
    case FN_E_VIDEO: case FN_E_VIDEO_REAR:
      return Format(pszOut, "%s_T.mp4", t[0]);
    case FN_E_BACKUP: case FN_E_BACKUP_REAR: case FN_E_F_BACKUP:
      return need(2) ? Format(pszOut, "%s_%s_T.mp4", t[0], t[1]) : -1;
    case FN_E_F_BACKUP_REAR:
      // The rear backup is marked "D" instead of "T", which keeps its placeholder apart from the
      // front one of the same time.
      return need(2) ? Format(pszOut, "%s_%s_D.mp4", t[0], t[1]) : -1;
    case FN_E_TAR: case FN_E_TAR_REAR:
      return Format(pszOut, "%s_T.tar", t[0]);
    case FN_E_THUMB_N: case FN_E_THUMB_R: case FN_E_THUMB_G: case FN_E_THUMB_U:
      // Only the first letter changes, since the name already ends in "_T.jpg": N_{1}_0005_T.jpg
      // becomes T_{1}_0005_T.jpg.
      return pszName[0] != '\0' ? Format(pszOut, "T%s", pszName + 1) : -1;
    case FN_E_CLIP_N_THUMB: case FN_E_CLIP_R_THUMB: case FN_E_CLIP_G_THUMB: case FN_E_CLIP_U_THUMB:
      // Drops the clip length in token 3, so clip and photo thumbnails end up with the same
      // placeholder pattern.
      return need(3) ? Format(pszOut, "T_%s_%s_T.jpg", t[1], t[2]) : -1;
    case FN_E_GPX: case FN_E_GIT: case FN_E_SPORT:
      return need(3) ? Format(pszOut, "%s_%s_T.%s", t[0], t[1], t[2]) : -1;
    case FN_E_GPX_D:
      // Token 2 is the "D" here, so the extension is token 3.
      return need(4) ? Format(pszOut, "%s_%s_T.%s", t[0], t[1], t[3]) : -1;
    case FN_E_LAPSE: case FN_E_LAPSE_REAR:
      // Drops the "S" or "Q" and gives the same placeholder form as a loop video.
      return need(2) ? Format(pszOut, "%s_T.mp4", t[1]) : -1;
    default:
      break;
  }
  if ((enType >= FN_E_PIC_N_L && enType <= FN_E_PIC_R_D) || (enType >= FN_E_PIC_G_X && enType <= FN_E_PIC_U_L)) {
    return need(3) ? Format(pszOut, "%s_%s_T.jpg", t[1], t[2]) : -1;
  }
  return -1;
}

namespace {

// The needle may stand anywhere in the name, and case matters. With regularOnly, entries whose
// d_type is anything but DT_REG are dropped.
int Keep(const struct dirent* e, const char* needle, bool regularOnly) {
  if (e == nullptr || (regularOnly && e->d_type != DT_REG)) {
    return 0;
  }
  return std::strstr(e->d_name, needle) != nullptr ? 1 : 0;
}

}  // namespace

int FN_ScanFilterMp4(const struct dirent* pstEntry) { return Keep(pstEntry, ".mp4", true); }
int FN_ScanFilterJpg(const struct dirent* pstEntry) { return Keep(pstEntry, ".jpg", true); }
// Also keeps placeholders such as T_{1}_{2}_T.jpg; FN_ExtractFileInfoByName tells them from real
// thumbnails.
int FN_ScanFilterThumb(const struct dirent* pstEntry) { return Keep(pstEntry, "T.jpg", true); }
int FN_ScanFilterTar(const struct dirent* pstEntry) { return Keep(pstEntry, ".tar", true); }
// This filter and the two below don't look at d_type, so a directory with a matching name is kept
// too.
int FN_ScanFilterGpx(const struct dirent* pstEntry) { return Keep(pstEntry, ".gpx", false); }
int FN_ScanFilterGit(const struct dirent* pstEntry) { return Keep(pstEntry, ".git", false); }
int FN_ScanFilterTxt(const struct dirent* pstEntry) { return Keep(pstEntry, ".txt", false); }
