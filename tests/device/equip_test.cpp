// Argument parsing of the production and developer shell groups.
#include <gtest/gtest.h>

#include "device/equip.h"

namespace {

TEST(EquipArgs, HexNumbersAsTheProductionLineTypesThem) {
  struct Case {
    const char* text;
    u32 value;
  } const cases[] = {
      {"0x1F", 0x1f}, {"1f", 0x1f},   {"0X20190004", 0x20190004}, {"10 ", 0x10}, {"7;", 7},
      {"", 0},        {"0x", 0},      {"g", 16},  // letters past f are taken as digits
      {"12z", 0x100 + 0x20 + 35},
  };
  for (const Case& c : cases) EXPECT_EQ(DEVM_HexStrToInt(c.text), c.value) << c.text;
  EXPECT_EQ(DEVM_HexStrToInt(nullptr), 0u);
}

}  // namespace
