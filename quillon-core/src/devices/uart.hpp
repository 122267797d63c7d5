// The serial transmitter. The console has no serial peer: transmitted bytes
// go nowhere, the receiver is always empty and the transmitter always ready.
#pragma once

#include <cstdint>

#include "base/device.hpp"

namespace quillon {

struct Uart {
  std::uint32_t reg_08 = 0;
  std::uint32_t reg_0c = 0;

  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch);
  void advance(std::uint64_t /*steps*/, InterruptLatch& /*latch*/) {}
  std::uint64_t steps_until_event() const { return kNoEvent; }
  std::uint32_t status_bits() const { return 0; }

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& uart) {
    a.u32(uart.reg_08);
    a.u32(uart.reg_0c);
  }
};

}  // namespace quillon
