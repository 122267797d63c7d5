// The controller port: the firmware starts a timed transfer, and when it ends
// the port hands over one report byte of a pad, or a checksum of the bytes
// it handed over before.
#include "devices/controller_port.hpp"

#include "map/mmio_map.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kControlDeliver = 1u << 6;

constexpr std::uint64_t kShortUnitTicks = 608;
constexpr std::uint64_t kLongUnitTicks = 752;

std::uint64_t transfer_units(std::uint32_t count) {
  return (count & 0x3FF) + 1;
}

// The four bytes a pad reports: buttons 0-6, buttons 7-9 in the top bits,
// then the vertical and the horizontal stick position.
std::uint8_t report_byte(std::uint32_t pad, std::uint32_t index) {
  switch (index) {
    case 0:
      return static_cast<std::uint8_t>(pad & 0x7F);
    case 1:
      return static_cast<std::uint8_t>(((pad >> 7) & 0x7) << 5);
    case 2:
      return static_cast<std::uint8_t>(pad >> 24);
    default:
      return static_cast<std::uint8_t>(pad >> 16);
  }
}

}  // namespace

CoreResult<std::uint32_t> ControllerPort::read(std::uint32_t address) const {
  switch (address) {
    case reg::kPortControl:
      return control;
    case reg::kPortStatus:
      return status;
    case reg::kPortCount:
      return count;
    case reg::kPort2c:
      return reg_2c;
    case reg::kPortSelect:
      return select;
    case reg::kPort34:
      return reg_34;
    case reg::kPortData:
      return data;
    default:
      return CoreError{CoreError::UnknownMmio{kRead, address}};
  }
}

CoreStatus ControllerPort::write(std::uint32_t address, std::uint32_t value,
                                 InterruptLatch& latch) {
  switch (address) {
    case reg::kPortControl: {
      control = value;
      // The lowest start bit decides the pace; bit 2 keeps polling by itself.
      std::uint64_t unit = 0;
      if ((value & 1) != 0) {
        unit = kShortUnitTicks;
        repeat = false;
      } else if ((value & 2) != 0) {
        unit = kLongUnitTicks;
        repeat = false;
      } else if ((value & 4) != 0) {
        unit = kShortUnitTicks;
        repeat = true;
      } else {
        repeat = false;
      }
      busy = unit != 0;
      countdown = unit * transfer_units(count);
      break;
    }
    case reg::kPortStatus:
      // Any write acknowledges the finished transfer.
      status = value & ~kStatusDone;
      break;
    case reg::kPortCount:
      count = value;
      break;
    case reg::kPort2c:
      reg_2c = value;
      break;
    case reg::kPortSelect:
      select = value;
      break;
    case reg::kPort34:
      reg_34 = value;
      break;
    case reg::kPortData:
      data = value;
      break;
    default:
      return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
  if (status_bits() == 0) latch.withdraw(kSourceControllerPort);
  return {};
}

void ControllerPort::step(InterruptLatch& latch) {
  if (!busy) return;
  if (countdown > kTicksPerStep) {
    countdown -= kTicksPerStep;
    return;
  }
  complete_transfer(latch);
}

void ControllerPort::advance_steps(std::uint64_t steps, InterruptLatch& latch) {
  if (!busy || steps == 0) return;
  // A step completes the transfer when it finds at most one step's ticks
  // left; a repeat then starts over with the ticks it overshot.
  const std::uint64_t ticks = steps > kNoEvent / kTicksPerStep ? kNoEvent : steps * kTicksPerStep;
  if (ticks < countdown) {
    countdown -= ticks;
    return;
  }
  if (!quiet_repeat()) {
    step_by_step(*this, steps, latch);
    return;
  }
  // Quiet repeats in closed form: every completion hands over the same byte
  // and raises nothing.
  const std::uint64_t period = kShortUnitTicks * transfer_units(count);
  const std::uint64_t completions = (ticks - countdown) / period + 1;
  const std::uint64_t left = countdown + completions * period - ticks;
  complete_transfer(latch);
  countdown = left;
}

void ControllerPort::complete_transfer(InterruptLatch& latch) {
  if ((control & kControlDeliver) != 0) {
    const std::uint32_t pad = (select >> 4) & 0xF;
    const std::uint32_t index = select & 0xF;
    if (pad > 1) {
      data = 0;
    } else if (index <= 3) {
      const std::uint8_t byte = report_byte(pads[pad], index);
      latched[pad][index] = byte;
      data = byte;
    } else {
      std::uint32_t sum = 0;
      for (const std::uint8_t byte : latched[pad])
        sum += byte;
      data = pad + 4 * (sum & 0x3FFF);
    }
  }
  control |= (control & 0x7) << 3;
  if ((status & kStatusInterruptEnable) != 0) status |= kStatusDone;
  if (repeat) {
    // The next transfer starts where this one overshot.
    countdown = countdown + kShortUnitTicks * transfer_units(count) - kTicksPerStep;
  } else {
    busy = false;
    countdown = 0;
  }
  if ((status & kStatusInterruptEnable) != 0) latch.raise(kSourceControllerPort);
}

}  // namespace quillon
