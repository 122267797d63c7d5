// S+core 7 instruction encoders: one function per instruction, each the exact
// inverse of the CPU's decoder. Operands are the raw field values (branch and
// jump displacements included) and are masked to their field widths; the
// Program builder checks ranges and resolves labels.
//
// 32-bit instructions are returned as the word the CPU fetches, with the
// length bits 31 and 15 set. 16-bit instructions are returned as their 15-bit
// value; pair16 and cond_pair combine two of them into a word.
#pragma once

#include <cstdint>

namespace quillon::score7 {

// A distinct type keeps registers from being mixed up with plain immediates in the encoders'
// argument lists. The number is not checked here: 32-bit formats keep its low five bits, and
// 16-bit formats usually four.
struct Reg {
  std::uint8_t n;
  friend constexpr bool operator==(Reg, Reg) = default;
};

// inline lets every source file that includes the header share one definition of these constants.
inline constexpr Reg r0{0}, r1{1}, r2{2}, r3{3}, r4{4}, r5{5}, r6{6}, r7{7}, r8{8}, r9{9}, r10{10},
    r11{11}, r12{12}, r13{13}, r14{14}, r15{15}, r16{16}, r17{17}, r18{18}, r19{19}, r20{20},
    r21{21}, r22{22}, r23{23}, r24{24}, r25{25}, r26{26}, r27{27}, r28{28}, r29{29}, r30{30},
    r31{31};

// Condition codes of branches, traps, moves and tests.
enum class Cond : std::uint8_t {
  // The order is the encoding, as cond_field casts the enumerator to its number: cs is 0, eq is 4
  // and al is 15. Inserting or moving an entry changes the emitted instructions.
  cs,
  cc,
  gtu,
  leu,
  eq,
  ne,
  gt,
  le,
  ge,
  lt,
  mi,
  pl,
  vs,
  vc,
  cnz,
  al
};

// What a compare does with T: teq copies Z, tmi copies N, keep leaves T alone.
enum class Tcs : std::uint8_t { teq = 0, tmi = 1, keep = 3 };

// Access kinds of the load/store formats, in field order.
enum class Access : std::uint8_t { lw, lh, lhu, lb, sw, sh, lbu, sb };

// The fetched word of a 32-bit instruction from its 30-bit value, and back.
constexpr std::uint32_t word32(std::uint32_t v) {
  // Bits 0-14 stay in place and bits 15-29 move up one, which frees bit 15 for its length bit. For
  // example, the value 0x8000 becomes 0x10000 and, with both length bits, the word 0x80018000.
  // Bits 30 and 31 of the value are dropped.
  return 0x80008000u | (v & 0x7FFFu) | ((v << 1) & 0x7FFF0000u);
}
// Undoes word32 by dropping both length bits and closing the gap at bit 15: 0x80018000 gives back
// 0x8000.
constexpr std::uint32_t value32(std::uint32_t word) {
  return (word & 0x7FFFu) | ((word >> 1) & 0x3FFF8000u);
}

// Two 16-bit instructions run one after the other: `first` at the word's
// address, `second` two bytes later.
constexpr std::uint32_t pair16(std::uint16_t first, std::uint16_t second) {
  // Masking clears bits 15 and 31, which sets such a pair apart from a 32-bit instruction. The
  // first goes in the low half: 0x1234 and 0x5678 give 0x56781234.
  return (first & 0x7FFFu) | (std::uint32_t{second & 0x7FFFu} << 16);
}
// A conditional pair: `if_t` runs when T is set, `if_not_t` otherwise.
constexpr std::uint32_t cond_pair(std::uint16_t if_t, std::uint16_t if_not_t) {
  // Bit 31 set with bit 15 clear is the third combination of the length bits: a 32-bit instruction
  // has both set and a plain pair has neither.
  return 0x80000000u | (if_t & 0x7FFFu) | (std::uint32_t{if_not_t & 0x7FFFu} << 16);
}

namespace detail {

// Keeps the field from spilling into its neighbour; a number of 33 would encode as r1.
constexpr std::uint32_t reg(Reg r) {
  return r.n & 31u;
}

// Packs the format with opcode 0: rd at bit 20, ra at 15, rb at 10, func6 at 1 and cu at 0 of the
// 30-bit value. The fields are plain numbers because callers also put conditions, bit numbers and
// shift amounts in them. For add(r1, r2, r3) the value is 0x110C10 and the fetched word
// 0x80228C10.
constexpr std::uint32_t special(std::uint32_t func6, std::uint32_t rd, std::uint32_t ra,
                                std::uint32_t rb, bool cu) {
  return word32(((rd & 31) << 20) | ((ra & 31) << 15) | ((rb & 31) << 10) | ((func6 & 63) << 1) |
                (cu ? 1u : 0u));
}
// The form for three real registers; instructions with other operands in these fields call special
// directly.
constexpr std::uint32_t special3(std::uint32_t func6, Reg rd, Reg ra, Reg rb, bool cu) {
  return special(func6, reg(rd), reg(ra), reg(rb), cu);
}
// The immediate sits at bits 1-16 of the value, so word32 splits it around the length bit: its low
// 14 bits stay below bit 15 and its top two land at bits 16 and 17. For ldi(r4, 0x8000) the value
// is 0x24D0000 and the word 0x849A8000.
constexpr std::uint32_t immediate(std::uint32_t op, std::uint32_t func3, Reg rd,
                                  std::uint32_t imm16, bool cu) {
  return word32((op << 25) | (reg(rd) << 20) | ((func3 & 7) << 17) | ((imm16 & 0xFFFF) << 1) |
                (cu ? 1u : 0u));
}
// The second register takes bits 15-19, which leaves 14 bits for the immediate. Higher bits are
// cut off without notice, so 0x4000 encodes as 0.
constexpr std::uint32_t register_immediate(std::uint32_t op, Reg rd, Reg ra, std::uint32_t imm14,
                                           bool cu) {
  return word32((op << 25) | (reg(rd) << 20) | (reg(ra) << 15) | ((imm14 & 0x3FFF) << 1) |
                (cu ? 1u : 0u));
}
// The operation code fills the low eight bits, with no flag bit below it as in the formats above.
constexpr std::uint32_t control(Reg rd, std::uint32_t cr, std::uint32_t crop) {
  return word32((0x06u << 25) | (reg(rd) << 20) | ((cr & 31) << 15) | (crop & 0xFF));
}
// The displacement starts at bit 1, the same position its bits have in the target address, and bit
// 0 is the link flag. For j(0x100) the target's low part is 0x200 and the word is 0x88008200.
constexpr std::uint32_t jump(std::uint32_t disp24, bool lk) {
  return word32((0x02u << 25) | ((disp24 & 0xFFFFFF) << 1) | (lk ? 1u : 0u));
}
// The displacement is split around the condition: its upper ten bits go to bits 15-24, its lower
// nine to bits 1-9. Converting to unsigned before masking gives a negative value its two's
// complement field. For b(Cond::eq, -2), four bytes back, the parts are 0x3FF and 0x1FE and the
// word is 0x93FF93FC.
constexpr std::uint32_t branch(Cond cond, std::int32_t disp19, bool lk) {
  const auto d = static_cast<std::uint32_t>(disp19) & 0x7FFFF;
  return word32((0x04u << 25) | ((d >> 9) << 15) |
                (std::uint32_t{static_cast<std::uint8_t>(cond)} << 10) | ((d & 0x1FF) << 1) |
                (lk ? 1u : 0u));
}
// Shared by the pre- and post-indexed forms, which differ in op. The access kind takes the low
// three bits, so the offset starts at bit 3; an offset of -4 is stored as 0xFFC.
constexpr std::uint32_t indexed(std::uint32_t op, Access kind, Reg rd, Reg ra, std::int32_t imm12) {
  return word32((op << 25) | (reg(rd) << 20) | (reg(ra) << 15) |
                ((static_cast<std::uint32_t>(imm12) & 0xFFF) << 3) |
                static_cast<std::uint32_t>(kind));
}
constexpr std::uint32_t cond_field(Cond cond) {
  return static_cast<std::uint32_t>(cond);
}

// Packs op at bit 12, rd at 8, ra at 4 and func4 at 0; add16(r1, r2) gives 0x2120. Four bits per
// register reach r0-r15, so r17 would encode the same as r1.
constexpr std::uint16_t half(std::uint32_t op, std::uint32_t rd, std::uint32_t ra,
                             std::uint32_t func4) {
  return static_cast<std::uint16_t>((op << 12) | ((rd & 15) << 8) | ((ra & 15) << 4) |
                                    (func4 & 15));
}
// The five-bit immediate takes the place of the second register and reaches down to bit 3, leaving
// three bits for the function. slli16(r4, 3) gives 0x6419.
constexpr std::uint16_t half_imm5(std::uint32_t op, Reg rd, std::uint32_t imm5,
                                  std::uint32_t func3) {
  return static_cast<std::uint16_t>((op << 12) | ((rd.n & 15u) << 8) | ((imm5 & 31) << 3) |
                                    (func3 & 7));
}
// Register rd needs five bits, so its top bit goes to bit 7, taken from the ra field, which keeps
// three. push16(r20, r0) splits 20 into 4 and 1 and gives 0x248E. func4 is not masked, so callers
// must pass a value below 16.
constexpr std::uint16_t stack(std::uint32_t func4, Reg rd, Reg ra) {
  return static_cast<std::uint16_t>((2u << 12) | ((rd.n & 15u) << 8) | (((rd.n >> 4) & 1u) << 7) |
                                    ((ra.n & 7u) << 4) | func4);
}

}  // namespace detail

// ---- 32-bit: SPECIAL format -------------------------------------------------

constexpr std::uint32_t nop() {
  // With every field zero just the length bits remain: 0x80008000. This is not the 16-bit nop,
  // which is 0.
  return detail::special(0x00, 0, 0, 0, false);
}
constexpr std::uint32_t syscall() {
  return detail::special(0x01, 0, 0, 0, false);
}
// The condition goes in the rb field, as it does for br, t and mv.
constexpr std::uint32_t trap(Cond c) {
  return detail::special(0x02, 0, 0, detail::cond_field(c), false);
}
// The register holding the target goes in ra, and rd is unused and left zero.
constexpr std::uint32_t br(Cond c, Reg ra) {
  return detail::special(0x04, 0, detail::reg(ra), detail::cond_field(c), false);
}
// Here the lowest bit is the link flag, the position that the arithmetic encoders use for their _c
// forms.
constexpr std::uint32_t brl(Cond c, Reg ra) {
  return detail::special(0x04, 0, detail::reg(ra), detail::cond_field(c), true);
}

constexpr std::uint32_t add(Reg d, Reg a, Reg b) {
  return detail::special3(0x08, d, a, b, false);
}
// The _c variants throughout this format differ from the plain ones just in bit 0, so their words
// are one apart.
constexpr std::uint32_t add_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x08, d, a, b, true);
}
constexpr std::uint32_t addc(Reg d, Reg a, Reg b) {
  return detail::special3(0x09, d, a, b, false);
}
constexpr std::uint32_t addc_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x09, d, a, b, true);
}
constexpr std::uint32_t sub(Reg d, Reg a, Reg b) {
  return detail::special3(0x0A, d, a, b, false);
}
constexpr std::uint32_t sub_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x0A, d, a, b, true);
}
constexpr std::uint32_t subc(Reg d, Reg a, Reg b) {
  return detail::special3(0x0B, d, a, b, false);
}
constexpr std::uint32_t subc_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x0B, d, a, b, true);
}
// A compare has no destination, so the rd field carries the Tcs choice instead. The default, keep,
// is 3 and not 0, so leaving it zero would select teq.
constexpr std::uint32_t cmp_c(Reg a, Reg b, Tcs tcs = Tcs::keep) {
  return detail::special(0x0C, static_cast<std::uint32_t>(tcs), detail::reg(a), detail::reg(b),
                         true);
}
// The tested register goes in rb and ra stays zero, unlike the bit tests and extensions, whose
// source is in ra.
constexpr std::uint32_t cmpz_c(Reg b, Tcs tcs = Tcs::keep) {
  return detail::special(0x0D, static_cast<std::uint32_t>(tcs), 0, detail::reg(b), true);
}
// The operand goes in rb with ra zero, the opposite of not_, which puts its operand in ra.
// Swapping them would encode a different register.
constexpr std::uint32_t neg(Reg d, Reg b) {
  return detail::special3(0x0F, d, r0, b, false);
}
constexpr std::uint32_t neg_c(Reg d, Reg b) {
  return detail::special3(0x0F, d, r0, b, true);
}
// The underscore is needed because and, or, not and xor are operator tokens in C++ and cannot name
// functions.
constexpr std::uint32_t and_(Reg d, Reg a, Reg b) {
  return detail::special3(0x10, d, a, b, false);
}
constexpr std::uint32_t and_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x10, d, a, b, true);
}
constexpr std::uint32_t or_(Reg d, Reg a, Reg b) {
  return detail::special3(0x11, d, a, b, false);
}
constexpr std::uint32_t or_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x11, d, a, b, true);
}
constexpr std::uint32_t not_(Reg d, Reg a) {
  return detail::special3(0x12, d, a, r0, false);
}
constexpr std::uint32_t not_c(Reg d, Reg a) {
  return detail::special3(0x12, d, a, r0, true);
}
constexpr std::uint32_t xor_(Reg d, Reg a, Reg b) {
  return detail::special3(0x13, d, a, b, false);
}
constexpr std::uint32_t xor_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x13, d, a, b, true);
}

// The bit number takes the rb field and is cut to five bits, so 32 would encode as bit 0.
constexpr std::uint32_t bitclr(Reg d, Reg a, std::uint32_t bit) {
  return detail::special(0x14, detail::reg(d), detail::reg(a), bit, false);
}
constexpr std::uint32_t bitclr_c(Reg d, Reg a, std::uint32_t bit) {
  return detail::special(0x14, detail::reg(d), detail::reg(a), bit, true);
}
constexpr std::uint32_t bitset(Reg d, Reg a, std::uint32_t bit) {
  return detail::special(0x15, detail::reg(d), detail::reg(a), bit, false);
}
constexpr std::uint32_t bitset_c(Reg d, Reg a, std::uint32_t bit) {
  return detail::special(0x15, detail::reg(d), detail::reg(a), bit, true);
}
// A test writes no register, so rd is zero and just the form with bit 0 set is offered.
constexpr std::uint32_t bittst_c(Reg a, std::uint32_t bit) {
  return detail::special(0x16, 0, detail::reg(a), bit, true);
}
constexpr std::uint32_t bittgl(Reg d, Reg a, std::uint32_t bit) {
  return detail::special(0x17, detail::reg(d), detail::reg(a), bit, false);
}
constexpr std::uint32_t bittgl_c(Reg d, Reg a, std::uint32_t bit) {
  return detail::special(0x17, detail::reg(d), detail::reg(a), bit, true);
}

// The shift amount is in register b; the forms taking a constant are slli and its relatives below.
constexpr std::uint32_t sll(Reg d, Reg a, Reg b) {
  return detail::special3(0x18, d, a, b, false);
}
constexpr std::uint32_t sll_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x18, d, a, b, true);
}
constexpr std::uint32_t srl(Reg d, Reg a, Reg b) {
  return detail::special3(0x1A, d, a, b, false);
}
constexpr std::uint32_t srl_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x1A, d, a, b, true);
}
constexpr std::uint32_t sra(Reg d, Reg a, Reg b) {
  return detail::special3(0x1B, d, a, b, false);
}
constexpr std::uint32_t sra_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x1B, d, a, b, true);
}
constexpr std::uint32_t ror(Reg d, Reg a, Reg b) {
  return detail::special3(0x1C, d, a, b, false);
}
constexpr std::uint32_t ror_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x1C, d, a, b, true);
}
constexpr std::uint32_t rol(Reg d, Reg a, Reg b) {
  return detail::special3(0x1E, d, a, b, false);
}
constexpr std::uint32_t rol_c(Reg d, Reg a, Reg b) {
  return detail::special3(0x1E, d, a, b, true);
}

// The multiply and divide encoders take no destination, and their rd field is zero.
constexpr std::uint32_t mul(Reg a, Reg b) {
  return detail::special3(0x20, r0, a, b, false);
}
constexpr std::uint32_t mulu(Reg a, Reg b) {
  return detail::special3(0x21, r0, a, b, false);
}
constexpr std::uint32_t div(Reg a, Reg b) {
  return detail::special3(0x22, r0, a, b, false);
}
constexpr std::uint32_t divu(Reg a, Reg b) {
  return detail::special3(0x23, r0, a, b, false);
}

// CEL is selected by field value 1, CEH by 2, both by 3.
constexpr std::uint32_t mfcel(Reg d) {
  return detail::special(0x24, detail::reg(d), 0, 1, false);
}
constexpr std::uint32_t mfceh(Reg d) {
  return detail::special(0x24, detail::reg(d), 0, 2, false);
}
// The field order follows the names: high goes in rd and low in ra. Exchanging the arguments would
// exchange the two halves.
constexpr std::uint32_t mfcehl(Reg high, Reg low) {
  return detail::special(0x24, detail::reg(high), detail::reg(low), 3, false);
}
// The general register stays in rd although it is the source here; just func6 tells the direction
// of the move.
constexpr std::uint32_t mtcel(Reg d) {
  return detail::special(0x25, detail::reg(d), 0, 1, false);
}
constexpr std::uint32_t mtceh(Reg d) {
  return detail::special(0x25, detail::reg(d), 0, 2, false);
}
constexpr std::uint32_t mtcehl(Reg high, Reg low) {
  return detail::special(0x25, detail::reg(high), detail::reg(low), 3, false);
}
// Both directions put the general register in ra and the special register's number in rb, unlike
// the CEL and CEH moves, which use rd.
constexpr std::uint32_t mfsr(Reg a, std::uint32_t sr) {
  return detail::special(0x28, 0, detail::reg(a), sr, false);
}
constexpr std::uint32_t mtsr(Reg a, std::uint32_t sr) {
  return detail::special(0x29, 0, detail::reg(a), sr, false);
}

constexpr std::uint32_t t(Cond c) {
  return detail::special(0x2A, 0, 0, detail::cond_field(c), false);
}
// The condition takes the field where a second source would be, so a conditional move has one
// source register.
constexpr std::uint32_t mv(Cond c, Reg d, Reg a) {
  return detail::special(0x2B, detail::reg(d), detail::reg(a), detail::cond_field(c), false);
}

// The four extensions differ in func6 alone, from 0x2C to 0x2F, and leave the rb field zero.
constexpr std::uint32_t extsb(Reg d, Reg a) {
  return detail::special3(0x2C, d, a, r0, false);
}
constexpr std::uint32_t extsb_c(Reg d, Reg a) {
  return detail::special3(0x2C, d, a, r0, true);
}
constexpr std::uint32_t extsh(Reg d, Reg a) {
  return detail::special3(0x2D, d, a, r0, false);
}
constexpr std::uint32_t extsh_c(Reg d, Reg a) {
  return detail::special3(0x2D, d, a, r0, true);
}
constexpr std::uint32_t extzb(Reg d, Reg a) {
  return detail::special3(0x2E, d, a, r0, false);
}
constexpr std::uint32_t extzb_c(Reg d, Reg a) {
  return detail::special3(0x2E, d, a, r0, true);
}
constexpr std::uint32_t extzh(Reg d, Reg a) {
  return detail::special3(0x2F, d, a, r0, false);
}
constexpr std::uint32_t extzh_c(Reg d, Reg a) {
  return detail::special3(0x2F, d, a, r0, true);
}

// Each constant shift or rotate has the func6 of its register form plus 0x20: sll is 0x18 and slli
// is 0x38. The amount is cut to five bits, so 32 encodes as 0.
constexpr std::uint32_t slli(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x38, detail::reg(d), detail::reg(a), amount, false);
}
constexpr std::uint32_t slli_c(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x38, detail::reg(d), detail::reg(a), amount, true);
}
constexpr std::uint32_t srli(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x3A, detail::reg(d), detail::reg(a), amount, false);
}
constexpr std::uint32_t srli_c(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x3A, detail::reg(d), detail::reg(a), amount, true);
}
constexpr std::uint32_t srai(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x3B, detail::reg(d), detail::reg(a), amount, false);
}
constexpr std::uint32_t srai_c(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x3B, detail::reg(d), detail::reg(a), amount, true);
}
constexpr std::uint32_t rori(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x3C, detail::reg(d), detail::reg(a), amount, false);
}
constexpr std::uint32_t rori_c(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x3C, detail::reg(d), detail::reg(a), amount, true);
}
constexpr std::uint32_t roli(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x3E, detail::reg(d), detail::reg(a), amount, false);
}
constexpr std::uint32_t roli_c(Reg d, Reg a, std::uint32_t amount) {
  return detail::special(0x3E, detail::reg(d), detail::reg(a), amount, true);
}

// ---- 32-bit: immediate formats (imm16 is the raw 16-bit field) ---------------

constexpr std::uint32_t addi(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x01, 0, d, imm16, false);
}
constexpr std::uint32_t addi_c(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x01, 0, d, imm16, true);
}
// The func3 value chooses the operation within one op, and a compare is offered just with bit 0
// set. The register in the rd field is an operand here, not a destination.
constexpr std::uint32_t cmpi_c(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x01, 2, d, imm16, true);
}
constexpr std::uint32_t andi(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x01, 4, d, imm16, false);
}
constexpr std::uint32_t andi_c(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x01, 4, d, imm16, true);
}
constexpr std::uint32_t ori(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x01, 5, d, imm16, false);
}
constexpr std::uint32_t ori_c(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x01, 5, d, imm16, true);
}
constexpr std::uint32_t ldi(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x01, 6, d, imm16, false);
}
// The forms ending in s repeat the func3 numbers of the group above under op 0x05. The encoder
// shifts nothing: the 16 bits go into the field as given.
constexpr std::uint32_t addis(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x05, 0, d, imm16, false);
}
constexpr std::uint32_t addis_c(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x05, 0, d, imm16, true);
}
constexpr std::uint32_t cmpis_c(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x05, 2, d, imm16, true);
}
constexpr std::uint32_t andis(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x05, 4, d, imm16, false);
}
constexpr std::uint32_t andis_c(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x05, 4, d, imm16, true);
}
constexpr std::uint32_t oris(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x05, 5, d, imm16, false);
}
constexpr std::uint32_t oris_c(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x05, 5, d, imm16, true);
}
constexpr std::uint32_t ldis(Reg d, std::uint32_t imm16) {
  return detail::immediate(0x05, 6, d, imm16, false);
}

// Reads one register and names another, at the price of a shorter immediate. A negative constant
// must be given as its 14-bit pattern, so -1 is 0x3FFF, and a cast of -1 to unsigned masks to the
// same.
constexpr std::uint32_t addri(Reg d, Reg a, std::uint32_t imm14) {
  return detail::register_immediate(0x08, d, a, imm14, false);
}
constexpr std::uint32_t addri_c(Reg d, Reg a, std::uint32_t imm14) {
  return detail::register_immediate(0x08, d, a, imm14, true);
}
constexpr std::uint32_t andri(Reg d, Reg a, std::uint32_t imm14) {
  return detail::register_immediate(0x0C, d, a, imm14, false);
}
constexpr std::uint32_t andri_c(Reg d, Reg a, std::uint32_t imm14) {
  return detail::register_immediate(0x0C, d, a, imm14, true);
}
constexpr std::uint32_t orri(Reg d, Reg a, std::uint32_t imm14) {
  return detail::register_immediate(0x0D, d, a, imm14, false);
}
constexpr std::uint32_t orri_c(Reg d, Reg a, std::uint32_t imm14) {
  return detail::register_immediate(0x0D, d, a, imm14, true);
}

// ---- 32-bit: control registers, jumps, branches, memory ---------------------

constexpr std::uint32_t mtcr(Reg d, std::uint32_t cr) {
  // The move to and from a control register differs in the operation code alone; the general
  // register is in rd both ways.
  return detail::control(d, cr, 0x00);
}
constexpr std::uint32_t mfcr(Reg d, std::uint32_t cr) {
  return detail::control(d, cr, 0x01);
}
// Has no operands, so just the op and the code 0x84 remain and the word is 0x98008084.
constexpr std::uint32_t rte() {
  return detail::control(r0, 0, 0x84);
}

// disp24 is the target's bits 1-24; the jump keeps bits 25-31 of its address.
constexpr std::uint32_t j(std::uint32_t disp24) {
  return detail::jump(disp24, false);
}
constexpr std::uint32_t jl(std::uint32_t disp24) {
  // Same field as j with the link flag set, so the word is one higher.
  return detail::jump(disp24, true);
}
// disp19 counts halfwords from the branch's own address.
constexpr std::uint32_t b(Cond c, std::int32_t disp19) {
  return detail::branch(c, disp19, false);
}
// The link flag is bit 0 here too, so the displacement and condition are laid out as for b.
constexpr std::uint32_t bl(Cond c, std::int32_t disp19) {
  return detail::branch(c, disp19, true);
}

// rD, [rA, imm15]
constexpr std::uint32_t load_store(Access kind, Reg d, Reg a, std::int32_t imm15) {
  // Each access kind has its own op from 0x10 to 0x17, so the low 15 bits are free for the offset
  // and there is no flag bit. The offset is in bytes and is not scaled by the encoder. For lw(r4,
  // r2, -4) the field is 0x7FFC and the word 0xC082FFFC.
  return word32(((0x10u + static_cast<std::uint32_t>(kind)) << 25) | (detail::reg(d) << 20) |
                (detail::reg(a) << 15) | (static_cast<std::uint32_t>(imm15) & 0x7FFF));
}
// rD, [rA, imm12]+ : the base moves before the access.
constexpr std::uint32_t load_store_pre(Access kind, Reg d, Reg a, std::int32_t imm12) {
  // Op 0x03 against 0x07 below is the sole difference between moving the base before and after the
  // access.
  return detail::indexed(0x03, kind, d, a, imm12);
}
// rD, [rA]+, imm12 : the base moves after the access.
constexpr std::uint32_t load_store_post(Access kind, Reg d, Reg a, std::int32_t imm12) {
  return detail::indexed(0x07, kind, d, a, imm12);
}

// These named forms fix the access kind, whose enumerator also gives the op; reordering Access
// would change them all.
constexpr std::uint32_t lw(Reg d, Reg a, std::int32_t imm15) {
  return load_store(Access::lw, d, a, imm15);
}
constexpr std::uint32_t lh(Reg d, Reg a, std::int32_t imm15) {
  return load_store(Access::lh, d, a, imm15);
}
constexpr std::uint32_t lhu(Reg d, Reg a, std::int32_t imm15) {
  return load_store(Access::lhu, d, a, imm15);
}
constexpr std::uint32_t lb(Reg d, Reg a, std::int32_t imm15) {
  return load_store(Access::lb, d, a, imm15);
}
// For stores the first argument is the register whose value is written to memory, so the order
// matches the loads.
constexpr std::uint32_t sw(Reg d, Reg a, std::int32_t imm15) {
  return load_store(Access::sw, d, a, imm15);
}
constexpr std::uint32_t sh(Reg d, Reg a, std::int32_t imm15) {
  return load_store(Access::sh, d, a, imm15);
}
constexpr std::uint32_t lbu(Reg d, Reg a, std::int32_t imm15) {
  return load_store(Access::lbu, d, a, imm15);
}
constexpr std::uint32_t sb(Reg d, Reg a, std::int32_t imm15) {
  return load_store(Access::sb, d, a, imm15);
}

// Takes no operands: the op 0x18 follows directly after those of the eight loads and stores, and
// the word is 0xE0008000.
constexpr std::uint32_t cache() {
  return word32(0x18u << 25);
}

// ---- 16-bit instructions -----------------------------------------------------

constexpr std::uint16_t nop16() {
  // Zero in both halves, so pair16(nop16(), nop16()) is the word 0.
  return 0;
}
// rA names one of r16-r31 (only its low four bits are encoded).
constexpr std::uint16_t mlfh16(Reg d, Reg high) {
  // mlfh16(r1, r17) gives 0x0111; passing r1 as the high register would give the same bits, so the
  // caller must choose the right half.
  return detail::half(0, d.n, high.n, 1);
}
// rD names one of r16-r31 (only its low four bits are encoded).
constexpr std::uint16_t mhfl16(Reg high, Reg a) {
  return detail::half(0, high.n, a.n, 2);
}
// Both fields hold four bits, so a register above r15 would silently become a low one. The two
// encoders above serve moves that cross the halves.
constexpr std::uint16_t mv16(Reg d, Reg a) {
  return detail::half(0, d.n, a.n, 3);
}
// The condition takes the rd field; the 16 codes just fit its four bits.
constexpr std::uint16_t br16(Cond c, Reg a) {
  return detail::half(0, detail::cond_field(c), a.n, 4);
}
constexpr std::uint16_t t16(Cond c) {
  return detail::half(0, detail::cond_field(c), 0, 5);
}
constexpr std::uint16_t sll16(Reg d, Reg a) {
  return detail::half(0, d.n, a.n, 8);
}
constexpr std::uint16_t addc16(Reg d, Reg a) {
  return detail::half(0, d.n, a.n, 9);
}
constexpr std::uint16_t srl16(Reg d, Reg a) {
  return detail::half(0, d.n, a.n, 10);
}
constexpr std::uint16_t sra16(Reg d, Reg a) {
  return detail::half(0, d.n, a.n, 11);
}
// There is no spare bit for a link flag, so linking has its own func4: 12, against 4 for br16.
constexpr std::uint16_t brl16(Cond c, Reg a) {
  return detail::half(0, detail::cond_field(c), a.n, 12);
}

// This group shares op 2 and is told apart by func4: 0-7 for arithmetic and logic, 8-15 for memory
// and stack accesses.
constexpr std::uint16_t add16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 0);
}
constexpr std::uint16_t sub16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 1);
}
constexpr std::uint16_t neg16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 2);
}
constexpr std::uint16_t cmp16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 3);
}
constexpr std::uint16_t and16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 4);
}
constexpr std::uint16_t or16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 5);
}
constexpr std::uint16_t not16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 6);
}
constexpr std::uint16_t xor16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 7);
}
// The address is register a alone, as no bits remain for an offset; lwp16 and its relatives below
// take one.
constexpr std::uint16_t lw16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 8);
}
constexpr std::uint16_t lh16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 9);
}
// pop! and push! reach r0-r31 with rD and use r0-r7 as the stack register.
constexpr std::uint16_t pop16(Reg d, Reg stack) {
  return detail::stack(10, d, stack);
}
// func4 continues after pop, which is 10. The byte load offered in this group is the unsigned one.
constexpr std::uint16_t lbu16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 11);
}
constexpr std::uint16_t sw16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 12);
}
constexpr std::uint16_t sh16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 13);
}
// The arguments are in the same order as for pop16, with the stack register second; func4 14
// against 10 separates them.
constexpr std::uint16_t push16(Reg d, Reg stack) {
  return detail::stack(14, d, stack);
}
constexpr std::uint16_t sb16(Reg d, Reg a) {
  return detail::half(2, d.n, a.n, 15);
}

// disp11 is the target's bits 1-11; the jump stays in its 4 KiB page.
constexpr std::uint16_t j16(std::uint32_t disp11) {
  // The field starts at bit 1 and leaves bit 0 for the link flag that jl16 sets; j16(0x10) gives
  // 0x3020 for offset 0x20 in the page.
  return static_cast<std::uint16_t>((3u << 12) | ((disp11 & 0x7FF) << 1));
}
constexpr std::uint16_t jl16(std::uint32_t disp11) {
  return static_cast<std::uint16_t>((3u << 12) | ((disp11 & 0x7FF) << 1) | 1u);
}
// imm8 counts halfwords from the branch's fetch address.
constexpr std::uint16_t b16(Cond c, std::int32_t imm8) {
  // Masking keeps the two's complement byte, so the reach is -128 to 127 halfwords. b16(Cond::al,
  // -1) gives 0x4FFF.
  return static_cast<std::uint16_t>((4u << 12) | (detail::cond_field(c) << 8) |
                                    (static_cast<std::uint32_t>(imm8) & 0xFF));
}
// Eight immediate bits fit because there is no func field; ldiu16(r4, 0x12) gives 0x5412. Values
// above 0xFF lose their upper bits.
constexpr std::uint16_t ldiu16(Reg d, std::uint32_t imm8) {
  return static_cast<std::uint16_t>((5u << 12) | ((d.n & 15u) << 8) | (imm8 & 0xFF));
}

// addei! and subei! add or subtract 2^imm4.
constexpr std::uint16_t addei16(Reg d, std::uint32_t imm4) {
  // The argument is an exponent: addei16(r0, 4) adds 16 and encodes as 0x6020. The mask keeps bit
  // 4 of the field clear, as that bit turns the addition into a subtraction.
  return detail::half_imm5(6, d, imm4 & 15, 0);
}
// Sets bit 4 of the five-bit field, so subei16(r0, 4) stores 20 and encodes as 0x60A0.
constexpr std::uint16_t subei16(Reg d, std::uint32_t imm4) {
  return detail::half_imm5(6, d, (imm4 & 15) | 16, 0);
}
constexpr std::uint16_t slli16(Reg d, std::uint32_t imm5) {
  return detail::half_imm5(6, d, imm5, 1);
}
// The function is 3, not 2, so the numbers in this group are not consecutive.
constexpr std::uint16_t srli16(Reg d, std::uint32_t imm5) {
  return detail::half_imm5(6, d, imm5, 3);
}
// The four bit operations take functions 4 to 7, in the same order as their 32-bit forms.
constexpr std::uint16_t bitclr16(Reg d, std::uint32_t bit) {
  return detail::half_imm5(6, d, bit, 4);
}
constexpr std::uint16_t bitset16(Reg d, std::uint32_t bit) {
  return detail::half_imm5(6, d, bit, 5);
}
constexpr std::uint16_t bittst16(Reg d, std::uint32_t bit) {
  return detail::half_imm5(6, d, bit, 6);
}
constexpr std::uint16_t bittgl16(Reg d, std::uint32_t bit) {
  return detail::half_imm5(6, d, bit, 7);
}

// Loads and stores at r2 + imm5 scaled by the access size (the field value is
// the offset divided by 4, 2 or 1).
constexpr std::uint16_t lwp16(Reg d, std::uint32_t imm5) {
  // The caller does the division: byte offset 8 is passed as 2, and lwp16(r4, 2) gives 0x7410.
  // Five bits reach up to byte offset 124.
  return detail::half_imm5(7, d, imm5, 0);
}
// Offsets count halfwords here, so the furthest is 31 times 2, or 62 bytes.
constexpr std::uint16_t lhp16(Reg d, std::uint32_t imm5) {
  return detail::half_imm5(7, d, imm5, 1);
}
constexpr std::uint16_t lbup16(Reg d, std::uint32_t imm5) {
  return detail::half_imm5(7, d, imm5, 3);
}
// Each store's function is that of the matching load plus 4: words 0 and 4, halfwords 1 and 5,
// bytes 3 and 7.
constexpr std::uint16_t swp16(Reg d, std::uint32_t imm5) {
  return detail::half_imm5(7, d, imm5, 4);
}
constexpr std::uint16_t shp16(Reg d, std::uint32_t imm5) {
  return detail::half_imm5(7, d, imm5, 5);
}
constexpr std::uint16_t sbp16(Reg d, std::uint32_t imm5) {
  return detail::half_imm5(7, d, imm5, 7);
}

}  // namespace quillon::score7
