/*
 * Feeds DiscImage::from_bytes raw MODE1/2352 images from the disc builder and checks what it
 * accepts, what it refuses and with which message. A valid buffer has to be taken over without a
 * copy, hashed whole and handed out sector by sector. The refusals pin one order of checks: image
 * size, then the framing of each sector from LBA 0 up, then the primary descriptor, the terminator
 * and the UDF descriptor. Several refused images carry more than one fault, so the message shows
 * which check came first.
 */
#include "cdrom/disc_image.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "disc_builder.hpp"

namespace quillon {
namespace {

namespace di = discimage;
using Image = std::vector<std::uint8_t>;

// 22 sectors, the smallest image that can hold the descriptors.
di::DiscOptions minimal(std::vector<di::VolumeDescriptor> descriptors) {
  di::DiscOptions options;
  options.file_system = false;
  options.descriptors = std::move(descriptors);
  options.minimum_sectors = 22;
  return options;
}

// Written out here so that content_hash() is checked against separate code. Each byte is XORed in
// before the multiplication, as FNV-1a requires, and the unsigned product wraps modulo 2^64.
std::uint64_t reference_fnv1a(const Image& bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (std::uint8_t b : bytes)
    hash = (hash ^ b) * 0x100000001B3ull;
  return hash;
}

TEST(DiscImageTest, AcceptsAValidImageWithoutCopyingIt) {
  di::DiscOptions options;
  options.files = {{"GAME.BIN", Image(10000, 0x5A)}};
  Image bytes = di::build_disc(options);
  // The pointer check below relies on a vector without spare room; the next test passes one with
  // spare room and compares contents only.
  ASSERT_EQ(bytes.capacity(), bytes.size());
  const Image copy = bytes;
  const std::uint8_t* data = bytes.data();

  auto image = DiscImage::from_bytes(std::move(bytes));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->bytes().data(), data);
  EXPECT_EQ(image->bytes().size(), copy.size());
  EXPECT_EQ(image->sector_count(), copy.size() / kSectorSize);
  EXPECT_EQ(image->content_hash(), reference_fnv1a(copy));

  const std::uint32_t last = image->sector_count() - 1;
  // Each sector must be a view into the original buffer, so LBA 16 starts 16 * 2352 = 37632 bytes
  // after data.
  for (std::uint32_t lba : {0u, 16u, last}) {
    auto sector = image->sector(lba);
    ASSERT_TRUE(sector.has_value());
    EXPECT_EQ(sector->data(), data + std::size_t{lba} * kSectorSize);
    EXPECT_EQ(sector->size(), kSectorSize);
  }
  // LBAs count from 0, so the first one outside equals the sector count and the message shows the
  // same number twice.
  auto outside = image->sector(image->sector_count());
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message(), "disc sector LBA " + std::to_string(last + 1) +
                                           " is outside the " + std::to_string(last + 1) +
                                           "-sector image");
  // The largest LBA, where a bounds test written as lba + 1 would wrap to 0.
  EXPECT_FALSE(image->sector(0xFFFFFFFF).has_value());
}

TEST(DiscImageTest, ASpareCapacityIsTolerated) {
  Image bytes = di::build_disc(minimal(di::standard_descriptors()));
  const Image copy = bytes;
  bytes.reserve(bytes.size() * 2);
  auto image = DiscImage::from_bytes(std::move(bytes));
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), image->bytes().begin(), image->bytes().end()));
}

TEST(DiscImageTest, TheHashCoversEveryByte) {
  Image a = di::build_disc(minimal(di::standard_descriptors()));
  Image b = a;
  b.back() ^= 1;  // ECC bytes are never validated, but they are hashed
  auto first = DiscImage::from_bytes(std::move(a));
  auto second = DiscImage::from_bytes(std::move(b));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->content_hash(), second->content_hash());
}

// One refused image: make builds it only when its row is reached, and message is the whole text
// from_bytes must report, compared exactly.
struct RejectCase {
  const char* name;
  std::function<Image()> make;
  std::string message;
};

// The damage is done to the finished image, after the builder has written its sectors, so nothing
// puts the broken bytes right again.
Image with(di::DiscOptions options, const std::function<void(Image&)>& damage = {}) {
  Image image = di::build_disc(options);
  if (damage) damage(image);
  return image;
}

TEST(DiscImageTest, ReportsTheFirstFailureInValidationOrder) {
  const auto standard = minimal(di::standard_descriptors());
  // MSF addresses count 75 frames to a second, starting 150 frames before LBA 0, and each field is
  // BCD. LBA 10 is 00:02:10 with frame byte 0x10, so the row that writes a binary 10 (0x0A) into
  // byte 14 must fail. The 51743 bytes of the first row are 22 * 2352 - 1.
  const std::vector<RejectCase> cases = {
      {"one byte short of a sector multiple", [] { return Image(51'743, 0); },
       "invalid disc image: image size is not a multiple of 2352 bytes"},
      {"21 sectors", [] { return Image(21 * 2352, 0); },
       "invalid disc image: image is too small to contain volume descriptors"},
      {"empty", [] { return Image(); },
       "invalid disc image: image is too small to contain volume descriptors"},
      {"bad mode at LBA 2 before bad sync at LBA 3",
       [&] {
         // Sync comes first within a sector, but sector 2 is finished before sector 3 is looked
         // at, so the lower LBA wins.
         return with(standard, [](Image& i) {
           di::break_sync(i, 3);
           di::set_mode_byte(i, 2, 2);
         });
       },
       "invalid disc sector at LBA 2: track is not MODE1/2352"},
      {"sync before mode in one sector",
       [&] {
         // The order of damage differs from the order of checks: sync is tested before mode.
         return with(standard, [](Image& i) {
           di::set_mode_byte(i, 4, 2);
           di::break_sync(i, 4);
         });
       },
       "invalid disc sector at LBA 4: invalid sync pattern"},
      {"mode before address in one sector",
       [&] {
         return with(standard, [](Image& i) {
           di::set_mode_byte(i, 5, 0);
           di::set_header_address(i, 5, 9);
         });
       },
       "invalid disc sector at LBA 5: track is not MODE1/2352"},
      {"header holding the next sector's address",
       [&] { return with(standard, [](Image& i) { di::set_header_address(i, 7, 8); }); },
       "invalid disc sector at LBA 7: invalid absolute MSF address"},
      {"header holding the frame number in binary",
       [&] { return with(standard, [](Image& i) { di::raw_sector(i, 10)[14] = 10; }); },
       "invalid disc sector at LBA 10: invalid absolute MSF address"},
      {"bad sync in the last sector",
       [&] { return with(standard, [](Image& i) { di::break_sync(i, 21); }); },
       "invalid disc sector at LBA 21: invalid sync pattern"},
      {"framing is checked before the descriptors",
       [&] {
         // A copy, because the other rows share standard. LBA 21 is the last sector, so all
         // framing is checked before the missing primary descriptor is noticed.
         auto options = standard;
         options.primary_descriptor = false;
         return with(options, [](Image& i) { di::set_mode_byte(i, 21, 2); });
       },
       "invalid disc sector at LBA 21: track is not MODE1/2352"},
      {"no primary descriptor",
       [&] {
         auto options = minimal({});
         options.primary_descriptor = false;
         return with(options);
       },
       "invalid disc image: missing ISO 9660 primary volume descriptor at LBA 16"},
      {"primary descriptor of version 2",
       [&] {
         return with(minimal({{16, 1, "CD001", 2}, {17, 255, "CD001"}, {18, 0, "NSR02"}}));
       },
       "invalid disc image: missing ISO 9660 primary volume descriptor at LBA 16"},
      {"supplementary instead of primary descriptor",
       [&] {
         return with(minimal({{16, 2, "CD001"}, {17, 255, "CD001"}, {18, 0, "NSR02"}}));
       },
       "invalid disc image: missing ISO 9660 primary volume descriptor at LBA 16"},
      {"no terminator and no UDF", [&] { return with(minimal({})); },
       "invalid disc image: missing ISO 9660 volume descriptor terminator"},
      {"UDF without terminator",
       [&] {
         // The builder still supplies the primary descriptor, so the terminator is the first thing
         // missing.
         return with(minimal({{18, 0, "NSR02"}}));
       },
       "invalid disc image: missing ISO 9660 volume descriptor terminator"},
      {"terminator without UDF",
       [&] {
         return with(minimal({{17, 255, "CD001"}}));
       },
       "invalid disc image: missing UDF volume recognition descriptor"},
      {"terminator of version 2",
       [&] {
         return with(minimal({{17, 255, "CD001", 2}, {18, 0, "NSR02"}}));
       },
       "invalid disc image: missing ISO 9660 volume descriptor terminator"},
      {"NSR04",
       [&] {
         // NSR02 and NSR03 count as UDF, as the accepting test shows; NSR04 doesn't.
         return with(minimal({{17, 255, "CD001"}, {18, 0, "NSR04"}}));
       },
       "invalid disc image: missing UDF volume recognition descriptor"},
      {"NSR02 of version 2",
       [&] {
         return with(minimal({{17, 255, "CD001"}, {18, 0, "NSR02", 2}}));
       },
       "invalid disc image: missing UDF volume recognition descriptor"},
      {"NSR02 of type 1",
       [&] {
         return with(minimal({{17, 255, "CD001"}, {18, 1, "NSR02"}}));
       },
       "invalid disc image: missing UDF volume recognition descriptor"},
      {"only the extended-area descriptors",
       [&] {
         return with(minimal({{17, 255, "CD001"}, {18, 0, "BEA01"}, {19, 0, "TEA01"}}));
       },
       "invalid disc image: missing UDF volume recognition descriptor"},
      {"UDF descriptor at LBA 32",
       [&] {
         // LBA 32 is one past the scanned range, whose last sector is 31.
         return with(minimal({{17, 255, "CD001"}, {32, 0, "NSR02"}}));
       },
       "invalid disc image: missing UDF volume recognition descriptor"},
      {"terminator at LBA 32",
       [&] {
         return with(minimal({{18, 0, "NSR02"}, {32, 255, "CD001"}}));
       },
       "invalid disc image: missing ISO 9660 volume descriptor terminator"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = DiscImage::from_bytes(c.make());
    // An ASSERT, because error() is read next; an image wrongly accepted ends the whole test at
    // that row.
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().message(), c.message);
  }
}

// The scan doesn't stop at the terminator: NSR02 at LBA 20 still counts after a terminator at 18,
// and the two may come in either order up to LBA 31. Unknown types and identifiers around them are
// passed over.
TEST(DiscImageTest, AcceptsDescriptorsAnywhereInTheScannedRange) {
  const std::vector<std::pair<const char*, std::vector<di::VolumeDescriptor>>> cases = {
      {"terminator at 18, NSR02 at 20", {{18, 255, "CD001"}, {20, 0, "NSR02"}}},
      {"NSR03 before the terminator", {{17, 0, "NSR03"}, {19, 255, "CD001"}}},
      {"both at the end of the range", {{30, 255, "CD001"}, {31, 0, "NSR02"}}},
      {"unknown descriptors around them",
       {{17, 2, "CD001"},
        {18, 255, "CD001"},
        {19, 0, "BEA01"},
        {20, 0, "NSR02"},
        {21, 9, "XXXXX"}}},
  };
  for (const auto& [name, descriptors] : cases) {
    SCOPED_TRACE(name);
    auto image = DiscImage::from_bytes(di::build_disc(minimal(descriptors)));
    EXPECT_TRUE(image.has_value()) << image.error().message();
  }
  // A full image with a file system and the standard recognition sequence.
  di::DiscOptions options;
  options.files = {{"A.BIN", Image(5000, 1)}};
  EXPECT_TRUE(DiscImage::from_bytes(di::build_disc(options)).has_value());
}

}  // namespace
}  // namespace quillon
