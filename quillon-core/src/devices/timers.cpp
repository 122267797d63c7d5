#include "devices/timers.hpp"

#include <algorithm>

#include "map/mmio_map.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kEnableBit = 1u << 0;
constexpr std::uint32_t kRestartBit = 1u << 1;

constexpr std::uint64_t kSlowClockHz = 32'768;
constexpr std::uint32_t kCounterPeriod = 0x10000;
// A phase or rate only a restored state can hold is left to the single step.
constexpr std::uint64_t kLargestRate = std::uint64_t{1} << 40;
// The most steps counted in one go: their ticks at the largest rate stay
// far inside 64 bits.
constexpr std::uint64_t kMostCountedSteps = std::uint64_t{1} << 21;

std::uint32_t register_offset(std::uint32_t address) {
  return address & (reg::kTimerStride - 1);
}

}  // namespace

CoreResult<std::uint32_t> Timer::read(std::uint32_t address) const {
  switch (register_offset(address)) {
    case reg::kTimerControl:
      return (control & 0xFFFF0000u) | counter;
    case reg::kTimerMode:
      return mode;
    case reg::kTimerReload:
      return reload;
    case reg::kTimer0c:
      return reg_0c;
    case reg::kTimer10:
      return reg_10;
    default:
      return CoreError{CoreError::UnknownMmio{kRead, address}};
  }
}

CoreStatus Timer::write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch) {
  switch (register_offset(address)) {
    case reg::kTimerControl: {
      // The overflow status is write-one-to-clear: writing the control word
      // back with the bit as read acknowledges the overflow.
      const std::uint32_t overflow = (value & kTimerOverflow) != 0 ? 0 : control & kTimerOverflow;
      control = (value & ~kTimerOverflow) | overflow;
      break;
    }
    case reg::kTimerMode:
      mode = value;
      break;
    case reg::kTimerReload:
      reload = value;
      break;
    case reg::kTimer0c:
      reg_0c = value;
      break;
    case reg::kTimer10:
      reg_10 = value;
      break;
    default:
      return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
  if (status_bits() == 0) latch.withdraw(kSourceTimers);
  return {};
}

void Timer::write_enable(std::uint32_t value) {
  enabled = (value & kEnableBit) != 0;
  if ((value & kRestartBit) != 0) {
    counter = static_cast<std::uint16_t>(reload);
    phase = 0;
  }
}

CoreStatus Timer::step(InterruptLatch& latch) {
  if (failing()) {
    return CoreError{CoreError::UnsupportedTimerMode{static_cast<std::uint8_t>(mode >> 30)}};
  }
  phase += kTicksPerStep * clock_hz;
  std::uint64_t counts = phase / kMasterClockHz;
  phase %= kMasterClockHz;

  // Counts are applied in closed form: a rate restored from a saved machine
  // may be far above the 27 MHz the hardware offers.
  const std::uint64_t to_overflow = kCounterPeriod - counter;
  if (counts < to_overflow) {
    counter = static_cast<std::uint16_t>(counter + counts);
    return {};
  }
  counts -= to_overflow;
  const std::uint16_t start = static_cast<std::uint16_t>(reload);
  counter = static_cast<std::uint16_t>(start + counts % (kCounterPeriod - start));
  // Every overflow raises the request anew, even when the status is still
  // set from an earlier one the software has not acknowledged.
  if ((control & kTimerInterruptEnable) != 0) {
    control |= kTimerOverflow;
    latch.raise(kSourceTimers);
  }
  return {};
}

CoreStatus Timer::advance_steps(std::uint64_t steps, InterruptLatch& latch) {
  // Steps that bring the counter no overflow, in one go.
  if (!failing() && phase < kMasterClockHz && clock_hz <= kLargestRate &&
      steps <= kMostCountedSteps) {
    const std::uint64_t total = phase + steps * kTicksPerStep * clock_hz;
    if (total / kMasterClockHz < kCounterPeriod - counter) {
      counter = static_cast<std::uint16_t>(counter + total / kMasterClockHz);
      phase = total % kMasterClockHz;
      return {};
    }
  }
  return step_by_step(*this, steps, latch);
}

std::uint64_t Timer::steps_until_event() const {
  if (!counting()) return kNoEvent;
  if (failing() || phase >= kMasterClockHz || clock_hz > kLargestRate) return 1;
  if (clock_hz == 0) return kNoEvent;
  const std::uint64_t needed = (kCounterPeriod - counter) * kMasterClockHz - phase;
  const std::uint64_t per_step = kTicksPerStep * clock_hz;
  return (needed + per_step - 1) / per_step;
}

void Timers::write_clock(std::uint32_t value) {
  clock_select = value;
  const std::uint64_t divided = kTimerDefaultClockHz / ((value & 0xFF) + 1);
  for (std::size_t k = 0; k < timer.size(); ++k) {
    const bool slow = (value & (1u << (8 + k))) != 0;
    timer[k].clock_hz = slow ? kSlowClockHz : divided;
  }
}

std::uint64_t Timers::steps_until_event() const {
  std::uint64_t steps = kNoEvent;
  for (const Timer& t : timer)
    steps = std::min(steps, t.steps_until_event());
  return steps;
}

}  // namespace quillon
