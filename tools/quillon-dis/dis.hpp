// quillon-dis's work: a raw image of S+core 7 code as assembler text that
// quillon-as turns back into the same bytes (docs/assembly.md).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace quillon::dis {

// Why nothing was disassembled: one line.
struct DisError {
  std::string message;
};

inline constexpr std::uint32_t kDefaultBase = 0x9F000000;

// The text of `image` loaded at `base`. The image holds whole halfwords and
// ends at or below 0xffffffff.
std::string disassemble_image(std::span<const std::uint8_t> image, std::uint32_t base);

// The whole command: `arguments` are those after the program's name
// (IMAGE [--base ADDR]). The text for standard output, or the message.
Expected<std::string, DisError> run(const std::vector<std::string>& arguments);

}  // namespace quillon::dis
