#include "sound/sound_unit.hpp"

#include <limits>

#include "bus/bus.hpp"
#include "base/interrupts.hpp"
#include "base/timing.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kRegisterControl = 0x08051034;
constexpr std::uint32_t kRegisterLastLeft = 0x08051040;
constexpr std::uint32_t kRegisterLastRight = 0x08051044;
constexpr std::uint32_t kRegisterRateDivider = 0x08051064;
constexpr std::uint32_t kRegisterBaseLow = 0x08051080;
constexpr std::uint32_t kRegisterBaseHigh = 0x08051084;
constexpr std::uint32_t kRegisterRingControl = 0x08051088;
constexpr std::uint32_t kRegisterHalt = 0x08051474;
constexpr std::uint32_t kRegisterClockGate = 0x0821003C;
constexpr std::uint32_t kRegisterPosition = 0x08070054;

constexpr std::uint32_t kPlayEnable = 1u << 12;
constexpr std::uint32_t kStereo = 1u << 2;
constexpr std::uint32_t kInterruptEnable = 1u << 14;
constexpr std::uint32_t kRingStatus = 1u << 15;

// The sample clock runs at 324 MHz, 3 x 108 MHz, so a divider of 0 gives
// three sample pairs per CPU step.
constexpr std::uint64_t kClockPerStep = 324'000'000;
constexpr std::uint64_t kPeriodUnit = kMasterClockHz;

// At most one lap of the largest ring (8 KiB of mono samples) is queued in a
// single step: the ring's memory cannot change within a step, so further pairs
// would only repeat it. Only a divider lowered by orders of magnitude while
// playing, or a restored state, ever holds more than a handful of periods.
constexpr std::uint32_t kMaxPairsPerStep = 4096;

std::uint32_t ring_size(std::uint32_t ring_control) {
  return 1024u << (ring_control & 3);
}

}  // namespace

bool SoundUnit::owns(std::uint32_t address) {
  switch (address) {
    case kRegisterControl:
    case kRegisterLastLeft:
    case kRegisterLastRight:
    case kRegisterRateDivider:
    case kRegisterBaseLow:
    case kRegisterBaseHigh:
    case kRegisterRingControl:
    case kRegisterHalt:
    case kRegisterClockGate:
    case kRegisterPosition:
      return true;
    default:
      return false;
  }
}

std::uint32_t SoundUnit::read(std::uint32_t address) const {
  switch (address) {
    case kRegisterControl:
      return control;
    case kRegisterLastLeft:
      return last_left;
    case kRegisterLastRight:
      return last_right;
    case kRegisterRateDivider:
      return rate_divider;
    case kRegisterBaseLow:
      return base_low;
    case kRegisterBaseHigh:
      return base_high;
    case kRegisterRingControl:
      return ring_control;
    case kRegisterHalt:
      return halt;
    case kRegisterClockGate:
      return clock_gate;
    case kRegisterPosition:
      return position_register;
    default:
      return 0;
  }
}

void SoundUnit::write(std::uint32_t address, std::uint32_t value,
                      std::uint64_t& interrupt_requests) {
  switch (address) {
    case kRegisterControl:
      control = value;
      break;
    case kRegisterLastLeft:
      last_left = static_cast<std::uint16_t>(value);
      break;
    case kRegisterLastRight:
      last_right = static_cast<std::uint16_t>(value);
      break;
    case kRegisterRateDivider:
      rate_divider = value;
      break;
    case kRegisterBaseLow:
      base_low = value;
      break;
    case kRegisterBaseHigh:
      base_high = value;
      break;
    case kRegisterRingControl: {
      // The half/end status is write-one-to-clear; a zero leaves it as it was.
      const std::uint32_t kept_status = (value & kRingStatus) == 0 ? ring_control & kRingStatus : 0;
      ring_control = (value & 0x7FFF) | kept_status;
      ring_position &= ring_size(value) - 1;
      break;
    }
    case kRegisterHalt:
      halt = value;
      break;
    case kRegisterClockGate:
      clock_gate = value;
      break;
    case kRegisterPosition:
      position_register = value;
      ring_position = value & (ring_size(ring_control) - 1);
      break;
    default:
      return;
  }
  if ((ring_control & (kInterruptEnable | kRingStatus)) != (kInterruptEnable | kRingStatus)) {
    withdraw_interrupt(interrupt_requests, kSourceSound);
  }
}

bool SoundUnit::playing() const {
  return (clock_gate & 3) == 3 && (halt & 3) == 0 && (control & kPlayEnable) != 0 &&
         (control & 3) != 0;
}

std::uint64_t SoundUnit::period() const {
  return kPeriodUnit * rate_divider + kPeriodUnit;
}

std::uint64_t SoundUnit::steps_until_event() const {
  if (!playing()) return kNoEvent;
  const std::uint64_t due = period();
  if (sample_clock >= due) return 1;
  return (due - sample_clock + kClockPerStep - 1) / kClockPerStep;
}

void SoundUnit::advance(std::uint64_t steps) {
  if (playing()) sample_clock += steps * kClockPerStep;
}

void SoundUnit::clock_step(std::uint64_t& interrupt_requests) {
  if (!playing()) return;
  sample_clock = sample_clock > std::numeric_limits<std::uint64_t>::max() - kClockPerStep
                     ? std::numeric_limits<std::uint64_t>::max()
                     : sample_clock + kClockPerStep;
  const std::uint64_t period = this->period();
  const std::uint32_t size = ring_size(ring_control);
  const bool stereo = (ring_control & kStereo) != 0;
  const std::uint32_t stride = stereo ? 4 : 2;
  const std::uint32_t base = (base_high << 16) | (base_low & 0xFFFF);
  bool interrupt = false;
  std::uint32_t pairs = 0;
  while (sample_clock >= period) {
    if (pairs == kMaxPairsPerStep) {
      // Periods beyond one lap are dropped rather than replayed.
      sample_clock %= period;
      break;
    }
    sample_clock -= period;
    ++pairs;
    const std::uint32_t left = base + ring_position;
    const std::uint32_t right = stereo ? left + 2 : left;
    address_queue.push_back(std::uint64_t{left} | (std::uint64_t{right} << 32));
    const std::uint32_t old_position = ring_position;
    const std::uint32_t new_position = (old_position + stride) & (size - 1);
    const std::uint32_t half = size / 2;
    if ((old_position < half && new_position >= half) || new_position < old_position) {
      ring_control |= kRingStatus;
      if ((ring_control & kInterruptEnable) != 0) interrupt = true;
    }
    ring_position = new_position;
  }
  if (interrupt) raise_interrupt(interrupt_requests, kSourceSound);
}

namespace {

CoreResult<std::uint16_t> read_sample(Bus& bus, std::uint32_t address) {
  if ((address & 1) != 0)
    return CoreError{CoreError::InvalidAccess{kRead, 2, address & kPhysicalMask}};
  QUILLON_TRY_ASSIGN(const std::uint8_t low, bus.read8(address));
  QUILLON_TRY_ASSIGN(const std::uint8_t high, bus.read8(address + 1));
  return static_cast<std::uint16_t>(low | (high << 8));
}

}  // namespace

CoreStatus SoundUnit::fetch_step(Bus& bus) {
  std::size_t taken = 0;
  CoreStatus status;
  while (taken < address_queue.size()) {
    const std::uint64_t pair = address_queue[taken++];
    auto left = read_sample(bus, static_cast<std::uint32_t>(pair));
    if (!left) {
      status = std::move(left).error();
      break;
    }
    auto right = read_sample(bus, static_cast<std::uint32_t>(pair >> 32));
    if (!right) {
      status = std::move(right).error();
      break;
    }
    last_left = *left;
    last_right = *right;
    // Memory holds offset binary: 0x8000 is silence.
    frame_samples.push_back(static_cast<std::int16_t>(*left ^ 0x8000));
    frame_samples.push_back(static_cast<std::int16_t>(*right ^ 0x8000));
  }
  address_queue.erase(address_queue.begin(),
                      address_queue.begin() + static_cast<std::ptrdiff_t>(taken));
  return status;
}

}  // namespace quillon
