#include "cpu.hpp"

#include <utility>

#include "bus.hpp"
#include "cpu_internal.hpp"

namespace quillon {

using cpu_detail::Interpreter;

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

// Both are flattened: the instruction sets are compiled into their loops, so
// that the interpreter's fields stay in registers.
[[gnu::flatten]] CoreResult<bool> Cpu::step(Bus& bus) {
  Interpreter interpreter(*this, bus, false, 1);
  if (interpreter.enter_pending_interrupt()) {
    interpreter.commit();
    return false;
  }
  const bool executed = interpreter.execute_next();
  interpreter.commit();
  if (!executed) return std::move(*interpreter.error);
  return true;
}

[[gnu::flatten]] CoreStatus Cpu::run(Bus& bus, std::uint64_t limit, Burst& burst) {
  Interpreter interpreter(*this, bus, true, limit);
  std::uint32_t last_r3 = burst.last_r3;
  const auto finish = [&] {
    interpreter.commit();
    burst.executed = interpreter.completed;
    burst.last_r3 = last_r3;
  };
  while (interpreter.completed < interpreter.limit) {
    last_r3 = r[3];
    if (interpreter.enter_pending_interrupt()) continue;
    // The steps up to the next look for interrupts.
    interpreter.pause_at = interpreter.limit;
    for (;;) {
      if (!interpreter.execute_next()) [[unlikely]] {
        finish();
        return std::move(*interpreter.error);
      }
      if (++interpreter.completed >= interpreter.pause_at) break;
      last_r3 = r[3];
    }
  }
  finish();
  return {};
}

}  // namespace quillon
