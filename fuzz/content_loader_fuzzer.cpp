// The content loader on real files: the input becomes a BIN image, a CUE
// sheet with its track, or a ZIP archive in a folder in RAM, which is then
// loaded by its path as a frontend's path would be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "content_loader.hpp"
#include "disc_builder.hpp"
#include "inputs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillon;

// The image limit is lowered so that an archive inflating to the full limit
// costs milliseconds, not seconds; the sheet limit stays as it is.
constexpr MediaLimits kLimits{1u << 20, kMaxCueSheetBytes};

void write_or_abort(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (!discimage::write_file(path, bytes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ContentInput input = fuzz::decode_content({data, size});
  const fs::path& dir = fuzz::scratch_folder();
  fs::path content;
  switch (input.kind) {
    case fuzz::ContentKind::kBin:
      content = dir / "content.bin";
      write_or_abort(content, input.file);
      break;
    case fuzz::ContentKind::kCue:
      content = dir / "content.cue";
      write_or_abort(content, input.sheet);
      write_or_abort(dir / "track.bin", input.file);
      break;
    case fuzz::ContentKind::kZip:
      content = dir / "content.zip";
      write_or_abort(content, input.file);
      break;
  }
  auto image = load_media(content, kLimits);
  if (image && image->sector_count() == 0) std::abort();
  if (!image && image.error().message().empty()) std::abort();
  return 0;
}
