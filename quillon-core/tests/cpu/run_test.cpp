// Bursts against single steps: random programs run once through `Cpu::run`
// and once one `Cpu::step` at a time, from identical machines, must leave the
// same CPU, memories, devices and errors after every burst.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/state_archive.hpp"
#include "bus/bus.hpp"
#include "bus/scheduler.hpp"
#include "cpu/cpu.hpp"
#include "map/mmio_map.hpp"
#include "memory/firmware.hpp"
#include "score7_asm.hpp"

namespace quillon {
namespace {

using score7::cond_pair;
using score7::pair16;
using score7::word32;

// A burst and the devices brought to its end, as the frame loop runs it.
CoreStatus run_burst(Cpu& cpu, Bus& bus, std::uint64_t limit, Burst& burst) {
  Scheduler scheduler;
  const CoreStatus status = cpu.run(bus, scheduler, limit, burst);
  scheduler.end_burst(bus, burst.executed);
  return status;
}

// The same burst one step at a time: the devices brought to every step
// before it, and a stop after an instruction that wrote a device register
// (the only write through the memory port that succeeds).
CoreStatus run_by_steps(Cpu& cpu, Bus& bus, std::uint64_t limit, Burst& burst,
                        unsigned& interrupts) {
  Scheduler scheduler;
  burst.executed = 0;
  while (burst.executed < limit) {
    scheduler.bring_to(bus, burst.executed);
    burst.last_r3 = cpu.r[3];
    const std::uint64_t port_writes = bus.memory.port_writes;
    const CoreResult<bool> executed = cpu.step(bus);
    if (!executed) return executed.error();
    if (!*executed) {
      ++interrupts;
      continue;
    }
    ++burst.executed;
    if (bus.memory.port_writes != port_writes) break;
  }
  scheduler.end_burst(bus, burst.executed);
  return {};
}

std::vector<std::uint8_t> device_state(const Devices& devices) {
  StateWriter writer(0);
  SaveArchive archive(writer);
  Devices::transfer_state(archive, devices);
  return writer.finish();
}

// RAM holds code from the vectors up, then data.
constexpr std::uint32_t kCodeFirst = 0x200;
constexpr std::uint32_t kCodeEnd = 0x4000;
constexpr std::uint32_t kDataEnd = 0x6000;
// The low RAM that the programs reach most; compared after every burst, the
// whole RAM now and then.
constexpr std::uint32_t kLowRam = 0x8000;

// Registers that hold addresses for the loads and stores, where they point,
// and how often the programs use each.
struct Base {
  unsigned reg;
  std::uint32_t address;
  unsigned weight;
};
constexpr Base kBases[] = {
    {2, 0x00004800, 12},           // RAM data, also the base of the r2-relative forms
    {20, 0x00004000, 12},          // RAM data
    {27, 0xA1004100, 12},          // RAM data through a mirror
    {21, 0x8A000100, 6},           // internal memory
    {22, 0x9F000100, 2},           // the boot window
    {26, 0x0B000100, 1},           // internal ROM
    {23, 0x0C000000, 1},           // nothing mapped
    {25, 0x00004001, 1},           // RAM, misaligned
    {24, reg::kRegisters0809, 3},  // plain device registers
    {28, reg::kBootControl, 3},
    {29, 0x01000000, 0},  // not an address: the BIOS bit of the boot control
};

bool is_base(unsigned reg) {
  for (const Base& base : kBases) {
    if (base.reg == reg) return true;
  }
  return false;
}

// The func6 values that exist; the others are drawn now and then too.
constexpr std::uint8_t kSpecials[] = {
    0x00, 0x01, 0x02, 0x04, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x10, 0x11, 0x12, 0x13,
    0x14, 0x15, 0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C, 0x1E, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
    0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x38, 0x3A, 0x3B, 0x3C, 0x3E};
// The same for func4 of 16-bit OP 0.
constexpr std::uint8_t kMoves16[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::uint32_t below(std::uint32_t n) { return rng_() % n; }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  std::uint32_t any() { return rng_(); }

  std::uint32_t code_address() { return kCodeFirst + 4 * below((kCodeEnd - kCodeFirst) / 4); }
  const Base& base() {
    unsigned total = 0;
    for (const Base& base : kBases)
      total += base.weight;
    unsigned pick = below(total);
    for (const Base& base : kBases) {
      if (pick < base.weight) return base;
      pick -= base.weight;
    }
    return kBases[0];
  }
  // Results mostly spare the address registers.
  unsigned destination() {
    const unsigned reg = below(32);
    return is_base(reg) && chance(90) ? below(2) : reg;
  }
  unsigned low_destination() {
    const unsigned reg = below(16);
    return reg == 2 && chance(90) ? 1 : reg;
  }

  std::uint32_t word() {
    const std::uint32_t kind = below(100);
    if (kind < 40) return word32(value32());
    if (kind < 60) return pair16(half(), half());
    if (kind < 75) return cond_pair(half(), half());
    if (kind < 99) return word32(memory_value32());
    if (chance(50)) return any();
    return (any() & 0x7FFFFFFFu) | 0x8000u;  // malformed length bits
  }

 private:
  static std::uint32_t fields(std::uint32_t op, unsigned rd, unsigned ra, std::uint32_t low) {
    return (op << 25) | (rd << 20) | (ra << 15) | (low & 0x7FFF);
  }

  std::uint32_t value32() {
    switch (below(12)) {
      case 0:
      case 1:
      case 2: {  // SPECIAL, either CU
        const std::uint32_t func6 = chance(97) ? kSpecials[below(std::size(kSpecials))] : below(64);
        // Special registers 0-2 and CEH/CEL selections 1-3, mostly.
        const std::uint32_t rb =
            chance(90) && func6 >= 0x24 && func6 <= 0x29 ? 1 + below(2) : below(32);
        return fields(0x00, destination(), below(32), (rb << 10) | (func6 << 1) | below(2));
      }
      case 3: {  // immediates, upper or not; ldi only without CU
        static constexpr std::uint8_t kFunc3[] = {0, 2, 4, 5, 6, 0, 2, 6};
        const std::uint32_t func3 = chance(97) ? kFunc3[below(std::size(kFunc3))] : below(8);
        const std::uint32_t cu = func3 == 6 && chance(95) ? 0 : below(2);
        return ((chance(50) ? 0x01u : 0x05u) << 25) | (destination() << 20) | (func3 << 17) |
               ((any() & 0xFFFF) << 1) | cu;
      }
      case 4:  // j, jl, landing in the code
        return (0x02u << 25) | (code_address() & 0x1FFFFFE) | below(2);
      case 5: {  // b{cond}[l], nearby
        const auto cond = static_cast<score7::Cond>(below(16));
        const std::int32_t disp19 = static_cast<std::int32_t>(below(257)) - 128;
        return score7::value32(chance(20) ? score7::bl(cond, disp19) : score7::b(cond, disp19));
      }
      case 6: {  // mtcr (mostly of cr0), mfcr, rte; the vector base stays
        static constexpr std::uint8_t kCrops[] = {0x00, 0x00, 0x00, 0x01, 0x84};
        const std::uint32_t crop = chance(98) ? kCrops[below(std::size(kCrops))] : 0x22;
        unsigned cr = chance(50) ? 0 : below(32);
        if (cr == 3) cr = 1;
        return fields(0x06, below(32), cr, crop);
      }
      case 7:  // addri, andri, orri
        return fields(chance(50) ? 0x08 : 0x0C + below(2), destination(), below(32), any());
      case 8:  // cache, and now and then a format that does not exist
        return fields(chance(80) ? 0x18 : 0x19 + below(7), below(32), below(32), any());
      default:
        return memory_value32();
    }
  }

  // Loads and stores at or near one of the base addresses, in every form.
  std::uint32_t memory_value32() {
    const unsigned ra = base().reg;
    // Word steps mostly, so that the bases stay aligned.
    const std::uint32_t offset = chance(50) ? 0 : chance(95) ? 4 * below(16) - 32 : below(64) - 32;
    switch (below(4)) {
      case 0:  // pre-increment
        return fields(0x03, destination(), ra, ((offset & 0xFFF) << 3) | below(8));
      case 1:  // post-increment
        return fields(0x07, destination(), ra, ((offset & 0xFFF) << 3) | below(8));
      default:  // displacement
        return fields(0x10 + below(8), below(32), ra, offset);
    }
  }

  std::uint16_t half() {
    static constexpr std::uint8_t kOps[] = {0, 0, 2, 2, 2, 3, 4, 4, 5, 6, 6, 7, 7};
    const std::uint32_t op = chance(98) ? kOps[below(std::size(kOps))] : 1;
    std::uint32_t rd = low_destination();
    std::uint32_t ra = below(16);
    std::uint32_t low = below(16);
    if (op == 0 && chance(95)) low = kMoves16[below(std::size(kMoves16))];
    if (op >= 6 && (low & 7) == 2 && chance(95)) low ^= 1;
    if (op == 7 && (low & 7) == 6 && chance(95)) low ^= 1;
    // Loads and stores mostly through r2.
    if (op == 2 && low >= 8 && low != 10 && low != 14 && chance(95)) ra = 2;
    if (op == 4) rd = below(16);  // a condition
    return static_cast<std::uint16_t>((op << 12) | (rd << 8) | (ra << 4) | low);
  }

  std::mt19937 rng_;
};

std::vector<std::uint8_t> random_code(Generator& gen, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; i += 4) {
    const std::uint32_t word = gen.word();
    std::memcpy(&bytes[i], &word, 4);
  }
  return bytes;
}

// The difference between two CPUs, or nothing.
std::string cpu_difference(const Cpu& cpu, const Cpu& reference) {
  std::string out;
  const auto check = [&](const char* name, unsigned index, std::uint64_t value,
                         std::uint64_t expected) {
    if (value != expected && out.empty()) {
      out = std::string(name) + std::to_string(index) + " is " + std::to_string(value) +
            ", expected " + std::to_string(expected);
    }
  };
  for (unsigned i = 0; i < 32; ++i) {
    check("r", i, cpu.r[i], reference.r[i]);
    check("cr", i, cpu.cr[i], reference.cr[i]);
  }
  for (unsigned i = 0; i < 3; ++i)
    check("sr", i, cpu.sr[i], reference.sr[i]);
  check("ceh", 0, cpu.ceh, reference.ceh);
  check("cel", 0, cpu.cel, reference.cel);
  check("pc", 0, cpu.pc, reference.pc);
  check("current_pc", 0, cpu.current_pc, reference.current_pc);
  check("cycles", 0, cpu.cycles, reference.cycles);
  check("pending", 0, cpu.pending, reference.pending);
  return out;
}

struct Tally {
  unsigned errors = 0;
  unsigned device_stops = 0;
  unsigned interrupts = 0;
  unsigned boot_switches = 0;
};

// Runs `bursts` bursts of random length both ways and compares after each.
Tally compare_bursts(std::uint32_t seed, std::uint8_t boot_source, unsigned bursts) {
  Generator gen(seed);
  std::vector<std::uint8_t> internal_rom = random_code(gen, kInternalRomSize);
  std::vector<std::uint8_t> bios;
  const std::vector<std::uint8_t> bios_block = random_code(gen, 0x4000);
  while (bios.size() < kBiosSize)
    bios.insert(bios.end(), bios_block.begin(), bios_block.end());
  Bus bus(FirmwareSet{std::move(internal_rom), std::move(bios), 0});
  bus.memory.boot_source = boot_source;
  const std::vector<std::uint8_t> code = random_code(gen, kDataEnd);
  std::copy(code.begin() + kCodeFirst, code.end(), bus.memory.ram.begin() + kCodeFirst);
  // Stores that switch the BIOS into the boot window, here and there.
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t store = score7::sw(score7::r29, score7::r28, 0);
    std::memcpy(&bus.memory.ram[gen.code_address()], &store, 4);
  }
  for (std::uint8_t& byte : bus.memory.sram)
    byte = static_cast<std::uint8_t>(gen.any());

  Cpu cpu;
  for (std::uint32_t& reg : cpu.r)
    reg = gen.any();
  for (const Base& base : kBases)
    cpu.r[base.reg] = base.address;
  // Vectors in RAM, 4 or 16 bytes apart.
  cpu.cr[3] = gen.below(2);
  cpu.cr[0] = 1;
  cpu.pending = std::uint64_t{1} << 56;
  cpu.pc = gen.code_address();

  Bus reference_bus = bus;
  Cpu reference = cpu;
  Tally tally;
  for (unsigned i = 0; i < bursts; ++i) {
    SCOPED_TRACE("burst " + std::to_string(i));
    const std::uint64_t limit = gen.below(49);
    Burst burst{99, 0xDEADBEEF, {}};
    Burst expected_burst = burst;
    const CoreStatus status = run_burst(cpu, bus, limit, burst);
    const CoreStatus expected_status =
        run_by_steps(reference, reference_bus, limit, expected_burst, tally.interrupts);

    EXPECT_EQ(status.has_value(), expected_status.has_value());
    if (!status && !expected_status) {
      EXPECT_EQ(status.error().message(), expected_status.error().message());
      ++tally.errors;
    }
    EXPECT_EQ(burst.executed, expected_burst.executed);
    EXPECT_EQ(burst.last_r3, expected_burst.last_r3);
    const std::string difference = cpu_difference(cpu, reference);
    EXPECT_EQ(difference, "");
    EXPECT_TRUE(device_state(bus.devices) == device_state(reference_bus.devices));
    EXPECT_EQ(bus.memory.boot_source, reference_bus.memory.boot_source);
    EXPECT_EQ(bus.memory.sram, reference_bus.memory.sram);
    const bool whole_ram = i % 64 == 63 || i + 1 == bursts;
    EXPECT_EQ(std::memcmp(bus.memory.ram.data(), reference_bus.memory.ram.data(),
                          whole_ram ? bus.memory.ram.size() : kLowRam),
              0);
    if (::testing::Test::HasFailure()) return tally;
    if (status && burst.executed < limit) ++tally.device_stops;
    if (bus.memory.boot_source != boot_source) ++tally.boot_switches;

    // Between bursts, on both sides alike: interrupts may arrive; programs
    // that wandered off or keep failing start again elsewhere in the code.
    if (gen.chance(10)) {
      const std::uint64_t source = std::uint64_t{1} << (39 + gen.below(25));
      cpu.pending |= source;
      reference.pending |= source;
    }
    const std::uint32_t physical = cpu.pc & kPhysicalMask;
    const bool in_code =
        (physical >= kCodeFirst && physical < kCodeEnd) || physical >= kBiosWindowFirst;
    if (!in_code || gen.chance(status ? 3 : 70)) cpu.pc = reference.pc = gen.code_address();
    if (gen.chance(50)) {
      const Base& base = gen.base();
      cpu.r[base.reg] = reference.r[base.reg] = base.address;
    }
  }
  return tally;
}

// An access through the memory port brings the devices up to the
// instructions before it; a device register write ends the burst.
TEST(CpuRunTest, KeepsTheDevicesInStepWithTheBurst) {
  using namespace score7;
  Program p(0x00001000);
  p.li(r24, reg::kRegisters0809);  // a plain device register
  p.ldi(r1, 7);
  p.label("load");
  p.lw(r2, r24);
  p.sw(r1, r24);
  p.ldi(r3, 9);
  Image code = p.finish();
  ASSERT_TRUE(code) << code.error().message;
  Bus bus(FirmwareSet{std::vector<std::uint8_t>(kInternalRomSize),
                      std::vector<std::uint8_t>(kBiosSize), 0});
  std::copy(code->begin(), code->end(), bus.memory.ram.begin() + 0x1000);
  Cpu cpu;
  cpu.pc = 0x00001000;

  Scheduler scheduler;
  Burst burst;
  ASSERT_TRUE(cpu.run(bus, scheduler, 100, burst));
  const std::uint64_t before_load = (p.address_of("load").value_or(0) - 0x1000) / 4;
  // The beam moves 6 ticks a step.
  EXPECT_EQ(bus.devices.video.position, 6 * (before_load + 1)) << "caught up before the store";
  EXPECT_EQ(burst.executed, before_load + 2);
  EXPECT_EQ(cpu.r[1], 7u);
  EXPECT_EQ(cpu.r[3], 0u) << "the burst ended with the store";
}

TEST(CpuRunTest, BurstsMatchSingleStepsWithTheBiosInTheBootWindow) {
  const Tally tally = compare_bursts(0x5C07E7, 1, 1500);
  EXPECT_GT(tally.errors, 0u);
  EXPECT_GT(tally.device_stops, 0u);
  EXPECT_GT(tally.interrupts, 0u);
}

TEST(CpuRunTest, BurstsMatchSingleStepsWithTheInternalRomInTheBootWindow) {
  const Tally tally = compare_bursts(0x290, 0, 1500);
  EXPECT_GT(tally.errors, 0u);
  EXPECT_GT(tally.device_stops, 0u);
  EXPECT_GT(tally.boot_switches, 0u);
}

}  // namespace
}  // namespace quillon
