// Chinese numeral text: readings, digit writing and the numeral reader,
// with the toolkit's own examples as tables.
#include <gtest/gtest.h>

#include <string>

#include "qsk/core/qsk_chnnum.h"

namespace {

// Builds the string from the used byte count, so the comparison does not depend on a terminating
// zero in the buffer.
std::string Text(qsk_strbuf *b) { return std::string(b->data, static_cast<size_t>(b->used)); }

// Owns one string buffer for the length of a test; the destructor releases it on every way out of
// the scope.
struct Buf {
  qsk_strbuf *b = qsk_strbuf_new(16, 1.0f);
  ~Buf() { qsk_strbuf_delete(b); }
};

TEST(QskChnNum, ReadingsOfNumbers) {
  struct {
    int n;
    const char *text;
  } cases[] = {
      {0, "零"},          {1, "一"},         {10, "十"},         {11, "十一"},
      {100, "百"},        {105, "百零五"},   {110, "百一十"},    {1050, "千零五十"},
      {12345, "一万二千三百四十五"},         {12045, "一万二千零四十五"},
      {10045, "一万四十五"}, {20000, "二万"}, {100000000, "一亿"}, {120000, "十二万"},
      // The group after 万 or 亿 starts afresh, so an empty leading place is
      // not marked with 零 (as 10045 above).
      {10005, "一万五"},   {230000507, "二亿三千万五百零七"},
  };
  Buf buf;
  for (auto &c : cases) {
    // The buffer is not reset between cases, so the exact match below also shows that each call
    // replaces the previous reading instead of appending to it.
    EXPECT_EQ(qsk_itochn(buf.b, c.n), 0);
    EXPECT_EQ(Text(buf.b), c.text) << c.n;
  }
  EXPECT_EQ(qsk_itochn(buf.b, -5), -1);
  // A negative number fails and also leaves the buffer empty; the reading of the last table entry
  // must not survive.
  EXPECT_EQ(Text(buf.b), "");
}

// A digit right after a unit counts in the next lower unit, so 一百二 is 120 and 三万五 is 35000, while
// 零 in between makes it ones, as in 三百零五 = 305. Values too large for an int stop at INT32_MAX.
TEST(QskChnNum, ValuesOfNumeralText) {
  struct {
    const char *text;
    int value;
    // Unread bytes, not characters: 一二 stops after its first digit and leaves the 3 UTF-8 bytes of
    // the second.
    int left;
  } cases[] = {
      {"二十五", 25, 0},       {"十五", 15, 0},   {"一百二", 120, 0},       {"一千零一", 1001, 0},
      {"一亿五千万", 150000000, 0}, {"两百", 200, 0}, {"一二", 1, 3},          {"零五", 0, 3},
      {"三万五", 35000, 0},     {"五x", -1, 1},     {"三百五", 350, 0},       {"三百零五", 305, 0},
      {"三十万", 300000, 0},    {"十万", 100000, 0}, {"三百五十", 350, 0},     {"", 0, 0},
      {"一亿零五", 100000005, 0}, {"一亿x", 99999999, 1}, {"幺幺", 1, 3},      {"九", 9, 0},
      {"一万零五", 10005, 0},   {"万万万", INT32_MAX, 0},
  };
  for (auto &c : cases) {
    // Starts at a value no case expects, so a call that never writes the count fails the check.
    int left = -7;
    const int len = static_cast<int>(std::string(c.text).size());
    EXPECT_EQ(qsk_chnstr_atoi(c.text, len, &left), c.value) << c.text;
    EXPECT_EQ(left, c.left) << c.text;
  }
  // A character cut off at the end of the text stops reading.
  EXPECT_EQ(qsk_chnstr_atoi("五十\xe4\xb8", 8, nullptr), -1);
}

TEST(QskChnNum, RoundTripOfReadingsWithoutInnerGaps) {
  Buf buf;
  // Only numbers whose reading is unambiguous belong here. 10005 is written 一万五, which follows the
  // same pattern as 三万五 and would come back as 15000.
  for (int n : {0, 7, 10, 19, 99, 105, 999, 1001, 4321, 12045, 35000, 99999, 123456, 7000000, 150000000}) {
    qsk_itochn(buf.b, n);
    EXPECT_EQ(qsk_chnstr_atoi(buf.b->data, buf.b->used, nullptr), n) << Text(buf.b);
  }
}

TEST(QskChnNum, DigitsTablesAndHelpers) {
  Buf buf;
  qsk_stochn(buf.b, "2018", 4);
  EXPECT_EQ(Text(buf.b), "二零一八");
  // This writer replaces the old text and skips characters that are not digits, so the point
  // disappears.
  qsk_stochn(buf.b, "1.5", 3);
  EXPECT_EQ(Text(buf.b), "一五");
  // Unlike the calls before it, this one appends: the 九 lands behind the 一五 already there, and the
  // letter is dropped.
  qsk_strbuf_atochn(buf.b, "9a", 2);
  EXPECT_EQ(Text(buf.b), "一五九");
  qsk_strbuf_reset(buf.b);
  // Here other characters are copied through, and the result is the number of digits converted: 3
  // for 302.
  EXPECT_EQ(qsk_strbuf_atochn2(buf.b, "room 302", 8), 3);
  EXPECT_EQ(Text(buf.b), "room 三零二");
  qsk_strbuf_reset(buf.b);
  EXPECT_EQ(qsk_strbuf_atochn2(buf.b, "第1个", 7), 1);
  EXPECT_EQ(Text(buf.b), "第一个");

  EXPECT_EQ(std::string(qsk_chnstr_itoa(2)->data, 3), "两");
  EXPECT_EQ(std::string(qsk_chnstr_itoa(1)->data, 3), "一");
  EXPECT_EQ(qsk_chnstr_itoa(11), nullptr);
  EXPECT_EQ(qsk_chnstr_atoi3("幺", 3), 1);
  EXPECT_EQ(qsk_chnstr_atoi3("万", 3), 10000);
  // This lookup takes plain digits only: the variant 两 and the unit 十 are refused, while 二 gives
  // 2.
  EXPECT_EQ(qsk_chnstr_atoi4("两", 3), -1);
  EXPECT_EQ(qsk_chnstr_atoi4("二", 3), 2);
  EXPECT_EQ(qsk_chnstr_atoi4("十", 3), -1);
  // The unit is the largest power of ten not above the number, so 999 still gives 100.
  EXPECT_EQ(qsk_num_get_unit(999), 100);
  EXPECT_EQ(qsk_num_get_unit(9), 1);
  EXPECT_EQ(qsk_num_get_unit(1000), 1000);
  EXPECT_EQ(qsk_is_all_digit("", 0), 0);
  EXPECT_EQ(qsk_is_all_digit("0123", 4), 1);
  EXPECT_EQ(qsk_is_all_digit("12a", 3), 0);
  // The same call accepts numerals and ASCII digits, the latter also behind a leading space.
  EXPECT_EQ(qsk_chnstr_atoi2("二十", 6), 20);
  EXPECT_EQ(qsk_chnstr_atoi2(" 42", 3), 42);
  int left = -1;
  EXPECT_EQ(qsk_str_atoi2("17x", 3, &left), 17);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(qsk_str_atoi2("一二", 6, &left), 1);
  EXPECT_EQ(left, 3);
}

// The second writer, as the toolkit has it (nothing calls it).
TEST(QskChnNum, SecondWriterKeepsItsOwnReadings) {
  struct {
    int n;
    const char *text;
  } cases[] = {{7, "七"}, {10, "零"}, {25, "二十"}, {125, "一百二十"}, {11000, "一万一千"}, {300, "三百"}};
  Buf buf;
  for (auto &c : cases) {
    // Cleared for each case so that the comparison sees this number's output alone.
    qsk_strbuf_reset(buf.b);
    EXPECT_EQ(qsk_strbuf_itoa(buf.b, c.n), 0);
    EXPECT_EQ(Text(buf.b), c.text) << c.n;
  }
  qsk_strbuf_reset(buf.b);
  EXPECT_EQ(qsk_strbuf_itoa2(buf.b, 5, 100, "百", 3), 0);
  EXPECT_EQ(qsk_strbuf_itoa2(buf.b, 50, 100, "百", 3), 50);
}

}  // namespace
