/*
 * Reads symbol files into two maps, one from name to value and one from value to name, so that the
 * debugger can look up either way. Symbols::parse builds its result aside and installs it at the
 * end, so a failed parse leaves the symbols loaded before it untouched. parse_address tries the
 * text as a number first and falls back to the names.
 */
#include "symbols.hpp"

#include <cctype>

#include "command_line.hpp"

namespace quillon::debug {
namespace {

std::string_view trim(std::string_view text) {
  // std::isspace is undefined for negative values, so bytes from 0x80 up must pass through
  // unsigned char.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_name(std::string_view text) {
  // With no leading digit allowed, a name cannot look like a number such as 0x10, which
  // parse_address would take first.
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '$') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts)
    text += part;
  return text;
}

std::string quoted(std::string_view text) {
  return concat({"'", text, "'"});
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  return cli::parse_number(text);
}

std::optional<std::uint32_t> parse_number(std::string_view text) {
  const std::optional<std::uint64_t> value = cli::parse_number(text, 0xFFFFFFFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> parse_address(std::string_view text, const Symbols& symbols) {
  if (const std::optional<std::uint32_t> number = parse_number(text)) return number;
  return symbols.find(text);
}

std::string Symbols::parse(std::string_view text) {
  std::map<std::string, std::uint32_t, std::less<>> values;
  unsigned line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline: end is then npos, the line is all that remains, and
    // removing the whole text ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = trim(line.substr(0, line.find_first_of(";#")));
    if (line.empty()) continue;
    const std::string where = concat({"line ", std::to_string(line_number), ": "});
    constexpr std::string_view kEqu = ".equ";
    // The size test guards the index that follows it. Both ".equ" alone and ".equX, 1" are refused
    // here.
    if (!line.starts_with(kEqu) || line.size() == kEqu.size() ||
        !std::isspace(static_cast<unsigned char>(line[kEqu.size()]))) {
      return concat({where, "expected '.equ NAME, VALUE'"});
    }
    line.remove_prefix(kEqu.size());
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return concat({where, "expected '.equ NAME, VALUE'"});
    const std::string_view name = trim(line.substr(0, comma));
    if (!is_name(name)) return concat({where, quoted(name), " is not a symbol name"});
    const std::optional<std::uint32_t> value = parse_number(trim(line.substr(comma + 1)));
    if (!value) return concat({where, "the value is not a 32-bit number"});
    if (!values.emplace(name, *value).second) {
      return concat({where, quoted(name), " is defined twice"});
    }
  }
  values_ = std::move(values);
  // values_ runs in name order and emplace leaves an existing key alone, so if A and B are both
  // 0x100, that address is named A.
  names_.clear();
  for (const auto& [name, value] : values_)
    names_.emplace(value, name);
  return {};
}

std::optional<std::uint32_t> Symbols::find(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Symbols::name_of(std::uint32_t address) const {
  const auto found = names_.find(address);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quillon::debug
