/*
 * Checks the controller port's timed transfers by writing its registers, stepping it and reading
 * back data, control, status and interrupt requests. A control write starts or stops the port, and
 * the countdown then falls by 6 ticks a step. When it runs out, the port marks the start bit done,
 * delivers the selected pad byte if asked to, and may raise a request in the latch. The tests
 * advance the port alone, so no other device moves.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "base/timing.hpp"
#include "bus/devices.hpp"
#include "map/mmio_map.hpp"
#include "mmio_test_helpers.hpp"

namespace quillon {
namespace {

constexpr std::uint64_t kPortRequest = std::uint64_t{1} << kSourceControllerPort;

// Starts a one-unit delivering transfer and steps the port until it ends.
void transfer(Devices& devices, std::uint32_t select) {
  write(devices, reg::kPortSelect, select);
  write(devices, reg::kPortCount, 0);
  // The control write comes last because it starts the transfer: bit 0 picks the 608-tick unit and
  // bit 6 asks for delivery. That takes 102 steps, so the limit of 200 is reached just when the
  // port hangs.
  write(devices, reg::kPortControl, 0x41);
  for (int i = 0; i < 200 && devices.controller_port.busy; ++i)
    devices.controller_port.advance(1, devices.latch);
  ASSERT_FALSE(devices.controller_port.busy);
}

TEST(ControllerPort, TransferTakes102StepsOf608Ticks) {
  Devices devices;
  devices.controller_port.pads[0] = 0x7F7F0055;
  write(devices, reg::kPortSelect, 0x00);
  write(devices, reg::kPortCount, 0);
  write(devices, reg::kPortControl, 0x41);
  // 101 steps use 606 of the 608 ticks, so 2 remain and the data must still be unchanged. The next
  // step ends the transfer although it needs a third of its ticks.
  for (int i = 0; i < 101; ++i) {
    devices.controller_port.advance(1, devices.latch);
    ASSERT_TRUE(devices.controller_port.busy);
  }
  EXPECT_EQ(devices.controller_port.countdown, 2u);
  EXPECT_EQ(read(devices, reg::kPortData), 0u);
  devices.controller_port.advance(1, devices.latch);
  EXPECT_FALSE(devices.controller_port.busy);
  EXPECT_EQ(read(devices, reg::kPortData), 0x55u);
  EXPECT_EQ(read(devices, reg::kPortControl), 0x49u);  // bit 0 marked done in bit 3
  EXPECT_EQ(read(devices, reg::kPortStatus), 0u);      // no interrupt enable, no done status
  EXPECT_EQ(devices.latch.requests, 0u);
}

TEST(ControllerPort, ControlChoosesUnitLengthAndRepeat) {
  struct Case {
    std::uint32_t control;
    std::uint32_t count;
    bool busy;
    std::uint64_t countdown;
    bool repeat;
  };
  // The lowest set start bit wins: 0x06 acts as bit 1 with 752-tick units and 0x07 as bit 0, and
  // neither repeats. The length is the low ten bits of the count plus one, so 0x3FF gives 1024
  // units and 0x400 gives one.
  const Case cases[] = {
      {0x01, 0, true, 608, false},
      {0x02, 0, true, 752, false},
      {0x04, 0, true, 608, true},
      {0x06, 2, true, 3 * 752, false},
      {0x07, 0x3FF, true, 1024 * 608, false},
      {0x0C, 0x400, true, 608, true},
      {0x40, 5, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Devices devices;
    // Starts out true so that the rows expecting false prove that the control write clears it.
    devices.controller_port.repeat = true;
    write(devices, reg::kPortCount, c.count);
    write(devices, reg::kPortControl, c.control);
    EXPECT_EQ(devices.controller_port.busy, c.busy);
    EXPECT_EQ(devices.controller_port.countdown, c.countdown);
    EXPECT_EQ(devices.controller_port.repeat, c.repeat);
    EXPECT_EQ(read(devices, reg::kPortControl), c.control);
  }
}

TEST(ControllerPort, DeliversReportBytesAndChecksums) {
  struct Case {
    std::uint32_t select;
    std::uint32_t data;
  };
  // Pad 0: buttons 0x2A5 (bits 0-6 0x25, bits 7-9 0b101), vertical 0xC3,
  // horizontal 0x3C. Pad 1 rests.
  const Case cases[] = {
      {0x00, 0x25}, {0x01, 0xA0}, {0x02, 0xC3}, {0x03, 0x3C}, {0x10, 0x00},
      {0x11, 0x00}, {0x12, 0x7F}, {0x13, 0x7F}, {0x20, 0x00}, {0xF3, 0x00},
  };
  // One port serves all rows, because the checksums below need the bytes latched by these
  // transfers. The high digit of the select is the pad and the low digit the byte; pads past 1
  // deliver 0. Buttons 7-9 land in bits 5-7, so 0b101 becomes 0xA0.
  Devices devices;
  devices.controller_port.pads[0] = 0xC33C02A5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    transfer(devices, c.select);
    EXPECT_EQ(read(devices, reg::kPortData), c.data);
  }
  EXPECT_EQ(devices.controller_port.latched[0][1], 0xA0);
  EXPECT_EQ(devices.controller_port.latched[1][2], 0x7F);

  // The checksum sums the latched bytes of the pad, not its current word.
  devices.controller_port.pads[0] = 0;
  transfer(devices, 0x04);
  // The pad number plus four times the byte sum: 4 * 452 = 1808, which shows that the result is
  // not cut to a byte. Pad 1 gives 1 + 4 * 254 = 1017.
  EXPECT_EQ(read(devices, reg::kPortData), 0u + 4 * (0x25 + 0xA0 + 0xC3 + 0x3C));
  transfer(devices, 0x1F);
  EXPECT_EQ(read(devices, reg::kPortData), 1u + 4 * (0x7F + 0x7F));
}

TEST(ControllerPort, WithoutDeliveryTheDataStays) {
  Devices devices;
  write(devices, reg::kPortData, 0x1234);
  write(devices, reg::kPortControl, 0x02);
  // 125 steps use 750 of the 752 ticks, so the transfer ends on step 126.
  for (int i = 0; i < 125; ++i)
    devices.controller_port.advance(1, devices.latch);
  EXPECT_TRUE(devices.controller_port.busy);
  devices.controller_port.advance(1, devices.latch);
  EXPECT_FALSE(devices.controller_port.busy);
  EXPECT_EQ(read(devices, reg::kPortData), 0x1234u);
  // The done mark sits three bits above the start bit, so 0x02 gains 0x10.
  EXPECT_EQ(read(devices, reg::kPortControl), 0x12u);
}

TEST(ControllerPort, RepeatKeepsTheOvershoot) {
  Devices devices;
  write(devices, reg::kPortControl, 0x44);
  for (int i = 0; i < 102; ++i)
    devices.controller_port.advance(1, devices.latch);
  EXPECT_TRUE(devices.controller_port.busy);
  EXPECT_EQ(devices.controller_port.countdown, 604u);  // 2 - 6 + 608
  EXPECT_EQ(read(devices, reg::kPortControl), 0x64u);
  // The carried overshoot shortens this round: 604 ticks run out in 101 steps instead of 102.
  for (int i = 0; i < 101; ++i)
    devices.controller_port.advance(1, devices.latch);
  EXPECT_EQ(devices.controller_port.countdown, 606u);  // 4 - 6 + 608
}

// Repeats that raise no interrupt are counted in one go, however many of
// them a stretch of steps completes; the port must end as the steps leave it.
TEST(ControllerPort, QuietRepeatsAdvanceAsTheirSteps) {
  // These counts give rounds of 608, 1216 and 4256 ticks. The 15,000 ticks of 2500 steps thus
  // complete 24, 12 and 3 of them.
  for (const std::uint32_t count : {0u, 1u, 6u}) {
    Devices stepped;
    stepped.controller_port.pads[0] = 0x7F7F0033;
    write(stepped, reg::kPortSelect, 0x00);
    write(stepped, reg::kPortCount, count);
    write(stepped, reg::kPortControl, 0x44);
    ASSERT_TRUE(stepped.controller_port.quiet_repeat());
    // Without the interrupt enable no repeat raises a request, so the port has no event to stop a
    // long advance for.
    ASSERT_EQ(stepped.controller_port.steps_until_event(), kNoEvent);
    // Each single advance begins from this copy, so every length from 1 to 2500 steps is compared
    // with the stepped port.
    const ControllerPort start = stepped.controller_port;
    for (std::uint64_t steps = 1; steps <= 2500; ++steps) {
      stepped.controller_port.advance(1, stepped.latch);
      ControllerPort advanced = start;
      InterruptLatch quiet;
      advanced.advance(steps, quiet);
      const ControllerPort& expected = stepped.controller_port;
      ASSERT_EQ(advanced.countdown, expected.countdown) << count << " " << steps;
      ASSERT_EQ(advanced.busy, expected.busy);
      ASSERT_EQ(advanced.data, expected.data) << count << " " << steps;
      ASSERT_EQ(advanced.control, expected.control) << count << " " << steps;
      ASSERT_EQ(advanced.status, expected.status);
      ASSERT_EQ(advanced.latched, expected.latched);
    }
    EXPECT_EQ(stepped.latch.requests, 0u);
  }
}

TEST(ControllerPort, DoneStatusRaisesAndIsAcknowledgedByAnyStatusWrite) {
  constexpr std::uint32_t kDone = ControllerPort::kStatusDone;
  constexpr std::uint32_t kEnable = ControllerPort::kStatusInterruptEnable;
  Devices devices;
  write(devices, reg::kPortStatus, kEnable);
  transfer(devices, 0);
  EXPECT_EQ(read(devices, reg::kPortStatus), kDone | kEnable);
  EXPECT_EQ(devices.latch.requests, kPortRequest);
  EXPECT_EQ(read(devices, reg::kInterruptStatusHigh), 0x01000000u);

  // A write elsewhere in the block keeps the request while the status is set.
  write(devices, reg::kPortSelect, 0x10);
  EXPECT_EQ(devices.latch.requests, kPortRequest);

  // The done bit is written as 1 and still reads back clear, while the enable bit is stored as
  // written. Clearing the status also withdraws the request.
  write(devices, reg::kPortStatus, kDone | kEnable);
  EXPECT_EQ(read(devices, reg::kPortStatus), kEnable);
  EXPECT_EQ(devices.latch.requests, 0u);
  EXPECT_EQ(read(devices, reg::kInterruptStatusHigh), 0u);

  // Puts a request back while the status is clear, so that a write to another port register has
  // something to withdraw.
  devices.latch.requests = kPortRequest;
  write(devices, reg::kPortCount, 0);
  EXPECT_EQ(devices.latch.requests, 0u);
}

TEST(ControllerPort, IdleWriteStopsARunningTransfer) {
  Devices devices;
  write(devices, reg::kPortControl, 0x44);
  devices.controller_port.advance(1, devices.latch);
  // No start bit is set, so the write ends the transfer and the repeat.
  write(devices, reg::kPortControl, 0x40);
  EXPECT_FALSE(devices.controller_port.busy);
  EXPECT_FALSE(devices.controller_port.repeat);
  // 200 steps are more than the 102 a full round takes. A transfer still running would have added
  // its done mark to the control word.
  for (int i = 0; i < 200; ++i)
    devices.controller_port.advance(1, devices.latch);
  EXPECT_EQ(read(devices, reg::kPortControl), 0x40u);
}

}  // namespace
}  // namespace quillon
