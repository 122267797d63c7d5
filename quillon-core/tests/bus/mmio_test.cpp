/*
 * Checks which device or register file answers each MMIO address and what a write leaves behind.
 * Accesses go through Devices::read and Devices::write, which return either a result or an error
 * whose message names the access and the address. Some words inside a plain register file belong
 * to a device instead, so the tests look at the device fields and the backing array as well as at
 * the value read back. Most tests build a new Devices per case to keep one write from affecting
 * the next.
 */
#include "bus/devices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "map/mmio_map.hpp"
#include "mmio_test_helpers.hpp"

namespace quillon {
namespace {

// Builds the whole expected message, so a wrong access kind or address in the error fails the
// comparison as well.
std::string unknown_message(const char* access, std::uint32_t address) {
  return std::string("unknown MMIO ") + access + " at 0x" + hex8(address);
}

// Addresses that some device or register file answers, for reads and writes.
const std::uint32_t kAnswering[] = {
    // video registers and memory windows
    0x08010000, 0x080100FC, 0x08011000, 0x080127FC, 0x08013000, 0x080137FC, 0x08014000, 0x08014FFC,
    0x08030000, 0x0803000C, 0x08030050,
    // the 0x08050000 file with the sound registers inside it
    0x08050000, 0x08051034, 0x08051088, 0x08051474, 0x0805FFFC,
    // cd-rom registers that the drive stores
    0x08060000, 0x08060070, 0x08060080,
    // overlay bases, the 0x0807000C file and the sound position
    0x08070000, 0x08070008, 0x0807000C, 0x08070054, 0x0807006C, 0x080701FC,
    // the 0x08090000 file with the overlay select
    0x08090000, 0x08090020, 0x080900FC,
    // interrupt status block, controller port, serial transmitter
    0x080A0008, 0x080A000C, 0x080A0010, 0x080A001C, 0x080A0020, 0x080A0024, 0x08130020, 0x08130024,
    0x08130038, 0x08150000, 0x08150004, 0x08150008, 0x0815000C, 0x08150010,
    // timers 0 and 5
    0x08160000, 0x08160004, 0x08160008, 0x0816000C, 0x08160010, 0x08165000, 0x08165010,
    // system register files
    0x08200000, 0x08200004, 0x08200024, 0x08200058, 0x08200068, 0x08200114, 0x08210000, 0x0821003C,
    0x0821006C, 0x08210080, 0x082100E4, 0x08210114, 0x08230000, 0x08230064,
    // the silent block
    0x08240000, 0x08240120, 0x0824FFFC};

// Neighbours of the blocks, which nothing answers.
const std::uint32_t kUnknown[] = {
    0x08000000, 0x0800FFFC, 0x08010100, 0x08010FFC, 0x08012800, 0x08012FFC, 0x08013800, 0x08013FFC,
    0x08015000, 0x0801FFFC, 0x08020000, 0x08030054, 0x0803FFFC, 0x08040000, 0x0806FFFC, 0x08070200,
    0x08080000, 0x08090100, 0x080A0028, 0x080AFFFC, 0x080B0000, 0x08130000, 0x0813001C, 0x0813003C,
    0x08140000, 0x08150014, 0x08151000, 0x08160014, 0x08160FFC, 0x08161014, 0x08165014, 0x08166000,
    0x08170000, 0x08200118, 0x08210118, 0x08220000, 0x08230068, 0x0823FFFC};

// Proves that an address is decoded for both directions, not what it returns. The read-only status
// words would fail the write half, so they have a test of their own.
TEST(MmioDispatch, EveryBlockAnswers) {
  for (const std::uint32_t address : kAnswering) {
    SCOPED_TRACE(hex8(address));
    Devices devices;
    const auto read = devices.read(address);
    EXPECT_TRUE(read) << read.error().message();
    const auto written = devices.write(address, 0);
    EXPECT_TRUE(written) << written.error().message();
  }
}

// One Devices object serves the whole list on purpose: if a rejected write changed the state
// checked at the end, the change would still be there after the loop.
TEST(MmioDispatch, NeighbouringAddressesAreUnknown) {
  Devices devices;
  for (const std::uint32_t address : kUnknown) {
    SCOPED_TRACE(hex8(address));
    const auto read = devices.read(address);
    // An assertion rather than an expectation, because error() on the next line needs a failed
    // result.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), unknown_message("read", address));
    const auto written = devices.write(address, 0xFFFFFFFF);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), unknown_message("write", address));
  }
  // The rejected writes carried all ones. No request may have been raised by them, and the word at
  // 0x08200058 must still hold its initial 3.
  EXPECT_EQ(devices.latch.requests, 0u);
  EXPECT_EQ(devices.read(0x08200058).value(), 3u);
}

// A write to these words gets the same error as a write to an address that nothing decodes,
// although a read of them succeeds.
TEST(MmioDispatch, StatusWordsAreReadOnly) {
  for (const std::uint32_t address : {reg::kInterruptStatusHigh, reg::kInterruptStatusLow}) {
    Devices devices;
    EXPECT_TRUE(devices.read(address));
    const auto written = devices.write(address, 0);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), unknown_message("write", address));
  }
}

// The index into a file is the byte distance from its first register divided by 4. The 0x0807000C
// file does not start on a round address, so 0x08070050 is (0x50 - 0x0C) / 4 = word 17. Cases take
// the first and last word of each file and the neighbours of words that a device has claimed.
TEST(MmioDispatch, PlainRegisterFilesReadBackWhatWasWritten) {
  struct Case {
    std::uint32_t address;
    std::uint32_t& (*word)(Devices&);
  };
  const Case cases[] = {
      {0x08050000, [](Devices& d) -> std::uint32_t& { return d.registers_0805.words[0]; }},
      {0x08051038, [](Devices& d) -> std::uint32_t& { return d.registers_0805.words[0x1038 / 4]; }},
      {0x0805FFFC, [](Devices& d) -> std::uint32_t& { return d.registers_0805.words[16383]; }},
      {0x0807000C, [](Devices& d) -> std::uint32_t& { return d.registers_0807.words[0]; }},
      {0x08070050, [](Devices& d) -> std::uint32_t& { return d.registers_0807.words[17]; }},
      {0x080701FC, [](Devices& d) -> std::uint32_t& { return d.registers_0807.words[124]; }},
      {0x08090000, [](Devices& d) -> std::uint32_t& { return d.registers_0809.words[0]; }},
      {0x0809001C, [](Devices& d) -> std::uint32_t& { return d.registers_0809.words[7]; }},
      {0x08090024, [](Devices& d) -> std::uint32_t& { return d.registers_0809.words[9]; }},
      {0x080900FC, [](Devices& d) -> std::uint32_t& { return d.registers_0809.words[63]; }},
      {0x08200000, [](Devices& d) -> std::uint32_t& { return d.registers_0820.words[0]; }},
      {0x08200058, [](Devices& d) -> std::uint32_t& { return d.registers_0820.words[22]; }},
      {0x08200114, [](Devices& d) -> std::uint32_t& { return d.registers_0820.words[69]; }},
      {0x08210000, [](Devices& d) -> std::uint32_t& { return d.registers_0821.words[0]; }},
      {0x08210068, [](Devices& d) -> std::uint32_t& { return d.registers_0821.words[26]; }},
      {0x08210084, [](Devices& d) -> std::uint32_t& { return d.registers_0821.words[33]; }},
      {0x08210114, [](Devices& d) -> std::uint32_t& { return d.registers_0821.words[69]; }},
      {0x08230000, [](Devices& d) -> std::uint32_t& { return d.registers_0823.words[0]; }},
      {0x08230064, [](Devices& d) -> std::uint32_t& { return d.registers_0823.words[25]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex8(c.address));
    Devices devices;
    // Mixes the address into the value so that each case writes something different; 0x08070050
    // gives 0xAD070050.
    const std::uint32_t value = 0xA5000000u | c.address;
    ASSERT_TRUE(devices.write(c.address, value));
    EXPECT_EQ(c.word(devices), value);
    EXPECT_EQ(devices.read(c.address).value(), value);
  }
}

// Each of these addresses lies within the range of a plain file, but its write must reach the
// device and leave the file's word at 0. The device therefore has to be matched before the file.
// The timer enables take consecutive words, 27 for timer 0 up to 32 for timer 5, and read back as
// 0 even when the timer is enabled. The overlay select drops bit 2 of the written 5 and keeps 1.
TEST(MmioDispatch, SpecialWordsInsidePlainFilesLeaveTheFileAlone) {
  struct Case {
    const char* name;
    std::uint32_t address;
    std::uint32_t value;
    std::uint32_t read_back;
    std::uint32_t& (*file_word)(Devices&);
    bool (*device_took_it)(const Devices&);
  };
  const Case cases[] = {
      {"card control", reg::kCardControl, 0x2, 0x2,
       [](Devices& d) -> std::uint32_t& { return d.registers_0820.words[9]; },
       [](const Devices& d) { return d.card_reader.control == 0x2; }},
      {"timer 0 enable", reg::timer_enable(0), 0x1, 0x0,
       [](Devices& d) -> std::uint32_t& { return d.registers_0821.words[27]; },
       [](const Devices& d) { return d.timers.timer[0].enabled; }},
      {"timer 5 enable", reg::timer_enable(5), 0x1, 0x0,
       [](Devices& d) -> std::uint32_t& { return d.registers_0821.words[32]; },
       [](const Devices& d) { return d.timers.timer[5].enabled && !d.timers.timer[4].enabled; }},
      {"timer clock", reg::kTimerClock, 0x13F, 0x13F,
       [](Devices& d) -> std::uint32_t& { return d.registers_0821.words[57]; },
       [](const Devices& d) { return d.timers.clock_select == 0x13F; }},
      {"sound gate", reg::kSoundClockGate, 0x3, 0x3,
       [](Devices& d) -> std::uint32_t& { return d.registers_0821.words[15]; },
       [](const Devices& d) { return d.sound.clock_gate == 0x3; }},
      {"sound position", reg::kSoundPosition, 0x123, 0x123,
       [](Devices& d) -> std::uint32_t& { return d.registers_0807.words[18]; },
       [](const Devices& d) { return d.sound.position_register == 0x123; }},
      {"sound control", reg::kSoundControl, 0x1003, 0x1003,
       [](Devices& d) -> std::uint32_t& { return d.registers_0805.words[0x1034 / 4]; },
       [](const Devices& d) { return d.sound.control == 0x1003; }},
      {"overlay select", reg::kOverlaySelect, 0x5, 0x1,
       [](Devices& d) -> std::uint32_t& { return d.registers_0809.words[8]; },
       [](const Devices& d) { return d.video.overlay_select == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Devices devices;
    ASSERT_TRUE(devices.write(c.address, c.value));
    EXPECT_TRUE(c.device_took_it(devices));
    // A value stored in both places would pass the other checks, so the file word is examined
    // directly.
    EXPECT_EQ(c.file_word(devices), 0u);
    EXPECT_EQ(devices.read(c.address).value(), c.read_back);
  }
}

// The opposite arrangement to the claimed words: the write lands in the file, but the read is
// answered from elsewhere. The firmware flag reads 1 after a 5 was stored, and the card data reads
// 0 while the file holds 7.
TEST(MmioDispatch, WordsWithOwnReadsStoreTheirWrites) {
  Devices devices;
  ASSERT_TRUE(devices.write(reg::kFirmwareFlag, 5));
  EXPECT_EQ(devices.registers_0807.words[(reg::kFirmwareFlag - reg::kRegisters0807) / 4], 5u);
  EXPECT_EQ(devices.read(reg::kFirmwareFlag).value(), 1u);

  ASSERT_TRUE(devices.write(reg::kCardData, 7));
  EXPECT_EQ(devices.registers_0820.words[(reg::kCardData - reg::kRegisters0820) / 4], 7u);
  EXPECT_EQ(devices.read(reg::kCardData).value(), 0u);  // no card inserted

  // The silent block accepts the write and still reads as 0.
  ASSERT_TRUE(devices.write(0x08240120, 0xFFFFFFFF));
  EXPECT_EQ(devices.read(0x08240120).value(), 0u);
}

// The two low bits of the enable register act separately: bit 1 reloads the counter and clears the
// phase, bit 0 decides whether the timer is enabled.
TEST(MmioDispatch, TimerEnableRestartsFromTheReload) {
  Devices devices;
  Timer& timer = devices.timers.timer[3];
  timer.counter = 0x4321;
  timer.phase = 1234;
  // The reload value is wider than the counter, which takes the low 16 bits, 0x5678.
  ASSERT_TRUE(devices.write(reg::timer(3, reg::kTimerReload), 0xABCD5678));
  ASSERT_TRUE(devices.write(reg::timer_enable(3), 0x2));
  EXPECT_FALSE(timer.enabled);
  EXPECT_EQ(timer.counter, 0x5678);
  EXPECT_EQ(timer.phase, 0u);

  // Moves the counter and phase away from the reloaded values, so that a reload caused by the
  // plain enable would be noticed.
  timer.counter = 0x4321;
  timer.phase = 1234;
  ASSERT_TRUE(devices.write(reg::timer_enable(3), 0x1));
  EXPECT_TRUE(timer.enabled);
  EXPECT_EQ(timer.counter, 0x4321);
  EXPECT_EQ(timer.phase, 1234u);
}

// Two of the registers store what is written. The data, 04 and status registers give fixed answers
// after the same write, so the written pattern must not show through in them.
TEST(SerialTransmitter, RegistersAnswerAsReady) {
  struct Case {
    std::uint32_t address;
    std::uint32_t read_after_write;
  };
  const Case cases[] = {
      {reg::kUartData, 0xFF},     {reg::kUart04, 0},        {reg::kUart08, 0x5A5A1234},
      {reg::kUart0c, 0x5A5A1234}, {reg::kUartStatus, 0x90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex8(c.address));
    Devices devices;
    ASSERT_TRUE(devices.write(c.address, 0x5A5A1234));
    EXPECT_EQ(devices.read(c.address).value(), c.read_after_write);
  }
}

}  // namespace
}  // namespace quillon
