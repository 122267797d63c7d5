/*
 * Turns one source line into tokens and tokens into expression trees that can be evaluated.
 * tokenize() reads the characters, split_operands() cuts a token list at its outer commas, and
 * parse_expression() builds a tree of shared, constant nodes from a run of tokens. A label's value
 * is looked up only in Expr::evaluate(), so a tree can be built before its labels are known.
 * Mistakes travel back as a LineError with a column, and the first one ends the work.
 */
#include "as_syntax.hpp"

#include <cstdio>
#include <utility>

namespace quillon::as {
namespace {

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// 99 is above every radix used here (2, 10 and 16), so one comparison with the radix rejects both
// foreign characters and digits too large for the base.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// A character of a string or character literal, with its escape undone;
// `at` moves past it.
Expected<char, LineError> literal_char(std::string_view line, std::size_t& at) {
  const unsigned column = static_cast<unsigned>(at) + 1;
  if (line[at] != '\\') return line[at++];
  ++at;
  if (at >= line.size()) return LineError{column, "unfinished escape"};
  const char c = line[at++];
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case '0':
      return '\0';
    case '\\':
    case '\'':
    case '"':
      return c;
    case 'x': {
      int value = 0;
      int digits = 0;
      while (at < line.size() && digits < 2 && digit_value(line[at]) < 16) {
        value = value * 16 + digit_value(line[at++]);
        ++digits;
      }
      if (digits == 0) return LineError{column, "\\x needs hexadecimal digits"};
      return static_cast<char>(value);
    }
    default:
      return LineError{column, std::string("unknown escape \\") + c};
  }
}

// Takes the whole run of name characters first, so 12ab is one bad number and not 12 followed by a
// name. A leading 0 alone does not change the radix: 010 is ten.
Expected<Token, LineError> number_token(std::string_view line, std::size_t& at) {
  const std::size_t start = at;
  const unsigned column = static_cast<unsigned>(start) + 1;
  while (at < line.size() && is_name_char(line[at]))
    ++at;
  const std::string_view text = line.substr(start, at - start);
  int radix = 10;
  std::string_view digits = text;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    digits = text.substr(2);
  } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    radix = 2;
    digits = text.substr(2);
  }
  const auto bad = [&] { return LineError{column, "bad number \"" + std::string(text) + "\""}; };
  if (digits.empty()) return bad();
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int d = digit_value(c);
    if (d >= radix) return bad();
    // Tests before multiplying that value * radix + d stays within INT64_MAX. For radix 10 and
    // value 922337203685477580, the digit 7 passes and gives INT64_MAX, while 8 lowers the
    // quotient to 922337203685477579 and is refused.
    if (value > (static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(d)) /
                    static_cast<std::uint64_t>(radix)) {
      return LineError{column, "number \"" + std::string(text) + "\" is too large"};
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  return Token{TokenKind::number, std::string(text), static_cast<std::int64_t>(value), column};
}

}  // namespace

Expected<std::vector<Token>, LineError> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    const unsigned column = static_cast<unsigned>(at) + 1;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
    } else if (c == '#') {
      break;
    } else if (is_name_start(c)) {
      const std::size_t start = at;
      while (at < line.size() && is_name_char(line[at]))
        ++at;
      // One '!' directly after a name belongs to it; anywhere else outside a literal or comment it
      // is an unexpected character.
      if (at < line.size() && line[at] == '!') ++at;
      tokens.push_back({TokenKind::name, std::string(line.substr(start, at - start)), 0, column});
    } else if (is_digit(c)) {
      auto number = number_token(line, at);
      if (!number) return number.error();
      tokens.push_back(*std::move(number));
    } else if (c == '\'') {
      ++at;
      if (at >= line.size() || line[at] == '\'') {
        return LineError{column, "a character literal holds one character"};
      }
      auto value = literal_char(line, at);
      if (!value) return value.error();
      if (at >= line.size() || line[at] != '\'') {
        return LineError{column, "a character literal holds one character"};
      }
      ++at;
      // column - 1 is the index of the opening quote and `at` is past the closing one, so the text
      // keeps both quotes. The value goes through unsigned char, so '\xff' is 255 and not -1.
      tokens.push_back({TokenKind::number, std::string(line.substr(column - 1, at - column + 1)),
                        static_cast<unsigned char>(*value), column});
    } else if (c == '"') {
      ++at;
      std::string text;
      while (true) {
        if (at >= line.size()) return LineError{column, "unfinished string"};
        if (line[at] == '"') break;
        auto value = literal_char(line, at);
        if (!value) return value.error();
        text += *value;
      }
      ++at;
      tokens.push_back({TokenKind::string, std::move(text), 0, column});
    } else if ((c == '<' || c == '>' || c == '|') && at + 1 < line.size() && line[at + 1] == c) {
      // Doubled signs are tried before single ones, so || is one token and not two |. A single <
      // or > is not in the list below and is an error.
      tokens.push_back({TokenKind::punct, std::string(2, c), 0, column});
      at += 2;
    } else if (std::string_view(",:[]()+-*/&|~").find(c) != std::string_view::npos) {
      tokens.push_back({TokenKind::punct, std::string(1, c), 0, column});
      ++at;
    } else {
      return LineError{column, std::string("unexpected character '") + c + "'"};
    }
  }
  return tokens;
}

std::string hex32(std::uint32_t value) {
  char digits[11];
  std::snprintf(digits, sizeof digits, "0x%08x", value);
  return digits;
}

// ---- expressions --------------------------------------------------------------

struct Expr::Node {
  // A number uses `value`; a symbol and the operators use `text`. A unary node keeps its operand
  // in `left` and leaves `right` null.
  enum class Kind { number, symbol, unary, binary };
  Kind kind = Kind::number;
  std::int64_t value = 0;
  std::string text;  // the symbol, or the operator
  unsigned column = 0;
  std::shared_ptr<const Node> left;
  std::shared_ptr<const Node> right;
};

// Parentheses leave no node behind, so (name) counts as a bare symbol too, while name + 0 does
// not.
std::optional<std::string> Expr::symbol_name() const {
  if (root_->kind != Node::Kind::symbol) return std::nullopt;
  return root_->text;
}

namespace {

using NodePtr = std::shared_ptr<const Expr::Node>;

Expected<std::int64_t, LineError> evaluate_node(const Expr::Node& node, const Scope& scope,
                                                Reach reach) {
  using Kind = Expr::Node::Kind;
  switch (node.kind) {
    case Kind::number:
      return node.value;
    case Kind::symbol: {
      // A name missing from the chosen table is searched in scope.later under any reach, which
      // tells a label whose value is not available here from one that is undefined. The later
      // value itself is given out for Reach::anywhere alone.
      const SymbolTable& table = reach == Reach::constant ? scope.constants : scope.earlier;
      if (const auto found = table.find(node.text); found != table.end()) return found->second;
      const auto later = scope.later.find(node.text);
      if (later == scope.later.end()) {
        return LineError{node.column, "undefined label \"" + node.text + "\""};
      }
      if (reach != Reach::anywhere) {
        return LineError{node.column, "value not known here: \"" + node.text + "\""};
      }
      return later->second;
    }
    case Kind::unary: {
      auto operand = evaluate_node(*node.left, scope, reach);
      if (!operand) return operand;
      // Negation in unsigned arithmetic wraps for INT64_MIN, where the signed form would be
      // undefined. A unary + falls through to the plain value.
      const auto bits = static_cast<std::uint64_t>(*operand);
      if (node.text == "-") return static_cast<std::int64_t>(0 - bits);
      if (node.text == "~") return static_cast<std::int64_t>(~bits);
      return *operand;
    }
    case Kind::binary:
      break;
  }
  auto left = evaluate_node(*node.left, scope, reach);
  if (!left) return left;
  auto right = evaluate_node(*node.right, scope, reach);
  if (!right) return right;
  const std::int64_t a = *left;
  const std::int64_t b = *right;
  // Sums, differences and products are computed unsigned, so an overflow wraps modulo 2^64 instead
  // of being undefined.
  const auto ua = static_cast<std::uint64_t>(a);
  const auto ub = static_cast<std::uint64_t>(b);
  const char op = node.text[0];
  switch (op) {
    case '+':
      return static_cast<std::int64_t>(ua + ub);
    case '-':
      return static_cast<std::int64_t>(ua - ub);
    case '*':
      return static_cast<std::int64_t>(ua * ub);
    case '/':
      if (b == 0) return LineError{node.column, "division by zero"};
      // The true quotient, 2^63, does not fit in the signed type, and the division would be
      // undefined; `a` is the wrapped result.
      if (a == INT64_MIN && b == -1) return a;
      return a / b;
    case '&':
      return static_cast<std::int64_t>(ua & ub);
    case '|':
      return static_cast<std::int64_t>(ua | ub);
    default:
      break;
  }
  // Only << and >> get this far. Shifting a 64-bit value by 64 or more, or by a negative count, is
  // undefined.
  if (b < 0 || b > 63) {
    return LineError{node.column, "bad shift count: " + std::to_string(b) + " (0..63)"};
  }
  if (op == '<') return static_cast<std::int64_t>(ua << b);
  return a >> b;
}

// Binding strength of the binary operators, loosest first, as in C.
int precedence(std::string_view op) {
  if (op == "|") return 1;
  if (op == "&") return 2;
  if (op == "<<" || op == ">>") return 3;
  if (op == "+" || op == "-") return 4;
  if (op == "*" || op == "/") return 5;
  // Below each level the parser asks for, so such a token ends the run of operators.
  return 0;
}

class Parser {
 public:
  explicit Parser(std::span<const Token> tokens) : tokens_(tokens) {}

  Expected<NodePtr, LineError> whole() {
    // Column 0, as there is no token to point at. primary() relies on this check when it calls
    // tokens_.back().
    if (tokens_.empty()) return LineError{0, "missing value"};
    auto root = binary(1);
    if (!root) return root;
    if (at_ < tokens_.size()) {
      return LineError{tokens_[at_].column, "unexpected \"" + tokens_[at_].text + "\""};
    }
    return root;
  }

 private:
  // Reads operators of one strength, with operands from the next tighter level. In 1 + 2 * 3,
  // level 4 takes 1, sees + and asks level 5 for the right side, which returns 2 * 3. The loop
  // groups equal operators to the left: 10 - 4 - 3 becomes (10 - 4) - 3, which is 3.
  Expected<NodePtr, LineError> binary(int level) {
    if (level > 5) return primary();
    auto first = binary(level + 1);
    if (!first) return first;
    NodePtr left = *std::move(first);
    while (at_ < tokens_.size() && tokens_[at_].kind == TokenKind::punct &&
           precedence(tokens_[at_].text) == level) {
      const Token& op = tokens_[at_++];
      auto right = binary(level + 1);
      if (!right) return right;
      auto node = std::make_shared<Expr::Node>();
      node->kind = Expr::Node::Kind::binary;
      node->text = op.text;
      node->column = op.column;
      node->left = std::move(left);
      node->right = *std::move(right);
      left = std::move(node);
    }
    return left;
  }

  Expected<NodePtr, LineError> primary() {
    if (at_ >= tokens_.size()) {
      const unsigned column =
          tokens_.back().column + static_cast<unsigned>(tokens_.back().text.size());
      return LineError{column, "missing value"};
    }
    const Token& token = tokens_[at_++];
    auto node = std::make_shared<Expr::Node>();
    node->column = token.column;
    if (token.kind == TokenKind::number) {
      node->value = token.value;
      return NodePtr(std::move(node));
    }
    if (token.kind == TokenKind::name) {
      node->kind = Expr::Node::Kind::symbol;
      node->text = token.text;
      return NodePtr(std::move(node));
    }
    if (token.kind == TokenKind::punct &&
        (token.text == "-" || token.text == "~" || token.text == "+")) {
      // Calls itself rather than binary(), so a sign binds tighter than the binary operators: -2 *
      // 3 is (-2) * 3.
      auto operand = primary();
      if (!operand) return operand;
      node->kind = Expr::Node::Kind::unary;
      node->text = token.text;
      node->left = *std::move(operand);
      return NodePtr(std::move(node));
    }
    if (token.kind == TokenKind::punct && token.text == "(") {
      auto inner = binary(1);
      if (!inner) return inner;
      if (at_ >= tokens_.size() || tokens_[at_].text != ")") {
        return LineError{token.column, "unclosed \"(\""};
      }
      ++at_;
      return inner;
    }
    return LineError{token.column, "unexpected \"" + token.text + "\""};
  }

  std::span<const Token> tokens_;
  std::size_t at_ = 0;
};

}  // namespace

Expected<std::int64_t, LineError> Expr::evaluate(const Scope& scope, Reach reach) const {
  return evaluate_node(*root_, scope, reach);
}

Expected<Expr, LineError> parse_expression(std::span<const Token> tokens) {
  Parser parser(tokens);
  auto root = parser.whole();
  if (!root) return root.error();
  return Expr(*std::move(root));
}

// The spans returned point into the caller's tokens, which must outlive them. Only commas outside
// brackets cut, so r3, [r4, 8] gives two operands. No tokens at all give an empty list, not an
// error.
Expected<std::vector<std::span<const Token>>, LineError> split_operands(
    std::span<const Token> tokens, unsigned end_column) {
  std::vector<std::span<const Token>> operands;
  if (tokens.empty()) return operands;
  std::vector<const Token*> open;  // the brackets and parentheses not yet closed
  std::size_t start = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind != TokenKind::punct) continue;
    if (token.text == "(" || token.text == "[") open.push_back(&token);
    if (token.text == ")" || token.text == "]") {
      const char* opener = token.text == ")" ? "(" : "[";
      if (open.empty() || open.back()->text != opener) {
        return LineError{token.column, "unmatched \"" + token.text + "\""};
      }
      open.pop_back();
    }
    if (token.text == "," && open.empty()) {
      // An empty piece here means two commas in a row or one at the very start; a trailing comma
      // shows up after the loop, when `start` has reached the end.
      if (i == start) return LineError{token.column, "missing operand"};
      operands.push_back(tokens.subspan(start, i - start));
      start = i + 1;
    }
  }
  if (!open.empty())
    return LineError{open.back()->column, "unclosed \"" + open.back()->text + "\""};
  if (start == tokens.size()) return LineError{end_column, "missing operand"};
  operands.push_back(tokens.subspan(start));
  return operands;
}

}  // namespace quillon::as
