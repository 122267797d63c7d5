// The 16-bit instruction set. `h` is the halfword without its pairing bit:
// OP in bits 12-14, rD (or a condition) 8-11, rA 4-7, func4 0-3. These
// instructions reach r0-r15, except the low/high moves and push!/pop!.
#include <cstdint>

#include "bus.hpp"
#include "cpu.hpp"
#include "cpu_internal.hpp"

namespace quillon {
namespace {

using cpu_detail::add_flags;
using cpu_detail::carry;
using cpu_detail::load_store;
using cpu_detail::set_t;
using cpu_detail::set_zn;
using cpu_detail::shift;
using cpu_detail::ShiftKind;
using cpu_detail::sign_extend;
using cpu_detail::sub_flags;

constexpr unsigned rd_field(std::uint32_t h) {
  return (h >> 8) & 15;
}
constexpr unsigned ra_field(std::uint32_t h) {
  return (h >> 4) & 15;
}
constexpr unsigned imm5_field(std::uint32_t h) {
  return (h >> 3) & 31;
}

CoreError unsupported(const Cpu& cpu, std::uint32_t h) {
  return cpu_detail::unsupported(cpu, 2, h);
}

void write_zn(Cpu& cpu, unsigned rd, std::uint32_t result) {
  cpu.r[rd] = result;
  set_zn(cpu, result);
}

// OP 0: register moves, branches through registers and register shifts.
CoreStatus register_moves(Cpu& cpu, std::uint32_t h) {
  auto& r = cpu.r;
  const unsigned rd = rd_field(h);
  const unsigned ra = ra_field(h);
  switch (h & 15) {
    case 0:  // nop!
      return {};
    case 1:  // mlfh!
      r[rd] = r[ra + 16];
      return {};
    case 2:  // mhfl!
      r[rd + 16] = r[ra];
      return {};
    case 3:  // mv!
      r[rd] = r[ra];
      return {};
    case 4:  // br{cond}!
      if (cpu.branch_condition(rd)) cpu.pc = r[ra];
      return {};
    case 5:  // t{cond}!
      set_t(cpu, cpu.condition_holds(rd));
      return {};
    case 8:  // sll!
      r[rd] = shift(cpu, ShiftKind::kLeft, r[rd], r[ra] & 31, false);
      return {};
    case 9:  // addc!
      r[rd] = r[rd] + r[ra] + carry(cpu);
      return {};
    case 10:  // srl!
      r[rd] = shift(cpu, ShiftKind::kLogicalRight, r[rd], r[ra] & 31, false);
      return {};
    case 11:  // sra!
      r[rd] = shift(cpu, ShiftKind::kArithmeticRight, r[rd], r[ra] & 31, false);
      return {};
    case 12:  // brl{cond}!: the target is read after the link is written
      if (cpu.branch_condition(rd)) {
        r[3] = cpu.pc;
        cpu.pc = r[ra];
      }
      return {};
    default:
      return unsupported(cpu, h);
  }
}

// OP 2: register arithmetic and logic with flags, loads, stores, push!, pop!.
CoreStatus register_ops(Cpu& cpu, Bus& bus, std::uint32_t h) {
  auto& r = cpu.r;
  const unsigned rd = rd_field(h);
  const unsigned ra = ra_field(h);
  const std::uint32_t d = r[rd];
  const std::uint32_t a = r[ra];
  // push! and pop! name any of r0-r31 (bit 7 is rD's bit 4) and a stack
  // register among r0-r7.
  const unsigned rd5 = rd | ((h >> 3) & 16);
  const unsigned ra3 = (h >> 4) & 7;
  switch (h & 15) {
    case 0:  // add!
      r[rd] = add_flags(cpu, d, a);
      return {};
    case 1:  // sub!
      r[rd] = sub_flags(cpu, d, a);
      return {};
    case 2:  // neg!
      r[rd] = sub_flags(cpu, 0, a);
      return {};
    case 3:  // cmp!
      sub_flags(cpu, d, a);
      return {};
    case 4:  // and!
      write_zn(cpu, rd, d & a);
      return {};
    case 5:  // or!
      write_zn(cpu, rd, d | a);
      return {};
    case 6:  // not!
      write_zn(cpu, rd, ~a);
      return {};
    case 7:  // xor!
      write_zn(cpu, rd, d ^ a);
      return {};
    case 8:  // lw!
      return load_store(cpu, bus, 0, rd, a);
    case 9:  // lh!
      return load_store(cpu, bus, 1, rd, a);
    case 10: {  // pop!
      QUILLON_TRY_ASSIGN(const std::uint32_t value, bus.read32(r[ra3]));
      r[rd5] = value;
      r[ra3] += 4;
      return {};
    }
    case 11:  // lbu!
      return load_store(cpu, bus, 6, rd, a);
    case 12:  // sw!
      return load_store(cpu, bus, 4, rd, a);
    case 13:  // sh!
      return load_store(cpu, bus, 5, rd, a);
    case 14:  // push!: the stack register stays moved even if the store fails
      r[ra3] -= 4;
      return bus.write32(r[ra3], r[rd5]);
    default:  // sb!
      return load_store(cpu, bus, 7, rd, a);
  }
}

// OP 6: immediate arithmetic, shifts and bit operations, all with flags.
CoreStatus immediate_ops(Cpu& cpu, std::uint32_t h) {
  const unsigned rd = rd_field(h);
  const std::uint32_t d = cpu.r[rd];
  const unsigned imm5 = imm5_field(h);
  const std::uint32_t bit = 1u << imm5;
  switch (h & 7) {
    case 0: {  // addei!, subei!: C and V stay
      const std::uint32_t step = 1u << ((h >> 3) & 15);
      write_zn(cpu, rd, (h & 0x80) != 0 ? d - step : d + step);
      return {};
    }
    case 1:  // slli!
      cpu.r[rd] = shift(cpu, ShiftKind::kLeft, d, imm5, true);
      return {};
    case 3:  // srli!
      cpu.r[rd] = shift(cpu, ShiftKind::kLogicalRight, d, imm5, true);
      return {};
    case 4:  // bitclr!
      write_zn(cpu, rd, d & ~bit);
      return {};
    case 5:  // bitset!
      write_zn(cpu, rd, d | bit);
      return {};
    case 6: {  // bittst!: N comes from the whole register
      const std::uint32_t zero = (d & bit) == 0 ? kFlagZ : 0u;
      cpu.cr[1] = (cpu.cr[1] & ~(kFlagZ | kFlagN)) | zero | ((d >> 31) << 3);
      return {};
    }
    case 7:  // bittgl!
      write_zn(cpu, rd, d ^ bit);
      return {};
    default:
      return unsupported(cpu, h);
  }
}

// OP 7: loads and stores at r2 + imm5 scaled by the access size.
CoreStatus r2_relative(Cpu& cpu, Bus& bus, std::uint32_t h) {
  const unsigned rd = rd_field(h);
  const std::uint32_t imm5 = imm5_field(h);
  const std::uint32_t base = cpu.r[2];
  switch (h & 7) {
    case 0:  // lwp!
      return load_store(cpu, bus, 0, rd, base + imm5 * 4);
    case 1:  // lhp!
      return load_store(cpu, bus, 1, rd, base + imm5 * 2);
    case 3:  // lbup!
      return load_store(cpu, bus, 6, rd, base + imm5);
    case 4:  // swp!
      return load_store(cpu, bus, 4, rd, base + imm5 * 4);
    case 5:  // shp!
      return load_store(cpu, bus, 5, rd, base + imm5 * 2);
    case 7:  // sbp!
      return load_store(cpu, bus, 7, rd, base + imm5);
    default:
      return unsupported(cpu, h);
  }
}

}  // namespace

CoreStatus Cpu::execute16(Bus& bus, std::uint32_t h) {
  const unsigned rd = rd_field(h);
  switch (h >> 12) {
    case 0:
      return register_moves(*this, h);
    case 2:
      return register_ops(*this, bus, h);
    case 3:  // j!, jl!: within the 4 KiB page of the instruction
      if ((h & 1) != 0) r[3] = pc;
      pc = (current_pc & 0xFFFFF000u) | (h & 0xFFE);
      return {};
    case 4:  // b{cond}!: relative to the fetched address, no link
      if (branch_condition(rd)) pc = current_pc + (sign_extend<8>(h) << 1);
      return {};
    case 5:  // ldiu!
      r[rd] = h & 0xFF;
      return {};
    case 6:
      return immediate_ops(*this, h);
    case 7:
      return r2_relative(*this, bus, h);
    default:  // OP 1 holds nothing
      return unsupported(*this, h);
  }
}

}  // namespace quillon
