#include "cpu/decode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cpu/test_rig.hpp"

namespace quillon {
namespace {

using namespace cpu_test;

// Whether the CPU refuses the word at kCode as an unsupported instruction.
bool cpu_refuses(CpuRig& rig, std::uint32_t word) {
  rig.cpu.reset();
  rig.cpu.pc = kCode;
  rig.poke32(kCode, word);
  const CoreResult<bool> result = rig.cpu.step(rig.bus);
  return !result && result.error().is<CoreError::UnsupportedInstruction>();
}

// v, the 30-bit value, as the fetched word of a 32-bit instruction.
constexpr std::uint32_t word32(std::uint32_t v) {
  return 0x80008000u | (v & 0x7FFFu) | ((v << 1) & 0x7FFF0000u);
}

// Every OP with every value of the low byte (func6 and CU, func3, crop, the
// load/store kind) and of the fields above it that select or refuse an
// operation (the CEH/CEL selector, the special-register number), then random
// words.
std::vector<std::uint32_t> words32() {
  std::vector<std::uint32_t> words;
  for (std::uint32_t op = 0; op < 32; ++op) {
    for (std::uint32_t low = 0; low < 256; ++low) {
      for (std::uint32_t rb : {0u, 1u, 2u, 3u, 4u, 31u}) {
        for (std::uint32_t func3 : {0u, 7u << 17}) {
          words.push_back(word32((op << 25) | (rb << 10) | func3 | low));
        }
      }
      for (std::uint32_t func3 = 0; func3 < 8; ++func3) {
        words.push_back(word32((op << 25) | (func3 << 17) | (5u << 20) | low));
      }
    }
  }
  std::mt19937 random(22);
  for (int i = 0; i < 20000; ++i)
    words.push_back(random() | 0x80008000u);
  return words;
}

TEST(DecodeTest, UnknownExactlyWhereTheCpuRefuses32BitInstructions) {
  CpuRig rig;
  for (const std::uint32_t word : words32()) {
    const Instruction in = decode32(word);
    EXPECT_EQ(in.length, 4);
    EXPECT_EQ(in.op == Op::kUnknown, cpu_refuses(rig, word)) << std::hex << word;
  }
}

TEST(DecodeTest, UnknownExactlyWhereTheCpuRefuses16BitInstructions) {
  CpuRig rig;
  for (std::uint32_t h = 0; h < 0x8000; ++h) {
    const Instruction in = decode16(static_cast<std::uint16_t>(h));
    EXPECT_EQ(in.length, 2);
    // The lower half of a word of two 16-bit instructions runs first.
    EXPECT_EQ(in.op == Op::kUnknown, cpu_refuses(rig, h)) << std::hex << h;
  }
}

TEST(DecodeTest, FieldsComeOutReadyToUse) {
  struct Row {
    const char* name;
    Instruction in;
    Instruction expected;
  };
  const auto make = [](Op op, std::uint8_t length, std::uint8_t rd, std::uint8_t ra,
                       std::uint8_t rb, std::uint8_t cond, bool link, bool flags,
                       std::uint32_t imm) {
    return Instruction{op, length, rd, ra, rb, cond, link, flags, imm};
  };
  const Row rows[] = {
      {"add.c r1, r2, r3", decode32(0x80228C11), make(Op::kAdd, 4, 1, 2, 3, 15, false, true, 0)},
      {"ldi r4, 0x1234", decode32(0x8498A468),
       make(Op::kLdi, 4, 4, 24, 9, 15, false, false, 0x1234)},
      {"lw r5, [r6, -4]", decode32(0xC0A6FFFC),
       make(Op::kLw, 4, 5, 6, 31, 15, false, false, 0xFFFFFFFC)},
      {"beq back 4 bytes", decode32(0x93FF93FC),
       make(Op::kB, 4, 31, 31, 4, 4, false, false, 0xFFFFFFFC)},
      {"mhfl! r17, r2", decode16(0x0122), make(Op::kMhfl16, 2, 17, 2, 0, 15, false, false, 0)},
      {"pop! r17, [r0]", decode16(0x218A), make(Op::kPop16, 2, 17, 0, 0, 15, false, false, 0)},
      {"subei! r1, 15", decode16(0x61F8), make(Op::kSubei16, 2, 1, 0, 0, 15, false, true, 0x8000)},
      {"lwp! r3, 124", decode16(0x73F8), make(Op::kLwp16, 2, 3, 2, 0, 15, false, false, 124)},
      {"b{eq}! -256", decode16(0x4480), make(Op::kB16, 2, 0, 0, 0, 4, false, false, 0xFFFFFF00)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.in, row.expected) << row.name;
  }
}

TEST(DecodeTest, BranchTargets) {
  // jl at 0x9f000100 keeps bits 25-31 of its address.
  EXPECT_EQ(branch_target(decode32(word32((0x02u << 25) | (0x80u << 1) | 1)), 0x9F000100),
            0x9E000100u);
  // jl! in the second half of a word stays in the 4 KiB page.
  EXPECT_EQ(branch_target(decode16(0x3021), 0x00012346), 0x00012020u);
  EXPECT_EQ(branch_target(decode16(0x4F7F), 0x1000), 0x10FEu);
  EXPECT_EQ(branch_target(decode32(0x93FF93FC), 0x1000), 0x0FFCu);
  EXPECT_FALSE(branch_target(decode16(0x0123), 0x1000));
}

}  // namespace
}  // namespace quillon
