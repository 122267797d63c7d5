// quillon-as's work: S+core 7 assembly text made into a raw little-endian
// image, with a listing and the labels' addresses. The syntax is the one
// docs/assembly.md describes and the disassembler writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace quillon::as {

// The BIOS's first byte, where the CPU starts.
inline constexpr std::uint32_t kDefaultBase = 0x9F000000;

// Beyond any memory of the console: a mistaken .space, .org or --pad stops
// here rather than filling the disk.
inline constexpr std::uint64_t kMaxImageBytes = 0x4000000;

// One mistake in the source, at a line and column (both 1-based) of a file.
struct Diagnostic {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::string message;
};

// "file:line:column: message".
std::string format_diagnostic(const Diagnostic& diagnostic);

struct Label {
  std::string name;
  std::uint32_t address = 0;
};

struct Assembly {
  std::vector<std::uint8_t> image;  // from the base to the last byte placed
  std::vector<Label> labels;        // in the order they are defined
  // One line for each source line: its address, the bytes it placed (eight
  // a line, further lines for more) and its text.
  std::string listing;
};

// Every mistake of the source, in the order of its lines.
using Diagnostics = std::vector<Diagnostic>;

// Assembles the file at `source`. `.include` and `.incbin` names are
// relative to the file that holds them; a name not found there is looked for
// in `include_dirs`, in order (where a build puts generated files such as a
// disc's symbols).
Expected<Assembly, Diagnostics> assemble_file(
    const std::filesystem::path& source, std::uint32_t base = kDefaultBase,
    const std::vector<std::filesystem::path>& include_dirs = {});

// Assembles `text` as if it were the file `name`.
Expected<Assembly, Diagnostics> assemble_text(
    std::string_view text, const std::filesystem::path& name, std::uint32_t base = kDefaultBase,
    const std::vector<std::filesystem::path>& include_dirs = {});

// One ".equ NAME, 0xADDRESS" line for each label, by address and then by
// name: the form quillon-mkdisc --symbols writes, which sources can include.
std::string symbols_text(const Assembly& assembly);

}  // namespace quillon::as
