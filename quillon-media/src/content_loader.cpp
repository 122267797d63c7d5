#include "content_loader.hpp"

namespace quillon {

Expected<DiscImage, MediaError> load_media(const std::filesystem::path&) {
  return MediaError{MediaError::UnsupportedExtension{}};
}

}  // namespace quillon
