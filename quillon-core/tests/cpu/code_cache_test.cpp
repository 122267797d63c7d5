// What the CPU keeps of the code it decoded: a memory replaced as a whole
// (a restored state) costs only the words that changed, the pages stay
// bounded whatever a program runs through, and a CPU that shares a memory
// with another never runs what the other made stale.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bus/bus.hpp"
#include "bus/scheduler.hpp"
#include "cpu/code_cache.hpp"
#include "cpu/cpu.hpp"
#include "memory/firmware.hpp"
#include "score7_asm.hpp"

namespace quillon {
namespace {

using namespace score7;
using cpu_detail::CodeCache;
using cpu_detail::CodePage;
using cpu_detail::Handler;

constexpr std::uint32_t kCode = 0x00001000;

FirmwareSet blank_firmware() {
  return FirmwareSet{std::vector<std::uint8_t>(kInternalRomSize),
                     std::vector<std::uint8_t>(kBiosSize), 0};
}

// r1 counts up by r2 in a loop of four words at kCode.
std::vector<std::uint8_t> counting_loop() {
  Program p(kCode);
  p.label("loop");
  p.add(r1, r1, r2);
  p.xor_(r3, r3, r1);
  p.nop();
  p.j("loop");
  Image code = p.finish();
  EXPECT_TRUE(code) << code.error().message;
  return code ? *code : std::vector<std::uint8_t>{};
}

void place(Bus& bus, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  std::memcpy(&bus.memory.ram.at(address), bytes.data(), bytes.size());
}

CoreStatus run_burst(Cpu& cpu, Bus& bus, std::uint64_t steps) {
  Scheduler scheduler;
  Burst burst;
  const CoreStatus status = cpu.run(bus, scheduler, steps, burst);
  scheduler.end_burst(bus, burst.executed);
  return status;
}

bool decoded(CodeCache& cache, Bus& bus, std::uint32_t pc) {
  CodePage* page = cache.page_at(pc, bus.memory.direct());
  return page != nullptr &&
         page->slot_at(pc)->handler != static_cast<std::uint8_t>(Handler::kDecode);
}

// A restored state replaces RAM wholesale without a single store: the words
// that came back unchanged keep their decoded slots, the one that changed
// is decoded afresh, and the run goes on as the reference does.
TEST(CodeCacheTest, ARestoredMemoryCostsOnlyTheWordsThatChanged) {
  Bus bus(blank_firmware());
  place(bus, kCode, counting_loop());
  Cpu cpu;
  cpu.pc = kCode;
  cpu.r[2] = 3;
  ASSERT_TRUE(run_burst(cpu, bus, 100));
  CodeCache& cache = cpu.decoded.cache();
  for (std::uint32_t word = 0; word < 4; ++word)
    ASSERT_TRUE(decoded(cache, bus, kCode + 4 * word)) << word;

  // As a restore leaves it: the second word now subtracts.
  const std::uint32_t sub = score7::sub(r3, r3, r1);
  std::memcpy(&bus.memory.ram.at(kCode + 4), &sub, 4);
  bus.memory.code_words.replaced();
  Bus reference_bus = bus;
  Cpu reference = cpu;

  cache.sync(bus.memory);
  EXPECT_TRUE(decoded(cache, bus, kCode));
  EXPECT_FALSE(decoded(cache, bus, kCode + 4));
  EXPECT_TRUE(decoded(cache, bus, kCode + 8));
  EXPECT_TRUE(decoded(cache, bus, kCode + 12));

  ASSERT_TRUE(run_burst(cpu, bus, 101));
  for (int i = 0; i < 101; ++i)
    ASSERT_TRUE(reference.step(reference_bus));
  EXPECT_EQ(cpu.registers(), reference.registers());
  EXPECT_EQ(cpu.pc, reference.pc);
}

// A program may run through every alias of RAM; the cache starts over
// rather than grow past its bound, and goes on finding pages.
TEST(CodeCacheTest, PagesStayBoundedWhereverCodeRuns) {
  Bus bus(blank_firmware());
  CodeCache cache;
  cache.sync(bus.memory);
  const DirectMemory memory = bus.memory.direct();
  for (std::uint32_t i = 0; i < 3 * CodeCache::kMostPages; ++i) {
    // Each page of the first 4 MiB of RAM, through eight of its aliases.
    const std::uint32_t pc = ((i % 8) << 29) | ((i / 8) * CodePage::kBytes % 0x400000);
    const CodePage* page = cache.page_at(pc, memory);
    ASSERT_NE(page, nullptr) << pc;
    EXPECT_EQ(page->first, pc);
    ASSERT_LE(cache.pages(), CodeCache::kMostPages);
  }
}

// Two CPUs taking turns on one memory: whichever decoded last, a word the
// other wrote through the port in between is never run stale.
TEST(CodeCacheTest, ACpuSharingItsMemoryRunsWhatTheOtherLeftCurrent) {
  Bus bus(blank_firmware());
  place(bus, kCode, counting_loop());
  Cpu first;
  Cpu second;
  for (Cpu* cpu : {&first, &second}) {
    cpu->pc = kCode;
    cpu->r[2] = 5;
  }
  ASSERT_TRUE(run_burst(first, bus, 50));
  // The port notes the write for whoever reads the memory next, which is
  // the second CPU: it takes the note, and the first must not miss it.
  ASSERT_TRUE(bus.write32(kCode + 4, score7::sub(r3, r3, r1)));
  ASSERT_TRUE(run_burst(second, bus, 50));

  Bus reference_bus = bus;
  Cpu reference = first;
  ASSERT_TRUE(run_burst(first, bus, 60));
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(reference.step(reference_bus));
  EXPECT_EQ(first.registers(), reference.registers());
}

}  // namespace
}  // namespace quillon
