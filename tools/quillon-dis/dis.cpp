/*
 * Disassembles an image in two passes over the same bytes. lay_out collects the offsets where
 * output lines start and the targets of branches; disassemble_image then prints the lines and puts
 * a label wherever an offset is in both sets. Both passes must split the image into lines the same
 * way, or a branch could name a label that is not printed. run checks the size and address range
 * first, because the passes index the image on the strength of those checks.
 */
#include "dis.hpp"

#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

#include "command_line.hpp"
#include "cpu/decode.hpp"
#include "cpu/disassembler.hpp"

namespace quillon::dis {
namespace {

// A run of zero words this long or longer prints as `.space`.
constexpr std::size_t kMinZeroRunWords = 8;

std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::uint32_t word_at(std::span<const std::uint8_t> image, std::size_t offset) {
  // Little-endian: the bytes 78 56 34 12 give 0x12345678. The caller makes sure that four bytes
  // remain at the offset.
  return std::uint32_t{image[offset]} | (std::uint32_t{image[offset + 1]} << 8) |
         (std::uint32_t{image[offset + 2]} << 16) | (std::uint32_t{image[offset + 3]} << 24);
}

std::uint16_t half_at(std::span<const std::uint8_t> image, std::size_t offset) {
  return static_cast<std::uint16_t>(image[offset] | (image[offset + 1] << 8));
}

bool two_halves(std::uint32_t word) {
  // With bits 31 and 15 both clear, the word is two separate 16-bit instructions on two lines. Any
  // other mix prints as one line.
  return (word & 0x80008000u) == 0;
}

// Where the output's lines start, and the targets of every branch and jump
// (a line start or not), both as image offsets.
struct Layout {
  std::set<std::uint64_t> line_starts;
  std::set<std::uint64_t> targets;
};

Layout lay_out(std::span<const std::uint8_t> image, std::uint32_t base) {
  Layout layout;
  const auto note_target = [&](const Instruction& in, std::uint32_t pc) {
    if (const auto to = branch_target(in, pc)) {
      // A target below the base wraps to a huge 64-bit offset, which no line start can equal, so
      // it never gets a label.
      layout.targets.insert(std::uint64_t{*to} - base);
    }
  };
  std::size_t offset = 0;
  for (; offset + 4 <= image.size(); offset += 4) {
    const std::uint32_t word = word_at(image, offset);
    const auto pc = static_cast<std::uint32_t>(base + offset);
    layout.line_starts.insert(offset);
    switch (word & 0x80008000u) {
      case 0x80008000u:
        note_target(decode32(word), pc);
        break;
      case 0x80000000u:  // a conditional pair: both halves reckon from the word
        note_target(decode16(static_cast<std::uint16_t>(word)), pc);
        note_target(decode16(static_cast<std::uint16_t>(word >> 16)), pc);
        break;
      case 0:
        layout.line_starts.insert(offset + 2);
        note_target(decode16(static_cast<std::uint16_t>(word)), pc);
        note_target(decode16(static_cast<std::uint16_t>(word >> 16)), pc + 2);
        break;
      default:
        // Bit 15 set without bit 31: the word still has its one line start, but no target is taken
        // from it.
        break;
    }
  }
  // A halfword left at the end, as in an image of 6 bytes, is decoded alone.
  if (offset < image.size()) {
    layout.line_starts.insert(offset);
    note_target(decode16(half_at(image, offset)), static_cast<std::uint32_t>(base + offset));
  }
  return layout;
}

Expected<std::vector<std::uint8_t>, DisError> read_image(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return DisError{"cannot read " + path};
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  // fread returns 0 both at the end and on an error. ferror tells them apart, and must be asked
  // before the file is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return DisError{"cannot read " + path};
  return bytes;
}

}  // namespace

std::string disassemble_image(std::span<const std::uint8_t> image, std::uint32_t base) {
  const Layout layout = lay_out(image, base);
  const auto labelled = [&](std::uint64_t offset) {
    return layout.targets.count(offset) != 0 && layout.line_starts.count(offset) != 0;
  };
  const TargetNamer name = [&](std::uint32_t target) {
    const std::uint64_t offset = std::uint64_t{target} - base;
    // The name is empty when the target has no label, as for a branch into the middle of a 32-bit
    // instruction.
    return target >= base && labelled(offset) ? "L_" + hex8(target) : std::string{};
  };

  std::string out = "# quillon-dis: " + std::to_string(image.size()) + " bytes at 0x" + hex8(base) +
                    "; assemble with --base 0x" + hex8(base) + "\n";
  out += ".org 0x" + hex8(base) + "\n";
  const auto line = [&](std::uint64_t offset, const std::string& text) {
    if (labelled(offset)) out += "L_" + hex8(static_cast<std::uint32_t>(base + offset)) + ":\n";
    out += "    " + text + "\n";
  };

  std::size_t offset = 0;
  while (offset + 4 <= image.size()) {
    const std::uint32_t word = word_at(image, offset);
    const auto pc = static_cast<std::uint32_t>(base + offset);
    if (word == 0) {
      // A label may open a run of zeros, not fall inside it.
      std::size_t end = offset;
      // A zero word is two lines when printed as code, so its second half is tested as well: a
      // label there would vanish inside the .space. If the first word's own second half is
      // labelled, the run has no length and the word prints as code.
      while (end + 4 <= image.size() && word_at(image, end) == 0 &&
             (end == offset || !labelled(end)) && !labelled(end + 2)) {
        end += 4;
      }
      // Ten zero words become ".space 40"; seven stay as fourteen instruction lines.
      if ((end - offset) / 4 >= kMinZeroRunWords) {
        line(offset, ".space " + std::to_string(end - offset));
        offset = end;
        continue;
      }
    }
    if (two_halves(word)) {
      line(offset, disassemble16(static_cast<std::uint16_t>(word), pc, name));
      line(offset + 2, disassemble16(static_cast<std::uint16_t>(word >> 16), pc + 2, name));
    } else {
      line(offset, disassemble32(word, pc, name));
    }
    offset += 4;
  }
  if (offset < image.size()) {
    line(offset,
         disassemble16(half_at(image, offset), static_cast<std::uint32_t>(base + offset), name));
  }
  return out;
}

Expected<std::string, DisError> run(const std::vector<std::string>& arguments) {
  std::optional<std::string> path;
  std::uint32_t base = kDefaultBase;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string value;
    if (argument == "--base") {
      if (i + 1 == arguments.size()) return DisError{"--base needs a value"};
      value = arguments[++i];
    } else if (argument.rfind("--base=", 0) == 0) {
      value = argument.substr(7);
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A lone "-" is too short for this branch and is taken as a file name.
      return DisError{"unknown option " + argument};
    } else if (path) {
      return DisError{"one image only, not also " + argument};
    } else {
      path = argument;
      continue;
    }
    const auto number = cli::parse_number(value, 0xFFFFFFFF);
    // The image is read in words from its start, so a multiple of 4 keeps those words aligned in
    // memory too.
    if (!number || *number % 4 != 0) return DisError{"bad base " + value};
    base = static_cast<std::uint32_t>(*number);
  }
  if (!path) return DisError{"usage: quillon-dis IMAGE [--base ADDR]"};

  const auto image = read_image(*path);
  if (!image) return image.error();
  if (image->size() % 2 != 0) {
    return DisError{"image size " + std::to_string(image->size()) + " is not a multiple of 2"};
  }
  // Added in 64 bits, so the sum cannot wrap. From 0xFFFFFFF0, 16 bytes reach exactly 0x100000000
  // and pass, while 18 do not.
  if (std::uint64_t{base} + image->size() > 0x100000000u) {
    return DisError{"image runs past 0xffffffff"};
  }
  return disassemble_image(*image, base);
}

}  // namespace quillon::dis
