// A CPU on a bus with blank firmware, and a table runner: each case places
// encoded instructions in RAM, sets registers and memory, runs a step and
// compares the whole register state and the named memory words afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bus/bus.hpp"
#include "cpu/cpu.hpp"
#include "memory/firmware.hpp"
#include "score7_asm.hpp"

namespace quillon::cpu_test {

inline constexpr std::uint32_t kCode = 0x00001000;
inline constexpr std::uint32_t kData = 0x00002000;
// A physical hole in the memory map: every access there fails.
inline constexpr std::uint32_t kUnmapped = 0x0C000000;

enum class Where { kR, kCr, kSr, kCeh, kCel, kPc };
struct Slot {
  Where where;
  unsigned index = 0;
};
constexpr Slot R(unsigned index) {
  return {Where::kR, index};
}
constexpr Slot CR(unsigned index) {
  return {Where::kCr, index};
}
constexpr Slot SR(unsigned index) {
  return {Where::kSr, index};
}
inline constexpr Slot kCeh{Where::kCeh};
inline constexpr Slot kCel{Where::kCel};
inline constexpr Slot kPc{Where::kPc};
// The condition flags.
inline constexpr Slot kFlags = CR(1);

struct Value {
  Slot slot;
  std::uint32_t value;
};

struct Word {
  std::uint32_t address;
  std::uint32_t value;
};

struct Case {
  const char* name;
  std::vector<std::uint32_t> code;  // placed at `at`, where pc starts unless set
  std::vector<Value> before;
  std::vector<Value> after;  // pc defaults to just past the first word's instruction
  std::vector<Word> memory_before = {};
  std::vector<Word> memory_after = {};
  const char* error = nullptr;  // the message the last step fails with
  unsigned steps = 1;
  std::uint32_t at = kCode;
};

inline std::uint32_t& slot_ref(Cpu& cpu, Slot slot) {
  switch (slot.where) {
    case Where::kR:
      return cpu.r.at(slot.index);
    case Where::kCr:
      return cpu.cr.at(slot.index);
    case Where::kSr:
      return cpu.sr.at(slot.index);
    case Where::kCeh:
      return cpu.ceh;
    case Where::kCel:
      return cpu.cel;
    case Where::kPc:
      break;
  }
  return cpu.pc;
}

inline FirmwareSet blank_firmware(std::vector<std::uint8_t> bios = {}) {
  bios.resize(kBiosSize, 0);
  return FirmwareSet{std::vector<std::uint8_t>(kInternalRomSize, 0x11), std::move(bios), 0};
}

struct CpuRig {
  Bus bus{blank_firmware()};
  Cpu cpu;

  void poke32(std::uint32_t address, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
      bus.memory.ram.at((address + i) & (kRamBytes - 1)) =
          static_cast<std::uint8_t>(value >> (8 * i));
    }
  }

  std::uint32_t peek32(std::uint32_t address) const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
      value |= std::uint32_t{bus.memory.ram.at((address + i) & (kRamBytes - 1))} << (8 * i);
    }
    return value;
  }

  void run(const Case& c) {
    SCOPED_TRACE(c.name);
    cpu.reset();
    cpu.pc = c.at;
    for (std::uint32_t offset = 0; offset < 0x100; offset += 4)
      poke32(kData + offset, 0);
    for (std::size_t i = 0; i < c.code.size(); ++i)
      poke32(c.at + 4 * i, c.code[i]);
    for (const Word& w : c.memory_before)
      poke32(w.address, w.value);
    for (const Value& v : c.before)
      slot_ref(cpu, v.slot) = v.value;

    Cpu expected = cpu;
    // One 32-bit instruction or conditional pair moves pc by 4, a 16-bit
    // instruction of a sequential pair by 2.
    expected.pc = cpu.pc + ((c.code.at(0) & 0x80000000u) != 0 ? 4 : 2);
    for (const Value& v : c.after)
      slot_ref(expected, v.slot) = v.value;

    for (unsigned i = 0; i < c.steps; ++i) {
      const CoreResult<bool> result = cpu.step(bus);
      if (c.error != nullptr && i + 1 == c.steps) {
        ASSERT_FALSE(result) << "expected: " << c.error;
        EXPECT_EQ(result.error().message(), c.error);
      } else {
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_TRUE(*result);
      }
    }

    for (unsigned i = 0; i < 32; ++i) {
      EXPECT_EQ(cpu.r[i], expected.r[i]) << "r" << i;
      EXPECT_EQ(cpu.cr[i], expected.cr[i]) << "cr" << i;
    }
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_EQ(cpu.sr[i], expected.sr[i]) << "sr" << i;
    EXPECT_EQ(cpu.ceh, expected.ceh) << "ceh";
    EXPECT_EQ(cpu.cel, expected.cel) << "cel";
    EXPECT_EQ(cpu.pc, expected.pc) << "pc";
    EXPECT_EQ(cpu.pending, expected.pending) << "pending";
    for (const Word& w : c.memory_after) {
      EXPECT_EQ(peek32(w.address), w.value) << "word at " << w.address;
    }
  }

  void run_all(const std::vector<Case>& cases) {
    for (const Case& c : cases)
      run(c);
  }
};

}  // namespace quillon::cpu_test
