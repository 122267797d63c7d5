/*
 * Decodes the firmware's reads and writes of the interrupt status block. The high status word is
 * computed on each read by joining the caller's `shown` bits with the block's own flag bit, so it
 * cannot go stale. Writing the software flag also changes the latch: setting it raises the video
 * source, clearing it may withdraw that request. Addresses that match no case come back as an
 * UnknownMmio error.
 */
#include "devices/interrupt_status.hpp"

#include "map/mmio_map.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kSoftwareFlagClear = 1u << 8;
constexpr std::uint32_t kSoftwareFlagSet = 1u << 0;

bool in_words_10_1c(std::uint32_t address) {
  return address >= reg::kInterruptStatus10 && address <= reg::kInterruptStatus1c &&
         (address & 3) == 0;
}

}  // namespace

CoreResult<std::uint32_t> InterruptStatusBlock::read(std::uint32_t address,
                                                     std::uint32_t shown) const {
  switch (address) {
    case reg::kInterruptStatusHigh:
      return shown | status_bits();
    case reg::kInterruptStatusLow:
      // No device uses sources 0-31.
      return 0u;
    case reg::kInterruptStatus08:
      return reg_08;
    case reg::kSoftwareFlag:
      return software_flag ? 1u : 0u;
    case reg::kInterruptStatus20:
      return reg_20;
    case reg::kInterruptStatus24:
      return reg_24;
    default:
      if (in_words_10_1c(address)) return reg_10_1c[(address - reg::kInterruptStatus10) / 4];
      return CoreError{CoreError::UnknownMmio{kRead, address}};
  }
}

CoreStatus InterruptStatusBlock::write(std::uint32_t address, std::uint32_t value,
                                       InterruptLatch& latch, std::uint32_t shown) {
  switch (address) {
    case reg::kInterruptStatus08:
      reg_08 = static_cast<std::uint8_t>(value);
      return {};
    case reg::kSoftwareFlag:
      if ((value & kSoftwareFlagClear) != 0) {
        software_flag = false;
        // The flag shares its source with the video controller. If `shown` still has the video
        // bit, withdrawing here would drop a request the controller itself asserts.
        if ((shown & status_bit(kSourceVideo)) == 0) latch.withdraw(kSourceVideo);
      }
      // Tested after the clear, so a value with both bits, 0x101, leaves the flag set and the
      // request raised.
      if ((value & kSoftwareFlagSet) != 0) {
        software_flag = true;
        latch.raise(kSourceVideo);
      }
      return {};
    case reg::kInterruptStatus20:
      reg_20 = value;
      return {};
    case reg::kInterruptStatus24:
      reg_24 = value;
      return {};
    default:
      if (in_words_10_1c(address)) {
        // The top byte is dropped: 0x12345678 reads back as 0x345678.
        reg_10_1c[(address - reg::kInterruptStatus10) / 4] = value & 0xFFFFFF;
        return {};
      }
      // The two status words are read-only.
      return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
}

}  // namespace quillon
