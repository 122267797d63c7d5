// Flag arithmetic, shifts and field helpers shared by the two instruction
// sets. Every flag update of the processor goes through these.
#pragma once

#include <bit>
#include <cstdint>

#include "bus.hpp"
#include "cpu.hpp"

namespace quillon::cpu_detail {

inline constexpr std::uint32_t kFlagsZn = kFlagZ | kFlagN;
inline constexpr std::uint32_t kFlagsArithmetic = kFlagV | kFlagC | kFlagZ | kFlagN;

// Sign-extends the low `bits` bits of `value`.
template <unsigned bits>
constexpr std::uint32_t sign_extend(std::uint32_t value) {
  constexpr std::uint32_t sign = 1u << (bits - 1);
  const std::uint32_t field = value & ((sign << 1) - 1);
  return (field ^ sign) - sign;
}

inline std::uint32_t zn_bits(std::uint32_t result) {
  return (result == 0 ? kFlagZ : 0u) | ((result >> 31) << 3);
}

inline void set_zn(Cpu& cpu, std::uint32_t result) {
  cpu.cr[1] = (cpu.cr[1] & ~kFlagsZn) | zn_bits(result);
}

inline void set_carry(Cpu& cpu, std::uint32_t carry) {
  cpu.cr[1] = (cpu.cr[1] & ~kFlagC) | ((carry & 1) << 1);
}

inline void set_t(Cpu& cpu, bool value) {
  cpu.cr[1] = (cpu.cr[1] & ~kFlagT) | (value ? kFlagT : 0u);
}

inline std::uint32_t carry(const Cpu& cpu) {
  return (cpu.cr[1] >> 1) & 1;
}

// x + y + carry_in with V, C, Z and N of the whole sum: C is the carry out of
// bit 31, V the signed overflow. Subtraction is x + NOT y + 1 (C then means
// no borrow), so one adder serves every arithmetic flag update.
inline std::uint32_t add_with_carry(Cpu& cpu, std::uint32_t x, std::uint32_t y,
                                    std::uint32_t carry_in) {
  const std::uint64_t wide = std::uint64_t{x} + y + carry_in;
  const auto result = static_cast<std::uint32_t>(wide);
  const std::uint32_t overflow = ((x ^ result) & (y ^ result)) >> 31;
  const auto carry_out = static_cast<std::uint32_t>(wide >> 32);
  cpu.cr[1] = (cpu.cr[1] & ~kFlagsArithmetic) | overflow | (carry_out << 1) | zn_bits(result);
  return result;
}

inline std::uint32_t add_flags(Cpu& cpu, std::uint32_t x, std::uint32_t y) {
  return add_with_carry(cpu, x, y, 0);
}

inline std::uint32_t sub_flags(Cpu& cpu, std::uint32_t x, std::uint32_t y) {
  return add_with_carry(cpu, x, ~y, 1);
}

// x - y - (1 - C): the borrow is the inverted carry.
inline std::uint32_t subc_flags(Cpu& cpu, std::uint32_t x, std::uint32_t y) {
  return add_with_carry(cpu, x, ~y, carry(cpu));
}

enum class ShiftKind { kLeft, kLogicalRight, kArithmeticRight, kRotateRight, kRotateLeft };

// Shifts and rotates by 0-31. With flags: Z and N from the result, C from the
// last bit shifted out (shifts by at least 1 only); V and T never change.
inline std::uint32_t shift(Cpu& cpu, ShiftKind kind, std::uint32_t a, unsigned amount, bool flags) {
  std::uint32_t result = a;
  if (amount != 0) {
    switch (kind) {
      case ShiftKind::kLeft:
        result = a << amount;
        if (flags) set_carry(cpu, a >> (32 - amount));
        break;
      case ShiftKind::kLogicalRight:
        result = a >> amount;
        if (flags) set_carry(cpu, a >> (amount - 1));
        break;
      case ShiftKind::kArithmeticRight:
        result = static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> amount);
        if (flags) set_carry(cpu, a >> (amount - 1));
        break;
      case ShiftKind::kRotateRight:
        result = std::rotr(a, static_cast<int>(amount));
        break;
      case ShiftKind::kRotateLeft:
        result = std::rotl(a, static_cast<int>(amount));
        break;
    }
  }
  if (flags) set_zn(cpu, result);
  return result;
}

// The access kinds shared by every load and store form of both instruction
// sets: 0 lw, 1 lh, 2 lhu, 3 lb, 4 sw, 5 sh, 6 lbu, 7 sb. A store reads rD at
// the time of the access.
inline CoreStatus load_store(Cpu& cpu, Bus& bus, std::uint32_t kind, unsigned rd,
                             std::uint32_t address) {
  switch (kind) {
    case 0: {
      QUILLON_TRY_ASSIGN(const std::uint32_t word, bus.read32(address));
      cpu.r[rd] = word;
      return {};
    }
    case 1: {
      QUILLON_TRY_ASSIGN(const std::uint16_t half, bus.read16(address));
      cpu.r[rd] = sign_extend<16>(half);
      return {};
    }
    case 2: {
      QUILLON_TRY_ASSIGN(const std::uint16_t half, bus.read16(address));
      cpu.r[rd] = half;
      return {};
    }
    case 3: {
      QUILLON_TRY_ASSIGN(const std::uint8_t byte, bus.read8(address));
      cpu.r[rd] = sign_extend<8>(byte);
      return {};
    }
    case 4:
      return bus.write32(address, cpu.r[rd]);
    case 5:
      return bus.write16(address, static_cast<std::uint16_t>(cpu.r[rd]));
    case 6: {
      QUILLON_TRY_ASSIGN(const std::uint8_t byte, bus.read8(address));
      cpu.r[rd] = byte;
      return {};
    }
    default:
      return bus.write8(address, static_cast<std::uint8_t>(cpu.r[rd]));
  }
}

inline CoreError unsupported(const Cpu& cpu, std::uint8_t width, std::uint32_t word) {
  return CoreError{CoreError::UnsupportedInstruction{width, word, cpu.current_pc}};
}

}  // namespace quillon::cpu_detail
