// The six 16-bit timers: their registers at 0x08160000 + 0x1000 × k, their
// enable registers, the shared clock register and the per-step count.
#include "bus/devices.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kTimerControl = 0x00;
constexpr std::uint32_t kTimerMode = 0x04;
constexpr std::uint32_t kTimerReload = 0x08;
constexpr std::uint32_t kTimerReg0c = 0x0C;
constexpr std::uint32_t kTimerReg10 = 0x10;

constexpr std::uint32_t kEnableBit = 1u << 0;
constexpr std::uint32_t kRestartBit = 1u << 1;

constexpr std::uint64_t kSlowClockHz = 32'768;
constexpr std::uint32_t kCounterPeriod = 0x10000;

std::uint32_t register_offset(std::uint32_t address) {
  return address & 0xFFF;
}

}  // namespace

CoreResult<std::uint32_t> Timer::read(std::uint32_t address) const {
  switch (register_offset(address)) {
    case kTimerControl:
      return (control & 0xFFFF0000u) | counter;
    case kTimerMode:
      return mode;
    case kTimerReload:
      return reload;
    case kTimerReg0c:
      return reg_0c;
    case kTimerReg10:
      return reg_10;
    default:
      return CoreError{CoreError::UnknownMmio{kRead, address}};
  }
}

CoreStatus Timer::write(std::uint32_t address, std::uint32_t value,
                        std::uint64_t& interrupt_requests) {
  switch (register_offset(address)) {
    case kTimerControl: {
      // The overflow status is write-one-to-clear: writing the control word
      // back with the bit as read acknowledges the overflow.
      const std::uint32_t overflow = (value & kTimerOverflow) != 0 ? 0 : control & kTimerOverflow;
      control = (value & ~kTimerOverflow) | overflow;
      break;
    }
    case kTimerMode:
      mode = value;
      break;
    case kTimerReload:
      reload = value;
      break;
    case kTimerReg0c:
      reg_0c = value;
      break;
    case kTimerReg10:
      reg_10 = value;
      break;
    default:
      return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
  if ((control & kTimerOverflow) == 0) withdraw_interrupt(interrupt_requests, kSourceTimers);
  return {};
}

void Timer::write_enable(std::uint32_t value) {
  enabled = (value & kEnableBit) != 0;
  if ((value & kRestartBit) != 0) {
    counter = static_cast<std::uint16_t>(reload);
    phase = 0;
  }
}

CoreStatus Timer::step(std::uint64_t& interrupt_requests) {
  const std::uint32_t counting_mode = mode >> 30;
  if (counting_mode != 0) {
    return CoreError{CoreError::UnsupportedTimerMode{static_cast<std::uint8_t>(counting_mode)}};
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
    raise_interrupt(interrupt_requests, kSourceTimers);
  }
  return {};
}

std::uint64_t Timer::steps_until_event() const {
  if (!counting()) return kNoEvent;
  // A failing mode, or a phase or rate only a restored state can hold, is
  // left to the step itself.
  constexpr std::uint64_t kLargestRate = std::uint64_t{1} << 40;
  if ((mode >> 30) != 0 || phase >= kMasterClockHz || clock_hz > kLargestRate) return 1;
  if (clock_hz == 0) return kNoEvent;
  const std::uint64_t needed = (kCounterPeriod - counter) * kMasterClockHz - phase;
  const std::uint64_t per_step = kTicksPerStep * clock_hz;
  return (needed + per_step - 1) / per_step;
}

void Timer::advance(std::uint64_t steps) {
  if (!counting()) return;
  phase += steps * kTicksPerStep * clock_hz;
  counter = static_cast<std::uint16_t>(counter + phase / kMasterClockHz);
  phase %= kMasterClockHz;
}

void write_timer_clock(Devices& devices, std::uint32_t value) {
  devices.timer_clock_select = value;
  const std::uint64_t divided = kTimerDefaultClockHz / ((value & 0xFF) + 1);
  for (std::size_t k = 0; k < devices.timers.size(); ++k) {
    const bool slow = (value & (1u << (8 + k))) != 0;
    devices.timers[k].clock_hz = slow ? kSlowClockHz : divided;
  }
}

}  // namespace quillon
