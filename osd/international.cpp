// Regional date and time formats (see international.h).
#include "osd/international.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns a broken-down time into text in one of a fixed set of formats, then adapts the morning or
// afternoon mark to a country. International_GetLocalTimeStr runs the whole path:
// international_GetFormatTimeStr writes the text with a lower-case mark, and
// international_ProcessTimeInRegion replaces that mark in place. A format the table does not know
// falls back to the country's default. The tables are constant, so calls share no changing state.
// Functions returning u32 give 0 for success.
struct Format {
  char name[64];
};

// The position in this table is the id that international_GetFormatTimeStr switches on, so
// inserting or reordering formats means renumbering its cases.
const Format kFormats[INTERNATIONAL_FORMAT_NUM] = {
    {"yyyy-MM-dd HH:mm:ss"}, {"yyyy-M-d ah:mm:ss"},   {"yyyy-M-d h:mm:ss a"},  {"yyyy/MM/dd HH:mm:ss"},
    {"yyyy/M/d h:mm:ss a"},  {"yyyy/M/d ah:mm:ss"},   {"MM/dd/yyyy HH:mm:ss"}, {"M/d/yyyy h:mm:ss a"},
    {"dd/MM/yyyy HH:mm:ss"}, {"d/M/yyyy h:mm:ss a"},  {"dd.MM.yyyy HH:mm:ss"}, {"d.M.yyyy h:mm:ss a"},
};

// The am and pm characters replace the 'a' or 'p' of a 12-hour text; each is exactly one
// character, so the text keeps its length.
struct Region {
  u32 id;
  const char* code;
  const char* format;
  char am, pm;
};

// Each id must equal its row's position, because lookups return the id and then index this table
// with it. Each format must match a kFormats name exactly, or the fallback to it fails.
const Region kRegions[INTERNATIONAL_REGION_NUM] = {
    {0, "CN", "yyyy-MM-dd HH:mm:ss", 'A', 'P'}, {1, "TW", "yyyy/M/d ah:mm:ss", 'A', 'P'},
    {2, "US", "M/d/yyyy h:mm:ss a", 'a', 'p'},  {3, "RU", "dd.MM.yyyy HH:mm:ss", 'a', 'p'},
    {4, "PT", "dd/MM/yyyy HH:mm:ss", 'a', 'p'}, {5, "ES", "dd/MM/yyyy HH:mm:ss", 'a', 'p'},
    {6, "DE", "dd/MM/yyyy HH:mm:ss", 'a', 'p'}, {7, "IT", "dd/MM/yyyy HH:mm:ss", 'a', 'p'},
    {8, "FR", "dd/MM/yyyy HH:mm:ss", 'a', 'p'}, {9, "KR", "M/d/yyyy h:mm:ss a", 'a', 'p'},
};

}  // namespace

// Exact, case-sensitive match; *id stays untouched when nothing matches.
u32 international_FransFormat(const char* format, u32* id) {
  if (!format || !id) return 1;
  for (u32 i = 0; i < INTERNATIONAL_FORMAT_NUM; ++i) {
    if (std::strcmp(kFormats[i].name, format) == 0) {
      *id = i;
      return 0;
    }
  }
  return 1;
}

u32 international_FransRegion(const char* country, u32* id) {
  if (!country || !id) return 1;
  for (const Region& r : kRegions) {
    if (std::strcmp(r.code, country) == 0) {
      *id = r.id;
      return 0;
    }
  }
  return 1;
}

// The result points to a constant string that the caller must not free; an unknown or null country
// gives null.
const char* international_DefaultFormat(const char* country) {
  u32 id = 0;
  return international_FransRegion(country, &id) == 0 ? kRegions[id].format : nullptr;
}

u32 international_GetFormatTimeStr(const char* format, const struct tm* t, char* out) {
  if (!format || !t || !out) {
    std::printf("international_GetFormatTimeStr NULL");
    return 1;
  }
  u32 id = 0;
  if (international_FransFormat(format, &id) != 0) {
    std::printf("international_FransFormat err");
    return 1;
  }
  // struct tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 2 mean March 2024.
  const int year = t->tm_year + 1900, mon = t->tm_mon + 1, day = t->tm_mday;
  const int hour = t->tm_hour, min = t->tm_min, sec = t->tm_sec;
  // 12-hour clock: 0..11 keep their value with "a" (midnight is 0), 12 is
  // 12 with "p", 13..23 lose 12 with "p".
  const int h12 = hour > 12 ? hour - 12 : hour;
  // Kept lower case for every format, since international_ProcessTimeInRegion searches for exactly
  // these two letters.
  const char mark = hour < 12 ? 'a' : 'p';
  // Formatted in a wide buffer: every text of the table fits in 22 bytes
  // for the years a u32 clock reaches.
  char text[64];
  const size_t n = sizeof text;
  switch (id) {
    case 0: std::snprintf(text, n, "%04d-%02d-%02d %02d:%02d:%02d", year, mon, day, hour, min, sec); break;
    case 1:
    case 5: std::snprintf(text, n, "%04d/%d/%d %c%d:%02d:%02d", year, mon, day, mark, h12, min, sec); break;
    case 2: std::snprintf(text, n, "%04d-%d-%d %d:%02d:%02d %c", year, mon, day, h12, min, sec, mark); break;
    case 3: std::snprintf(text, n, "%04d/%02d/%02d %02d:%02d:%02d", year, mon, day, hour, min, sec); break;
    case 4: std::snprintf(text, n, "%04d/%d/%d %d:%02d:%02d %c", year, mon, day, h12, min, sec, mark); break;
    case 6: std::snprintf(text, n, "%02d/%02d/%04d %02d:%02d:%02d", mon, day, year, hour, min, sec); break;
    // 15:04:09 on 5 March 2024 gives "3/5/2024 3:04:09 p": month, day and hour are not padded,
    // minutes and seconds are.
    case 7: std::snprintf(text, n, "%d/%d/%04d %d:%02d:%02d %c", mon, day, year, h12, min, sec, mark); break;
    case 8: std::snprintf(text, n, "%02d/%02d/%04d %02d:%02d:%02d", day, mon, year, hour, min, sec); break;
    case 9: std::snprintf(text, n, "%d/%d/%04d %d:%02d:%02d %c", day, mon, year, h12, min, sec, mark); break;
    case 10: std::snprintf(text, n, "%02d.%02d.%04d %02d:%02d:%02d", day, mon, year, hour, min, sec); break;
    // Only id 11 gets here, as the lookup above returns nothing beyond the table.
    default: std::snprintf(text, n, "%d.%d.%04d %d:%02d:%02d %c", day, mon, year, h12, min, sec, mark); break;
  }
  // The caller's buffer must hold INTERNATIONAL_TIMESTR_MIN bytes; a longer text is cut to leave
  // room for the terminator.
  const size_t len = strnlen(text, INTERNATIONAL_TIMESTR_MIN - 1);
  std::memcpy(out, text, len);
  out[len] = '\0';
  return 0;
}

u32 international_ProcessTimeInRegion(const char* country, char* text) {
  u32 id = 0;
  u32 ret = international_FransRegion(country, &id);
  if (ret != 0) {
    std::printf("international_FransRegion err %d\n", static_cast<int>(ret));
    return 1;
  }
  if (!text) return 1;
  // Only the first mark is replaced, and a 24-hour text has none and passes unchanged. For CN,
  // "2024/3/5 p3:04:09" becomes "2024/3/5 P3:04:09".
  for (char* p = text; *p; ++p) {
    if (*p == 'a' || *p == 'p') {
      *p = *p == 'a' ? kRegions[id].am : kRegions[id].pm;
      break;
    }
  }
  return 0;
}

// The language is checked for null but does not affect the text.
u32 international_GetLocalTimeStr(const char* language, const char* country, const char* format, const struct tm* t,
                                  char* out) {
  if (!language || !country || !format || !t || !out) {
    std::printf("[%s] NULL Point\n", __func__);
    return 1;
  }
  u32 ret = international_GetFormatTimeStr(format, t, out);
  // Null arguments were refused above, so a failure here means an unknown format, and the
  // country's default is tried instead.
  if (ret != 0) {
    u32 id = 0;
    ret = international_FransRegion(country, &id);
    if (ret != 0) {
      std::printf("Use default err %d\n", static_cast<int>(ret));
      return ret;
    }
    std::printf("international_GetFormatTimeStr err,try to use default %d\n", static_cast<int>(id));
    ret = international_GetFormatTimeStr(kRegions[id].format, t, out);
    if (ret != 0) {
      std::printf("Use default err %d\n", static_cast<int>(ret));
      return ret;
    }
  }
  // An unknown country fails here even when the format was known; out then already holds the text
  // with its lower-case mark.
  ret = international_ProcessTimeInRegion(country, out);
  if (ret != 0) {
    std::printf("international_ProcessTimeInRegion err %d\n", static_cast<int>(ret));
    return ret;
  }
  return 0;
}
