// The six 16-bit timers: their registers at 0x08160000 + 0x1000 × k, their
// enable registers and the clock register they share.
#pragma once

#include <array>
#include <cstdint>

#include "base/device.hpp"

namespace quillon {

inline constexpr std::uint32_t kTimerRun = 1u << 31;
inline constexpr std::uint32_t kTimerInterruptEnable = 1u << 27;
inline constexpr std::uint32_t kTimerOverflow = 1u << 26;
inline constexpr std::uint64_t kTimerDefaultClockHz = 27'000'000;

struct Timer {
  std::uint64_t clock_hz = kTimerDefaultClockHz;
  std::uint64_t phase = 0;
  std::uint32_t control = 0;  // +0x00: bit 31 run, bit 27 interrupt enable, bit 26 overflow
  std::uint32_t mode = 0;     // +0x04: bits 30-31 counting mode
  std::uint32_t reload = 0;   // +0x08
  std::uint32_t reg_0c = 0;
  std::uint32_t reg_10 = 0;
  std::uint16_t counter = 0;
  bool enabled = false;

  // Registers inside the timer's 4 KiB window.
  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch);
  // A write to the timer's enable register.
  void write_enable(std::uint32_t value);

  // Only a running, enabled timer counts. A failing counting mode fails
  // every step it counts in, changing nothing.
  CoreStatus advance(std::uint64_t steps, InterruptLatch& latch) {
    if (!counting() || steps == 0) return {};
    return steps == 1 ? step(latch) : advance_steps(steps, latch);
  }
  CoreStatus step(InterruptLatch& latch);
  // The steps until the counter overflows or the mode fails.
  std::uint64_t steps_until_event() const;
  std::uint32_t status_bits() const {
    return (control & kTimerOverflow) != 0 ? status_bit(kSourceTimers) : 0;
  }
  bool counting() const { return enabled && (control & kTimerRun) != 0; }
  // Whether the next step it counts in fails.
  bool failing() const { return counting() && (mode >> 30) != 0; }

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& timer) {
    a.flag(timer.enabled);
    a.u32(timer.control);
    a.u32(timer.mode);
    a.u32(timer.reload);
    a.u16(timer.counter);
    a.u32(timer.reg_0c);
    a.u32(timer.reg_10);
    // Restored as stored: the rate is not recomputed from the clock register.
    a.u64(timer.clock_hz);
    a.u64(timer.phase);
  }

 private:
  CoreStatus advance_steps(std::uint64_t steps, InterruptLatch& latch);
};

// The six timers and their shared clock register. In every step timer 0
// counts first; a failing timer stops the walk, the timers before it having
// counted.
struct Timers {
  std::array<Timer, 6> timer{};
  std::uint32_t clock_select = 0;

  // Sets every timer's counting rate.
  void write_clock(std::uint32_t value);

  // A failing timer stops the timers after it in the very step it fails,
  // so several steps are taken at once only short of the horizon, where no
  // timer fails.
  CoreStatus advance(std::uint64_t steps, InterruptLatch& latch) {
    for (Timer& t : timer)
      QUILLON_TRY(t.advance(steps, latch));
    return {};
  }
  std::uint64_t steps_until_event() const;
  std::uint32_t status_bits() const {
    std::uint32_t bits = 0;
    for (const Timer& t : timer)
      bits |= t.status_bits();
    return bits;
  }

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& timers) {
    for (auto& t : timers.timer)
      Timer::transfer_state(a, t);
    a.u32(timers.clock_select);
  }
};

}  // namespace quillon
