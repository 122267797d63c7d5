// Turns a content path (a raw image, a CUE sheet or a ZIP package) into a
// validated disc image.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/errors.hpp"
#include "cdrom/disc_image.hpp"

namespace quillon {

inline constexpr std::uint64_t kMaxCueSheetBytes = 65'536;

// The most bytes the loader takes for a disc image and for a CUE sheet.
struct MediaLimits {
  std::uint64_t max_image_bytes = kMaxDiscImageBytes;
  std::uint64_t max_cue_bytes = kMaxCueSheetBytes;
};

Expected<DiscImage, MediaError> load_media(const std::filesystem::path& path);

// The same with other limits, so that the bounds can be exercised with small
// inputs. A disc image above its limit is refused as too large for a disc.
Expected<DiscImage, MediaError> load_media(const std::filesystem::path& path,
                                           const MediaLimits& limits);

}  // namespace quillon
