// The shape every device of the SoC shares, and the rule that lets the CPU
// run ahead of the devices in bursts without changing any result.
//
// A device is a plain record of its registers and counters with:
// - `read(address)`: a register word, for a word-aligned physical address of
//   the device's ranges in the MMIO map; a read never changes the device.
// - `write(address, value, latch)`: a register write; interrupt requests go
//   into the latch, and a write that leaves no enabled condition pending
//   withdraws the device's request of the same step.
// - `advance(steps, latch)`: the device `steps` CPU steps (of 6 master ticks)
//   later, exactly as that many single steps would leave it, whatever the
//   count; the per-step loop calls it with 1. It returns nothing, or a
//   CoreStatus for a device whose step can fail, which then stops at the
//   failing step and leaves that step undone.
// - `steps_until_event()`: where the CPU must stop. No step before this one
//   may raise an interrupt request or give the device memory to move (a
//   sector to transfer, samples to fetch); 1 means the next step may, and
//   kNoEvent that nothing will until software writes a register. It only
//   tells the scheduler how far a burst may run: a device that only counts
//   between its events is caught up later with one `advance`, and a read
//   brings it to the CPU's present first.
// - `status_bits()`: the bits it shows in the interrupt status word (see
//   `status_bit`); requests themselves stay events in the latch.
// - `transfer_state(archive, device)`: its saved fields, in the state's
//   order (see state_archive.hpp).
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "base/errors.hpp"
#include "base/interrupts.hpp"
#include "base/state_archive.hpp"
#include "base/timing.hpp"

namespace quillon {

template <typename D>
concept Device = requires(D& device, const D& shown, std::uint32_t address, std::uint32_t value,
                          std::uint64_t steps, InterruptLatch& latch, CountArchive& archive) {
  { shown.read(address) } -> std::same_as<CoreResult<std::uint32_t>>;
  { device.write(address, value, latch) } -> std::same_as<CoreStatus>;
  device.advance(steps, latch);
  { shown.steps_until_event() } -> std::same_as<std::uint64_t>;
  { shown.status_bits() } -> std::same_as<std::uint32_t>;
  D::transfer_state(archive, shown);
};

// `advance` as a CoreStatus, whichever form the device has.
template <typename D>
CoreStatus advance_device(D& device, std::uint64_t steps, InterruptLatch& latch) {
  if constexpr (std::is_void_v<decltype(device.advance(steps, latch))>) {
    device.advance(steps, latch);
    return {};
  } else {
    return device.advance(steps, latch);
  }
}

// `steps` single steps of `device`, for advances that reach an event: the
// closed forms only cover the steps in which a device just counts.
template <typename D>
auto step_by_step(D& device, std::uint64_t steps, InterruptLatch& latch)
    -> decltype(device.step(latch)) {
  if constexpr (std::is_void_v<decltype(device.step(latch))>) {
    for (; steps != 0; --steps)
      device.step(latch);
  } else {
    for (; steps != 0; --steps)
      QUILLON_TRY(device.step(latch));
    return {};
  }
}

}  // namespace quillon
