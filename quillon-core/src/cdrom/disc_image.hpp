// A validated raw MODE1/2352 disc image, held once for the machine's life.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/errors.hpp"

namespace quillon {

inline constexpr std::uint32_t kSectorSize = 2352;
inline constexpr std::uint32_t kUserDataOffset = 16;
inline constexpr std::uint32_t kUserDataSize = 2048;
inline constexpr std::uint64_t kMaxDiscImageBytes = 943'718'400;
inline constexpr std::uint64_t kMinDiscImageBytes = 51'744;

class DiscImage {
 public:
  // Validates the image's framing and volume descriptors and fingerprints it.
  // Takes the buffer over without copying it.
  static CoreResult<DiscImage> from_bytes(std::vector<std::uint8_t> bytes);

  DiscImage(DiscImage&&) = default;
  DiscImage& operator=(DiscImage&&) = default;
  // The image is never copied once validated.
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;

  // The 2352 raw bytes of the sector at `lba`, sync and header included.
  CoreResult<std::span<const std::uint8_t>> sector(std::uint32_t lba) const;

  std::uint32_t sector_count() const { return sector_count_; }
  std::uint64_t content_hash() const { return content_hash_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  DiscImage(std::vector<std::uint8_t> bytes, std::uint64_t content_hash);

  std::vector<std::uint8_t> bytes_;
  std::uint64_t content_hash_ = 0;
  std::uint32_t sector_count_ = 0;
};

}  // namespace quillon
