/*
 * Pins the exact text that core, firmware and media errors render, the numeric tag of core errors,
 * and the checking and repair of UTF-8 text. Each test walks a local table and compares whole
 * strings, so a change of wording, number format or separator fails here. Firmware and media
 * errors can wrap a CoreError, and the wrapped text then comes out without a prefix.
 */
#include "base/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace quillon {
namespace {

// The tag identifies the kind of error and not its payload, so rows of one kind share it: both
// InvalidAccess rows expect 2 and both UnsupportedInstruction rows expect 12.
struct CoreCase {
  CoreError error;
  std::uint8_t tag;
  const char* message;
};

TEST(CoreErrorTest, RendersEveryVariant) {
  using E = CoreError;
  // Addresses and opcodes print as eight lower-case hex digits whatever the operand size, so the
  // 2-byte instruction 0x1234 gives 0x00001234. Sizes, LBAs and register numbers print in decimal.
  // The LBA 4294967295 is the largest 32-bit value and would show as -1 if it were formatted as
  // signed.
  const CoreCase cases[] = {
      {E::InvalidRomSize{"internal ROM", 32768, 31744}, 0,
       "invalid internal ROM size: expected 32768 bytes, got 31744"},
      {E::BlankRom{"BIOS ROM"}, 1, "BIOS ROM is a uniform blank dump"},
      {E::InvalidAccess{kWrite, 2, 0x0C000001}, 2, "invalid write of 2 byte(s) at 0x0c000001"},
      {E::InvalidAccess{kRead, 4, 0xFFFFFFFF}, 2, "invalid read of 4 byte(s) at 0xffffffff"},
      {E::InvalidDiscImage{"the image is empty"}, 3, "invalid disc image: the image is empty"},
      {E::InvalidDiscSector{16, "bad sync pattern"}, 4,
       "invalid disc sector at LBA 16: bad sync pattern"},
      {E::InvalidCardSize{1024, 0}, 5, "invalid card size: expected 1024 bytes, got 0"},
      {E::InvalidCdSectorSize{4096, 2048}, 6, "invalid CD sector size 4096: maximum is 2048"},
      {E::CdAudioUnsupported{}, 7, "CD audio transfer is not implemented"},
      {E::SectorOutOfRange{4294967295u, 300}, 8,
       "disc sector LBA 4294967295 is outside the 300-sector image"},
      {E::InvalidRegister{32}, 9, "invalid CPU register r32"},
      {E::InvalidControlRegister{40}, 10, "invalid CPU control register cr40"},
      {E::InvalidInterruptSource{255}, 11, "invalid interrupt source 255"},
      {E::UnsupportedInstruction{2, 0x1234, 0x9F000010}, 12,
       "unsupported 2-byte instruction 0x00001234 at 0x9f000010"},
      {E::UnsupportedInstruction{4, 0xABCDEF01, 0}, 12,
       "unsupported 4-byte instruction 0xabcdef01 at 0x00000000"},
      {E::DivisionByZero{0x9F00ABC4}, 13, "division by zero at 0x9f00abc4"},
      {E::UnknownMmio{kRead, 0x08000004}, 14, "unknown MMIO read at 0x08000004"},
      {E::UnsupportedTimerMode{3}, 15, "unsupported timer mode 3"},
      {E::InvalidState{"the state buffer is truncated"}, 16,
       "invalid save state: the state buffer is truncated"},
      {E::TargetExecutionUnsupported{}, 17, "target execution is not implemented"},
      {E::InvalidStateHeader{"the buffer is not a Quillon save state"}, 18,
       "the buffer is not a Quillon save state"},
      {E::UnsupportedStateVersion{2, 1}, 19,
       "format version 2 is not supported (this core writes version 1)"},
  };
  for (const CoreCase& c : cases) {
    EXPECT_EQ(c.error.tag(), c.tag) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
    // Rendering appends to what is already there.
    std::string out = "prefix: ";
    c.error.render(out);
    EXPECT_EQ(out, std::string("prefix: ") + c.message);
  }
}

TEST(FirmwareErrorTest, RendersEveryVariant) {
  // The text of a system error code differs between platforms, so the expected message below is
  // built from denied.message() and not from a fixed string.
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  // Missing names are joined with ", " in the order given. The path byte 0xFF can't occur in UTF-8
  // and comes out as EF BF BD, the encoding of U+FFFD, so the message stays valid text even for
  // such a path.
  const struct {
    FirmwareError error;
    std::string message;
  } cases[] = {
      {FirmwareError::DirectoryNotFound{"/system/quillon"},
       "firmware directory not found: /system/quillon"},
      {FirmwareError::Incomplete{"/system/quillon", {"hyperscan.bin"}},
       "firmware is incomplete in /system/quillon: missing hyperscan.bin"},
      {FirmwareError::Incomplete{"/system/quillon", {"spg290.bin", "hyperscan.bin"}},
       "firmware is incomplete in /system/quillon: missing spg290.bin, hyperscan.bin"},
      {FirmwareError::Incomplete{"/sys\xFFtem", {"spg290.bin"}},
       "firmware is incomplete in /sys\xEF\xBF\xBDtem: missing spg290.bin"},
      {FirmwareError::Unreadable{"/system/quillon/spg290.bin", denied},
       "cannot read /system/quillon/spg290.bin: " + denied.message()},
      {FirmwareError::Core{CoreError::BlankRom{"internal ROM"}},
       "internal ROM is a uniform blank dump"},
      {FirmwareError::Core{CoreError::InvalidRomSize{"BIOS ROM", 1048576, 0}},
       "invalid BIOS ROM size: expected 1048576 bytes, got 0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.message(), c.message);
}

TEST(MediaErrorTest, RendersEveryVariant) {
  // Io takes the reason first and the entry name second, but renders the name before the reason.
  // With an empty name the "name: " part disappears as a whole, leaving no stray separator.
  const struct {
    MediaError error;
    std::string message;
  } cases[] = {
      {MediaError::Io{"No such file or directory", "disc.bin"},
       "media I/O error: disc.bin: No such file or directory"},
      {MediaError::Io{"media entry exceeds the size limit", ""},
       "media I/O error: media entry exceeds the size limit"},
      {MediaError::Zip{"Not a zip archive"}, "invalid ZIP archive: Not a zip archive"},
      {MediaError::Core{CoreError::InvalidDiscImage{"the image is empty"}},
       "invalid disc image: the image is empty"},
      {MediaError::Cue{"no FILE command"}, "invalid CUE sheet: no FILE command"},
      {MediaError::UnsupportedExtension{}, "unsupported media extension"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.message(), c.message);
}

// Well-formed text passes unchanged; in anything else the longest
// well-formed start of each broken sequence becomes one U+FFFD.
TEST(Utf8Test, AcceptsOnlyWellFormedText) {
  // C0 can't start a sequence, so C0 AF gives two replacements. ED A0 80 would encode a surrogate
  // and F4 90 80 80 a value above U+10FFFF; their second byte is already out of range, so each
  // byte is replaced alone, giving three and four. E2 82 and F0 9F 98 are good starts cut short,
  // so each becomes a single replacement.
  const struct {
    std::string text;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\u00E9\u3000\U0001F600", true, "\u00E9\u3000\U0001F600"},
      {"\xC3", false, "\uFFFD"},
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a\xFF", false, "a\uFFFD"},
      {"\xE2\x82x\xF0\x9F\x98", false, "\uFFFDx\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(to_utf8_lossy(c.text), c.lossy) << c.text;
  }
}

}  // namespace
}  // namespace quillon
