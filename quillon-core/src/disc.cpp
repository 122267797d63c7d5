/*
 * Owns a disc image's bytes and hands out one sector at a time as a view into them, valid only
 * while the image keeps that storage.
 */
#include "disc.hpp"

#include "firmware.hpp"

namespace quillon {

// The count reads `bytes_`, which must therefore be declared before it. Division drops a partial
// last sector.
DiscImage::DiscImage(std::vector<std::uint8_t> bytes, std::uint64_t content_hash)
    : bytes_(std::move(bytes)),
      content_hash_(content_hash),
      sector_count_(static_cast<std::uint32_t>(bytes_.size() / kSectorSize)) {}

CoreResult<DiscImage> DiscImage::from_bytes(std::vector<std::uint8_t> bytes) {
  const std::uint64_t hash = fnv1a(bytes);
  return DiscImage(std::move(bytes), hash);
}

CoreResult<std::span<const std::uint8_t>> DiscImage::sector(std::uint32_t lba) const {
  if (lba >= sector_count_) return CoreError{CoreError::SectorOutOfRange{lba, sector_count_}};
  return std::span<const std::uint8_t>(bytes_).subspan(std::size_t{lba} * kSectorSize,
                                                       kSectorSize);
}

}  // namespace quillon
