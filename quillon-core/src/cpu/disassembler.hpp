// Instructions as text, in the syntax quillon-as reads.
#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// The 32-bit instruction `word` found at `pc`: its text, or `.word 0x...`
// with the instruction in a comment where no text assembles back to it.
std::string disassemble32(std::uint32_t word, std::uint32_t pc);

// The 16-bit instruction `half` (bit 15 clear) found at `pc`, the same way
// with `.half`.
std::string disassemble16(std::uint16_t half, std::uint32_t pc);

}  // namespace quillon
