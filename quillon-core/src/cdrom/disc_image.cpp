/*
 * Turns a raw byte buffer into a disc image that can be read by sector, or into an error naming
 * the first check that failed. The size checks come first because the later ones index into the
 * buffer without testing its bounds. Each sector's framing is then checked, followed by the volume
 * descriptors, and only a buffer that passes is hashed and moved into the image. Sector reads
 * afterwards return views into that buffer.
 */
#include "cdrom/disc_image.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "memory/firmware.hpp"

namespace quillon {
namespace {

constexpr std::array<std::uint8_t, 12> kSyncPattern = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::uint32_t kLeadInFrames = 150;
constexpr std::uint32_t kPrimaryDescriptorLba = 16;
constexpr std::uint32_t kDescriptorScanEnd = 32;

CoreError image_error(const char* reason) {
  return CoreError{CoreError::InvalidDiscImage{reason}};
}

// Packs two decimal digits into a byte, so 74 becomes 0x74; values above 99 would not fit.
std::uint32_t packed_bcd(std::uint32_t value) {
  return ((value / 10) << 4) | (value % 10);
}

// The header's minute, second and frame, as one 24-bit number.
std::uint32_t expected_address(std::uint32_t lba) {
  // LBA 16 is frame 166, which is 0 minutes, 2 seconds and 16 frames, so the result is 0x000216.
  const std::uint32_t frame = lba + kLeadInFrames;
  return (packed_bcd(frame / 4500) << 16) | (packed_bcd((frame / 75) % 60) << 8) |
         packed_bcd(frame % 75);
}

// Type byte, five-character identifier and version at the start of a volume
// descriptor's user data.
bool descriptor_is(const std::uint8_t* data, std::uint8_t type, const char* identifier) {
  return data[0] == type && std::memcmp(data + 1, identifier, 5) == 0 && data[6] == 1;
}

}  // namespace

// The count is taken from the member, since the parameter has been moved from; this relies on
// bytes_ being declared before sector_count_.
DiscImage::DiscImage(std::vector<std::uint8_t> bytes, std::uint64_t content_hash)
    : bytes_(std::move(bytes)),
      content_hash_(content_hash),
      sector_count_(static_cast<std::uint32_t>(bytes_.size() / kSectorSize)) {}

CoreResult<DiscImage> DiscImage::from_bytes(std::vector<std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  if (length > kMaxDiscImageBytes) return image_error("image exceeds the size limit");
  if (length % kSectorSize != 0) return image_error("image size is not a multiple of 2352 bytes");
  // The minimum is 22 whole sectors, so the descriptor at LBA 16 can be read below.
  if (length < kMinDiscImageBytes) {
    return image_error("image is too small to contain volume descriptors");
  }

  const auto count = static_cast<std::uint32_t>(length / kSectorSize);
  const std::uint8_t* sector = bytes.data();
  for (std::uint32_t lba = 0; lba < count; ++lba, sector += kSectorSize) {
    if (std::memcmp(sector, kSyncPattern.data(), kSyncPattern.size()) != 0) {
      return CoreError{CoreError::InvalidDiscSector{lba, "invalid sync pattern"}};
    }
    if (sector[15] != 1) {
      return CoreError{CoreError::InvalidDiscSector{lba, "track is not MODE1/2352"}};
    }
    // The header bytes stay in BCD and are compared as they are, without decoding.
    const std::uint32_t address =
        (std::uint32_t{sector[12]} << 16) | (std::uint32_t{sector[13]} << 8) | sector[14];
    if (address != expected_address(lba)) {
      return CoreError{CoreError::InvalidDiscSector{lba, "invalid absolute MSF address"}};
    }
  }

  auto user_data = [&](std::uint32_t lba) {
    return bytes.data() + std::size_t{lba} * kSectorSize + kUserDataOffset;
  };
  if (!descriptor_is(user_data(kPrimaryDescriptorLba), 1, "CD001")) {
    return image_error("missing ISO 9660 primary volume descriptor at LBA 16");
  }
  // The BIOS wants a UDF bridge disc: the ISO 9660 set must be closed and a
  // UDF recognition descriptor must follow it within the first 32 sectors.
  bool terminator = false;
  bool udf = false;
  // The smaller bound keeps the scan inside short images: with 22 sectors it covers LBA 17 to 21.
  for (std::uint32_t lba = kPrimaryDescriptorLba + 1; lba < std::min(count, kDescriptorScanEnd);
       ++lba) {
    const std::uint8_t* data = user_data(lba);
    if (descriptor_is(data, 0, "NSR02") || descriptor_is(data, 0, "NSR03")) udf = true;
    if (descriptor_is(data, 255, "CD001")) terminator = true;
  }
  if (!terminator) return image_error("missing ISO 9660 volume descriptor terminator");
  if (!udf) return image_error("missing UDF volume recognition descriptor");

  // Hashed before the move, which gives the buffer away.
  const std::uint64_t hash = fnv1a(bytes);
  bytes.shrink_to_fit();
  return DiscImage(std::move(bytes), hash);
}

CoreResult<std::span<const std::uint8_t>> DiscImage::sector(std::uint32_t lba) const {
  // subspan does not check its range, so this test must come first. The returned view is valid
  // only while the image's buffer lives.
  if (lba >= sector_count_) return CoreError{CoreError::SectorOutOfRange{lba, sector_count_}};
  return std::span<const std::uint8_t>(bytes_).subspan(std::size_t{lba} * kSectorSize, kSectorSize);
}

}  // namespace quillon
