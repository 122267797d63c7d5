// What one run of quillon-as makes: the image, and the listing and symbols
// asked for, all written or none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "text_assembler.hpp"

namespace quillon::as {

struct Request {
  std::filesystem::path source;
  std::filesystem::path output;
  std::uint32_t base = kDefaultBase;
  std::optional<std::uint64_t> pad;  // the image's size, zero-padded
  std::filesystem::path listing;     // empty: no listing
  std::filesystem::path symbols;     // empty: no symbols
  // Where .include and .incbin look after the including file's folder.
  std::vector<std::filesystem::path> include_dirs;
};

// Assembles the source and writes the outputs. Each output is written beside
// its place under a temporary name and renamed once all are complete, so a
// failure leaves no output behind. The failure is the lines to show: every
// mistake of the source as "file:line:column: message", or one line about a
// file that could not be read or written.
Expected<void, std::vector<std::string>> run(const Request& request);

}  // namespace quillon::as
