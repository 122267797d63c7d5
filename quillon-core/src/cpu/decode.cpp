// Fields are cut from v, the 30-bit value of a 32-bit instruction (the word
// without its length bits), and from h, the 15-bit value of a 16-bit one, at
// the places the CPU reads them.
#include "cpu/decode.hpp"

#include <array>

#include "base/bits.hpp"

namespace quillon {
namespace {

// The same QUILLON_OPS list builds enum Op and fills this table, so a stem's index equals its
// operation's enum value. Op is one byte wide, so 256 entries cover whatever value it can hold;
// entries past the list stay empty.
constexpr std::array<std::string_view, 256> kStems = [] {
  std::array<std::string_view, 256> stems{};
  std::size_t i = 0;
#define QUILLON_OP_STEM(name, text) stems[i++] = text;
  QUILLON_OPS(QUILLON_OP_STEM)
#undef QUILLON_OP_STEM
  return stems;
}();

constexpr std::uint8_t field5(std::uint32_t v, unsigned shift) {
  return static_cast<std::uint8_t>((v >> shift) & 31);
}

// Starts from a fresh record, dropping fields already cut from the refused word, so two refused
// words of equal length compare equal. The length survives, which lets a reader step past the
// instruction.
Instruction unknown(std::uint8_t length) {
  Instruction in;
  in.length = length;
  return in;
}

// SPECIAL operations by func6.
constexpr std::array<Op, 64> kSpecialOps = [] {
  std::array<Op, 64> ops{};
  ops.fill(Op::kUnknown);
  ops[0x00] = Op::kNop;
  ops[0x01] = Op::kSyscall;
  ops[0x02] = Op::kTrap;
  ops[0x04] = Op::kBr;
  ops[0x08] = Op::kAdd;
  ops[0x09] = Op::kAddc;
  ops[0x0A] = Op::kSub;
  ops[0x0B] = Op::kSubc;
  ops[0x0C] = Op::kCmp;
  ops[0x0D] = Op::kCmpz;
  ops[0x0F] = Op::kNeg;
  ops[0x10] = Op::kAnd;
  ops[0x11] = Op::kOr;
  ops[0x12] = Op::kNot;
  ops[0x13] = Op::kXor;
  ops[0x14] = Op::kBitclr;
  ops[0x15] = Op::kBitset;
  ops[0x16] = Op::kBittst;
  ops[0x17] = Op::kBittgl;
  ops[0x18] = Op::kSll;
  ops[0x1A] = Op::kSrl;
  ops[0x1B] = Op::kSra;
  ops[0x1C] = Op::kRor;
  ops[0x1E] = Op::kRol;
  ops[0x20] = Op::kMul;
  ops[0x21] = Op::kMulu;
  ops[0x22] = Op::kDiv;
  ops[0x23] = Op::kDivu;
  ops[0x24] = Op::kMfcel;
  ops[0x25] = Op::kMtcel;
  ops[0x28] = Op::kMfsr;
  ops[0x29] = Op::kMtsr;
  ops[0x2A] = Op::kT;
  ops[0x2B] = Op::kMv;
  ops[0x2C] = Op::kExtsb;
  ops[0x2D] = Op::kExtsh;
  ops[0x2E] = Op::kExtzb;
  ops[0x2F] = Op::kExtzh;
  ops[0x38] = Op::kSlli;
  ops[0x3A] = Op::kSrli;
  ops[0x3B] = Op::kSrai;
  ops[0x3C] = Op::kRori;
  ops[0x3E] = Op::kRoli;
  return ops;
}();

// The SPECIAL format, selected by func6.
Instruction special(std::uint32_t v, Instruction in) {
  // Bit 0 lies below func6 and is the CU bit for most of this table: v = 0x10 is add, v = 0x11 is
  // add with flags.
  in.op = kSpecialOps[(v >> 1) & 63];
  switch (in.op) {
    case Op::kUnknown:
      return unknown(4);
    case Op::kTrap:
    case Op::kT:
    case Op::kMv:
      // These four bits also lie inside the rb field, so rb still holds raw bits here and names no
      // register.
      in.cond = static_cast<std::uint8_t>((v >> 10) & 15);
      in.flags = false;
      return in;
    case Op::kBr:
      in.cond = static_cast<std::uint8_t>((v >> 10) & 15);
      // Bit 0 means link for br, not CU, so it moves to link before flags is cleared; the other
      // order would lose it.
      in.link = in.flags;
      in.flags = false;
      return in;
    case Op::kCmp:
    case Op::kCmpz:
      // The tcs field is the low two bits of what was cut as rd, so rd is no destination for a
      // compare.
      in.cond = static_cast<std::uint8_t>((v >> 20) & 3);
      return in;
    case Op::kMul:
      // A mul with bit 0 set is refused, while mulu, div and divu below accept the bit and ignore
      // it.
      if (in.flags) return unknown(4);
      return in;
    case Op::kMulu:
    case Op::kDiv:
    case Op::kDivu:
      in.flags = false;
      return in;
    case Op::kMfcel:
    case Op::kMtcel: {
      // bits 10-11 pick CEL (1), CEH (2) or both (3).
      const bool from = in.op == Op::kMfcel;
      in.flags = false;
      switch ((v >> 10) & 3) {
        case 1:
          return in;
        case 2:
          in.op = from ? Op::kMfceh : Op::kMtceh;
          return in;
        case 3:
          in.op = from ? Op::kMfcehl : Op::kMtcehl;
          return in;
        default:
          // Neither half is selected (0), so there is nothing to move and the word is refused.
          return unknown(4);
      }
    }
    case Op::kMfsr:
    case Op::kMtsr:
      // Cpu::sr has three entries, so numbers 3 to 31 are refused before one reaches imm.
      if (in.rb > 2) return unknown(4);
      in.imm = in.rb;
      in.flags = false;
      return in;
    case Op::kNop:
    case Op::kSyscall:
      in.flags = false;
      return in;
    case Op::kBitclr:
    case Op::kBitset:
    case Op::kBittst:
    case Op::kBittgl:
    case Op::kSlli:
    case Op::kSrli:
    case Op::kSrai:
    case Op::kRori:
    case Op::kRoli:
      // The rb field holds a number here, not a register; its five bits keep a shift amount or bit
      // number within 0-31.
      in.imm = in.rb;
      return in;
    default:
      return in;
  }
}

// OP 0x01 and 0x05, selected by func3.
Instruction immediate(std::uint32_t v, Instruction in, bool upper) {
  const std::uint32_t imm16 = (v >> 1) & 0xFFFF;
  // With 0x8000 in the field, addi gets 0xFFFF8000, ori gets 0x00008000, and addis and oris both
  // get 0x80000000: once shifted up, the two extensions agree.
  const std::uint32_t sign_extended = upper ? imm16 << 16 : sign_extend<16>(imm16);
  const std::uint32_t zero_extended = upper ? imm16 << 16 : imm16;
  // func3 and the immediate take up bits 1-19, so ra and rb hold pieces of them and only rd names
  // a register in these forms.
  switch ((v >> 17) & 7) {
    case 0:
      in.op = upper ? Op::kAddis : Op::kAddi;
      in.imm = sign_extended;
      return in;
    case 2:
      in.op = upper ? Op::kCmpis : Op::kCmpi;
      in.imm = sign_extended;
      return in;
    case 4:
      in.op = upper ? Op::kAndis : Op::kAndi;
      in.imm = zero_extended;
      return in;
    case 5:
      in.op = upper ? Op::kOris : Op::kOri;
      in.imm = zero_extended;
      return in;
    case 6:
      if (in.flags) return unknown(4);
      in.op = upper ? Op::kLdis : Op::kLdi;
      in.imm = sign_extended;
      return in;
    default:
      return unknown(4);
  }
}

// Rows are plain, pre-increment and post-increment. The columns follow the encoding, which puts
// lbu after the stores, so their order must not be tidied: both the 3-bit selector and the plain
// opcodes 0x10-0x17 index them.
constexpr Op kLoadStore[3][8] = {
    {Op::kLw, Op::kLh, Op::kLhu, Op::kLb, Op::kSw, Op::kSh, Op::kLbu, Op::kSb},
    {Op::kLwPre, Op::kLhPre, Op::kLhuPre, Op::kLbPre, Op::kSwPre, Op::kShPre, Op::kLbuPre,
     Op::kSbPre},
    {Op::kLwPost, Op::kLhPost, Op::kLhuPost, Op::kLbPost, Op::kSwPost, Op::kShPost, Op::kLbuPost,
     Op::kSbPost},
};

}  // namespace

std::string_view op_stem(Op op) {
  return kStems[static_cast<std::size_t>(op)];
}

Instruction decode32(std::uint32_t word) {
  // Closes the gap left by bit 15: word bits 16-30 move down to 15-29, and the mask drops bit 31.
  // The word 0x80008000 thus gives v = 0, a nop.
  const std::uint32_t v = (word & 0x7FFFu) | ((word >> 1) & 0x3FFF8000u);
  Instruction in;
  // The fields are cut before the format is known. Each case below must clear or move flags
  // wherever bit 0 means something else.
  in.rd = field5(v, 20);
  in.ra = field5(v, 15);
  in.rb = field5(v, 10);
  in.flags = (v & 1) != 0;
  const unsigned op = (v >> 25) & 31;
  switch (op) {
    case 0x00:
      return special(v, in);
    case 0x01:
    case 0x05:
      return immediate(v, in, op == 0x05);
    case 0x02:
      in.op = Op::kJ;
      in.link = in.flags;
      in.flags = false;
      in.imm = v & 0x1FFFFFE;
      return in;
    case 0x03:
    case 0x07:
      in.op = kLoadStore[op == 0x03 ? 1 : 2][v & 7];
      // The bits above the offset are not masked off, so this relies on sign_extend reading only
      // its low 12 bits. An offset field of 0xFFC becomes 0xFFFFFFFC, that is -4.
      in.imm = sign_extend<12>(v >> 3);
      in.flags = false;
      return in;
    case 0x04: {
      in.op = Op::kB;
      in.link = in.flags;
      in.flags = false;
      in.cond = static_cast<std::uint8_t>((v >> 10) & 15);
      // The displacement is split around the condition: its upper ten bits are at 15-24, its lower
      // nine at 1-9. It counts halfwords, so all ones means -1 and becomes -2 bytes.
      const std::uint32_t disp19 = (((v >> 15) & 0x3FF) << 9) | ((v >> 1) & 0x1FF);
      in.imm = sign_extend<19>(disp19) << 1;
      return in;
    }
    case 0x06:
      in.flags = false;
      switch (v & 0xFF) {
        case 0x00:
          in.op = Op::kMtcr;
          break;
        case 0x01:
          in.op = Op::kMfcr;
          break;
        case 0x84:
          in.op = Op::kRte;
          break;
        default:
          return unknown(4);
      }
      // The control register number sits in the ra field; for rte the value is just the raw bits.
      in.imm = in.ra;
      return in;
    case 0x08:
      in.op = Op::kAddri;
      in.imm = sign_extend<14>(v >> 1);
      return in;
    case 0x0C:
    case 0x0D:
      in.op = op == 0x0C ? Op::kAndri : Op::kOrri;
      // Zero-extended, unlike addri: a field of 0x3FFF masks with 0x00003FFF here but adds -1
      // there.
      in.imm = (v >> 1) & 0x3FFF;
      return in;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
      in.op = kLoadStore[0][op - 0x10];
      // The offset reaches down to bit 0, so an odd offset would pass for a CU bit if flags were
      // not cleared next.
      in.imm = sign_extend<15>(v);
      in.flags = false;
      return in;
    case 0x18:
      in.op = Op::kCache;
      in.flags = false;
      return in;
    default:
      return unknown(4);
  }
}

Instruction decode16(std::uint16_t half) {
  const std::uint32_t h = half & 0x7FFFu;
  Instruction in;
  in.length = 2;
  in.rd = static_cast<std::uint8_t>((h >> 8) & 15);
  in.ra = static_cast<std::uint8_t>((h >> 4) & 15);
  const unsigned func4 = h & 15;
  const unsigned func3 = h & 7;
  const std::uint32_t imm5 = (h >> 3) & 31;
  switch (h >> 12) {
    case 0: {
      constexpr Op kOp0[16] = {Op::kNop16, Op::kMlfh16,  Op::kMhfl16,  Op::kMv16,
                               Op::kBr16,  Op::kT16,     Op::kUnknown, Op::kUnknown,
                               Op::kSll16, Op::kAddc16,  Op::kSrl16,   Op::kSra16,
                               Op::kBrl16, Op::kUnknown, Op::kUnknown, Op::kUnknown};
      in.op = kOp0[func4];
      switch (in.op) {
        case Op::kUnknown:
          return unknown(2);
        case Op::kMlfh16:
          // The 4-bit field counts from r16: a 3 here means r19. mhfl! does the same with its
          // destination.
          in.ra = static_cast<std::uint8_t>(in.ra + 16);
          return in;
        case Op::kMhfl16:
          in.rd = static_cast<std::uint8_t>(in.rd + 16);
          return in;
        case Op::kBr16:
        case Op::kT16:
        case Op::kBrl16:
          // The rd nibble holds the condition in these forms, so it is moved and rd zeroed,
          // leaving no false register number.
          in.cond = in.rd;
          in.rd = 0;
          in.link = in.op == Op::kBrl16;
          return in;
        default:
          return in;
      }
    }
    case 2: {
      constexpr Op kOp2[16] = {Op::kAdd16, Op::kSub16, Op::kNeg16,  Op::kCmp16,
                               Op::kAnd16, Op::kOr16,  Op::kNot16,  Op::kXor16,
                               Op::kLw16,  Op::kLh16,  Op::kPop16,  Op::kLbu16,
                               Op::kSw16,  Op::kSh16,  Op::kPush16, Op::kSb16};
      in.op = kOp2[func4];
      // The first eight entries are arithmetic and logic, which update the flags; the other eight
      // access memory and do not.
      in.flags = func4 < 8;
      if (in.op == Op::kPop16 || in.op == Op::kPush16) {
        // Bit 7 is the register's fifth bit, which leaves three bits for the base: a nibble of 3
        // with bit 7 set names r19, with a base of r0-r7.
        in.rd = static_cast<std::uint8_t>(in.rd | ((h >> 3) & 16));
        in.ra = static_cast<std::uint8_t>((h >> 4) & 7);
      }
      return in;
    }
    case 3:
      in.op = Op::kJ16;
      in.link = (h & 1) != 0;
      in.imm = h & 0xFFE;
      in.rd = in.ra = 0;
      return in;
    case 4:
      in.op = Op::kB16;
      in.cond = in.rd;
      // Eight bits of halfwords reach from -256 to +254 bytes; 0xFF gives -2.
      in.imm = sign_extend<8>(h) << 1;
      in.rd = in.ra = 0;
      return in;
    case 5:
      in.op = Op::kLdiu16;
      in.imm = h & 0xFF;
      in.ra = 0;
      return in;
    case 6: {
      constexpr Op kOp6[8] = {Op::kAddei16,  Op::kSlli16,   Op::kUnknown,  Op::kSrli16,
                              Op::kBitclr16, Op::kBitset16, Op::kBittst16, Op::kBittgl16};
      in.op = kOp6[func3];
      in.ra = 0;
      in.flags = true;
      if (in.op == Op::kUnknown) return unknown(2);
      if (in.op == Op::kAddei16) {
        // Bit 7 picks subtraction and bits 3-6 are the exponent: a five-bit field of 20 (10100) is
        // subei! by 16. Amounts run from 1 to 32768.
        if ((h & 0x80) != 0) in.op = Op::kSubei16;
        in.imm = 1u << ((h >> 3) & 15);
      } else {
        in.imm = imm5;
      }
      return in;
    }
    case 7: {
      constexpr Op kOp7[8] = {Op::kLwp16, Op::kLhp16, Op::kUnknown, Op::kLbup16,
                              Op::kSwp16, Op::kShp16, Op::kUnknown, Op::kSbp16};
      // Access size in bytes per func3, with 0 in the two columns that are refused. A word access
      // with imm5 = 31 reaches offset 124.
      constexpr std::uint8_t kScale[8] = {4, 2, 0, 1, 4, 2, 0, 1};
      in.op = kOp7[func3];
      if (in.op == Op::kUnknown) return unknown(2);
      // The offset occupies the bits of the ra field, so the base register is implied: r2.
      in.ra = 2;
      in.imm = imm5 * kScale[func3];
      return in;
    }
    default:
      return unknown(2);
  }
}

// The condition is not consulted: a conditional branch yields its target whether or not it would
// be taken. br and brl take theirs from a register, which the record cannot supply, so they yield
// nothing.
std::optional<std::uint32_t> branch_target(const Instruction& in, std::uint32_t pc) {
  switch (in.op) {
    case Op::kJ:
      return (pc & 0xFE000000u) | in.imm;
    case Op::kJ16:
      return (pc & 0xFFFFF000u) | in.imm;
    case Op::kB:
    case Op::kB16:
      // Backward displacements work by unsigned wraparound: 0x9F000010 + 0xFFFFFFFE is 0x9F00000E.
      return pc + in.imm;
    default:
      return std::nullopt;
  }
}

}  // namespace quillon
