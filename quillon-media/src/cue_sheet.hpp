// The single-track CUE sheet parser and the path-safety rule shared with the
// ZIP loader.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace quillon {

struct CueSheet {
  // The FILE entry's name exactly as written, a safe relative path.
  std::string track_path;
};

Expected<CueSheet, MediaError> parse_cue_sheet(std::string_view text);

// True for a relative path that cannot leave its directory and that names
// exactly one file (no NUL byte): "/" and "\" both separate components.
bool is_safe_relative_path(std::string_view path);

// The error of a CUE sheet the loader cannot use.
MediaError cue_error(const char* reason);

}  // namespace quillon
