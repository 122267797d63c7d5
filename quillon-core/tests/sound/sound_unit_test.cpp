/*
 * Exercises the sound unit without a running machine. Register writes configure it, step turns
 * elapsed time into queued pairs of sample addresses, and fetch reads those addresses through the
 * bus and appends signed samples to frame_samples. The fixture holds the unit, a bus whose RAM
 * supplies the samples, and one interrupt latch that both write and step can change. Tests that
 * step must first program gate, divider, base, ring and control, because a unit that is not
 * playing queues nothing. Some tests set fields directly, to reach a state that would otherwise
 * take many steps or be altered by the write rules.
 */
#include "sound/sound_unit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/interrupts.hpp"
#include "bus/bus.hpp"
#include "map/mmio_map.hpp"

namespace quillon {
namespace {

// The one is widened before the shift because a plain int has too few bits for high source
// numbers.
constexpr std::uint64_t kSource63 = std::uint64_t{1} << kSourceSound;
// Splits into 0x0012 and 0x3400, so both base registers carry a non-zero half; poke16 also uses it
// as a RAM index.
constexpr std::uint32_t kBase = 0x00123400;

class SoundTest : public ::testing::Test {
 protected:
  SoundTest()
      : bus(FirmwareSet{std::vector<std::uint8_t>(0x8000, 1),
                        std::vector<std::uint8_t>(0x100000, 2), 0}) {}

  // Passes the latch along because a register write can withdraw a pending request, not only
  // change the unit.
  void put(std::uint32_t address, std::uint32_t value) {
    EXPECT_TRUE(unit.write(address, value, irq));
  }

  // Opens the gate and plays a ring at kBase with the given ring control.
  void play(std::uint32_t divider, std::uint32_t ring_control) {
    put(reg::kSoundClockGate, 3);
    put(reg::kSoundRateDivider, divider);
    put(reg::kSoundBaseHigh, kBase >> 16);
    // The ones in the upper half must not reach the address: the first pair is still expected at
    // 0x00123400.
    put(reg::kSoundBaseLow, 0xFFFF0000 | (kBase & 0xFFFF));
    put(reg::kSoundRingControl, ring_control);
    // Control comes last, so playback starts with the whole ring already described.
    put(reg::kSoundControl, 0x1001);
  }
  // Stores the low byte first, the order in which the unit's 16-bit reads expect a sample.
  void poke16(std::uint32_t address, std::uint16_t value) {
    bus.memory.ram[address] = static_cast<std::uint8_t>(value);
    bus.memory.ram[address + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  // A queue entry packs two addresses: the left one in the low 32 bits, the right one in the high
  // 32 bits.
  std::uint32_t left_of(std::uint64_t pair) { return static_cast<std::uint32_t>(pair); }
  std::uint32_t right_of(std::uint64_t pair) { return static_cast<std::uint32_t>(pair >> 32); }

  Bus bus;
  SoundUnit unit;
  InterruptLatch irq;
};

TEST_F(SoundTest, TheMapGivesTheUnitExactlyItsRegisters) {
  for (const std::uint32_t address :
       {reg::kSoundControl, reg::kSoundLastLeft, reg::kSoundLastRight, reg::kSoundRateDivider,
        reg::kSoundBaseLow, reg::kSoundBaseHigh, reg::kSoundRingControl, reg::kSoundHalt,
        reg::kSoundClockGate, reg::kSoundPosition}) {
    EXPECT_TRUE(mmio_owner(address) == MmioOwner::kSound) << std::hex << address;
  }
  // Addresses the unit must not claim, so that a map entry that is too wide fails here.
  for (const std::uint32_t address :
       {0x08051030u, 0x08051038u, 0x08051470u, 0x08210038u, 0x08070050u, 0x08050000u}) {
    EXPECT_FALSE(mmio_owner(address) == MmioOwner::kSound) << std::hex << address;
  }
}

TEST_F(SoundTest, DividerSetsPairsPerStep) {
  struct Case {
    std::uint32_t divider;
    int steps;
    std::size_t pairs;
  };
  // The count is 3 * steps / (divider + 1), rounded down. Divider 1224 needs 1225 thirds of a
  // step: 408 steps give 1224 and no pair, 409 give 1227 and one.
  for (const Case& c : {Case{0, 1, 3}, Case{0, 5, 15}, Case{1, 2, 3}, Case{2, 1, 1}, Case{2, 7, 7},
                        Case{5, 1, 0}, Case{5, 2, 1}, Case{1224, 408, 0}, Case{1224, 409, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.divider << " " << c.steps);
    // A new unit drops the queue and the clock remainder of the previous case.
    unit = SoundUnit{};
    play(c.divider, 0);
    for (int i = 0; i < c.steps; ++i)
      unit.step(irq);
    EXPECT_EQ(unit.address_queue.size(), c.pairs);
  }
}

TEST_F(SoundTest, MonoRingWrapsAndReportsHalfAndEnd) {
  // Divider 2 yields one pair per step, and size code 0 a ring of 1024 bytes. Mono takes two bytes
  // per pair, so 1024 steps go round twice.
  play(2, kSoundInterruptEnable);
  std::vector<std::uint32_t> status_steps;
  for (std::uint32_t step = 1; step <= 1024; ++step) {
    unit.step(irq);
    ASSERT_EQ(unit.address_queue.size(), 1u);
    const std::uint64_t pair = unit.address_queue.front();
    EXPECT_EQ(left_of(pair), kBase + (2 * (step - 1)) % 1024);
    // In mono both halves of the entry name the same sample.
    EXPECT_EQ(right_of(pair), left_of(pair));
    unit.address_queue.clear();
    EXPECT_EQ(unit.ring_position, (2 * step) % 1024);
    if ((irq.requests & kSource63) != 0) {
      EXPECT_NE(unit.ring_control & kSoundRingStatus, 0u);
      status_steps.push_back(step);
      // Writing a one to the status bit acknowledges it. The latch must be empty afterwards, or
      // the next step would be recorded as another report.
      put(reg::kSoundRingControl, kSoundRingStatus | kSoundInterruptEnable);
      EXPECT_EQ(irq.requests, 0u);
      EXPECT_EQ(unit.ring_control, kSoundInterruptEnable);
    }
  }
  // 256 steps of two bytes reach byte 512, the half; 512 steps reach the end.
  EXPECT_EQ(status_steps, (std::vector<std::uint32_t>{256, 512, 768, 1024}));
}

TEST_F(SoundTest, StereoPairsAndLargerRings) {
  // Bit 2 selects stereo and code 3 a ring of 1024 << 3 = 8192 bytes.
  play(2, 0x4 | 0x3);
  // The last four-byte slot: the first pair fills it and wraps the position to 0, the second
  // leaves it at 4.
  unit.ring_position = 8188;
  unit.step(irq);
  unit.step(irq);
  ASSERT_EQ(unit.address_queue.size(), 2u);
  EXPECT_EQ(left_of(unit.address_queue[0]), kBase + 8188);
  EXPECT_EQ(right_of(unit.address_queue[0]), kBase + 8190);
  EXPECT_EQ(left_of(unit.address_queue[1]), kBase);
  EXPECT_EQ(right_of(unit.address_queue[1]), kBase + 2);
  EXPECT_EQ(unit.ring_position, 4u);
  // The status is set by the wrap even with the interrupt disabled.
  EXPECT_NE(unit.ring_control & kSoundRingStatus, 0u);
  EXPECT_EQ(irq.requests, 0u);
}

TEST_F(SoundTest, RingControlWriteRules) {
  struct Case {
    std::uint32_t before;
    std::uint32_t position;
    std::uint32_t written;
    std::uint32_t after;
    std::uint32_t position_after;
  };
  // Writing a one to bit 15 clears the status, a zero keeps it, and the other bits are stored as
  // written. The position is then cut to the new ring size: 0x1FFE & 0x3FF is 0x3FE for code 0.
  const Case cases[] = {
      {0xC007, 0x1FFE, 0x8000, 0x0000, 0x3FE},  // clears the status, code 0
      {0x8000, 0x10, 0x4000, 0xC000, 0x10},     // a zero keeps the status
      {0x8000, 0x7FE, 0x0001, 0x8001, 0x7FE},   // code 1: 2 KiB ring
      {0x0000, 0x7FE, 0xFFFF, 0x7FFF, 0x7FE},   // a one clears even an unset status
      {0x0003, 0x1234, 0x0002, 0x0002, 0x1234 & 0xFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.before << " " << c.written);
    unit.ring_control = c.before;
    unit.ring_position = c.position;
    put(reg::kSoundRingControl, c.written);
    EXPECT_EQ(*unit.read(reg::kSoundRingControl), c.after);
    EXPECT_EQ(unit.ring_position, c.position_after);
  }
}

TEST_F(SoundTest, WritesWithdrawThePendingInterruptUnlessItStays) {
  struct Case {
    std::uint32_t ring_control;
    std::uint32_t address;
    std::uint32_t value;
    std::uint64_t irq_after;
  };
  // The request survives a write only if status (0x8000) and enable (0x4000) are both still set
  // after it. Writing 0xC000 to ring control clears the status and so drops the request; 0x4000
  // keeps both.
  for (const Case& c :
       {Case{0xC000, reg::kSoundControl, 0, kSource63}, Case{0x8000, reg::kSoundControl, 0, 0},
        Case{0xC000, reg::kSoundRingControl, 0xC000, 0},
        Case{0xC000, reg::kSoundRingControl, 0x4000, kSource63},
        Case{0x4000, reg::kSoundHalt, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.ring_control << " " << c.address);
    unit.ring_control = c.ring_control;
    // Bit 0 stands for another source, whose request must survive each of these writes.
    irq.requests = kSource63 | 1;
    put(c.address, c.value);
    EXPECT_EQ(irq.requests, c.irq_after | 1);
  }
}

TEST_F(SoundTest, PlainRegistersReadBack) {
  struct Case {
    std::uint32_t address;
    std::uint32_t value;
    std::uint32_t read;
  };
  // The last-sample registers keep 16 bits; the others listed here return the full word.
  for (const Case& c :
       {Case{reg::kSoundControl, 0xFFFFFFFF, 0xFFFFFFFF},
        Case{reg::kSoundLastLeft, 0x12345678, 0x5678},
        Case{reg::kSoundLastRight, 0xABCDEF01, 0xEF01}, Case{reg::kSoundRateDivider, 1224, 1224},
        Case{reg::kSoundBaseLow, 0xFFFF1234, 0xFFFF1234}, Case{reg::kSoundBaseHigh, 0x12, 0x12},
        Case{reg::kSoundHalt, 3, 3}, Case{reg::kSoundClockGate, 3, 3}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.address);
    put(c.address, c.value);
    EXPECT_EQ(*unit.read(c.address), c.read);
  }
}

TEST_F(SoundTest, PositionRegisterKeepsItsValueAndMovesThePosition) {
  play(2, 0);
  put(reg::kSoundPosition, 0x123);
  EXPECT_EQ(unit.ring_position, 0x123u);
  // Beyond the 1024-byte ring: the position becomes 0x40F & 0x3FF = 0x00F, while the register
  // reads back 0x40F even after a step.
  put(reg::kSoundPosition, 0x40F);
  EXPECT_EQ(unit.ring_position, 0x00Fu);
  unit.step(irq);
  EXPECT_EQ(unit.ring_position, 0x011u);
  EXPECT_EQ(*unit.read(reg::kSoundPosition), 0x40Fu);
}

TEST_F(SoundTest, SamplesPlayAsSignedValues) {
  const std::uint16_t memory[] = {0x0000, 0x8000, 0xFFFF, 0x7FFF, 0x8001, 0x1234};
  for (std::uint32_t i = 0; i < 6; ++i)
    poke16(kBase + 2 * i, memory[i]);
  play(2, 0x4);
  for (int i = 0; i < 3; ++i) {
    unit.step(irq);
    ASSERT_TRUE(unit.fetch(bus.port()).has_value());
  }
  EXPECT_TRUE(unit.address_queue.empty());
  // Samples are stored with an offset of 0x8000: 0x0000 plays as -32768, 0x8000 as 0 and 0xFFFF as
  // 32767. The last-sample fields keep the raw value.
  EXPECT_EQ(unit.frame_samples,
            (std::vector<std::int16_t>{-32768, 0, 32767, -1, 1, 0x1234 - 0x8000}));
  EXPECT_EQ(unit.last_left, 0x8001u);
  EXPECT_EQ(unit.last_right, 0x1234u);
  EXPECT_EQ(*unit.read(reg::kSoundLastLeft), 0x8001u);
}

TEST_F(SoundTest, MonoSampleFeedsBothChannels) {
  poke16(kBase, 0x9000);
  play(2, 0);
  unit.step(irq);
  ASSERT_TRUE(unit.fetch(bus.port()).has_value());
  EXPECT_EQ(unit.frame_samples, (std::vector<std::int16_t>{0x1000, 0x1000}));
}

TEST_F(SoundTest, PlaysOnlyWithGateOpenAndHaltClear) {
  struct Case {
    std::uint32_t gate, halt, control;
    bool plays;
  };
  // Playing needs gate bits 0 and 1 set, halt bits 0 and 1 clear, control bit 12 set and at least
  // one of control bits 0 and 1. Gate 7 with halt 4 shows that bit 2 of either does not matter.
  for (const Case& c :
       {Case{3, 0, 0x1001, true}, Case{7, 4, 0x1002, true}, Case{1, 0, 0x1001, false},
        Case{2, 0, 0x1001, false}, Case{3, 1, 0x1001, false}, Case{3, 2, 0x1001, false},
        Case{3, 0, 0x1000, false}, Case{3, 0, 0x0003, false}}) {
    SCOPED_TRACE(::testing::Message() << c.gate << " " << c.halt << " " << std::hex << c.control);
    unit = SoundUnit{};
    play(0, 0);
    put(reg::kSoundClockGate, c.gate);
    put(reg::kSoundHalt, c.halt);
    put(reg::kSoundControl, c.control);
    for (int i = 0; i < 10; ++i) {
      unit.step(irq);
      ASSERT_TRUE(unit.fetch(bus.port()).has_value());
    }
    // Ten steps of three pairs with two samples each make 60.
    EXPECT_EQ(unit.frame_samples.size(), c.plays ? 60u : 0u);
    EXPECT_EQ(unit.sample_clock, 0u);
  }
}

TEST_F(SoundTest, MisalignedPositionFailsTheFetch) {
  play(2, 0);
  put(reg::kSoundPosition, 0x123);
  unit.step(irq);
  const CoreStatus status = unit.fetch(bus.port());
  ASSERT_FALSE(status.has_value());
  // The odd position gives 0x00123400 + 0x123, which a 16-bit read refuses.
  EXPECT_EQ(status.error().message(), "invalid read of 2 byte(s) at 0x00123523");
  EXPECT_TRUE(unit.frame_samples.empty());
}

TEST_F(SoundTest, FailedFetchKeepsTheLaterPairsQueued) {
  const std::uint64_t good = kBase | (std::uint64_t{kBase} << 32);
  // The error names 0x00000101, so the top bits of the address are dropped before the read.
  const std::uint64_t odd_right = kBase | (std::uint64_t{0xA0000101} << 32);
  const std::uint64_t unmapped = 0x08300000 | (std::uint64_t{0x08300000} << 32);
  poke16(kBase, 0x8005);
  unit.address_queue = {good, odd_right, good, unmapped};
  CoreStatus status = unit.fetch(bus.port());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "invalid read of 2 byte(s) at 0x00000101");
  EXPECT_EQ(unit.frame_samples, (std::vector<std::int16_t>{5, 5}));
  // The failing pair is consumed and adds no sample, not even its readable left one; the pairs
  // behind it wait for the next fetch.
  EXPECT_EQ(unit.address_queue, (std::vector<std::uint64_t>{good, unmapped}));

  status = unit.fetch(bus.port());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "invalid read of 1 byte(s) at 0x08300000");
  EXPECT_EQ(unit.frame_samples.size(), 4u);
  EXPECT_TRUE(unit.address_queue.empty());
}

TEST_F(SoundTest, RestoredClockBacklogIsBounded) {
  play(0, 0);
  unit.sample_clock = UINT64_MAX - 5;
  unit.step(irq);
  EXPECT_EQ(unit.address_queue.size(), 4096u);
  EXPECT_LT(unit.sample_clock, 108'000'000u);
  // The remainder is that of UINT64_MAX itself: the step's addition stops at the top of the range.
  // A wrapped sum would be small and could not fill the queue to its limit of 4096.
  EXPECT_EQ(unit.sample_clock, UINT64_MAX % 108'000'000u);
}

}  // namespace
}  // namespace quillon
