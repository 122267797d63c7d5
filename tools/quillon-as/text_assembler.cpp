/*
 * Source text becomes statements first and bytes afterwards. The reading stage splits the lines,
 * pulls in .include and .incbin files and keeps its mistakes beside the statements. Two passes
 * then run over that one list, the second with the symbols the first ended with, so a value may
 * name a label defined further down. Both must place items alike, so sizes come from what is known
 * at that point, and a value that fails still takes up its bytes. Labels wait until the next item
 * has settled its address. Mistakes are collected, and a single one withholds the image.
 */
#include "text_assembler.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "as_instructions.hpp"
#include "as_syntax.hpp"

namespace quillon::as {
namespace {

namespace fs = std::filesystem;

// Half-open: `end` is not part of it. Operands use it for token indices, Pass::placed for offsets
// into the image.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// One source line, read and split once.
struct Statement {
  // Index into Loader::files.
  std::size_t file = 0;
  unsigned line = 0;
  std::string text;
  std::vector<Token> tokens;
  std::vector<std::size_t> labels;       // indices of the label names in `tokens`
  std::optional<std::size_t> operation;  // index of the mnemonic or directive
  // Token indices rather than spans, so they still hold when the statement is copied or moved.
  std::vector<Range> operands;
  std::vector<std::uint8_t> included;  // the bytes of .incbin
  std::vector<LineError> errors;       // found while reading

  // Points into this statement's own `tokens` and must not outlive them. `i` is not checked;
  // callers look at operands.size() first.
  std::span<const Token> operand(std::size_t i) const {
    return std::span<const Token>(tokens).subspan(operands[i].begin,
                                                  operands[i].end - operands[i].begin);
  }
  // The 1-based column just past the last character: 4 for the line "nop".
  unsigned end_column() const { return static_cast<unsigned>(text.size()) + 1; }
};

bool starts_with_dot(std::string_view name) {
  return !name.empty() && name.front() == '.';
}

std::string error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Why a file could not be read.
struct ReadFailure {
  std::string reason;
};

// A source or included file, which no image could hold more of than
// kMaxImageBytes; a device or a pipe would never end.
Expected<std::string, ReadFailure> read_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // The kind of file is settled before opening it. A missing path passes these tests and is
  // reported by the failed open below.
  if (fs::is_directory(status)) return ReadFailure{error_text(EISDIR)};
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return ReadFailure{"not a regular file"};
  }
  if (fs::exists(status) && fs::file_size(path, ec) > kMaxImageBytes) {
    return ReadFailure{"larger than " + std::to_string(kMaxImageBytes) + " bytes"};
  }
  // Cleared so that a reason left by an earlier call is not reported. If the failed open sets
  // none, the file counts as missing.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadFailure{error_text(errno != 0 ? errno : ENOENT)};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return ReadFailure{error_text(EIO)};
  return bytes;
}

// Reads the sources into statements, following .include and reading the
// files of .incbin.
class Loader {
 public:
  explicit Loader(const std::vector<fs::path>& include_dirs) : include_dirs_(include_dirs) {}

  std::vector<std::string> files;
  std::vector<Statement> statements;

  // Recursive through read_line and follow: the lines of an .include are appended right after its
  // own statement, before the including file goes on, so `statements` is in assembly order. `path`
  // serves to open files and resolve names, `display` is what messages show.
  void load(const fs::path& path, const std::string& display, std::string_view text) {
    std::error_code ec;
    // The canonical form lets two spellings of one file, such as a.s and ./a.s, compare equal in
    // the loop test of follow().
    open_.push_back(fs::weakly_canonical(fs::absolute(path, ec), ec));
    const std::size_t file = files.size();
    files.push_back(display);
    unsigned line_number = 0;
    std::size_t at = 0;
    // A newline ends a line and does not start one, so two lines that both end in a newline give
    // two statements, not three. Blank lines become statements too, which keeps the listing in
    // step with the source.
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      read_line(file, path, ++line_number, text.substr(at, end - at));
      at = end + 1;
    }
    open_.pop_back();
  }

 private:
  void read_line(std::size_t file, const fs::path& path, unsigned line_number,
                 std::string_view line) {
    Statement statement;
    statement.file = file;
    statement.line = line_number;
    statement.text = std::string(line);
    // With CR LF line ends the CR would otherwise reach the tokenizer and the listing.
    if (!statement.text.empty() && statement.text.back() == '\r') statement.text.pop_back();
    parse(statement);
    statements.push_back(std::move(statement));
    Statement& placed = statements.back();
    // A statement with mistakes is not followed, as its operands may not have been split.
    if (!placed.operation || !placed.errors.empty()) return;
    const std::string& name = placed.tokens[*placed.operation].text;
    if (name == ".include" || name == ".incbin") follow(statements.size() - 1, path, name);
  }

  // Stops at the first mistake but keeps the parts found before it: labels survive a bad operand,
  // and a pass still gives them an address for other lines to name.
  void parse(Statement& statement) {
    auto tokens = tokenize(statement.text);
    if (!tokens) {
      statement.errors.push_back(tokens.error());
      return;
    }
    statement.tokens = *std::move(tokens);
    const std::vector<Token>& t = statement.tokens;
    std::size_t i = 0;
    // In "a: b: nop" the labels are tokens 0 and 2 and the operation is token 4. A name with no
    // colon behind it ends the loop and becomes the operation.
    while (i + 1 < t.size() && t[i].kind == TokenKind::name && t[i + 1].text == ":" &&
           t[i + 1].kind == TokenKind::punct) {
      statement.labels.push_back(i);
      i += 2;
    }
    if (i == t.size()) return;
    if (t[i].kind != TokenKind::name) {
      statement.errors.push_back(
          {t[i].column,
           "expected a label, an instruction or a directive, not \"" + t[i].text + "\""});
      return;
    }
    statement.operation = i;
    auto operands =
        split_operands(std::span<const Token>(t).subspan(i + 1), statement.end_column());
    if (!operands) {
      statement.errors.push_back(operands.error());
      return;
    }
    for (const std::span<const Token> operand : *operands) {
      // The operand spans lie within `t`, so the distance from its first token is the operand's
      // index.
      const auto begin = static_cast<std::size_t>(operand.data() - t.data());
      statement.operands.push_back({begin, begin + operand.size()});
    }
  }

  // Takes an index because loading an .include grows `statements`, which can move its elements.
  void follow(std::size_t index, const fs::path& path, const std::string& directive) {
    Statement& statement = statements[index];
    const Token& op = statement.tokens[*statement.operation];
    if (statement.operands.size() != 1 || statement.operand(0).size() != 1 ||
        statement.operand(0)[0].kind != TokenKind::string) {
      statement.errors.push_back({op.column, directive + " takes one file name in quotes"});
      return;
    }
    const Token& name_token = statement.operand(0)[0];
    if (name_token.text.empty()) {
      statement.errors.push_back({name_token.column, directive + " takes a file name"});
      return;
    }
    // `target` is opened, `display` is shown. Both start from the directory of the including file:
    // from src/main.s, the name ../inc/a.inc is shown as inc/a.inc.
    fs::path target = path.parent_path() / name_token.text;
    std::string display =
        (fs::path(files[statement.file]).parent_path() / name_token.text).lexically_normal();
    std::error_code ec;
    // The search ends as soon as the target exists. If no directory has the file, both paths still
    // name the place beside the including file, and the failed read reports that one.
    for (auto dir = include_dirs_.begin(); dir != include_dirs_.end() && !fs::exists(target, ec);
         ++dir) {
      if (fs::exists(*dir / name_token.text, ec)) {
        target = *dir / name_token.text;
        display = target.lexically_normal();
      }
    }
    auto contents = read_file(target);
    if (!contents) {
      statement.errors.push_back(
          {name_token.column, "cannot read \"" + display + "\": " + contents.error().reason});
      return;
    }
    if (directive == ".incbin") {
      // Kept in the statement, so both passes place the same bytes without reading the file again.
      statement.included.assign(contents->begin(), contents->end());
      return;
    }
    const fs::path canonical = fs::weakly_canonical(fs::absolute(target, ec), ec);
    // Files already finished have left `open_`, so including one file twice in a row is no loop.
    if (std::find(open_.begin(), open_.end(), canonical) != open_.end()) {
      statement.errors.push_back(
          {name_token.column, ".include loop: \"" + display + "\" is already being read"});
      return;
    }
    const std::string source = *std::move(contents);
    // Must come last: the call appends to `statements` and can leave the reference `statement`
    // dangling.
    load(target, display, source);
  }

  const std::vector<fs::path>& include_dirs_;
  std::vector<fs::path> open_;  // the files being read, outermost first
};

// The names defined twice or that cannot be names, found once before the
// passes.
void check_definitions(std::vector<Statement>& statements, const std::vector<std::string>& files) {
  std::map<std::string, std::pair<std::size_t, unsigned>, std::less<>> defined;
  const auto define = [&](Statement& statement, const Token& name) {
    if (is_register_name(name.text) || name.text.back() == '!') {
      statement.errors.push_back({name.column, "\"" + name.text + "\" cannot be a symbol"});
      return;
    }
    // emplace leaves an existing entry alone, so a third definition is also reported against the
    // first. The mistake goes to the later statement, which Pass::run then does not perform.
    const auto [found, added] =
        defined.emplace(name.text, std::pair{statement.file, statement.line});
    if (!added) {
      statement.errors.push_back({name.column, "symbol defined twice: \"" + name.text +
                                                   "\", first at " + files[found->second.first] +
                                                   ":" + std::to_string(found->second.second)});
    }
  };
  for (Statement& statement : statements) {
    for (const std::size_t label : statement.labels)
      define(statement, statement.tokens[label]);
    // An .equ defines its first operand. If that is not a bare name, nothing is recorded here and
    // Pass::equ reports it.
    if (statement.operation && statement.tokens[*statement.operation].text == ".equ" &&
        !statement.operands.empty() && statement.operand(0).size() == 1 &&
        statement.operand(0)[0].kind == TokenKind::name) {
      define(statement, statement.operand(0)[0]);
    }
  }
}

// One pass over the statements: every address, value and byte. Symbols of
// later lines come from the previous pass; sizes never depend on them, so
// the second pass places everything where the first did.
class Pass {
 public:
  // `later` is empty for the first pass, where a reference to a later line therefore fails; the
  // second gets the symbols() of the first.
  Pass(std::uint32_t base, SymbolTable later) : base_(base), later_(std::move(later)) {}

  std::vector<std::uint8_t> bytes;
  // Indexed like the statements. Padding put in before an item belongs to that item's range.
  std::vector<Range> placed;                   // each statement's bytes
  std::vector<std::vector<LineError>> errors;  // each statement's mistakes
  std::vector<Label> labels;

  const SymbolTable& symbols() const { return earlier_; }

  // Meant for one run per object, as the members are built up and not reset. Labels are queued
  // even when the statement has mistakes, so that they stay known to other lines.
  void run(const std::vector<Statement>& statements) {
    placed.resize(statements.size());
    errors.resize(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
      current_ = i;
      const Statement& statement = statements[i];
      for (const std::size_t label : statement.labels)
        pending_.push_back(statement.tokens[label].text);
      placed[i].begin = bytes.size();
      if (statement.errors.empty() && statement.operation) perform(statement);
      placed[i].end = bytes.size();
    }
    // Labels behind the last item get the address just past the image.
    bind_labels();
  }

 private:
  std::uint32_t here() const { return base_ + static_cast<std::uint32_t>(bytes.size()); }
  Scope scope() const { return {earlier_, later_, constants_}; }

  // Mistakes go to the statement run() is working on, which current_ tells.
  void fail(unsigned column, std::string message) {
    errors[current_].push_back({column, std::move(message)});
  }
  void fail(LineError error) { errors[current_].push_back(std::move(error)); }

  // Gives the waiting labels the current address. An item with bytes of its own calls this after
  // its padding and before those bytes, so that the label names the item; .align and .org call it
  // after their fill.
  void bind_labels() {
    for (std::string& name : pending_) {
      // Must precede the push below, which moves the name away.
      earlier_[name] = here();
      labels.push_back({std::move(name), here()});
    }
    pending_.clear();
  }

  // `count` more bytes of `fill`, within the image's limits.
  bool grow(std::uint64_t count, unsigned column, std::uint8_t fill = 0) {
    // Summed in 64 bits so that it cannot wrap: from 0xfffffffc four bytes still fit, five do not.
    if (static_cast<std::uint64_t>(here()) + count > 0x100000000ull) {
      fail(column, "the program runs past address 0xffffffff");
      return false;
    }
    // Tested before the resize, so a mistaken count allocates nothing.
    if (bytes.size() + count > kMaxImageBytes) {
      fail(column, "the image would be larger than " + std::to_string(kMaxImageBytes) + " bytes");
      return false;
    }
    bytes.resize(bytes.size() + count, fill);
    return true;
  }

  void put(std::span<const std::uint8_t> data, unsigned column) {
    // Taken before grow moves the end. begin() is called after it, because growing can move the
    // buffer.
    const std::size_t at = bytes.size();
    if (grow(data.size(), column)) std::copy(data.begin(), data.end(), bytes.begin() + at);
  }

  // A halfword's place must be even; a word's is reached with a nop! from
  // the middle of a word.
  bool place(unsigned width, unsigned column) {
    if (here() % 2 != 0) {
      fail(column, "misaligned: " + hex32(here()) + " is odd");
      return false;
    }
    // At 0x9f000002 a word gets two zero bytes in front and lands on 0x9f000004, while a halfword
    // stays where it is. Labels are bound after this step, so they name 0x9f000004.
    if (width == 4 && here() % 4 == 2 && !grow(2, column)) return false;
    bind_labels();
    return true;
  }

  // Records the mistake itself, so on nullopt a caller gives up or goes on without a message of
  // its own.
  std::optional<std::int64_t> value(std::span<const Token> tokens, Reach reach) {
    auto expr = parse_expression(tokens);
    if (!expr) {
      fail(expr.error());
      return std::nullopt;
    }
    auto result = expr->evaluate(scope(), reach);
    if (!result) {
      fail(result.error());
      return std::nullopt;
    }
    return *result;
  }

  bool in_range(std::int64_t v, std::int64_t low, std::int64_t high, unsigned column) {
    if (v >= low && v <= high) return true;
    fail(column, "value out of range: " + std::to_string(v) + " is not in " + std::to_string(low) +
                     ".." + std::to_string(high));
    return false;
  }

  // The wording follows the limits: 1 and 1 give "1 operand", 1 and 2 give "1 or 2 operands", and
  // SIZE_MAX as `high` gives "1 or more operands".
  bool count_operands(const Statement& statement, std::size_t low, std::size_t high) {
    const Token& op = statement.tokens[*statement.operation];
    const std::size_t n = statement.operands.size();
    if (n >= low && n <= high) return true;
    std::string wanted = std::to_string(low);
    if (high > low) wanted += high == SIZE_MAX ? " or more" : " or " + std::to_string(high);
    fail(op.column, op.text + " takes " + wanted + " operand" + (high == 1 ? "" : "s") + ", not " +
                        std::to_string(n));
    return false;
  }

  void perform(const Statement& statement) {
    const Token& op = statement.tokens[*statement.operation];
    if (!starts_with_dot(op.text)) {
      instruction(statement, op);
      return;
    }
    const std::string& name = op.text;
    if (name == ".byte" || name == ".half" || name == ".word") {
      data(statement, name == ".byte" ? 1 : name == ".half" ? 2 : 4);
    } else if (name == ".ascii" || name == ".asciz") {
      text(statement, name == ".asciz");
    } else if (name == ".space") {
      space(statement);
    } else if (name == ".align") {
      align(statement);
    } else if (name == ".org") {
      org(statement);
    } else if (name == ".equ") {
      equ(statement);
    } else if (name == ".tpair") {
      pair(statement, op);
    } else if (name == ".incbin") {
      bind_labels();
      put(statement.included, op.column);
    } else if (name != ".include") {
      // An .include does not get here and places nothing: its lines follow as statements of their
      // own, and a label on its line waits for the next item.
      fail(op.column, "unknown directive \"" + name + "\"");
    }
  }

  void instruction(const Statement& statement, const Token& op) {
    const std::optional<unsigned> width = instruction_width(op.text);
    if (!width) {
      fail(op.column, "unknown mnemonic \"" + op.text + "\"");
      return;
    }
    // Placing comes before encoding: padding changes here(), and a label on this line has to be
    // bound before the instruction can refer to itself.
    if (!place(*width, op.column)) return;
    std::vector<std::span<const Token>> operands;
    for (std::size_t i = 0; i < statement.operands.size(); ++i)
      operands.push_back(statement.operand(i));
    const Encoded encoded = assemble_instruction(op, operands, here(), scope());
    if (encoded.error) fail(*encoded.error);
    // The encoder's bytes are placed even when it reports a mistake, such as a symbol the first
    // pass does not know yet. Dropping them would shift the lines behind.
    put(encoded.bytes, op.column);
  }

  // Begins on a word boundary and hands over the raw tokens behind the directive instead of the
  // split operands.
  void pair(const Statement& statement, const Token& op) {
    if (!place(4, op.column)) return;
    const auto rest = std::span<const Token>(statement.tokens).subspan(*statement.operation + 1);
    const Encoded encoded = assemble_pair(rest, statement.end_column(), here(), scope());
    if (encoded.error) fail(*encoded.error);
    put(encoded.bytes, op.column);
  }

  void data(const Statement& statement, unsigned size) {
    if (!count_operands(statement, 1, SIZE_MAX)) return;
    // Aligned once: the values after the first have the same size and follow without gaps.
    if (size > 1 && !place(size, statement.tokens[*statement.operation].column)) return;
    // Needed for .byte, which skips place(); for .half and .word nothing is waiting any more.
    bind_labels();
    // Signed and unsigned readings are both accepted: -128..255 for .byte, -32768..65535 for
    // .half. The 64-bit type leaves room for the shift by 32 that .word needs.
    const std::int64_t high = (std::int64_t{1} << (8 * size)) - 1;
    const std::int64_t low = -(std::int64_t{1} << (8 * size - 1));
    for (std::size_t i = 0; i < statement.operands.size(); ++i) {
      const unsigned column = statement.operand(i)[0].column;
      const std::optional<std::int64_t> v = value(statement.operand(i), Reach::anywhere);
      const bool fits = v && in_range(*v, low, high, column);
      std::uint8_t encoded[4] = {};
      // Low byte first: .half 0x1234 gives 34 12. Without a fitting value `encoded` stays zero and
      // is still put, so the first pass, which lacks the forward symbols, arrives at the same
      // addresses as the second.
      for (unsigned b = 0; fits && b < size; ++b)
        encoded[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(*v) >> (8 * b));
      put(std::span<const std::uint8_t>(encoded, size), column);
    }
  }

  // Strings follow each other without alignment, and the terminator goes behind each operand:
  // .asciz "a", "b" gives 61 00 62 00.
  void text(const Statement& statement, bool terminated) {
    if (!count_operands(statement, 1, SIZE_MAX)) return;
    bind_labels();
    for (std::size_t i = 0; i < statement.operands.size(); ++i) {
      const std::span<const Token> operand = statement.operand(i);
      if (operand.size() != 1 || operand[0].kind != TokenKind::string) {
        // Skips just this operand, so mistakes in the ones behind it are reported too.
        fail(operand[0].column, "expected a string in quotes");
        continue;
      }
      std::vector<std::uint8_t> chars(operand[0].text.begin(), operand[0].text.end());
      if (terminated) chars.push_back(0);
      put(chars, operand[0].column);
    }
  }

  // The count is held to symbols of earlier lines, since a count that differed between the passes
  // would move everything behind it. Labels are bound after the evaluation, so the count cannot
  // use one on its own line.
  void space(const Statement& statement) {
    if (!count_operands(statement, 1, 2)) return;
    const unsigned column = statement.operand(0)[0].column;
    const std::optional<std::int64_t> count = value(statement.operand(0), Reach::here);
    std::int64_t fill = 0;
    if (statement.operands.size() == 2) {
      const unsigned fill_column = statement.operand(1)[0].column;
      const std::optional<std::int64_t> v = value(statement.operand(1), Reach::here);
      // A negative fill is cut to its low byte: -1 and 255 both fill with ff.
      if (!v || !in_range(*v, -128, 255, fill_column)) return;
      fill = *v;
    }
    if (!count || !in_range(*count, 0, kMaxImageBytes, column)) return;
    bind_labels();
    grow(static_cast<std::uint64_t>(*count), column, static_cast<std::uint8_t>(fill));
  }

  void align(const Statement& statement) {
    if (!count_operands(statement, 1, 1)) return;
    const unsigned column = statement.operand(0)[0].column;
    const std::optional<std::int64_t> v = value(statement.operand(0), Reach::here);
    if (!v) return;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8. Zero
    // would pass that bit test and is refused by the lower limit.
    if (*v < 1 || *v > 4096 || (*v & (*v - 1)) != 0) {
      fail(column, "bad alignment: " + std::to_string(*v) + " is not a power of two in 1..4096");
      return;
    }
    const auto alignment = static_cast<std::uint32_t>(*v);
    // At 0x9f000006 an alignment of 16 needs (16 - 6) % 16 = 10 bytes. The outer remainder turns
    // 16 into 0 where the address is already aligned.
    if (grow((alignment - here() % alignment) % alignment, column)) bind_labels();
  }

  // The operand is an address, not an offset into the image: at the start of a program based at
  // 0x9f000000, .org 0x9f000100 fills 256 zero bytes.
  void org(const Statement& statement) {
    if (!count_operands(statement, 1, 1)) return;
    const unsigned column = statement.operand(0)[0].column;
    const std::optional<std::int64_t> v = value(statement.operand(0), Reach::here);
    if (!v || !in_range(*v, 0, 0xFFFFFFFF, column)) return;
    if (*v < here()) {
      fail(column, ".org moves backwards: " + hex32(static_cast<std::uint32_t>(*v)) +
                       " lies behind " + hex32(here()));
      return;
    }
    // A label waiting in front of .org gets the new address, not the one before the gap.
    if (grow(static_cast<std::uint64_t>(*v) - here(), column)) bind_labels();
  }

  // Places nothing and leaves waiting labels waiting, so the value cannot use a label that stands
  // directly before the .equ.
  void equ(const Statement& statement) {
    if (!count_operands(statement, 2, 2)) return;
    const std::span<const Token> name = statement.operand(0);
    if (name.size() != 1 || name[0].kind != TokenKind::name) {
      fail(name[0].column, ".equ takes a name and a value");
      return;
    }
    const std::optional<std::int64_t> v = value(statement.operand(1), Reach::here);
    if (!v) return;
    // Stored twice: earlier_ mixes these names with the labels and is what symbols() hands to the
    // next pass, while constants_ stays free of labels for Reach::constant.
    earlier_[name[0].text] = *v;
    constants_[name[0].text] = *v;
  }

  std::uint32_t base_;
  SymbolTable later_;                 // every symbol, from the previous pass
  SymbolTable earlier_;               // the symbols defined so far
  SymbolTable constants_;             // the .equ names defined so far
  std::vector<std::string> pending_;  // labels waiting for the next item
  std::size_t current_ = 0;
};

std::string listing_text(const std::vector<Statement>& statements, const Pass& pass,
                         std::uint32_t base) {
  std::string listing;
  char column[16];
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const Range range = pass.placed[i];
    std::size_t at = range.begin;
    bool first = true;
    // The test comes last so that a statement without bytes still gets its line. Twenty bytes take
    // three lines, of 8, 8 and 4 bytes, with addresses 8 apart and the source text on the first.
    do {
      std::snprintf(column, sizeof column, "%08x  ", base + static_cast<std::uint32_t>(at));
      std::string line = column;
      std::string bytes;
      for (std::size_t b = at; b < range.end && b < at + 8; ++b) {
        std::snprintf(column, sizeof column, "%02x ", pass.bytes[b]);
        bytes += column;
      }
      // Eight bytes take 24 characters; padding to 25 starts the source text in the same column
      // however many bytes there are.
      bytes.resize(25, ' ');
      line += bytes;
      if (first) line += statements[i].text;
      while (!line.empty() && line.back() == ' ')
        line.pop_back();
      listing += line + "\n";
      first = false;
      at += 8;
    } while (at < range.end);
  }
  return listing;
}

Expected<Assembly, Diagnostics> assemble_loaded(Loader& loader, std::uint32_t base) {
  check_definitions(loader.statements, loader.files);
  Pass first(base, {});
  first.run(loader.statements);
  // The errors of the first pass are dropped: they include references to later lines, which are
  // resolved now, and other mistakes turn up again in this pass.
  Pass pass(base, first.symbols());
  pass.run(loader.statements);
  Diagnostics diagnostics;
  for (std::size_t i = 0; i < loader.statements.size(); ++i) {
    const Statement& statement = loader.statements[i];
    // as_const makes both pointers point to const, since the list needs a single element type.
    for (const std::vector<LineError>* list : {&statement.errors, &std::as_const(pass.errors[i])}) {
      for (const LineError& error : *list) {
        diagnostics.push_back(
            {loader.files[statement.file], statement.line, error.column, error.message});
      }
    }
  }
  if (!diagnostics.empty()) return diagnostics;
  Assembly assembly;
  // The listing reads pass.bytes, so it has to be made before they are moved out.
  assembly.listing = listing_text(loader.statements, pass, base);
  assembly.image = std::move(pass.bytes);
  assembly.labels = std::move(pass.labels);
  return assembly;
}

}  // namespace

std::string format_diagnostic(const Diagnostic& diagnostic) {
  if (diagnostic.line == 0) return diagnostic.file + ": " + diagnostic.message;
  return diagnostic.file + ":" + std::to_string(diagnostic.line) + ":" +
         std::to_string(diagnostic.column) + ": " + diagnostic.message;
}

Expected<Assembly, Diagnostics> assemble_file(const fs::path& source, std::uint32_t base,
                                              const std::vector<fs::path>& include_dirs) {
  auto text = read_file(source);
  if (!text) {
    return Diagnostics{{source.string(), 0, 0, "cannot read the source: " + text.error().reason}};
  }
  return assemble_text(*text, source, base, include_dirs);
}

// `name` need not exist as a file. It serves the messages, the directory where .include and
// .incbin names are looked up, and the test for include loops.
Expected<Assembly, Diagnostics> assemble_text(std::string_view text, const fs::path& name,
                                              std::uint32_t base,
                                              const std::vector<fs::path>& include_dirs) {
  Loader loader(include_dirs);
  loader.load(name, name.string(), text);
  return assemble_loaded(loader, base);
}

// Sorts a copy, so assembly.labels keeps its order. The name settles ties between labels at one
// address, which std::sort would leave in no fixed order. Names defined by .equ are not among the
// labels and do not appear.
std::string symbols_text(const Assembly& assembly) {
  std::vector<Label> labels = assembly.labels;
  std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) {
    return a.address != b.address ? a.address < b.address : a.name < b.name;
  });
  std::string text;
  for (const Label& label : labels)
    text += ".equ " + label.name + ", " + hex32(label.address) + "\n";
  return text;
}

}  // namespace quillon::as
