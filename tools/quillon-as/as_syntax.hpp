// The words of a source line and the expressions built from them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace quillon::as {

// A mistake found at a column (1-based) of the line being read.
struct LineError {
  unsigned column = 0;
  std::string message;
};

enum class TokenKind {
  name,    // a label, symbol, mnemonic, directive or register: may hold '.' and end in '!'
  number,  // decimal, 0x hexadecimal, 0b binary, or a character literal
  string,  // "text" with its escapes undone
  punct,   // one of , : [ ] ( ) + - * / << >> & | ~
};

struct Token {
  TokenKind kind = TokenKind::punct;
  std::string text;  // the name, the punctuation, or the string's bytes
  std::int64_t value = 0;
  unsigned column = 0;
};

// The tokens of one line, up to its comment, or the first mistake.
Expected<std::vector<Token>, LineError> tokenize(std::string_view line);

// The symbols an expression may name: labels and .equ values.
using SymbolTable = std::map<std::string, std::int64_t, std::less<>>;

// What an expression may count on where it stands.
struct Scope {
  const SymbolTable& earlier;    // the symbols of the lines before
  const SymbolTable& later;      // every symbol of the source, as the last pass left them
  const SymbolTable& constants;  // the .equ names of the lines before
};

// Which symbols an evaluation may use.
enum class Reach {
  anywhere,  // a symbol may be defined before or after
  here,      // only symbols of the lines before ("value not known here")
  constant,  // only .equ names of the lines before, no label
};

// A parsed expression. Arithmetic is on 64 bits and wraps.
class Expr {
 public:
  struct Node;
  explicit Expr(std::shared_ptr<const Node> root) : root_(std::move(root)) {}

  // The value, or the first undefined symbol or other mistake.
  Expected<std::int64_t, LineError> evaluate(const Scope& scope,
                                             Reach reach = Reach::anywhere) const;
  // A bare symbol name, when the expression is nothing else.
  std::optional<std::string> symbol_name() const;

 private:
  std::shared_ptr<const Node> root_;
};

// Parses the whole of `tokens` as one expression.
Expected<Expr, LineError> parse_expression(std::span<const Token> tokens);

// The tokens of a line's operands, split at the commas outside brackets and
// parentheses. An empty list gives no operands.
Expected<std::vector<std::span<const Token>>, LineError> split_operands(
    std::span<const Token> tokens, unsigned end_column);

// "0x9f000000": eight lowercase hexadecimal digits.
std::string hex32(std::uint32_t value);

}  // namespace quillon::as
