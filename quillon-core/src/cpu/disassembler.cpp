// Every text printed here assembles back to the bits it came from: the text
// names every field the instruction uses, and a word with a field set that
// the instruction ignores (or with a form no mnemonic writes) prints as data
// with the instruction in a comment.
#include "cpu/disassembler.hpp"

#include <cstdio>
#include <string_view>

#include "cpu/decode.hpp"

namespace quillon {
namespace {

// Turns instruction bits into assembler text and checks whether that text stands for the same
// bits. A word or halfword is decoded, the mnemonic and the operands are joined into one text, and
// the raw bits are then tested against masks of what the operation ignores. A failed test keeps
// the text but records a fault beside it. The public functions sort a word by its two length bits
// and print either the plain text or a data directive that carries text and fault as a comment. No
// state is kept here between calls.
constexpr std::string_view kConditions[16] = {"cs", "cc", "gtu", "leu", "eq", "ne", "gt",  "le",
                                              "ge", "lt", "mi",  "pl",  "vs", "vc", "cnz", ""};

// Fields of v (32-bit) that an instruction does not use.
constexpr std::uint32_t kRd = 0x01F00000u;
constexpr std::uint32_t kRa = 0x000F8000u;
constexpr std::uint32_t kRb = 0x00007C00u;
constexpr std::uint32_t kCu = 1u;
constexpr std::uint32_t kRbTop = 0x00004000u;    // above a condition in the rB field
constexpr std::uint32_t kRbHigh = 0x00007000u;   // above the CEH/CEL selector
// tcs takes the low two bits of the rD field, v bits 20-21, so bits 22-24 are left over.
constexpr std::uint32_t kTcsHigh = 0x01C00000u;  // the rD field above tcs
constexpr std::uint32_t kCropHigh = 0x00007F00u;
constexpr std::uint32_t kSpecialGap = 0x00000380u;  // between func6 and rB

// The masks apply to v, not to the fetched word, whose upper fields sit one place higher. A bit
// belongs here only if execution disregards it and the printed text cannot show it; a missing bit
// would let two different words print the same text.
constexpr std::uint32_t ignored32(Op op) {
  switch (op) {
    case Op::kNop:
    case Op::kSyscall:
      return kRd | kRa | kRb | kCu;
    case Op::kTrap:
    case Op::kT:
      return kRd | kRa | kRbTop | kCu;
    case Op::kBr:
      // CU is left out because it is the link bit here and prints as the `l` suffix.
      return kRd | kRbTop;
    case Op::kMv:
      return kRbTop | kCu;
    case Op::kCmp:
      return kTcsHigh;
    case Op::kCmpz:
      return kTcsHigh | kRa;
    case Op::kNeg:
      return kRa;
    case Op::kNot:
    case Op::kExtsb:
    case Op::kExtsh:
    case Op::kExtzb:
    case Op::kExtzh:
      return kRb;
    case Op::kBittst:
    case Op::kMul:
      // Unlike mulu below, mul does not list CU: the interpreter rejects mul with CU set instead
      // of ignoring it.
      return kRd;
    case Op::kMulu:
    case Op::kDiv:
    case Op::kDivu:
    case Op::kMfsr:
    case Op::kMtsr:
      return kRd | kCu;
    case Op::kMfcel:
    case Op::kMfceh:
    case Op::kMtcel:
    case Op::kMtceh:
      return kRa | kRbHigh | kCu;
    case Op::kMfcehl:
    case Op::kMtcehl:
      return kRbHigh | kCu;
    case Op::kMtcr:
    case Op::kMfcr:
      return kCropHigh;
    case Op::kRte:
      return kRd | kRa | kCropHigh;
    case Op::kB:
      // The displacement uses v bits 1-9 and 15-24 and the condition bits 10-13, which leaves bit
      // 14 alone without a use.
      return kRbTop;
    case Op::kCache:
      return 0x01FFFFFFu;
    default:
      return 0;
  }
}

// Bits of h that a 16-bit instruction does not use.
constexpr std::uint32_t ignored16(Op op) {
  switch (op) {
    case Op::kNop16:
      return 0x0FF0u;
    case Op::kT16:
      return 0x00F0u;
    default:
      return 0;
  }
}

// Operations that do something only with the CU bit set: their one text
// carries `.c`.
constexpr bool needs_cu(Op op) {
  return op == Op::kCmp || op == Op::kCmpz || op == Op::kBittst || op == Op::kCmpi ||
         op == Op::kCmpis;
}

// Operations that exist with and without `.c`.
constexpr bool has_cu_form(Op op) {
  // An operation in neither this list nor needs_cu prints no `.c`, so a CU bit that it ignores
  // must be in ignored32 for the difference to be noticed.
  switch (op) {
    case Op::kAdd:
    case Op::kAddc:
    case Op::kSub:
    case Op::kSubc:
    case Op::kNeg:
    case Op::kAnd:
    case Op::kOr:
    case Op::kNot:
    case Op::kXor:
    case Op::kBitclr:
    case Op::kBitset:
    case Op::kBittgl:
    case Op::kSll:
    case Op::kSrl:
    case Op::kSra:
    case Op::kRor:
    case Op::kRol:
    case Op::kExtsb:
    case Op::kExtsh:
    case Op::kExtzb:
    case Op::kExtzh:
    case Op::kSlli:
    case Op::kSrli:
    case Op::kSrai:
    case Op::kRori:
    case Op::kRoli:
    case Op::kAddi:
    case Op::kAndi:
    case Op::kOri:
    case Op::kAddis:
    case Op::kAndis:
    case Op::kOris:
    case Op::kAddri:
    case Op::kAndri:
    case Op::kOrri:
      return true;
    default:
      return false;
  }
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string address(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string reg(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "r%u", n);
  return text;
}

// The cast reads the value as two's complement, so 0xFFFFFFFC prints as -4.
std::string signed_decimal(std::uint32_t value) {
  return std::to_string(static_cast<std::int32_t>(value));
}

std::string mnemonic(const Instruction& in) {
  std::string text{op_stem(in.op)};
  // Condition 15 has an empty name, so an unconditional form prints as the bare stem.
  const std::string_view cond = kConditions[in.cond & 15];
  switch (in.op) {
    case Op::kTrap:
    case Op::kT:
    case Op::kMv:
      return text.append(cond);
    case Op::kBr:
    case Op::kB:
      return text.append(cond).append(in.link ? "l" : "");
    case Op::kJ:
      return in.link ? "jl" : "j";
    case Op::kCmp:
    case Op::kCmpz: {
      // tcs 2 and 3 both leave T alone and share the empty suffix. The plain spelling stands for
      // 3; text32 marks 2 as a fault.
      constexpr std::string_view kTcs[4] = {"teq", "tmi", "", ""};
      return text.append(kTcs[in.cond & 3]).append(".c");
    }
    case Op::kBr16:
    case Op::kBrl16:
    case Op::kT16:
    case Op::kB16:
      return text.append(cond).append("!");
    case Op::kJ16:
      return in.link ? "jl!" : "j!";
    default:
      if (needs_cu(in.op) || (has_cu_form(in.op) && in.flags)) text += ".c";
      return text;
  }
}

std::string target(const Instruction& in, std::uint32_t pc, const TargetNamer& name) {
  // The result is dereferenced without a test, so this may be called only for operations whose
  // target follows from the bits and pc. Branches through a register print rA instead.
  const std::uint32_t to = *branch_target(in, pc);
  if (name) {
    // The namer may decline by returning an empty string, and the address is printed then.
    std::string label = name(to);
    if (!label.empty()) return label;
  }
  return address(to);
}

std::string operands(const Instruction& in, std::uint32_t pc, const TargetNamer& name) {
  const std::string d = reg(in.rd), a = reg(in.ra), b = reg(in.rb);
  switch (in.op) {
    case Op::kBr:
    case Op::kBr16:
    case Op::kBrl16:
      return a;
    case Op::kAdd:
    case Op::kAddc:
    case Op::kSub:
    case Op::kSubc:
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor:
    case Op::kSll:
    case Op::kSrl:
    case Op::kSra:
    case Op::kRor:
    case Op::kRol:
      return d + ", " + a + ", " + b;
    case Op::kCmp:
    case Op::kMul:
    case Op::kMulu:
    case Op::kDiv:
    case Op::kDivu:
      return a + ", " + b;
    case Op::kCmpz:
      return b;
    case Op::kNeg:
      return d + ", " + b;
    case Op::kNot:
    case Op::kMv:
    case Op::kExtsb:
    case Op::kExtsh:
    case Op::kExtzb:
    case Op::kExtzh:
    case Op::kMfcehl:
    case Op::kMtcehl:
    case Op::kMlfh16:
    case Op::kMhfl16:
    case Op::kMv16:
    case Op::kSll16:
    case Op::kAddc16:
    case Op::kSrl16:
    case Op::kSra16:
    case Op::kAdd16:
    case Op::kSub16:
    case Op::kNeg16:
    case Op::kCmp16:
    case Op::kAnd16:
    case Op::kOr16:
    case Op::kNot16:
    case Op::kXor16:
      return d + ", " + a;
    case Op::kBitclr:
    case Op::kBitset:
    case Op::kBittgl:
    case Op::kSlli:
    case Op::kSrli:
    case Op::kSrai:
    case Op::kRori:
    case Op::kRoli:
      return d + ", " + a + ", " + std::to_string(in.imm);
    case Op::kBittst:
      return a + ", " + std::to_string(in.imm);
    case Op::kMfcel:
    case Op::kMfceh:
    case Op::kMtcel:
    case Op::kMtceh:
      return d;
    case Op::kMfsr:
    case Op::kMtsr:
      return a + ", sr" + std::to_string(in.imm);
    case Op::kMtcr:
    case Op::kMfcr:
      return d + ", cr" + std::to_string(in.imm);
    case Op::kAddi:
    case Op::kCmpi:
    case Op::kLdi:
      return d + ", " + signed_decimal(in.imm);
    case Op::kAndi:
    case Op::kOri:
    case Op::kLdiu16:
      return d + ", " + hex(in.imm);
    case Op::kAddis:
    case Op::kCmpis:
    case Op::kAndis:
    case Op::kOris:
    case Op::kLdis:
      // The immediate is held already shifted into the upper half, while the text gives the 16-bit
      // field: 0x12340000 prints as 0x1234.
      return d + ", " + hex(in.imm >> 16);
    case Op::kAddri:
      return d + ", " + a + ", " + signed_decimal(in.imm);
    case Op::kAndri:
    case Op::kOrri:
      return d + ", " + a + ", " + hex(in.imm);
    case Op::kJ:
    case Op::kB:
    case Op::kJ16:
    case Op::kB16:
      return target(in, pc, name);
    case Op::kLw:
    case Op::kLh:
    case Op::kLhu:
    case Op::kLb:
    case Op::kSw:
    case Op::kSh:
    case Op::kLbu:
    case Op::kSb:
      // A zero offset is dropped only in this plain form. The pre and post forms below keep
      // theirs, and the place of the `+` tells whether the base moves before or after the access.
      if (in.imm == 0) return d + ", [" + a + "]";
      return d + ", [" + a + ", " + signed_decimal(in.imm) + "]";
    case Op::kLwPre:
    case Op::kLhPre:
    case Op::kLhuPre:
    case Op::kLbPre:
    case Op::kSwPre:
    case Op::kShPre:
    case Op::kLbuPre:
    case Op::kSbPre:
      return d + ", [" + a + ", " + signed_decimal(in.imm) + "]+";
    case Op::kLwPost:
    case Op::kLhPost:
    case Op::kLhuPost:
    case Op::kLbPost:
    case Op::kSwPost:
    case Op::kShPost:
    case Op::kLbuPost:
    case Op::kSbPost:
      return d + ", [" + a + "]+, " + signed_decimal(in.imm);
    case Op::kLw16:
    case Op::kLh16:
    case Op::kLbu16:
    case Op::kSw16:
    case Op::kSh16:
    case Op::kSb16:
    case Op::kPop16:
    case Op::kPush16:
      return d + ", [" + a + "]";
    case Op::kAddei16:
    case Op::kSubei16:
      // The immediate is the step itself, a power of two, and the text gives its exponent: a step
      // of 16 prints as 4. It must not be zero, for which __builtin_ctz is undefined.
      return d + ", " + std::to_string(__builtin_ctz(in.imm));
    case Op::kSlli16:
    case Op::kSrli16:
    case Op::kBitclr16:
    case Op::kBitset16:
    case Op::kBittst16:
    case Op::kBittgl16:
    case Op::kLwp16:
    case Op::kLhp16:
    case Op::kLbup16:
    case Op::kSwp16:
    case Op::kShp16:
    case Op::kSbp16:
      return d + ", " + std::to_string(in.imm);
    default:
      // Operations without operands end here, and text_of then adds no space after the mnemonic.
      return {};
  }
}

// An instruction's text, and why that text does not give back its bits (null
// when it does).
struct Text {
  std::string text;
  // Points at a string literal, so it needs no owner and can be copied freely.
  const char* fault = nullptr;
};

Text text_of(const Instruction& in, std::uint32_t pc, const TargetNamer& name) {
  std::string text = mnemonic(in);
  const std::string args = operands(in, pc, name);
  if (!args.empty()) text += " " + args;
  return {std::move(text)};
}

Text text32(std::uint32_t word, std::uint32_t pc, const TargetNamer& name) {
  const Instruction in = decode32(word);
  // The text stays empty, which comment relies on to print the fault alone.
  if (in.op == Op::kUnknown) return {{}, "unknown"};
  Text t = text_of(in, pc, name);
  // Closes the gaps left by length bits 15 and 31: bits 0-14 stay and bits 16-30 move down one.
  // Word 0x80208000 gives v 0x00100000, the lowest bit of rD.
  const std::uint32_t v = (word & 0x7FFFu) | ((word >> 1) & 0x3FFF8000u);
  // v >> 25 is OP. Only OP 0 has the unused gap in bits 7-9; in other formats those bits can
  // belong to an immediate, so the mask must not apply there.
  const std::uint32_t ignored = ignored32(in.op) | ((v >> 25) == 0 ? kSpecialGap : 0);
  if ((v & ignored) != 0) {
    t.fault = "ignored bits set";
  } else if (needs_cu(in.op) && !in.flags) {
    // The text carries `.c` regardless, so it would assemble to a word with CU set.
    t.fault = "CU clear: does nothing";
  } else if ((in.op == Op::kCmp || in.op == Op::kCmpz) && in.cond == 2) {
    t.fault = "tcs 2";
  }
  return t;
}

Text text16(std::uint16_t half, std::uint32_t pc, const TargetNamer& name) {
  const Instruction in = decode16(half);
  if (in.op == Op::kUnknown) return {{}, "unknown"};
  Text t = text_of(in, pc, name);
  // Bit 15 is not tested here because the upper half of a conditional pair arrives with it set,
  // from bit 31 of the word. disassemble16 makes that test for a lone halfword.
  if ((half & ignored16(in.op)) != 0) t.fault = "ignored bits set";
  return t;
}

// Why a text does not stand for its bits, for the comment after the data.
std::string comment(const Text& t) {
  // An empty text comes only with a fault, so the pointer is not null here.
  if (t.text.empty()) return t.fault;
  if (t.fault == nullptr) return t.text;
  return t.text + " (" + t.fault + ")";
}

std::string data(const char* directive, std::uint32_t value, int digits, const std::string& note) {
  char text[32];
  // The star takes the width from digits, so leading zeros show the size of the data. The note is
  // appended outside the buffer, whose size therefore does not limit it.
  std::snprintf(text, sizeof text, "%s 0x%0*x  # ", directive, digits, value);
  return text + note;
}

}  // namespace

std::string disassemble32(std::uint32_t word, std::uint32_t pc, const TargetNamer& name) {
  // Bits 31 and 15 are the top bits of the two halves: both set is one 32-bit instruction, only
  // the upper a pair, neither two separate 16-bit instructions.
  switch (word & 0x80008000u) {
    case 0x80008000u: {
      Text t = text32(word, pc, name);
      return t.fault == nullptr ? std::move(t.text) : data(".word", word, 8, comment(t));
    }
    case 0x80000000u: {
      // A conditional pair: both halves are reckoned from the word's address.
      const Text if_t = text16(static_cast<std::uint16_t>(word & 0x7FFF), pc, name);
      const Text if_not_t = text16(static_cast<std::uint16_t>(word >> 16), pc, name);
      // Built before the faults are checked, since it serves either as the line itself or as the
      // note after the data. One faulty half turns the whole word into data.
      const std::string pair = ".tpair " + comment(if_t) + " || " + comment(if_not_t);
      if (if_t.fault == nullptr && if_not_t.fault == nullptr) return pair;
      return data(".word", word, 8, pair);
    }
    case 0x00008000u:
      return data(".word", word, 8, "malformed");
    default: {
      // Two 16-bit instructions: one line cannot hold them.
      const Text low = text16(static_cast<std::uint16_t>(word), pc, name);
      // The second instruction lies two bytes further on, so its relative targets are reckoned
      // from there, unlike those of a pair.
      const Text high = text16(static_cast<std::uint16_t>(word >> 16), pc + 2, name);
      return data(".word", word, 8, comment(low) + " then " + comment(high));
    }
  }
}

std::string disassemble16(std::uint16_t half, std::uint32_t pc, const TargetNamer& name) {
  Text t = text16(half, pc, name);
  // A fault found earlier is kept, as only one is reported.
  if (t.fault == nullptr && (half & 0x8000u) != 0) t.fault = "bit 15 set";
  return t.fault == nullptr ? std::move(t.text) : data(".half", half, 4, comment(t));
}

std::string disassemble32(std::uint32_t word, std::uint32_t pc) {
  // The empty braces make a TargetNamer that tests false, so targets print as addresses.
  return disassemble32(word, pc, {});
}

std::string disassemble16(std::uint16_t half, std::uint32_t pc) {
  return disassemble16(half, pc, {});
}

}  // namespace quillon
