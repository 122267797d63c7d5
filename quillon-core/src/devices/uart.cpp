/*
 * Answers UART register accesses with no transfer behind them: data and status reads give
 * constants, and only two plain words keep what is written.
 */
#include "devices/uart.hpp"

#include "map/mmio_map.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kIdleData = 0xFF;
constexpr std::uint32_t kReady = 0x90;

}  // namespace

CoreResult<std::uint32_t> Uart::read(std::uint32_t address) const {
  switch (address) {
    case reg::kUartData:
      return kIdleData;
    case reg::kUart04:
      return 0u;
    case reg::kUart08:
      return reg_08;
    case reg::kUart0c:
      return reg_0c;
    case reg::kUartStatus:
      return kReady;
    default:
      return CoreError{CoreError::UnknownMmio{kRead, address}};
  }
}

CoreStatus Uart::write(std::uint32_t address, std::uint32_t value, InterruptLatch& /*latch*/) {
  switch (address) {
    case reg::kUartData:
    case reg::kUart04:
    case reg::kUartStatus:
      // Accepted and dropped: falling through to the default would turn an ordinary transmit into
      // an UnknownMmio error, and storing the value would change nothing a read returns.
      return {};
    case reg::kUart08:
      reg_08 = value;
      return {};
    case reg::kUart0c:
      reg_0c = value;
      return {};
    default:
      return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
}

}  // namespace quillon
