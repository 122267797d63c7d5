// The machine's bursts against its per-step reference loop: programs that
// keep every device busy at once, that read device registers at arbitrary
// steps into memory and that wait in polling loops, must leave both machines
// with the same state after every frame, the same samples and the same
// errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "machine/machine.hpp"
#include "machine/machine_pair.hpp"
#include "map/mmio_map.hpp"
#include "score7_asm.hpp"
#include "state/machine_state.hpp"

namespace quillon {
namespace {

using namespace score7;

// Where the program keeps its sound ring, its CD-ROM ring and its log of
// register readings.
constexpr std::uint32_t kSoundRingAddress = 0x00100000;
constexpr std::uint32_t kCdRingAddress = 0x00200000;
constexpr std::uint32_t kLogAddress = 0x80400000;
constexpr std::uint32_t kInterruptCount = 0x80410000;

// Registers: r20-r22 carry addresses and values of the actions, r9 the log
// offset and r12 the log base; r24-r27 belong to the interrupt handler.
class ProgramBuilder {
 public:
  // With `waits`, the program also waits as games do, in loops that poll
  // memory or a register.
  explicit ProgramBuilder(std::uint32_t seed, bool waits = false) : rng_(seed), waits_(waits) {}

  Image build(int actions, bool end_with_error) {
    p_.j("start");
    p_.org(kResetVector + 0x200);
    for (unsigned source = 0; source < 64; ++source)
      p_.j("interrupt");
    p_.label("start");
    p_.li(r12, kLogAddress);
    p_.ldi(r9, 0);
    setup_devices();
    p_.ldi(r4, 1);
    p_.mtcr(r4, 0);
    p_.label("actions");
    for (int i = 0; i < actions; ++i)
      random_action();
    if (end_with_error) error_action();
    p_.j("actions");
    interrupt_handler();
    return bios_image(p_);
  }

  // Interrupts stay off. The drive reads on into a one-sector ring, and a
  // loop polls the ring's first word until the drive writes it again, logs
  // the beam's line, clears the word and polls once more.
  Image build_ring_wait() {
    p_.li(r12, kLogAddress);
    p_.ldi(r9, 0);
    poke(reg::kCdromSectorBytes, 2048, false);
    poke(reg::kCdromRingStart, kCdRingAddress, false);
    poke(reg::kCdromRingEnd, kCdRingAddress + 2048 - 1, false);
    poke(reg::kCdromWriteAddress, kCdRingAddress, false);
    poke(reg::kCdromSecond, 2, false);
    poke(reg::kCdromFrame, 0x16, false);
    poke(reg::kCdromStart, 0, false);
    p_.li(r2, kCdRingAddress);
    p_.ldi(r8, 0);
    p_.label("clear");
    p_.sw(r8, r2);
    p_.label("wait");
    p_.lw(r7, r2);
    p_.cmp_c(r7, r8);
    p_.beq("wait");
    // When the loop saw the sector matters: the beam's line tells.
    log_register(reg::kVideoLineCounter);
    p_.j("clear");
    return bios_image(p_);
  }

  // The sound unit plays a ring that the CPU keeps writing, word by word and
  // halfword by halfword, a few steps ahead of and behind the pairs it reads;
  // the drive fills the same ring now and then. Every sample tells when what
  // wrote it wrote it.
  Image build_ring_writers() {
    p_.li(r12, kLogAddress);
    p_.ldi(r9, 0);
    poke(reg::kSoundClockGate, 3, false);
    poke(reg::kSoundHalt, 0, false);
    poke(reg::kSoundBaseHigh, kSoundRingAddress >> 16, false);
    poke(reg::kSoundBaseLow, 0, false);
    // A stereo ring of 1 KiB, a pair every few dozen steps.
    poke(reg::kSoundRingControl, 0x4, false);
    poke(reg::kSoundRateDivider, 7 + pick(20), false);
    poke(reg::kSoundControl, 0x1003, false);
    poke(reg::kCdromSectorBytes, 2352, false);
    poke(reg::kCdromRingStart, kSoundRingAddress, false);
    poke(reg::kCdromRingEnd, kSoundRingAddress + 0x3FF, false);
    poke(reg::kCdromWriteAddress, kSoundRingAddress + 0x100, false);
    poke(reg::kCdromSecond, 2, false);
    poke(reg::kCdromStart, 0, false);
    p_.li(r2, kSoundRingAddress);
    p_.ldi(r1, 0);
    p_.label("write");
    p_.addi(r1, 0x1357);
    p_.addri(r3, r1, 0);
    p_.andi(r3, 0x3FC);
    p_.or_(r4, r2, r3);
    p_.sw(r1, r4);
    p_.sh(r1, r4, 2);
    p_.addri(r5, r3, 0x200);
    p_.andi(r5, 0x3FE);
    p_.or_(r4, r2, r5);
    p_.sh(r1, r4);
    p_.j("write");
    return bios_image(p_);
  }

 private:
  std::uint32_t pick(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(rng_);
  }
  bool chance(std::uint32_t percent) { return pick(100) < percent; }

  void poke(std::uint32_t address, std::uint32_t value, bool narrow_stores = true) {
    p_.li(r20, address);
    p_.li(r21, value);
    // Halfword and byte stores reach the registers through read-modify-write.
    switch (narrow_stores ? pick(16) : 2) {
      case 0:
        p_.sh(r21, r20);
        break;
      case 1:
        p_.sb(r21, r20);
        break;
      default:
        p_.sw(r21, r20);
        break;
    }
  }

  void log_register(std::uint32_t address) {
    p_.li(r20, address);
    switch (pick(6)) {
      case 0:
        p_.lhu(r22, r20, pick(2) * 2);
        break;
      case 1:
        p_.lbu(r22, r20, pick(4));
        break;
      default:
        p_.lw(r22, r20);
        break;
    }
    p_.or_(r11, r9, r12);
    p_.sw(r22, r11);
    p_.addri(r9, r9, 4);
    p_.andi(r9, 0x3FFC);
  }

  void delay(std::uint32_t turns) {
    const std::string loop = "delay" + std::to_string(labels_++);
    p_.li(r6, turns);
    p_.label(loop);
    p_.addi_c(r6, -1);
    p_.bne(loop);
  }

  void cd_command(std::uint32_t command, std::uint32_t data, bool read) {
    // The command register cannot be read, so only whole words reach it.
    poke(reg::kCdromCommand, command, false);
    poke(reg::kCdromData, data);
    poke(reg::kCdromStrobe, read ? 1 : 0);
  }

  void start_cd_read() {
    poke(reg::kCdromSectorBytes, chance(50) ? 2048 : pick(2369));
    poke(reg::kCdromRingStart, kCdRingAddress);
    poke(reg::kCdromRingEnd, kCdRingAddress + 0x1000 + pick(0xF000));
    poke(reg::kCdromWriteAddress, kCdRingAddress + pick(0x1000));
    poke(reg::kCdromSecond, 2 + pick(2));
    poke(reg::kCdromFrame, pick(8));
    poke(reg::kCdromStart, pick(2) << 2);
  }

  void start_sound() {
    poke(reg::kSoundClockGate, 3);
    poke(reg::kSoundHalt, 0);
    poke(reg::kSoundBaseHigh, kSoundRingAddress >> 16);
    poke(reg::kSoundBaseLow, pick(0x100) * 2);
    poke(reg::kSoundRingControl, pick(4) | (pick(2) << 2) | (pick(2) << 14));
    poke(reg::kSoundRateDivider, chance(10) ? pick(3) : pick(3000));
    poke(reg::kSoundControl, 0x1000 | (1 + pick(3)));
  }

  void start_timer(std::uint32_t k) {
    poke(reg::timer(k, reg::kTimerReload), chance(50) ? 0xF000 + pick(0x1000) : pick(0x10000));
    poke(reg::timer(k, reg::kTimerControl), kTimerRun | (pick(2) << 27));
    poke(reg::timer_enable(k), 1 | (pick(2) << 1));
  }

  void start_pad_transfer() {
    poke(reg::kPortCount, pick(4));
    poke(reg::kPortSelect, pick(0x20));
    poke(reg::kPortStatus, pick(2) << 1);
    static constexpr std::uint32_t kControls[] = {1, 2, 4, 0x41, 0x42, 0x44, 0};
    poke(reg::kPortControl, kControls[pick(7)]);
  }

  void setup_devices() {
    poke(reg::kTimerClock, pick(4) | (pick(64) << 8));
    for (std::uint32_t k = 0; k < 6; ++k) {
      if (chance(70)) start_timer(k);
    }
    poke(reg::kVideoIrqEnable, pick(8));
    start_sound();
    start_cd_read();
    start_pad_transfer();
  }

  // Polls until something else changes what is polled: the interrupt
  // handler's count (with interrupts on), a word of the ring the drive is
  // filling, or the beam's line counter through the bus. One loop stores on
  // every pass.
  void wait_action() {
    const std::string loop = "wait" + std::to_string(labels_++);
    const std::uint32_t kind = pick(5);
    if (kind <= 1 || kind == 4) {
      p_.ldi(r4, 1);
      p_.mtcr(r4, 0);
    }
    p_.li(r2, kind == 2   ? kCdRingAddress + pick(0x400) * 4
              : kind == 3 ? reg::kVideoLineCounter
                          : kInterruptCount);
    p_.lw(r8, r2);
    p_.label(loop);
    if (kind == 1) {
      p_.lwp16(r7, 0);
      p_.cmp16(r7, r8);
      p_.b16(Cond::eq, loop);
      return;
    }
    if (kind == 4) p_.sw(r8, r12);
    p_.lw(r7, r2);
    p_.cmp_c(r7, r8);
    p_.beq(loop);
  }

  void random_action() {
    if (waits_ && chance(30)) {
      wait_action();
      return;
    }
    switch (pick(16)) {
      case 0:
        start_timer(pick(6));
        break;
      case 1:
        poke(reg::kTimerClock, pick(256) | (pick(64) << 8));
        break;
      case 2:
        // Double-length and 50 Hz frames, switched in the middle of a frame.
        poke(reg::kVideoMode, chance(50) ? 0 : pick(16));
        break;
      case 3:
        poke(reg::kVideoIrqEnable, pick(8));
        poke(reg::kVideoLineOffset, pick(16));
        break;
      case 4:
        start_sound();
        break;
      case 5:
        poke(reg::kSoundPosition, pick(0x2000) * 2);
        break;
      case 6:
        start_cd_read();
        break;
      case 7: {
        // A relative seek of the head, or a new speed.
        if (chance(50)) {
          cd_command(410, pick(4), false);
          cd_command(666, pick(256), false);
          cd_command(19, 1 | (pick(2) << 4), false);
        } else {
          cd_command(32, pick(4), false);
        }
        break;
      }
      case 8:
        cd_command(chance(50) ? 131 : 832 + pick(10), 0, true);
        log_register(reg::kCdromData);
        break;
      case 9:
        start_pad_transfer();
        break;
      case 10: {
        // A pulse on the card reader's line: its width is measured in steps.
        poke(reg::kCardControl, 2);
        delay(1 + pick(4000));
        poke(reg::kCardControl, 0);
        log_register(reg::kCardData);
        break;
      }
      case 11:
        poke(pick(2) ? reg::kUartData : reg::kUart08, pick(256));
        poke(reg::kSoftwareFlag, chance(50) ? 1 : 0x100);
        break;
      case 12: {
        // Memory the sound unit and the drive are reading and writing.
        p_.li(r20, (chance(50) ? kSoundRingAddress : kCdRingAddress) + pick(0x2000) * 4);
        p_.li(r21, rng_());
        p_.sw(r21, r20);
        break;
      }
      case 13:
        p_.ldi(r4, pick(2));
        p_.mtcr(r4, 0);
        break;
      default: {
        static constexpr std::uint32_t kReadable[] = {reg::timer(0, reg::kTimerControl),
                                                      reg::timer(1, reg::kTimerControl),
                                                      reg::timer(5, reg::kTimerControl),
                                                      reg::kVideoLineCounter,
                                                      reg::kVideoIrqStatus,
                                                      reg::kInterruptStatusHigh,
                                                      reg::kPortStatus,
                                                      reg::kPortData,
                                                      reg::kSoundLastLeft,
                                                      reg::kSoundRingControl,
                                                      reg::kCardData,
                                                      reg::timer(2, reg::kTimerReload)};
        log_register(kReadable[pick(std::size(kReadable))]);
        delay(1 + pick(chance(20) ? 60000 : 300));
        break;
      }
    }
  }

  // Errors raised inside a step: a failing timer mode, CD audio, a sample
  // read from an odd address.
  void error_action() {
    switch (pick(3)) {
      case 0:
        start_timer(0);
        poke(reg::timer(0, reg::kTimerMode), 0x40000000);
        break;
      case 1:
        poke(reg::kCdromTransferMode, 1u << 15);
        break;
      default:
        poke(reg::kSoundBaseLow, 1);
        break;
    }
  }

  // Records the cause, acknowledges every device and returns.
  void interrupt_handler() {
    p_.label("interrupt");
    p_.mfcr(r24, 2);
    p_.li(r25, kInterruptCount);
    p_.lw(r26, r25);
    p_.add(r26, r26, r24);
    p_.sw(r26, r25);
    handler_store(reg::kVideoIrqStatus, kVideoConditions);
    handler_store(reg::kSoftwareFlag, 0x100);
    for (const std::uint32_t address :
         {reg::kPortStatus, reg::kSoundRingControl, reg::timer(0, reg::kTimerControl),
          reg::timer(1, reg::kTimerControl), reg::timer(2, reg::kTimerControl),
          reg::timer(3, reg::kTimerControl), reg::timer(4, reg::kTimerControl),
          reg::timer(5, reg::kTimerControl)}) {
      // Written back as read: the set status bits acknowledge themselves.
      p_.li(r25, address);
      p_.lw(r26, r25);
      p_.sw(r26, r25);
    }
    handler_store(reg::kCdromCommand, 775);
    handler_store(reg::kCdromStrobe, 0);
    p_.rte();
  }

  // A word store of the interrupt handler, through its own r25 and r26.
  void handler_store(std::uint32_t address, std::uint32_t value) {
    p_.li(r25, address);
    p_.li(r26, value);
    p_.sw(r26, r25);
  }

  std::mt19937 rng_;
  bool waits_;
  Program p_{kResetVector};
  int labels_ = 0;
};

struct Scenario {
  std::uint32_t seed;
  int actions;
  bool end_with_error;
  int frames;
  bool waits = false;
};

class LockstepEquivalenceTest : public testing::TestWithParam<Scenario> {};

TEST_P(LockstepEquivalenceTest, BurstsMatchTheReferenceAfterEveryFrame) {
  const Scenario& scenario = GetParam();
  Image bios = ProgramBuilder(scenario.seed, scenario.waits)
                   .build(scenario.actions, scenario.end_with_error);
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_pair(*bios);
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames(*machines.reference, *machines.fast, std::min(scenario.frames, kFrameLimit));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LockstepEquivalenceTest,
    testing::Values(Scenario{1, 60, false, 4}, Scenario{2, 120, false, 3}, Scenario{3, 40, true, 4},
                    Scenario{4, 80, true, 3}, Scenario{5, 200, true, 3}, Scenario{6, 30, false, 5},
                    Scenario{8, 60, false, 5, true}, Scenario{9, 120, true, 4, true},
                    Scenario{10, 40, false, 5, true}, Scenario{11, 200, false, 5, true}),
    [](const testing::TestParamInfo<Scenario>& info) {
      return "seed" + std::to_string(info.param.seed);
    });

// A state saved by either loop, at a frame that ended early on an error or at
// any frame end, continues identically in the other.
TEST(LockstepEquivalenceTest, RestoredStatesContinueIdentically) {
  Image bios = ProgramBuilder(7).build(80, true);
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_pair(*bios);
  ASSERT_TRUE(machines.reference && machines.fast);
  for (int frame = 0; frame < kFrameLimit - 1; ++frame)
    (void)machines.reference->run_frame();
  ASSERT_TRUE(restore_state_body(*machines.fast, save_state_body(*machines.reference)));
  expect_same_frames(*machines.reference, *machines.fast, 2);
}

// The sound unit reads each pair as the reference reads it at its own step,
// although bursts run past the steps pairs fall due at: stores by the CPU and
// sectors from the drive into the ring come in between.
TEST(LockstepEquivalenceTest, SamplesSeeTheRingAsWrittenBeforeTheirStep) {
  Image bios = ProgramBuilder(13).build_ring_writers();
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_pair(*bios);
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames(*machines.reference, *machines.fast, kFrameLimit);
  EXPECT_GT(machines.reference->audio_output.size(), 1000u);
}

// A state may hold pairs the sound unit has queued but not read, from
// anywhere: both loops read them at the first step, and a pair nothing
// answers for ends the frame there with the same error.
TEST(LockstepEquivalenceTest, PairsQueuedInARestoredStateAreReadAtTheFirstStep) {
  Image bios = ProgramBuilder(13).build_ring_writers();
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_pair(*bios);
  ASSERT_TRUE(machines.reference && machines.fast);
  ASSERT_TRUE(machines.reference->run_frame());
  const std::vector<std::uint8_t> state = save_state_body(*machines.reference);
  ASSERT_TRUE(restore_state_body(*machines.fast, state));
  // Unmapped memory lies between the device window and the SRAM.
  constexpr std::uint64_t kUnmapped = 0x09000000;
  // The last frame's sound is no part of the state.
  for (Machine* machine : {machines.reference.get(), machines.fast.get()}) {
    machine->bus.devices.sound.address_queue.push_back(kUnmapped | (kUnmapped << 32));
    machine->audio_output.clear();
  }
  expect_same_frames(*machines.reference, *machines.fast, 2);
}

// With interrupts off, a loop polls memory that only the drive writes: a
// wait loop that goes on from one burst to the next must still see every
// sector land.
TEST(LockstepEquivalenceTest, WaitLoopsSeeTheDriveWriteMemory) {
  Image bios = ProgramBuilder(12).build_ring_wait();
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_pair(*bios);
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames(*machines.reference, *machines.fast, kFrameLimit);
  // r9 counts the sectors seen, four bytes each.
  EXPECT_GE(machines.reference->cpu.r[9], 8u);
}

}  // namespace
}  // namespace quillon
