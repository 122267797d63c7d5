// The SoC's device block: the MMIO dispatch over the window
// 0x08000000-0x0824FFFF, the interrupt request latch and the small system
// devices (interrupt status, timers, controller port, serial transmitter and
// the plain register files). The larger devices live in their own modules.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devices/card_reader.hpp"
#include "cdrom/cdrom_controller.hpp"
#include "base/errors.hpp"
#include "base/interrupts.hpp"
#include "sound/sound_unit.hpp"
#include "base/timing.hpp"
#include "video/video_controller.hpp"

namespace quillon {

inline constexpr std::uint32_t kMmioFirst = 0x08000000;
inline constexpr std::uint32_t kMmioLast = 0x0824FFFF;

// Devices advance by 6 ticks of the 108 MHz master clock in every CPU step.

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

  // Register access inside the timer's 4 KiB window (timers.cpp).
  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, std::uint64_t& interrupt_requests);
  // A write to the timer's enable register 0x0821006C + 4k.
  void write_enable(std::uint32_t value);
  // One CPU step of a running, enabled timer; on failure nothing changed.
  CoreStatus step(std::uint64_t& interrupt_requests);
  // Whether `step` runs for this timer.
  bool counting() const { return enabled && (control & kTimerRun) != 0; }
  // The steps until the counter overflows or the mode fails (1: the next
  // step may), or kNoEvent while the timer does not count.
  std::uint64_t steps_until_event() const;
  // `steps` steps in which the counter does not overflow.
  void advance(std::uint64_t steps);
};

struct ControllerPort {
  bool busy = false;
  std::uint64_t countdown = 0;
  std::array<std::uint32_t, 2> pads{0x7F7F0000, 0x7F7F0000};
  std::array<std::array<std::uint8_t, 4>, 2> latched{};
  std::uint32_t control = 0;  // 0x08130020
  std::uint32_t status = 0;   // 0x08130024: bit 0 done, bit 1 interrupt enable
  std::uint32_t count = 0;    // 0x08130028
  std::uint32_t reg_2c = 0;
  std::uint32_t select = 0;  // 0x08130030
  std::uint32_t reg_34 = 0;
  std::uint32_t data = 0;  // 0x08130038
  bool repeat = false;

  // Register access for 0x08130020-0x08130038 (controller_port.cpp).
  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, std::uint64_t& interrupt_requests);
  // The end of a transfer, once its countdown has run out.
  void complete_transfer(std::uint64_t& interrupt_requests);
  // Repeated transfers that raise no interrupt: each completion hands over
  // the byte the last one did, and only a register read, which brings the
  // port up to date first, can tell how many there were.
  bool quiet_repeat() const { return repeat && (status & kStatusInterruptEnable) == 0; }
  // The steps until a transfer completes, or kNoEvent while idle or
  // repeating quietly.
  std::uint64_t steps_until_event() const {
    if (!busy || quiet_repeat()) return kNoEvent;
    if (countdown <= kTicksPerStep) return 1;
    return (countdown - kTicksPerStep + kTicksPerStep - 1) / kTicksPerStep + 1;
  }
  // `steps` steps that complete no transfer, or any number of quietly
  // repeated ones (controller_port.cpp).
  void advance(std::uint64_t steps);

  static constexpr std::uint32_t kStatusInterruptEnable = 1u << 1;
};

struct Uart {
  std::uint32_t reg_08 = 0;
  std::uint32_t reg_0c = 0;

  // Register access for 0x08150000-0x08150010 (devices.cpp).
  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value);
};

struct InterruptStatusBlock {
  std::uint8_t reg_08 = 0;
  bool software_flag = false;
  std::array<std::uint32_t, 4> reg_10_1c{};  // 24-bit values
  std::uint32_t reg_20 = 0;
  std::uint32_t reg_24 = 0;
};

inline constexpr std::uint32_t kRegs0805Words = 16'384;

struct Devices {
  std::uint64_t interrupt_requests = 0;
  InterruptStatusBlock interrupt_status;
  std::array<Timer, 6> timers{};
  std::uint32_t timer_clock_select = 0;  // 0x082100E4
  ControllerPort controller_port;
  Uart uart;
  std::uint32_t card_control = 0;  // 0x08200024

  // Plain register files, read back as written.
  std::vector<std::uint32_t> regs_0805 = std::vector<std::uint32_t>(kRegs0805Words);
  std::array<std::uint32_t, 125> regs_0807{};                     // 0x0807000C-0x080701FC
  std::array<std::uint32_t, 64> regs_0809{};                      // 0x08090000-0x080900FC
  std::array<std::uint32_t, 70> regs_0820 = initial_regs_0820();  // 0x08200000-0x08200114
  std::array<std::uint32_t, 70> regs_0821{};                      // 0x08210000-0x08210114
  std::array<std::uint32_t, 26> regs_0823{};                      // 0x08230000-0x08230064

  VideoController video;
  CdromController cdrom;
  SoundUnit sound;
  CardReader card_reader;

  // The burst in progress (never saved; zero between bursts): instructions
  // the CPU has completed in it, how many of those the devices have caught up
  // with, and whether one of them wrote a device register, which ends it.
  std::uint64_t burst_steps = 0;
  std::uint64_t burst_synced = 0;
  bool burst_break = false;

  // Brings every device to the CPU's present: advances them by the burst's
  // steps they have not seen yet. Called before any device register access.
  void catch_up() {
    if (burst_steps != burst_synced) advance(burst_steps - burst_synced);
    burst_synced = burst_steps;
  }
  // The steps until the first step in which some device may do more than
  // count or change its own registers: the bursts' horizon. At least 1.
  std::uint64_t steps_until_event() const;
  // `steps` steps in which, by `steps_until_event`, every device only counts
  // or, like the controller port's quiet repeats, changes nothing but its
  // own registers.
  void advance(std::uint64_t steps);

  static std::array<std::uint32_t, 70> initial_regs_0820() {
    std::array<std::uint32_t, 70> words{};
    words[0x58 / 4] = 3;
    return words;
  }
};

// Word access to the MMIO window. `address` is a word-aligned physical
// address inside 0x08000000-0x0824FFFF. A failed access changes nothing.
CoreResult<std::uint32_t> mmio_read(Devices& devices, std::uint32_t address);
CoreStatus mmio_write(Devices& devices, std::uint32_t address, std::uint32_t value);

// The interrupt status block 0x080A0000-0x080A0024 (interrupt_status.cpp).
CoreResult<std::uint32_t> read_interrupt_status(const Devices& devices, std::uint32_t address);
CoreStatus write_interrupt_status(Devices& devices, std::uint32_t address, std::uint32_t value);

// The timer clock register 0x082100E4: sets every timer's counting rate.
void write_timer_clock(Devices& devices, std::uint32_t value);

// The controller port's transfer countdown for one CPU step.
inline void step_controller_port(Devices& devices) {
  ControllerPort& port = devices.controller_port;
  if (!port.busy) return;
  if (port.countdown > kTicksPerStep) {
    port.countdown -= kTicksPerStep;
    return;
  }
  port.complete_transfer(devices.interrupt_requests);
}

// The six timers for one CPU step, timer 0 first. A failing timer stops the
// walk; the timers before it have already counted.
inline CoreStatus step_timers(Devices& devices) {
  for (Timer& timer : devices.timers) {
    if (timer.counting()) {
      QUILLON_TRY(timer.step(devices.interrupt_requests));
    }
  }
  return {};
}

// Moves the request latch (bits 1-63) into the CPU's pending mask.
inline void collect_interrupts(Devices& devices, std::uint64_t& pending) {
  pending |= devices.interrupt_requests & ~std::uint64_t{1};
  devices.interrupt_requests = 0;
}

}  // namespace quillon
