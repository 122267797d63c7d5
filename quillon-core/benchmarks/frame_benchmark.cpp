// Whole frames of a CPU-bound program with every device running: timers
// counting, the sound unit playing its ring, the CD-ROM drive reading, the
// controller port repeating its transfer and the beam running.
#include <benchmark/benchmark.h>

#include "disc_builder.hpp"
#include "machine/machine.hpp"
#include "map/mmio_map.hpp"
#include "score7_asm.hpp"

namespace quillon {
namespace {

using namespace score7;

// Stores `value` at the MMIO register `address`, through r20 and r21.
void poke(Program& p, std::uint32_t address, std::uint32_t value) {
  p.li(r20, address);
  p.li(r21, value);
  p.sw(r21, r20);
}

Image busy_bios() {
  Program p(kResetVector);
  // Timer 0 runs at 27 MHz.
  poke(p, reg::timer(0, reg::kTimerControl), kTimerRun);
  poke(p, reg::timer_enable(0), 3);
  // Stereo ring of 8 KiB at 1 MiB, about 44.1 kHz.
  poke(p, reg::kSoundClockGate, 3);
  poke(p, reg::kSoundBaseHigh, 0x0010);
  poke(p, reg::kSoundBaseLow, 0x0000);
  poke(p, reg::kSoundRingControl, 0x7);
  poke(p, reg::kSoundRateDivider, 1224);
  poke(p, reg::kSoundControl, 0x1001);
  // The drive reads 2048-byte sectors from 00:02:00 into a 64 KiB ring.
  poke(p, reg::kCdromSectorBytes, 2048);
  poke(p, reg::kCdromRingStart, 0x00200000);
  poke(p, reg::kCdromRingEnd, 0x0020FFFF);
  poke(p, reg::kCdromWriteAddress, 0x00200000);
  poke(p, reg::kCdromSecond, 0x02);
  poke(p, reg::kCdromStart, 0);
  // The controller port repeats a one-unit transfer forever.
  poke(p, reg::kPortCount, 0);
  poke(p, reg::kPortControl, 0x44);
  // A loop of arithmetic, shifts and memory traffic.
  p.li(r2, 0x00300000);
  p.ldi(r1, 0);
  p.label("loop");
  p.addi(r1, 3);
  p.xor_(r4, r1, r2);
  p.slli(r5, r4, 3);
  p.sw(r5, r2, 16);
  p.lw(r6, r2, 16);
  p.add_c(r7, r6, r1);
  p.andi(r1, 0x7FFF);
  p.j("loop");
  return bios_image(p);
}

void BM_BusyFrame(benchmark::State& state) {
  Image bios = busy_bios();
  std::vector<std::uint8_t> internal_rom(kInternalRomSize, 0x5A);
  internal_rom.back() = 0xA5;
  auto firmware = FirmwareSet::from_images(std::move(internal_rom),
                                           bios ? std::move(*bios) : std::vector<std::uint8_t>{});
  discimage::DiscOptions options;
  options.minimum_sectors = 3000;
  auto disc = DiscImage::from_bytes(discimage::build_disc(options));
  if (!firmware || !disc) {
    state.SkipWithError("cannot build the machine");
    return;
  }
  Machine machine(std::move(*firmware));
  machine.insert_disc(std::move(*disc));
  std::uint64_t steps = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    // The drive reads on through the disc; the machine starts over, outside
    // the timing, long before it could read past the disc's end.
    if (++frames % 1000 == 0) {
      state.PauseTiming();
      machine.reset();
      state.ResumeTiming();
    }
    const std::uint64_t before = machine.cpu.cycles;
    if (!machine.run_frame()) {
      state.SkipWithError("the frame failed");
      return;
    }
    steps += (machine.cpu.cycles - before) / 6;
  }
  state.counters["steps_per_second"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(steps) / 18'000'000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon
