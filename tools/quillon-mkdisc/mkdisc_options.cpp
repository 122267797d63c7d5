/*
 * Turns argv into a ParsedArguments value and supplies the help and version texts. parse_arguments
 * lets getopt_long consume the options first, then takes the two operands and runs the checks that
 * need both options and operands. Help and version requests return from inside the loop, so they
 * succeed without operands. Failures leave through usage_error, and the command becomes make only
 * after the last check has passed.
 */
#include "mkdisc_options.hpp"

#include <getopt.h>

#include <array>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "command_line.hpp"

namespace quillon::mkdisc {
namespace {

namespace fs = std::filesystem;

// Filled in by the build.
constexpr const char* kVersion = QUILLON_VERSION;

// Numbering starts at 256, above every character code, so a long-only option cannot collide with
// 'h', ':' or '?' in the parser's switch.
enum Option : int {
  kZip = 256,
  kSymbols,
  kVolume,
  kShowVersion,
};

// A null flag pointer makes getopt_long return the entry's last member. The all-null entry ends
// the table, since getopt_long is given no length.
constexpr std::array<option, 6> kLongOptions = {{
    {"zip", no_argument, nullptr, kZip},
    {"symbols", required_argument, nullptr, kSymbols},
    {"volume", required_argument, nullptr, kVolume},
    {"version", no_argument, nullptr, kShowVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
}};

// The command keeps its default, usage_error, and the request stays blank, so nothing from a
// half-parsed command line reaches the caller.
ParsedArguments usage_error(std::string error) {
  ParsedArguments parsed;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

ParsedArguments parse_arguments(int argc, char** argv) {
  ParsedArguments parsed;
  Request& request = parsed.request;

  optind = 0;  // glibc: start over, so the parser can run more than once
  // Stops getopt_long from printing messages of its own; the caller gets the text in error
  // instead.
  opterr = 0;
  while (true) {
    // The leading colon makes a missing value come back as ':' rather than '?', which lets the two
    // mistakes have different messages.
    const int code = getopt_long(argc, argv, ":h", kLongOptions.data(), nullptr);
    if (code == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    const std::string name = argv[optind - 1];
    switch (code) {
      case 'h':
        parsed.command = Command::help;
        return parsed;
      case kShowVersion:
        parsed.command = Command::version;
        return parsed;
      case ':':
        return usage_error("option '" + name + "' needs a value");
      case '?':
        return usage_error("unknown or ambiguous option '" + name + "'");
      case kZip:
        request.zip = true;
        break;
      case kSymbols:
        // An empty path in the request means that no symbols are wanted, so an explicit empty
        // value is refused rather than silently ignored.
        if (value.empty()) return usage_error("--symbols takes a file name");
        request.symbols = value;
        break;
      case kVolume:
        // An empty name fails here too, which leaves an empty request.volume to mean the default
        // alone. When the option is repeated, the last value holds.
        if (auto problem = volume_problem(value)) return usage_error(*problem);
        request.volume = value;
        break;
      default:
        return usage_error("unknown option '" + name + "'");
    }
  }

  // getopt_long has moved the operands behind the options by now: "quillon-mkdisc IN --zip
  // OUT.cue" has argc 4 and ends with optind 2, which gives two operands.
  const int operands = argc - optind;
  if (operands == 0) return usage_error({});
  if (operands == 1) return usage_error("the disc's name, OUT.cue, must follow the folder");
  if (operands > 2) {
    return usage_error("one folder and one disc name are all it takes, not '" +
                       to_utf8_lossy(argv[optind + 2]) + "'");
  }
  request.folder = argv[optind];
  request.output = argv[optind + 1];
  if (request.folder.empty()) return usage_error("the folder's name is empty");
  const auto paths = output_paths(request.output, request.zip);
  if (!paths) return usage_error(paths.error());
  if (!request.symbols.empty()) {
    // With a package, the sheet and the image are only entries in the archive, so the ZIP is the
    // one file that the symbols could overwrite.
    const std::vector<fs::path> outputs =
        request.zip ? std::vector{paths->zip} : std::vector{paths->cue, paths->bin};
    for (const fs::path& output : outputs) {
      if (cli::same_file(request.symbols, output)) {
        return usage_error("--symbols " + display_path(request.symbols) +
                           " would overwrite the disc's own " + display_path(output));
      }
    }
  }
  parsed.command = Command::make;
  return parsed;
}

// The limits and the sample symbols are typed into this text, not derived from the code, so a
// change to the naming rules, the symbol format or the image limit has to be repeated here.
std::string usage_text() {
  return R"(Usage: quillon-mkdisc [OPTION]... FOLDER OUT.cue
Makes a game disc from the files of FOLDER: the CUE sheet OUT.cue with the
image OUT.bin beside it (MODE1/2352 sectors, an ISO 9660 file system and the
UDF recognition sequence, as the open demo's disc), or with --zip the package
OUT.zip holding both.

  --zip            write OUT.zip, holding OUT.cue and OUT.bin, instead; the
                   disc's name may then also be given as OUT.zip
  --symbols FILE   write each file's first sector (LBA) and size in bytes to
                   FILE as assembler symbols, two lines a file:
                     .equ FILE_DATA_LEVEL1_DAT_SECTOR, 25
                     .equ FILE_DATA_LEVEL1_DAT_SIZE, 4096
  --volume NAME    the disc's volume name: 1 to 32 of A-Z, 0-9 and _
                   (default: OUT in upper case, other characters as _)
  -h, --help       show this help
  --version        show the version of quillon-mkdisc

The files of FOLDER go in the disc's root directory, the files of each of its
folders in a directory of the same name; a folder within a folder is refused.
Names go on the disc as they are: a file is NAME or NAME.EXT and a folder NAME,
of A-Z, 0-9 and _ only, with at most 30 characters in a file's NAME and EXT
and 31 in a folder's name (ISO 9660 level 2). The files lie on the disc in
ISO 9660 order: the root's files by name, then by extension, then each
folder's files the same way, the folders in the order of their names.
A file's symbols are FILE_, its path on the disc (DATA/LEVEL1.DAT) with every
character other than A-Z and 0-9 as _, then _SECTOR or _SIZE; two files whose
symbols would be the same are refused. A disc image holds at most
943,718,400 bytes.

Exit status: 0 on success, 1 when the folder or an output fails (nothing is
written then), 2 for a wrong command line.
)";
}

std::string version_text() {
  return std::string("quillon-mkdisc ") + kVersion + "\n";
}

}  // namespace quillon::mkdisc
