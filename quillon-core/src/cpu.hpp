// The S+core 7 processor: registers, the instruction step with its length
// decode, exceptions and interrupts. The two instruction sets are in
// cpu_execute32.cpp and cpu_execute16.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "errors.hpp"

namespace quillon {

struct Bus;

inline constexpr std::uint32_t kResetVector = 0x9F000000;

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

  Cpu() { reset(); }
  void reset();

  // One scheduler step of CPU work: enters the highest pending interrupt, or
  // fetches and executes one instruction. Returns true when an instruction
  // was executed (an exception-raising one included), false for an interrupt
  // entry.
  CoreResult<bool> step(Bus& bus);
};

}  // namespace quillon
