// The CPU with an observer: every step is told, in the bursts as in the
// reference loop, and the machine runs exactly as it runs without one.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "devices/timers.hpp"
#include "disc_builder.hpp"
#include "machine/machine.hpp"
#include "map/mmio_map.hpp"
#include "memory/firmware.hpp"
#include "score7_program.hpp"
#include "state/machine_state.hpp"

namespace quillon {
namespace {

using namespace score7;

constexpr std::uint32_t kFlagAddress = 0xA0001000;
// One 2048-byte sector from here ends at 0xA00027FF, clear of the flag, so the drive's writes
// can't raise it.
constexpr std::uint32_t kRingAddress = 0xA0002000;

// Every event as a line of text, folded into a hash and counted by its
// first word, and kept when `keep` asks for it; and the writes through the
// memory port that came from no step (the devices' DMA).
class Recorder final : public CpuObserver, public PortWriteObserver {
 public:
  explicit Recorder(bool keep_events) : keep(keep_events) {}

  const bool keep;
  std::vector<std::string> events;
  // Runs on from event to event, so two recorders can be compared line for line and in order,
  // short of a collision, without keeping the lines.
  std::uint64_t hash = kFnvOffsetBasis;
  std::map<std::string, std::uint64_t> kinds;
  std::uint64_t dma_writes = 0;
  std::uint32_t flag = 0;

  void step_begins(const Cpu&, std::uint32_t pc, std::uint64_t step) override {
    in_step_ = true;
    record("step " + std::to_string(step) + " at " + std::to_string(pc));
  }
  void interrupt_entered(std::uint32_t source) override {
    record("interrupt " + std::to_string(source));
  }
  void instruction_decoded(std::uint32_t code, bool wide) override {
    record((wide ? "word " : "half ") + std::to_string(code));
  }
  void loaded(std::uint32_t address, unsigned size) override {
    if (address == flag) return record("flag-load");
    record("load " + std::to_string(address) + " " + std::to_string(size));
  }
  void stored(std::uint32_t address, unsigned size, std::uint32_t value) override {
    if (address == flag) return record("flag-store " + std::to_string(value));
    record("store " + std::to_string(address) + " " + std::to_string(size) + " " +
           std::to_string(value));
  }
  void exception_entered(std::uint32_t cause) override {
    record("exception " + std::to_string(cause));
  }
  void step_ends(const Cpu& cpu, std::uint32_t next_pc, bool failed) override {
    in_step_ = false;
    record("end " + std::to_string(next_pc) + " r7 " + std::to_string(cpu.r[7]) +
           (failed ? " failed" : ""));
  }
  // Writes between step_begins and step_ends belong to the CPU and are left out, so one Recorder
  // has to be both the CPU observer and the port's write observer for the count to hold. It counts
  // calls, not bytes.
  void port_written(std::uint32_t, unsigned, std::uint32_t) override {
    if (!in_step_) ++dma_writes;
  }

 private:
  void record(const std::string& event) {
    hash =
        fnv1a(std::span(reinterpret_cast<const std::uint8_t*>(event.data()), event.size()), hash);
    // The kind is the text before the first space. flag-load has none, so find returns npos and
    // substr keeps the whole line.
    ++kinds[event.substr(0, event.find(' '))];
    if (keep) events.push_back(event);
  }

  bool in_step_ = false;
};

// Emits a store of a constant and overwrites r20 and r21, so the program can't keep anything in
// those two across it.
void store(Program& p, std::uint32_t address, std::uint32_t value) {
  p.li(r20, address);
  p.li(r21, value);
  p.sw(r21, r20);
}

// A timer interrupts a few times a frame and its handler raises a flag that
// the main loop polls for; the CD-ROM drive reads into a ring meanwhile.
Image waiting_bios() {
  Program p(kResetVector);
  p.j("start");
  p.org(kResetVector + 0x200);
  // Every source jumps to one handler, so the timer's source number doesn't matter here.
  for (unsigned source = 0; source < 64; ++source)
    p.j("interrupt");
  p.label("start");
  store(p, reg::timer(0, reg::kTimerReload), 0);
  store(p, reg::timer(0, reg::kTimerControl), kTimerRun | kTimerInterruptEnable);
  store(p, reg::timer_enable(0), 1);
  store(p, reg::kCdromSectorBytes, 2048);
  store(p, reg::kCdromRingStart, kRingAddress);
  store(p, reg::kCdromRingEnd, kRingAddress + 2047);
  store(p, reg::kCdromWriteAddress, kRingAddress);
  store(p, reg::kCdromSecond, 2);
  store(p, reg::kCdromFrame, 0x16);
  store(p, reg::kCdromStart, 0);
  p.ldi(r4, 1);
  p.mtcr(r4, 0);
  p.li(r2, kFlagAddress);
  // r8 stays 0 and serves twice: as the value the flag is compared with and as the one that clears
  // it.
  p.ldi(r8, 0);
  p.label("wait");
  p.lw(r7, r2);
  p.cmp_c(r7, r8);
  p.beq("wait");
  p.sw(r8, r2);
  p.j("wait");
  p.label("interrupt");
  // The handler saves no registers. It touches only r24 and r25, which the main loop doesn't use,
  // and makes no comparison of its own, so it can run between lw and beq without disturbing the
  // wait.
  p.li(r24, reg::timer(0, reg::kTimerControl));
  p.lw(r25, r24);
  p.sw(r25, r24);
  p.li(r24, kFlagAddress);
  p.ldi(r25, 1);
  p.sw(r25, r24);
  p.rte();
  return bios_image(p);
}

// bios must hold a value, which both tests assert first. A refused firmware or disc gives nullptr
// for the caller to check. lockstep true selects the reference loop, false the bursts.
std::unique_ptr<Machine> make_machine(const Image& bios, bool lockstep) {
  std::vector<std::uint8_t> internal_rom(kInternalRomSize, 0x5A);
  internal_rom.back() = 0xA5;
  auto firmware = FirmwareSet::from_images(std::move(internal_rom), *bios);
  discimage::DiscOptions options;
  options.minimum_sectors = 600;
  auto disc = DiscImage::from_bytes(discimage::build_disc(options));
  if (!firmware || !disc) return nullptr;
  auto machine = std::make_unique<Machine>(std::move(*firmware));
  machine->insert_disc(std::move(*disc));
  machine->lockstep = lockstep;
  return machine;
}

TEST(CpuObserver, SeesEveryStepOfBothLoopsAndChangesNothing) {
  const Image bios = waiting_bios();
  ASSERT_TRUE(bios.has_value()) << bios.error().message;
  // plain gets no observer and is the yardstick for the other two; all three start from the same
  // BIOS and equal discs.
  auto plain = make_machine(bios, false);
  auto bursts = make_machine(bios, false);
  auto reference = make_machine(bios, true);
  ASSERT_TRUE(plain && bursts && reference);
  Recorder burst_recorder(false);
  Recorder reference_recorder(false);
  // The flag's own stores and loads are counted apart.
  burst_recorder.flag = reference_recorder.flag = kFlagAddress;
  bursts->observer = &burst_recorder;
  bursts->bus.memory.write_observer = &burst_recorder;
  reference->observer = &reference_recorder;
  reference->bus.memory.write_observer = &reference_recorder;
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(plain->run_frame());
    ASSERT_TRUE(bursts->run_frame());
    ASSERT_TRUE(reference->run_frame());
    // Compared after each frame, so a difference is pinned to the frame it first shows in.
    // EXPECT_TRUE keeps a failure from printing both states byte by byte.
    const std::vector<std::uint8_t> expected = save_state_body(*plain);
    EXPECT_TRUE(save_state_body(*bursts) == expected) << "frame " << frame;
    EXPECT_TRUE(save_state_body(*reference) == expected) << "frame " << frame;
  }
  EXPECT_EQ(burst_recorder.hash, reference_recorder.hash);
  EXPECT_EQ(burst_recorder.kinds, reference_recorder.kinds);
  EXPECT_EQ(burst_recorder.dma_writes, reference_recorder.dma_writes);
  std::map<std::string, std::uint64_t>& kinds = reference_recorder.kinds;
  // Every step of two frames, the wait loop's passes among them.
  EXPECT_GE(kinds["step"], 2 * reference->frame_budget());
  EXPECT_EQ(kinds["step"], kinds["end"]);
  EXPECT_GE(kinds["interrupt"], 10u);
  EXPECT_GE(kinds["flag-store"], 10u);
  // These counts are the reference loop's, but the equality above makes them hold for the bursts
  // too, where the wait loop's passes must be told one by one.
  EXPECT_GE(kinds["flag-load"], 100'000u);
  EXPECT_GE(reference_recorder.dma_writes, 2048u);
}

TEST(CpuObserver, SeesExceptionsAndFailures) {
  Program p(kResetVector);
  p.syscall();
  p.li(r2, 0x0C000000);  // nothing answers there
  p.lw(r7, r2);
  const Image bios = bios_image(p);
  ASSERT_TRUE(bios.has_value());
  auto machine = make_machine(bios, true);
  ASSERT_TRUE(machine);
  Recorder recorder(true);
  machine->observer = &recorder;
  ASSERT_TRUE(machine->single_step());
  ASSERT_GE(recorder.events.size(), 4u);
  EXPECT_EQ(recorder.events[0], "step 0 at " + std::to_string(kResetVector));
  EXPECT_TRUE(recorder.events[1].starts_with("word "));
  EXPECT_EQ(recorder.events[2], "exception " + std::to_string(kCauseSyscall));
  EXPECT_EQ(recorder.events[3], "end " + std::to_string(machine->cpu.pc) + " r7 0");

  // The syscall moved pc to the exception entry; this goes back to the word after it, where li
  // begins.
  machine->cpu.pc = kResetVector + 4;
  recorder.events.clear();
  // li may take more than one step, so this runs until the load fails, and the checks count back
  // from the last event.
  while (machine->single_step()) {
  }
  // A failed step is still ended: its last event says failed, and r7 keeps its 0 because the load
  // delivered nothing. The load itself is told just before, although no device answered.
  EXPECT_TRUE(recorder.events.back().ends_with(" r7 0 failed")) << recorder.events.back();
  EXPECT_TRUE(recorder.events[recorder.events.size() - 2].starts_with(
      "load " + std::to_string(0x0C000000u) + " 4"));
}

}  // namespace
}  // namespace quillon
