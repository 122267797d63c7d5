// Instructions as text, in the syntax quillon-as reads (docs/assembly.md).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quillon {

// The 32-bit instruction `word` found at `pc`: its text, or `.word 0x...`
// with the instruction in a comment where no text assembles back to it.
// A word whose length bits make it a conditional pair prints as `.tpair`.
std::string disassemble32(std::uint32_t word, std::uint32_t pc);

// The 16-bit instruction `half` (bit 15 clear) found at `pc`, the same way
// with `.half`.
std::string disassemble16(std::uint16_t half, std::uint32_t pc);

// Names a branch or jump target: a label, or an empty string for the
// target's plain address.
using TargetNamer = std::function<std::string(std::uint32_t target)>;

// As above, with branch and jump targets named by `name`.
std::string disassemble32(std::uint32_t word, std::uint32_t pc, const TargetNamer& name);
std::string disassemble16(std::uint16_t half, std::uint32_t pc, const TargetNamer& name);

}  // namespace quillon
