/*
 * Drives the bus with reads and writes of 1, 2 and 4 bytes and compares the results with patterns
 * placed in RAM, SRAM and the two firmware images. One address table serves both reads and writes;
 * the fixture computes the expected values from the patterns, apart from the bus's own decoding.
 * Further tests cover alignment, device registers and the boot switch. The decoding depends on
 * boot_source, which device writes can change, so tests that need a certain source set it first.
 */
#include "bus/bus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "map/mmio_map.hpp"
#include "mmio_test_helpers.hpp"

namespace quillon {
namespace {

// Recognisable firmware: every byte tells its image and its offset, so a
// wrong mirror or a wrong image shows.
std::uint8_t rom_byte(std::uint32_t index) {
  // The factor 3 is odd, so 256 consecutive offsets give 256 different bytes, and then the pattern
  // repeats.
  return static_cast<std::uint8_t>(index * 3 + 0x5A);
}
std::uint8_t bios_byte(std::uint32_t index) {
  // The shifted terms make pages of 256 bytes and blocks of 64 KiB differ too: offset 0 gives 1
  // and offset 0x100 gives 14. A mirror that is off by a whole page is therefore noticed, and
  // offset 0 differs from the internal ROM's 0x5A.
  return static_cast<std::uint8_t>(index * 7 + (index >> 8) * 13 + (index >> 16) + 1);
}

// Both images have their full size, because the address table reads up to their last bytes, 0x7FFF
// and 0xFFFFF.
FirmwareSet test_firmware() {
  std::vector<std::uint8_t> rom(kInternalRomSize);
  for (std::uint32_t i = 0; i < rom.size(); ++i)
    rom[i] = rom_byte(i);
  std::vector<std::uint8_t> bios(kBiosSize);
  for (std::uint32_t i = 0; i < bios.size(); ++i)
    bios[i] = bios_byte(i);
  return FirmwareSet{std::move(rom), std::move(bios), 0x0123456789ABCDEFull};
}

// Unmapped means that an access must fail. The device window has no entry, since its registers
// don't behave like a plain buffer and have tests of their own.
enum class Region { Ram, Sram, Rom, Bios, Unmapped };

// The index is already reduced to the region's size. Tests align both address and index down to
// the access width, so one row serves all three widths.
struct MapCase {
  const char* name;
  std::uint32_t address;
  std::uint8_t boot_source;
  Region region;
  std::uint32_t index;  // byte index in the region's buffer
};

// The top three address bits are ignored: 0x9F000000 is decoded as 0x1F000000. RAM repeats every
// 0x1000000 bytes up to 0x07FFFFFF and the BIOS every 0x100000, while SRAM and the internal ROM do
// not repeat at their own addresses. From 0x1F000000 up, boot_source selects the image, 0 for the
// internal ROM and 1 for the BIOS; there the ROM repeats every 0x8000 bytes. Below that, as at
// 0x1EF12345, boot_source has no effect.
const MapCase kMapCases[] = {
    {"ram start", 0x00000000, 1, Region::Ram, 0x000000},
    {"ram end", 0x07FFFFFF, 1, Region::Ram, 0xFFFFFF},
    {"ram mirror", 0x01000004, 1, Region::Ram, 0x000004},
    {"ram top bits ignored", 0x81000004, 1, Region::Ram, 0x000004},
    {"ram through 0x20000000", 0x20123456, 1, Region::Ram, 0x123456},
    {"ram last mirror", 0x07ABCDEF, 1, Region::Ram, 0xABCDEF},
    {"above the device window", 0x08250000, 1, Region::Unmapped, 0},
    {"below sram", 0x09FFFFFF, 1, Region::Unmapped, 0},
    {"sram start", 0x0A000000, 1, Region::Sram, 0x0000},
    {"sram end", 0x0A003FFF, 1, Region::Sram, 0x3FFF},
    {"sram through 0xE0000000", 0xEA001234, 1, Region::Sram, 0x1234},
    {"above sram", 0x0A004000, 1, Region::Unmapped, 0},
    {"below internal rom", 0x0AFFFFFF, 1, Region::Unmapped, 0},
    {"internal rom start", 0x0B000000, 1, Region::Rom, 0x0000},
    {"internal rom end", 0x0B007FFF, 1, Region::Rom, 0x7FFF},
    {"above internal rom", 0x0B008000, 1, Region::Unmapped, 0},
    {"below bios", 0x0FFFFFFF, 1, Region::Unmapped, 0},
    {"bios start", 0x10000000, 1, Region::Bios, 0x00000},
    {"bios mirror", 0x10100000, 1, Region::Bios, 0x00000},
    {"bios inside", 0x100ABCDE, 1, Region::Bios, 0xABCDE},
    {"bios mirror end", 0x1EFFFFFF, 1, Region::Bios, 0xFFFFF},
    {"bios with internal boot", 0x1EF12345, 0, Region::Bios, 0x12345},
    {"boot window bios", 0x1F000000, 1, Region::Bios, 0x00000},
    {"reset vector", 0x9F000000, 1, Region::Bios, 0x00000},
    {"boot window bios 0x8001", 0x1F008001, 1, Region::Bios, 0x08001},
    {"boot window bios end", 0xFFFFFFFF, 1, Region::Bios, 0xFFFFF},
    {"boot window rom", 0x1F000000, 0, Region::Rom, 0x0000},
    {"boot window rom mirror", 0x1F008001, 0, Region::Rom, 0x0001},
    {"boot window rom end", 0x1FFFFFFF, 0, Region::Rom, 0x7FFF},
    {"reset vector rom", 0xBF000000, 0, Region::Rom, 0x0000},
};

std::string error_text(const CoreError& error) {
  return error.message();
}

// The address must already be masked with kPhysicalMask, because the bus reports physical
// addresses.
std::string access_error(const char* access, int size, std::uint32_t physical) {
  return std::string("invalid ") + access + " of " + std::to_string(size) + " byte(s) at 0x" +
         hex8(physical);
}

class BusTest : public ::testing::Test {
 protected:
  BusTest() : bus(test_firmware()) {
    // With a step of 0x1001 the low byte grows by one each time: 0x1001 holds 0x01 and 0x2002
    // holds 0x02.
    for (std::uint32_t i = 0; i < kRamBytes; i += 0x1001)
      bus.memory.ram[i] = static_cast<std::uint8_t>(i);
    // Marks the start of each 64 KiB block with its number, counting up: the block at 0x120000
    // begins 0x12, 0x13, 0x14. It runs second, so it wins where both patterns meet.
    for (std::uint32_t i = 0; i < kRamBytes; i += 0x10000) {
      for (std::uint32_t k = 0; k < 8; ++k)
        bus.memory.ram[i + k] = static_cast<std::uint8_t>(i >> 16) + k;
    }
    // The inverted low byte of the offset, so offset 0x1234 holds 0xCB.
    for (std::uint32_t i = 0; i < kSramBytes; ++i)
      bus.memory.sram[i] = static_cast<std::uint8_t>(~i);
  }

  // RAM and SRAM come from the live buffers, so after a write this gives the new content. The
  // firmware bytes are computed again from their patterns, so a changed image would be noticed.
  // Callers sort out Unmapped beforehand.
  std::uint8_t expected_byte(Region region, std::uint32_t index) const {
    switch (region) {
      case Region::Ram:
        return bus.memory.ram[index];
      case Region::Sram:
        return bus.memory.sram[index];
      case Region::Rom:
        return rom_byte(index);
      case Region::Bios:
        return bios_byte(index);
      case Region::Unmapped:
        break;
    }
    return 0;
  }

  // Puts the bytes together lowest address first, so 0x11 followed by 0x22 gives 0x2211. The index
  // must be aligned to the width, or the last bytes could lie beyond the region.
  std::uint32_t expected_value(Region region, std::uint32_t index, int width) const {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      value |= static_cast<std::uint32_t>(expected_byte(region, index + i)) << (8 * i);
    }
    return value;
  }

  // Widens each result to 32 bits so that tests can loop over the widths. Widths other than 1 and
  // 2 are treated as 4.
  CoreResult<std::uint32_t> read(int width, std::uint32_t address) {
    switch (width) {
      case 1: {
        auto result = bus.read8(address);
        if (!result) return result.error();
        return std::uint32_t{*result};
      }
      case 2: {
        auto result = bus.read16(address);
        if (!result) return result.error();
        return std::uint32_t{*result};
      }
      default:
        return bus.read32(address);
    }
  }

  // The value is cut to the width, so tests can pass the same 32-bit pattern for each one.
  CoreStatus write(int width, std::uint32_t address, std::uint32_t value) {
    switch (width) {
      case 1:
        return bus.write8(address, static_cast<std::uint8_t>(value));
      case 2:
        return bus.write16(address, static_cast<std::uint16_t>(value));
      default:
        return bus.write32(address, value);
    }
  }

  Bus bus;
};

TEST_F(BusTest, ReadsDecodeEveryRegionAndMirror) {
  for (const MapCase& c : kMapCases) {
    for (const int width : {1, 2, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
      bus.memory.boot_source = c.boot_source;
      // For width 4 this clears the two lowest bits: the row "ram end" then reads at 0x07FFFFFC
      // and expects the bytes from index 0xFFFFFC on.
      const std::uint32_t align = ~static_cast<std::uint32_t>(width - 1);
      const std::uint32_t address = c.address & align;
      const auto result = read(width, address);
      if (c.region == Region::Unmapped) {
        ASSERT_FALSE(result);
        // An aligned access to an unmapped address is reported with size 1 whatever its width.
        // Only a misaligned one is reported with its own size.
        EXPECT_EQ(error_text(result.error()), access_error("read", 1, address & kPhysicalMask));
      } else {
        ASSERT_TRUE(result) << error_text(result.error());
        EXPECT_EQ(*result, expected_value(c.region, c.index & align, width));
      }
      if (width == 4) {
        // At an aligned address the unaligned read must match read32 in its value and also in its
        // error text.
        const auto unaligned = bus.port().read32_unaligned(address);
        ASSERT_EQ(unaligned.has_value(), result.has_value());
        if (unaligned) {
          EXPECT_EQ(*unaligned, *result);
        } else {
          EXPECT_EQ(error_text(unaligned.error()), error_text(result.error()));
        }
      }
    }
  }
}

TEST_F(BusTest, WritesReachOnlyRamAndSram) {
  for (const MapCase& c : kMapCases) {
    for (const int width : {1, 2, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
      bus.memory.boot_source = c.boot_source;
      const std::uint32_t align = ~static_cast<std::uint32_t>(width - 1);
      const std::uint32_t address = c.address & align;
      const std::uint32_t index = c.index & align;
      // Mixing in the address gives different addresses different values, so a write that landed
      // in the wrong place is less likely to go unnoticed.
      const std::uint32_t value = 0xC3A5F00Du ^ address;
      const auto status = write(width, address, value);
      if (c.region == Region::Ram || c.region == Region::Sram) {
        ASSERT_TRUE(status) << error_text(status.error());
        // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2
        // gives 0xFFFF.
        const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        // The value is checked in the buffer itself and then through the bus, so a wrong index
        // used alike by read and write can't hide.
        EXPECT_EQ(expected_value(c.region, index, width), value & mask);
        EXPECT_EQ(*read(width, address), value & mask);
      } else {
        ASSERT_FALSE(status);
        EXPECT_EQ(error_text(status.error()), access_error("write", 1, address & kPhysicalMask));
        if (c.region != Region::Unmapped) {
          // A refused write must also leave the firmware as it was. The table has just two
          // read-only regions, so what isn't the internal ROM is the BIOS.
          const std::vector<std::uint8_t>& image =
              c.region == Region::Rom ? bus.memory.firmware.internal_rom : bus.memory.firmware.bios;
          for (int i = 0; i < width; ++i) {
            EXPECT_EQ(image[index + i], expected_byte(c.region, index + i));
          }
        }
      }
    }
  }
}

TEST_F(BusTest, MisalignedAccessesFailWithTheirSize) {
  struct Case {
    const char* name;
    bool write;
    int width;
    std::uint32_t address;
    int size;
  };
  // Alignment is checked before the region: a misaligned read of the unmapped 0x0C000003 reports
  // size 4, not the size 1 of a failed decode.
  const Case cases[] = {
      {"read16 ram", false, 2, 0x00000001, 2},  {"read16 sram", false, 2, 0x0A000001, 2},
      {"read16 rom", false, 2, 0x9F000003, 2},  {"read16 mmio", false, 2, 0x08230001, 2},
      {"read32 ram", false, 4, 0x80000002, 4},  {"read32 bios", false, 4, 0x10000001, 4},
      {"read32 mmio", false, 4, 0x08230006, 4}, {"read32 unmapped", false, 4, 0x0C000003, 4},
      {"write16 sram", true, 2, 0x0A000001, 2}, {"write16 ram", true, 2, 0xA0000011, 2},
      {"write16 mmio", true, 2, 0x08230005, 2}, {"write32 ram", true, 4, 0x00000001, 4},
      {"write32 sram", true, 4, 0x0A000002, 4}, {"write32 mmio", true, 4, 0x08230003, 4},
      {"write32 rom", true, 4, 0x0B000002, 4},
  };
  // Gives the device words known values, so that a refused store of all ones would show in them.
  ASSERT_TRUE(bus.write32(0x08230000, 0x11223344));
  ASSERT_TRUE(bus.write32(0x08230004, 0x55667788));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first 0x20 bytes cover the RAM offsets the table aims at, up to 0x11 from 0xA0000011,
    // and the SRAM offsets as well.
    const std::vector<std::uint8_t> ram_before(bus.memory.ram.begin(),
                                               bus.memory.ram.begin() + 0x20);
    const std::vector<std::uint8_t> sram_before(bus.memory.sram.begin(),
                                                bus.memory.sram.begin() + 0x20);
    // The error is taken without asking whether there is one, so each row added to the table must
    // be an access that fails.
    const CoreError error =
        c.write ? write(c.width, c.address, 0xFFFFFFFF).error() : read(c.width, c.address).error();
    EXPECT_EQ(error_text(error),
              access_error(c.write ? "write" : "read", c.size, c.address & kPhysicalMask));
    EXPECT_EQ(std::vector<std::uint8_t>(bus.memory.ram.begin(), bus.memory.ram.begin() + 0x20),
              ram_before);
    EXPECT_EQ(std::vector<std::uint8_t>(bus.memory.sram.begin(), bus.memory.sram.begin() + 0x20),
              sram_before);
    EXPECT_EQ(*bus.read32(0x08230000), 0x11223344u);
    EXPECT_EQ(*bus.read32(0x08230004), 0x55667788u);
  }
}

TEST_F(BusTest, UnalignedWordReadsDecodeEachByte) {
  struct Case {
    const char* name;
    std::uint32_t address;
    std::uint32_t value;       // when no error
    const char* error_suffix;  // message of the failing byte, or null
  };
  // The last two bytes of RAM lie just below the device window when read through the last mirror,
  // at 0x07FFFFFE.
  bus.memory.ram[0xFFFFFE] = 0x11;
  bus.memory.ram[0xFFFFFF] = 0x22;
  bus.memory.ram[0] = 0x33;
  bus.memory.ram[1] = 0x44;
  bus.memory.ram[2] = 0x55;
  bus.memory.ram[3] = 0x66;
  bus.memory.ram[4] = 0x77;
  bus.memory.sram[0x3FFE] = 0x66;
  bus.memory.sram[0x3FFF] = 0x77;
  const std::uint32_t bios_end = bios_byte(0xFFFFE) | (bios_byte(0xFFFFF) << 8);
  // Each byte is decoded on its own. Reading at 1 collects 44, 55, 66 and 77 into 0x77665544.
  // Where a region ends inside the word, the error names the first byte that fails and not the
  // start of the word. The last row wraps from 0xFFFFFFFF to 0, so two BIOS bytes are followed by
  // 0x33 and 0x44 from RAM; it relies on a new bus having the BIOS in the boot window.
  const Case cases[] = {
      {"inside ram", 0x00000001, 0x77665544u, nullptr},
      {"ram into the device window", 0x07FFFFFE, 0, "unknown MMIO read at 0x08000000"},
      {"sram into unmapped", 0x0A003FFE, 0, "invalid read of 1 byte(s) at 0x0a004000"},
      {"address wrap", 0xFFFFFFFE, bios_end | 0x44330000u, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = bus.port().read32_unaligned(c.address);
    if (c.error_suffix == nullptr) {
      ASSERT_TRUE(result) << error_text(result.error());
      EXPECT_EQ(*result, c.value);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(error_text(result.error()), c.error_suffix);
    }
  }
}

TEST_F(BusTest, DeviceWindowEdges) {
  struct Case {
    std::uint32_t address;
    const char* error;  // null: the read succeeds
  };
  // The window runs from 0x08000000 to 0x0824FFFF. Inside it an unknown register gives the MMIO
  // message, which has no size; one byte past it the general message returns. The address
  // 0x88020000 is reported without its top bit.
  const Case cases[] = {
      {0x07FFFFFC, nullptr},
      {0x08000000, "unknown MMIO read at 0x08000000"},
      {0x88020000, "unknown MMIO read at 0x08020000"},
      {0x0824FFFC, nullptr},
      {0x08250000, "invalid read of 1 byte(s) at 0x08250000"},
  };
  for (const Case& c : cases) {
    for (const int width : {1, 2, 4}) {
      SCOPED_TRACE(hex8(c.address) + ", width " + std::to_string(width));
      const auto result = read(width, c.address);
      if (c.error == nullptr) {
        EXPECT_TRUE(result) << error_text(result.error());
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(error_text(result.error()), c.error);
      }
    }
  }
}

TEST_F(BusTest, SubWordDeviceAccessesMergeIntoTheWord) {
  struct Case {
    const char* name;
    int width;
    std::uint32_t address;
    std::uint32_t value;
    std::uint32_t word_after;
  };
  // A narrow store replaces just its own bits: 0xAB at byte 1 turns 0x11223344 into 0x1122AB44.
  const Case cases[] = {
      {"byte 0", 1, 0x08230010, 0xAB, 0x112233AB},
      {"byte 1", 1, 0x08230011, 0xAB, 0x1122AB44},
      {"byte 3", 1, 0x88230013, 0xAB, 0xAB223344},
      {"low half", 2, 0x08230010, 0xBEEF, 0x1122BEEF},
      {"high half", 2, 0x08230012, 0xBEEF, 0xBEEF3344},
      {"word", 4, 0x08230010, 0xCAFEF00D, 0xCAFEF00D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the word anew for each row, since the rows would otherwise build on one another.
    ASSERT_TRUE(bus.write32(0x08230010, 0x11223344));
    ASSERT_TRUE(write(c.width, c.address, c.value));
    EXPECT_EQ(*bus.read32(0x08230010), c.word_after);
    EXPECT_EQ(*read(c.width, c.address), c.value);
  }
  ASSERT_TRUE(bus.write32(0x08230010, 0x11223344));
  EXPECT_EQ(*bus.read8(0x08230011), 0x33);
  EXPECT_EQ(*bus.read16(0x08230012), 0x1122);
}

// A narrow store has to read the word before it can merge into it. If that read fails, the store
// fails with the read's message, even for a register that accepts a full word.
TEST_F(BusTest, SubWordStoreToAnUnreadableWordFailsWithTheReadError) {
  struct Case {
    std::uint32_t word;
    const char* word_write_error;  // null: the word itself is writable
  };
  const Case cases[] = {
      {0x08020000, "unknown MMIO write at 0x08020000"},
      {reg::kCdromCommand, nullptr},  // write-only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex8(c.word));
    const std::string read_error = "unknown MMIO read at 0x" + hex8(c.word);
    for (const int width : {1, 2}) {
      // The offset of 2 is aligned for both widths and shows that the error names the start of the
      // word, not the byte that was addressed.
      const auto status = write(width, c.word + 2, 0);
      ASSERT_FALSE(status);
      EXPECT_EQ(error_text(status.error()), read_error);
    }
    const auto status = bus.write32(c.word, 0);
    if (c.word_write_error == nullptr) {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(error_text(status.error()), c.word_write_error);
    }
  }
}

TEST_F(BusTest, AnyByteGoesToTheSerialTransmitter) {
  for (std::uint32_t offset = 0; offset < 4; ++offset) {
    EXPECT_TRUE(bus.write8(reg::kUartData + offset, 'Q'));
    // Reading the data register doesn't return the byte just sent: byte 0 gives 0xFF and the other
    // three give 0, whichever of them was written.
    EXPECT_EQ(*bus.read8(reg::kUartData + offset), offset == 0 ? 0xFF : 0x00);
  }
  EXPECT_EQ(*bus.read8(reg::kUartStatus), 0x90);
}

TEST_F(BusTest, ByteStoreWritesBackTheOtherBytesOfAWriteOneToClearRegister) {
  // Timer 0 overflows, setting its status bit in byte 3 of the control word.
  const std::uint32_t control = reg::timer(0, reg::kTimerControl);
  // From 0xFFFF a single step is enough to overflow, and the counter half then reads 0xFFFF again.
  ASSERT_TRUE(bus.write32(reg::timer(0, reg::kTimerReload), 0xFFFF));
  ASSERT_TRUE(bus.write32(reg::timer_enable(0), 3));
  ASSERT_TRUE(bus.write32(control, kTimerRun | kTimerInterruptEnable));
  ASSERT_TRUE(bus.devices.timers.advance(1, bus.devices.latch));
  ASSERT_EQ(*bus.read32(control), kTimerRun | kTimerInterruptEnable | kTimerOverflow | 0xFFFF);
  // A byte store to the counter half writes the status bit back as read.
  ASSERT_TRUE(bus.write8(control, 0x12));
  // The overflow bit is gone because the merged word carried it back as a one. The 0x12 did not
  // reach the counter, which still reads 0xFFFF.
  EXPECT_EQ(*bus.read32(control), kTimerRun | kTimerInterruptEnable | 0xFFFF);
}

TEST_F(BusTest, BootSwitchFollowsSuccessfulDeviceWrites) {
  struct Case {
    const char* name;
    int width;
    std::uint32_t address;
    std::uint32_t value;
    std::uint8_t boot_after;
  };
  // What counts is bit 24 of the word: 0x01 in byte 3 and 0x0100 in the high half both set it,
  // while 0xFE and 0xFEFFFFFF set other bits and leave it clear. The same bit in the following
  // word has no effect.
  const Case cases[] = {
      {"byte 0x01 to byte 3", 1, reg::kBootControl + 3, 0x01, 1},
      {"byte 0xFE to byte 3", 1, reg::kBootControl + 3, 0xFE, 0},
      {"halfword 0x0100 to the high half", 2, reg::kBootControl + 2, 0x0100, 1},
      {"word with bit 24, through a mirror", 4, 0x80000000 | reg::kBootControl, 0x01000000, 1},
      {"word without bit 24", 4, reg::kBootControl, 0xFEFFFFFF, 0},
      {"bit 24 of the next word", 4, reg::kBootControl + 4, 0x01000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both must be reset for each row. Narrow stores merge into the old word, so a bit left from
    // the row before could set the switch again.
    bus.devices.registers_0820.words[1] = 0;
    bus.memory.boot_source = 0;
    ASSERT_TRUE(write(c.width, c.address, c.value));
    EXPECT_EQ(bus.memory.boot_source, c.boot_after);
  }
}

TEST_F(BusTest, BootSwitchWaitsForASuccessfulDeviceWrite) {
  bus.memory.boot_source = 0;
  // Set directly and not through the bus, so the bit is there but the switch hasn't been made yet.
  bus.devices.registers_0820.words[1] = 0x01000000;
  // Neither a failed device write nor a successful RAM write makes the switch, so the boot window
  // still shows the internal ROM.
  EXPECT_FALSE(bus.write32(0x08020000, 0));
  ASSERT_TRUE(bus.write32(0x00000000, 0));
  EXPECT_EQ(bus.memory.boot_source, 0);
  EXPECT_EQ(*bus.read8(0x1F000001), rom_byte(1));
  // This store goes to another register. A successful device write is enough for the bus to look
  // at the boot bit, wherever the write itself went.
  ASSERT_TRUE(bus.write32(0x08230000, 0));
  EXPECT_EQ(bus.memory.boot_source, 1);
  EXPECT_EQ(*bus.read8(0x1F000001), bios_byte(1));
  // The switch goes one way here: with the bit cleared again, the next device write leaves
  // boot_source at 1.
  bus.devices.registers_0820.words[1] = 0;
  ASSERT_TRUE(bus.write32(0x08230000, 0));
  EXPECT_EQ(bus.memory.boot_source, 1);
}

}  // namespace
}  // namespace quillon
