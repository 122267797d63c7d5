#include "sound/sound_unit.hpp"

#include <limits>

#include "map/mmio_map.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kPlayEnable = 1u << 12;
constexpr std::uint32_t kStereo = 1u << 2;

// The sample clock runs at 324 MHz, 3 x 108 MHz, so a divider of 0 gives
// three sample pairs per CPU step.
constexpr std::uint64_t kClockPerStep = 324'000'000;
constexpr std::uint64_t kPeriodUnit = kMasterClockHz;

// At most one lap of the largest ring (8 KiB of mono samples) is queued in a
// single step: the ring's memory cannot change within a step, so further pairs
// would only repeat it. Only a divider lowered by orders of magnitude while
// playing, or a restored state, ever holds more than a handful of periods.
constexpr std::uint32_t kMaxPairsPerStep = 4096;
// The most steps whose clock is added up in one go: far inside 64 bits.
constexpr std::uint64_t kMostCountedSteps = std::uint64_t{1} << 32;

std::uint32_t ring_size(std::uint32_t ring_control) {
  return 1024u << (ring_control & 3);
}

}  // namespace

CoreResult<std::uint32_t> SoundUnit::read(std::uint32_t address) const {
  switch (address) {
    case reg::kSoundControl:
      return control;
    case reg::kSoundLastLeft:
      return last_left;
    case reg::kSoundLastRight:
      return last_right;
    case reg::kSoundRateDivider:
      return rate_divider;
    case reg::kSoundBaseLow:
      return base_low;
    case reg::kSoundBaseHigh:
      return base_high;
    case reg::kSoundRingControl:
      return ring_control;
    case reg::kSoundHalt:
      return halt;
    case reg::kSoundClockGate:
      return clock_gate;
    case reg::kSoundPosition:
      return position_register;
    default:
      return CoreError{CoreError::UnknownMmio{kRead, address}};
  }
}

CoreStatus SoundUnit::write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch) {
  switch (address) {
    case reg::kSoundControl:
      control = value;
      break;
    case reg::kSoundLastLeft:
      last_left = static_cast<std::uint16_t>(value);
      break;
    case reg::kSoundLastRight:
      last_right = static_cast<std::uint16_t>(value);
      break;
    case reg::kSoundRateDivider:
      rate_divider = value;
      break;
    case reg::kSoundBaseLow:
      base_low = value;
      break;
    case reg::kSoundBaseHigh:
      base_high = value;
      break;
    case reg::kSoundRingControl: {
      // The half/end status is write-one-to-clear; a zero leaves it as it was.
      const std::uint32_t kept_status =
          (value & kSoundRingStatus) == 0 ? ring_control & kSoundRingStatus : 0;
      ring_control = (value & 0x7FFF) | kept_status;
      ring_position &= ring_size(value) - 1;
      break;
    }
    case reg::kSoundHalt:
      halt = value;
      break;
    case reg::kSoundClockGate:
      clock_gate = value;
      break;
    case reg::kSoundPosition:
      position_register = value;
      ring_position = value & (ring_size(ring_control) - 1);
      break;
    default:
      return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
  if (status_bits() == 0) latch.withdraw(kSourceSound);
  return {};
}

bool SoundUnit::playing() const {
  return (clock_gate & 3) == 3 && (halt & 3) == 0 && (control & kPlayEnable) != 0 &&
         (control & 3) != 0;
}

std::uint64_t SoundUnit::period() const {
  return kPeriodUnit * rate_divider + kPeriodUnit;
}

std::uint32_t SoundUnit::ring_base() const {
  return (base_high << 16) | (base_low & 0xFFFF);
}

std::uint32_t SoundUnit::stride() const {
  return (ring_control & kStereo) != 0 ? 4 : 2;
}

bool SoundUnit::fetches_from_plain_memory() const {
  const std::uint32_t size = ring_size(ring_control);
  if ((ring_base() & 1) != 0 || (ring_position & 1) != 0 || ring_position >= size) return false;
  const std::uint32_t first = ring_base() & kPhysicalMask;
  // The right sample of the ring's last pair ends here.
  const std::uint32_t last = first + size + 3;
  return last < kRamWindowEnd || (first >= kBiosWindowFirst && last <= kPhysicalMask);
}

SoundUnit::RamRange SoundUnit::ring_in_ram() const {
  if (!playing() || !fetches_from_plain_memory() ||
      (ring_base() & kPhysicalMask) >= kRamWindowEnd) {
    return {};
  }
  // From the first byte a word store may share with the ring to the last
  // byte of its last pair.
  return RamRange{(ring_base() - 3) & (kRamBytes - 1), ring_size(ring_control) + 7};
}

// The steps until the `pairs`-th pair from now falls due.
std::uint64_t SoundUnit::steps_to_pair(std::uint64_t pairs) const {
  const unsigned __int128 clock_needed =
      static_cast<unsigned __int128>(pairs) * period() - sample_clock;
  const unsigned __int128 steps = (clock_needed + kClockPerStep - 1) / kClockPerStep;
  return steps > kNoEvent ? kNoEvent : static_cast<std::uint64_t>(steps);
}

std::uint64_t SoundUnit::steps_until_event() const {
  // Pairs already queued when the scheduler asks were queued by no step of
  // the coming burst (a restored state holds them) and may lie anywhere:
  // the next step reads them, as the per-step loop does.
  if (dma_pending()) return 1;
  if (!playing()) return kNoEvent;
  if (sample_clock >= period()) return 1;
  // A ring anywhere but in plain memory is read at the very step each pair
  // falls due, since a later read could fail elsewhere or see a register
  // move on.
  if (!fetches_from_plain_memory()) return steps_to_pair(1);
  if ((ring_control & kSoundInterruptEnable) == 0) return kNoEvent;
  // The first pair that passes the ring's half or its end raises the
  // interrupt.
  const std::uint32_t size = ring_size(ring_control);
  const std::uint32_t half = size / 2;
  const std::uint32_t to = ring_position < half ? half : size;
  return steps_to_pair((to - ring_position + stride() - 1) / stride());
}

void SoundUnit::advance_steps(std::uint64_t steps, InterruptLatch& latch) {
  if (!playing() || steps == 0) return;
  const std::uint64_t due = period();
  if (sample_clock >= due || steps > kMostCountedSteps) {
    step_by_step(*this, steps, latch);
    return;
  }
  // Starting below one period, no step ever has more than a few pairs due,
  // so the pairs of all the steps come in one go.
  const std::uint64_t clock = sample_clock + steps * kClockPerStep;
  if (clock < due) {
    sample_clock = clock;
    return;
  }
  const std::uint64_t pairs = clock / due;
  sample_clock = clock - pairs * due;
  bool interrupt = false;
  for (std::uint64_t i = 0; i < pairs; ++i)
    queue_pair(interrupt);
  if (interrupt) latch.raise(kSourceSound);
}

void SoundUnit::step(InterruptLatch& latch) {
  if (!playing()) return;
  sample_clock = sample_clock > std::numeric_limits<std::uint64_t>::max() - kClockPerStep
                     ? std::numeric_limits<std::uint64_t>::max()
                     : sample_clock + kClockPerStep;
  const std::uint64_t period = this->period();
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
    queue_pair(interrupt);
  }
  if (interrupt) latch.raise(kSourceSound);
}

void SoundUnit::queue_pair(bool& interrupt) {
  const std::uint32_t size = ring_size(ring_control);
  const std::uint32_t left = ring_base() + ring_position;
  const std::uint32_t right = (ring_control & kStereo) != 0 ? left + 2 : left;
  address_queue.push_back(std::uint64_t{left} | (std::uint64_t{right} << 32));
  const std::uint32_t old_position = ring_position;
  const std::uint32_t new_position = (old_position + stride()) & (size - 1);
  const std::uint32_t half = size / 2;
  if ((old_position < half && new_position >= half) || new_position < old_position) {
    ring_control |= kSoundRingStatus;
    if ((ring_control & kSoundInterruptEnable) != 0) interrupt = true;
  }
  ring_position = new_position;
}

namespace {

CoreResult<std::uint16_t> read_sample(MemoryPort& memory, std::uint32_t address) {
  if ((address & 1) != 0)
    return CoreError{CoreError::InvalidAccess{kRead, 2, address & kPhysicalMask}};
  QUILLON_TRY_ASSIGN(const std::uint8_t low, memory.read8(address));
  QUILLON_TRY_ASSIGN(const std::uint8_t high, memory.read8(address + 1));
  return static_cast<std::uint16_t>(low | (high << 8));
}

}  // namespace

CoreStatus SoundUnit::fetch(MemoryPort memory) {
  std::size_t taken = 0;
  CoreStatus status;
  while (taken < address_queue.size()) {
    const std::uint64_t pair = address_queue[taken++];
    auto left = read_sample(memory, static_cast<std::uint32_t>(pair));
    if (!left) {
      status = std::move(left).error();
      break;
    }
    auto right = read_sample(memory, static_cast<std::uint32_t>(pair >> 32));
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
