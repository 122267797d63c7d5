/*
 * Drives `Cpu::step` one call at a time and checks the registers, pc and result it leaves. A step
 * has three outcomes: true when an instruction ran, false when it entered an interrupt instead,
 * and an error when the fetch or the instruction failed. The tests follow that path from the reset
 * state through fetching and length decoding to interrupt entry and the return with `rte`. Those
 * that need a particular machine state write code into a `CpuRig` and set pc, flags and control
 * registers by hand before stepping.
 */
#include <gtest/gtest.h>

#include "cpu/test_rig.hpp"

namespace quillon {
namespace {

using namespace score7;
using namespace cpu_test;

constexpr std::uint32_t Z = kFlagZ, T = kFlagT;

TEST(CpuStepTest, ResetsToTheBiosEntry) {
  Cpu cpu;
  // Every field starts non-zero, so one that `reset` skipped would show.
  cpu.r[4] = 1;
  cpu.cr[7] = 2;
  cpu.sr[1] = 3;
  cpu.ceh = cpu.cel = 4;
  cpu.pc = cpu.current_pc = 5;
  cpu.cycles = 6;
  cpu.pending = 7;
  cpu.reset();
  for (unsigned i = 0; i < 32; ++i) {
    EXPECT_EQ(cpu.r[i], 0u);
    EXPECT_EQ(cpu.cr[i], i == 3 ? 0x9F000000u : i == 29 ? 0x20000000u : 0u) << "cr" << i;
  }
  EXPECT_EQ(cpu.sr, (std::array<std::uint32_t, 3>{}));
  EXPECT_EQ(cpu.ceh, 0u);
  EXPECT_EQ(cpu.cel, 0u);
  EXPECT_EQ(cpu.pc, 0x9F000000u);
  EXPECT_EQ(cpu.current_pc, 0x9F000000u);
  EXPECT_EQ(cpu.cycles, 0u);
  EXPECT_EQ(cpu.pending, 0u);
}

TEST(CpuStepTest, FetchesTheFirstInstructionFromTheBios) {
  Program p(kBiosBase);
  p.ldi(r1, 0x55);
  Image bios = p.finish();
  ASSERT_TRUE(bios);
  Bus bus(blank_firmware(*bios));
  // No `reset` call here: a newly constructed Cpu must already stand at the BIOS entry.
  Cpu cpu;
  const CoreResult<bool> executed = cpu.step(bus);
  ASSERT_TRUE(executed) << executed.error().message();
  EXPECT_TRUE(*executed);
  EXPECT_EQ(cpu.r[1], 0x55u);
  EXPECT_EQ(cpu.pc, 0x9F000004u);
  EXPECT_EQ(cpu.current_pc, 0x9F000000u);
  EXPECT_EQ(cpu.cycles, 0u) << "the frame loop accounts for time";
}

TEST(CpuStepTest, DecodesTheLengthBits) {
  CpuRig rig;
  // Branch displacements count halfwords from the start of the word, whichever half holds the
  // branch: 4 gives kCode + 8 and -2 gives kCode - 4. A malformed word enters the exception at the
  // vector base + 0x200, with the flags moved up five bits, the enable bit moved from bit 0 to bit
  // 2 of cr0, and cr5 and cr6 holding the pc as it was, even at kCode + 2.
  rig.run_all({
      {"first of two 16-bit instructions", {pair16(ldiu16(r1, 1), ldiu16(r2, 2))}, {}, {{R(1), 1}}},
      {"second of two 16-bit instructions",
       {pair16(ldiu16(r1, 1), ldiu16(r2, 2))},
       {},
       {{R(1), 1}, {R(2), 2}, {kPc, kCode + 4}},
       {},
       {},
       nullptr,
       2},
      {"conditional pair with T runs the lower half",
       {cond_pair(ldiu16(r1, 1), ldiu16(r2, 2))},
       {{kFlags, T}},
       {{R(1), 1}}},
      {"conditional pair without T runs the upper half",
       {cond_pair(ldiu16(r1, 1), ldiu16(r2, 2))},
       {},
       {{R(2), 2}}},
      {"a branch in the lower half counts from the word",
       {cond_pair(b16(Cond::al, 4), b16(Cond::al, -2))},
       {{kFlags, T}},
       {{kPc, kCode + 8}}},
      {"a branch in the upper half counts from the word",
       {cond_pair(b16(Cond::al, 4), b16(Cond::al, -2))},
       {},
       {{kPc, kCode - 4}}},
      {"a 32-bit instruction entered at its second half",
       {ldi(r1, 7)},
       {{kPc, kCode + 2}},
       {{R(1), 7}, {kPc, kCode + 6}}},
      {"a malformed word raises cause 6",
       {0x00008000},
       {{CR(0), 1}, {kFlags, Z}, {CR(2), 0xFFFFFF00}},
       {{CR(0), 4},
        {kFlags, Z << 5},
        {CR(2), 0xFFFFFF06},
        {CR(5), kCode},
        {CR(6), kCode},
        {kPc, 0x9F000200}}},
      {"a malformed word entered at its second half",
       {0x7FFFFFFF},
       {{kPc, kCode + 2}},
       {{CR(2), 6}, {CR(5), kCode + 2}, {CR(6), kCode + 2}, {kPc, 0x9F000200}}},
  });
}

TEST(CpuStepTest, FailedFetchLeavesPcInPlace) {
  CpuRig rig;
  // The fetch reads the whole aligned word, so the error names 0x0c000000 although pc is two bytes
  // further.
  rig.cpu.pc = kUnmapped + 2;
  const CoreResult<bool> executed = rig.cpu.step(rig.bus);
  ASSERT_FALSE(executed);
  EXPECT_EQ(executed.error().message(), "invalid read of 1 byte(s) at 0x0c000000");
  EXPECT_EQ(rig.cpu.pc, kUnmapped + 2);
  EXPECT_EQ(rig.cpu.current_pc, kUnmapped + 2);
}

// Unlike a failed fetch, a failure during execution comes after pc has already advanced.
TEST(CpuStepTest, FailedInstructionLeavesPcPastItself) {
  CpuRig rig;
  rig.poke32(kCode, div(r1, r2));
  rig.cpu.pc = kCode;
  ASSERT_FALSE(rig.cpu.step(rig.bus));
  EXPECT_EQ(rig.cpu.pc, kCode + 4);
}

// `expected_cr2` gives only the source (bits 18-23) and cause (bits 0-4) fields; the test merges
// it with the bits that must survive.
struct InterruptCase {
  const char* name;
  std::uint64_t pending;
  std::uint32_t cr3;
  std::uint32_t pc;
  std::uint32_t expected_pc;
  std::uint64_t expected_pending;
  std::uint32_t expected_cr2;
};

TEST(CpuStepTest, EntersTheHighestPendingInterrupt) {
  constexpr std::uint64_t k39 = std::uint64_t{1} << 39;
  constexpr std::uint64_t k56 = std::uint64_t{1} << 56;
  constexpr std::uint64_t k63 = std::uint64_t{1} << 63;
  // The vector is base + 0x200 + source * spacing, and bit 0 of cr3 selects the spacing: source 56
  // gives 0x200 + 56 * 4 = 0x2E0, or 0x200 + 56 * 16 = 0x580.
  const InterruptCase cases[] = {
      {"4-byte spacing", k39 | k56, 0x9F000000, kCode, 0x9F0002E0, k39, (56u << 18) | 20},
      {"16-byte spacing", k39 | k56, 0x9F000001, kCode, 0x9F000580, k39, (56u << 18) | 20},
      {"source 63 before source 0", k63 | 1, 0x9F000000, kCode, 0x9F0002FC, 1, (63u << 18) | 20},
      {"source 0", 1, 0x00010000, kCode, 0x00010200, 0, 20},
      {"return address without bit 0", k39, 0x9F000000, kCode + 3, 0x9F00029C, 0, (39u << 18) | 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpuRig rig;
    Cpu& cpu = rig.cpu;
    cpu.pending = c.pending;
    // Entry moves the enable bit from bit 0 to bit 2 and keeps the high bits: 0xF1 becomes 0xF4.
    cpu.cr[0] = 0xF1;
    cpu.cr[1] = 0x1F;
    cpu.cr[2] = 0xFFFFFFFF;
    cpu.cr[3] = c.cr3;
    cpu.pc = c.pc;
    const CoreResult<bool> executed = cpu.step(rig.bus);
    ASSERT_TRUE(executed);
    EXPECT_FALSE(*executed);
    EXPECT_EQ(cpu.pc, c.expected_pc);
    EXPECT_EQ(cpu.pending, c.expected_pending);
    EXPECT_EQ(cpu.cr[0], 0xF4u);
    EXPECT_EQ(cpu.cr[1], 0x1Fu << 5);
    EXPECT_EQ(cpu.cr[2], (0xFFFFFFFFu & ~((0x3Fu << 18) | 0x1Fu)) | c.expected_cr2);
    EXPECT_EQ(cpu.cr[5], c.pc & ~1u);
  }
}

TEST(CpuStepTest, InterruptsWaitWhileDisabled) {
  CpuRig rig;
  rig.poke32(kCode, ldi(r1, 1));
  rig.cpu.pc = kCode;
  // Bit 0 is the enable; bit 1 alone lets nothing in, and the source stays pending.
  rig.cpu.cr[0] = 2;
  rig.cpu.pending = 1;
  const CoreResult<bool> executed = rig.cpu.step(rig.bus);
  ASSERT_TRUE(executed);
  EXPECT_TRUE(*executed);
  EXPECT_EQ(rig.cpu.r[1], 1u);
  EXPECT_EQ(rig.cpu.pending, 1u);
  EXPECT_EQ(rig.cpu.cr[0], 2u);
}

TEST(CpuStepTest, ReturnsFromAnInterruptWithStatusAndFlags) {
  CpuRig rig;
  Cpu& cpu = rig.cpu;
  // Vectors in RAM: source 56 at 0x200 + 56 * 4, source 39 at 0x200 + 39 * 4.
  rig.poke32(0x2E0, rte());
  rig.poke32(0x29C, rte());
  rig.poke32(kCode, ldi(r1, 1));
  cpu.cr[3] = 0;
  cpu.cr[0] = 1;
  cpu.cr[1] = 0x1F;
  cpu.pc = kCode;
  cpu.pending = (std::uint64_t{1} << 56) | (std::uint64_t{1} << 39);

  // True means an instruction ran, false an interrupt entry; an error also gives false but fails
  // the test.
  const auto step = [&] {
    const CoreResult<bool> result = cpu.step(rig.bus);
    EXPECT_TRUE(result);
    return result && *result;
  };
  EXPECT_FALSE(step());
  EXPECT_EQ(cpu.pc, 0x2E0u);
  EXPECT_EQ(cpu.cr[1], 0x3E0u);
  // No other source is entered while the handler runs with interrupts off.
  EXPECT_TRUE(step());
  EXPECT_EQ(cpu.pc, kCode);
  EXPECT_EQ(cpu.cr[0], 0x5u);
  // `rte` copies bits 5-9 back to bits 0-4 and leaves the saved copy: 0x3E0 becomes 0x3FF.
  EXPECT_EQ(cpu.cr[1], 0x3FFu);
  // rte restored the enable bit, so the next source comes in at once.
  EXPECT_FALSE(step());
  EXPECT_EQ(cpu.pc, 0x29Cu);
  EXPECT_EQ(cpu.cr[2] >> 18 & 0x3F, 39u);
  // The second `rte`, then at last the interrupted `ldi`, which both entries had held back.
  EXPECT_TRUE(step());
  EXPECT_TRUE(step());
  EXPECT_EQ(cpu.r[1], 1u);
  EXPECT_EQ(cpu.pc, kCode + 4);
  EXPECT_EQ(cpu.cr[1] & 0x1F, 0x1Fu);
}

}  // namespace
}  // namespace quillon
