/*
 * Turns the command line into a ParsedArguments. A table says which options exist and whether they
 * take a value, one loop splits the arguments into names and values, and apply stores them. The
 * first mistake ends the parse as a usage error with its message. Breakpoints, watchpoints and
 * paths are passed on as text, not checked here.
 */
#include "debug_options.hpp"

#include <optional>
#include <string_view>

#include "symbols.hpp"

namespace quillon::debug {
namespace {

enum class Takes { kNothing, kValue };

struct OptionSpec {
  std::string_view name;
  Takes takes;
};

// Names stand without their dashes. An option listed here but not handled in apply() would be
// accepted and do nothing.
constexpr OptionSpec kOptions[] = {
    {"system", Takes::kValue},    {"frames", Takes::kValue},     {"lockstep", Takes::kNothing},
    {"trace", Takes::kValue},     {"trace-from", Takes::kValue}, {"trace-steps", Takes::kValue},
    {"symbols", Takes::kValue},   {"break", Takes::kValue},      {"watch", Takes::kValue},
    {"debug", Takes::kNothing},   {"load-state", Takes::kValue}, {"help", Takes::kNothing},
    {"version", Takes::kNothing},
};

// Returns an empty string on success, otherwise the message. A repeated --trace or --frames
// replaces the former value, while --break and --watch add up.
std::string apply(std::string_view name, const std::string& value, ParsedArguments& parsed) {
  DebugOptions& options = parsed.options;
  // `out` is written after the number has been read, so a bad one leaves the default in place.
  const auto count = [&](std::uint64_t& out) -> std::string {
    const std::optional<std::uint64_t> number = parse_count(value);
    if (!number) return concat({"--", name, " needs a number, not '", value, "'"});
    out = *number;
    return {};
  };
  if (name == "system") options.system_dir = value;
  if (name == "frames") return count(options.frames);
  if (name == "lockstep") options.lockstep = true;
  if (name == "trace") options.trace_path = value;
  if (name == "trace-from") return count(options.trace_from);
  if (name == "trace-steps") return count(options.trace_steps);
  if (name == "symbols") options.symbols_path = value;
  if (name == "break") options.breaks.push_back(value);
  if (name == "watch") options.watches.push_back(value);
  if (name == "debug") options.debug = true;
  if (name == "load-state") options.load_state_path = value;
  // When both --help and --version are given, the later one wins.
  if (name == "help") parsed.command = Command::kHelp;
  if (name == "version") parsed.command = Command::kVersion;
  return {};
}

}  // namespace

ParsedArguments parse_arguments(std::span<const std::string> arguments) {
  ParsedArguments parsed;
  parsed.command = Command::kRun;
  const auto fail = [&](std::string error) {
    parsed.command = Command::kUsageError;
    parsed.error = std::move(error);
    return parsed;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Whatever lacks two leading dashes is the content path, "-x" included.
    if (!argument.starts_with("--")) {
      if (!parsed.options.content_path.empty()) {
        return fail(concat({"only one content path is taken, '", argument, "' is a second"}));
      }
      parsed.options.content_path = argument;
      continue;
    }
    std::string_view name = std::string_view(argument).substr(2);
    std::optional<std::string> value;
    // Split at the first '=', so --symbols=a=b has the value a=b. A bare "--symbols=" gives an
    // empty value, which differs from none.
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : kOptions) {
      if (candidate.name == name) spec = &candidate;
    }
    if (spec == nullptr) return fail(concat({"unknown option '", argument, "'"}));
    if (spec->takes == Takes::kNothing && value) {
      return fail(concat({"--", name, " takes no value"}));
    }
    if (spec->takes == Takes::kValue && !value) {
      if (i + 1 == arguments.size()) return fail(concat({"--", name, " needs a value"}));
      // Taken whatever it looks like: in "--trace --debug" the file name is --debug. Advancing i
      // keeps the loop from reading it again.
      value = arguments[++i];
    }
    if (std::string error = apply(name, value.value_or(""), parsed); !error.empty()) {
      return fail(std::move(error));
    }
  }
  // Help and version need no paths, but a mistake anywhere in the options has already returned as
  // a usage error.
  if (parsed.command != Command::kRun) return parsed;
  // An empty value, as from "--system=", counts as missing.
  if (parsed.options.system_dir.empty()) return fail("--system DIR is required");
  if (parsed.options.content_path.empty()) return fail("a content path is required");
  return parsed;
}

// Kept by hand apart from kOptions: a new option needs a table entry, a line in apply() and a line
// here. The text must not hold a closing parenthesis directly followed by a double quote, which
// would end the raw string.
std::string usage_text() {
  return R"(Usage: quillon-debug --system DIR CONTENT [options]

Runs CONTENT (a .bin disc image, a .cue sheet or a .zip package) on the
firmware under DIR (DIR/quillon/spg290.bin and DIR/quillon/hyperscan.bin),
tracing, stopping at breakpoints and watchpoints, or under a debugger that
reads commands from standard input.

Options:
  --frames N           frames to run (default 60)
  --lockstep           run the per-step reference loop
  --trace FILE         write every executed step to FILE
  --trace-from STEP    the first step traced (default 0)
  --trace-steps N      how many steps are traced (default all)
  --symbols FILE       symbols ('.equ NAME, 0xVALUE' lines) for addresses
  --break ADDR         stop before the instruction at ADDR (a number or symbol)
  --watch ADDR[:LEN][:r|w|rw]
                       stop at an access of LEN bytes (default 4) at ADDR,
                       writes by default; DMA writes count too
  --debug              read debugger commands from standard input ('help')
  --load-state FILE    start from a save state
  --help, --version

Exit status: 0 done, 1 the machine or a file failed, 2 bad command line,
3 a breakpoint or watchpoint was hit (without --debug).
)";
}

}  // namespace quillon::debug
