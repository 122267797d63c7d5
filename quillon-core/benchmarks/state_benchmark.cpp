/*
 * Measures how fast a machine's state body is written out and read back, in bytes per second. Both
 * benchmarks build the same machine with patterned RAM before timing starts. Saving refills one
 * buffer in every iteration, while restoring puts a machine's own saved body back into it, so each
 * pass does the same work.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "machine/machine.hpp"
#include "state/machine_state.hpp"

namespace quillon {
namespace {

Machine make_machine() {
  Machine machine(FirmwareSet{std::vector<std::uint8_t>(0x8000, 1),
                              std::vector<std::uint8_t>(0x100000, 2), 0x1234});
  for (std::size_t i = 0; i < machine.bus.memory.ram.size(); ++i) {
    machine.bus.memory.ram[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  return machine;
}

// Into a buffer kept from one save to the next, as a frontend keeps it.
void BM_SaveStateBody(benchmark::State& state) {
  const Machine machine = make_machine();
  std::vector<std::uint8_t> body(kStateBodyBytes);
  for (auto _ : state) {
    // The span has a fixed extent, so the buffer must be exactly kStateBodyBytes long.
    save_state_body(machine, std::span<std::uint8_t, kStateBodyBytes>(body.data(), body.size()));
    benchmark::DoNotOptimize(body.data());
    // Makes the compiler treat the buffer as read, so each save has to be carried out.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kStateBodyBytes);
}
BENCHMARK(BM_SaveStateBody)->Unit(benchmark::kMillisecond);

void BM_RestoreStateBody(benchmark::State& state) {
  Machine machine = make_machine();
  const std::vector<std::uint8_t> body = save_state_body(machine);
  for (auto _ : state) {
    const bool restored = restore_state_body(machine, body).has_value();
    benchmark::DoNotOptimize(restored);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kStateBodyBytes);
}
BENCHMARK(BM_RestoreStateBody)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon
