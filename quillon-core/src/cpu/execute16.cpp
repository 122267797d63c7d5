// The 16-bit instruction set. `h` holds the halfword in its low bits; the
// pairing bit 15 and anything above are not looked at. OP is in bits 12-14,
// rD (or a condition) 8-11, rA 4-7, func4 0-3. These instructions reach
// r0-r15, except the low/high moves and push!/pop!.
#include <cstdint>

#include "bus/bus.hpp"
#include "cpu/cpu.hpp"
#include "cpu/interpreter.hpp"

namespace quillon {
namespace {

using cpu_detail::add_flags;
using cpu_detail::carry;
using cpu_detail::set_t;
using cpu_detail::set_zn;
using cpu_detail::shift;
using cpu_detail::ShiftKind;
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

// Instructions are told apart by OP and the four bits below rA, which hold
// func4 in OP 0 and 2, func3 and the lowest immediate bit in OP 6 and 7, and
// operands in the others: one dispatch on both reaches every instruction.
constexpr unsigned key(unsigned op, unsigned low_bits) {
  return (op << 4) | low_bits;
}

constexpr unsigned dispatch_key(std::uint32_t h) {
  return key((h >> 12) & 7, h & 15);
}

void write_zn(std::uint32_t& flags, std::uint32_t& destination, std::uint32_t result) {
  destination = result;
  set_zn(flags, result);
}

}  // namespace

// The operands A and D, the registers that rA and rD name, are looked up
// where an instruction uses them rather than up front, so that no instruction
// decodes fields it does not use. A func3 of OP 6 and 7 has two keys, with
// the immediate's lowest bit clear and set.
template <typename Hooks>
inline bool cpu_detail::Interpreter<Hooks>::execute16_with_hooks(std::uint32_t h) {
  auto& r = cpu.r;
  const auto a = [&]() -> std::uint32_t& { return r[ra_field(h)]; };
  const auto d = [&]() -> std::uint32_t& { return r[rd_field(h)]; };
  // push! and pop! name any of r0-r31 (bit 7 is rD's bit 4) and a stack
  // register among r0-r7.
  const auto d5 = [&]() -> std::uint32_t& { return r[rd_field(h) | ((h >> 3) & 16)]; };
  const auto stack = [&]() -> std::uint32_t& { return r[(h >> 4) & 7]; };
  switch (dispatch_key(h)) {
    // OP 0: register moves, branches through registers and register shifts.
    case key(0, 0):  // nop!
      return true;
    case key(0, 1):  // mlfh!
      d() = r[ra_field(h) + 16];
      return true;
    case key(0, 2):  // mhfl!
      r[rd_field(h) + 16] = a();
      return true;
    case key(0, 3):  // mv!
      d() = a();
      return true;
    case key(0, 4):  // br{cond}!
      if (branch_condition(rd_field(h))) pc = a();
      return true;
    case key(0, 5):  // t{cond}!
      set_t(cpu.cr[1], condition_holds(rd_field(h)));
      return true;
    case key(0, 8):  // sll!
      d() = shift(cpu.cr[1], ShiftKind::kLeft, d(), a() & 31, false);
      return true;
    case key(0, 9):  // addc!
      d() = d() + a() + carry(cpu.cr[1]);
      return true;
    case key(0, 10):  // srl!
      d() = shift(cpu.cr[1], ShiftKind::kLogicalRight, d(), a() & 31, false);
      return true;
    case key(0, 11):  // sra!
      d() = shift(cpu.cr[1], ShiftKind::kArithmeticRight, d(), a() & 31, false);
      return true;
    case key(0, 12):  // brl{cond}!: the target is read after the link is written
      if (branch_condition(rd_field(h))) {
        r[3] = pc;
        pc = a();
      }
      return true;

    // OP 2: register arithmetic and logic with flags, loads, stores, push!,
    // pop!.
    case key(2, 0):  // add!
      d() = add_flags(cpu.cr[1], d(), a());
      return true;
    case key(2, 1):  // sub!
      d() = sub_flags(cpu.cr[1], d(), a());
      return true;
    case key(2, 2):  // neg!
      d() = sub_flags(cpu.cr[1], 0, a());
      return true;
    case key(2, 3):  // cmp!
      sub_flags(cpu.cr[1], d(), a());
      return true;
    case key(2, 4):  // and!
      write_zn(cpu.cr[1], d(), d() & a());
      return true;
    case key(2, 5):  // or!
      write_zn(cpu.cr[1], d(), d() | a());
      return true;
    case key(2, 6):  // not!
      write_zn(cpu.cr[1], d(), ~a());
      return true;
    case key(2, 7):  // xor!
      write_zn(cpu.cr[1], d(), d() ^ a());
      return true;
    case key(2, 8):  // lw!
      return load_store<0>(rd_field(h), a());
    case key(2, 9):  // lh!
      return load_store<1>(rd_field(h), a());
    case key(2, 10): {  // pop!
      std::uint32_t value = 0;
      if (!read(stack(), value)) return false;
      d5() = value;
      stack() += 4;
      return true;
    }
    case key(2, 11):  // lbu!
      return load_store<6>(rd_field(h), a());
    case key(2, 12):  // sw!
      return load_store<4>(rd_field(h), a());
    case key(2, 13):  // sh!
      return load_store<5>(rd_field(h), a());
    case key(2, 14):  // push!: the stack register stays moved even if the store fails
      stack() -= 4;
      return write(stack(), d5());
    case key(2, 15):  // sb!
      return load_store<7>(rd_field(h), a());

    // OP 3: j!, jl!, within the 4 KiB page of the instruction.
    case key(3, 0)... key(3, 15):
      if ((h & 1) != 0) r[3] = pc;
      pc = (current_pc & 0xFFFFF000u) | (h & 0xFFE);
      return true;

    // OP 4: b{cond}!, relative to the fetched address, no link.
    case key(4, 0)... key(4, 15):
      if (branch_condition(rd_field(h))) pc = current_pc + (sign_extend<8>(h) << 1);
      return true;

    // OP 5: ldiu!.
    case key(5, 0)... key(5, 15):
      d() = h & 0xFF;
      return true;

    // OP 6: immediate arithmetic, shifts and bit operations, all with flags.
    case key(6, 0):
    case key(6, 8): {  // addei!, subei!: C and V stay
      const std::uint32_t step = 1u << ((h >> 3) & 15);
      write_zn(cpu.cr[1], d(), (h & 0x80) != 0 ? d() - step : d() + step);
      return true;
    }
    case key(6, 1):
    case key(6, 9):  // slli!
      d() = shift(cpu.cr[1], ShiftKind::kLeft, d(), imm5_field(h), true);
      return true;
    case key(6, 3):
    case key(6, 11):  // srli!
      d() = shift(cpu.cr[1], ShiftKind::kLogicalRight, d(), imm5_field(h), true);
      return true;
    case key(6, 4):
    case key(6, 12):  // bitclr!
      write_zn(cpu.cr[1], d(), d() & ~(1u << imm5_field(h)));
      return true;
    case key(6, 5):
    case key(6, 13):  // bitset!
      write_zn(cpu.cr[1], d(), d() | (1u << imm5_field(h)));
      return true;
    case key(6, 6):
    case key(6, 14): {  // bittst!: N comes from the whole register
      const std::uint32_t value = d();
      const std::uint32_t zero = (value & (1u << imm5_field(h))) == 0 ? kFlagZ : 0u;
      cpu.cr[1] = (cpu.cr[1] & ~(kFlagZ | kFlagN)) | zero | ((value >> 31) << 3);
      return true;
    }
    case key(6, 7):
    case key(6, 15):  // bittgl!
      write_zn(cpu.cr[1], d(), d() ^ (1u << imm5_field(h)));
      return true;

    // OP 7: loads and stores at r2 + imm5 scaled by the access size.
    case key(7, 0):
    case key(7, 8):  // lwp!
      return load_store<0>(rd_field(h), r[2] + imm5_field(h) * 4);
    case key(7, 1):
    case key(7, 9):  // lhp!
      return load_store<1>(rd_field(h), r[2] + imm5_field(h) * 2);
    case key(7, 3):
    case key(7, 11):  // lbup!
      return load_store<6>(rd_field(h), r[2] + imm5_field(h));
    case key(7, 4):
    case key(7, 12):  // swp!
      return load_store<4>(rd_field(h), r[2] + imm5_field(h) * 4);
    case key(7, 5):
    case key(7, 13):  // shp!
      return load_store<5>(rd_field(h), r[2] + imm5_field(h) * 2);
    case key(7, 7):
    case key(7, 15):  // sbp!
      return load_store<7>(rd_field(h), r[2] + imm5_field(h));

    // OP 1 holds nothing; neither do the gaps above.
    default:
      return unsupported(2, h & 0x7FFF);
  }
}

template <>
bool cpu_detail::Interpreter<cpu_detail::Unobserved>::execute16(std::uint32_t h) {
  return execute16_with_hooks(h);
}

template <>
bool cpu_detail::Interpreter<cpu_detail::Observed>::execute16(std::uint32_t h) {
  return execute16_with_hooks(h);
}

}  // namespace quillon
