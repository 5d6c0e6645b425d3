// Date texts of DATETIME values: the compact forms written by the encoder and
// accepted by the decoder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "middleware/data/qmw_data_internal.h"

namespace qmw_data {

namespace {

// Value of `count` decimal digits at text (already checked to be digits).
i32 Digits(const char* text, int count) {
  i32 v = 0;
  for (int i = 0; i < count; ++i) v = v * 10 + (text[i] - '0');
  return v;
}

bool AllDigits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

void DateToText(const QMW_DATA_S_DATETIME* date, char out[20]) {
  // Wide enough for any word values; the result is cut to 19 characters.
  char buf[160];
  long long year = (long long)date->iYear + 1900;
  long long month = (long long)date->iMon + 1;
  if (date->iHour == 0 && date->iMin == 0 && date->iSec == 0 && date->iUtcOffset == 0) {
    std::snprintf(buf, sizeof(buf), "%04lld%02lld%02d", year, month, date->iMday);
  } else if (date->iUtcOffset == 0) {
    std::snprintf(buf, sizeof(buf), "%04lld%02lld%02d%02d%02d%02dU", year, month, date->iMday, date->iHour,
                  date->iMin, date->iSec);
  } else {
    long long off = date->iUtcOffset;
    long long mag = off < 0 ? -off : off;
    std::snprintf(buf, sizeof(buf), "%04lld%02lld%02d%02d%02d%02d%c%02lld%02lld", year, month, date->iMday,
                  date->iHour, date->iMin, date->iSec, off < 0 ? '-' : '+', mag / 60, mag % 60);
  }
  std::memcpy(out, buf, 19);
  out[19] = '\0';
}

u32 DateFromText(const char* text, size_t length, QMW_DATA_S_DATETIME* date) {
  if (length < 8 || length > 19) return QMW_DATA_ERR_DATE;
  if (!AllDigits(text, length < 14 ? length : 14)) return QMW_DATA_ERR_DATE;

  // After the date part: nothing, or hhmmss optionally followed by "U" or a
  // signed hhmm offset.
  i32 hour = 0, minute = 0, second = 0, offset = 0;
  if (length != 8) {
    if (length < 14) return QMW_DATA_ERR_DATE;
    if (text[8] > '2') return QMW_DATA_ERR_DATE;
    hour = Digits(text + 8, 2);
    minute = Digits(text + 10, 2);
    second = Digits(text + 12, 2);
    if (length == 15) {
      if (text[14] != 'U') return QMW_DATA_ERR_DATE;
    } else if (length == 19) {
      char sign = text[14];
      if ((sign != '+' && sign != '-') || !AllDigits(text + 15, 4)) return QMW_DATA_ERR_DATE;
      i32 oh = Digits(text + 15, 2);
      i32 om = Digits(text + 17, 2);
      if (oh > 13 || om > 59) return QMW_DATA_ERR_DATE;
      offset = oh * 60 + om;
      if (sign == '-') offset = -offset;
    } else if (length != 14) {
      return QMW_DATA_ERR_DATE;
    }
  }

  QMW_DATA_S_DATETIME d = {};
  d.iYear = Digits(text, 4) - 1900;
  d.iMon = Digits(text + 4, 2) - 1;
  d.iMday = Digits(text + 6, 2);
  d.iHour = hour;
  d.iMin = minute;
  d.iSec = second;
  d.iWday = 0;
  d.iYday = 0;
  d.iIsDst = -1;
  d.iUtcOffset = offset;
  *date = d;
  return QMW_DATA_OK;
}

}  // namespace qmw_data
