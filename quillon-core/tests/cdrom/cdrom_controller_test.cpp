/*
 * Drives the CD-ROM controller through its registers and checks head movement, sector transfers
 * into RAM, disc position records and commands. A start sets target and head, steps add to a rate
 * accumulator, and each 108,000,000 units make one period in which the head may move one frame.
 * When the head meets the target, drive.step leaves a request that drive.transfer then carries out
 * over the bus, raising the interrupt. Targets count absolute frames, with LBA 0 at 150, while the
 * head counts from the start of the lead-in, with LBA 0 at 7500. The fixture's helpers wrap the
 * register sequences in the order the drive needs.
 */
#include "cdrom/cdrom_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "base/interrupts.hpp"
#include "bus/bus.hpp"
#include "cdrom/disc_image.hpp"
#include "map/mmio_map.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kDiscSectors = 22;
// At speed 1 a step adds 450 units, and 108,000,000 / 450 = 240,000. Tests that preset the
// accumulator to 108,000,000 - 450 complete a period on the very next step.
constexpr std::uint64_t kStepsPerPeriod = 240'000;
constexpr std::uint64_t kSource60 = std::uint64_t{1} << kSourceCdrom;

std::uint8_t bcd(std::uint32_t value) {
  // Holds for 0 to 99, two decimal digits in one byte: 75 becomes 0x75.
  return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}

// Payload byte of a test sector; distinct per LBA so a wrong sector shows.
std::uint8_t payload(std::uint32_t lba, std::uint32_t offset) {
  // The sum wraps to 8 bits. Since 31 is odd, sectors with LBAs below 256 still differ at any
  // given offset.
  return static_cast<std::uint8_t>(lba * 31 + offset * 7 + 1);
}

// The smallest image a drive accepts: MODE1 framing on every sector, an ISO
// 9660 primary descriptor, its terminator and a UDF recognition descriptor.
std::vector<std::uint8_t> build_image() {
  std::vector<std::uint8_t> bytes(std::size_t{kDiscSectors} * kSectorSize);
  for (std::uint32_t lba = 0; lba < kDiscSectors; ++lba) {
    std::uint8_t* sector = bytes.data() + std::size_t{lba} * kSectorSize;
    for (std::uint32_t i = 16; i < kSectorSize; ++i)
      sector[i] = payload(lba, i);
    // The sync pattern is a zero, ten 0xFF bytes and a zero, followed by the address and the mode
    // in bytes 12 to 15.
    std::memset(sector + 1, 0xFF, 10);
    sector[0] = 0;
    sector[11] = 0;
    // Sector addresses on a disc run 150 frames ahead of the LBA, so LBA 5 is frame 155, stored as
    // 00:02:05 in BCD.
    const std::uint32_t frames = lba + 150;
    sector[12] = bcd(frames / 4500);
    sector[13] = bcd(frames / 75 % 60);
    sector[14] = bcd(frames % 75);
    sector[15] = 1;
  }
  const auto descriptor = [&](std::uint32_t lba, const char* id) {
    // Copies a fixed 7 bytes because the identifier at LBA 18 begins with a zero byte, where a
    // string copy would stop.
    std::memcpy(bytes.data() + std::size_t{lba} * kSectorSize + kUserDataOffset, id, 7);
  };
  // The literal is split because a hex escape takes in all hex digits that follow, and the C and D
  // of the identifier would become part of it.
  descriptor(16,
             "\x01"
             "CD001\x01");
  descriptor(17,
             "\xFF"
             "CD001\x01");
  descriptor(18,
             "\x00"
             "NSR02\x01");
  return bytes;
}

// Owns everything a transfer touches: the bus with its RAM, the disc, the drive and the interrupt
// latch. Tests also set drive fields directly to reach states that would take many steps.
class CdromTest : public ::testing::Test {
 protected:
  CdromTest()
      : bus(FirmwareSet{std::vector<std::uint8_t>(0x8000, 1),
                        std::vector<std::uint8_t>(0x100000, 2), 0}),
        disc(std::move(DiscImage::from_bytes(build_image()).value())) {
    drive.set_disc(&disc);
  }

  // The assertion leaves just this helper when it fails; the calling test records the failure and
  // carries on.
  void put(std::uint32_t address, std::uint32_t value) {
    ASSERT_TRUE(drive.write(address, value, irq).has_value()) << std::hex << address;
  }
  std::uint32_t get(std::uint32_t address) {
    const CoreResult<std::uint32_t> value = drive.read(address);
    EXPECT_TRUE(value.has_value()) << std::hex << address;
    return value ? *value : 0;
  }
  // The result appears in the data register after the strobe, so it replaces whatever was there. A
  // strobe of 1 reads and a strobe of 0 writes.
  std::uint32_t read_command(std::uint32_t index) {
    put(reg::kCdromCommand, index);
    put(reg::kCdromStrobe, 1);
    return get(reg::kCdromData);
  }
  // Index and argument must both be in place before the strobe, which is what executes the
  // command.
  void write_command(std::uint32_t index, std::uint32_t argument) {
    put(reg::kCdromCommand, index);
    put(reg::kCdromData, argument);
    put(reg::kCdromStrobe, 0);
  }
  // The end address is inclusive: a ring from 0x1000 to 0x4FFF holds 0x4000 bytes.
  void set_ring(std::uint32_t start, std::uint32_t end, std::uint32_t address,
                std::uint32_t bytes) {
    put(reg::kCdromRingStart, start);
    put(reg::kCdromRingEnd, end);
    put(reg::kCdromWriteAddress, address);
    put(reg::kCdromSectorBytes, bytes);
  }
  // Takes BCD bytes. The write to the start register turns them into target and head and clears
  // the rate accumulator, so a test that presets the accumulator has to do it after this call.
  void start_at(std::uint8_t minute, std::uint8_t second, std::uint8_t frame) {
    put(reg::kCdromMinute, minute);
    put(reg::kCdromSecond, second);
    put(reg::kCdromFrame, frame);
    put(reg::kCdromStart, 0);
  }
  // The frame loop's share of one CPU step.
  CoreStatus step() {
    // An error from the drive returns here, before any transfer is tried.
    QUILLON_TRY(drive.step(irq));
    return drive.transfer(bus.port(), &disc, irq);
  }
  // Runs steps until one completes a transfer or fails; returns the count.
  std::uint64_t steps_to_transfer(std::uint64_t limit) {
    // Returns 0 when the limit runs out. A request bit left in the latch from an earlier transfer
    // would end the loop at step 1, so callers clear irq.requests between runs.
    for (std::uint64_t n = 1; n <= limit; ++n) {
      const CoreStatus status = step();
      EXPECT_TRUE(status.has_value()) << status.error().message();
      if (!status || (irq.requests & kSource60) != 0) return n;
    }
    return 0;
  }
  // Commands 832 to 841 each return one byte of the record for the current head position.
  std::array<std::uint8_t, 10> q_record() {
    std::array<std::uint8_t, 10> record{};
    for (std::uint32_t i = 0; i < 10; ++i) {
      record[i] = static_cast<std::uint8_t>(read_command(832 + i));
    }
    return record;
  }
  // The distance goes in as a high and a low byte, and command 19 then acts on it. Flag bit 0
  // performs the move and bit 4 turns it backwards.
  void seek(std::uint32_t distance, std::uint32_t flags) {
    write_command(410, distance >> 8);
    write_command(666, distance & 0xFF);
    write_command(19, flags);
  }

  Bus bus;
  DiscImage disc;
  CdromController drive;
  InterruptLatch irq;
};

// Target 150 is LBA 0, so the head starts at 150 - 150 + 7500 = 7500. The transfer belongs to the
// period that begins there, after which head and target have both advanced by one.
TEST_F(CdromTest, FirstSectorArrivesOnePeriodAfterStart) {
  set_ring(0x1000, 0x4FFF, 0x1000, 2352);
  start_at(0x00, 0x02, 0x00);
  EXPECT_EQ(drive.target, 150u);
  EXPECT_EQ(drive.head, 7500u);

  EXPECT_EQ(steps_to_transfer(kStepsPerPeriod), kStepsPerPeriod);
  EXPECT_TRUE(drive.transfer_done);
  EXPECT_EQ(read_command(775), 1u);
  EXPECT_EQ(drive.write_address, 0x1000u + 2352);
  EXPECT_EQ(drive.target, 151u);
  EXPECT_EQ(drive.head, 7501u);
  const std::span<const std::uint8_t> sector = *disc.sector(0);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), bus.memory.ram.begin() + 0x1000));

  // The next sector follows one period later, right behind the first.
  irq.requests = 0;
  EXPECT_EQ(steps_to_transfer(kStepsPerPeriod), kStepsPerPeriod);
  EXPECT_EQ(bus.memory.ram[0x1000 + 2352 + 100], payload(1, 100));
}

// The argument selects the speed and is not the speed itself: 0, 1, 2 and 7 give 1, 2, 4 and 8.
// The step count is 240,000 divided by the speed.
TEST_F(CdromTest, SpeedCommandShortensThePeriod) {
  struct Case {
    std::uint32_t argument;
    std::uint8_t speed;
    std::uint64_t steps;
  };
  for (const Case& c :
       {Case{0, 1, 240'000}, Case{1, 2, 120'000}, Case{2, 4, 60'000}, Case{7, 8, 30'000}}) {
    SCOPED_TRACE(c.argument);
    write_command(32, c.argument);
    EXPECT_EQ(drive.speed, c.speed);
    set_ring(0x1000, 0x4FFF, 0x1000, 2352);
    start_at(0x00, 0x02, 0x00);
    irq.requests = 0;
    EXPECT_EQ(steps_to_transfer(kStepsPerPeriod), c.steps);
  }
}

TEST_F(CdromTest, QRecordInTheProgramArea) {
  // Absolute 10:04:03 puts the head on relative time 10:02:03.
  start_at(0x10, 0x04, 0x03);
  // The target is 4500 * 10 + 75 * 4 + 3 = 45,303 and the head lies 7350 above it, at 52,653. That
  // is far past the 22-sector disc, so a start does not limit the head as a seek does.
  EXPECT_EQ(drive.head, 7500u + 4500 * 10 + 75 * 2 + 3);
  const std::array<std::uint8_t, 10> expected{0x41, 0x01, 0x01, 0x10, 0x02,
                                              0x03, 0x00, 0x10, 0x04, 0x03};
  EXPECT_EQ(q_record(), expected);
}

// Each pointer lasts three frames and the four of them repeat every twelve: head 7 gives 7 / 3 =
// 2, the A2 entry, and head 12 is back at A0. The running time starts at 98:20:00 and reaches
// 99:59:74 in the last lead-in frame, 7499. The last three bytes depend on the pointer, and for A2
// they give the lead-out, frame 22 + 150 = 172 or 00:02:22.
TEST_F(CdromTest, QRecordInTheLeadInCyclesItsPointer) {
  struct Case {
    std::uint32_t head;
    std::array<std::uint8_t, 10> record;
  };
  // The lead-out of a 22-sector disc starts at absolute 00:02:22.
  const Case cases[] = {
      {0, {0x41, 0x00, 0xA0, 0x98, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00}},
      {3, {0x41, 0x00, 0xA1, 0x98, 0x20, 0x03, 0x00, 0x01, 0x00, 0x00}},
      {7, {0x41, 0x00, 0xA2, 0x98, 0x20, 0x07, 0x00, 0x00, 0x02, 0x22}},
      {11, {0x41, 0x00, 0x01, 0x98, 0x20, 0x11, 0x00, 0x00, 0x02, 0x00}},
      {12, {0x41, 0x00, 0xA0, 0x98, 0x20, 0x12, 0x00, 0x01, 0x00, 0x00}},
      {7499, {0x41, 0x00, 0x01, 0x99, 0x59, 0x74, 0x00, 0x00, 0x02, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // Goes back by the full head position to reach 0, so that the forward seek lands exactly on
    // the wanted frame.
    seek(drive.head, 0x11);
    seek(c.head, 0x01);
    ASSERT_EQ(drive.head, c.head);
    EXPECT_EQ(q_record(), c.record);
  }
}

// Head 6 selects the A2 pointer. With no sectors the lead-out falls at frame 150, which is
// 00:02:00.
TEST_F(CdromTest, LeadInPointsAtLeadOutWithoutDisc) {
  drive = CdromController{};
  drive.set_disc(nullptr);
  drive.head = 6;
  EXPECT_EQ(read_command(832 + 2), 0xA2u);
  EXPECT_EQ(read_command(832 + 7), 0x00u);
  EXPECT_EQ(read_command(832 + 8), 0x02u);
  EXPECT_EQ(read_command(832 + 9), 0x00u);
}

TEST_F(CdromTest, RelativeSeeksStayOnTheDisc) {
  struct Case {
    std::uint32_t head;
    std::uint32_t distance;
    std::uint32_t flags;
    std::uint32_t expected;
  };
  // The highest frame a seek can reach, 22 + 14,250 - 1 = 14,271. Stepping can take the head one
  // frame further.
  const std::uint32_t last = kDiscSectors + 14'250 - 1;
  const Case cases[] = {
      {100, 50, 0x01, 150},  {100, 50, 0x11, 50},       {100, 101, 0x11, 0},
      {100, 50, 0x10, 100},  {100, 50, 0x00, 100},      {100, 0xFFFF, 0x01, last},
      {last, 1, 0x01, last}, {0, 0x1234, 0x01, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.head << " " << c.distance << " " << c.flags);
    drive.head = c.head;
    seek(c.distance, c.flags);
    // The distance is stored even when the flags cause no movement.
    EXPECT_EQ(drive.seek_distance, c.distance);
    EXPECT_EQ(drive.head, c.expected);
  }
  // The last case left the head at 0x1234, and without a disc it ends at 0 in spite of the forward
  // seek.
  drive.set_disc(nullptr);
  seek(10, 0x01);
  EXPECT_EQ(drive.head, 0u);
}

// A size of 2368 is accepted and delivers the 2352 sector bytes followed by 16 zeros. One byte
// more is refused, but not until the head meets the target; the register write itself succeeds.
TEST_F(CdromTest, SectorBytesAboveTheMaximumFailAtTheTarget) {
  // Filling RAM with a non-zero pattern shows that the 16 padding zeros were written and that the
  // byte after them was not.
  std::fill(bus.memory.ram.begin(), bus.memory.ram.begin() + 0x2000, std::uint8_t{0xAA});
  set_ring(0x0, 0xFFFF, 0x0, 2368);
  start_at(0x00, 0x02, 0x00);
  EXPECT_EQ(steps_to_transfer(kStepsPerPeriod), kStepsPerPeriod);
  const std::span<const std::uint8_t> sector = *disc.sector(0);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), bus.memory.ram.begin()));
  EXPECT_TRUE(std::all_of(bus.memory.ram.begin() + 2352, bus.memory.ram.begin() + 2368,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(bus.memory.ram[2368], 0xAA);

  put(reg::kCdromSectorBytes, 2369);
  start_at(0x00, 0x02, 0x00);
  // Steps by hand because the latch still holds the request of the first transfer, which would
  // stop steps_to_transfer at once.
  for (std::uint64_t n = 1; n < kStepsPerPeriod; ++n)
    ASSERT_TRUE(step().has_value());
  const CoreStatus status = step();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "invalid CD sector size 2369: maximum is 2368");
  // The failed period is spent, leaving the accumulator at 0, but neither head nor target moves.
  EXPECT_EQ(drive.head, 7500u);
  EXPECT_EQ(drive.target, 150u);
  EXPECT_EQ(drive.rate_accumulator, 0u);
}

// The 4000-byte case is also above the size limit, and the audio error has to be the one reported.
TEST_F(CdromTest, AudioTransferFailsAtTheTarget) {
  for (const std::uint32_t bytes : {2352u, 4000u}) {
    SCOPED_TRACE(bytes);
    set_ring(0x0, 0xFFFF, 0x0, bytes);
    put(reg::kCdromTransferMode, 0x8000);
    start_at(0x00, 0x02, 0x00);
    drive.rate_accumulator = 108'000'000 - 450;
    const CoreStatus status = step();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "CD audio transfer is not implemented");
  }
}

// From 0x2FF7 to the inclusive end 0x2FFF there is room for 9 bytes. The other 2343 continue at
// 0x2000, so the next write address is 0x2927.
TEST_F(CdromTest, RingWrapsPastItsEnd) {
  set_ring(0x2000, 0x2FFF, 0x2FF7, 2352);
  start_at(0x00, 0x02, 0x05);
  EXPECT_EQ(steps_to_transfer(kStepsPerPeriod), kStepsPerPeriod);
  const std::span<const std::uint8_t> sector = *disc.sector(5);
  EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + 9, bus.memory.ram.begin() + 0x2FF7));
  EXPECT_TRUE(std::equal(sector.begin() + 9, sector.end(), bus.memory.ram.begin() + 0x2000));
  EXPECT_EQ(drive.write_address, 0x2000u + 2352 - 9);
}

TEST_F(CdromTest, TransferFailuresEndTheStep) {
  set_ring(0x0, 0xFFFF, 0x0, 2352);
  // Frame 0x22 is BCD for 22, which makes target 172 and LBA 22, one past the last sector.
  start_at(0x00, 0x02, 0x22);
  drive.rate_accumulator = 108'000'000 - 450;
  CoreStatus status = step();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "disc sector LBA 22 is outside the 22-sector image");
  // A failed transfer drops its request and does not report itself as done.
  EXPECT_FALSE(drive.request.has_value());
  EXPECT_FALSE(drive.transfer_done);

  // A ring in unmapped memory fails with the bus error of the first byte.
  set_ring(0x08300000, 0x083FFFFF, 0x08300000, 2352);
  start_at(0x00, 0x02, 0x00);
  drive.rate_accumulator = 108'000'000 - 450;
  status = step();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "invalid write of 1 byte(s) at 0x08300000");
  EXPECT_EQ(irq.requests, 0u);
}

// Targets below 150 have no sector but count as lying at head position 7500. The first period
// matches there and moves the target to 11 without a request; the head is then past that position,
// and the two later periods do not match.
TEST_F(CdromTest, TargetBeforeTheProgramAreaIsPassedWithoutTransfer) {
  set_ring(0x0, 0xFFFF, 0x0, 2352);
  start_at(0x00, 0x00, 0x10);
  EXPECT_EQ(drive.target, 10u);
  EXPECT_EQ(drive.head, 7500u);
  EXPECT_EQ(steps_to_transfer(3 * kStepsPerPeriod), 0u);
  EXPECT_EQ(drive.target, 11u);
  EXPECT_EQ(drive.head, 7503u);
}

// Start value 0x4 lets the head pass its target without a request and without advancing the
// target.
TEST_F(CdromTest, SkipBitMovesTheHeadOnly) {
  set_ring(0x0, 0xFFFF, 0x0, 2352);
  put(reg::kCdromMinute, 0x00);
  put(reg::kCdromSecond, 0x02);
  put(reg::kCdromFrame, 0x00);
  put(reg::kCdromStart, 0x4);
  EXPECT_EQ(steps_to_transfer(2 * kStepsPerPeriod), 0u);
  EXPECT_EQ(drive.head, 7502u);
  EXPECT_EQ(drive.target, 150u);
}

TEST_F(CdromTest, HeadStopsAtItsEnd) {
  const std::uint32_t end = kDiscSectors + 14'250;
  drive.head = end - 1;
  drive.start_control = 0x4;
  // With the 450 units of this step there are two whole periods. The head can use one of them, and
  // the other is consumed too instead of being saved up.
  drive.rate_accumulator = 2 * 108'000'000 - 450;
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(drive.head, end);
  EXPECT_EQ(drive.rate_accumulator, 0u);
}

// The drive's head and target, period by period, as the firmware sees them.
struct PeriodModel {
  std::uint32_t head, target, head_end;
  bool skip;
  std::optional<std::uint32_t> requested;

  // A plain period-by-period reference for the drive's arithmetic. It stops at the first request,
  // leaving further periods unused, because the drive also waits for a request to be served.
  void run(std::uint64_t periods) {
    for (std::uint64_t i = 0; i < periods && !requested; ++i) {
      // The sum is 64 bits wide because target 0xFFFFFFFF would wrap to position 7349 in 32 bits
      // and could match a real head.
      const std::uint64_t position = (target >= 150 ? target - 150 : 0) + std::uint64_t{7500};
      if (!skip && head == position) {
        if (target >= 150) requested = target - 150;
        // The target stays at its largest value instead of wrapping to 0.
        if (target != 0xFFFFFFFF) ++target;
      }
      // A head that is already beyond the end, as in the end + 3 cases, stays where it is.
      if (head < head_end) ++head;
    }
  }
};

// Runs all 504 combinations around the places where the result changes: the start of the program
// area, the end of the head's range and the largest target. From head 7500 with target 160, for
// instance, 12 periods stop after the 11th with a request for LBA 10.
TEST_F(CdromTest, ManyPeriodsInOneStepMatchSinglePeriods) {
  const std::uint32_t end = kDiscSectors + 14'250;
  // The target whose head position is exactly the end, where the head can still match but no
  // longer advance.
  const std::uint32_t end_target = end - 7500 + 150;
  for (const bool skip : {false, true}) {
    for (const std::uint32_t head : {0u, 7490u, 7500u, 7505u, end - 2, end, end + 3}) {
      for (const std::uint32_t target :
           {0u, 100u, 150u, 155u, 160u, end_target - 1, end_target, end_target + 1, 0xFFFFFFFFu}) {
        for (const std::uint64_t periods : {1u, 3u, 12u, 200u}) {
          SCOPED_TRACE(::testing::Message()
                       << skip << " " << head << " " << target << " " << periods);
          PeriodModel model{head, target, end, skip, std::nullopt};
          model.run(periods);
          drive.head = head;
          drive.target = target;
          drive.start_control = skip ? 0x4 : 0x0;
          drive.request.reset();
          // This step adds 450, giving the wanted number of periods and 17 units over, so the
          // division has a remainder to deal with.
          drive.rate_accumulator = periods * 108'000'000 - 450 + 17;
          // Calls the drive alone, without the transfer, so that the request is still there to
          // compare.
          ASSERT_TRUE(drive.step(irq).has_value());
          EXPECT_EQ(drive.head, model.head);
          EXPECT_EQ(drive.target, model.target);
          ASSERT_EQ(drive.request.has_value(), model.requested.has_value());
          if (model.requested) {
            EXPECT_EQ(drive.request->lba, *model.requested);
          }
        }
      }
    }
  }
}

// Adding 450 to the largest value must not wrap, or the step would find no period at all. The
// first step spends 11 periods to reach LBA 10 and stops at the request.
TEST_F(CdromTest, SaturatedAccumulatorFinishesTheStep) {
  drive.head = 7500;
  drive.target = 160;
  drive.rate_accumulator = UINT64_MAX;
  ASSERT_TRUE(drive.step(irq).has_value());
  ASSERT_TRUE(drive.request.has_value());
  EXPECT_EQ(drive.request->lba, 10u);
  EXPECT_EQ(drive.head, 7511u);
  EXPECT_EQ(drive.rate_accumulator, UINT64_MAX - 11 * 108'000'000ull);

  drive.request.reset();
  // With the skip bit no request ends the step, so all remaining periods, about 170 billion, go at
  // once and leave the remainder. They have to be handled by arithmetic, as a loop over them would
  // not finish in useful time.
  drive.start_control = 0x4;
  ASSERT_TRUE(drive.step(irq).has_value());
  EXPECT_EQ(drive.head, kDiscSectors + 14'250);
  EXPECT_EQ(drive.rate_accumulator, (UINT64_MAX - 11 * 108'000'000ull + 450) % 108'000'000);
}

// The minute, second and frame registers keep the low 8 bits, so 0x159 reads as 0x59. Register 54
// accepts its write but reads as 0.
TEST_F(CdromTest, RegistersStoreAndDecode) {
  struct Case {
    std::uint32_t address;
    std::uint32_t written;
    std::uint32_t read;
  };
  const Case cases[] = {
      {reg::kCdrom00, 0xDEADBEEF, 0xDEADBEEF},
      {reg::kCdromData, 0x12345678, 0x12345678},
      {reg::kCdromTransferMode, 0x00000123, 0x00000123},
      {reg::kCdromMinute, 0x00000159, 0x00000059},
      {reg::kCdromSecond, 0xFFFFFF42, 0x00000042},
      {reg::kCdromFrame, 0x00000174, 0x00000074},
      {reg::kCdrom54, 0x12345678, 0x00000000},
      {reg::kCdromRingStart, 0x00100000, 0x00100000},
      {reg::kCdromRingEnd, 0x00100FFF, 0x00100FFF},
      {reg::kCdromWriteAddress, 0x00100004, 0x00100004},
      {reg::kCdromSectorBytes, 0x00000930, 0x00000930},
      {reg::kCdrom70, 0xCAFEF00D, 0xCAFEF00D},
      {reg::kCdrom80, 0x87654321, 0x87654321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.address);
    put(c.address, c.written);
    EXPECT_EQ(get(c.address), c.read);
  }
  EXPECT_EQ(get(reg::kCdromStrobe), 0u);
}

// The command register can be written but not read. The addresses in the list fail in both
// directions, and the error carries the kind of access and the address.
TEST_F(CdromTest, UndecodedAddressesAreUnknownMmio) {
  const CoreResult<std::uint32_t> command = drive.read(reg::kCdromCommand);
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error().message(), "unknown MMIO read at 0x08060004");
  for (const std::uint32_t address :
       {0x08060010u, 0x0806003Cu, 0x08060058u, 0x08060074u, 0x0806007Cu}) {
    SCOPED_TRACE(::testing::Message() << std::hex << address);
    const CoreResult<std::uint32_t> read = drive.read(address);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().is<CoreError::UnknownMmio>());
    const CoreStatus write = drive.write(address, 1, irq);
    ASSERT_FALSE(write.has_value());
    EXPECT_STREQ(write.error().as<CoreError::UnknownMmio>().access, "write");
    EXPECT_EQ(write.error().as<CoreError::UnknownMmio>().address, address);
  }
}

// Each nibble is weighted as it stands, so 0xFF decodes to 15 * 10 + 15 = 165. Targets below 150
// put the head at 7500 rather than before it.
TEST_F(CdromTest, StartDecodesBcdWithoutDigitChecks) {
  struct Case {
    std::uint8_t minute, second, frame;
    std::uint32_t target, head;
  };
  const Case cases[] = {
      {0x00, 0x00, 0x00, 0, 7500},
      {0x00, 0x02, 0x00, 150, 7500},
      {0x01, 0x00, 0x00, 4500, 11'850},
      {0xFF, 0xFF, 0xFF, 165 * 4500 + 165 * 75 + 165, 165 * 4500 + 165 * 75 + 165 - 150 + 7500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    drive.rate_accumulator = 12345;
    start_at(c.minute, c.second, c.frame);
    EXPECT_EQ(drive.target, c.target);
    EXPECT_EQ(drive.head, c.head);
    EXPECT_EQ(drive.rate_accumulator, 0u);
  }
}

TEST_F(CdromTest, ReadCommandsAnswerInData) {
  struct Case {
    std::uint32_t command;
    std::uint32_t result;
  };
  for (const Case& c : {Case{121, 0xE3}, Case{123, 6}, Case{130, 4}, Case{844, 0x40},
                        Case{1055, 0xFF}, Case{1286, 4}, Case{0, 0}, Case{999, 0}, Case{1290, 0}}) {
    SCOPED_TRACE(c.command);
    // Leaves a marker in the data register, so a command that failed to answer would show 0x5555.
    // Unknown commands must replace it with 0.
    put(reg::kCdromData, 0x5555);
    EXPECT_EQ(read_command(c.command), c.result);
  }
}

// Commands 48 and 50 prepare a result that commands 124 and 125 then return in two parts. For
// command 48 it depends on the argument, and argument 5 also on whether a disc is present.
TEST_F(CdromTest, StatusWordThroughCommands48And50) {
  struct Case {
    std::uint32_t command;
    std::uint32_t argument;
    bool with_disc;
    std::uint32_t high, low;
  };
  for (const Case& c : {Case{48, 19, true, 0, 8}, Case{48, 5, true, 0, 100},
                        Case{48, 5, false, 0, 0}, Case{50, 0, true, 1, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.command << " " << c.argument);
    drive.set_disc(c.with_disc ? &disc : nullptr);
    write_command(c.command, c.argument);
    EXPECT_EQ(read_command(124), c.high);
    EXPECT_EQ(read_command(125), c.low);
  }
}

// Each read of command 131 advances the sequence. A new controller begins again at 0xAD, so the
// state belongs to the object.
TEST_F(CdromTest, GeneratorRestartsFromItsSeed) {
  EXPECT_EQ(read_command(131), 0xADu);
  EXPECT_EQ(read_command(131), 0x28u);
  drive = CdromController{};
  EXPECT_EQ(read_command(131), 0xADu);
}

TEST_F(CdromTest, ParameterFileAndTable) {
  for (std::uint32_t i = 0; i < 10; ++i) {
    // Word 5 is left out because writing it works on the table instead of just storing a value.
    if (i != 5) write_command(1280 + i, 0x100 + i);
  }
  for (std::uint32_t i = 0; i < 10; ++i) {
    // Word 6 does store its value, as the check on params shows, but a read of command 1286 does
    // not return it.
    if (i != 5 && i != 6) {
      EXPECT_EQ(read_command(1280 + i), 0x100 + i) << i;
    }
  }
  EXPECT_EQ(drive.params[5], 0u);
  EXPECT_EQ(drive.params[6], 0x106u);

  // The index keeps 16 bits of (word 0 << 8) | word 1.
  write_command(1280, 0x1AB);
  // The index is (0x1AB << 8) | 0xCD = 0x1ABCD, cut to 0xABCD. Words 2 to 4 supply the entry's
  // three bytes, 0x12, 0x34 and 0x56.
  write_command(1281, 0xCD);
  write_command(1282, 0x12);
  write_command(1283, 0x34);
  write_command(1284, 0x56);
  write_command(1285, 0x12);
  EXPECT_EQ(drive.table[0xABCD], 0x123456u);
  // Neither 0x0 nor 0x3 may store into the table, so the 0x99 placed in word 2 does not reach the
  // entry. Words 7 to 9 now return the entry's bytes in place of the 0x107 to 0x109 written
  // earlier.
  write_command(1285, 0x0);
  write_command(1282, 0x99);
  write_command(1285, 0x3);
  EXPECT_EQ(drive.table[0xABCD], 0x123456u);
  EXPECT_EQ(read_command(1287), 0x12u);
  EXPECT_EQ(read_command(1288), 0x34u);
  EXPECT_EQ(read_command(1289), 0x56u);
}

TEST_F(CdromTest, TransferDoneHoldsItsInterruptUntilCleared) {
  set_ring(0x0, 0xFFFF, 0x0, 16);
  start_at(0x00, 0x02, 0x00);
  drive.rate_accumulator = 108'000'000 - 450;
  ASSERT_TRUE(step().has_value());
  ASSERT_EQ(irq.requests, kSource60);
  // A write to the data register alone must not acknowledge the transfer; that takes command 775
  // with argument 0, which clears the flag and withdraws the latched request.
  put(reg::kCdromData, 0);
  EXPECT_EQ(irq.requests, kSource60);
  write_command(775, 0);
  EXPECT_FALSE(drive.transfer_done);
  EXPECT_EQ(read_command(775), 0u);
  EXPECT_EQ(irq.requests, 0u);
}

// The accumulator is one step short of a full period throughout, so a step that was not idle would
// change it and move the head. The three conditions are tried one at a time, each undone before
// the next.
TEST_F(CdromTest, StepIdlesWithoutDiscOrSpeedOrWhileARequestWaits) {
  start_at(0x00, 0x02, 0x00);
  drive.rate_accumulator = 108'000'000 - 450;
  drive.request = CdromRequest{};
  ASSERT_TRUE(drive.step(irq).has_value());
  EXPECT_EQ(drive.rate_accumulator, 108'000'000u - 450);
  drive.request.reset();
  drive.speed = 0;
  ASSERT_TRUE(drive.step(irq).has_value());
  EXPECT_EQ(drive.rate_accumulator, 108'000'000u - 450);
  drive.speed = 1;
  drive.disc_present = false;
  ASSERT_TRUE(drive.step(irq).has_value());
  EXPECT_EQ(drive.head, 7500u);
}

}  // namespace
}  // namespace quillon
