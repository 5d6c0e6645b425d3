// Regional date and time formats: a broken-down local time as the text the
// overlay burns into the video, in one of twelve named formats, with the
// morning and afternoon marks of the country. Fixed tables, no state.
#pragma once

#include <ctime>

#include "runtime/bsp_types.h"

enum : u32 { INTERNATIONAL_FORMAT_NUM = 12, INTERNATIONAL_REGION_NUM = 10, INTERNATIONAL_TIMESTR_MIN = 22 };

// Formats time in format name for country (language must be given, it is
// not used otherwise); out holds at least 22 bytes. An unknown format falls
// back to the country's default. 0, or non-zero (out then unusable).
u32 international_GetLocalTimeStr(const char* language, const char* country, const char* format, const struct tm* time,
                                  char* out);
// Formats by the format table. 0, or 1 for an unknown name.
u32 international_GetFormatTimeStr(const char* format, const struct tm* time, char* out);
// Exact look-up of a format name / country code. 0 with *id set, or 1.
u32 international_FransFormat(const char* format, u32* id);
u32 international_FransRegion(const char* country, u32* id);
// Replaces the first "a" or "p" of text by the country's mark letter. 0 or 1.
u32 international_ProcessTimeInRegion(const char* country, char* text);
// The default format name of a country, or null for an unknown code.
const char* international_DefaultFormat(const char* country);
