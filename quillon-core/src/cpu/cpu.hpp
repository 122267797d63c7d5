// The S+core 7 processor: its registers, and the two ways to run it, one
// step at a time or in bursts. The interpreter both share (the step with its
// length decode, exceptions and interrupts, memory accesses) is in
// interpreter.hpp, the two instruction sets in execute32.cpp and
// execute16.cpp; bursts run what they can from decoded code
// (code_cache.hpp, decoded_run.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <tuple>

#include "base/errors.hpp"

namespace quillon {

struct Bus;
class CpuObserver;
class Scheduler;
namespace cpu_detail {
class CodeCache;
}

inline constexpr std::uint32_t kResetVector = 0x9F000000;

// Condition flags in cr1; bits 5-9 hold the copy saved by an exception or
// interrupt entry.
inline constexpr std::uint32_t kFlagV = 1u << 0;
inline constexpr std::uint32_t kFlagC = 1u << 1;
inline constexpr std::uint32_t kFlagZ = 1u << 2;
inline constexpr std::uint32_t kFlagN = 1u << 3;
inline constexpr std::uint32_t kFlagT = 1u << 4;

// Exception causes written to cr2 bits 0-4.
inline constexpr std::uint32_t kCauseMalformed = 6;
inline constexpr std::uint32_t kCauseSyscall = 7;
inline constexpr std::uint32_t kCauseTrap = 10;
inline constexpr std::uint32_t kCauseInterrupt = 20;

// The condition code that counts sr0 down on branches.
inline constexpr unsigned kConditionCnz = 14;

// Everything of the CPU that a step reads, pc apart: r, cr, sr, ceh, cel
// and the pending interrupt requests (see `Cpu::registers`).
using CpuRegisters =
    std::tuple<std::array<std::uint32_t, 32>, std::array<std::uint32_t, 32>,
               std::array<std::uint32_t, 3>, std::uint32_t, std::uint32_t, std::uint64_t>;

// What the bursts of one frame learn about the program's wait loops (see
// `Cpu::run`). Whether a burst looks for one changes only the speed, never a
// result, so none of this is part of the machine's state. It starts afresh
// every frame, since between frames the frontend may change memory.
struct WaitLoops {
  // After a look that found nothing, the next chances to look are let go
  // by, twice as many after each miss.
  std::uint32_t backoff = 0;
  std::uint32_t looks_to_skip = 0;
  // Set when the last burst ended inside a wait loop of `length` steps, at
  // `pc` with `registers` and the memory port's write count at
  // `port_writes`: a burst that starts there with the same registers and no
  // write through the port since (a device's DMA among them) goes on
  // counting passes at once.
  bool parked = false;
  std::uint32_t pc = 0;
  std::uint64_t length = 0;
  CpuRegisters registers;
  std::uint64_t port_writes = 0;
};

// What a burst of steps did (see `Cpu::run`), and what it hands on to the
// next burst of the frame.
struct Burst {
  // Instructions completed; one that failed is not counted.
  std::uint64_t executed = 0;
  // r3 as it stood at the start of the last step taken.
  std::uint32_t last_r3 = 0;
  WaitLoops wait_loops;
};

// What the CPU decoded from memory, kept to run it again (see
// code_cache.hpp). No part of the CPU's state: a copy of the CPU starts with
// nothing decoded, and it is built on first use.
class DecodedCode {
 public:
  DecodedCode();
  DecodedCode(const DecodedCode&);
  DecodedCode& operator=(const DecodedCode&);
  ~DecodedCode();

  cpu_detail::CodeCache& cache();

 private:
  std::unique_ptr<cpu_detail::CodeCache> cache_;
};

struct Cpu {
  std::array<std::uint32_t, 32> r{};
  std::array<std::uint32_t, 32> cr{};
  std::array<std::uint32_t, 3> sr{};
  std::uint32_t ceh = 0;
  std::uint32_t cel = 0;
  std::uint32_t pc = kResetVector;
  std::uint32_t current_pc = kResetVector;
  std::uint64_t cycles = 0;
  std::uint64_t pending = 0;
  DecodedCode decoded;

  Cpu() { reset(); }
  void reset();

  // One scheduler step of CPU work: enters the highest pending interrupt, or
  // fetches and executes one instruction. Returns true when an instruction
  // was executed (an exception-raising one included), false for an interrupt
  // entry. The caller accounts for the time an instruction takes.
  CoreResult<bool> step(Bus& bus);

  // Steps, each exactly as `step`, until `limit` instructions have completed,
  // an instruction has written a device register or one fails. Interrupt
  // entries are taken between instructions as `step` takes them and are not
  // counted. Whenever an instruction goes through the memory port rather
  // than straight to a memory, `scheduler` first brings the devices to the
  // instructions this burst has completed before it.
  //
  // Steps of a wait loop are counted rather than run: once one pass of a
  // loop has stored nothing, gone nowhere near the bus, written no status
  // and brought every register back to what it was, every later pass of the
  // burst repeats it exactly.
  CoreStatus run(Bus& bus, Scheduler& scheduler, std::uint64_t limit, Burst& burst);

  // The same, telling `observer` of every step. Every pass of a wait loop
  // then runs, so that each one is seen: the steps are the same as
  // without an observer.
  CoreResult<bool> step(Bus& bus, CpuObserver& observer);
  CoreStatus run(Bus& bus, Scheduler& scheduler, std::uint64_t limit, Burst& burst,
                 CpuObserver& observer);

  CpuRegisters registers() const { return {r, cr, sr, ceh, cel, pending}; }
};

}  // namespace quillon
