/*
 * Checks that an invalid-access error prints its address as eight hex digits, leading zero
 * included.
 */
#include "errors.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(CoreErrorTest, RendersAccessAddressWithLeadingZeros) {
  EXPECT_EQ(CoreError(CoreError::InvalidAccess{kWrite, 2, 0x0C000001}).message(),
            "invalid write of 2 byte(s) at 0x0c000001");
}

}  // namespace
}  // namespace quillon
