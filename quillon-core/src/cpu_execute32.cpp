// The 32-bit instruction set. `v` is the fetched word without its two length
// bits: OP in bits 25-29, rD 20-24, rA 15-19, rB 10-14, CU (or LK) in bit 0.
#include <cstdint>

#include "bus.hpp"
#include "cpu.hpp"
#include "cpu_internal.hpp"

namespace quillon {
namespace {

using cpu_detail::add_flags;
using cpu_detail::add_with_carry;
using cpu_detail::carry;
using cpu_detail::load_store;
using cpu_detail::set_t;
using cpu_detail::set_zn;
using cpu_detail::shift;
using cpu_detail::ShiftKind;
using cpu_detail::sign_extend;
using cpu_detail::sub_flags;
using cpu_detail::subc_flags;

constexpr unsigned rd_field(std::uint32_t v) {
  return (v >> 20) & 31;
}
constexpr unsigned ra_field(std::uint32_t v) {
  return (v >> 15) & 31;
}
constexpr unsigned rb_field(std::uint32_t v) {
  return (v >> 10) & 31;
}
constexpr unsigned cond_field(std::uint32_t v) {
  return (v >> 10) & 15;
}

CoreError unsupported(const Cpu& cpu, std::uint32_t v) {
  return cpu_detail::unsupported(cpu, 4, v);
}

void write_logic(Cpu& cpu, unsigned rd, std::uint32_t result, bool cu) {
  cpu.r[rd] = result;
  if (cu) set_zn(cpu, result);
}

// After a compare, tcs 0 copies Z into T and tcs 1 copies N; 2 and 3 keep T.
void set_t_by_tcs(Cpu& cpu, std::uint32_t v) {
  const unsigned tcs = (v >> 20) & 3;
  if (tcs == 0) set_t(cpu, (cpu.cr[1] & kFlagZ) != 0);
  if (tcs == 1) set_t(cpu, (cpu.cr[1] & kFlagN) != 0);
}

CoreStatus divide(Cpu& cpu, std::uint32_t a, std::uint32_t b, bool is_signed) {
  if (b == 0) return CoreError{CoreError::DivisionByZero{cpu.current_pc}};
  if (!is_signed) {
    cpu.cel = a / b;
    cpu.ceh = a % b;
    return {};
  }
  const auto dividend = static_cast<std::int32_t>(a);
  const auto divisor = static_cast<std::int32_t>(b);
  if (a == 0x80000000u && divisor == -1) {
    // The one quotient that does not fit: the divider wraps it.
    cpu.cel = 0x80000000u;
    cpu.ceh = 0;
    return {};
  }
  cpu.cel = static_cast<std::uint32_t>(dividend / divisor);
  cpu.ceh = static_cast<std::uint32_t>(dividend % divisor);
  return {};
}

// OP 0x00, selected by func6 in bits 1-6.
CoreStatus special(Cpu& cpu, std::uint32_t v) {
  auto& r = cpu.r;
  const unsigned rd = rd_field(v);
  const unsigned ra = ra_field(v);
  const unsigned rb = rb_field(v);
  const bool cu = (v & 1) != 0;
  const std::uint32_t a = r[ra];
  const std::uint32_t b = r[rb];
  const std::uint32_t bit = 1u << rb;
  switch ((v >> 1) & 0x3F) {
    case 0x00:  // nop
      return {};
    case 0x01:  // syscall
      cpu.enter_exception(kCauseSyscall);
      return {};
    case 0x02:  // trap{cond}
      if (cpu.condition_holds(cond_field(v))) cpu.enter_exception(kCauseTrap);
      return {};
    case 0x04:  // br{cond}[l] rA
      if (cpu.branch_condition(cond_field(v))) {
        if (cu) r[3] = cpu.pc;
        cpu.pc = a;
      }
      return {};
    case 0x08:  // add
      r[rd] = cu ? add_flags(cpu, a, b) : a + b;
      return {};
    case 0x09:  // addc
      r[rd] = cu ? add_with_carry(cpu, a, b, carry(cpu)) : a + b + carry(cpu);
      return {};
    case 0x0A:  // sub
      r[rd] = cu ? sub_flags(cpu, a, b) : a - b;
      return {};
    case 0x0B:  // subc
      r[rd] = cu ? subc_flags(cpu, a, b) : a - b - (1 - carry(cpu));
      return {};
    case 0x0C:  // cmp{tcs}.c
      if (cu) {
        sub_flags(cpu, a, b);
        set_t_by_tcs(cpu, v);
      }
      return {};
    case 0x0D:  // cmpz{tcs}.c
      if (cu) {
        sub_flags(cpu, 0, b);
        set_t_by_tcs(cpu, v);
      }
      return {};
    case 0x0F:  // neg
      r[rd] = cu ? sub_flags(cpu, 0, b) : 0 - b;
      return {};
    case 0x10:  // and
      write_logic(cpu, rd, a & b, cu);
      return {};
    case 0x11:  // or
      write_logic(cpu, rd, a | b, cu);
      return {};
    case 0x12:  // not
      write_logic(cpu, rd, ~a, cu);
      return {};
    case 0x13:  // xor
      write_logic(cpu, rd, a ^ b, cu);
      return {};
    case 0x14:  // bitclr
      write_logic(cpu, rd, a & ~bit, cu);
      return {};
    case 0x15:  // bitset
      write_logic(cpu, rd, a | bit, cu);
      return {};
    case 0x16:  // bittst.c
      if (cu) set_zn(cpu, a & bit);
      return {};
    case 0x17:  // bittgl
      write_logic(cpu, rd, a ^ bit, cu);
      return {};
    case 0x18:  // sll
      r[rd] = shift(cpu, ShiftKind::kLeft, a, b & 31, cu);
      return {};
    case 0x1A:  // srl
      r[rd] = shift(cpu, ShiftKind::kLogicalRight, a, b & 31, cu);
      return {};
    case 0x1B:  // sra
      r[rd] = shift(cpu, ShiftKind::kArithmeticRight, a, b & 31, cu);
      return {};
    case 0x1C:  // ror
      r[rd] = shift(cpu, ShiftKind::kRotateRight, a, b & 31, cu);
      return {};
    case 0x1E:  // rol
      r[rd] = shift(cpu, ShiftKind::kRotateLeft, a, b & 31, cu);
      return {};
    case 0x20: {  // mul
      if (cu) return unsupported(cpu, v);
      const std::int64_t product =
          std::int64_t{static_cast<std::int32_t>(a)} * static_cast<std::int32_t>(b);
      cpu.ceh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(product) >> 32);
      cpu.cel = static_cast<std::uint32_t>(product);
      return {};
    }
    case 0x21: {  // mulu
      const std::uint64_t product = std::uint64_t{a} * b;
      cpu.ceh = static_cast<std::uint32_t>(product >> 32);
      cpu.cel = static_cast<std::uint32_t>(product);
      return {};
    }
    case 0x22:  // div
      return divide(cpu, a, b, true);
    case 0x23:  // divu
      return divide(cpu, a, b, false);
    case 0x24:  // mfce{hl}
      switch ((v >> 10) & 3) {
        case 1:
          r[rd] = cpu.cel;
          return {};
        case 2:
          r[rd] = cpu.ceh;
          return {};
        case 3:
          r[rd] = cpu.ceh;
          r[ra] = cpu.cel;
          return {};
        default:
          return unsupported(cpu, v);
      }
    case 0x25: {  // mtce{hl}
      const std::uint32_t d = r[rd];
      switch ((v >> 10) & 3) {
        case 1:
          cpu.cel = d;
          return {};
        case 2:
          cpu.ceh = d;
          return {};
        case 3:
          cpu.ceh = d;
          cpu.cel = a;
          return {};
        default:
          return unsupported(cpu, v);
      }
    }
    case 0x28:  // mfsr rA, srN
      if (rb >= cpu.sr.size()) return unsupported(cpu, v);
      r[ra] = cpu.sr[rb];
      return {};
    case 0x29:  // mtsr rA, srN
      if (rb >= cpu.sr.size()) return unsupported(cpu, v);
      cpu.sr[rb] = a;
      return {};
    case 0x2A:  // t{cond}
      set_t(cpu, cpu.condition_holds(cond_field(v)));
      return {};
    case 0x2B:  // mv{cond}
      if (cpu.condition_holds(cond_field(v))) r[rd] = a;
      return {};
    case 0x2C:  // extsb
      write_logic(cpu, rd, sign_extend<8>(a), cu);
      return {};
    case 0x2D:  // extsh
      write_logic(cpu, rd, sign_extend<16>(a), cu);
      return {};
    case 0x2E:  // extzb
      write_logic(cpu, rd, a & 0xFF, cu);
      return {};
    case 0x2F:  // extzh
      write_logic(cpu, rd, a & 0xFFFF, cu);
      return {};
    case 0x38:  // slli
      r[rd] = shift(cpu, ShiftKind::kLeft, a, rb, cu);
      return {};
    case 0x3A:  // srli
      r[rd] = shift(cpu, ShiftKind::kLogicalRight, a, rb, cu);
      return {};
    case 0x3B:  // srai
      r[rd] = shift(cpu, ShiftKind::kArithmeticRight, a, rb, cu);
      return {};
    case 0x3C:  // rori
      r[rd] = shift(cpu, ShiftKind::kRotateRight, a, rb, cu);
      return {};
    case 0x3E:  // roli
      r[rd] = shift(cpu, ShiftKind::kRotateLeft, a, rb, cu);
      return {};
    default:
      return unsupported(cpu, v);
  }
}

// OP 0x01 (X = imm16, sign- or zero-extended) and OP 0x05 (X = imm16 << 16),
// selected by func3 in bits 17-19.
CoreStatus immediate(Cpu& cpu, std::uint32_t v, bool upper) {
  const unsigned rd = rd_field(v);
  const bool cu = (v & 1) != 0;
  const std::uint32_t imm = (v >> 1) & 0xFFFF;
  const std::uint32_t sign_extended = upper ? imm << 16 : sign_extend<16>(imm);
  const std::uint32_t zero_extended = upper ? imm << 16 : imm;
  const std::uint32_t d = cpu.r[rd];
  switch ((v >> 17) & 7) {
    case 0:  // addi, addis
      cpu.r[rd] = cu ? add_flags(cpu, d, sign_extended) : d + sign_extended;
      return {};
    case 2:  // cmpi.c, cmpis.c
      if (cu) sub_flags(cpu, d, sign_extended);
      return {};
    case 4:  // andi, andis
      write_logic(cpu, rd, d & zero_extended, cu);
      return {};
    case 5:  // ori, oris
      write_logic(cpu, rd, d | zero_extended, cu);
      return {};
    case 6:  // ldi, ldis
      if (cu) return unsupported(cpu, v);
      cpu.r[rd] = sign_extended;
      return {};
    default:
      return unsupported(cpu, v);
  }
}

// OP 0x06, selected by crop in bits 0-7.
CoreStatus control(Cpu& cpu, std::uint32_t v) {
  const unsigned rd = rd_field(v);
  const unsigned cr = ra_field(v);
  switch (v & 0xFF) {
    case 0x00:  // mtcr
      cpu.cr[cr] = cpu.r[rd];
      return {};
    case 0x01:  // mfcr
      cpu.r[rd] = cpu.cr[cr];
      return {};
    case 0x84:  // rte
      cpu.return_from_exception();
      return {};
    default:
      return unsupported(cpu, v);
  }
}

}  // namespace

CoreStatus Cpu::execute32(Bus& bus, std::uint32_t v) {
  const unsigned rd = rd_field(v);
  const unsigned ra = ra_field(v);
  const bool cu = (v & 1) != 0;
  switch (v >> 25) {
    case 0x00:
      return special(*this, v);
    case 0x01:
      return immediate(*this, v, false);
    case 0x02:  // j, jl: the target stays in the 32 MiB region of the jump
      if (cu) r[3] = pc;
      pc = (current_pc & 0xFE000000u) | (((v >> 1) & 0xFFFFFF) << 1);
      return {};
    case 0x03: {  // load/store rD, [rA, imm12]+: the base moves even if the access fails
      const std::uint32_t address = r[ra] + sign_extend<12>(v >> 3);
      r[ra] = address;
      return load_store(*this, bus, v & 7, rd, address);
    }
    case 0x04:  // b{cond}[l]
      if (branch_condition(cond_field(v))) {
        if (cu) r[3] = pc;
        const std::uint32_t disp19 = (((v >> 15) & 0x3FF) << 9) | ((v >> 1) & 0x1FF);
        pc = current_pc + (sign_extend<19>(disp19) << 1);
      }
      return {};
    case 0x05:
      return immediate(*this, v, true);
    case 0x06:
      return control(*this, v);
    case 0x07:  // load/store rD, [rA]+, imm12: the base moves only after a good access
      QUILLON_TRY(load_store(*this, bus, v & 7, rd, r[ra]));
      r[ra] += sign_extend<12>(v >> 3);
      return {};
    case 0x08: {  // addri
      const std::uint32_t a = r[ra];
      const std::uint32_t imm = sign_extend<14>(v >> 1);
      r[rd] = cu ? add_flags(*this, a, imm) : a + imm;
      return {};
    }
    case 0x0C:  // andri
      write_logic(*this, rd, r[ra] & ((v >> 1) & 0x3FFF), cu);
      return {};
    case 0x0D:  // orri
      write_logic(*this, rd, r[ra] | ((v >> 1) & 0x3FFF), cu);
      return {};
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:  // load/store rD, [rA, imm15]
      return load_store(*this, bus, (v >> 25) - 0x10, rd, r[ra] + sign_extend<15>(v));
    case 0x18:  // cache: there is no cache to manage
      return {};
    default:
      return unsupported(*this, v);
  }
}

}  // namespace quillon
