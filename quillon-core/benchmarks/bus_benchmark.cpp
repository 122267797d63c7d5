// Word reads as the CPU's instruction fetch makes them: from RAM, and from
// the BIOS through the reset window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bus/bus.hpp"

namespace quillon {
namespace {

// The BIOS bytes follow i * 7 modulo 256, so neighbouring words differ; 7 is odd, so the pattern
// repeats only after 256 bytes.
Bus make_bus() {
  std::vector<std::uint8_t> rom(kInternalRomSize, 0x11);
  std::vector<std::uint8_t> bios(kBiosSize);
  for (std::uint32_t i = 0; i < kBiosSize; ++i)
    bios[i] = static_cast<std::uint8_t>(i * 7);
  return Bus(FirmwareSet{std::move(rom), std::move(bios), 0});
}

// `base` must start 64 KiB of readable addresses, since each result is dereferenced without a
// test.
void read_words(benchmark::State& state, std::uint32_t base) {
  Bus bus = make_bus();
  std::uint32_t offset = 0;
  std::uint32_t sum = 0;
  for (auto _ : state) {
    const auto word = bus.read32(base + offset);
    sum += *word;
    // Wraps within 64 KiB: after 0xFFFC comes 0.
    offset = (offset + 4) & 0xFFFF;
  }
  // Using the sum keeps the compiler from dropping the reads.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadWordRam(benchmark::State& state) {
  read_words(state, 0xA0001000);
}
void BM_ReadWordBios(benchmark::State& state) {
  read_words(state, 0x9F000000);
}
void BM_ReadWordBiosMirror(benchmark::State& state) {
  read_words(state, 0x90100000);
}

BENCHMARK(BM_ReadWordRam);
BENCHMARK(BM_ReadWordBios);
BENCHMARK(BM_ReadWordBiosMirror);

}  // namespace
}  // namespace quillon
