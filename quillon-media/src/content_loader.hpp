// Turns a content path (a raw image, a CUE sheet or a ZIP package) into a
// validated disc image.
#pragma once

#include <filesystem>

#include "disc.hpp"
#include "errors.hpp"

namespace quillon {

inline constexpr std::uint64_t kMaxCueSheetBytes = 65'536;

Expected<DiscImage, MediaError> load_media(const std::filesystem::path& path);

}  // namespace quillon
