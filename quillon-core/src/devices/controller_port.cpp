// The controller port: the firmware starts a timed transfer, and when it ends
// the port hands over one report byte of a pad, or a checksum of the bytes
// it handed over before.
#include "bus/devices.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kControl = 0x08130020;
constexpr std::uint32_t kStatus = 0x08130024;
constexpr std::uint32_t kCount = 0x08130028;
constexpr std::uint32_t kReg2c = 0x0813002C;
constexpr std::uint32_t kSelect = 0x08130030;
constexpr std::uint32_t kReg34 = 0x08130034;
constexpr std::uint32_t kData = 0x08130038;

constexpr std::uint32_t kStatusDone = 1u << 0;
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
    case kControl:
      return control;
    case kStatus:
      return status;
    case kCount:
      return count;
    case kReg2c:
      return reg_2c;
    case kSelect:
      return select;
    case kReg34:
      return reg_34;
    case kData:
      return data;
    default:
      return CoreError{CoreError::UnknownMmio{kRead, address}};
  }
}

CoreStatus ControllerPort::write(std::uint32_t address, std::uint32_t value,
                                 std::uint64_t& interrupt_requests) {
  switch (address) {
    case kControl: {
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
    case kStatus:
      // Any write acknowledges the finished transfer.
      status = value & ~kStatusDone;
      break;
    case kCount:
      count = value;
      break;
    case kReg2c:
      reg_2c = value;
      break;
    case kSelect:
      select = value;
      break;
    case kReg34:
      reg_34 = value;
      break;
    case kData:
      data = value;
      break;
    default:
      return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
  if ((status & kStatusDone) == 0) withdraw_interrupt(interrupt_requests, kSourceControllerPort);
  return {};
}

void ControllerPort::advance(std::uint64_t steps) {
  if (!busy) return;
  const std::uint64_t ticks = steps * kTicksPerStep;
  // A step completes the transfer when it finds at most one step's ticks
  // left; a repeat then starts over with the ticks it overshot.
  if (!quiet_repeat() || ticks < countdown) {
    countdown -= ticks;
    return;
  }
  const std::uint64_t period = kShortUnitTicks * transfer_units(count);
  const std::uint64_t completions = (ticks - countdown) / period + 1;
  const std::uint64_t left = countdown + completions * period - ticks;
  std::uint64_t no_interrupt = 0;
  complete_transfer(no_interrupt);
  countdown = left;
}

void ControllerPort::complete_transfer(std::uint64_t& interrupt_requests) {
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
  if ((status & kStatusInterruptEnable) != 0) {
    raise_interrupt(interrupt_requests, kSourceControllerPort);
  }
}

}  // namespace quillon
