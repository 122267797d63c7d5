// The CUE sheet parser and the path-safety rule, called directly on the
// input as sheet text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/errors.hpp"
#include "cue_sheet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The loader hands the parser UTF-8 only; anything else stops there.
  if (!quillon::is_valid_utf8(text)) return 0;
  auto sheet = quillon::parse_cue_sheet(text);
  // An accepted sheet names a path that the rule lets through whole.
  if (sheet && (!quillon::is_safe_relative_path(sheet->track_path) ||
                sheet->track_path.find('\0') != std::string::npos)) {
    std::abort();
  }
  if (!sheet && sheet.error().message().empty()) std::abort();
  quillon::is_safe_relative_path(text);
  return 0;
}
