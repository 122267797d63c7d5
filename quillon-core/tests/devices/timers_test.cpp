/*
 * Checks six timers by writing their registers, advancing them step by step and reading back
 * counters, status bits and interrupt requests. The shared clock select gives each timer its rate,
 * and a phase carries the fraction of a count from one step to the next. Overflow reloads the
 * counter and, with the interrupt enabled, sets a status bit and a request in the latch. The
 * status lasts until the program clears it, while the request can be collected separately.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "bus/devices.hpp"
#include "map/mmio_map.hpp"
#include "mmio_test_helpers.hpp"

namespace quillon {
namespace {

constexpr std::uint64_t kTimerRequest = std::uint64_t{1} << kSourceTimers;

// Loads the reload value into the counter, enables the timer and writes its
// control word, the way the firmware starts a timer.
void start_timer(Devices& devices, std::uint32_t k, std::uint32_t reload, std::uint32_t control) {
  // Once the timer runs, a new reload value leaves the counter alone until the next overflow. The
  // overflow tests rely on this: they start at 0xFFFF and then change the reload value.
  write(devices, reg::timer(k, reg::kTimerReload), reload);
  write(devices, reg::timer_enable(k), 0x3);
  write(devices, reg::timer(k, reg::kTimerControl), control);
}

void run_steps(Devices& devices, int steps) {
  for (int i = 0; i < steps; ++i)
    ASSERT_TRUE(devices.timers.advance(1, devices.latch));
}

std::uint16_t counter_of(Devices& devices, std::uint32_t k) {
  // The low half of the control word shows the live counter; the cast drops the control bits above
  // it.
  return static_cast<std::uint16_t>(read(devices, reg::timer(k, reg::kTimerControl)));
}

TEST(Timers, CountAtTheSelectedRate) {
  struct Case {
    const char* name;
    std::uint32_t clock_select;
    std::uint32_t timer;
    int steps;
    std::uint16_t counter;
  };
  // At 27 MHz a step is worth 1.5 counts, so 1, 2 and 3 steps give 1, 3 and 4. Divided by 64, a
  // count needs 42.67 steps and arrives on step 43; at 32768 Hz it needs 549.3 and arrives on step
  // 550.
  const Case cases[] = {
      {"27 MHz, one step", 0, 0, 1, 1},
      {"27 MHz, two steps", 0, 0, 2, 3},
      {"27 MHz, three steps", 0, 0, 3, 4},
      {"27 MHz, a hundred steps", 0, 4, 100, 150},
      {"divided by 64, one step short", 0x3F, 1, 42, 0},
      {"divided by 64, first count", 0x3F, 1, 43, 1},
      {"32768 Hz, one step short", 0x100, 0, 549, 0},
      {"32768 Hz, first count", 0x100, 0, 550, 1},
      {"timer 5 divided while timer 0 is slow", 0x13F, 5, 43, 1},
      {"divided by 256", 0xFF, 2, 171, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Devices devices;
    write(devices, reg::kTimerClock, c.clock_select);
    start_timer(devices, c.timer, 0, kTimerRun);
    run_steps(devices, c.steps);
    EXPECT_EQ(counter_of(devices, c.timer), c.counter);
    EXPECT_EQ(devices.latch.requests, 0u);
  }
}

TEST(Timers, OnlyEnabledRunningTimersCount) {
  struct Case {
    std::uint32_t enable;
    std::uint32_t control;
    std::uint16_t counter;
  };
  // Counting needs both the enable register and the run bit. Four steps at 1.5 counts each make 6.
  const Case cases[] = {
      {0x1, kTimerRun, 6},
      {0x0, kTimerRun, 0},
      {0x1, kTimerInterruptEnable, 0},
  };
  for (const Case& c : cases) {
    Devices devices;
    write(devices, reg::timer_enable(1), c.enable);
    write(devices, reg::timer(1, reg::kTimerControl), c.control);
    run_steps(devices, 4);
    EXPECT_EQ(counter_of(devices, 1), c.counter);
  }
}

TEST(Timers, ClockSelectSetsEveryRateAndKeepsProgress) {
  struct Case {
    std::uint32_t value;
    std::array<std::uint64_t, 6> rates;
  };
  // The low byte plus one divides 27 MHz, and bits 8-13 switch timers 0-5 to 32768 Hz instead.
  // 0x2201 thus halves the clock but makes timers 1 and 5 slow, through bits 9 and 13. Bit 14 and
  // up change no rate, yet read back. Rates are whole numbers: 27 MHz / 256 becomes 105,468.
  const Case cases[] = {
      {0x13F, {32'768, 421'875, 421'875, 421'875, 421'875, 421'875}},
      {0x0, {27'000'000, 27'000'000, 27'000'000, 27'000'000, 27'000'000, 27'000'000}},
      {0x3F00, {32'768, 32'768, 32'768, 32'768, 32'768, 32'768}},
      {0x2201, {13'500'000, 32'768, 13'500'000, 13'500'000, 13'500'000, 32'768}},
      {0xFFFF40FF, {105'468, 105'468, 105'468, 105'468, 105'468, 105'468}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Devices devices;
    // Values other than zero, so that a clock write that reset the counter or the phase would be
    // noticed.
    devices.timers.timer[2].counter = 77;
    devices.timers.timer[2].phase = 99;
    write(devices, reg::kTimerClock, c.value);
    EXPECT_EQ(read(devices, reg::kTimerClock), c.value);
    for (std::size_t k = 0; k < 6; ++k)
      EXPECT_EQ(devices.timers.timer[k].clock_hz, c.rates[k]) << k;
    EXPECT_EQ(devices.timers.timer[2].counter, 77);
    EXPECT_EQ(devices.timers.timer[2].phase, 99u);
  }
}

TEST(Timers, OverflowReloadsAndLatchesTheStatus) {
  struct Case {
    std::uint32_t control;
    std::uint32_t read_back;
    std::uint64_t requests;
  };
  const Case cases[] = {
      {kTimerRun | kTimerInterruptEnable,
       kTimerRun | kTimerInterruptEnable | kTimerOverflow | 0x1234, kTimerRequest},
      {kTimerRun, kTimerRun | 0x1234, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Devices devices;
    start_timer(devices, 4, 0xFFFF, c.control);
    // The counter still holds 0xFFFF, so its first count overflows and loads the low half of this
    // value, 0x1234. Without the interrupt enable the reload still happens, but neither status nor
    // request appears.
    write(devices, reg::timer(4, reg::kTimerReload), 0xAAAA1234);
    run_steps(devices, 1);
    EXPECT_EQ(read(devices, reg::timer(4, reg::kTimerControl)), c.read_back);
    EXPECT_EQ(devices.latch.requests, c.requests);
  }
}

TEST(Timers, StatusIsWriteOneToClear) {
  Devices devices;
  start_timer(devices, 0, 0xFFFF, kTimerRun | kTimerInterruptEnable);
  write(devices, reg::timer(0, reg::kTimerReload), 0x1234);
  run_steps(devices, 1);
  ASSERT_EQ(devices.latch.requests, kTimerRequest);

  // Writes that leave the status set keep the request of this step.
  write(devices, reg::timer(0, reg::kTimerControl), kTimerRun | kTimerInterruptEnable);
  write(devices, reg::timer(0, reg::kTimerMode), 0);
  EXPECT_EQ(read(devices, reg::timer(0, reg::kTimerControl)),
            kTimerRun | kTimerInterruptEnable | kTimerOverflow | 0x1234);
  EXPECT_EQ(devices.latch.requests, kTimerRequest);

  write(devices, reg::timer(0, reg::kTimerControl),
        kTimerRun | kTimerInterruptEnable | kTimerOverflow);
  EXPECT_EQ(read(devices, reg::timer(0, reg::kTimerControl)),
            kTimerRun | kTimerInterruptEnable | 0x1234);
  EXPECT_EQ(devices.latch.requests, 0u);

  // Any timer register write withdraws the request once the status is clear.
  devices.latch.requests = kTimerRequest;
  write(devices, reg::timer(0, reg::kTimer10), 5);
  EXPECT_EQ(devices.latch.requests, 0u);
}

TEST(Timers, EveryOverflowRaisesTheRequestAgain) {
  Devices devices;
  // With reload 0xFFFF every count overflows.
  start_timer(devices, 2, 0xFFFF, kTimerRun | kTimerInterruptEnable);
  run_steps(devices, 1);
  ASSERT_EQ(devices.latch.requests, kTimerRequest);
  std::uint64_t pending = 0;
  devices.latch.collect_into(pending);
  EXPECT_EQ(pending, kTimerRequest);
  // The first step left half a count, so this one makes two. The status is still set from the
  // first overflow and must not hold back a new request.
  run_steps(devices, 1);
  EXPECT_EQ(devices.latch.requests, kTimerRequest);
  EXPECT_EQ(read(devices, reg::timer(2, reg::kTimerControl)),
            kTimerRun | kTimerInterruptEnable | kTimerOverflow | 0xFFFF);
}

TEST(Timers, RegistersReadBack) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t value;
    std::uint32_t read_back;
  };
  // The counter half of a control write is not stored, so 0xABCD reads as 0. The mode value keeps
  // its top two bits clear, since they select the mode.
  const Case cases[] = {
      {reg::kTimerControl, 0x8000ABCD, 0x80000000},  // the low half shows the counter
      {reg::kTimerMode, 0x3FFFFFFF, 0x3FFFFFFF},    {reg::kTimerReload, 0xDEADBEEF, 0xDEADBEEF},
      {reg::kTimer0c, 0x12345678, 0x12345678},      {reg::kTimer10, 0x9ABCDEF0, 0x9ABCDEF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Devices devices;
    write(devices, reg::timer(5, c.offset), c.value);
    EXPECT_EQ(read(devices, reg::timer(5, c.offset)), c.read_back);
    // The same register of the neighboring timer must stay 0, which shows that timer 5 has storage
    // of its own.
    EXPECT_EQ(read(devices, reg::timer(4, c.offset)), 0u);
  }
}

TEST(Timers, UnsupportedModeFailsTheStepAndLeavesTheTimerAlone) {
  struct Case {
    std::uint32_t mode;
    const char* message;
  };
  // The mode is the top two bits of the register, so 0xC0001234 is mode 3 whatever its lower bits
  // hold.
  const Case cases[] = {
      {0x40000000, "unsupported timer mode 1"},
      {0x80000000, "unsupported timer mode 2"},
      {0xC0001234, "unsupported timer mode 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Devices devices;
    // Timer 0 overflows on its first count, and timer 3 would count if its turn came. Together
    // they show where the step stops.
    start_timer(devices, 0, 0xFFFF, kTimerRun | kTimerInterruptEnable);
    start_timer(devices, 2, 0x0100, kTimerRun);
    start_timer(devices, 3, 0x0200, kTimerRun);
    write(devices, reg::timer(2, reg::kTimerMode), c.mode);
    devices.timers.timer[2].phase = 5;
    // A copy, taken after the mode write, whereas the later reference sees the live timer. The
    // phase of 5 makes a reset visible.
    const Timer before = devices.timers.timer[2];

    const auto status = devices.timers.advance(1, devices.latch);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.message);
    // Timer 0 took its turn and its request stays latched.
    EXPECT_EQ(devices.latch.requests, kTimerRequest);
    EXPECT_EQ(devices.timers.timer[0].control & kTimerOverflow, kTimerOverflow);
    const Timer& after = devices.timers.timer[2];
    EXPECT_EQ(after.counter, before.counter);
    EXPECT_EQ(after.phase, before.phase);
    EXPECT_EQ(after.control, before.control);
    // Timers advance in order and the failure at timer 2 ends the step, so timer 3 keeps its
    // starting value.
    EXPECT_EQ(devices.timers.timer[3].counter, 0x0200);

    // A stopped timer is not checked.
    write(devices, reg::timer(2, reg::kTimerControl), 0);
    // The unsupported mode is still in the register; clearing the run bit is enough for the step
    // to succeed.
    EXPECT_TRUE(devices.timers.advance(1, devices.latch));
  }
}

}  // namespace
}  // namespace quillon
