// Interrupt sources of the SoC and the request latch that devices set during
// a step. The frame loop moves the latch into the CPU's pending mask.
#pragma once

#include <cstdint>

namespace quillon {

inline constexpr unsigned kSourceControllerPort = 39;
inline constexpr unsigned kSourceVideo = 53;
inline constexpr unsigned kSourceTimers = 56;
inline constexpr unsigned kSourceCdrom = 60;
inline constexpr unsigned kSourceSound = 63;

inline void raise_interrupt(std::uint64_t& requests, unsigned source) {
  requests |= std::uint64_t{1} << source;
}

// Cancels a request made earlier in the same step.
inline void withdraw_interrupt(std::uint64_t& requests, unsigned source) {
  requests &= ~(std::uint64_t{1} << source);
}

}  // namespace quillon
