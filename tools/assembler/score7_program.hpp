// A program builder for S+core 7 code and data at a fixed base address, with
// labels for branch, jump and address targets (forward references are
// resolved by finish()). Instruction methods check their operands' ranges;
// the first mistake is reported by finish().
//
//   Program p(0x9F000000);
//   p.ldi(r1, 5);
//   p.label("loop");
//   p.addi_c(r1, -1);
//   p.bne("loop");
//   auto bytes = p.finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "score7_encode.hpp"

namespace quillon::score7 {

struct AsmError {
  // The address of the mistake is part of the text, not a separate field; only the error for too
  // large an image has none.
  std::string message;
};

using Image = Expected<std::vector<std::uint8_t>, AsmError>;

// bios_image() takes the base as it finds it, so the caller has to construct the Program with this
// address.
inline constexpr std::uint32_t kBiosBase = 0x9F000000;
inline constexpr std::size_t kBiosImageSize = 0x100000;

// Holds one growing buffer plus the bookkeeping for labels. The layout and instruction methods
// return nothing, so a long listing needs no checks in between and errors surface in one place,
// finish(). After a mistake these methods may go on adding bytes, which no longer matter, as
// finish() returns the error before it looks at them. A method that adds bytes must first bind the
// waiting labels, or they would end up on a later item.
class Program {
 public:
  explicit Program(std::uint32_t base) : base_(base) {}

  std::uint32_t base() const { return base_; }
  // The address the next byte goes to.
  std::uint32_t here() const { return base_ + static_cast<std::uint32_t>(bytes_.size()); }

  // The little-endian bytes from the base address on, or the first mistake.
  Image finish() const;
  // The same, zero-padded to `size` bytes (an error if the program is larger).
  Image finish(std::size_t size) const;

  // ---- layout and data ----
  // A label takes the address of the item that follows it, after the padding
  // that item needs (so a label before a word is aligned with the word), or
  // the address where an explicit align() or org() starts.
  void label(std::string_view name);
  // The address of a label whose item has been placed.
  std::optional<std::uint32_t> address_of(std::string_view name) const;
  void org(std::uint32_t address);  // zero bytes up to `address`, which must not lie behind
  // For an aligned label, call align() first and label() after it; in the other order the label
  // stays in front of the padding.
  void align(std::uint32_t alignment);
  void space(std::uint32_t count);
  // Nothing is aligned here; a half, word or instruction that follows an odd number of bytes pads
  // itself.
  void byte(std::uint8_t value);
  void half(std::uint16_t value);             // aligned to 2
  void word(std::uint32_t value);             // aligned to 4
  void word_address(std::string_view label);  // a word holding the label's address
  void bytes(std::span<const std::uint8_t> data);
  void string(std::string_view text);   // without a terminator
  void cstring(std::string_view text);  // with a terminating zero byte

  // An encoded instruction (see score7_encode.hpp). A 32-bit instruction or
  // pair word goes to the next word boundary: a 16-bit instruction waiting
  // alone in a word is completed with nop!.
  void emit32(std::uint32_t word);
  // Goes to the next halfword boundary, so two calls in a row may fill one word or straddle two,
  // depending on where the first lands.
  void emit16(std::uint16_t h);
  // Built as one word, so both halves share it whatever came before. They arrive already encoded
  // and no fixup is recorded, so a half cannot refer to a label.
  void pair16(std::uint16_t first, std::uint16_t second) { emit32(score7::pair16(first, second)); }
  void cond_pair(std::uint16_t if_t, std::uint16_t if_not_t) {
    emit32(score7::cond_pair(if_t, if_not_t));
  }

  // ---- pseudo-instructions ----
  // Loads any 32-bit constant: ldi when it fits 16 signed bits, else ldis
  // and, for a nonzero low half, ori.
  void li(Reg d, std::uint32_t value);
  // Loads a label's address, always as ldis + ori.
  void la(Reg d, std::string_view label);

  // ---- 32-bit SPECIAL format ----
  void nop() { emit32(score7::nop()); }
  // These wrappers encode and append in one step. The score7:: prefix is needed: an unqualified
  // name would find the member function itself and not the encoder.
  void syscall() { emit32(score7::syscall()); }
  void trap(Cond c) { emit32(score7::trap(c)); }
  void br(Cond c, Reg a) { emit32(score7::br(c, a)); }
  void brl(Cond c, Reg a) { emit32(score7::brl(c, a)); }
  void add(Reg d, Reg a, Reg b) { emit32(score7::add(d, a, b)); }
  // The _c forms update the condition flags that conditional branches test, as addi_c does for bne
  // in the example at the top. They are not the carry forms: addc adds the carry, and addc_c does
  // both.
  void add_c(Reg d, Reg a, Reg b) { emit32(score7::add_c(d, a, b)); }
  void addc(Reg d, Reg a, Reg b) { emit32(score7::addc(d, a, b)); }
  void addc_c(Reg d, Reg a, Reg b) { emit32(score7::addc_c(d, a, b)); }
  void sub(Reg d, Reg a, Reg b) { emit32(score7::sub(d, a, b)); }
  void sub_c(Reg d, Reg a, Reg b) { emit32(score7::sub_c(d, a, b)); }
  void subc(Reg d, Reg a, Reg b) { emit32(score7::subc(d, a, b)); }
  void subc_c(Reg d, Reg a, Reg b) { emit32(score7::subc_c(d, a, b)); }
  void cmp_c(Reg a, Reg b, Tcs tcs = Tcs::keep) { emit32(score7::cmp_c(a, b, tcs)); }
  void cmpz_c(Reg b, Tcs tcs = Tcs::keep) { emit32(score7::cmpz_c(b, tcs)); }
  void neg(Reg d, Reg b) { emit32(score7::neg(d, b)); }
  void neg_c(Reg d, Reg b) { emit32(score7::neg_c(d, b)); }
  // The trailing underscore is needed because and, or, not and xor are reserved words in C++.
  void and_(Reg d, Reg a, Reg b) { emit32(score7::and_(d, a, b)); }
  void and_c(Reg d, Reg a, Reg b) { emit32(score7::and_c(d, a, b)); }
  void or_(Reg d, Reg a, Reg b) { emit32(score7::or_(d, a, b)); }
  void or_c(Reg d, Reg a, Reg b) { emit32(score7::or_c(d, a, b)); }
  void not_(Reg d, Reg a) { emit32(score7::not_(d, a)); }
  void not_c(Reg d, Reg a) { emit32(score7::not_c(d, a)); }
  void xor_(Reg d, Reg a, Reg b) { emit32(score7::xor_(d, a, b)); }
  void xor_c(Reg d, Reg a, Reg b) { emit32(score7::xor_c(d, a, b)); }
  // Bit numbers run from 0 to 31. The parameter is 64 bits wide so that 32 or -1 reaches
  // unsigned_field() unchanged and is reported, instead of being cut to something that fits.
  void bitclr(Reg d, Reg a, std::int64_t bit) {
    emit32(score7::bitclr(d, a, unsigned_field(bit, 5)));
  }
  void bitclr_c(Reg d, Reg a, std::int64_t bit) {
    emit32(score7::bitclr_c(d, a, unsigned_field(bit, 5)));
  }
  void bitset(Reg d, Reg a, std::int64_t bit) {
    emit32(score7::bitset(d, a, unsigned_field(bit, 5)));
  }
  void bitset_c(Reg d, Reg a, std::int64_t bit) {
    emit32(score7::bitset_c(d, a, unsigned_field(bit, 5)));
  }
  void bittst_c(Reg a, std::int64_t bit) { emit32(score7::bittst_c(a, unsigned_field(bit, 5))); }
  void bittgl(Reg d, Reg a, std::int64_t bit) {
    emit32(score7::bittgl(d, a, unsigned_field(bit, 5)));
  }
  void bittgl_c(Reg d, Reg a, std::int64_t bit) {
    emit32(score7::bittgl_c(d, a, unsigned_field(bit, 5)));
  }
  void sll(Reg d, Reg a, Reg b) { emit32(score7::sll(d, a, b)); }
  void sll_c(Reg d, Reg a, Reg b) { emit32(score7::sll_c(d, a, b)); }
  void srl(Reg d, Reg a, Reg b) { emit32(score7::srl(d, a, b)); }
  void srl_c(Reg d, Reg a, Reg b) { emit32(score7::srl_c(d, a, b)); }
  void sra(Reg d, Reg a, Reg b) { emit32(score7::sra(d, a, b)); }
  void sra_c(Reg d, Reg a, Reg b) { emit32(score7::sra_c(d, a, b)); }
  void ror(Reg d, Reg a, Reg b) { emit32(score7::ror(d, a, b)); }
  void ror_c(Reg d, Reg a, Reg b) { emit32(score7::ror_c(d, a, b)); }
  void rol(Reg d, Reg a, Reg b) { emit32(score7::rol(d, a, b)); }
  void rol_c(Reg d, Reg a, Reg b) { emit32(score7::rol_c(d, a, b)); }
  // Multiply and divide name no destination; the result is fetched with mfcel, mfceh or mfcehl.
  void mul(Reg a, Reg b) { emit32(score7::mul(a, b)); }
  void mulu(Reg a, Reg b) { emit32(score7::mulu(a, b)); }
  void div(Reg a, Reg b) { emit32(score7::div(a, b)); }
  void divu(Reg a, Reg b) { emit32(score7::divu(a, b)); }
  void mfcel(Reg d) { emit32(score7::mfcel(d)); }
  void mfceh(Reg d) { emit32(score7::mfceh(d)); }
  void mfcehl(Reg high, Reg low) { emit32(score7::mfcehl(high, low)); }
  void mtcel(Reg d) { emit32(score7::mtcel(d)); }
  void mtceh(Reg d) { emit32(score7::mtceh(d)); }
  void mtcehl(Reg high, Reg low) { emit32(score7::mtcehl(high, low)); }
  void mfsr(Reg a, std::int64_t sr) { emit32(score7::mfsr(a, unsigned_field(sr, 5))); }
  void mtsr(Reg a, std::int64_t sr) { emit32(score7::mtsr(a, unsigned_field(sr, 5))); }
  void t(Cond c) { emit32(score7::t(c)); }
  void mv(Cond c, Reg d, Reg a) { emit32(score7::mv(c, d, a)); }
  void extsb(Reg d, Reg a) { emit32(score7::extsb(d, a)); }
  void extsb_c(Reg d, Reg a) { emit32(score7::extsb_c(d, a)); }
  void extsh(Reg d, Reg a) { emit32(score7::extsh(d, a)); }
  void extsh_c(Reg d, Reg a) { emit32(score7::extsh_c(d, a)); }
  void extzb(Reg d, Reg a) { emit32(score7::extzb(d, a)); }
  void extzb_c(Reg d, Reg a) { emit32(score7::extzb_c(d, a)); }
  void extzh(Reg d, Reg a) { emit32(score7::extzh(d, a)); }
  void extzh_c(Reg d, Reg a) { emit32(score7::extzh_c(d, a)); }
  // A constant count goes from 0 to 31, and 32 is an error. For a count held in a register use sll
  // and its relatives.
  void slli(Reg d, Reg a, std::int64_t n) { emit32(score7::slli(d, a, unsigned_field(n, 5))); }
  void slli_c(Reg d, Reg a, std::int64_t n) { emit32(score7::slli_c(d, a, unsigned_field(n, 5))); }
  void srli(Reg d, Reg a, std::int64_t n) { emit32(score7::srli(d, a, unsigned_field(n, 5))); }
  void srli_c(Reg d, Reg a, std::int64_t n) { emit32(score7::srli_c(d, a, unsigned_field(n, 5))); }
  void srai(Reg d, Reg a, std::int64_t n) { emit32(score7::srai(d, a, unsigned_field(n, 5))); }
  void srai_c(Reg d, Reg a, std::int64_t n) { emit32(score7::srai_c(d, a, unsigned_field(n, 5))); }
  void rori(Reg d, Reg a, std::int64_t n) { emit32(score7::rori(d, a, unsigned_field(n, 5))); }
  void rori_c(Reg d, Reg a, std::int64_t n) { emit32(score7::rori_c(d, a, unsigned_field(n, 5))); }
  void roli(Reg d, Reg a, std::int64_t n) { emit32(score7::roli(d, a, unsigned_field(n, 5))); }
  void roli_c(Reg d, Reg a, std::int64_t n) { emit32(score7::roli_c(d, a, unsigned_field(n, 5))); }

  // ---- 32-bit immediate formats: sign-extended fields take signed values,
  // zero-extended and upper-half fields unsigned ones ----
  void addi(Reg d, std::int64_t imm) { emit32(score7::addi(d, signed_field(imm, 16))); }
  // Signed 16-bit immediates run from -32768 to 32767. There is no subi, so a constant is
  // subtracted by adding its negative.
  void addi_c(Reg d, std::int64_t imm) { emit32(score7::addi_c(d, signed_field(imm, 16))); }
  void cmpi_c(Reg d, std::int64_t imm) { emit32(score7::cmpi_c(d, signed_field(imm, 16))); }
  // The range is 0 to 65535: a full mask is written as 0xFFFF, and -1 is refused.
  void andi(Reg d, std::int64_t imm) { emit32(score7::andi(d, unsigned_field(imm, 16))); }
  void andi_c(Reg d, std::int64_t imm) { emit32(score7::andi_c(d, unsigned_field(imm, 16))); }
  void ori(Reg d, std::int64_t imm) { emit32(score7::ori(d, unsigned_field(imm, 16))); }
  void ori_c(Reg d, std::int64_t imm) { emit32(score7::ori_c(d, unsigned_field(imm, 16))); }
  // Refuses 0x8000 to 0xFFFF, which sign extension would turn negative; li() picks a sequence for
  // any 32-bit value.
  void ldi(Reg d, std::int64_t imm) { emit32(score7::ldi(d, signed_field(imm, 16))); }
  // The upper-half forms take the half already shifted down: 0x12340000 is passed as 0x1234, and
  // the full number would be refused as too large.
  void addis(Reg d, std::int64_t imm) { emit32(score7::addis(d, unsigned_field(imm, 16))); }
  void addis_c(Reg d, std::int64_t imm) { emit32(score7::addis_c(d, unsigned_field(imm, 16))); }
  void cmpis_c(Reg d, std::int64_t imm) { emit32(score7::cmpis_c(d, unsigned_field(imm, 16))); }
  void andis(Reg d, std::int64_t imm) { emit32(score7::andis(d, unsigned_field(imm, 16))); }
  void andis_c(Reg d, std::int64_t imm) { emit32(score7::andis_c(d, unsigned_field(imm, 16))); }
  void oris(Reg d, std::int64_t imm) { emit32(score7::oris(d, unsigned_field(imm, 16))); }
  void oris_c(Reg d, std::int64_t imm) { emit32(score7::oris_c(d, unsigned_field(imm, 16))); }
  void ldis(Reg d, std::int64_t imm) { emit32(score7::ldis(d, unsigned_field(imm, 16))); }
  // With separate source and destination the immediate has 14 bits: -8192 to 8191 here, 0 to 16383
  // in andri and orri.
  void addri(Reg d, Reg a, std::int64_t imm) { emit32(score7::addri(d, a, signed_field(imm, 14))); }
  void addri_c(Reg d, Reg a, std::int64_t imm) {
    emit32(score7::addri_c(d, a, signed_field(imm, 14)));
  }
  void andri(Reg d, Reg a, std::int64_t imm) {
    emit32(score7::andri(d, a, unsigned_field(imm, 14)));
  }
  void andri_c(Reg d, Reg a, std::int64_t imm) {
    emit32(score7::andri_c(d, a, unsigned_field(imm, 14)));
  }
  void orri(Reg d, Reg a, std::int64_t imm) { emit32(score7::orri(d, a, unsigned_field(imm, 14))); }
  void orri_c(Reg d, Reg a, std::int64_t imm) {
    emit32(score7::orri_c(d, a, unsigned_field(imm, 14)));
  }

  // ---- 32-bit control registers ----
  void mtcr(Reg d, std::int64_t cr) { emit32(score7::mtcr(d, unsigned_field(cr, 5))); }
  void mfcr(Reg d, std::int64_t cr) { emit32(score7::mfcr(d, unsigned_field(cr, 5))); }
  void rte() { emit32(score7::rte()); }

  // ---- 32-bit branches and jumps to labels ----
  void b(Cond c, std::string_view label);
  void bl(Cond c, std::string_view label);
  void b(std::string_view label) { b(Cond::al, label); }
  void bl(std::string_view label) { bl(Cond::al, label); }
  // The shorthands down to bcnz go through b(Cond, label) and do not link; a conditional call is
  // written bl(c, label). Their reach, from 512 KiB back to 2 bytes short of 512 KiB ahead, is
  // checked in finish(), once both addresses are known.
  void bcs(std::string_view label) { b(Cond::cs, label); }
  void bcc(std::string_view label) { b(Cond::cc, label); }
  void bgtu(std::string_view label) { b(Cond::gtu, label); }
  void bleu(std::string_view label) { b(Cond::leu, label); }
  void beq(std::string_view label) { b(Cond::eq, label); }
  void bne(std::string_view label) { b(Cond::ne, label); }
  void bgt(std::string_view label) { b(Cond::gt, label); }
  void ble(std::string_view label) { b(Cond::le, label); }
  void bge(std::string_view label) { b(Cond::ge, label); }
  void blt(std::string_view label) { b(Cond::lt, label); }
  void bmi(std::string_view label) { b(Cond::mi, label); }
  void bpl(std::string_view label) { b(Cond::pl, label); }
  void bvs(std::string_view label) { b(Cond::vs, label); }
  void bvc(std::string_view label) { b(Cond::vc, label); }
  void bcnz(std::string_view label) { b(Cond::cnz, label); }
  // Takes no condition, but reaches the whole 32 MiB region the jump lies in, where b() is limited
  // to about 512 KiB either way.
  void j(std::string_view label);
  void jl(std::string_view label);

  // ---- 32-bit loads and stores ----
  void load_store(Access kind, Reg d, Reg a, std::int64_t imm) {
    // The range is -16384 to 16383. The offset is passed on as given, not divided by the access
    // size as scaled() does for the lwp16 family.
    emit32(score7::load_store(kind, d, a, signed_field(imm, 15)));
  }
  // The pre and post forms have 12 signed bits for the offset, -2048 to 2047.
  void load_store_pre(Access kind, Reg d, Reg a, std::int64_t imm) {
    emit32(score7::load_store_pre(kind, d, a, signed_field(imm, 12)));
  }
  void load_store_post(Access kind, Reg d, Reg a, std::int64_t imm) {
    emit32(score7::load_store_post(kind, d, a, signed_field(imm, 12)));
  }
  void lw(Reg d, Reg a, std::int64_t imm = 0) { load_store(Access::lw, d, a, imm); }
  void lh(Reg d, Reg a, std::int64_t imm = 0) { load_store(Access::lh, d, a, imm); }
  void lhu(Reg d, Reg a, std::int64_t imm = 0) { load_store(Access::lhu, d, a, imm); }
  void lb(Reg d, Reg a, std::int64_t imm = 0) { load_store(Access::lb, d, a, imm); }
  void sw(Reg d, Reg a, std::int64_t imm = 0) { load_store(Access::sw, d, a, imm); }
  void sh(Reg d, Reg a, std::int64_t imm = 0) { load_store(Access::sh, d, a, imm); }
  void lbu(Reg d, Reg a, std::int64_t imm = 0) { load_store(Access::lbu, d, a, imm); }
  void sb(Reg d, Reg a, std::int64_t imm = 0) { load_store(Access::sb, d, a, imm); }
  void cache() { emit32(score7::cache()); }

  // ---- 16-bit instructions (r0-r15 unless stated) ----
  void nop16() { emit16(score7::nop16()); }
  // One operand must be in r0-r15 and the other in r16-r31; mhfl16 has the two sides swapped. The
  // check helpers hand the register back, so they can wrap an operand in place.
  void mlfh16(Reg d, Reg high) { emit16(score7::mlfh16(low_reg(d), high_reg(high))); }
  void mhfl16(Reg high, Reg a) { emit16(score7::mhfl16(high_reg(high), low_reg(a))); }
  void mv16(Reg d, Reg a) { emit16(score7::mv16(low_reg(d), low_reg(a))); }
  void br16(Cond c, Reg a) { emit16(score7::br16(c, low_reg(a))); }
  void brl16(Cond c, Reg a) { emit16(score7::brl16(c, low_reg(a))); }
  void t16(Cond c) { emit16(score7::t16(c)); }
  void sll16(Reg d, Reg a) { emit16(score7::sll16(low_reg(d), low_reg(a))); }
  void addc16(Reg d, Reg a) { emit16(score7::addc16(low_reg(d), low_reg(a))); }
  void srl16(Reg d, Reg a) { emit16(score7::srl16(low_reg(d), low_reg(a))); }
  void sra16(Reg d, Reg a) { emit16(score7::sra16(low_reg(d), low_reg(a))); }
  void add16(Reg d, Reg a) { emit16(score7::add16(low_reg(d), low_reg(a))); }
  void sub16(Reg d, Reg a) { emit16(score7::sub16(low_reg(d), low_reg(a))); }
  void neg16(Reg d, Reg a) { emit16(score7::neg16(low_reg(d), low_reg(a))); }
  void cmp16(Reg d, Reg a) { emit16(score7::cmp16(low_reg(d), low_reg(a))); }
  void and16(Reg d, Reg a) { emit16(score7::and16(low_reg(d), low_reg(a))); }
  void or16(Reg d, Reg a) { emit16(score7::or16(low_reg(d), low_reg(a))); }
  void not16(Reg d, Reg a) { emit16(score7::not16(low_reg(d), low_reg(a))); }
  void xor16(Reg d, Reg a) { emit16(score7::xor16(low_reg(d), low_reg(a))); }
  void lw16(Reg d, Reg a) { emit16(score7::lw16(low_reg(d), low_reg(a))); }
  void lh16(Reg d, Reg a) { emit16(score7::lh16(low_reg(d), low_reg(a))); }
  void lbu16(Reg d, Reg a) { emit16(score7::lbu16(low_reg(d), low_reg(a))); }
  void sw16(Reg d, Reg a) { emit16(score7::sw16(low_reg(d), low_reg(a))); }
  void sh16(Reg d, Reg a) { emit16(score7::sh16(low_reg(d), low_reg(a))); }
  void sb16(Reg d, Reg a) { emit16(score7::sb16(low_reg(d), low_reg(a))); }
  // Any of r0-r31, with a stack register among r0-r7.
  void pop16(Reg d, Reg stack) { emit16(score7::pop16(d, stack_reg(stack))); }
  void push16(Reg d, Reg stack) { emit16(score7::push16(d, stack_reg(stack))); }
  void ldiu16(Reg d, std::int64_t imm) {
    emit16(score7::ldiu16(low_reg(d), unsigned_field(imm, 8)));
  }
  // 2^imm4 is added or subtracted.
  void addei16(Reg d, std::int64_t imm4) {
    emit16(score7::addei16(low_reg(d), unsigned_field(imm4, 4)));
  }
  // The operand is the exponent, 0 to 15: 3 subtracts 8, 15 subtracts 32768, and 16 is refused.
  void subei16(Reg d, std::int64_t imm4) {
    emit16(score7::subei16(low_reg(d), unsigned_field(imm4, 4)));
  }
  void slli16(Reg d, std::int64_t n) { emit16(score7::slli16(low_reg(d), unsigned_field(n, 5))); }
  void srli16(Reg d, std::int64_t n) { emit16(score7::srli16(low_reg(d), unsigned_field(n, 5))); }
  void bitclr16(Reg d, std::int64_t bit) {
    emit16(score7::bitclr16(low_reg(d), unsigned_field(bit, 5)));
  }
  void bitset16(Reg d, std::int64_t bit) {
    emit16(score7::bitset16(low_reg(d), unsigned_field(bit, 5)));
  }
  void bittst16(Reg d, std::int64_t bit) {
    emit16(score7::bittst16(low_reg(d), unsigned_field(bit, 5)));
  }
  void bittgl16(Reg d, std::int64_t bit) {
    emit16(score7::bittgl16(low_reg(d), unsigned_field(bit, 5)));
  }
  // Loads and stores at r2 + offset; the offset is in bytes and must be a
  // multiple of the access size.
  void lwp16(Reg d, std::int64_t offset) { emit16(score7::lwp16(low_reg(d), scaled(offset, 4))); }
  // The field holds 0 to 31 units of the access size, so the largest offset is 124 for words, 62
  // for halfwords and 31 for bytes. Negative offsets are refused.
  void lhp16(Reg d, std::int64_t offset) { emit16(score7::lhp16(low_reg(d), scaled(offset, 2))); }
  void lbup16(Reg d, std::int64_t offset) { emit16(score7::lbup16(low_reg(d), scaled(offset, 1))); }
  void swp16(Reg d, std::int64_t offset) { emit16(score7::swp16(low_reg(d), scaled(offset, 4))); }
  void shp16(Reg d, std::int64_t offset) { emit16(score7::shp16(low_reg(d), scaled(offset, 2))); }
  void sbp16(Reg d, std::int64_t offset) { emit16(score7::sbp16(low_reg(d), scaled(offset, 1))); }

  // ---- 16-bit branches and jumps to labels ----
  void b16(Cond c, std::string_view label);
  // The target must share the jump's 4 KiB block, so reach depends on where the code lies: from
  // 0x9F000FFE, 0x9F001000 is out of reach for j16 but not for b16.
  void j16(std::string_view label);
  void jl16(std::string_view label);

 private:
  // Plain and link forms share a kind, because the placeholder already tells them apart. A new
  // kind needs its own case in resolve(); without one its fixups would be passed over and the
  // placeholder left in the image.
  enum class FixupKind { kBranch32, kJump32, kBranch16, kJump16, kAddressWord, kLoadAddress };
  struct Fixup {
    FixupKind kind;
    // Counted from the start of bytes_, not an address; resolve() adds base_.
    std::size_t offset;  // of the word or halfword to patch
    // An owned copy, since the caller's string_view may be gone by the time finish() runs.
    std::string label;
  };

  // Records the mistake and returns; it does not throw. A caller that cannot go on, such as org()
  // with an address behind it, has to return by itself.
  void fail(std::string message);
  // Zero bytes up to the alignment, then the waiting labels are placed.
  void pad_to(std::size_t alignment);
  // Must run after the item's padding and before its first byte. With nothing waiting it does
  // nothing, so a second call changes nothing.
  void bind_labels();
  // Unlike address_of(), this also answers for labels still waiting, with the current end as their
  // address. That holds only while nothing more is added, as during finish().
  std::optional<std::uint32_t> resolved_address(std::string_view name) const;
  void put16(std::size_t offset, std::uint16_t value);
  void put32(std::size_t offset, std::uint32_t value);
  // Like unsigned_field(), returns the value even after recording a failure, so the encoder still
  // gets a number and the layout goes on. The result is not masked to `bits`: -1 comes back as
  // 0xFFFFFFFF.
  std::uint32_t signed_field(std::int64_t value, unsigned bits);
  std::uint32_t unsigned_field(std::int64_t value, unsigned bits);
  std::uint32_t scaled(std::int64_t offset, unsigned scale);
  Reg low_reg(Reg r);
  Reg high_reg(Reg r);
  Reg stack_reg(Reg r);
  // `word` must be complete apart from the target, as resolve() reads the condition and the link
  // bit back out of it.
  void fixup32(FixupKind kind, std::uint32_t word, std::string_view label);
  void fixup16(FixupKind kind, std::uint16_t h, std::string_view label);
  // Patches `out` and leaves the Program as it is. An empty result means success.
  std::optional<AsmError> resolve(const Fixup& fixup, std::vector<std::uint8_t>& out) const;

  std::uint32_t base_;
  // Only grows, so recorded offsets and addresses stay valid. Label references are still
  // placeholders here, even after finish().
  std::vector<std::uint8_t> bytes_;
  // std::less<> allows lookup by string_view without building a std::string. The values are full
  // addresses, base included.
  std::map<std::string, std::uint32_t, std::less<>> labels_;
  // A list, because several labels may stand in front of one item. A name is never here and in
  // labels_ at once.
  std::vector<std::string> pending_labels_;
  // Kept in order of emission, which is also the order of offsets, so finish() reports the failing
  // reference with the lowest address.
  std::vector<Fixup> fixups_;
  // Once set it is never replaced or cleared, so every later finish() returns the same mistake.
  std::optional<AsmError> error_;
};

// A BIOS image: the program (based at the reset vector) padded to 1 MiB.
inline Image bios_image(const Program& program) {
  // A program of more than 1 MiB gives an error rather than a cut image.
  return program.finish(kBiosImageSize);
}

}  // namespace quillon::score7
