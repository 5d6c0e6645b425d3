// Chinese numeral text: digit and reading writers, the numeral reader and
// the character tables.
#include "qsk/core/qsk_chnnum.h"

#include <climits>
#include <cstring>

namespace {

// Turns digit text and integers into Chinese numerals appended to a qsk_strbuf, and reads such
// numerals back into int. Writers fetch characters from kWrite and the unit constants and push
// them through PutDigit and PutText, three bytes at a time; readers match characters against
// kChars or kDigits with Find. The reading writers test buf->used to learn whether a number is
// just starting, so text already in the buffer changes their output: 10 is 十 in an empty buffer
// but 一十 after other text in qsk_itochn2. The numeral reader sums in long long and clamps to int
// on return.
struct Entry {
  qsk_string s;
  int value;
};

// The 3 is a byte length, so each text must be a single three-byte UTF-8 character. The cast fits
// a literal into the non-const pointer of qsk_string; the bytes must still never be written.
#define QSK_CHN(text, v) {{const_cast<char *>(text), 3}, v}

const Entry kChars[17] = {
    QSK_CHN("零", 0), QSK_CHN("一", 1), QSK_CHN("幺", 1),  QSK_CHN("两", 2),   QSK_CHN("二", 2),
    QSK_CHN("三", 3), QSK_CHN("四", 4), QSK_CHN("五", 5),  QSK_CHN("六", 6),   QSK_CHN("七", 7),
    QSK_CHN("八", 8), QSK_CHN("九", 9), QSK_CHN("十", 10), QSK_CHN("百", 100), QSK_CHN("千", 1000),
    QSK_CHN("万", 10000), QSK_CHN("亿", 100000000),
};

const Entry kDigits[11] = {
    QSK_CHN("零", 0), QSK_CHN("一", 1), QSK_CHN("幺", 1), QSK_CHN("二", 2), QSK_CHN("三", 3), QSK_CHN("四", 4),
    QSK_CHN("五", 5), QSK_CHN("六", 6), QSK_CHN("七", 7), QSK_CHN("八", 8), QSK_CHN("九", 9),
};

#undef QSK_CHN

// Digits for writing, 0..9; index 10 is the extra 零 of qsk_strbuf_itoa.
const char *const kWrite[11] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "零"};

const char kTen[] = "十";
const char kHundred[] = "百";
const char kThousand[] = "千";
const char kTenThousand[] = "万";
const char kHundredMillion[] = "亿";

// d indexes kWrite unchecked, so it must lie in 0..10.
void PutDigit(qsk_strbuf *buf, int d) { qsk_strbuf_push(buf, kWrite[d], 3); }
void PutText(qsk_strbuf *buf, const char *text) { qsk_strbuf_push(buf, text, 3); }

// Linear search that returns a pointer into the static table. Comparing lengths first means memcmp
// never reads beyond the len bytes given, and one-byte characters cannot match.
template <size_t N>
const Entry *Find(const Entry (&table)[N], const char *data, int len) {
  for (const Entry &e : table)
    if (e.s.len == len && std::memcmp(e.s.data, data, static_cast<size_t>(len)) == 0) return &e;
  return nullptr;
}

// Saturating helpers: numeral text can name values far beyond int.
long long SatMul(long long a, long long b) {
  long long r;
  return __builtin_mul_overflow(a, b, &r) ? LLONG_MAX : r;
}
long long SatAdd(long long a, long long b) {
  long long r;
  return __builtin_add_overflow(a, b, &r) ? LLONG_MAX : r;
}
// Clamps instead of wrapping: 三十亿 sums to 3000000000 and comes back as INT_MAX.
int ToInt(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

}  // namespace

void qsk_stochn(qsk_strbuf *buf, const char *data, int len) {
  qsk_strbuf_reset(buf);
  qsk_strbuf_atochn(buf, data, len);
}

void qsk_strbuf_atochn(qsk_strbuf *buf, const char *data, int len) {
  for (int i = 0; i < len; ++i)
    if (data[i] >= '0' && data[i] <= '9') PutDigit(buf, data[i] - '0');
}

int qsk_strbuf_atochn2(qsk_strbuf *buf, const char *data, int len) {
  int count = 0;
  for (int i = 0; i < len;) {
    int n = qsk_utf8_bytes(static_cast<qsk_s8>(data[i]));
    // A character cut off at the end of the data is copied as the bytes that remain, without
    // reading past len.
    if (n > len - i) n = len - i;
    if (n == 1 && data[i] >= '0' && data[i] <= '9') {
      PutDigit(buf, data[i] - '0');
      ++count;
    } else {
      qsk_strbuf_push(buf, data + i, n);
    }
    i += n;
  }
  return count;
}

int qsk_itochn(qsk_strbuf *buf, int n) {
  qsk_strbuf_reset(buf);
  return qsk_itochn2(buf, n, 0);
}

// Splits off the 亿 and then the 万 group, writing each group's count by recursion, and handles the
// rest below 10000 with the small units. prev is the last unit written and decides where a gap
// needs 零.
int qsk_itochn2(qsk_strbuf *buf, int n, int prev) {
  if (n < 0) return -1;
  while (n >= 10000) {
    const int u = n / 100000000 > 0 ? 100000000 : 10000;
    qsk_itochn2(buf, n / u, prev);
    PutText(buf, u == 100000000 ? kHundredMillion : kTenThousand);
    n %= u;
    prev = 0;
  }
  static const struct {
    int d;
    const char *text;
  } kSmall[3] = {{1000, kThousand}, {100, kHundred}, {10, kTen}};
  for (const auto &unit : kSmall) {
    const int k = n / unit.d;
    if (k < 1 || k > 9) continue;
    // A ratio above 10 means a unit was skipped. In 2045, prev is 1000 when 十 is reached, 1000 /
    // 10 = 100, so 零 goes in; for 2345 the ratio is 10 at each step and none is written.
    if (prev / unit.d > 10) PutDigit(buf, 0);
    // A leading 一 is left out at the very start of the buffer, so 15 becomes 十五, while 115 gives
    // 百一十五.
    if (!(k == 1 && buf->used == 0)) PutDigit(buf, k);
    PutText(buf, unit.text);
    n %= unit.d;
    prev = unit.d;
  }
  if (n >= 1 && n <= 9) {
    // Units directly after 十 need no 零 (prev is 10), but after 百 or 千 they do: 105 ends in 零五.
    if (prev > 10) PutDigit(buf, 0);
    PutDigit(buf, n);
  } else if (n == 0 && buf->used == 0) {
    PutDigit(buf, 0);
  }
  return 0;
}

int qsk_strbuf_itoa(qsk_strbuf *buf, int n) {
  if (n < 0) return -1;
  if (n <= 10) {
    PutDigit(buf, n);
    return 0;
  }
  static const struct {
    int unit;
    const char *text;
  } kUnits[5] = {{100000000, kHundredMillion}, {10000, kTenThousand}, {1000, kThousand}, {100, kHundred}, {10, kTen}};
  for (const auto &u : kUnits) {
    n = qsk_strbuf_itoa2(buf, n, u.unit, u.text, 3);
    // Zero means the number is finished; otherwise the remainder goes on to the next smaller unit.
    if (n <= 0) break;
  }
  return 0;
}

int qsk_strbuf_itoa2(qsk_strbuf *buf, int n, int unit, const char *unit_text, int unit_len) {
  if (n < 0 || unit < 1) return n;
  if (n <= 10) {
    PutDigit(buf, n);
    return 0;
  }
  const int q = n / unit;
  // The number is smaller than this unit, so it is handed back unchanged for the next one.
  if (q == 0) return n;
  const int r = n % unit;
  const bool was_empty = buf->used == 0;
  if (q > 10)
    qsk_strbuf_itoa(buf, q);
  else if (!(q == 1 && unit == 10 && was_empty))
    PutDigit(buf, q);
  qsk_strbuf_push(buf, unit_text, unit_len);
  // A remainder below a tenth of the unit skips a place. For 1005 at unit 1000, r is 5, below 100,
  // so 零 is written and the next step adds 五.
  if (r > 0 && r < unit / 10 && unit > 10) PutDigit(buf, 0);
  if (r > 0 && r % 10 == 0 && !was_empty) {
    int lead = r;
    while (lead >= 10) lead /= 10;
    if (lead == 1) PutDigit(buf, 1);
  }
  return r;
}

// high holds the completed 亿 group, section the sum since then, and pending the digit waiting for
// its unit, with -1 for none. last_unit is the latest unit seen, -1 before the first. A digit
// waits in pending until the following character shows what it multiplies.
int qsk_chnstr_atoi(const char *data, int len, int *remaining) {
  long long high = 0, section = 0, last_unit = -1;
  int pending = -1;
  bool zero_seen = false;
  int pos = 0;
  // pos is captured by reference and still points at the character that was refused, so *remaining
  // includes that character.
  auto stop = [&](long long result) {
    if (remaining) *remaining = len - pos;
    return ToInt(result);
  };
  if (remaining) *remaining = 0;
  if (len <= 0) return 0;
  while (pos < len) {
    const int n = qsk_utf8_bytes(static_cast<qsk_s8>(data[pos]));
    // The length test keeps a character truncated at the end from being compared past the data; it
    // counts as unknown.
    const Entry *e = n <= len - pos ? Find(kChars, data + pos, n) : nullptr;
    if (!e) return stop(high - 1);
    const int v = e->value;
    const bool last = pos + n == len;
    // Table values up to 9 are digits; larger ones are units.
    if (v <= 9) {
      // Two digits in a row end the number: 二五 returns 2 with the three bytes of 五 remaining.
      if (pending > 0) return stop(SatAdd(SatAdd(high, section), pending));
      if (pos > 0 && section == 0 && high == 0) return stop(0);
      // A 零 after a non-zero section or a completed 亿 group marks a gap, so
      // a final digit after it counts as units (一亿零五 is 100000005).
      if (v == 0 && (section != 0 || high != 0)) {
        zero_seen = true;
        pending = 0;
      } else if (last && v > 0) {
        // A final digit without a unit counts tenths of the last unit: 三万五 adds 10000 * 5 / 10 =
        // 5000, and 二十五 adds 10 * 5 / 10 = 5. With no unit yet, or after a gap 零, it is added as
        // it is.
        section = SatAdd(section, !zero_seen && last_unit != -1 ? SatMul(last_unit, v) / 10 : v);
      } else {
        pending = v;
      }
    } else {
      const long long u = v;
      // Without a waiting digit the unit stands for itself at the start (十 is 10) or scales the
      // section: 二十万 is 20 * 10000. A smaller unit than the last adds its product, as in 三百二十. A
      // larger one scales everything gathered: in 一百二十五万, (120 + 5) * 10000.
      if (pending < 0)
        section = section == 0 ? u : SatMul(section, u);
      else if (u < last_unit)
        section = SatAdd(section, SatMul(u, pending));
      else
        section = SatMul(SatAdd(section, pending), u);
      pending = -1;
      // Moving the sum to high protects it from a later 万. In 一亿二千万, 万 then multiplies just the
      // 2000, giving 120000000 in all.
      if (u == 100000000) {
        high = section;
        section = 0;
      }
      last_unit = u;
    }
    pos += n;
  }
  return ToInt(SatAdd(high, section));
}

// The first character alone picks the parser, so later characters of the other kind do not switch
// it.
int qsk_chnstr_atoi2(const char *data, int len) {
  if (len <= 0) return 0;
  if (qsk_utf8_bytes(static_cast<qsk_s8>(data[0])) > 1) return qsk_chnstr_atoi(data, len, nullptr);
  return ToInt(qsk_str_atoi(data, len));
}

int qsk_str_atoi2(const char *data, int len, int *remaining) {
  if (remaining) *remaining = 0;
  if (len <= 0) return 0;
  if (qsk_utf8_bytes(static_cast<qsk_s8>(data[0])) > 1) return qsk_chnstr_atoi(data, len, remaining);
  return ToInt(qsk_str_atoi(data, len));
}

int qsk_chnstr_atoi3(const char *data, int len) {
  const Entry *e = Find(kChars, data, len);
  return e ? e->value : -1;
}

int qsk_chnstr_atoi4(const char *data, int len) {
  const Entry *e = Find(kDigits, data, len);
  return e ? e->value : -1;
}

const qsk_string *qsk_chnstr_itoa(int value) {
  for (const Entry &e : kChars)
    if (e.value == value) return &e.s;
  return nullptr;
}

// Divides by ten until one digit is left: 345 passes through 34 and 3 and gives 100. The result is
// at most 1000000000, which fits an int.
int qsk_num_get_unit(int n) {
  if (n < 10) return 1;
  int unit = 1;
  while (n >= 10) {
    n /= 10;
    unit *= 10;
  }
  return unit;
}

int qsk_is_all_digit(const char *data, int len) {
  if (len <= 0) return 0;
  for (int i = 0; i < len; ++i)
    if (data[i] < '0' || data[i] > '9') return 0;
  return 1;
}
