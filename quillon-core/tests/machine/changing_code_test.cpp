// The bursts run instructions decoded once and kept; the reference loop
// fetches every instruction afresh. Programs whose code changes under the
// CPU (stores over their own next instructions, stores through another alias
// of the same RAM, sectors the drive copies over code, the boot switch, a
// restored state or a reset), that run from halfword and odd addresses and
// that run off the end of a memory must leave both machines with the same
// state after every frame and the same errors. Each program counts in its
// registers what it ran, so that a stale instruction shows in the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/little_endian.hpp"
#include "disc_builder.hpp"
#include "machine/machine_pair.hpp"
#include "map/mmio_map.hpp"
#include "score7_asm.hpp"
#include "state/machine_state.hpp"

namespace quillon {
namespace {

using namespace score7;

// The two versions of the instruction that the programs keep rewriting:
// each counts its own runs, the first in r5 and the second in r7.
constexpr std::uint32_t kFirst32 = score7::addi(r5, 1);
constexpr std::uint32_t kSecond32 = score7::addi(r7, 1);
constexpr std::uint16_t kFirst16 = score7::addei16(r5, 0);
constexpr std::uint16_t kSecond16 = score7::addei16(r7, 0);

// Bit 24 of the boot control word maps the BIOS into the boot window.
constexpr std::uint32_t kBootFromBios = 1u << 24;

// Stores the word `value` at `address`, through r20 and r21.
void poke(Program& p, std::uint32_t address, std::uint32_t value) {
  p.li(r20, address);
  p.li(r21, value);
  p.sw(r21, r20);
}

// The BIOS puts `code` into memory at `to` a word at a time. Zero words are
// left out: memory holds zeros after power-on and after a reset.
void put_code(Program& bios, std::vector<std::uint8_t> code, std::uint32_t to) {
  code.resize((code.size() + 3) & ~std::size_t{3});
  for (std::size_t i = 0; i < code.size(); i += 4) {
    const std::uint32_t word = load_le32(&code[i]);
    if (word != 0) poke(bios, to + static_cast<std::uint32_t>(i), word);
  }
}

// Jumps through r19.
void jump_to(Program& p, std::uint32_t address) {
  p.li(r19, address);
  p.br(Cond::al, r19);
}

// Both machines must agree after every frame; `frames` is cut to what the
// sanitizers leave time for.
void expect_same_frames_of(const MachinePair& machines, int frames) {
  expect_same_frames(*machines.reference, *machines.fast, std::min(frames, kFrameLimit));
}

// ---- code that rewrites itself ----

constexpr std::uint32_t kRamCode = 0x80100000;

enum class Rewrite {
  // A word store replaces the instruction right after it.
  kNextInstruction,
  // A 16-bit store in the lower half of a word replaces the 16-bit
  // instruction in its upper half, the next to run.
  kOtherHalf,
  // A word store replaces an instruction with five others between them, in
  // the same 1 KiB page.
  kAhead,
  // The same with the store in one 1 KiB page and the instruction it
  // replaces at the start of the next.
  kAcrossPages,
};

struct RewriteCase {
  const char* name;
  Rewrite rewrite;
};

// On every pass, the code in RAM flips the instruction it is about to reach
// between the two versions, so that the passes alternate between them; r6
// counts the passes.
Image build_rewriting_program(Rewrite rewrite) {
  const std::uint32_t start = rewrite == Rewrite::kAcrossPages ? kRamCode + 0x3E8 : kRamCode;
  Program code(start);
  code.label("top");
  if (rewrite == Rewrite::kOtherHalf) {
    code.xor_(r4, r4, r1);
    code.label("store");
    code.sh16(r4, r2);
    code.emit16(kFirst16);
  } else {
    code.xor_(r9, r9, r10);
    code.sw(r9, r8);
    if (rewrite != Rewrite::kNextInstruction) {
      code.addi(r11, 3);
      code.mv16(r12, r11);
      code.add16(r12, r6);
      code.ori(r11, 0x100);
      code.slli(r13, r12, 2);
    }
    code.label("target");
    code.emit32(kFirst32);
  }
  code.addi(r6, 1);
  code.j("top");
  QUILLON_TRY_ASSIGN(std::vector<std::uint8_t> ram, code.finish());

  Program bios(kResetVector);
  put_code(bios, ram, start);
  if (rewrite == Rewrite::kOtherHalf) {
    bios.li(r4, kFirst16);
    bios.li(r1, kFirst16 ^ kSecond16);
    bios.li(r2, *code.address_of("store") + 2);
  } else {
    bios.li(r9, kFirst32);
    bios.li(r10, kFirst32 ^ kSecond32);
    bios.li(r8, *code.address_of("target"));
  }
  jump_to(bios, start);
  return bios_image(bios);
}

class SelfRewriteTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(SelfRewriteTest, EveryRewriteTakesEffectAtTheNextRun) {
  Image bios = build_rewriting_program(GetParam().rewrite);
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_pair(*bios);
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames_of(machines, 3);
  // Each version ran on every other pass.
  const Cpu& cpu = machines.reference->cpu;
  EXPECT_GT(cpu.r[6], 1000u);
  EXPECT_LE(std::max(cpu.r[5], cpu.r[7]) - std::min(cpu.r[5], cpu.r[7]), 1u);
  EXPECT_LE(cpu.r[6] - std::min(cpu.r[6], cpu.r[5] + cpu.r[7]), 1u);
}

INSTANTIATE_TEST_SUITE_P(ChangingCode, SelfRewriteTest,
                         testing::Values(RewriteCase{"NextInstruction", Rewrite::kNextInstruction},
                                         RewriteCase{"OtherHalf", Rewrite::kOtherHalf},
                                         RewriteCase{"Ahead", Rewrite::kAhead},
                                         RewriteCase{"AcrossPages", Rewrite::kAcrossPages}),
                         [](const testing::TestParamInfo<RewriteCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- one RAM through several aliases ----

// A routine at RAM offset 0x100000 whose first instruction, one of the two
// versions, is rewritten before every call, and whose jl leads to a second
// page that is rewritten once per round, its versions counting in r6 and
// r13; a j leads back. Jumps keep the top 7 bits of their pc: through
// 0x80100000 and 0xA0100000 the routine stays in the caller's alias,
// through 0x81100000 its jl lands in 0x80100800. r8 sums the links, which
// differ by alias.
Image build_alias_program() {
  constexpr std::uint32_t kRoutine = 0x80100000;
  constexpr std::uint32_t kInnerFirst = score7::addi(r6, 1);
  constexpr std::uint32_t kInnerSecond = score7::addi(r13, 1);
  Program code(kRoutine);
  code.emit32(kFirst32);
  code.jl("inner");
  code.label("finish");
  code.br(Cond::al, r11);
  code.org(kRoutine + 0x800);
  code.label("inner");
  code.emit32(kInnerFirst);
  code.add(r8, r8, r3);
  code.j("finish");
  QUILLON_TRY_ASSIGN(std::vector<std::uint8_t> ram, code.finish());

  // Each call stores the routine's next version through one alias and runs
  // it through another; three calls a round with two versions give every
  // alias both in turn.
  struct Call {
    std::uint32_t store_through;
    std::uint32_t run_through;
  };
  static constexpr Call kCalls[] = {
      {0xA0100000, 0x80100000}, {0x00100000, 0xA0100000}, {0x01100000, 0x81100000}};
  Program bios(kResetVector);
  put_code(bios, ram, kRoutine);
  bios.li(r14, kFirst32);
  bios.li(r15, kFirst32 ^ kSecond32);
  bios.li(r16, kInnerFirst);
  bios.li(r17, kInnerFirst ^ kInnerSecond);
  bios.label("round");
  bios.xor_(r16, r16, r17);
  bios.li(r20, 0xA1100800);
  bios.sw(r16, r20);
  for (std::size_t i = 0; i < std::size(kCalls); ++i) {
    const std::string back = "back" + std::to_string(i);
    bios.xor_(r14, r14, r15);
    bios.li(r20, kCalls[i].store_through);
    bios.sw(r14, r20);
    bios.la(r11, back);
    jump_to(bios, kCalls[i].run_through);
    bios.label(back);
  }
  bios.addi(r12, 1);
  bios.j("round");
  return bios_image(bios);
}

TEST(ChangingCodeTest, CodeRewrittenThroughOneAliasRunsNewThroughAnother) {
  Image bios = build_alias_program();
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_pair(*bios);
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames_of(machines, 3);
  const Cpu& cpu = machines.reference->cpu;
  EXPECT_GT(cpu.r[12], 1000u);
  EXPECT_GT(cpu.r[5], cpu.r[12]);
  EXPECT_GT(cpu.r[7], cpu.r[12]);
  EXPECT_GT(cpu.r[6], cpu.r[12]);
  EXPECT_GT(cpu.r[13], cpu.r[12]);
}

// ---- sectors copied over code ----

// The drive copies the raw sector: 16 bytes of sync and header, then the
// user data, which lands at kDiscCode.
constexpr std::uint32_t kDiscCode = 0x80200000;
constexpr std::uint32_t kSectorHeader = 16;
constexpr std::uint32_t kUserDataBytes = 2048;
// The last word of the user data tells which sector landed.
constexpr std::uint32_t kMarkerOffset = kUserDataBytes - 4;

// A routine for kDiscCode as one sector's user data, with `marker` in its
// last word.
Image routine_sector(int version, std::uint32_t marker) {
  Program code(kDiscCode);
  if (version == 0) {
    code.addi(r5, 1);
    code.xor_(r6, r6, r5);
    code.add16(r7, r5);
    code.addei16(r7, 0);
  } else {
    code.addi(r13, 1);
    code.slli(r6, r6, 1);
    code.sub16(r7, r13);
  }
  code.br(Cond::al, r3);
  code.org(kDiscCode + kMarkerOffset);
  code.word(marker);
  return code.finish();
}

// The disc: the two versions of the routine, a file of one sector each.
Expected<discimage::DiscOptions, AsmError> routine_disc() {
  discimage::DiscOptions options;
  for (int version = 0; version < 2; ++version) {
    QUILLON_TRY_ASSIGN(std::vector<std::uint8_t> sector,
                       routine_sector(version, static_cast<std::uint32_t>(version + 1)));
    options.files.push_back({"CODE" + std::to_string(version) + ".BIN", std::move(sector)});
  }
  return options;
}

// The BIOS has the drive read one version and then the other over
// kDiscCode, waits for each by polling the sector's marker and keeps the
// drive from copying on before it calls the routine: nothing but the drive
// writes the routine's words.
Image build_disc_program(const discimage::DiscOptions& disc) {
  Program bios(kResetVector);
  // Eight-fold speed: command 32 with 3.
  poke(bios, reg::kCdromCommand, 32);
  poke(bios, reg::kCdromData, 3);
  poke(bios, reg::kCdromStrobe, 0);
  poke(bios, reg::kCdromSectorBytes, kSectorHeader + kUserDataBytes);
  poke(bios, reg::kCdromRingStart, kDiscCode - kSectorHeader);
  poke(bios, reg::kCdromRingEnd, kDiscCode - kSectorHeader + 0xFFF);
  bios.li(r10, kDiscCode);
  bios.li(r14, kDiscCode + kMarkerOffset);
  bios.ldi(r15, 0);
  bios.label("round");
  for (const discimage::PlacedFile& file : discimage::lay_out_disc(disc).files) {
    const std::string wait = "wait" + file.path;
    const std::array<std::uint8_t, 3> msf = discimage::bcd_msf(file.extent.lba);
    bios.sw(r15, r14);
    poke(bios, reg::kCdromWriteAddress, kDiscCode - kSectorHeader);
    poke(bios, reg::kCdromMinute, msf[0]);
    poke(bios, reg::kCdromSecond, msf[1]);
    poke(bios, reg::kCdromFrame, msf[2]);
    poke(bios, reg::kCdromStart, 0);
    bios.label(wait);
    bios.lw(r16, r14);
    bios.cmp_c(r16, r15);
    bios.beq(wait);
    // Start bit 2: the head reads on without copying.
    poke(bios, reg::kCdromStart, 4);
    bios.brl(Cond::al, r10);
  }
  bios.addi(r12, 1);
  bios.j("round");
  return bios_image(bios);
}

TEST(ChangingCodeTest, SectorsTheDriveCopiesOverCodeRunAsCopied) {
  const Expected<discimage::DiscOptions, AsmError> disc = routine_disc();
  ASSERT_TRUE(disc) << disc.error().message;
  Image bios = build_disc_program(*disc);
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines =
      make_machine_pair(filler_internal_rom(), *bios, discimage::build_disc(*disc));
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames_of(machines, kFrameLimit);
  // Both versions ran, each once a round.
  const Cpu& cpu = machines.reference->cpu;
  EXPECT_GE(cpu.r[12], 4u);
  EXPECT_GE(cpu.r[5], cpu.r[12]);
  EXPECT_GE(cpu.r[13], cpu.r[12]);
}

// ---- the boot switch ----

// The internal ROM, in the boot window, counts r5 up to 300 in a loop at
// 0x9F000040 and then maps the BIOS in: the instruction after the switch,
// at "switched", comes from the BIOS.
Program boot_rom() {
  Program rom(kResetVector);
  rom.ldi(r5, 0);
  rom.j("loop");
  rom.org(kResetVector + 0x40);
  rom.label("loop");
  rom.addi(r5, 1);
  rom.cmpi_c(r5, 300);
  rom.bne("loop");
  poke(rom, reg::kBootControl, kBootFromBios);
  // What the internal ROM holds here runs only from stale decoded code.
  rom.label("switched");
  rom.addi(r9, 0x77);
  rom.j("loop");
  return rom;
}

// The BIOS holds other code at the same addresses: at `switched` a count in
// r9, and its own loop at 0x9F000040, which counts r8 and r6.
Image boot_bios(std::uint32_t switched) {
  Program bios(kResetVector);
  bios.org(kResetVector + 0x40);
  bios.label("loop");
  bios.addi(r6, 3);
  bios.xor_(r7, r7, r6);
  bios.addi(r8, 1);
  bios.j("loop");
  bios.org(switched);
  bios.addi(r9, 1);
  bios.j("loop");
  return bios_image(bios);
}

TEST(ChangingCodeTest, TheBootSwitchShowsTheBiosToDecodedCode) {
  const Program rom = boot_rom();
  Image internal_rom = rom.finish(kInternalRomSize);
  ASSERT_TRUE(internal_rom) << internal_rom.error().message;
  Image bios = boot_bios(*rom.address_of("switched"));
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_machine_pair(*internal_rom, *bios, empty_disc());
  ASSERT_TRUE(machines.reference && machines.fast);
  for (Machine* machine : {machines.reference.get(), machines.fast.get()})
    machine->bus.memory.boot_source = 0;
  expect_same_frames_of(machines, 3);
  const Cpu& cpu = machines.reference->cpu;
  EXPECT_EQ(machines.reference->bus.memory.boot_source, 1u);
  EXPECT_EQ(cpu.r[5], 300u);
  EXPECT_EQ(cpu.r[9], 1u);
  EXPECT_GT(cpu.r[8], 1000u);
}

// ---- memory replaced as a whole ----

constexpr std::uint32_t kLoopCode = 0x80300000;

// Three loops for kLoopCode, each counting in registers of its own but for
// r7, and the third in r5 like the first. The third leaves its second word
// zero (nop! twice) where the first has its xor into r6.
Image loop_code(int version) {
  Program code(kLoopCode);
  code.label("loop");
  switch (version) {
    case 0:
      code.addi(r5, 1);
      code.xor_(r6, r6, r5);
      code.add16(r7, r5);
      code.addei16(r7, 3);
      break;
    case 1:
      code.addi(r13, 1);
      code.rori(r14, r14, 3);
      code.sub16(r7, r13);
      code.addei16(r7, 1);
      break;
    default:
      code.addi(r5, 3);
      code.word(0);
      code.addei16(r7, 2);
      code.addei16(r15, 0);
      break;
  }
  code.j("loop");
  return code.finish();
}

// The BIOS's entries: each puts its loop in place at kLoopCode and runs it.
// The first is the reset vector.
constexpr std::uint32_t kLoopEntries[] = {kResetVector, kResetVector + 0x1000,
                                          kResetVector + 0x2000};

Image build_entry_program() {
  Program bios(kResetVector);
  for (int version = 0; version < 3; ++version) {
    QUILLON_TRY_ASSIGN(const std::vector<std::uint8_t> code, loop_code(version));
    bios.org(kLoopEntries[version]);
    put_code(bios, code, kLoopCode);
    jump_to(bios, kLoopCode);
  }
  return bios_image(bios);
}

void start_at(Machine& machine, std::uint32_t entry) {
  machine.cpu.pc = machine.cpu.current_pc = entry;
}

// The bursts have decoded the first loop when a state comes in whose RAM
// holds the second at the same addresses, with pc inside it.
TEST(ChangingCodeTest, ARestoredStateRunsTheCodeItHolds) {
  Image bios = build_entry_program();
  ASSERT_TRUE(bios) << bios.error().message;
  const std::vector<std::uint8_t> disc = empty_disc();
  const MachinePair machines = make_machine_pair(filler_internal_rom(), *bios, disc);
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames_of(machines, 1);

  const std::unique_ptr<Machine> source = make_machine(*bios, disc, true);
  ASSERT_TRUE(source);
  start_at(*source, kLoopEntries[1]);
  ASSERT_TRUE(source->run_frame());
  const std::vector<std::uint8_t> state = save_state_body(*source);
  ASSERT_TRUE(restore_state_body(*machines.reference, state));
  ASSERT_TRUE(restore_state_body(*machines.fast, state));
  expect_same_frames_of(machines, kFrameLimit - 1);
  // Only the second loop ran since.
  const Cpu& cpu = machines.reference->cpu;
  EXPECT_GT(cpu.r[13], source->cpu.r[13]);
  EXPECT_EQ(cpu.r[5], 0u);
}

// After a reset the BIOS puts the third loop where the first ran; the word
// it leaves out is zero only because the reset cleared RAM.
TEST(ChangingCodeTest, AfterAResetTheCodePutInPlaceRuns) {
  Image bios = build_entry_program();
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_pair(*bios);
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames_of(machines, 1);
  for (Machine* machine : {machines.reference.get(), machines.fast.get()}) {
    machine->reset();
    start_at(*machine, kLoopEntries[2]);
  }
  expect_same_frames_of(machines, kFrameLimit - 1);
  // The first loop's xor into r6, whose word the reset cleared, never ran
  // again.
  const Cpu& cpu = machines.reference->cpu;
  EXPECT_GT(cpu.r[15], 1000u);
  EXPECT_GT(cpu.r[5], cpu.r[15]);
  EXPECT_EQ(cpu.r[6], 0u);
}

// ---- halfword and odd pcs ----

// A block whose first word holds two 16-bit instructions and whose 32-bit
// instruction at +4 is the last word of a 1 KiB page. Entered at +2 or
// +6, it runs from pcs with bit 1 set: a 16-bit instruction there is the
// upper half, a 32-bit one the whole word, and the relative branch at +12
// lands two bytes on, in the upper half of a pair. Entered at an odd pc the
// fetch ignores bits 0-1 while pc keeps bit 0. The block ends in a jl,
// whose link (summed in r13) keeps the pc's low bits, to a tail that
// returns through r9.
constexpr std::uint32_t kBlock = kResetVector + 0x7F8;

struct EntryPair {
  const char* name;
  // Offsets into the block; each round enters at both, one after the other.
  std::uint32_t first;
  std::uint32_t second;
  // Enter by br! rather than br.
  bool short_branch;
};

Image build_entry_pair_program(const EntryPair& entries) {
  Program p(kResetVector);
  p.label("round");
  for (const std::uint32_t offset : {entries.first, entries.second}) {
    const std::string back = "back" + std::to_string(offset);
    p.la(r9, back);
    p.li(r10, kBlock + offset);
    if (entries.short_branch) {
      p.br16(Cond::al, r10);
    } else {
      p.br(Cond::al, r10);
    }
    p.label(back);
  }
  p.addi(r12, 1);
  p.j("round");
  p.org(kBlock);
  p.addei16(r5, 0);
  p.slli16(r5, 1);
  p.addi(r6, 0x11);
  p.xor_(r7, r7, r5);
  p.b("skip");
  p.addi(r6, 0x7000);
  p.label("skip");
  p.addei16(r11, 1);
  p.bittgl16(r11, 9);
  p.jl("tail");
  p.label("tail");
  p.add(r13, r13, r3);
  p.br(Cond::al, r9);
  return bios_image(p);
}

class HalfwordPcTest : public testing::TestWithParam<EntryPair> {};

TEST_P(HalfwordPcTest, TheSameWordsRunAsTheirPcsSay) {
  Image bios = build_entry_pair_program(GetParam());
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_pair(*bios);
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames_of(machines, 3);
  EXPECT_GT(machines.reference->cpu.r[12], 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    ChangingCode, HalfwordPcTest,
    testing::Values(EntryPair{"BothHalves", 0, 2, false},
                    EntryPair{"WideAtLastHalfwordOfPage", 4, 6, false},
                    EntryPair{"WideAtNextPage", 8, 10, true}, EntryPair{"OddInPair", 1, 3, true},
                    EntryPair{"OddWide", 5, 7, false}, EntryPair{"EvenAndOdd", 0, 7, false}),
    [](const testing::TestParamInfo<EntryPair>& info) { return std::string(info.param.name); });

// ---- running off the end of a memory ----

struct EndCase {
  const char* name;
  // The first address past the memory, through the alias the code runs in.
  std::uint32_t end;
  // Entered at +2, every instruction of the tail runs from a pc with bit 1
  // set, the last from the memory's last halfword.
  std::uint32_t entry;
  // What the tail's last word becomes.
  std::uint32_t last;
  // A ROM holds `last` from the start; RAM and the internal memory hold a
  // return there first, which the BIOS replaces after a number of calls.
  bool rom;
};

constexpr int kTailCalls = 200;

// Four 32-bit instructions that end where the memory ends.
Image tail_code(const EndCase& end_case) {
  Program code(end_case.end - 16);
  code.addi(r5, 1);
  code.addi(r6, 2);
  code.xor_(r7, r7, r5);
  if (end_case.rom) {
    code.emit32(end_case.last);
  } else {
    code.br(Cond::al, r9);
  }
  return code.finish();
}

// The internal ROM, which holds the tail at its end when the tail runs from
// there.
Image internal_rom_for(const EndCase& end_case) {
  std::vector<std::uint8_t> rom = filler_internal_rom();
  if (!end_case.rom) return rom;
  QUILLON_TRY_ASSIGN(const std::vector<std::uint8_t> tail, tail_code(end_case));
  std::copy(tail.begin(), tail.end(), rom.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return rom;
}

Image build_end_program(const EndCase& end_case) {
  const std::uint32_t tail = end_case.end - 16;
  Program bios(kResetVector);
  if (!end_case.rom) {
    QUILLON_TRY_ASSIGN(const std::vector<std::uint8_t> code, tail_code(end_case));
    put_code(bios, code, tail);
    bios.li(r14, kTailCalls);
    bios.label("call");
    bios.la(r9, "back");
    jump_to(bios, tail + end_case.entry);
    bios.label("back");
    bios.addi_c(r14, -1);
    bios.bne("call");
    poke(bios, end_case.end - 4, end_case.last);
  }
  jump_to(bios, tail + end_case.entry);
  return bios_image(bios);
}

class RegionEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(RegionEndTest, TheFetchPastTheEndFailsAtItsOwnStep) {
  const EndCase& end_case = GetParam();
  Image internal_rom = internal_rom_for(end_case);
  ASSERT_TRUE(internal_rom) << internal_rom.error().message;
  Image bios = build_end_program(end_case);
  ASSERT_TRUE(bios) << bios.error().message;
  const MachinePair machines = make_machine_pair(*internal_rom, *bios, empty_disc());
  ASSERT_TRUE(machines.reference && machines.fast);
  expect_same_frames_of(machines, 2);
  // The failed fetch leaves pc where it failed.
  const Machine& reference = *machines.reference;
  EXPECT_EQ(reference.cpu.pc, end_case.end + end_case.entry);
  EXPECT_EQ(reference.cpu.r[5], end_case.rom ? 1u : kTailCalls + 1u);
}

INSTANTIATE_TEST_SUITE_P(
    ChangingCode, RegionEndTest,
    testing::Values(
        EndCase{"InternalMemoryWide", 0x8A004000, 0, score7::addi(r8, 1), false},
        EndCase{"InternalMemoryPair", 0x8A004000, 0,
                score7::pair16(score7::addei16(r8, 0), score7::addei16(r8, 1)), false},
        EndCase{"InternalMemoryWideAtLastHalfword", 0x8A004000, 2, score7::addi(r8, 1), false},
        EndCase{"RamIntoTheDeviceWindow", 0x88000000, 0, score7::addi(r8, 1), false},
        EndCase{"InternalRom", 0x8B008000, 0, score7::addi(r8, 1), true},
        EndCase{"InternalRomWideAtLastHalfword", 0x8B008000, 2, score7::addi(r8, 1), true}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
