#include "cpu/disassembler.hpp"

#include <cstdio>

namespace quillon {

std::string disassemble32(std::uint32_t word, std::uint32_t) {
  char text[32];
  std::snprintf(text, sizeof text, ".word 0x%08x", word);
  return text;
}

std::string disassemble16(std::uint16_t half, std::uint32_t) {
  char text[32];
  std::snprintf(text, sizeof text, ".half 0x%04x", half);
  return text;
}

}  // namespace quillon
