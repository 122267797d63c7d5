// Interrupt sources of the SoC and the request latch that devices set during
// a step. At the end of every step the frame loop moves the latch into the
// CPU's pending mask.
#pragma once

#include <cstdint>

namespace quillon {

inline constexpr unsigned kSourceControllerPort = 39;
inline constexpr unsigned kSourceVideo = 53;
inline constexpr unsigned kSourceTimers = 56;
inline constexpr unsigned kSourceCdrom = 60;
inline constexpr unsigned kSourceSound = 63;

// The interrupt status word lists sources 32-63 from the top: source s is
// bit 63 - s. Each device shows its own bit there (`status_bits`).
constexpr std::uint32_t status_bit(unsigned source) {
  return 1u << (63 - source);
}

struct InterruptLatch {
  std::uint64_t requests = 0;

  void raise(unsigned source) { requests |= std::uint64_t{1} << source; }
  // Cancels a request made earlier in the same step: a register write that
  // leaves no enabled condition pending must not reach the CPU.
  void withdraw(unsigned source) { requests &= ~(std::uint64_t{1} << source); }
  // Moves the requests of sources 1-63 into the CPU's pending mask.
  void collect_into(std::uint64_t& pending) {
    pending |= requests & ~std::uint64_t{1};
    requests = 0;
  }
};

}  // namespace quillon
