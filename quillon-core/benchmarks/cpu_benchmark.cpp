// Interpreter speed on tight loops: steps per second, fetching from the BIOS
// ROM and from RAM, in bursts as the frame loop runs the CPU and one step at a
// time as its reference mode does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bus/bus.hpp"
#include "bus/scheduler.hpp"
#include "cpu/cpu.hpp"
#include "memory/firmware.hpp"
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

// The frame loop's way: bursts of instructions between device events.
void run_bursts(benchmark::State& state, Bus& bus, Cpu& cpu) {
  std::uint64_t steps = 0;
  for (auto _ : state) {
    Burst burst;
    Scheduler scheduler;
    const CoreStatus status = cpu.run(bus, scheduler, kStepsPerIteration, burst);
    if (!status) {
      state.SkipWithError(status.error().message().c_str());
      return;
    }
    steps += burst.executed;
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// The reference way, one step at a time.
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

using Runner = void (*)(benchmark::State&, Bus&, Cpu&);

FirmwareSet firmware_with(std::vector<std::uint8_t> bios) {
  bios.resize(kBiosSize, 0);
  return FirmwareSet{std::vector<std::uint8_t>(kInternalRomSize, 0x11), std::move(bios), 0};
}

void alu_loop_from_bios(benchmark::State& state, Runner runner) {
  Program p(kBiosBase);
  alu_loop(p);
  Image bios = p.finish();
  if (!bios) return state.SkipWithError(bios.error().message.c_str());
  Bus bus(firmware_with(*bios));
  Cpu cpu;
  runner(state, bus, cpu);
}

void memory_loop_from_ram(benchmark::State& state, Runner runner) {
  Program p(kRamCode);
  memory_loop(p);
  Image code = p.finish();
  if (!code) return state.SkipWithError(code.error().message.c_str());
  Bus bus(firmware_with({}));
  std::memcpy(&bus.memory.ram.at(kRamCode & (kRamBytes - 1)), code->data(), code->size());
  Cpu cpu;
  cpu.pc = kRamCode;
  runner(state, bus, cpu);
}

void BM_CpuAluLoopFromBios(benchmark::State& state) {
  alu_loop_from_bios(state, run_bursts);
}
void BM_CpuAluLoopFromBiosStepByStep(benchmark::State& state) {
  alu_loop_from_bios(state, run_steps);
}
void BM_CpuMemoryLoopFromRam(benchmark::State& state) {
  memory_loop_from_ram(state, run_bursts);
}
void BM_CpuMemoryLoopFromRamStepByStep(benchmark::State& state) {
  memory_loop_from_ram(state, run_steps);
}
BENCHMARK(BM_CpuAluLoopFromBios);
BENCHMARK(BM_CpuAluLoopFromBiosStepByStep);
BENCHMARK(BM_CpuMemoryLoopFromRam);
BENCHMARK(BM_CpuMemoryLoopFromRamStepByStep);

}  // namespace
}  // namespace quillon
