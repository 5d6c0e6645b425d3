// File-name rules of the card: the 48 file types, how a name is built from
// its fields and recognised again, and the converters that derive one name
// from another (thumbnail, archive, D companion, placeholder, index name).
//
// Every name the recorder keeps on the card encodes its kind and its time;
// nothing else in the system builds or parses these names by hand. The module
// is pure: it works on caller buffers, holds no state and takes no lock.
// Output buffers hold at least FN_NAME_LEN (64) characters.
//
// Names read from the card are accepted only in their exact pattern: time
// tokens are 14 digits and number tokens are digits (an optional leading
// "-"), so a recognised name never holds "/", blanks or shell characters.
#pragma once

#include <dirent.h>

#include "runtime/bsp_types.h"

enum : u32 {
  FN_NAME_LEN = 64,
  FN_FIELD_LEN = 16,
  FN_MAX_TOKENS = 6,
  FN_TOKEN_LEN = 16,  // 15 characters and the terminator
};

// The file types; {1}..{4} are fields 1..4 of FN_S_FILE_INFO.
typedef enum {
  FN_E_TMP_VIDEO = 0,         // {1}_T.mp4        loop-video placeholder
  FN_E_TMP_BACKUP = 1,        // B_{1}_T.mp4      card backup placeholder
  FN_E_TMP_F_BACKUP = 2,      // F_{1}_T.mp4      backup-storage placeholder, front
  FN_E_TMP_F_BACKUP_AUX = 3,  // F_{1}_D.mp4      backup-storage placeholder, rear
  FN_E_TMP_PIC = 4,           // {1}_{2}_T.jpg
  FN_E_TMP_THUMB = 5,         // T_{1}_{2}_T.jpg
  FN_E_TMP_TAR = 6,           // {1}_T.tar
  FN_E_TMP_GPX = 7,           // {1}_{3}_T.gpx
  FN_E_TMP_GIT = 8,           // {1}_{3}_T.git
  FN_E_TMP_SPORT = 9,         // {1}_{3}_T.txt
  FN_E_VIDEO = 10,            // {1}_{3}.mp4      loop video, front
  FN_E_VIDEO_REAR = 11,       // {1}_{3}_A.mp4
  FN_E_BACKUP = 12,           // B_{1}_{3}.mp4
  FN_E_BACKUP_REAR = 13,      // B_{1}_{3}_A.mp4
  FN_E_F_BACKUP = 14,         // F_{1}_{3}.mp4
  FN_E_F_BACKUP_REAR = 15,    // F_{1}_{3}_A.mp4
  FN_E_TAR = 16,              // {1}.tar
  FN_E_TAR_REAR = 17,         // {1}_A.tar
  FN_E_PIC_N_L = 18,          // N_{1}_{2}_L.jpg
  FN_E_PIC_N_X = 19,          // N_{1}_{2}_X.jpg
  FN_E_PIC_N_D = 20,          // N_{1}_{2}_D.jpg
  FN_E_PIC_R_L = 21,          // R_{1}_{2}_L.jpg
  FN_E_PIC_R_X = 22,          // R_{1}_{2}_X.jpg
  FN_E_PIC_R_D = 23,          // R_{1}_{2}_D.jpg
  FN_E_THUMB_N = 24,          // N_{1}_{2}_T.jpg
  FN_E_THUMB_R = 25,          // R_{1}_{2}_T.jpg
  FN_E_PIC_G_X = 26,          // G_{1}_{2}_X.jpg
  FN_E_PIC_G_D = 27,          // G_{1}_{2}_D.jpg
  FN_E_PIC_G_L = 28,          // G_{1}_{2}_L.jpg
  FN_E_PIC_U_X = 29,          // U_{1}_{2}_X.jpg
  FN_E_PIC_U_D = 30,          // U_{1}_{2}_D.jpg
  FN_E_PIC_U_L = 31,          // U_{1}_{2}_L.jpg
  FN_E_THUMB_G = 32,          // G_{1}_{2}_T.jpg
  FN_E_THUMB_U = 33,          // U_{1}_{2}_T.jpg
  FN_E_CLIP_N = 34,           // N_{1}_{2}_{3}.mp4
  FN_E_CLIP_N_THUMB = 35,     // N_{1}_{2}_{3}_T.jpg
  FN_E_CLIP_R = 36,           // R_{1}_{2}_{3}.mp4
  FN_E_CLIP_R_THUMB = 37,     // R_{1}_{2}_{3}_T.jpg
  FN_E_CLIP_G = 38,           // G_{1}_{2}_{3}.mp4
  FN_E_CLIP_G_THUMB = 39,     // G_{1}_{2}_{3}_T.jpg
  FN_E_CLIP_U = 40,           // U_{1}_{2}_{3}.mp4
  FN_E_CLIP_U_THUMB = 41,     // U_{1}_{2}_{3}_T.jpg
  FN_E_GPX = 42,              // {1}_{3}.gpx
  FN_E_GIT = 43,              // {1}_{3}.git
  FN_E_GPX_D = 44,            // {1}_{3}_D.gpx
  FN_E_LAPSE = 45,            // S_{1}_{3}_{4}.mp4
  FN_E_LAPSE_REAR = 46,       // Q_{1}_{3}_{4}.mp4
  FN_E_SPORT = 47,            // {1}_{3}.txt
  FN_E_FILE_TYPE_NUM = 48
} FN_E_FILE_TYPE;

// The description of one name. Fields a pattern does not use are ignored
// when building and come back empty when parsing.
typedef struct {
  u32 enFileType;
  char szTime[FN_FIELD_LEN];    // field 1: YYYYMMDDhhmmss, local time
  char szOffset[FN_FIELD_LEN];  // field 2: offset in seconds ("%04d")
  char szLength[FN_FIELD_LEN];  // field 3: length in seconds
  char szRate[FN_FIELD_LEN];    // field 4: time-lapse frame-rate figure
} FN_S_FILE_INFO;

// One slot of a rule: kind 0 absent, 1 literal, 2 variable.
typedef struct {
  u32 enKind;
  char szLiteral[8];
} FN_S_NAME_SLOT;

// Build rule: slot 1 prefix, slots 2..5 fields 1..4 (or a suffix literal in
// slot 5), slot 6 extension.
typedef struct {
  FN_S_NAME_SLOT astSlot[6];
} FN_S_NAME_RULE;

// One slot of a match rule: length -1 absent, 0 a number, 14 the time,
// other N: exactly the literal (stored without separators).
typedef struct {
  i32 slLength;
  char szLiteral[8];
} FN_S_MATCH_SLOT;

typedef struct {
  u32 ulTokens;
  FN_S_MATCH_SLOT astSlot[6];
} FN_S_MATCH_RULE;

// Builds the name of info->enFileType into pszOut. -1 for a null argument, a
// type above 47, or a field the pattern uses that is not a number (the time
// must be 14 digits); else 0.
i32 FN_CreateFileName(const FN_S_FILE_INFO* pstInfo, char* pszOut);

// Recognises a bare file name and fills type and fields. -1 for a null
// argument or a name that matches no pattern.
i32 FN_ExtractFileInfoByName(const char* pszName, FN_S_FILE_INFO* pstInfo);

// Splits at every "_" and ".": at most 6 tokens of at most 15 characters
// (-1 otherwise, or for a null argument); an empty name gives one empty token.
i32 FN_SplitFileName(const char* pszName, char aszTokens[FN_MAX_TOKENS][FN_TOKEN_LEN], u32* pulCount);

// The related name of a parsed photo or clip (the event clip of a photo, the
// index name of a clip's loop video); an empty name for other types. 0.
i32 FN_TranInfoToRelatedName(const FN_S_FILE_INFO* pstInfo, char* pszOut);

// The thumbnail of a photo or an event clip of the given type.
i32 FN_TranFileNameToThumb(u32 enType, const char* pszName, char* pszOut);
// The thumbnail archive of a video: "<time>.tar" or "<time>_A.tar".
i32 FN_TranFileNameToTar(const char* pszName, char* pszOut);
// The D companion of a photo (or the D form of a GPS track), by type.
i32 FN_TranFileNameToDByType(u32 enType, const char* pszName, char* pszOut);
// Inserts "_D" before the extension.
i32 FN_TranFileNameToD(const char* pszName, char* pszOut);
// Replaces the suffix letter and extension with "X.jpg".
i32 FN_TranFileNameToX(const char* pszName, char* pszOut);

// The name under which the file index keeps a video (length token removed).
i32 FN_TranFileNameToNodeName(const char* pszName, char* pszOut);
// The inverse: inserts the decimal length.
i32 FN_TranNodeNameToFileName(char* pszOut, const char* pszName, u32 ulLength);

// The placeholder name a file takes when it returns to its pool.
i32 FN_TranFileNameToTmp(u32 enType, const char* pszName, char* pszOut);

// Directory-scan filters (scandir): non-zero keeps the entry.
int FN_ScanFilterMp4(const struct dirent* pstEntry);
int FN_ScanFilterJpg(const struct dirent* pstEntry);
int FN_ScanFilterThumb(const struct dirent* pstEntry);
int FN_ScanFilterTar(const struct dirent* pstEntry);
int FN_ScanFilterGpx(const struct dirent* pstEntry);
int FN_ScanFilterGit(const struct dirent* pstEntry);
int FN_ScanFilterTxt(const struct dirent* pstEntry);
