/*
 * Turns a mnemonic and its operand tokens into little-endian machine code, or into an error with a
 * column. A static table gives a mnemonic its operand kinds and encoder, and find() splits off a
 * condition suffix before looking there. One Reader per instruction evaluates the operands in
 * order and keeps the first mistake; after that its results are placeholder zeros, and finished()
 * picks between code and error at the end. li and the 32-bit loads and stores bypass the table, as
 * their length or operand shapes vary. A pair sends two 16-bit forms through one Reader and joins
 * them into a word.
 */
#include "as_instructions.hpp"

#include <array>
#include <string>
#include <utility>

#include "score7_encode.hpp"

namespace quillon::as {
namespace {

using score7::Access;
using score7::Cond;
using score7::Reg;
using score7::Tcs;

// What an operand must be.
enum class Kind {
  // The kinds carry no bounds themselves: Reader::operand holds the range of each, so a new kind
  // needs a case there too.
  reg,       // r0-r31
  low,       // r0-r15, the reach of a 16-bit field
  high,      // r16-r31
  low_mem,   // [r0-r15]
  stack,     // [r0-r7]
  sr,        // sr0-sr2
  cr,        // cr0-cr31
  bit,       // 0-31: bit numbers, shift amounts
  exponent,  // 0-15
  simm16,
  uimm16,
  simm14,
  uimm14,
  uimm8,
  // What reaches the encoder is the offset divided by its step, so 124 arrives as 31.
  offset4,  // r2-relative byte offsets: 0-124 in steps of 4
  offset2,  // 0-62 in steps of 2
  offset1,  // 0-31
  // Branch kinds yield a signed distance in halfwords from the instruction; jump kinds yield the
  // target's low bits, unsigned, within the region that holds the instruction.
  branch32,
  jump32,
  branch16,
  jump16,
};

// The operand values an encoder takes: register numbers, field values and
// displacements, in operand order.
struct Args {
  // Slots past the form's operand count stay zero and are not read by its encoder.
  std::array<std::int64_t, 3> v{};
  // Reaches the encoding only through the forms whose encoder reads it; the others ignore it.
  Cond cond = Cond::al;
};

// The narrowing loses nothing for a register operand, as Reader has already held it to 0-31 or
// returned 0 after an error.
Reg reg(std::int64_t n) {
  return Reg{static_cast<std::uint8_t>(n)};
}
// A negative value wraps to its 32-bit two's complement: -1 for addi is passed as 0xFFFFFFFF. The
// range of the field has been checked before, by the Reader.
std::uint32_t field(std::int64_t value) {
  return static_cast<std::uint32_t>(value);
}
// Keeps the sign, which the branch encoders and the load and store offsets need; the checked
// ranges fit easily in 32 bits.
std::int32_t displacement(std::int64_t value) {
  return static_cast<std::int32_t>(value);
}

using Encode32 = std::uint32_t (*)(const Args&);
using Encode16 = std::uint16_t (*)(const Args&);

// One row of the table. Exactly one of the two encoders is set, and which one it is tells the
// width of the instruction, so a row with both or neither would break instruction_width and the
// calls that follow from it.
struct Form {
  std::string_view name;
  // Slots a row leaves out are value-initialised to Kind::reg, which looks like a real operand;
  // `count` alone says how many are meant.
  std::array<Kind, 3> kinds;
  unsigned count;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  Encode32 encode32;
  Encode16 encode16;
};

// Three registers: rD, rA, rB.
#define Q_RRR(name, fn)                                                                          \
  Form {                                                                                         \
    name, {Kind::reg, Kind::reg, Kind::reg}, 3,                                                  \
        [](const Args& a) { return score7::fn(reg(a.v[0]), reg(a.v[1]), reg(a.v[2])); }, nullptr \
  }
// Two registers.
#define Q_RR(name, fn)                                                              \
  Form {                                                                            \
    name, {Kind::reg, Kind::reg}, 2,                                                \
        [](const Args& a) { return score7::fn(reg(a.v[0]), reg(a.v[1])); }, nullptr \
  }
// One register.
#define Q_R(name, fn)                                                                    \
  Form {                                                                                 \
    name, {Kind::reg}, 1, [](const Args& a) { return score7::fn(reg(a.v[0])); }, nullptr \
  }
// Nothing.
#define Q_NONE(name, fn)                                           \
  Form {                                                           \
    name, {}, 0, [](const Args&) { return score7::fn(); }, nullptr \
  }
// Two registers and a field.
#define Q_RRI(name, kind, fn)                                                                      \
  Form {                                                                                           \
    name, {Kind::reg, Kind::reg, kind}, 3,                                                         \
        [](const Args& a) { return score7::fn(reg(a.v[0]), reg(a.v[1]), field(a.v[2])); }, nullptr \
  }
// A register and a field.
#define Q_RI(name, kind, fn)                                                          \
  Form {                                                                              \
    name, {Kind::reg, kind}, 2,                                                       \
        [](const Args& a) { return score7::fn(reg(a.v[0]), field(a.v[1])); }, nullptr \
  }
// 16-bit: two registers.
#define H_RR(name, kind_d, kind_a, fn)                                     \
  Form {                                                                   \
    name, {kind_d, kind_a}, 2, nullptr,                                    \
        [](const Args& a) { return score7::fn(reg(a.v[0]), reg(a.v[1])); } \
  }
// 16-bit: a register and a field.
#define H_RI(name, kind, fn)                                                 \
  Form {                                                                     \
    name, {Kind::low, kind}, 2, nullptr,                                     \
        [](const Args& a) { return score7::fn(reg(a.v[0]), field(a.v[1])); } \
  }

// Every form but the loads and stores of the 32-bit set and li, which take
// several operand shapes. The conditional forms are listed under their stem
// with condition al; the condition comes from the mnemonic.
const Form kForms[] = {
    Q_NONE("nop", nop),
    Q_NONE("syscall", syscall),
    {"trap", {}, 0, [](const Args& a) { return score7::trap(a.cond); }, nullptr},
    {"br", {Kind::reg}, 1, [](const Args& a) { return score7::br(a.cond, reg(a.v[0])); }, nullptr},
    {"brl",
     {Kind::reg},
     1,
     [](const Args& a) { return score7::brl(a.cond, reg(a.v[0])); },
     nullptr},
    Q_RRR("add", add),
    Q_RRR("add.c", add_c),
    Q_RRR("addc", addc),
    Q_RRR("addc.c", addc_c),
    Q_RRR("sub", sub),
    Q_RRR("sub.c", sub_c),
    Q_RRR("subc", subc),
    Q_RRR("subc.c", subc_c),
    {"cmp.c",
     {Kind::reg, Kind::reg},
     2,
     [](const Args& a) { return score7::cmp_c(reg(a.v[0]), reg(a.v[1]), Tcs::keep); },
     nullptr},
    {"cmpteq.c",
     {Kind::reg, Kind::reg},
     2,
     [](const Args& a) { return score7::cmp_c(reg(a.v[0]), reg(a.v[1]), Tcs::teq); },
     nullptr},
    {"cmptmi.c",
     {Kind::reg, Kind::reg},
     2,
     [](const Args& a) { return score7::cmp_c(reg(a.v[0]), reg(a.v[1]), Tcs::tmi); },
     nullptr},
    {"cmpz.c",
     {Kind::reg},
     1,
     [](const Args& a) { return score7::cmpz_c(reg(a.v[0]), Tcs::keep); },
     nullptr},
    {"cmpzteq.c",
     {Kind::reg},
     1,
     [](const Args& a) { return score7::cmpz_c(reg(a.v[0]), Tcs::teq); },
     nullptr},
    {"cmpztmi.c",
     {Kind::reg},
     1,
     [](const Args& a) { return score7::cmpz_c(reg(a.v[0]), Tcs::tmi); },
     nullptr},
    Q_RR("neg", neg),
    Q_RR("neg.c", neg_c),
    Q_RRR("and", and_),
    Q_RRR("and.c", and_c),
    Q_RRR("or", or_),
    Q_RRR("or.c", or_c),
    Q_RR("not", not_),
    Q_RR("not.c", not_c),
    Q_RRR("xor", xor_),
    Q_RRR("xor.c", xor_c),
    Q_RRI("bitclr", Kind::bit, bitclr),
    Q_RRI("bitclr.c", Kind::bit, bitclr_c),
    Q_RRI("bitset", Kind::bit, bitset),
    Q_RRI("bitset.c", Kind::bit, bitset_c),
    Q_RI("bittst.c", Kind::bit, bittst_c),
    Q_RRI("bittgl", Kind::bit, bittgl),
    Q_RRI("bittgl.c", Kind::bit, bittgl_c),
    Q_RRR("sll", sll),
    Q_RRR("sll.c", sll_c),
    Q_RRR("srl", srl),
    Q_RRR("srl.c", srl_c),
    Q_RRR("sra", sra),
    Q_RRR("sra.c", sra_c),
    Q_RRR("ror", ror),
    Q_RRR("ror.c", ror_c),
    Q_RRR("rol", rol),
    Q_RRR("rol.c", rol_c),
    Q_RR("mul", mul),
    Q_RR("mulu", mulu),
    Q_RR("div", div),
    Q_RR("divu", divu),
    Q_R("mfcel", mfcel),
    Q_R("mfceh", mfceh),
    Q_RR("mfcehl", mfcehl),
    Q_R("mtcel", mtcel),
    Q_R("mtceh", mtceh),
    Q_RR("mtcehl", mtcehl),
    Q_RI("mfsr", Kind::sr, mfsr),
    Q_RI("mtsr", Kind::sr, mtsr),
    {"t", {}, 0, [](const Args& a) { return score7::t(a.cond); }, nullptr},
    {"mv",
     {Kind::reg, Kind::reg},
     2,
     [](const Args& a) { return score7::mv(a.cond, reg(a.v[0]), reg(a.v[1])); },
     nullptr},
    Q_RR("extsb", extsb),
    Q_RR("extsb.c", extsb_c),
    Q_RR("extsh", extsh),
    Q_RR("extsh.c", extsh_c),
    Q_RR("extzb", extzb),
    Q_RR("extzb.c", extzb_c),
    Q_RR("extzh", extzh),
    Q_RR("extzh.c", extzh_c),
    Q_RRI("slli", Kind::bit, slli),
    Q_RRI("slli.c", Kind::bit, slli_c),
    Q_RRI("srli", Kind::bit, srli),
    Q_RRI("srli.c", Kind::bit, srli_c),
    Q_RRI("srai", Kind::bit, srai),
    Q_RRI("srai.c", Kind::bit, srai_c),
    Q_RRI("rori", Kind::bit, rori),
    Q_RRI("rori.c", Kind::bit, rori_c),
    Q_RRI("roli", Kind::bit, roli),
    Q_RRI("roli.c", Kind::bit, roli_c),
    Q_RI("addi", Kind::simm16, addi),
    Q_RI("addi.c", Kind::simm16, addi_c),
    Q_RI("cmpi.c", Kind::simm16, cmpi_c),
    Q_RI("andi", Kind::uimm16, andi),
    Q_RI("andi.c", Kind::uimm16, andi_c),
    Q_RI("ori", Kind::uimm16, ori),
    Q_RI("ori.c", Kind::uimm16, ori_c),
    Q_RI("ldi", Kind::simm16, ldi),
    Q_RI("addis", Kind::uimm16, addis),
    Q_RI("addis.c", Kind::uimm16, addis_c),
    Q_RI("cmpis.c", Kind::uimm16, cmpis_c),
    Q_RI("andis", Kind::uimm16, andis),
    Q_RI("andis.c", Kind::uimm16, andis_c),
    Q_RI("oris", Kind::uimm16, oris),
    Q_RI("oris.c", Kind::uimm16, oris_c),
    Q_RI("ldis", Kind::uimm16, ldis),
    Q_RRI("addri", Kind::simm14, addri),
    Q_RRI("addri.c", Kind::simm14, addri_c),
    Q_RRI("andri", Kind::uimm14, andri),
    Q_RRI("andri.c", Kind::uimm14, andri_c),
    Q_RRI("orri", Kind::uimm14, orri),
    Q_RRI("orri.c", Kind::uimm14, orri_c),
    Q_RI("mtcr", Kind::cr, mtcr),
    Q_RI("mfcr", Kind::cr, mfcr),
    Q_NONE("rte", rte),
    {"j", {Kind::jump32}, 1, [](const Args& a) { return score7::j(field(a.v[0])); }, nullptr},
    {"jl", {Kind::jump32}, 1, [](const Args& a) { return score7::jl(field(a.v[0])); }, nullptr},
    {"b",
     {Kind::branch32},
     1,
     [](const Args& a) { return score7::b(a.cond, displacement(a.v[0])); },
     nullptr},
    {"bl",
     {Kind::branch32},
     1,
     [](const Args& a) { return score7::bl(a.cond, displacement(a.v[0])); },
     nullptr},
    Q_NONE("cache", cache),

    {"nop!", {}, 0, nullptr, [](const Args&) { return score7::nop16(); }},
    H_RR("mlfh!", Kind::low, Kind::high, mlfh16),
    H_RR("mhfl!", Kind::high, Kind::low, mhfl16),
    H_RR("mv!", Kind::low, Kind::low, mv16),
    {"br!",
     {Kind::low},
     1,
     nullptr,
     [](const Args& a) { return score7::br16(a.cond, reg(a.v[0])); }},
    {"t!", {}, 0, nullptr, [](const Args& a) { return score7::t16(a.cond); }},
    H_RR("sll!", Kind::low, Kind::low, sll16),
    H_RR("addc!", Kind::low, Kind::low, addc16),
    H_RR("srl!", Kind::low, Kind::low, srl16),
    H_RR("sra!", Kind::low, Kind::low, sra16),
    {"brl!",
     {Kind::low},
     1,
     nullptr,
     [](const Args& a) { return score7::brl16(a.cond, reg(a.v[0])); }},
    H_RR("add!", Kind::low, Kind::low, add16),
    H_RR("sub!", Kind::low, Kind::low, sub16),
    H_RR("neg!", Kind::low, Kind::low, neg16),
    H_RR("cmp!", Kind::low, Kind::low, cmp16),
    H_RR("and!", Kind::low, Kind::low, and16),
    H_RR("or!", Kind::low, Kind::low, or16),
    H_RR("not!", Kind::low, Kind::low, not16),
    H_RR("xor!", Kind::low, Kind::low, xor16),
    H_RR("lw!", Kind::low, Kind::low_mem, lw16),
    H_RR("lh!", Kind::low, Kind::low_mem, lh16),
    H_RR("pop!", Kind::reg, Kind::stack, pop16),
    H_RR("lbu!", Kind::low, Kind::low_mem, lbu16),
    H_RR("sw!", Kind::low, Kind::low_mem, sw16),
    H_RR("sh!", Kind::low, Kind::low_mem, sh16),
    H_RR("push!", Kind::reg, Kind::stack, push16),
    H_RR("sb!", Kind::low, Kind::low_mem, sb16),
    {"j!", {Kind::jump16}, 1, nullptr, [](const Args& a) { return score7::j16(field(a.v[0])); }},
    {"jl!", {Kind::jump16}, 1, nullptr, [](const Args& a) { return score7::jl16(field(a.v[0])); }},
    {"b!",
     {Kind::branch16},
     1,
     nullptr,
     [](const Args& a) { return score7::b16(a.cond, displacement(a.v[0])); }},
    H_RI("ldiu!", Kind::uimm8, ldiu16),
    H_RI("addei!", Kind::exponent, addei16),
    H_RI("subei!", Kind::exponent, subei16),
    H_RI("slli!", Kind::bit, slli16),
    H_RI("srli!", Kind::bit, srli16),
    H_RI("bitclr!", Kind::bit, bitclr16),
    H_RI("bitset!", Kind::bit, bitset16),
    H_RI("bittst!", Kind::bit, bittst16),
    H_RI("bittgl!", Kind::bit, bittgl16),
    H_RI("lwp!", Kind::offset4, lwp16),
    H_RI("lhp!", Kind::offset2, lhp16),
    H_RI("lbup!", Kind::offset1, lbup16),
    H_RI("swp!", Kind::offset4, swp16),
    H_RI("shp!", Kind::offset2, shp16),
    H_RI("sbp!", Kind::offset1, sbp16),
};

#undef Q_RRR
#undef Q_RR
#undef Q_R
#undef Q_NONE
#undef Q_RRI
#undef Q_RI
#undef H_RR
#undef H_RI

// The position is the meaning: condition() casts the index to Cond, so this order must match the
// enumerators. "eq" at index 4 becomes the Cond with value 4.
constexpr std::array<std::string_view, 16> kConditions = {"cs", "cc", "gtu", "leu", "eq", "ne",
                                                          "gt", "le", "ge",  "lt",  "mi", "pl",
                                                          "vs", "vc", "cnz", "al"};

// These mnemonics are kept out of kForms because load_store has to look at the brackets and the
// `+` before it knows which encoder to call.
constexpr std::array<std::pair<std::string_view, Access>, 8> kAccesses = {{
    {"lw", Access::lw},
    {"lh", Access::lh},
    {"lhu", Access::lhu},
    {"lb", Access::lb},
    {"sw", Access::sw},
    {"sh", Access::sh},
    {"lbu", Access::lbu},
    {"sb", Access::sb},
}};

// An exact match by linear search. The pointer refers to the static table, so it stays valid for
// the life of the program.
const Form* find_form(std::string_view name) {
  for (const Form& form : kForms) {
    if (form.name == name) return &form;
  }
  return nullptr;
}

// An empty name counts as "always", while an unknown one gives nullopt; find() relies on the
// difference to tell a bare stem from a wrong suffix.
std::optional<Cond> condition(std::string_view name) {
  if (name.empty()) return Cond::al;
  for (std::size_t i = 0; i < kConditions.size(); ++i) {
    if (kConditions[i] == name) return static_cast<Cond>(i);
  }
  return std::nullopt;
}

// A null form means the mnemonic is unknown; the condition then has no meaning.
struct Lookup {
  const Form* form = nullptr;
  Cond cond = Cond::al;
};

// A mnemonic's form and condition: the full mnemonics first, then a stem
// with a condition name (possibly empty) and, for b and br, an `l` for link.
Lookup find(std::string_view mnemonic) {
  // The whole name has to be tried first: "brl" and "bl" are rows of their own, and names such as
  // "trap" must not be cut into a shorter stem and a suffix.
  if (const Form* form = find_form(mnemonic)) return {form, Cond::al};
  struct Stem {
    std::string_view stem;
    std::string_view form;
    std::string_view linked;
  };
  // For the 32-bit forms the link letter comes after the condition: "beql" is stem "b", condition
  // "eq" and `l`, which selects "bl".
  constexpr Stem kStems32[] = {{"b", "b", "bl"},
                               {"br", "br", "brl"},
                               {"t", "t", {}},
                               {"mv", "mv", {}},
                               {"trap", "trap", {}}};
  // Here the link letter belongs to the stem and comes before the condition: "brleq!" fails under
  // "br", since "leq" is no condition, and then matches "brl" with "eq". No row has a linked form.
  constexpr Stem kStems16[] = {
      {"b", "b!", {}}, {"br", "br!", {}}, {"brl", "brl!", {}}, {"t", "t!", {}}};
  // The `!` is cut off before the stems are compared, and the table rows it leads to carry it
  // again, so "beq!" finds "b!" with eq.
  const bool short_form = mnemonic.ends_with('!');
  const std::string_view name = short_form ? mnemonic.substr(0, mnemonic.size() - 1) : mnemonic;
  for (const Stem& stem :
       short_form ? std::span<const Stem>(kStems16) : std::span<const Stem>(kStems32)) {
    // A matching prefix does not settle the stem. "breq" also starts with "b", but "req" is no
    // condition, so the loop goes on to "br" and finds "eq".
    if (!name.starts_with(stem.stem)) continue;
    const std::string_view rest = name.substr(stem.stem.size());
    // The plain reading goes before the linked one, because some conditions end in `l` themselves:
    // "bpl" is a branch on pl, and "bpll" is the same with link.
    if (const auto cond = condition(rest)) return {find_form(stem.form), *cond};
    if (!stem.linked.empty() && rest.ends_with('l')) {
      if (const auto cond = condition(rest.substr(0, rest.size() - 1))) {
        return {find_form(stem.linked), *cond};
      }
    }
  }
  return {};
}

// Needs the exact name, so "lw!" and "lwp!" do not match here and are found in the table instead.
std::optional<Access> access_of(std::string_view mnemonic) {
  for (const auto& [name, kind] : kAccesses) {
    if (name == mnemonic) return kind;
  }
  return std::nullopt;
}

// The number after `prefix` in `name` ("r12" → 12), without leading zeros.
std::optional<unsigned> numbered(std::string_view name, std::string_view prefix) {
  // At most two digits are allowed, which also keeps the sum below from overflowing. The upper
  // bound of the register set is left to the caller: "r99" gives 99 here.
  if (!name.starts_with(prefix) || name.size() == prefix.size() ||
      name.size() > prefix.size() + 2) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(prefix.size());
  // "r0" passes and "r07" does not, so a register has one spelling only.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  unsigned n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// Reads one instruction's operands against its form, evaluating values.
class Reader {
 public:
  // The scope is held by reference and must outlive the Reader. The address is that of the
  // instruction, or of the whole word for a pair.
  Reader(std::uint32_t address, const Scope& scope) : address_(address), scope_(scope) {}

  // Set by fail() and never cleared. While it is set, a returned 0 is a placeholder, so callers
  // must look here before they use an encoding.
  std::optional<LineError> error;

  // Returns the operand as the encoder wants it, already scaled or relative where the kind asks
  // for that. The span must hold at least one token, since the error messages take their column
  // from the first.
  std::int64_t operand(std::span<const Token> tokens, Kind kind) {
    switch (kind) {
      case Kind::reg:
        return general(tokens, 0, 31);
      case Kind::low:
        return general(tokens, 0, 15);
      case Kind::high:
        return general(tokens, 16, 31);
      case Kind::low_mem:
        return bracketed(tokens, 15);
      case Kind::stack:
        return bracketed(tokens, 7);
      case Kind::sr:
        return named(tokens, "sr", 2, "special register sr0-sr2");
      case Kind::cr:
        return named(tokens, "cr", 31, "control register cr0-cr31");
      case Kind::bit:
        return ranged(tokens, 0, 31);
      case Kind::exponent:
        return ranged(tokens, 0, 15);
      case Kind::simm16:
        return ranged(tokens, -32768, 32767);
      case Kind::uimm16:
        return ranged(tokens, 0, 0xFFFF);
      case Kind::simm14:
        return ranged(tokens, -8192, 8191);
      case Kind::uimm14:
        return ranged(tokens, 0, 0x3FFF);
      case Kind::uimm8:
        return ranged(tokens, 0, 0xFF);
      case Kind::offset4:
        return scaled(tokens, 4);
      case Kind::offset2:
        return scaled(tokens, 2);
      case Kind::offset1:
        return scaled(tokens, 1);
      // The bounds are in bytes and even at both ends; after halving they are -0x40000 to 0x3FFFF.
      case Kind::branch32:
        return branch(tokens, -0x80000, 0x7FFFE);
      // In halfwords this is -128 to 127, a signed 8-bit range.
      case Kind::branch16:
        return branch(tokens, -256, 254);
      // The mask marks the address bits a jump cannot change. Here the upper 7 must equal those of
      // the instruction, which leaves bits 1-24 for the field.
      case Kind::jump32:
        return jump(tokens, 0xFE000000u, "32 MiB region");
      case Kind::jump16:
        return jump(tokens, 0xFFFFF000u, "4 KiB page");
    }
    // Not reached for any enumerator, as the switch returns for each of them.
    return 0;
  }

  // Does no work once an error is set, so a later operand cannot add a second message.
  std::optional<std::int64_t> value(std::span<const Token> tokens) {
    if (error) return std::nullopt;
    auto expr = parse_expression(tokens);
    if (!expr) {
      fail(expr.error());
      return std::nullopt;
    }
    // A lone register name parses as an ordinary symbol. Catching it before evaluation gives "addi
    // r1, r2" a message about the register instead of one about a symbol.
    const std::optional<std::string> name = expr->symbol_name();
    if (name && is_register_name(*name)) {
      fail({tokens[0].column, "expected a value, not the register " + *name});
      return std::nullopt;
    }
    auto result = expr->evaluate(scope_);
    if (!result) {
      fail(result.error());
      return std::nullopt;
    }
    return *result;
  }

  // Both bounds are inclusive. A failure also returns 0, which may lie outside the wanted range;
  // the set error is what counts.
  std::int64_t ranged(std::span<const Token> tokens, std::int64_t low, std::int64_t high) {
    const std::optional<std::int64_t> v = value(tokens);
    if (!v) return 0;
    if (*v < low || *v > high) {
      fail({tokens[0].column,
            "value out of range: " + std::to_string(*v) + " is not in " + range_text(low, high)});
      return 0;
    }
    return *v;
  }

  // A general register r{low}-r{high}.
  std::int64_t general(std::span<const Token> tokens, unsigned low, unsigned high) {
    if (error) return 0;
    const std::optional<unsigned> n = register_number(tokens);
    if (!n) return 0;
    if (*n < low || *n > high) {
      fail({tokens[0].column, "register out of range: r" + std::to_string(*n) + " is not one of r" +
                                  std::to_string(low) + "-r" + std::to_string(high)});
      return 0;
    }
    return *n;
  }

  // Checks for the whole set r0-r31 first, so "r40" is a bad register while "r20" in a 16-bit form
  // is a register out of range, reported by general().
  std::optional<unsigned> register_number(std::span<const Token> tokens) {
    if (tokens.size() != 1 || tokens[0].kind != TokenKind::name) {
      fail({tokens[0].column, "expected a register, not \"" + joined(tokens) + "\""});
      return std::nullopt;
    }
    const std::optional<unsigned> n = numbered(tokens[0].text, "r");
    if (!n || *n > 31) {
      fail({tokens[0].column, "bad register \"" + tokens[0].text + "\""});
      return std::nullopt;
    }
    return n;
  }

  // [rN] with N up to `high`.
  std::int64_t bracketed(std::span<const Token> tokens, unsigned high) {
    if (error) return 0;
    // Exactly `[`, the register and `]`: an offset inside the brackets is refused, as these 16-bit
    // forms have no field for one.
    if (tokens.size() != 3 || tokens[0].text != "[" || tokens[2].text != "]") {
      fail({tokens[0].column, "expected [register], not \"" + joined(tokens) + "\""});
      return 0;
    }
    return general(tokens.subspan(1, 1), 0, high);
  }

  std::int64_t named(std::span<const Token> tokens, std::string_view prefix, unsigned high,
                     std::string_view what) {
    // The number is returned without its prefix: "cr7" gives 7. A general register in this place
    // fails on the prefix.
    if (error) return 0;
    const std::optional<unsigned> n =
        tokens.size() == 1 ? numbered(tokens[0].text, prefix) : std::nullopt;
    if (!n || *n > high) {
      fail({tokens[0].column,
            "expected a " + std::string(what) + ", not \"" + joined(tokens) + "\""});
      return 0;
    }
    return *n;
  }

  std::int64_t scaled(std::span<const Token> tokens, unsigned scale) {
    // The largest offset is 31 steps, so the quotient fits in 5 bits: 31 * 4 = 124 for words, 62
    // for halfwords and 31 for bytes.
    const std::int64_t v = ranged(tokens, 0, 31 * static_cast<std::int64_t>(scale));
    // After a failed range check v is 0, which passes this test and leaves the first error in
    // place.
    if (v % scale != 0) {
      fail({tokens[0].column, "misaligned offset: " + std::to_string(v) + " is not a multiple of " +
                                  std::to_string(scale)});
      return 0;
    }
    return v / scale;
  }

  // The displacement in halfwords from this instruction to the target.
  std::int64_t branch(std::span<const Token> tokens, std::int64_t low, std::int64_t high) {
    const std::optional<std::int64_t> target = value(tokens);
    if (!target) return 0;
    // Computed in 64 bits, so a target below the instruction gives a true negative distance
    // instead of wrapping. From 0x1000 to 0x0FF0 it is -16, and the result is -8 halfwords.
    const std::int64_t distance = *target - address_;
    // Bit 0 has no place in the field and would be lost in the halving below without notice.
    if (*target % 2 != 0) {
      fail({tokens[0].column, "odd branch target " + std::to_string(*target)});
      return 0;
    }
    if (distance < low || distance > high) {
      fail({tokens[0].column, "branch too far: the target is " + std::to_string(distance) +
                                  " bytes away, not in " + range_text(low, high)});
      return 0;
    }
    return distance / 2;
  }

  // The target's bits 1 up, within the region `mask` keeps.
  std::int64_t jump(std::span<const Token> tokens, std::uint32_t mask, std::string_view region) {
    const std::optional<std::int64_t> target = value(tokens);
    if (!target) return 0;
    if (*target % 2 != 0) {
      fail({tokens[0].column, "odd branch target " + std::to_string(*target)});
      return 0;
    }
    // Must come before the cast: 0x100001000 would otherwise be cut to 0x1000 and could pass as a
    // target in the right region.
    if (*target < 0 || *target > 0xFFFFFFFF) {
      fail({tokens[0].column, "branch too far: " + std::to_string(*target) + " is not an address"});
      return 0;
    }
    const auto t = static_cast<std::uint32_t>(*target);
    // Compares with the region of the instruction itself. With the 4 KiB mask, an instruction at
    // 0x1FFE cannot reach 0x2000, although that is only 2 bytes away.
    if ((t & mask) != (address_ & mask)) {
      fail({tokens[0].column, "branch too far: " + hex32(t) + " is outside the " +
                                  std::string(region) + " of " + hex32(address_)});
      return 0;
    }
    // For a target of 0x1234 with the 4 KiB mask, the low bits are 0x234 and the result is 0x11A.
    return (t & ~mask) >> 1;
  }

  // The first mistake wins. Later ones are often only its consequences, and callers can report
  // freely without checking first.
  void fail(LineError e) {
    if (!error) error = std::move(e);
  }

 private:
  static std::string range_text(std::int64_t low, std::int64_t high) {
    return std::to_string(low) + ".." + std::to_string(high);
  }

  // Rebuilds source text for messages; the original spacing is not kept.
  static std::string joined(std::span<const Token> tokens) {
    std::string text;
    for (const Token& token : tokens) {
      // No space goes before punctuation or after an opening bracket, so the tokens of an address
      // come out as "[r1, 4]".
      if (!text.empty() && token.kind != TokenKind::punct && text.back() != '[') text += ' ';
      // Strings get their quotes back, so that one is not mistaken for a name in the message.
      text += token.kind == TokenKind::string ? "\"" + token.text + "\"" : token.text;
    }
    return text;
  }

  std::uint32_t address_;
  const Scope& scope_;
};

// The lowest byte comes first: 0x12345678 with size 4 gives 78 56 34 12. With size 2 the upper
// half of the value is dropped, so a 16-bit encoding must sit in the low half.
std::vector<std::uint8_t> little_endian(std::uint32_t value, unsigned size) {
  std::vector<std::uint8_t> bytes(size);
  for (unsigned i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// The one place where placeholder values are discarded. On an error it returns zeros of the full
// size, so a faulty instruction takes as much room as a correct one.
Encoded finished(Reader& reader, std::uint32_t value, unsigned size) {
  if (reader.error) return {std::vector<std::uint8_t>(size, 0), reader.error};
  return {little_endian(value, size), std::nullopt};
}

std::string operand_count_text(std::string_view mnemonic, std::size_t wanted, std::size_t given) {
  const std::string count = wanted == 0   ? "no operands"
                            : wanted == 1 ? "1 operand"
                                          : std::to_string(wanted) + " operands";
  return std::string(mnemonic) + " takes " + count + ", not " + std::to_string(given);
}

// A 32-bit load or store: rD, [rA, imm] / rD, [rA] / rD, [rA, imm]+ /
// rD, [rA]+, imm.
Encoded load_store(Access kind, const Token& mnemonic,
                   std::span<const std::span<const Token>> operands, Reader& reader) {
  // The comma inside the brackets does not split an operand: "lw r1, [r2, 4]" has two, and only
  // "[r2]+, 4" brings a third.
  if (operands.size() != 2 && operands.size() != 3) {
    reader.fail({mnemonic.column, mnemonic.text + " takes rD, [rA, offset], rD, [rA, offset]+ or "
                                                  "rD, [rA]+, offset"});
    return finished(reader, 0, 4);
  }
  const Reg d = reg(reader.operand(operands[0], Kind::reg));
  std::span<const Token> memory = operands[1];
  // The kind is compared as well as the text, so a string holding "+" is not taken for the sign.
  const bool plus =
      memory.size() >= 2 && memory.back().text == "+" && memory.back().kind == TokenKind::punct;
  if (plus) memory = memory.first(memory.size() - 1);
  // At least three tokens means that something stands between the brackets, which the first(1)
  // below depends on.
  if (memory.size() < 3 || memory.front().text != "[" || memory.back().text != "]") {
    reader.fail({operands[1][0].column, "expected [register] or [register, offset]"});
    return finished(reader, 0, 4);
  }
  const std::span<const Token> inside = memory.subspan(1, memory.size() - 2);
  // Only the first token can be the base; whatever follows has to start with a comma.
  const std::span<const Token> base_tokens = inside.first(1);
  const Reg a = reg(reader.operand(base_tokens, Kind::reg));
  const bool has_offset = inside.size() > 1;
  if (has_offset && (inside[1].text != "," || inside.size() < 3)) {
    reader.fail({inside[1].column, "expected \",\" and an offset after the register"});
    return finished(reader, 0, 4);
  }
  // Three operands mean that the base is updated after the access. An offset in the brackets as
  // well would leave two offsets, so it is refused.
  if (operands.size() == 3) {
    if (!plus || has_offset) {
      reader.fail({operands[1][0].column, "the base moves after the access only as [rA]+, offset"});
      return finished(reader, 0, 4);
    }
    // Both updating forms take a signed 12-bit offset, much less than the plain form. "[r2]+, 4"
    // uses the address in r2 and then adds 4.
    const auto offset = static_cast<std::int32_t>(reader.ranged(operands[2], -2048, 2047));
    return finished(reader, score7::load_store_post(kind, d, a, offset), 4);
  }
  // With two operands, `+` means the base moves before the access: "[r2, 4]+" needs its offset
  // inside the brackets.
  if (plus) {
    if (!has_offset) {
      reader.fail({operands[1][0].column, "[rA]+ takes an offset after it: [rA]+, offset"});
      return finished(reader, 0, 4);
    }
    const auto offset = static_cast<std::int32_t>(reader.ranged(inside.subspan(2), -2048, 2047));
    return finished(reader, score7::load_store_pre(kind, d, a, offset), 4);
  }
  // A missing offset is encoded as 0, so "[r2]" and "[r2, 0]" give the same word. The range is
  // that of a signed 15-bit field.
  const auto offset =
      has_offset ? static_cast<std::int32_t>(reader.ranged(inside.subspan(2), -16384, 16383)) : 0;
  return finished(reader, score7::load_store(kind, d, a, offset), 4);
}

// li rD, value: ldi when the value is a known constant that fits, else
// ldis and ori, always both.
Encoded load_immediate(const Token& mnemonic, std::span<const std::span<const Token>> operands,
                       Reader& reader, const Scope& scope) {
  // Parses on its own instead of through the Reader, because a failure here only means that the
  // long form is used. If the expression is really wrong, the Reader meets it again further down
  // and reports it.
  const auto constant = [&]() -> std::optional<std::int64_t> {
    if (operands.size() != 2) return std::nullopt;
    auto expr = parse_expression(operands[1]);
    if (!expr) return std::nullopt;
    // Only what counts as a constant may choose the short form. Other values take the long one
    // even when they turn out small, so the length does not hang on them.
    auto v = expr->evaluate(scope, Reach::constant);
    if (!v || *v < -32768 || *v > 32767) return std::nullopt;
    return *v;
  }();
  // With a wrong number of operands no constant is found, and the placeholder is 8 bytes long.
  const unsigned size = constant ? 4 : 8;
  if (operands.size() != 2) {
    reader.fail({mnemonic.column, operand_count_text("li", 2, operands.size())});
    return finished(reader, 0, size);
  }
  const Reg d = reg(reader.operand(operands[0], Kind::reg));
  if (constant) return finished(reader, score7::ldi(d, field(*constant)), 4);
  // Accepts a 32-bit value read as signed or as unsigned: -1 and 0xFFFFFFFF both become
  // 0xFFFFFFFF. The suffix makes the lower bound a signed 64-bit literal; without it the negation
  // would be done unsigned and give a positive bound.
  const auto value =
      static_cast<std::uint32_t>(reader.ranged(operands[1], -0x80000000ll, 0xFFFFFFFFll));
  if (reader.error) return {std::vector<std::uint8_t>(8, 0), reader.error};
  // The upper half goes first, since ori then fills the lower bits of the same register.
  // 0x12345678 becomes ldis with 0x1234 and ori with 0x5678.
  std::vector<std::uint8_t> bytes = little_endian(score7::ldis(d, value >> 16), 4);
  // Emitted even when the lower half is 0, as for 0x10000, which keeps the long form at 8 bytes
  // for every value.
  const std::vector<std::uint8_t> low = little_endian(score7::ori(d, value & 0xFFFF), 4);
  bytes.insert(bytes.end(), low.begin(), low.end());
  return {bytes, std::nullopt};
}

// The field values of `form`'s operands, or the reader's first mistake.
Args read_args(const Form& form, Cond cond, std::span<const std::span<const Token>> operands,
               Reader& reader) {
  // The caller must have compared the operand count with form.count, as operands[i] is not checked
  // here. The loop needs no exit on an error: the Reader returns zeros from then on.
  Args args;
  args.cond = cond;
  for (unsigned i = 0; i < form.count; ++i)
    args.v[i] = reader.operand(operands[i], form.kinds[i]);
  return args;
}

// A 16-bit instruction's 15-bit value.
std::optional<std::uint16_t> half_value(const Token& mnemonic,
                                        std::span<const std::span<const Token>> operands,
                                        Reader& reader, LineError& unknown) {
  // There are two ways to fail. An unusable mnemonic fills `unknown` and returns nullopt; operand
  // mistakes go to the Reader and a value still comes back.
  const Lookup found = find(mnemonic.text);
  // A mnemonic with a 32-bit form is found but has no encode16, so "add" gets the longer message.
  // li and lw have no row at all and count as plainly unknown.
  if (!found.form || !found.form->encode16) {
    unknown = {mnemonic.column, "unknown mnemonic \"" + mnemonic.text + "\"" +
                                    (found.form ? " for a 16-bit instruction" : "")};
    return std::nullopt;
  }
  if (operands.size() != found.form->count) {
    reader.fail(
        {mnemonic.column, operand_count_text(mnemonic.text, found.form->count, operands.size())});
    // A placeholder: the error just set makes finished() discard the joined word.
    return std::uint16_t{0};
  }
  return found.form->encode16(read_args(*found.form, found.cond, operands, reader));
}

}  // namespace

// The width of an instruction, 2 or 4, not always the number of bytes emitted: li gives 4, yet its
// long form is two such instructions and 8 bytes.
std::optional<unsigned> instruction_width(std::string_view mnemonic) {
  if (mnemonic == "li" || access_of(mnemonic)) return 4;
  const Lookup found = find(mnemonic);
  if (!found.form) return std::nullopt;
  // Relies on each row having exactly one encoder.
  return found.form->encode32 ? 4 : 2;
}

// The number must exist in its set, so "r32" and "sr3" are not registers and remain usable as
// symbols. Reader::value uses this to refuse registers where a value belongs.
bool is_register_name(std::string_view name) {
  const auto r = numbered(name, "r");
  const auto cr = numbered(name, "cr");
  const auto sr = numbered(name, "sr");
  return (r && *r <= 31) || (cr && *cr <= 31) || (sr && *sr <= 2);
}

Encoded assemble_instruction(const Token& mnemonic,
                             std::span<const std::span<const Token>> operands,
                             std::uint32_t address, const Scope& scope) {
  const std::optional<unsigned> width = instruction_width(mnemonic.text);
  if (!width) {
    // An unknown mnemonic has no width, so no bytes are returned, unlike the zeros that stand in
    // after an operand error.
    return {{}, LineError{mnemonic.column, "unknown mnemonic \"" + mnemonic.text + "\""}};
  }
  Reader reader(address, scope);
  // li and the accesses must be dealt with before the table lookup: they have no row, and the form
  // used below would be null.
  if (mnemonic.text == "li") return load_immediate(mnemonic, operands, reader, scope);
  if (const auto kind = access_of(mnemonic.text)) {
    return load_store(*kind, mnemonic, operands, reader);
  }
  // The form cannot be null here, because instruction_width found it by the same lookup.
  const Lookup found = find(mnemonic.text);
  // Must come before read_args, which indexes the operands up to the count of the form.
  if (operands.size() != found.form->count) {
    reader.fail(
        {mnemonic.column, operand_count_text(mnemonic.text, found.form->count, operands.size())});
    return finished(reader, 0, *width);
  }
  // The encoder below is called even after a failed operand; its zeros encode to something that
  // finished() throws away.
  const Args args = read_args(*found.form, found.cond, operands, reader);
  if (*width == 2) return finished(reader, found.form->encode16(args), 2);
  return finished(reader, found.form->encode32(args), 4);
}

Encoded assemble_pair(std::span<const Token> tokens, unsigned end_column, std::uint32_t address,
                      const Scope& scope) {
  // Both halves share one Reader and the address of the word, so a branch in either half is
  // measured from the start of the pair.
  Reader reader(address, scope);
  std::size_t split = 0;
  // Stops at the first `||`; a further one stays among the tokens of the second half.
  while (split < tokens.size() && tokens[split].text != "||")
    ++split;
  // Covers a missing `||` and an empty side. Past this point both parts hold at least one token,
  // so part[0] can be read.
  if (split == tokens.size() || split == 0 || split + 1 == tokens.size()) {
    const unsigned column = tokens.empty() ? end_column : tokens[0].column;
    return {std::vector<std::uint8_t>(4, 0),
            LineError{column, ".tpair takes two 16-bit instructions: .tpair A || B"}};
  }
  // A half that is not reached after an error stays 0, so the join below has defined input.
  std::uint16_t halves[2] = {};
  const std::span<const Token> parts[2] = {tokens.first(split), tokens.subspan(split + 1)};
  for (int i = 0; i < 2; ++i) {
    const std::span<const Token> part = parts[i];
    if (part[0].kind != TokenKind::name) {
      reader.fail({part[0].column, "expected a 16-bit instruction, not \"" + part[0].text + "\""});
      break;
    }
    // The first half ends where `||` stands and the second where the line does, which gives
    // split_operands an end column for either.
    const unsigned part_end = i == 0 ? tokens[split].column : end_column;
    auto operands = split_operands(part.subspan(1), part_end);
    if (!operands) {
      reader.fail(operands.error());
      // Leaving the loop is enough: the error is kept in the Reader, and finished() turns it into
      // four zero bytes.
      break;
    }
    LineError unknown;
    const auto h = half_value(part[0], *operands, reader, unknown);
    if (!h) {
      // Moves the mnemonic error into the Reader, so that the exit below handles it like the
      // others.
      reader.fail(unknown);
      break;
    }
    halves[i] = *h;
  }
  // The halves go in source order, A before B, and the joined word is written as one 4-byte
  // little-endian value.
  return finished(reader, score7::cond_pair(halves[0], halves[1]), 4);
}

}  // namespace quillon::as
