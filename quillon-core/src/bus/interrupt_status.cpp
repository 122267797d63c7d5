// The interrupt status block: the firmware's interrupt handler reads which
// sources are asserting, and raises or clears the software interrupt flag.
#include "bus/devices.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kStatusHigh = 0x080A0000;
constexpr std::uint32_t kStatusLow = 0x080A0004;
constexpr std::uint32_t kReg08 = 0x080A0008;
constexpr std::uint32_t kSoftwareFlag = 0x080A000C;
constexpr std::uint32_t kReg10 = 0x080A0010;
constexpr std::uint32_t kReg1c = 0x080A001C;
constexpr std::uint32_t kReg20 = 0x080A0020;
constexpr std::uint32_t kReg24 = 0x080A0024;

// A write with both bits set clears first and then sets, so 0x101 leaves the flag raised.
constexpr std::uint32_t kSoftwareFlagClear = 1u << 8;
constexpr std::uint32_t kSoftwareFlagSet = 1u << 0;

constexpr std::uint32_t kSoundStatusAndEnable = (1u << 15) | (1u << 14);

// The status word lists sources 32-63 from the top: source s is bit 63 - s.
constexpr std::uint32_t status_bit(unsigned source) {
  // Valid only for sources 32 to 63: source 32 gives bit 31 and source 63 gives bit 0, while a
  // lower source would shift by 32 or more, which is undefined.
  return 1u << (63 - source);
}

bool video_condition_pending(const VideoController& video) {
  // A condition counts only when its status and enable bits are both set: status 5 with enable 2
  // gives 0, with enable 4 it is pending.
  return (video.irq_status & video.irq_enable & 7) != 0;
}

// Rebuilt from the devices on each read and never stored, so a bit drops as soon as its device's
// condition ends.
std::uint32_t status_word(const Devices& devices) {
  std::uint32_t word = 0;
  // Compared with the whole mask because one of the two bits alone must not report the source.
  if ((devices.sound.ring_control & kSoundStatusAndEnable) == kSoundStatusAndEnable) {
    word |= status_bit(kSourceSound);
  }
  if (devices.cdrom.transfer_done) word |= status_bit(kSourceCdrom);
  // All timers share one bit, so a single overflowed timer is enough to set it.
  for (const Timer& timer : devices.timers) {
    if ((timer.control & kTimerOverflow) != 0) word |= status_bit(kSourceTimers);
  }
  // The software flag has no bit of its own; reading kSoftwareFlag tells it apart from a video
  // condition.
  if (video_condition_pending(devices.video) || devices.interrupt_status.software_flag) {
    word |= status_bit(kSourceVideo);
  }
  if ((devices.controller_port.status & 1) != 0) word |= status_bit(kSourceControllerPort);
  return word;
}

}  // namespace

CoreResult<std::uint32_t> read_interrupt_status(const Devices& devices, std::uint32_t address) {
  const InterruptStatusBlock& block = devices.interrupt_status;
  switch (address) {
    case kStatusHigh:
      return status_word(devices);
    case kStatusLow:
      // No device uses sources 0-31.
      return 0u;
    case kReg08:
      return block.reg_08;
    case kSoftwareFlag:
      return block.software_flag ? 1u : 0u;
    case kReg20:
      return block.reg_20;
    case kReg24:
      return block.reg_24;
    default:
      // Four aligned words share this branch: 0x080A0018 gives index 2, and a misaligned address
      // falls through to the error.
      if (address >= kReg10 && address <= kReg1c && (address & 3) == 0) {
        return block.reg_10_1c[(address - kReg10) / 4];
      }
      return CoreError{CoreError::UnknownMmio{kRead, address}};
  }
}

CoreStatus write_interrupt_status(Devices& devices, std::uint32_t address, std::uint32_t value) {
  InterruptStatusBlock& block = devices.interrupt_status;
  switch (address) {
    case kReg08:
      block.reg_08 = static_cast<std::uint8_t>(value);
      return {};
    case kSoftwareFlag:
      if ((value & kSoftwareFlagClear) != 0) {
        block.software_flag = false;
        // Video and the software flag share one request, so withdrawing it while a video condition
        // is pending would lose that interrupt.
        if (!video_condition_pending(devices.video)) {
          withdraw_interrupt(devices.interrupt_requests, kSourceVideo);
        }
      }
      if ((value & kSoftwareFlagSet) != 0) {
        block.software_flag = true;
        raise_interrupt(devices.interrupt_requests, kSourceVideo);
      }
      return {};
    case kReg20:
      block.reg_20 = value;
      return {};
    case kReg24:
      block.reg_24 = value;
      return {};
    default:
      if (address >= kReg10 && address <= kReg1c && (address & 3) == 0) {
        // Only the low 24 bits are kept: 0x12345678 reads back as 0x345678.
        block.reg_10_1c[(address - kReg10) / 4] = value & 0xFFFFFF;
        return {};
      }
      // The two status words are read-only.
      return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
}

}  // namespace quillon
