// The MMIO dispatch: which device answers each word of the window, the plain
// register files the firmware only reads back, and the serial transmitter.
#include "bus/devices.hpp"

#include <algorithm>

namespace quillon {
namespace {

// Blocks of the window, by the top 16 bits of the address.
constexpr std::uint32_t kVideoRegisterBlock = 0x0801;
constexpr std::uint32_t kVideoModeBlock = 0x0803;
constexpr std::uint32_t kSoundBlock = 0x0805;
constexpr std::uint32_t kCdromBlock = 0x0806;
constexpr std::uint32_t kOverlayBlock = 0x0807;
constexpr std::uint32_t kBlock0809 = 0x0809;
constexpr std::uint32_t kInterruptStatusBlock = 0x080A;
constexpr std::uint32_t kControllerPortBlock = 0x0813;
constexpr std::uint32_t kUartBlock = 0x0815;
constexpr std::uint32_t kTimerBlock = 0x0816;
constexpr std::uint32_t kBlock0820 = 0x0820;
constexpr std::uint32_t kBlock0821 = 0x0821;
constexpr std::uint32_t kBlock0823 = 0x0823;
constexpr std::uint32_t kSilentBlock = 0x0824;

constexpr std::uint32_t kVideoRegistersLast = 0x080100FC;
constexpr std::uint32_t kVideoModeLast = 0x08030050;
constexpr std::uint32_t kCdromLast = 0x08060080;
constexpr std::uint32_t kOverlayBasesLast = 0x08070008;
constexpr std::uint32_t kOverlaySelect = 0x08090020;
constexpr std::uint32_t kTimersEnd = 0x08166000;

constexpr std::uint32_t kRegs0805First = 0x08050000;
constexpr std::uint32_t kRegs0807First = 0x0807000C;
constexpr std::uint32_t kRegs0807Last = 0x080701FC;
constexpr std::uint32_t kRegs0809First = 0x08090000;
constexpr std::uint32_t kRegs0809Last = 0x080900FC;
constexpr std::uint32_t kRegs0820First = 0x08200000;
constexpr std::uint32_t kRegs0820Last = 0x08200114;
constexpr std::uint32_t kRegs0821First = 0x08210000;
constexpr std::uint32_t kRegs0821Last = 0x08210114;
constexpr std::uint32_t kRegs0823First = 0x08230000;
constexpr std::uint32_t kRegs0823Last = 0x08230064;

// The firmware polls this word and expects it to read as set.
constexpr std::uint32_t kReadsAsOne = 0x0807006C;
constexpr std::uint32_t kCardControl = 0x08200024;
constexpr std::uint32_t kCardData = 0x08200068;
constexpr std::uint32_t kTimerEnableFirst = 0x0821006C;
constexpr std::uint32_t kTimerEnableLast = 0x08210080;
constexpr std::uint32_t kTimerClock = 0x082100E4;

constexpr std::uint32_t kUartData = 0x08150000;
constexpr std::uint32_t kUart04 = 0x08150004;
constexpr std::uint32_t kUartReg08 = 0x08150008;
constexpr std::uint32_t kUartReg0c = 0x0815000C;
constexpr std::uint32_t kUartStatus = 0x08150010;
constexpr std::uint32_t kUartIdleData = 0xFF;
constexpr std::uint32_t kUartReady = 0x90;

CoreError unknown(const char* access, std::uint32_t address) {
  return CoreError{CoreError::UnknownMmio{access, address}};
}

bool within(std::uint32_t address, std::uint32_t first, std::uint32_t last) {
  return address >= first && address <= last;
}

// The video register file and the palette and sprite memory windows.
bool is_video_register_block(std::uint32_t address) {
  return address <= kVideoRegistersLast || within(address, 0x08011000, 0x080127FC) ||
         within(address, 0x08013000, 0x080137FC) || within(address, 0x08014000, 0x08014FFC);
}

template <std::size_t N>
std::uint32_t& plain_word(std::array<std::uint32_t, N>& file, std::uint32_t first,
                          std::uint32_t address) {
  return file[(address - first) / 4];
}

Timer& timer_at(Devices& devices, std::uint32_t address) {
  return devices.timers[(address >> 12) & 0xF];
}

}  // namespace

CoreResult<std::uint32_t> Uart::read(std::uint32_t address) const {
  switch (address) {
    case kUartData:
      return kUartIdleData;
    case kUart04:
      return 0u;
    case kUartReg08:
      return reg_08;
    case kUartReg0c:
      return reg_0c;
    case kUartStatus:
      return kUartReady;
    default:
      return unknown(kRead, address);
  }
}

CoreStatus Uart::write(std::uint32_t address, std::uint32_t value) {
  switch (address) {
    case kUartData:
    case kUart04:
    case kUartStatus:
      // Transmitted bytes go nowhere: the console has no serial peer.
      return {};
    case kUartReg08:
      reg_08 = value;
      return {};
    case kUartReg0c:
      reg_0c = value;
      return {};
    default:
      return unknown(kWrite, address);
  }
}

std::uint64_t Devices::steps_until_event() const {
  std::uint64_t steps = std::min({sound.steps_until_event(), cdrom.steps_until_event(),
                                  video.steps_until_event(), controller_port.steps_until_event()});
  for (const Timer& timer : timers)
    steps = std::min(steps, timer.steps_until_event());
  return steps;
}

void Devices::advance(std::uint64_t steps) {
  card_reader.advance(steps);
  sound.advance(steps);
  cdrom.advance(steps);
  video.advance(steps);
  controller_port.advance(steps);
  for (Timer& timer : timers)
    timer.advance(steps);
}

CoreResult<std::uint32_t> mmio_read(Devices& devices, std::uint32_t address) {
  switch (address >> 16) {
    case kVideoRegisterBlock:
      if (is_video_register_block(address)) return devices.video.read(address);
      break;
    case kVideoModeBlock:
      if (address <= kVideoModeLast) return devices.video.read(address);
      break;
    case kSoundBlock:
      if (SoundUnit::owns(address)) return devices.sound.read(address);
      return devices.regs_0805[(address - kRegs0805First) / 4];
    case kCdromBlock:
      if (address <= kCdromLast) return devices.cdrom.read(address);
      break;
    case kOverlayBlock:
      if (address <= kOverlayBasesLast) return devices.video.read(address);
      if (address <= kRegs0807Last) {
        if (SoundUnit::owns(address)) return devices.sound.read(address);
        if (address == kReadsAsOne) return 1u;
        return plain_word(devices.regs_0807, kRegs0807First, address);
      }
      break;
    case kBlock0809:
      if (address == kOverlaySelect) return devices.video.read(address);
      if (address <= kRegs0809Last) return plain_word(devices.regs_0809, kRegs0809First, address);
      break;
    case kInterruptStatusBlock:
      return read_interrupt_status(devices, address);
    case kControllerPortBlock:
      return devices.controller_port.read(address);
    case kUartBlock:
      return devices.uart.read(address);
    case kTimerBlock:
      if (address < kTimersEnd) return timer_at(devices, address).read(address);
      break;
    case kBlock0820:
      if (address == kCardControl) return devices.card_control;
      if (address == kCardData) return devices.card_reader.read_data_bit();
      if (address <= kRegs0820Last) return plain_word(devices.regs_0820, kRegs0820First, address);
      break;
    case kBlock0821:
      if (SoundUnit::owns(address)) return devices.sound.read(address);
      if (address == kTimerClock) return devices.timer_clock_select;
      if (address <= kRegs0821Last) return plain_word(devices.regs_0821, kRegs0821First, address);
      break;
    case kBlock0823:
      if (address <= kRegs0823Last) return plain_word(devices.regs_0823, kRegs0823First, address);
      break;
    case kSilentBlock:
      return 0u;
    default:
      break;
  }
  return unknown(kRead, address);
}

CoreStatus mmio_write(Devices& devices, std::uint32_t address, std::uint32_t value) {
  std::uint64_t& requests = devices.interrupt_requests;
  switch (address >> 16) {
    case kVideoRegisterBlock:
      if (!is_video_register_block(address)) break;
      devices.video.write(address, value, requests);
      return {};
    case kVideoModeBlock:
      if (address > kVideoModeLast) break;
      devices.video.write(address, value, requests);
      return {};
    case kSoundBlock:
      if (SoundUnit::owns(address)) {
        devices.sound.write(address, value, requests);
      } else {
        devices.regs_0805[(address - kRegs0805First) / 4] = value;
      }
      return {};
    case kCdromBlock:
      if (address > kCdromLast) break;
      return devices.cdrom.write(address, value, requests);
    case kOverlayBlock:
      if (address <= kOverlayBasesLast) {
        devices.video.write(address, value, requests);
        return {};
      }
      if (address > kRegs0807Last) break;
      if (SoundUnit::owns(address)) {
        devices.sound.write(address, value, requests);
      } else {
        plain_word(devices.regs_0807, kRegs0807First, address) = value;
      }
      return {};
    case kBlock0809:
      if (address == kOverlaySelect) {
        devices.video.write(address, value, requests);
        return {};
      }
      if (address > kRegs0809Last) break;
      plain_word(devices.regs_0809, kRegs0809First, address) = value;
      return {};
    case kInterruptStatusBlock:
      return write_interrupt_status(devices, address, value);
    case kControllerPortBlock:
      return devices.controller_port.write(address, value, requests);
    case kUartBlock:
      return devices.uart.write(address, value);
    case kTimerBlock:
      if (address >= kTimersEnd) break;
      return timer_at(devices, address).write(address, value, requests);
    case kBlock0820:
      if (address == kCardControl) {
        devices.card_control = value;
        devices.card_reader.write_control(value);
        return {};
      }
      if (address > kRegs0820Last) break;
      plain_word(devices.regs_0820, kRegs0820First, address) = value;
      return {};
    case kBlock0821:
      if (SoundUnit::owns(address)) {
        devices.sound.write(address, value, requests);
        return {};
      }
      if (within(address, kTimerEnableFirst, kTimerEnableLast)) {
        devices.timers[(address - kTimerEnableFirst) / 4].write_enable(value);
        return {};
      }
      if (address == kTimerClock) {
        write_timer_clock(devices, value);
        return {};
      }
      if (address > kRegs0821Last) break;
      plain_word(devices.regs_0821, kRegs0821First, address) = value;
      return {};
    case kBlock0823:
      if (address > kRegs0823Last) break;
      plain_word(devices.regs_0823, kRegs0823First, address) = value;
      return {};
    case kSilentBlock:
      return {};
    default:
      break;
  }
  return unknown(kWrite, address);
}

}  // namespace quillon
