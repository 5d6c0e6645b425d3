/*
 * Checks that a pointer survives the trip through an integer word of exactly pointer size.
 */
#include <gtest/gtest.h>

#include "runtime/bsp_types.h"

TEST(Types, WordHoldsAPointerBothWays) {
  int x = 5;
  UPTR w = BSP_PtrToWord(&x);
  EXPECT_EQ(BSP_WordToPtr<int>(w), &x);
  EXPECT_EQ(sizeof(UPTR), sizeof(void*));
}
