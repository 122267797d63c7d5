// The instructions of the S+core 7 as text: mnemonics, operands and their
// encodings through the project's one encoder (score7_encode.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "as_syntax.hpp"

namespace quillon::as {

// The width of the instruction named `mnemonic`: 4 for the 32-bit forms (and
// `li`, made of them), 2 for the 16-bit forms; nothing for an unknown one.
std::optional<unsigned> instruction_width(std::string_view mnemonic);

// Whether `name` is a register's name (r0-r31, cr0-cr31, sr0-sr2), which a
// label cannot take.
bool is_register_name(std::string_view name);

// An instruction's bytes. With a mistake the bytes are zeros of the size the
// instruction takes, so the addresses after it stay where they belong.
struct Encoded {
  std::vector<std::uint8_t> bytes;
  std::optional<LineError> error;
};

// The instruction `mnemonic` with its `operands` (each a span of tokens,
// commas removed) placed at `address`.
Encoded assemble_instruction(const Token& mnemonic,
                             std::span<const std::span<const Token>> operands,
                             std::uint32_t address, const Scope& scope);

// The conditional pair `.tpair A || B` from the tokens after `.tpair`, at
// the word `address`: A runs when T is set, B when it is clear.
Encoded assemble_pair(std::span<const Token> tokens, unsigned end_column, std::uint32_t address,
                      const Scope& scope);

}  // namespace quillon::as
