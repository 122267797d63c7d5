#include "cpu.hpp"

#include "bus.hpp"

namespace quillon {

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
  QUILLON_TRY_ASSIGN(std::uint32_t word, bus.read32(pc & ~3u));
  return CoreError{CoreError::UnsupportedInstruction{4, word, current_pc}};
}

}  // namespace quillon
