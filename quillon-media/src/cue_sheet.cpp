#include "cue_sheet.hpp"

namespace quillon {

Expected<CueSheet, MediaError> parse_cue_sheet(std::string_view) {
  return MediaError{MediaError::Cue{"missing FILE entry"}};
}

bool is_safe_relative_path(std::string_view) { return false; }

}  // namespace quillon
