// Whole programs, assembled into a BIOS image and run from the reset vector.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/test_rig.hpp"

namespace quillon {
namespace {

using namespace score7;
using namespace cpu_test;

constexpr std::uint32_t kStack = 0x00003000;

class BiosProgram {
 public:
  explicit BiosProgram(const Program& program) : bus_(blank_firmware(image(program))) {}

  Bus& bus() { return bus_; }
  Cpu& cpu() { return cpu_; }

  // Steps until pc reaches `address`; returns the number of executed
  // instructions, or fails the test.
  unsigned run_until(std::uint32_t address, unsigned max_steps = 10000) {
    for (unsigned steps = 0; steps < max_steps; ++steps) {
      if (cpu_.pc == address) return steps;
      const CoreResult<bool> result = cpu_.step(bus_);
      if (!result) {
        ADD_FAILURE() << result.error().message();
        return steps;
      }
    }
    ADD_FAILURE() << "pc never reached " << address;
    return max_steps;
  }

  std::uint32_t ram32(std::uint32_t address) const {
    std::uint32_t value;
    std::memcpy(&value, &bus_.memory.ram.at(address), 4);
    return value;
  }

 private:
  static std::vector<std::uint8_t> image(const Program& program) {
    Image bios = bios_image(program);
    EXPECT_TRUE(bios) << bios.error().message;
    return bios ? *bios : std::vector<std::uint8_t>{};
  }

  Bus bus_;
  Cpu cpu_;
};

std::uint32_t label_address(const Program& p, std::string_view name) {
  const auto address = p.address_of(name);
  EXPECT_TRUE(address) << name;
  return address.value_or(0);
}

TEST(CpuProgramTest, LoopsCopiesAndCallsSubroutines) {
  Program p(kBiosBase);
  p.li(r2, kData);
  p.ldi(r1, 10);
  p.ldi(r4, 0);
  p.label("sum");  // 16-bit loop: r4 = 10 + 9 + ... + 1
  p.add16(r4, r1);
  p.subei16(r1, 0);
  p.b16(Cond::ne, "sum");
  p.sw(r4, r2, 0);

  p.la(r5, "message");  // copy the string with post-increment loads and stores
  p.addri(r6, r2, 4);
  p.label("copy");
  p.load_store_post(Access::lbu, r7, r5, 1);
  p.load_store_post(Access::sb, r7, r6, 1);
  p.cmpi_c(r7, 0);
  p.bne("copy");

  p.li(r8, 5);  // sr0 loop: the body runs for sr0 = 5 down to 0
  p.mtsr(r8, 0);
  p.ldi(r9, 0);
  p.label("count");
  p.addi(r9, 1);
  p.bcnz("count");

  p.li(r0, kStack);
  p.bl(Cond::al, "double");
  p.sw(r4, r2, 16);
  p.label("halt");
  p.j("halt");

  p.label("double");  // saves the link on the stack, as a nested caller would
  p.push16(r3, r0);
  p.add16(r4, r4);
  p.pop16(r3, r0);
  p.br16(Cond::al, r3);

  p.align(4);
  p.label("message");
  p.cstring("HYPERSCAN");

  BiosProgram machine(p);
  machine.run_until(label_address(p, "halt"));
  const Cpu& cpu = machine.cpu();
  EXPECT_EQ(machine.ram32(kData), 55u);
  EXPECT_EQ(std::memcmp(&machine.bus().memory.ram.at(kData + 4), "HYPERSCAN", 10), 0);
  EXPECT_EQ(cpu.r[9], 6u);
  EXPECT_EQ(cpu.sr[0], 0u);
  EXPECT_EQ(machine.ram32(kData + 16), 110u);
  EXPECT_EQ(cpu.r[0], kStack);
  EXPECT_EQ(machine.ram32(kStack - 4), label_address(p, "halt") - 4) << "the saved link";
}

TEST(CpuProgramTest, SyscallHandlerReturnsPastTheCall) {
  Program p(kBiosBase);
  p.ldi(r1, -1);
  p.cmpi_c(r1, 0);  // N set, C set: the flags the handler must give back
  p.syscall();
  p.mfcr(r12, 1);
  p.label("halt");
  p.j("halt");

  p.org(kBiosBase + 0x200);  // the exception vector
  p.addi(r10, 1);
  p.mfcr(r11, 2);
  p.mfcr(r13, 5);  // cr5 holds the syscall itself: resume after it
  p.addi(r13, 4);
  p.mtcr(r13, 5);
  p.rte();

  BiosProgram machine(p);
  machine.run_until(label_address(p, "halt"));
  const Cpu& cpu = machine.cpu();
  EXPECT_EQ(cpu.r[10], 1u);
  EXPECT_EQ(cpu.r[11] & 0x1F, 7u);
  EXPECT_EQ(cpu.r[12] & 0x1F, kFlagN | kFlagC);
}

TEST(CpuProgramTest, InterruptHandlerRunsAndResumes) {
  Program p(kBiosBase);
  p.ldi(r1, 1);
  p.mtcr(r1, 0);  // interrupts on
  p.label("idle");
  p.addi(r2, 1);
  p.j("idle");

  p.org(kBiosBase + 0x200 + 56 * 4);  // the vector of source 56
  p.j("handler");
  p.label("handler");
  p.mfcr(r12, 2);
  p.addi(r13, 1);
  p.rte();

  BiosProgram machine(p);
  Cpu& cpu = machine.cpu();
  const std::uint32_t idle = label_address(p, "idle");
  machine.run_until(idle);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(cpu.step(machine.bus()));
  const std::uint32_t counted = cpu.r[2];
  cpu.pending |= std::uint64_t{1} << 56;
  machine.run_until(label_address(p, "handler"));
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(cpu.step(machine.bus()));
  EXPECT_EQ(cpu.r[12], (56u << 18) | 20);
  EXPECT_EQ(cpu.r[13], 1u);
  EXPECT_EQ(cpu.pending, 0u);
  EXPECT_EQ(cpu.cr[0] & 1, 1u);
  EXPECT_GT(cpu.r[2], counted) << "the idle loop carried on";
}

}  // namespace
}  // namespace quillon
