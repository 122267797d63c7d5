/*
 * Routes each word of the device window to the device that owns it and moves the devices through
 * time together. Reads and writes look up the owner first; a few owners are answered here, the
 * others by the device's own read or write through with_owner. Status, advance and event horizon
 * are folds over the devices that each visits, so a device missing from that list neither advances
 * nor shows an interrupt.
 */
#include "bus/devices.hpp"

#include <algorithm>
#include <type_traits>

namespace quillon {
namespace {

CoreError unknown(const char* access, std::uint32_t address) {
  return CoreError{CoreError::UnknownMmio{access, address}};
}

std::size_t timer_index(std::uint32_t address) {
  // Any address within a timer's stride divides down to that timer's index. The address must not
  // lie below kTimer0, or the unsigned subtraction wraps.
  return (address - reg::kTimer0) / reg::kTimerStride;
}

// Bit 24 of the boot control word maps the BIOS into the boot window.
constexpr std::uint32_t kBootFromBios = 1u << 24;

}  // namespace

CoreResult<std::uint32_t> Devices::read(std::uint32_t address) const {
  const std::optional<MmioOwner> owner = mmio_owner(address);
  if (!owner) return unknown(kRead, address);
  switch (*owner) {
    case MmioOwner::kInterruptStatus:
      return interrupt_status.read(address, shown_status());
    case MmioOwner::kTimer:
      return timers.timer[timer_index(address)].read(address);
    // The enable registers read back the plain file around them.
    case MmioOwner::kTimerEnable:
      return registers_0821.read(address);
    case MmioOwner::kTimerClock:
      return timers.clock_select;
    case MmioOwner::kFirmwareFlag:
      // Reads as 1 whatever was written, since writes to this word only reach registers_0807.
      return 1u;
    case MmioOwner::kSilent:
      return 0u;
    default:
      // The lambda is generic because every device has its own type. An owner with no case here or
      // in with_owner ends up at registers_0823.
      return with_owner(*this, *owner, [&](const auto& device) { return device.read(address); });
  }
}

CoreStatus Devices::write(std::uint32_t address, std::uint32_t value) {
  const std::optional<MmioOwner> owner = mmio_owner(address);
  if (!owner) return unknown(kWrite, address);
  switch (*owner) {
    case MmioOwner::kInterruptStatus:
      return interrupt_status.write(address, value, latch, shown_status());
    case MmioOwner::kTimer:
      return timers.timer[timer_index(address)].write(address, value, latch);
    case MmioOwner::kTimerEnable:
      // The enable words lie 4 bytes apart, one for each timer, so kTimerEnable0 + 8 belongs to
      // timer 2.
      timers.timer[(address - reg::kTimerEnable0) / 4].write_enable(value);
      return {};
    case MmioOwner::kTimerClock:
      timers.write_clock(value);
      return {};
    // The card's data word and the flag the firmware polls keep what is
    // written in the plain files around them.
    case MmioOwner::kCardData:
      return registers_0820.write(address, value, latch);
    case MmioOwner::kFirmwareFlag:
      return registers_0807.write(address, value, latch);
    case MmioOwner::kSilent:
      return {};
    default:
      return with_owner(*this, *owner,
                        [&](auto& device) { return device.write(address, value, latch); });
  }
}

bool Devices::boot_from_bios() const {
  // The result is dereferenced without a check, so kBootControl must stay an address that
  // registers_0820 can read.
  return (*registers_0820.read(reg::kBootControl) & kBootFromBios) != 0;
}

std::uint32_t Devices::shown_status() const {
  std::uint32_t bits = 0;
  each(*this, [&](const auto& device) { bits |= device.status_bits(); });
  return bits;
}

CoreStatus Devices::advance(std::uint64_t steps) {
  CoreStatus status;
  each(*this, [&](auto& device) {
    // Some devices return nothing from advance, and void cannot be assigned to status, so the two
    // kinds need separate branches. In both, a failure keeps the later devices from advancing.
    if constexpr (std::is_void_v<decltype(device.advance(steps, latch))>) {
      if (status) device.advance(steps, latch);
    } else {
      if (status) status = device.advance(steps, latch);
    }
  });
  return status;
}

std::uint64_t Devices::steps_until_event() const {
  // Starting from the largest value makes kNoEvent the answer when no device expects an event;
  // answers of 120, kNoEvent and 40 give 40.
  std::uint64_t steps = kNoEvent;
  each(*this, [&](const auto& device) { steps = std::min(steps, device.steps_until_event()); });
  return steps;
}

}  // namespace quillon
