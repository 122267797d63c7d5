// Interpreter speed on tight loops: steps per second, fetching from the BIOS
// ROM and from RAM.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bus.hpp"
#include "cpu.hpp"
#include "firmware.hpp"
#include "score7_asm.hpp"

namespace quillon {
namespace {

using namespace score7;

constexpr std::uint32_t kRamCode = 0x80001000;
constexpr int kStepsPerIteration = 1000;

// A loop of plain ALU work, flag updates, a 16-bit pair and a branch.
void alu_loop(Program& p) {
  p.label("loop");
  p.addi(r1, 1);
  p.add_c(r3, r3, r1);
  p.xor_(r4, r4, r3);
  p.slli(r5, r4, 3);
  p.mv16(r6, r5);
  p.add16(r6, r1);
  p.cmpi_c(r1, 0);
  p.bne("loop");
  p.b("loop");
}

// The same with a store and a load through the bus in every turn.
void memory_loop(Program& p) {
  p.li(r2, 0x80002000);
  p.label("loop");
  p.addi(r1, 1);
  p.sw(r1, r2, 0);
  p.lw(r4, r2, 0);
  p.add16(r4, r1);
  p.sh16(r4, r2);
  p.lbu(r5, r2, 1);
  p.b("loop");
}

void run_steps(benchmark::State& state, Bus& bus, Cpu& cpu) {
  for (auto _ : state) {
    for (int i = 0; i < kStepsPerIteration; ++i) {
      const CoreResult<bool> result = cpu.step(bus);
      if (!result) {
        state.SkipWithError(result.error().message().c_str());
        return;
      }
    }
  }
  state.counters["steps/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kStepsPerIteration, benchmark::Counter::kIsRate);
}

FirmwareSet firmware_with(std::vector<std::uint8_t> bios) {
  bios.resize(kBiosSize, 0);
  return FirmwareSet{std::vector<std::uint8_t>(kInternalRomSize, 0x11), std::move(bios), 0};
}

void BM_CpuAluLoopFromBios(benchmark::State& state) {
  Program p(kBiosBase);
  alu_loop(p);
  Image bios = p.finish();
  if (!bios) return state.SkipWithError(bios.error().message.c_str());
  Bus bus(firmware_with(*bios));
  Cpu cpu;
  run_steps(state, bus, cpu);
}
BENCHMARK(BM_CpuAluLoopFromBios);

void BM_CpuMemoryLoopFromRam(benchmark::State& state) {
  Program p(kRamCode);
  memory_loop(p);
  Image code = p.finish();
  if (!code) return state.SkipWithError(code.error().message.c_str());
  Bus bus(firmware_with({}));
  std::memcpy(&bus.ram.at(kRamCode & (kRamBytes - 1)), code->data(), code->size());
  Cpu cpu;
  cpu.pc = kRamCode;
  run_steps(state, bus, cpu);
}
BENCHMARK(BM_CpuMemoryLoopFromRam);

}  // namespace
}  // namespace quillon
