// Emulated time: master ticks of a 108 MHz clock. Every executed
// instruction costs one step of 6 ticks, after which every device advances
// by those 6 ticks.
#pragma once

#include <cstdint>

namespace quillon {

inline constexpr std::uint64_t kMasterClockHz = 108'000'000;
inline constexpr std::uint64_t kTicksPerStep = 6;

// What a device answers for the steps until its next event when nothing it
// does can be seen until software touches one of its registers.
inline constexpr std::uint64_t kNoEvent = UINT64_MAX;

}  // namespace quillon
