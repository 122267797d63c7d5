// The command line of quillon-debug.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace quillon::debug {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the machine failed, or a file could not be used
inline constexpr int kExitUsage = 2;    // a bad command line
inline constexpr int kExitStopped = 3;  // a breakpoint or watchpoint was hit

struct DebugOptions {
  std::string system_dir;
  std::string content_path;
  std::uint64_t frames = 60;
  bool lockstep = false;
  std::string trace_path;
  std::uint64_t trace_from = 0;
  std::uint64_t trace_steps = std::numeric_limits<std::uint64_t>::max();
  std::string symbols_path;
  std::vector<std::string> breaks;   // addresses or symbols, resolved once symbols are read
  std::vector<std::string> watches;  // ADDR[:LEN][:r|w|rw]
  bool debug = false;
  std::string load_state_path;
};

enum class Command { kRun, kHelp, kVersion, kUsageError };

struct ParsedArguments {
  Command command = Command::kUsageError;
  DebugOptions options;
  std::string error;
};

// Parses the arguments after the program name: `--name VALUE` or
// `--name=VALUE`, and the content path.
ParsedArguments parse_arguments(std::span<const std::string> arguments);

std::string usage_text();

}  // namespace quillon::debug
