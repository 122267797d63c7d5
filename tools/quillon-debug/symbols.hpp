// Symbol files as quillon-as and quillon-mkdisc --symbols write them: one
// `.equ NAME, 0xVALUE` a line. Blank lines and text after ';' or '#' are
// ignored.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::debug {

class Symbols {
 public:
  // Parses a file's text; on failure returns the reason with its line.
  std::string parse(std::string_view text);

  std::optional<std::uint32_t> find(std::string_view name) const;
  // The name of a symbol whose value is `address`, if any (the first by name).
  std::optional<std::string> name_of(std::uint32_t address) const;

 private:
  std::map<std::string, std::uint32_t, std::less<>> values_;
  std::map<std::uint32_t, std::string> names_;
};

// The parts one after the other: messages are built this way rather than
// with operator+, whose inserts GCC 12 warns of at -O3.
std::string concat(std::initializer_list<std::string_view> parts);

// `text` in single quotes.
std::string quoted(std::string_view text);

// A number as the assembler writes it (decimal, 0x hexadecimal or 0b
// binary), the whole text: an address or a value, or a count.
std::optional<std::uint32_t> parse_number(std::string_view text);
std::optional<std::uint64_t> parse_count(std::string_view text);

// An address: a number, or a symbol from `symbols`.
std::optional<std::uint32_t> parse_address(std::string_view text, const Symbols& symbols);

}  // namespace quillon::debug
