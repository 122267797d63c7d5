#include "cpu.hpp"

#include <array>
#include <bit>

#include "bus.hpp"

namespace quillon {
namespace {

// The conditions decided by the flags alone; cnz (14) depends on sr0.
constexpr bool flag_condition(unsigned code, bool v, bool c, bool z, bool n) {
  switch (code) {
    case 0:  // cs
      return c;
    case 1:  // cc
      return !c;
    case 2:  // gtu
      return c && !z;
    case 3:  // leu
      return !c || z;
    case 4:  // eq
      return z;
    case 5:  // ne
      return !z;
    case 6:  // gt
      return !z && n == v;
    case 7:  // le
      return z || n != v;
    case 8:  // ge
      return n == v;
    case 9:  // lt
      return n != v;
    case 10:  // mi
      return n;
    case 11:  // pl
      return !n;
    case 12:  // vs
      return v;
    case 13:  // vc
      return !v;
    case 15:  // al
      return true;
    default:
      return false;
  }
}

// For each combination of V, C, Z and N (cr1 bits 0-3), bit n tells whether
// condition n holds.
constexpr std::array<std::uint16_t, 16> make_condition_table() {
  std::array<std::uint16_t, 16> table{};
  for (unsigned flags = 0; flags < 16; ++flags) {
    unsigned bits = 0;
    for (unsigned code = 0; code < 16; ++code) {
      if (flag_condition(code, (flags & kFlagV) != 0, (flags & kFlagC) != 0, (flags & kFlagZ) != 0,
                         (flags & kFlagN) != 0)) {
        bits |= 1u << code;
      }
    }
    table[flags] = static_cast<std::uint16_t>(bits);
  }
  return table;
}

constexpr std::array<std::uint16_t, 16> kConditionTable = make_condition_table();

// The status bits an entry saves: cr0 bits 0-1 into 2-3 (interrupts off),
// the flags cr1 bits 0-4 into 5-9 (flags cleared).
void save_status(Cpu& cpu) {
  cpu.cr[0] = (cpu.cr[0] & ~0xFu) | ((cpu.cr[0] & 0x3u) << 2);
  cpu.cr[1] = (cpu.cr[1] & ~0x3FFu) | ((cpu.cr[1] & 0x1Fu) << 5);
}

constexpr std::uint32_t vector_base(const Cpu& cpu) {
  return (cpu.cr[3] & 0xFFFF0000u) + 0x200;
}

}  // namespace

void Cpu::reset() {
  r.fill(0);
  cr.fill(0);
  sr.fill(0);
  ceh = cel = 0;
  cr[3] = kResetVector;
  cr[29] = 0x20000000;
  pc = current_pc = kResetVector;
  cycles = 0;
  pending = 0;
}

CoreResult<bool> Cpu::step(Bus& bus) {
  current_pc = pc;
  if ((cr[0] & 1) != 0 && pending != 0) [[unlikely]] {
    enter_interrupt();
    return false;
  }
  QUILLON_TRY_ASSIGN(const std::uint32_t word, bus.read32(pc & ~3u));
  if ((word & 0x80000000u) != 0) {
    pc += 4;
    if ((word & 0x8000u) != 0) {
      QUILLON_TRY(execute32(bus, (word & 0x7FFFu) | ((word >> 1) & 0x3FFF8000u)));
    } else {
      // A conditional pair: T picks the lower halfword, its absence the upper.
      const std::uint32_t half = (cr[1] & kFlagT) != 0 ? word : word >> 16;
      QUILLON_TRY(execute16(bus, half & 0x7FFFu));
    }
    return true;
  }
  if ((word & 0x8000u) != 0) [[unlikely]] {
    enter_exception(kCauseMalformed);
    return true;
  }
  const std::uint32_t half = (pc & 2) != 0 ? word >> 16 : word;
  pc += 2;
  QUILLON_TRY(execute16(bus, half & 0x7FFFu));
  return true;
}

CoreStatus Cpu::run(Bus& bus, std::uint64_t limit, Burst& burst) {
  burst.executed = 0;
  while (burst.executed < limit) {
    bus.devices.burst_steps = burst.executed;
    burst.last_r3 = r[3];
    QUILLON_TRY_ASSIGN(const bool executed, step(bus));
    if (!executed) continue;
    ++burst.executed;
    if (bus.devices.burst_break) break;
  }
  return {};
}

bool Cpu::condition_holds(unsigned code) const {
  if (code == kConditionCnz) return sr[0] != 0;
  return ((kConditionTable[cr[1] & 0xFu] >> code) & 1u) != 0;
}

bool Cpu::branch_condition(unsigned code) {
  if (code == kConditionCnz) {
    if (sr[0] == 0) return false;
    --sr[0];
    return true;
  }
  return ((kConditionTable[cr[1] & 0xFu] >> code) & 1u) != 0;
}

void Cpu::enter_exception(std::uint32_t cause) {
  cr[2] = (cr[2] & ~0x1Fu) | cause;
  save_status(*this);
  // The handler sees the instruction that raised the exception, not the next.
  cr[5] = current_pc & ~1u;
  if (cause == kCauseMalformed) cr[6] = cr[5];
  pc = vector_base(*this);
}

void Cpu::enter_interrupt() {
  const auto source = static_cast<std::uint32_t>(63 - std::countl_zero(pending));
  pending &= ~(std::uint64_t{1} << source);
  save_status(*this);
  cr[5] = pc & ~1u;
  cr[2] = (cr[2] & ~(0x1Fu | (0x3Fu << 18))) | kCauseInterrupt | (source << 18);
  const std::uint32_t spacing = (cr[3] & 1) != 0 ? 16 : 4;
  pc = vector_base(*this) + source * spacing;
}

void Cpu::return_from_exception() {
  cr[0] = (cr[0] & ~0x3u) | ((cr[0] >> 2) & 0x3u);
  cr[1] = (cr[1] & ~0x1Fu) | ((cr[1] >> 5) & 0x1Fu);
  pc = cr[5];
}

}  // namespace quillon
