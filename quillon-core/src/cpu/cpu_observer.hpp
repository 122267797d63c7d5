// What a debugger or a trace sees of the CPU: every step it takes, the
// instruction it decoded, its loads and stores and the exceptions and
// interrupts it entered. The CPU tells an observer only when it runs with
// one (`Cpu::step` and `Cpu::run` with a CpuObserver); without, none of this
// is compiled into its loops.
#pragma once

#include <cstdint>

namespace quillon {

struct Cpu;

class CpuObserver {
 public:
  // A step begins at `pc`, the `step`th instruction time of the machine:
  // an interrupt entry or an instruction. `cpu` holds the registers before it.
  virtual void step_begins(const Cpu& cpu, std::uint32_t pc, std::uint64_t step) = 0;
  // The step enters interrupt `source`.
  virtual void interrupt_entered(std::uint32_t source) = 0;
  // The step's instruction: a 32-bit word (`wide`) or a 16-bit one in the
  // low 15 bits of `code`.
  virtual void instruction_decoded(std::uint32_t code, bool wide) = 0;
  // The instruction loads or stores `size` bytes at `address` (as the
  // program gave it); a store writes `value`.
  virtual void loaded(std::uint32_t address, unsigned size) = 0;
  virtual void stored(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
  // The instruction raised the exception with `cause`.
  virtual void exception_entered(std::uint32_t cause) = 0;
  // The step is over: `cpu` holds the registers after it, `next_pc` is where
  // the next step begins, and `failed` tells that the instruction failed.
  virtual void step_ends(const Cpu& cpu, std::uint32_t next_pc, bool failed) = 0;

 protected:
  ~CpuObserver() = default;
};

}  // namespace quillon
