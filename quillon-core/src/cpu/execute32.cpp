// The 32-bit instruction set. Fields are named by their bits in v, the 30-bit
// value of the instruction: the fetched word without its length bits 31 and
// 15, with OP in bits 25-29, rD 20-24, rA 15-19, rB 10-14 and CU (or LK) in
// bit 0. They are cut straight from the word, where the bits above 14 sit one
// place higher, so v itself is put together only where a field straddles
// bit 15 and for messages. The operands A, B and D, the registers that rA, rB
// and rD name, are looked up where an instruction uses them rather than up
// front, so that no instruction decodes fields it does not use.
#include <cstdint>

#include "bus/bus.hpp"
#include "cpu/cpu.hpp"
#include "cpu/interpreter.hpp"

namespace quillon {
namespace {

using cpu_detail::add_flags;
using cpu_detail::add_with_carry;
using cpu_detail::carry;
using cpu_detail::set_product;
using cpu_detail::set_t;
using cpu_detail::set_t_by_tcs;
using cpu_detail::set_zn;
using cpu_detail::shift;
using cpu_detail::ShiftKind;
using cpu_detail::signed_product;
using cpu_detail::sub_flags;
using cpu_detail::subc_flags;

constexpr std::uint32_t value32(std::uint32_t word) {
  return (word & 0x7FFFu) | ((word >> 1) & 0x3FFF8000u);
}
constexpr unsigned rd_field(std::uint32_t word) {
  return (word >> 21) & 31;
}
constexpr unsigned ra_field(std::uint32_t word) {
  return (word >> 16) & 31;
}
constexpr unsigned rb_field(std::uint32_t word) {
  return (word >> 10) & 31;
}
constexpr unsigned cond_field(std::uint32_t word) {
  return (word >> 10) & 15;
}

void write_logic(std::uint32_t& flags, std::uint32_t& destination, std::uint32_t result, bool cu) {
  destination = result;
  if (cu) set_zn(flags, result);
}

// The tcs field of a compare, in bits 21-22.
constexpr unsigned tcs_field(std::uint32_t word) {
  return (word >> 21) & 3;
}

template <typename Interpreter>
bool divide(Interpreter& in, std::uint32_t a, std::uint32_t b, bool is_signed) {
  if (b == 0) return in.fail(CoreError{CoreError::DivisionByZero{in.current_pc}});
  cpu_detail::divide(in.cpu, a, b, is_signed);
  return true;
}

// OP 0x00, selected by func6 in bits 1-6.
template <typename Interpreter>
bool special(Interpreter& in, std::uint32_t word) {
  Cpu& cpu = in.cpu;
  auto& r = cpu.r;
  const auto a = [&]() -> std::uint32_t& { return r[ra_field(word)]; };
  const auto b = [&]() -> std::uint32_t& { return r[rb_field(word)]; };
  const auto d = [&]() -> std::uint32_t& { return r[rd_field(word)]; };
  const bool cu = (word & 1) != 0;
  switch ((word >> 1) & 0x3F) {
    case 0x00:  // nop
      return true;
    case 0x01:  // syscall
      in.enter_exception(kCauseSyscall);
      return true;
    case 0x02:  // trap{cond}
      if (in.condition_holds(cond_field(word))) in.enter_exception(kCauseTrap);
      return true;
    case 0x04:  // br{cond}[l] rA
      if (in.branch_condition(cond_field(word))) {
        const std::uint32_t target = a();
        if (cu) r[3] = in.pc;
        in.pc = target;
      }
      return true;
    case 0x08:  // add
      d() = cu ? add_flags(cpu.cr[1], a(), b()) : a() + b();
      return true;
    case 0x09:  // addc
      d() =
          cu ? add_with_carry(cpu.cr[1], a(), b(), carry(cpu.cr[1])) : a() + b() + carry(cpu.cr[1]);
      return true;
    case 0x0A:  // sub
      d() = cu ? sub_flags(cpu.cr[1], a(), b()) : a() - b();
      return true;
    case 0x0B:  // subc
      d() = cu ? subc_flags(cpu.cr[1], a(), b()) : a() - b() - (1 - carry(cpu.cr[1]));
      return true;
    case 0x0C:  // cmp{tcs}.c
      if (cu) {
        sub_flags(cpu.cr[1], a(), b());
        set_t_by_tcs(cpu.cr[1], tcs_field(word));
      }
      return true;
    case 0x0D:  // cmpz{tcs}.c
      if (cu) {
        sub_flags(cpu.cr[1], 0, b());
        set_t_by_tcs(cpu.cr[1], tcs_field(word));
      }
      return true;
    case 0x0F:  // neg
      d() = cu ? sub_flags(cpu.cr[1], 0, b()) : 0 - b();
      return true;
    case 0x10:  // and
      write_logic(cpu.cr[1], d(), a() & b(), cu);
      return true;
    case 0x11:  // or
      write_logic(cpu.cr[1], d(), a() | b(), cu);
      return true;
    case 0x12:  // not
      write_logic(cpu.cr[1], d(), ~a(), cu);
      return true;
    case 0x13:  // xor
      write_logic(cpu.cr[1], d(), a() ^ b(), cu);
      return true;
    case 0x14:  // bitclr
      write_logic(cpu.cr[1], d(), a() & ~(1u << rb_field(word)), cu);
      return true;
    case 0x15:  // bitset
      write_logic(cpu.cr[1], d(), a() | (1u << rb_field(word)), cu);
      return true;
    case 0x16:  // bittst.c
      if (cu) set_zn(cpu.cr[1], a() & (1u << rb_field(word)));
      return true;
    case 0x17:  // bittgl
      write_logic(cpu.cr[1], d(), a() ^ (1u << rb_field(word)), cu);
      return true;
    case 0x18:  // sll
      d() = shift(cpu.cr[1], ShiftKind::kLeft, a(), b() & 31, cu);
      return true;
    case 0x1A:  // srl
      d() = shift(cpu.cr[1], ShiftKind::kLogicalRight, a(), b() & 31, cu);
      return true;
    case 0x1B:  // sra
      d() = shift(cpu.cr[1], ShiftKind::kArithmeticRight, a(), b() & 31, cu);
      return true;
    case 0x1C:  // ror
      d() = shift(cpu.cr[1], ShiftKind::kRotateRight, a(), b() & 31, cu);
      return true;
    case 0x1E:  // rol
      d() = shift(cpu.cr[1], ShiftKind::kRotateLeft, a(), b() & 31, cu);
      return true;
    case 0x20:  // mul
      if (cu) return in.unsupported(4, value32(word));
      set_product(cpu, signed_product(a(), b()));
      return true;
    case 0x21:  // mulu
      set_product(cpu, std::uint64_t{a()} * b());
      return true;
    case 0x22:  // div
      return divide(in, a(), b(), true);
    case 0x23:  // divu
      return divide(in, a(), b(), false);
    case 0x24:  // mfce{hl}
      switch ((word >> 10) & 3) {
        case 1:
          d() = cpu.cel;
          return true;
        case 2:
          d() = cpu.ceh;
          return true;
        case 3:
          d() = cpu.ceh;
          a() = cpu.cel;
          return true;
        default:
          return in.unsupported(4, value32(word));
      }
    case 0x25:  // mtce{hl}
      switch ((word >> 10) & 3) {
        case 1:
          cpu.cel = d();
          return true;
        case 2:
          cpu.ceh = d();
          return true;
        case 3:
          cpu.ceh = d();
          cpu.cel = a();
          return true;
        default:
          return in.unsupported(4, value32(word));
      }
    case 0x28:  // mfsr rA, srN
      if (rb_field(word) >= cpu.sr.size()) return in.unsupported(4, value32(word));
      a() = cpu.sr[rb_field(word)];
      return true;
    case 0x29:  // mtsr rA, srN
      if (rb_field(word) >= cpu.sr.size()) return in.unsupported(4, value32(word));
      cpu.sr[rb_field(word)] = a();
      return true;
    case 0x2A:  // t{cond}
      set_t(cpu.cr[1], in.condition_holds(cond_field(word)));
      return true;
    case 0x2B:  // mv{cond}
      if (in.condition_holds(cond_field(word))) d() = a();
      return true;
    case 0x2C:  // extsb
      write_logic(cpu.cr[1], d(), sign_extend<8>(a()), cu);
      return true;
    case 0x2D:  // extsh
      write_logic(cpu.cr[1], d(), sign_extend<16>(a()), cu);
      return true;
    case 0x2E:  // extzb
      write_logic(cpu.cr[1], d(), a() & 0xFF, cu);
      return true;
    case 0x2F:  // extzh
      write_logic(cpu.cr[1], d(), a() & 0xFFFF, cu);
      return true;
    case 0x38:  // slli
      d() = shift(cpu.cr[1], ShiftKind::kLeft, a(), rb_field(word), cu);
      return true;
    case 0x3A:  // srli
      d() = shift(cpu.cr[1], ShiftKind::kLogicalRight, a(), rb_field(word), cu);
      return true;
    case 0x3B:  // srai
      d() = shift(cpu.cr[1], ShiftKind::kArithmeticRight, a(), rb_field(word), cu);
      return true;
    case 0x3C:  // rori
      d() = shift(cpu.cr[1], ShiftKind::kRotateRight, a(), rb_field(word), cu);
      return true;
    case 0x3E:  // roli
      d() = shift(cpu.cr[1], ShiftKind::kRotateLeft, a(), rb_field(word), cu);
      return true;
    default:
      return in.unsupported(4, value32(word));
  }
}

// OP 0x01 (X = imm16, sign- or zero-extended) and OP 0x05 (X = imm16 << 16),
// selected by func3 in bits 17-19.
template <typename Interpreter>
bool immediate(Interpreter& in, std::uint32_t word, bool upper) {
  Cpu& cpu = in.cpu;
  const auto d = [&]() -> std::uint32_t& { return cpu.r[rd_field(word)]; };
  const bool cu = (word & 1) != 0;
  // imm16 is v bits 1-16: word bits 1-14 and 16-17.
  const auto imm = [&] { return ((word >> 1) & 0x3FFF) | ((word >> 2) & 0xC000); };
  const auto sign_extended = [&] { return upper ? imm() << 16 : sign_extend<16>(imm()); };
  const auto zero_extended = [&] { return upper ? imm() << 16 : imm(); };
  switch ((word >> 18) & 7) {
    case 0:  // addi, addis
      d() = cu ? add_flags(cpu.cr[1], d(), sign_extended()) : d() + sign_extended();
      return true;
    case 2:  // cmpi.c, cmpis.c
      if (cu) sub_flags(cpu.cr[1], d(), sign_extended());
      return true;
    case 4:  // andi, andis
      write_logic(cpu.cr[1], d(), d() & zero_extended(), cu);
      return true;
    case 5:  // ori, oris
      write_logic(cpu.cr[1], d(), d() | zero_extended(), cu);
      return true;
    case 6:  // ldi, ldis
      if (cu) return in.unsupported(4, value32(word));
      d() = sign_extended();
      return true;
    default:
      return in.unsupported(4, value32(word));
  }
}

// OP 0x06, selected by crop in bits 0-7.
template <typename Interpreter>
bool control(Interpreter& in, std::uint32_t word) {
  Cpu& cpu = in.cpu;
  const unsigned rd = rd_field(word);
  const unsigned cr = ra_field(word);
  switch (word & 0xFF) {
    case 0x00:  // mtcr
      cpu.cr[cr] = cpu.r[rd];
      in.status_written();
      return true;
    case 0x01:  // mfcr
      cpu.r[rd] = cpu.cr[cr];
      return true;
    case 0x84:  // rte
      in.return_from_exception();
      in.status_written();
      return true;
    default:
      return in.unsupported(4, value32(word));
  }
}

}  // namespace

template <typename Hooks>
inline bool cpu_detail::Interpreter<Hooks>::execute32_with_hooks(std::uint32_t word) {
  auto& r = cpu.r;
  const auto a = [&]() -> std::uint32_t& { return r[ra_field(word)]; };
  const auto d = [&]() -> std::uint32_t& { return r[rd_field(word)]; };
  const bool cu = (word & 1) != 0;
  switch ((word >> 26) & 0x1F) {
    case 0x00:
      return special(*this, word);
    case 0x01:
      return immediate(*this, word, false);
    case 0x02:  // j, jl: the target stays in the 32 MiB region of the jump
      if (cu) r[3] = pc;
      pc = (current_pc & 0xFE000000u) | (((value32(word) >> 1) & 0xFFFFFF) << 1);
      return true;
    case 0x03: {  // load/store rD, [rA, imm12]+: the base moves even if the access fails
      const std::uint32_t address = a() + sign_extend<12>(word >> 3);
      a() = address;
      return load_store(word & 7, rd_field(word), address);
    }
    case 0x04:  // b{cond}[l]
      if (branch_condition(cond_field(word))) {
        if (cu) r[3] = pc;
        const std::uint32_t v = value32(word);
        const std::uint32_t disp19 = (((v >> 15) & 0x3FF) << 9) | ((v >> 1) & 0x1FF);
        pc = current_pc + (sign_extend<19>(disp19) << 1);
      }
      return true;
    case 0x05:
      return immediate(*this, word, true);
    case 0x06:
      return control(*this, word);
    case 0x07:  // load/store rD, [rA]+, imm12: the base moves only after a good access
      if (!load_store(word & 7, rd_field(word), a())) return false;
      a() += sign_extend<12>(word >> 3);
      return true;
    case 0x08:  // addri
      d() = cu ? add_flags(cpu.cr[1], a(), sign_extend<14>(word >> 1))
               : a() + sign_extend<14>(word >> 1);
      return true;
    case 0x0C:  // andri
      write_logic(cpu.cr[1], d(), a() & ((word >> 1) & 0x3FFF), cu);
      return true;
    case 0x0D:  // orri
      write_logic(cpu.cr[1], d(), a() | ((word >> 1) & 0x3FFF), cu);
      return true;
    case 0x10:  // lw rD, [rA, imm15]
      return load_store<0>(rd_field(word), a() + sign_extend<15>(word));
    case 0x11:  // lh
      return load_store<1>(rd_field(word), a() + sign_extend<15>(word));
    case 0x12:  // lhu
      return load_store<2>(rd_field(word), a() + sign_extend<15>(word));
    case 0x13:  // lb
      return load_store<3>(rd_field(word), a() + sign_extend<15>(word));
    case 0x14:  // sw
      return load_store<4>(rd_field(word), a() + sign_extend<15>(word));
    case 0x15:  // sh
      return load_store<5>(rd_field(word), a() + sign_extend<15>(word));
    case 0x16:  // lbu
      return load_store<6>(rd_field(word), a() + sign_extend<15>(word));
    case 0x17:  // sb
      return load_store<7>(rd_field(word), a() + sign_extend<15>(word));
    case 0x18:  // cache: there is no cache to manage
      return true;
    default:
      return unsupported(4, value32(word));
  }
}

template <>
bool cpu_detail::Interpreter<cpu_detail::Unobserved>::execute32(std::uint32_t word) {
  return execute32_with_hooks(word);
}

template <>
bool cpu_detail::Interpreter<cpu_detail::Observed>::execute32(std::uint32_t word) {
  return execute32_with_hooks(word);
}

}  // namespace quillon
