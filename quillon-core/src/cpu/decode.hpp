// Instructions decoded into a small record, apart from any CPU state: the
// disassembler reads them, and an interpreter can run from them with one
// switch on `Op`. Decoding agrees with the CPU exactly: what the CPU refuses
// as unsupported decodes as `Op::kUnknown`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon {

// Every operation, with its mnemonic stem (without condition, link, compare
// or `.c` suffix). The 16-bit operations carry their `!`.
#define QUILLON_OPS(X)    \
  X(kUnknown, "")         \
  X(kNop, "nop")          \
  X(kSyscall, "syscall")  \
  X(kTrap, "trap")        \
  X(kBr, "br")            \
  X(kAdd, "add")          \
  X(kAddc, "addc")        \
  X(kSub, "sub")          \
  X(kSubc, "subc")        \
  X(kCmp, "cmp")          \
  X(kCmpz, "cmpz")        \
  X(kNeg, "neg")          \
  X(kAnd, "and")          \
  X(kOr, "or")            \
  X(kNot, "not")          \
  X(kXor, "xor")          \
  X(kBitclr, "bitclr")    \
  X(kBitset, "bitset")    \
  X(kBittst, "bittst")    \
  X(kBittgl, "bittgl")    \
  X(kSll, "sll")          \
  X(kSrl, "srl")          \
  X(kSra, "sra")          \
  X(kRor, "ror")          \
  X(kRol, "rol")          \
  X(kMul, "mul")          \
  X(kMulu, "mulu")        \
  X(kDiv, "div")          \
  X(kDivu, "divu")        \
  X(kMfcel, "mfcel")      \
  X(kMfceh, "mfceh")      \
  X(kMfcehl, "mfcehl")    \
  X(kMtcel, "mtcel")      \
  X(kMtceh, "mtceh")      \
  X(kMtcehl, "mtcehl")    \
  X(kMfsr, "mfsr")        \
  X(kMtsr, "mtsr")        \
  X(kT, "t")              \
  X(kMv, "mv")            \
  X(kExtsb, "extsb")      \
  X(kExtsh, "extsh")      \
  X(kExtzb, "extzb")      \
  X(kExtzh, "extzh")      \
  X(kSlli, "slli")        \
  X(kSrli, "srli")        \
  X(kSrai, "srai")        \
  X(kRori, "rori")        \
  X(kRoli, "roli")        \
  X(kAddi, "addi")        \
  X(kCmpi, "cmpi")        \
  X(kAndi, "andi")        \
  X(kOri, "ori")          \
  X(kLdi, "ldi")          \
  X(kAddis, "addis")      \
  X(kCmpis, "cmpis")      \
  X(kAndis, "andis")      \
  X(kOris, "oris")        \
  X(kLdis, "ldis")        \
  X(kAddri, "addri")      \
  X(kAndri, "andri")      \
  X(kOrri, "orri")        \
  X(kMtcr, "mtcr")        \
  X(kMfcr, "mfcr")        \
  X(kRte, "rte")          \
  X(kJ, "j")              \
  X(kB, "b")              \
  X(kLw, "lw")            \
  X(kLh, "lh")            \
  X(kLhu, "lhu")          \
  X(kLb, "lb")            \
  X(kSw, "sw")            \
  X(kSh, "sh")            \
  X(kLbu, "lbu")          \
  X(kSb, "sb")            \
  X(kLwPre, "lw")         \
  X(kLhPre, "lh")         \
  X(kLhuPre, "lhu")       \
  X(kLbPre, "lb")         \
  X(kSwPre, "sw")         \
  X(kShPre, "sh")         \
  X(kLbuPre, "lbu")       \
  X(kSbPre, "sb")         \
  X(kLwPost, "lw")        \
  X(kLhPost, "lh")        \
  X(kLhuPost, "lhu")      \
  X(kLbPost, "lb")        \
  X(kSwPost, "sw")        \
  X(kShPost, "sh")        \
  X(kLbuPost, "lbu")      \
  X(kSbPost, "sb")        \
  X(kCache, "cache")      \
  X(kNop16, "nop!")       \
  X(kMlfh16, "mlfh!")     \
  X(kMhfl16, "mhfl!")     \
  X(kMv16, "mv!")         \
  X(kBr16, "br")          \
  X(kT16, "t")            \
  X(kSll16, "sll!")       \
  X(kAddc16, "addc!")     \
  X(kSrl16, "srl!")       \
  X(kSra16, "sra!")       \
  X(kBrl16, "brl")        \
  X(kAdd16, "add!")       \
  X(kSub16, "sub!")       \
  X(kNeg16, "neg!")       \
  X(kCmp16, "cmp!")       \
  X(kAnd16, "and!")       \
  X(kOr16, "or!")         \
  X(kNot16, "not!")       \
  X(kXor16, "xor!")       \
  X(kLw16, "lw!")         \
  X(kLh16, "lh!")         \
  X(kPop16, "pop!")       \
  X(kLbu16, "lbu!")       \
  X(kSw16, "sw!")         \
  X(kSh16, "sh!")         \
  X(kPush16, "push!")     \
  X(kSb16, "sb!")         \
  X(kJ16, "j")            \
  X(kB16, "b")            \
  X(kLdiu16, "ldiu!")     \
  X(kAddei16, "addei!")   \
  X(kSubei16, "subei!")   \
  X(kSlli16, "slli!")     \
  X(kSrli16, "srli!")     \
  X(kBitclr16, "bitclr!") \
  X(kBitset16, "bitset!") \
  X(kBittst16, "bittst!") \
  X(kBittgl16, "bittgl!") \
  X(kLwp16, "lwp!")       \
  X(kLhp16, "lhp!")       \
  X(kLbup16, "lbup!")     \
  X(kSwp16, "swp!")       \
  X(kShp16, "shp!")       \
  X(kSbp16, "sbp!")

enum class Op : std::uint8_t {
#define QUILLON_OP_ENUM(name, text) name,
  QUILLON_OPS(QUILLON_OP_ENUM)
#undef QUILLON_OP_ENUM
};

// The mnemonic stem of `op`; empty for `Op::kUnknown`.
std::string_view op_stem(Op op);

// One decoded instruction. Register fields hold the register numbers the
// instruction reaches (mlfh!/mhfl! name the high register itself, push!/pop!
// the whole 5-bit register). `imm` is ready to use:
// - immediates sign- or zero-extended as the instruction reads them, the
//   upper-half forms (addis...ldis) already shifted left by 16;
// - load/store offsets sign-extended and, for lwp!/lhp!/lbup!/swp!/shp!/
//   sbp!, scaled to bytes;
// - bit numbers, shift amounts (slli..roli, slli!, srli!) and the special-
//   or control-register number of mfsr/mtsr/mfcr/mtcr;
// - addei!/subei!: the amount 2^exponent;
// - b, b!: the byte displacement from the instruction's address;
// - j: the target's bits 1-24 (bits 25-31 come from the address); j!: the
//   target's bits 1-11 (bits 12-31 come from the address).
struct Instruction {
  Op op = Op::kUnknown;
  std::uint8_t length = 4;  // bytes: 4, or 2 for the 16-bit set
  std::uint8_t rd = 0;
  std::uint8_t ra = 0;
  std::uint8_t rb = 0;
  std::uint8_t cond = 15;  // condition code; for cmp and cmpz, the tcs field
  bool link = false;       // b, br, j, jl!: the return address goes to r3
  bool flags = false;      // the CU bit: condition flags are updated
  std::uint32_t imm = 0;

  friend constexpr bool operator==(const Instruction&, const Instruction&) = default;
};

// A 32-bit instruction as fetched: bits 31 and 15 (the length bits) are not
// looked at.
Instruction decode32(std::uint32_t word);

// A 16-bit instruction: bits 0-14 of `half`; bit 15 is not looked at.
Instruction decode16(std::uint16_t half);

// Where a b, j, b! or j!/jl! at `pc` goes; nothing for other instructions.
std::optional<std::uint32_t> branch_target(const Instruction& in, std::uint32_t pc);

}  // namespace quillon
