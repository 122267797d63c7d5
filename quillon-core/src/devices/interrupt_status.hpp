// The interrupt status block: the firmware's interrupt handler reads which
// sources are asserting, and raises or clears the software interrupt flag.
// It shows what the other devices show, so its reads and writes take their
// status bits (`shown`).
#pragma once

#include <array>
#include <cstdint>

#include "base/device.hpp"

namespace quillon {

struct InterruptStatusBlock {
  std::uint8_t reg_08 = 0;
  bool software_flag = false;
  std::array<std::uint32_t, 4> reg_10_1c{};  // 24-bit values
  std::uint32_t reg_20 = 0;
  std::uint32_t reg_24 = 0;

  CoreResult<std::uint32_t> read(std::uint32_t address, std::uint32_t shown) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch,
                   std::uint32_t shown);
  // The software flag asserts the video controller's source.
  std::uint32_t status_bits() const { return software_flag ? status_bit(kSourceVideo) : 0; }

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& block) {
    // The byte register is stored as a whole word.
    if constexpr (!A::kAssigns) {
      a.u32(block.reg_08);
    } else {
      std::uint32_t word = 0;
      a.u32(word);
      block.reg_08 = static_cast<std::uint8_t>(word);
    }
    transfer_words(a, block.reg_10_1c);
    a.u32(block.reg_20);
    a.u32(block.reg_24);
    a.flag(block.software_flag);
  }
};

}  // namespace quillon
