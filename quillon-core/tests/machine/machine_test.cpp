/*
 * Runs frames on a machine whose BIOS is a tiny assembled program and checks the cycles, beam
 * position and frame counter left behind. These programs cost 6 cycles a step, so expected cycles
 * are steps times 6. Tests set the machine's public state directly, then call run_frame, which
 * closes a frame, or run_steps, which does not. The last two tests check the boot state and the
 * return to it by reset.
 */
#include "machine/machine.hpp"

#include <gtest/gtest.h>

#include "score7_asm.hpp"

namespace quillon {
namespace {

using namespace score7;

// Source n enters at this base plus 4 * n: source 39 at 0x9F00029C.
constexpr std::uint32_t kVectorBase = 0x9F000200;

// Fills the set in directly instead of through from_images, so the size and blank checks do not
// run on the uniform internal ROM.
FirmwareSet firmware_with_bios(const Program& program) {
  auto image = bios_image(program);
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message);
  return FirmwareSet{std::vector<std::uint8_t>(kInternalRomSize, 0x5A), std::move(*image), 0};
}

// A BIOS that spins on one jump, so every step executes exactly one
// instruction.
Program spinning_bios() {
  Program p(kResetVector);
  p.label("spin");
  p.j("spin");
  return p;
}

// steps is the length of one frame in the given video mode: mode 0 takes 300,300 * 6 = 1,801,800
// cycles.
struct BudgetCase {
  std::uint32_t mode;
  std::uint64_t steps;
};

class FrameBudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(FrameBudgetTest, RunsToTheFrameEndAndAgain) {
  Machine machine(firmware_with_bios(spinning_bios()));
  machine.bus.devices.video.mode = GetParam().mode;
  for (std::uint64_t frame = 1; frame <= 2; ++frame) {
    ASSERT_TRUE(machine.run_frame());
    EXPECT_EQ(machine.cpu.cycles, frame * GetParam().steps * 6);
    EXPECT_EQ(machine.bus.devices.video.position, 0u);
    EXPECT_EQ(machine.frame_counter, frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameBudgetTest,
                         testing::Values(BudgetCase{0, 300'300}, BudgetCase{2, 360'000},
                                         BudgetCase{3, 720'000}));

TEST(FrameLoopTest, InterruptEntriesDoNotUseUpTheBudget) {
  Program p = spinning_bios();
  // Each handler is a bare return, one step of 6 cycles like the jump. The total would miss
  // 300,300 * 6 if entering an interrupt used up a step of its own.
  for (unsigned source : {39u, 53u, 56u}) {
    p.org(kVectorBase + source * 4);
    p.rte();
  }
  Machine machine(firmware_with_bios(p));
  machine.cpu.cr[0] = 1;
  machine.cpu.pending = (1ull << 39) | (1ull << 53) | (1ull << 56);

  ASSERT_TRUE(machine.run_frame());
  EXPECT_EQ(machine.cpu.pending, 0u);
  EXPECT_EQ(machine.cpu.cycles, 300'300u * 6);
  EXPECT_EQ(machine.bus.devices.video.position, 0u);

  ASSERT_TRUE(machine.run_frame());
  EXPECT_EQ(machine.cpu.cycles, 2 * 300'300u * 6);
  EXPECT_EQ(machine.frame_counter, 2u);
}

TEST(FrameLoopTest, AnUnsupportedInstructionEndsTheCallAndTheNextResumesAfterIt) {
  Program p(kResetVector);
  p.nop();
  p.emit32(0xA4008000);  // OP 0x09: no such format
  p.label("spin");
  p.j("spin");
  Machine machine(firmware_with_bios(p));

  auto failed = machine.run_frame();
  ASSERT_FALSE(failed);
  // The message leaves out bits 31 and 15 of the emitted word and joins the two 15-bit halves:
  // 0x2400 << 15 is 0x12000000.
  EXPECT_EQ(failed.error().message(), "unsupported 4-byte instruction 0x12000000 at 0x9f000004");
  EXPECT_EQ(machine.cpu.pc, 0x9F000008u);
  // Only the nop is charged. The failing instruction moves pc past itself without adding cycles,
  // so the next call goes on at the spin.
  EXPECT_EQ(machine.cpu.cycles, 6u);
  EXPECT_EQ(machine.frame_counter, 0u);

  ASSERT_TRUE(machine.run_frame());
  EXPECT_EQ(machine.frame_counter, 1u);
  EXPECT_EQ(machine.bus.devices.video.position, 0u);
}

TEST(FrameLoopTest, AStoredPositionPastTheFrameEndIsBounded) {
  Machine machine(firmware_with_bios(spinning_bios()));
  VideoController& video = machine.bus.devices.video;
  // 600 cycles past the end count as 600 into a frame, so in mode 0 there are 1,801,800 - 600 =
  // 1,801,200 cycles left to run.
  video.position = video.frame_length() + 600;
  ASSERT_TRUE(machine.run_frame());
  EXPECT_EQ(machine.cpu.cycles, (video.frame_length() - 600) / 6 * 6);
  EXPECT_EQ(video.position, 0u);
}

// Steps cross the frame end without closing the frame, in both loops.
TEST(FrameLoopTest, RunStepsExecutesExactlyThatManyAndClosesNoFrame) {
  for (const bool lockstep : {false, true}) {
    SCOPED_TRACE(lockstep ? "lockstep" : "bursts");
    Machine machine(firmware_with_bios(spinning_bios()));
    machine.lockstep = lockstep;
    ASSERT_TRUE(machine.run_steps(300'000));
    // The first call stops 300 steps short of the frame end; this one passes it by 700, which
    // leaves the beam at 4,200.
    ASSERT_TRUE(machine.run_steps(1'000));
    EXPECT_EQ(machine.cpu.cycles, 301'000u * 6);
    EXPECT_EQ(machine.bus.devices.video.position, (301'000u - 300'300u) * 6);
    EXPECT_EQ(machine.frame_counter, 0u);
  }
}

TEST(MachineTest, StartsBlackAt320By240) {
  Machine machine(firmware_with_bios(spinning_bios()));
  EXPECT_EQ(machine.output_width, 320u);
  EXPECT_EQ(machine.output_height, 240u);
  EXPECT_EQ(machine.frame_buffer, std::vector<std::uint32_t>(76'800, 0));
  EXPECT_EQ(machine.bus.memory.boot_source, 1);
  EXPECT_EQ(machine.cpu.pc, kResetVector);
}

TEST(MachineTest, ResetReturnsToBootStateKeepingFirmwareDiscAndCard) {
  Machine machine(firmware_with_bios(spinning_bios()));
  machine.bus.devices.video.mode = 4;  // 640 x 480
  // The new mode reaches the output size only through a frame, so without this one reset would
  // have no size to undo.
  ASSERT_TRUE(machine.run_frame());
  ASSERT_EQ(machine.output_width, 640u);
  ASSERT_EQ(machine.frame_buffer.size(), 640u * 480);

  Card card;
  card.memory[7] = 0x42;
  card.modified = true;
  machine.bus.devices.card_reader.insert_card(card);
  // The timer belongs to the reader and returns to 0, while the card in it keeps its memory and
  // its modified flag.
  machine.bus.devices.card_reader.edge_timer = 1234;
  machine.bus.memory.ram[100] = 9;
  machine.bus.memory.boot_source = 0;
  machine.set_controller_words(1, 2);

  machine.reset();
  EXPECT_EQ(machine.output_width, 320u);
  EXPECT_EQ(machine.output_height, 240u);
  EXPECT_EQ(machine.frame_buffer, std::vector<std::uint32_t>(76'800, 0));
  EXPECT_EQ(machine.frame_counter, 0u);
  EXPECT_EQ(machine.cpu.cycles, 0u);
  EXPECT_EQ(machine.bus.memory.ram[100], 0);
  EXPECT_EQ(machine.bus.memory.boot_source, 1);
  EXPECT_EQ(machine.bus.devices.video.mode, 0u);
  EXPECT_EQ(machine.controller_words[0], kIdleControllerWord);
  EXPECT_EQ(machine.bus.devices.controller_port.pads[1], kIdleControllerWord);
  const CardReader& reader = machine.bus.devices.card_reader;
  ASSERT_TRUE(reader.card.has_value());
  EXPECT_EQ(reader.card->memory[7], 0x42);
  EXPECT_TRUE(reader.card->modified);
  EXPECT_EQ(reader.edge_timer, 0u);
}

}  // namespace
}  // namespace quillon
