// The command line of quillon-as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "as_run.hpp"

namespace quillon::as {

enum class Command { assemble, help, version, usage_error };

struct ParsedArguments {
  Command command = Command::usage_error;
  Request request;
  std::string error;  // for usage_error; empty when the whole usage is the answer
};

// Parses GNU-style arguments: SOURCE, -o IMAGE and the options. getopt_long
// may reorder `argv`.
ParsedArguments parse_arguments(int argc, char** argv);

// A number literal (decimal, 0x hexadecimal, 0b binary), with an optional K
// (1024) or M (1024 × 1024) after it when `scaled`; nothing when malformed
// or above `limit`.
std::optional<std::uint64_t> parse_number(std::string_view text, bool scaled, std::uint64_t limit);

std::string usage_text();

// "quillon-as 0.1.0", the project's version, and a line feed.
std::string version_text();

}  // namespace quillon::as
