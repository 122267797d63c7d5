// Device register accesses for tests that drive the devices through the MMIO
// map, and the hexadecimal form addresses take in error messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bus/devices.hpp"

namespace quillon {

// The word at `address`; a failed read is a test failure and reads as zero.
inline std::uint32_t read(Devices& devices, std::uint32_t address) {
  const auto value = devices.read(address);
  EXPECT_TRUE(value) << value.error().message();
  return value ? *value : 0;
}

// Writes the word at `address`; a failed write is a fatal test failure.
inline void write(Devices& devices, std::uint32_t address, std::uint32_t value) {
  const auto status = devices.write(address, value);
  ASSERT_TRUE(status) << status.error().message();
}

// Eight lower-case hexadecimal digits, as error messages print addresses.
inline std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace quillon
