#include "bus/devices.hpp"

#include <algorithm>

namespace quillon {
namespace {

CoreError unknown(const char* access, std::uint32_t address) {
  return CoreError{CoreError::UnknownMmio{access, address}};
}

std::size_t timer_index(std::uint32_t address) {
  return (address - reg::kTimer0) / reg::kTimerStride;
}

// Bit 24 of the boot control word maps the BIOS into the boot window.
constexpr std::uint32_t kBootFromBios = 1u << 24;

}  // namespace

CoreResult<std::uint32_t> Devices::read(std::uint32_t address) const {
  const std::optional<MmioOwner> owner = mmio_owner(address);
  if (!owner) return unknown(kRead, address);
  switch (*owner) {
    case MmioOwner::kVideo:
      return video.read(address);
    case MmioOwner::kSound:
      return sound.read(address);
    case MmioOwner::kCdrom:
      return cdrom.read(address);
    case MmioOwner::kInterruptStatus:
      return interrupt_status.read(address, shown_status());
    case MmioOwner::kControllerPort:
      return controller_port.read(address);
    case MmioOwner::kUart:
      return uart.read(address);
    case MmioOwner::kTimer:
      return timers.timer[timer_index(address)].read(address);
    case MmioOwner::kTimerEnable:
      return registers_0821.read(address);
    case MmioOwner::kTimerClock:
      return timers.clock_select;
    case MmioOwner::kCardControl:
    case MmioOwner::kCardData:
      return card_reader.read(address);
    case MmioOwner::kFirmwareFlag:
      return 1u;
    case MmioOwner::kRegisters0805:
      return registers_0805.read(address);
    case MmioOwner::kRegisters0807:
      return registers_0807.read(address);
    case MmioOwner::kRegisters0809:
      return registers_0809.read(address);
    case MmioOwner::kRegisters0820:
      return registers_0820.read(address);
    case MmioOwner::kRegisters0821:
      return registers_0821.read(address);
    case MmioOwner::kRegisters0823:
      return registers_0823.read(address);
    case MmioOwner::kSilent:
      return 0u;
  }
  return unknown(kRead, address);
}

CoreStatus Devices::write(std::uint32_t address, std::uint32_t value) {
  const std::optional<MmioOwner> owner = mmio_owner(address);
  if (!owner) return unknown(kWrite, address);
  switch (*owner) {
    case MmioOwner::kVideo:
      return video.write(address, value, latch);
    case MmioOwner::kSound:
      return sound.write(address, value, latch);
    case MmioOwner::kCdrom:
      return cdrom.write(address, value, latch);
    case MmioOwner::kInterruptStatus:
      return interrupt_status.write(address, value, latch, shown_status());
    case MmioOwner::kControllerPort:
      return controller_port.write(address, value, latch);
    case MmioOwner::kUart:
      return uart.write(address, value, latch);
    case MmioOwner::kTimer:
      return timers.timer[timer_index(address)].write(address, value, latch);
    case MmioOwner::kTimerEnable:
      timers.timer[(address - reg::kTimerEnable0) / 4].write_enable(value);
      return {};
    case MmioOwner::kTimerClock:
      timers.write_clock(value);
      return {};
    case MmioOwner::kCardControl:
      return card_reader.write(address, value, latch);
    case MmioOwner::kCardData:
      return registers_0820.write(address, value, latch);
    case MmioOwner::kFirmwareFlag:
      return registers_0807.write(address, value, latch);
    case MmioOwner::kRegisters0805:
      return registers_0805.write(address, value, latch);
    case MmioOwner::kRegisters0807:
      return registers_0807.write(address, value, latch);
    case MmioOwner::kRegisters0809:
      return registers_0809.write(address, value, latch);
    case MmioOwner::kRegisters0820:
      return registers_0820.write(address, value, latch);
    case MmioOwner::kRegisters0821:
      return registers_0821.write(address, value, latch);
    case MmioOwner::kRegisters0823:
      return registers_0823.write(address, value, latch);
    case MmioOwner::kSilent:
      return {};
  }
  return unknown(kWrite, address);
}

bool Devices::boot_from_bios() const {
  return (*registers_0820.read(reg::kBootControl) & kBootFromBios) != 0;
}

std::uint32_t Devices::shown_status() const {
  return sound.status_bits() | cdrom.status_bits() | timers.status_bits() | video.status_bits() |
         controller_port.status_bits();
}

CoreStatus Devices::advance(std::uint64_t steps) {
  card_reader.advance(steps, latch);
  sound.advance(steps, latch);
  QUILLON_TRY(cdrom.advance(steps, latch));
  video.advance(steps, latch);
  controller_port.advance(steps, latch);
  return timers.advance(steps, latch);
}

std::uint64_t Devices::steps_until_event() const {
  return std::min({sound.steps_until_event(), cdrom.steps_until_event(), video.steps_until_event(),
                   controller_port.steps_until_event(), timers.steps_until_event()});
}

}  // namespace quillon
