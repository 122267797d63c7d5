/*
 * Checks firmware loading from the inside out: the hash, the checks on two images in memory, the
 * loader on real directories and the text shown on failure. Two tables drive the image and
 * directory checks; each row pairs an input with the exact message expected, or null for success.
 * Rows with two defects pin down which one is reported first. On disk the order is directory,
 * missing files, read errors and then the image checks, where the internal ROM's size and
 * blankness come before the BIOS's.
 */
#include "memory/firmware.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "disc_builder.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using discimage::TemporaryDirectory;
using discimage::write_file;

// An image that is not blank: every byte the same except the last.
Bytes rom(std::size_t size, std::uint8_t fill = 0x00) {
  Bytes bytes(size, fill);
  // A fill of 0x11 ends in 0x12, and the cast wraps 0xFF to 0x00, which still differs from the
  // rest. An empty image has no last byte to change.
  if (!bytes.empty()) bytes.back() = static_cast<std::uint8_t>(fill + 1);
  return bytes;
}

Bytes good_internal() {
  return rom(kInternalRomSize, 0x11);
}
Bytes good_bios() {
  return rom(kBiosSize, 0x22);
}

TEST(Fnv1aTest, MatchesTheReferenceVectorsAndContinues) {
  const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  EXPECT_EQ(fnv1a(bytes("")), 0xCBF29CE484222325ull);
  EXPECT_EQ(fnv1a(bytes("a")), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(fnv1a(bytes("foobar")), 0x85944171F73967E8ull);
  // The second argument is a hash to go on from, so hashing "foo" and then "bar" gives the hash of
  // "foobar" without joining them.
  EXPECT_EQ(fnv1a(bytes("bar"), fnv1a(bytes("foo"))), fnv1a(bytes("foobar")));
}

// A pair of images and the verdict on it. Some rows spoil both images to show which check runs
// first: an internal ROM of 32,769 bytes is reported although the BIOS beside it is all 0xFF.
struct ImageCase {
  const char* name;
  Bytes internal_rom;
  Bytes bios;
  const char* message;  // null when the set is accepted
};

TEST(FirmwareSetTest, ChecksSizesAndBlanksInOrder) {
  const std::vector<ImageCase> cases = {
      {"both good", good_internal(), good_bios(), nullptr},
      {"internal ROM differing only in its last byte", rom(kInternalRomSize, 0x00), good_bios(),
       nullptr},
      {"internal ROM one byte long", rom(kInternalRomSize + 1), Bytes(kBiosSize, 0xFF),
       "invalid internal ROM size: expected 32768 bytes, got 32769"},
      {"internal ROM short", rom(31'744), good_bios(),
       "invalid internal ROM size: expected 32768 bytes, got 31744"},
      {"internal ROM empty", Bytes(), good_bios(),
       "invalid internal ROM size: expected 32768 bytes, got 0"},
      {"blank internal ROM before a wrong-sized BIOS", Bytes(kInternalRomSize, 0x00), rom(5),
       "internal ROM is a uniform blank dump"},
      {"wrong-sized BIOS", good_internal(), rom(kBiosSize - 1),
       "invalid BIOS ROM size: expected 1048576 bytes, got 1048575"},
      {"blank BIOS", good_internal(), Bytes(kBiosSize, 0xFF), "BIOS ROM is a uniform blank dump"},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = FirmwareSet::from_images(c.internal_rom, c.bios);
    if (c.message == nullptr) {
      // The streamed error() is evaluated only when the assertion fails, so an accepted set is not
      // asked for an error it does not hold.
      ASSERT_TRUE(set.has_value()) << set.error().message();
      EXPECT_EQ(set->internal_rom, c.internal_rom);
      EXPECT_EQ(set->bios, c.bios);
      // The fingerprint must equal one hash over the internal ROM followed by the BIOS, 32,768 +
      // 1,048,576 = 1,081,344 bytes in a row.
      Bytes both = c.internal_rom;
      both.insert(both.end(), c.bios.begin(), c.bios.end());
      EXPECT_EQ(set->fingerprint, fnv1a(both));
    } else {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error().message(), c.message);
    }
  }
}

TEST(FirmwareSetTest, FingerprintFollowsEveryByteAndTheOrder) {
  const std::uint64_t base = FirmwareSet::from_images(good_internal(), good_bios())->fingerprint;
  Bytes internal = good_internal();
  internal[100] ^= 1;
  EXPECT_NE(FirmwareSet::from_images(internal, good_bios())->fingerprint, base);
  Bytes bios = good_bios();
  // The last byte would not do here: 0x23 ^ 1 is 0x22, the fill value, which would make the image
  // uniform and thus blank instead of merely different.
  bios[kBiosSize - 2] ^= 1;
  EXPECT_NE(FirmwareSet::from_images(good_internal(), bios)->fingerprint, base);

  // The internal ROM's bytes come first: hashing the BIOS first differs.
  Bytes bios_first = good_bios();
  const Bytes internal_after = good_internal();
  bios_first.insert(bios_first.end(), internal_after.begin(), internal_after.end());
  EXPECT_NE(fnv1a(bios_first), base);
}

// A system directory laid out by a test case.
struct Layout {
  const char* name;
  // Receives an existing empty directory and fills it before the loader runs. A case that does
  // nothing here tests the empty directory.
  std::function<void(const fs::path& system)> build;
  // With "{sys}" standing for the system directory; null when loading works.
  const char* message;
};

// Sparse: the file costs no disk space, only what is read of it costs memory.
constexpr std::uint64_t kTwoGiB = std::uint64_t{2} << 30;

void write(const fs::path& path, const Bytes& bytes) {
  // ASSERT needs a function returning void and leaves only this one, so after a failed write the
  // caller goes on with the failure recorded.
  ASSERT_TRUE(write_file(path, bytes));
}

// The valid layout. Many of the failing cases start from it and then spoil one file or both, so
// that nothing else can explain the message.
void both_files(const fs::path& system) {
  fs::create_directory(system / "quillon");
  write(system / "quillon" / "spg290.bin", good_internal());
  write(system / "quillon" / "hyperscan.bin", good_bios());
}

std::string expand(std::string text, const fs::path& system) {
  const std::string sys = system.string();
  // Each search starts again at the front, so the loop ends only if the directory's path does not
  // contain the placeholder itself. 5 is the placeholder's length.
  for (std::size_t at = text.find("{sys}"); at != std::string::npos; at = text.find("{sys}")) {
    text.replace(at, 5, sys);
  }
  return text;
}

TEST(LoadFirmwareTest, FindsValidatesAndReportsInOrder) {
  const std::vector<Layout> cases = {
      {"both files", both_files, nullptr},
      {"links to the directory and the files",
       [](const fs::path& s) {
         fs::create_directory(s / "real");
         write(s / "real" / "a", good_internal());
         write(s / "real" / "b", good_bios());
         // The directory and both files are reached through links, so the loader has to judge what
         // a link leads to, not the link.
         fs::create_directory_symlink(s / "real", s / "quillon");
         fs::create_symlink(s / "real" / "a", s / "real" / "spg290.bin");
         fs::create_symlink(s / "real" / "b", s / "real" / "hyperscan.bin");
       },
       nullptr},
      {"no firmware directory", [](const fs::path&) {},
       "firmware directory not found: {sys}/quillon"},
      {"a directory named Quillon",
       [](const fs::path& s) {
         // Only the capital letter differs from the expected name, so this case needs a file
         // system that tells letter case apart.
         fs::create_directory(s / "Quillon");
         write(s / "Quillon" / "spg290.bin", good_internal());
         write(s / "Quillon" / "hyperscan.bin", good_bios());
       },
       "firmware directory not found: {sys}/quillon"},
      {"a regular file named quillon",
       [](const fs::path& s) { write(s / "quillon", good_internal()); },
       "firmware directory not found: {sys}/quillon"},
      {"a dangling link named quillon",
       [](const fs::path& s) { fs::create_directory_symlink(s / "gone", s / "quillon"); },
       "firmware directory not found: {sys}/quillon"},
      {"files in the system directory itself",
       [](const fs::path& s) {
         // The directory exists but stays empty. Files beside it do not count, and a single
         // message lists both missing names, internal ROM first.
         fs::create_directory(s / "quillon");
         write(s / "spg290.bin", good_internal());
         write(s / "hyperscan.bin", good_bios());
       },
       "firmware is incomplete in {sys}/quillon: missing spg290.bin, hyperscan.bin"},
      {"BIOS missing while the internal ROM is blank",
       [](const fs::path& s) {
         fs::create_directory(s / "quillon");
         // The blank image goes unmentioned: both files must be present before the contents of
         // either are judged.
         write(s / "quillon" / "spg290.bin", Bytes(kInternalRomSize, 0));
       },
       "firmware is incomplete in {sys}/quillon: missing hyperscan.bin"},
      {"a directory named spg290.bin",
       [](const fs::path& s) {
         both_files(s);
         // The file has to go first, since a directory cannot be created under a name already in
         // use.
         fs::remove(s / "quillon" / "spg290.bin");
         fs::create_directory(s / "quillon" / "spg290.bin");
       },
       "firmware is incomplete in {sys}/quillon: missing spg290.bin"},
      {"names differing in letter case",
       [](const fs::path& s) {
         both_files(s);
         fs::rename(s / "quillon" / "hyperscan.bin", s / "quillon" / "HyperScan.bin");
       },
       "firmware is incomplete in {sys}/quillon: missing hyperscan.bin"},
      {"a dangling link for the BIOS",
       [](const fs::path& s) {
         both_files(s);
         fs::remove(s / "quillon" / "hyperscan.bin");
         // The name is in the directory, but the link's target is not there, so the BIOS counts as
         // missing rather than unreadable.
         fs::create_symlink(s / "gone", s / "quillon" / "hyperscan.bin");
       },
       "firmware is incomplete in {sys}/quillon: missing hyperscan.bin"},
      // Reading the process's memory from address 0 fails on Linux, although
      // the file is regular: an unreadable file even for root.
      {"an unreadable internal ROM",
       [](const fs::path& s) {
         both_files(s);
         fs::remove(s / "quillon" / "spg290.bin");
         fs::create_symlink("/proc/self/mem", s / "quillon" / "spg290.bin");
       },
       "cannot read {sys}/quillon/spg290.bin: Input/output error"},
      {"an unreadable BIOS beats a wrong-sized internal ROM",
       [](const fs::path& s) {
         both_files(s);
         // 100 bytes is a wrong size, yet the BIOS's read error is the one reported: both files
         // are read before either image is checked.
         write(s / "quillon" / "spg290.bin", rom(100));
         fs::remove(s / "quillon" / "hyperscan.bin");
         fs::create_symlink("/proc/self/mem", s / "quillon" / "hyperscan.bin");
       },
       "cannot read {sys}/quillon/hyperscan.bin: Input/output error"},
      {"a wrong-sized internal ROM beats a blank BIOS",
       [](const fs::path& s) {
         both_files(s);
         write(s / "quillon" / "spg290.bin", rom(kInternalRomSize + 1));
         write(s / "quillon" / "hyperscan.bin", Bytes(kBiosSize, 0));
       },
       "invalid internal ROM size: expected 32768 bytes, got 32769"},
      {"a blank BIOS",
       [](const fs::path& s) {
         both_files(s);
         write(s / "quillon" / "hyperscan.bin", Bytes(kBiosSize, 0xFF));
       },
       "BIOS ROM is a uniform blank dump"},
      // Files far larger than their images name their real size.
      {"a 2 GiB BIOS",
       [](const fs::path& s) {
         both_files(s);
         // Growing the file keeps its data in front and adds zeros behind. The message gives the
         // file's full size, 2 * 2^30 = 2,147,483,648, not the number of bytes read.
         fs::resize_file(s / "quillon" / "hyperscan.bin", kTwoGiB);
       },
       "invalid BIOS ROM size: expected 1048576 bytes, got 2147483648"},
      {"a 2 GiB internal ROM before a short BIOS",
       [](const fs::path& s) {
         both_files(s);
         fs::resize_file(s / "quillon" / "spg290.bin", kTwoGiB);
         write(s / "quillon" / "hyperscan.bin", rom(10));
       },
       "invalid internal ROM size: expected 32768 bytes, got 2147483648"},
      {"a blank internal ROM before a 2 GiB BIOS",
       [](const fs::path& s) {
         both_files(s);
         // The internal ROM has to pass its size and blank checks before the BIOS's size matters,
         // even when that size is far off.
         write(s / "quillon" / "spg290.bin", Bytes(kInternalRomSize, 0));
         fs::resize_file(s / "quillon" / "hyperscan.bin", kTwoGiB);
       },
       "internal ROM is a uniform blank dump"},
      {"a file larger than the size field",
       [](const fs::path& s) {
         both_files(s);
         // 5 * 2^30 = 5,368,709,120 does not fit in 32 bits. The reported size stops at the
         // largest 32-bit value; cut down to its low 32 bits it would read 1,073,741,824.
         fs::resize_file(s / "quillon" / "hyperscan.bin", std::uint64_t{5} << 30);
       },
       "invalid BIOS ROM size: expected 1048576 bytes, got 4294967295"},
  };
  for (const Layout& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new directory, so files left by one cannot satisfy or disturb the next.
    TemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    c.build(dir.path());
    auto set = load_firmware(dir.path().string());
    if (c.message == nullptr) {
      ASSERT_TRUE(set.has_value()) << set.error().message();
      EXPECT_EQ(set->internal_rom, good_internal());
      EXPECT_EQ(set->bios, good_bios());
    } else {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error().message(), expand(c.message, dir.path()));
    }
  }
}

// A file is read at most one byte past the image's size, so an oversized
// one is refused without being loaded into memory.
TEST(LoadFirmwareTest, ReadsAnOversizedFileOnlyAByteFurther) {
  TemporaryDirectory dir;
  both_files(dir.path());
  fs::resize_file(dir.path() / "quillon" / "hyperscan.bin", kTwoGiB);
  // Taken after both files are written, so the images built for them already count in the peak. A
  // peak does not fall, so the difference below is what loading adds: under 64 MiB, where holding
  // the whole file would take 2 GiB.
  const std::uint64_t peak_before = discimage::peak_resident_bytes();
  auto set = load_firmware(dir.path().string());
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(), "invalid BIOS ROM size: expected 1048576 bytes, got 2147483648");
  EXPECT_LT(discimage::peak_resident_bytes() - peak_before, std::uint64_t{64} << 20);
}

TEST(LoadFirmwareTest, AMissingSystemDirectoryHasNoFirmwareDirectory) {
  TemporaryDirectory dir;
  // This path is never created, so even the parent of the firmware directory is absent. The
  // message is the same as for an existing system directory without quillon.
  const fs::path missing = dir.path() / "nowhere";
  auto set = load_firmware(missing.string());
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(),
            "firmware directory not found: " + missing.string() + "/quillon");
}

TEST(FirmwareMessageTest, BuildsTheFiveLineMessage) {
  EXPECT_EQ(firmware_failure_message(
                "firmware is incomplete in /srv/retro/system/quillon: missing hyperscan.bin",
                std::string("/srv/retro/system")),
            "HyperScan: cannot load firmware.\n"
            "firmware is incomplete in /srv/retro/system/quillon: missing hyperscan.bin\n"
            "\n"
            "Copy spg290.bin (32768 bytes) and hyperscan.bin (1048576 bytes) into:\n"
            "/srv/retro/system/quillon");
  // Without a system directory there is no path to show, so a note in brackets takes the place of
  // the last line.
  EXPECT_EQ(
      firmware_failure_message("the frontend did not report a system directory", std::nullopt),
      "HyperScan: cannot load firmware.\n"
      "the frontend did not report a system directory\n"
      "\n"
      "Copy spg290.bin (32768 bytes) and hyperscan.bin (1048576 bytes) into:\n"
      "(frontend did not report a system directory)");
  // A system directory that already ends in a slash must not lead to a doubled one. The text after
  // the last line break is the path.
  const std::string message = firmware_failure_message("x", std::string("/srv/system/"));
  EXPECT_EQ(message.substr(message.rfind('\n') + 1), "/srv/system/quillon");
}

}  // namespace
}  // namespace quillon
