// What the project's command-line tools share: numbers as the assembler
// writes them, whether two paths name one file, and the answer to --help,
// --version and a wrong command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillon::cli {

// A number literal: decimal, 0x hexadecimal or 0b binary (either case of
// the prefix and the digits). Nothing when it is malformed or above `limit`.
inline std::optional<std::uint64_t> parse_number(
    std::string_view text, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
  unsigned radix = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    radix = 2;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = radix;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    if (digit >= radix || value > (limit - digit) / radix) return std::nullopt;
    value = value * radix + digit;
  }
  return value;
}

// The same file, however the two paths spell it.
inline bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  const std::filesystem::path first =
      std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  const std::filesystem::path second =
      std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return first == second;
}

// The start of a tool's main: with --help or --version the tool shows its
// usage or version and is done (0); a wrong command line shows its error
// and a hint, or the usage when nothing was given (2). Nothing when the tool
// has its work to do. `Parsed` holds `command` (help, version, usage_error
// or the tool's own work) and `error`.
template <typename Parsed>
std::optional<int> answer_usage(const char* program, const Parsed& parsed, const std::string& usage,
                                const std::string& version) {
  using Command = decltype(parsed.command);
  switch (parsed.command) {
    case Command::help:
      std::fputs(usage.c_str(), stdout);
      return 0;
    case Command::version:
      std::fputs(version.c_str(), stdout);
      return 0;
    case Command::usage_error:
      if (parsed.error.empty()) {
        std::fputs(usage.c_str(), stderr);
      } else {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                     parsed.error.c_str(), program);
      }
      return 2;
    default:
      return std::nullopt;
  }
}

}  // namespace quillon::cli
