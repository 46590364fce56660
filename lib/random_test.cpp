#include "lib/random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace emu {
namespace {

// A node's value is (max - min) * r + min: r must reach 0 and stay below 1,
// in steps of 2^-53, whatever the low bits.
TEST(UniformFromBits, CoversZeroToJustBelowOneInStepsOfTwoToTheMinus53) {
  EXPECT_EQ(uniformFromBits(0), 0.0);
  EXPECT_EQ(uniformFromBits(0x7ff), 0.0) << "the low 11 bits are not used";
  EXPECT_EQ(uniformFromBits(std::uint64_t{1} << 11), 0x1p-53);
  EXPECT_EQ(uniformFromBits(std::uint64_t{1} << 63), 0.5);
  EXPECT_EQ(uniformFromBits(UINT64_MAX), 1 - 0x1p-53);
  EXPECT_LT(uniformFromBits(UINT64_MAX), 1.0);
}

}  // namespace
}  // namespace emu
