/*
 * Turns the argument vector into a ParsedArguments: a getopt_long loop fills the Request, then
 * checks on the command line as a whole run once the operands are known. The result starts out as
 * a usage error and becomes Command::assemble only at the very end, so an early return needs
 * little more than a message. The help text is written by hand, so a new long option has to be
 * added to the enum, the table, the switch and that text.
 */
#include "as_options.hpp"

#include <getopt.h>

#include <array>
#include <filesystem>
#include <utility>
#include <vector>

#include "command_line.hpp"

namespace quillon::as {
namespace {

namespace fs = std::filesystem;

// Filled in by the build.
constexpr const char* kVersion = QUILLON_VERSION;

// Values start at 256, above every character code, so a long option's code cannot be mistaken for
// a short option's letter in the switch.
enum Option : int {
  kBase = 256,
  kPad,
  kSymbols,
  kShowVersion,
};

// getopt_long finds the end of the table by its all-zero entry, which must stay last. --help
// returns 'h' and so shares the case of -h.
constexpr std::array<option, 6> kLongOptions = {{
    {"base", required_argument, nullptr, kBase},
    {"pad", required_argument, nullptr, kPad},
    {"symbols", required_argument, nullptr, kSymbols},
    {"version", no_argument, nullptr, kShowVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
}};

// Relies on Command::usage_error being the default command, so that only the message has to be set
// here.
ParsedArguments usage_error(std::string error) {
  ParsedArguments parsed;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

// The suffix is cut off first and the number is checked against limit / scale, so the product can
// neither pass the limit nor overflow. With a limit of 67108864, "64M" gives 64, which is not
// above 64, and yields 67108864, while "65M" is refused. Without `scaled` a suffix stays in the
// text handed to cli::parse_number.
std::optional<std::uint64_t> parse_number(std::string_view text, bool scaled, std::uint64_t limit) {
  std::uint64_t scale = 1;
  if (scaled && !text.empty() && (text.back() == 'K' || text.back() == 'M')) {
    scale = text.back() == 'K' ? 1024 : 1024 * 1024;
    text.remove_suffix(1);
  }
  const std::optional<std::uint64_t> value = cli::parse_number(text, limit);
  if (!value || *value > limit / scale) return std::nullopt;
  return *value * scale;
}

ParsedArguments parse_arguments(int argc, char** argv) {
  ParsedArguments parsed;
  Request& request = parsed.request;

  optind = 0;  // glibc: start over, so the parser can run more than once
  opterr = 0;
  while (true) {
    // The leading colon makes a missing value come back as ':', while an unknown option comes back
    // as '?' and falls to the default case. opterr = 0 keeps getopt from printing messages of its
    // own.
    const int code = getopt_long(argc, argv, ":ho:l:I:", kLongOptions.data(), nullptr);
    if (code == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    const std::string name = argv[optind - 1];
    switch (code) {
      // Help and version return at once, so later arguments are not looked at, but a mistake
      // standing before them is still reported.
      case 'h':
        parsed.command = Command::help;
        return parsed;
      case kShowVersion:
        parsed.command = Command::version;
        return parsed;
      case ':':
        return usage_error("option '" + name + "' needs a value");
      case 'o':
        if (value.empty()) return usage_error("-o takes a file name");
        request.output = value;
        break;
      case 'I':
        if (value.empty()) return usage_error("-I takes a folder");
        request.include_dirs.emplace_back(value);
        break;
      case 'l':
        if (value.empty()) return usage_error("-l takes a file name");
        request.listing = value;
        break;
      case kSymbols:
        if (value.empty()) return usage_error("--symbols takes a file name");
        request.symbols = value;
        break;
      case kBase: {
        const auto base = parse_number(value, false, 0xFFFFFFFF);
        if (!base) return usage_error("bad base '" + value + "': a number up to 0xffffffff");
        request.base = static_cast<std::uint32_t>(*base);
        break;
      }
      case kPad: {
        const auto pad = parse_number(value, true, kMaxImageBytes);
        if (!pad) {
          return usage_error("bad --pad '" + value +
                             "': a size up to 64M, as 1048576, 0x100000, "
                             "1024K or 1M");
        }
        request.pad = *pad;
        break;
      }
      default:
        return usage_error("unknown or ambiguous option '" + name + "'");
    }
  }

  const int operands = argc - optind;
  if (operands == 0 && request.output.empty()) return usage_error({});
  if (operands == 0) return usage_error("the source file is missing");
  if (operands > 1) {
    return usage_error("one source file is all it takes, not '" + std::string(argv[optind + 1]) +
                       "'");
  }
  request.source = argv[optind];
  if (request.source.empty()) return usage_error("the source file's name is empty");
  if (request.output.empty()) return usage_error("the image's name is missing: -o IMAGE");
  // Each output is checked against the source and against the outputs before it in the list, which
  // covers each pair once; an empty path was not asked for. With "-o a -l a" the check stops at i
  // = 1, j = 0 and says that -l a is also the file of -o.
  const std::vector<std::pair<std::string, fs::path>> outputs = {
      {"-o", request.output}, {"-l", request.listing}, {"--symbols", request.symbols}};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& [option_name, path] = outputs[i];
    if (path.empty()) continue;
    if (cli::same_file(path, request.source)) {
      return usage_error(option_name + " " + path.string() + " would overwrite the source");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (!outputs[j].second.empty() && cli::same_file(path, outputs[j].second)) {
        return usage_error(option_name + " " + path.string() + " is also the file of " +
                           outputs[j].first);
      }
    }
  }
  parsed.command = Command::assemble;
  return parsed;
}

std::string usage_text() {
  return R"(Usage: quillon-as SOURCE -o IMAGE [OPTION]...
Assembles the S+core 7 source SOURCE (the syntax of docs/assembly.md) into
IMAGE, the raw little-endian bytes from the base address to the last byte
placed.

  -o IMAGE         the image to write
  --base ADDR      the address of the image's first byte (default 0x9f000000,
                   where the BIOS starts)
  --pad SIZE       zero-pad the image to SIZE bytes (1048576, 0x100000, 1024K
                   or 1M; at most 64M); a larger image is an error
  -I DIR           look for .include and .incbin files in DIR too, after the
                   folder of the file that names them (may be repeated)
  -l LISTING       write a listing: each source line with its address and the
                   bytes it placed
  --symbols FILE   write each label as a line ".equ NAME, 0xADDRESS", by
                   address, for the debugger or another source to include
  -h, --help       show this help
  --version        show the version of quillon-as

Mistakes are shown as FILE:LINE:COLUMN: MESSAGE, every one of the source.

Exit status: 0 on success, 1 when the source has mistakes or an output
cannot be written (nothing is written then), 2 for a wrong command line.
)";
}

std::string version_text() {
  return std::string("quillon-as ") + kVersion + "\n";
}

}  // namespace quillon::as
