// What quillon-debug sees of the machine: every step of the CPU, for the
// trace and the watchpoints, and every write through the memory port, so
// that watchpoints catch the devices' DMA too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_observer.hpp"
#include "machine/machine.hpp"
#include "memory/memory.hpp"

namespace quillon::debug {

struct Watchpoint {
  std::uint32_t address = 0;
  std::uint32_t length = 4;
  bool read = false;
  bool write = true;
};

// The first access that a watchpoint caught.
struct WatchHit {
  std::size_t index = 0;  // in the watchpoint list
  std::uint32_t address = 0;
  unsigned size = 0;
  bool write = false;
  std::uint32_t value = 0;  // what a write wrote
  bool by_dma = false;      // a device's write through the memory port
};

// The instruction `code` (a word, or a halfword unless `wide`) at `pc` as
// text.
std::string instruction_text(std::uint32_t code, bool wide, std::uint32_t pc);

// "0x" and eight hex digits.
std::string hex32(std::uint32_t value);
// "0x" and two hex digits for each of `bytes`.
std::string hex_bytes(std::uint32_t value, unsigned bytes);

class StepObserver final : public CpuObserver, public PortWriteObserver {
 public:
  explicit StepObserver(const Machine& machine) : machine_(machine) {}

  // Writes a line to `out` for every step from `from` on, for `steps` steps.
  void trace_to(std::ostream& out, std::uint64_t from, std::uint64_t steps);
  // Whether the trace has a line for any of the `count` steps from `first` on.
  bool traces_any(std::uint64_t first, std::uint64_t count) const;

  std::vector<Watchpoint> watchpoints;
  std::optional<WatchHit> hit;

  // Whether the last step ran a call: bl, jl, brl and their 16-bit forms,
  // which link whether or not they branch.
  bool stepped_call() const;

  void step_begins(const Cpu& cpu, std::uint32_t pc, std::uint64_t step) override;
  void interrupt_entered(std::uint32_t source) override;
  void instruction_decoded(std::uint32_t code, bool wide) override;
  void loaded(std::uint32_t address, unsigned size) override;
  void stored(std::uint32_t address, unsigned size, std::uint32_t value) override;
  void exception_entered(std::uint32_t cause) override;
  void step_ends(const Cpu& cpu, std::uint32_t next_pc, bool failed) override;
  void port_written(std::uint32_t address, unsigned size, std::uint32_t value) override;

 private:
  struct Registers {
    std::array<std::uint32_t, 32> r;
    std::array<std::uint32_t, 32> cr;
    std::array<std::uint32_t, 3> sr;
    std::uint32_t ceh;
    std::uint32_t cel;
  };
  struct Store {
    std::uint32_t address;
    unsigned size;
    std::uint32_t value;
  };

  void access(std::uint32_t address, unsigned size, bool write, std::uint32_t value, bool by_dma);
  void write_line(const Cpu& cpu, bool failed);

  const Machine& machine_;
  std::ostream* trace_ = nullptr;
  std::uint64_t trace_from_ = 0;
  std::uint64_t trace_steps_ = 0;

  // The step under way.
  bool in_step_ = false;
  bool traced_ = false;
  std::uint32_t pc_ = 0;
  std::uint64_t step_ = 0;
  Registers before_{};
  std::optional<std::uint32_t> interrupt_;
  std::optional<std::uint32_t> exception_;
  std::uint32_t code_ = 0;
  bool wide_ = false;
  bool decoded_ = false;
  std::vector<Store> stores_;
};

}  // namespace quillon::debug
