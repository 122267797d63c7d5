// Text the disassembler writes assembles back to the bits it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/disassembler.hpp"
#include "demo.hpp"
#include "dis.hpp"
#include "score7_encode.hpp"
#include "text_assembler.hpp"

namespace quillon::as {
namespace {

using namespace score7;
using Bytes = std::vector<std::uint8_t>;

// Where the instructions are placed: far enough from zero that branches
// reach both ways, in the BIOS's region.
constexpr std::uint32_t kPc = 0x9F012340;

// Both sides of each register limit the 16-bit forms have: r7 ends the stack registers of push and
// pop, r15 ends the low half, r16 starts the high half. words32 indexes this array modulo 6, so
// its length and that number must change together.
const Reg kRegs[] = {r0, r1, r7, r15, r16, r31};
const Reg kLowRegs[] = {r0, r1, r7, r15};
// Both ends of a 5-bit field and a pattern with its top and bottom bits set. They serve as shift
// counts, bit numbers and control register numbers.
const std::uint32_t kFields5[] = {0, 1, 17, 31};
// Limits of a signed 12-bit field, -2048..2047, and the values around zero, where a wrong sign
// extension shows.
const std::int32_t kSigned12[] = {-2048, -1, 0, 1, 2047};
const std::int32_t kSigned15[] = {-16384, -4, 0, 3, 16383};
// 0x7FFF and 0x8000 sit on either side of the sign change: addi takes the field 0x8000 as -32768,
// while andi and ori take it as 32768. kImm14 does the same at 0x2000, which is -8192 for addri.
const std::uint32_t kImm16[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF};
const std::uint32_t kImm14[] = {0, 1, 0x1FFF, 0x2000, 0x3FFF};

// Callers pass 0..15, so their loops cover the 16 values of a 4-bit condition field.
Cond cond(unsigned n) {
  return static_cast<Cond>(n);
}

// Every 32-bit encoder with varied operands.
std::vector<std::uint32_t> words32() {
  std::vector<std::uint32_t> words = {nop(), syscall(), rte(), cache()};
  using Three = std::uint32_t (*)(Reg, Reg, Reg);
  using Two = std::uint32_t (*)(Reg, Reg);
  using One = std::uint32_t (*)(Reg);
  using RegField = std::uint32_t (*)(Reg, Reg, std::uint32_t);
  using Imm = std::uint32_t (*)(Reg, std::uint32_t);
  // Encoders are grouped by signature, so that one loop can feed a whole group through plain
  // function pointers. An encoder left out of these arrays and of the direct calls below is not
  // tested here.
  const Three three[] = {add,  add_c, addc, addc_c, sub,  sub_c, subc, subc_c,
                         and_, and_c, or_,  or_c,   xor_, xor_c, sll,  sll_c,
                         srl,  srl_c, sra,  sra_c,  ror,  ror_c, rol,  rol_c};
  const Two two[] = {neg,     neg_c, not_,    not_c, mul,     mulu,  div,     divu,   extsb,
                     extsb_c, extsh, extsh_c, extzb, extzb_c, extzh, extzh_c, mfcehl, mtcehl};
  const One one[] = {mfcel, mfceh, mtcel, mtceh};
  const RegField fields[] = {bitclr, bitclr_c, bitset, bitset_c, bittgl, bittgl_c, slli, slli_c,
                             srli,   srli_c,   srai,   srai_c,   rori,   rori_c,   roli, roli_c};
  const Imm imm16[] = {addi,  addi_c,  cmpi_c,  andi,  andi_c,  ori,  ori_c,  ldi,
                       addis, addis_c, cmpis_c, andis, andis_c, oris, oris_c, ldis};
  const RegField imm14[] = {addri, addri_c, andri, andri_c, orri, orri_c};
  for (const Reg d : kRegs) {
    for (const Reg a : kRegs) {
      // The third register follows from the other two, which varies it without a third loop. For d
      // = r7 and a = r15 the index is 22 % 6 = 4, so it is r16.
      for (const auto f : three)
        words.push_back(f(d, a, kRegs[(d.n + a.n) % 6]));
      for (const auto f : two)
        words.push_back(f(d, a));
      // The Tcs value changes the mnemonic: cmp.c for keep, cmpteq.c for teq and cmptmi.c for tmi.
      words.push_back(cmp_c(d, a, Tcs::keep));
      words.push_back(cmp_c(d, a, Tcs::teq));
      words.push_back(cmp_c(d, a, Tcs::tmi));
      for (unsigned c = 0; c < 16; ++c)
        words.push_back(mv(cond(c), d, a));
      for (const std::uint32_t n : kFields5) {
        for (const auto f : fields)
          words.push_back(f(d, a, n));
      }
      for (const std::uint32_t imm : kImm14) {
        for (const auto f : imm14)
          words.push_back(f(d, a, imm));
      }
      for (const Access kind : {Access::lw, Access::lh, Access::lhu, Access::lb, Access::sw,
                                Access::sh, Access::lbu, Access::sb}) {
        for (const std::int32_t offset : kSigned15)
          words.push_back(load_store(kind, d, a, offset));
        // The forms that update the base register have a 12-bit offset, against 15 bits for plain
        // loads and stores, so the wider values above would not fit here.
        for (const std::int32_t offset : kSigned12) {
          words.push_back(load_store_pre(kind, d, a, offset));
          words.push_back(load_store_post(kind, d, a, offset));
        }
      }
    }
    for (const auto f : one)
      words.push_back(f(d));
    words.push_back(cmpz_c(d, Tcs::keep));
    words.push_back(cmpz_c(d, Tcs::teq));
    words.push_back(cmpz_c(d, Tcs::tmi));
    for (const std::uint32_t n : kFields5)
      words.push_back(bittst_c(d, n));
    for (const std::uint32_t sr : {0u, 1u, 2u}) {
      words.push_back(mfsr(d, sr));
      words.push_back(mtsr(d, sr));
    }
    for (const std::uint32_t cr : kFields5) {
      words.push_back(mtcr(d, cr));
      words.push_back(mfcr(d, cr));
    }
    for (const std::uint32_t imm : kImm16) {
      for (const auto f : imm16)
        words.push_back(f(d, imm));
    }
    for (unsigned c = 0; c < 16; ++c) {
      words.push_back(br(cond(c), d));
      words.push_back(brl(cond(c), d));
    }
  }
  for (unsigned c = 0; c < 16; ++c) {
    words.push_back(trap(cond(c)));
    words.push_back(t(cond(c)));
    // Displacements count halfwords in a signed 19-bit field. The lowest, -0x40000, is -0x80000
    // bytes, which from kPc reaches 0x9EF92340.
    for (const std::int32_t disp : {-0x40000, -1, 0, 1, 0x3FFFF}) {
      words.push_back(b(cond(c), disp));
      words.push_back(bl(cond(c), disp));
    }
  }
  // A jump field holds the target's halfword index within its 32 MiB region. At kPc that region
  // starts at 0x9E000000, so 0x91A2 gives 0x9E000000 + 0x12344 = 0x9E012344, and 0xFFFFFF gives
  // the region's last halfword.
  for (const std::uint32_t disp : {0u, 1u, 0x91A2u, 0xFFFFFFu}) {
    words.push_back(j(disp));
    words.push_back(jl(disp));
  }
  return words;
}

// Every 16-bit encoder with varied operands.
std::vector<std::uint16_t> halves16() {
  std::vector<std::uint16_t> halves = {nop16()};
  using Two = std::uint16_t (*)(Reg, Reg);
  using Field = std::uint16_t (*)(Reg, std::uint32_t);
  const Two two[] = {mv16, sll16, addc16, srl16, sra16, add16, sub16, neg16, cmp16, and16,
                     or16, not16, xor16,  lw16,  lh16,  lbu16, sw16,  sh16,  sb16};
  // The field is the raw 5-bit value, while the text of the last six may hold a scaled offset:
  // field 31 of lwp16 reads as 124, of lhp16 as 62 and of lbup16 as 31.
  const Field bits[] = {slli16, srli16, bitclr16, bitset16, bittst16, bittgl16,
                        lwp16,  lhp16,  lbup16,   swp16,    shp16,    sbp16};
  for (const Reg d : kLowRegs) {
    for (const Reg a : kLowRegs) {
      for (const auto f : two)
        halves.push_back(f(d, a));
    }
    // The high register comes second in mlfh16 but first in mhfl16.
    for (const Reg high : {r16, r17, r31}) {
      halves.push_back(mlfh16(d, high));
      halves.push_back(mhfl16(high, d));
    }
    for (const std::uint32_t n : kFields5) {
      for (const auto f : bits)
        halves.push_back(f(d, n));
    }
    for (const std::uint32_t imm : {0u, 1u, 0x7Fu, 0xFFu})
      halves.push_back(ldiu16(d, imm));
    for (const std::uint32_t e : {0u, 7u, 15u}) {
      halves.push_back(addei16(d, e));
      halves.push_back(subei16(d, e));
    }
    for (unsigned c = 0; c < 16; ++c) {
      halves.push_back(br16(cond(c), d));
      halves.push_back(brl16(cond(c), d));
    }
  }
  // The pushed or popped register may be in either half, so this loop uses kRegs; the stack
  // register must be one of r0-r7.
  for (const Reg d : kRegs) {
    for (const Reg stack : {r0, r3, r7}) {
      halves.push_back(push16(d, stack));
      halves.push_back(pop16(d, stack));
    }
  }
  for (unsigned c = 0; c < 16; ++c) {
    halves.push_back(t16(cond(c)));
    // A signed 8-bit count of halfwords, so the reach is -256..254 bytes.
    for (const std::int32_t disp : {-128, -1, 0, 1, 127})
      halves.push_back(b16(cond(c), disp));
  }
  // An 11-bit halfword index within the 4 KiB page of the instruction: 0x400 at kPc means
  // 0x9F012800.
  for (const std::uint32_t disp : {0u, 1u, 0x400u, 0x7FFu}) {
    halves.push_back(j16(disp));
    halves.push_back(jl16(disp));
  }
  return halves;
}

// Lowest byte first, as the assembled image stores it. Bits above `size` bytes are dropped.
Bytes little_endian(std::uint32_t value, unsigned size) {
  Bytes bytes(size);
  for (unsigned i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// The text of `value` at kPc assembled there gives back its bytes.
void expect_round_trip(const std::string& text, std::uint32_t value, unsigned size) {
  // A data line would assemble back to the same bits whatever they mean, so it has to be ruled out
  // before the round trip proves anything about the instruction.
  EXPECT_FALSE(text.starts_with(".word") || text.starts_with(".half"))
      << std::hex << value << " prints as data: " << text;
  // The text must be assembled at the address it was disassembled for, because relative branches
  // are encoded from the distance between the two. A failed ASSERT leaves just this helper, and
  // the caller goes on with its next value.
  auto assembled = assemble_text("    " + text + "\n", "dis.s", kPc);
  ASSERT_TRUE(assembled) << text << ": " << format_diagnostic(assembled.error().front());
  EXPECT_EQ(assembled->image, little_endian(value, size)) << std::hex << value << ": " << text;
}

TEST(TextAssemblerRoundTrip, EveryEncodedWordDisassemblesToTextThatGivesItBack) {
  for (const std::uint32_t word : words32())
    expect_round_trip(disassemble32(word, kPc), word, 4);
}

TEST(TextAssemblerRoundTrip, EveryEncodedHalfAndPairDisassemblesToTextThatGivesItBack) {
  const std::vector<std::uint16_t> halves = halves16();
  for (const std::uint16_t half : halves)
    expect_round_trip(disassemble16(half, kPc), half, 2);
  // Pairs a seventh of the list with partners spread over it, since pairing everything with
  // everything would grow with the square of the list. For i = 7 the partner is halves[7 * 13 +
  // 5], that is halves[96].
  for (std::size_t i = 0; i < halves.size(); i += 7) {
    const std::uint32_t pair = cond_pair(halves[i], halves[(i * 13 + 5) % halves.size()]);
    expect_round_trip(disassemble32(pair, kPc), pair, 4);
  }
}

// Every line the disassembler writes for `values` (placed one after the
// other from kPc) assembles back to them, data lines included.
template <typename Value, typename Disassemble>
void expect_listing_round_trip(const std::vector<Value>& values, Disassemble disassemble) {
  std::string source;
  Bytes expected;
  std::uint32_t pc = kPc;
  // One source holds the whole list, so a line that assembles to the wrong size moves what
  // follows. The pc has to advance with the values, or branch targets would be printed for the
  // wrong address.
  for (const Value value : values) {
    source += "    " + disassemble(value, pc) + "\n";
    const Bytes bytes = little_endian(value, sizeof(Value));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    pc += sizeof(Value);
  }
  auto assembled = assemble_text(source, "dis.s", kPc);
  ASSERT_TRUE(assembled) << format_diagnostic(assembled.error().front());
  ASSERT_EQ(assembled->image.size(), expected.size());
  for (std::size_t at = 0; at < expected.size(); at += sizeof(Value)) {
    ASSERT_TRUE(std::equal(expected.begin() + at, expected.begin() + at + sizeof(Value),
                           assembled->image.begin() + at))
        << "line " << at / sizeof(Value) + 1 << ": "
        << disassemble(values[at / sizeof(Value)], kPc + at);
  }
}

TEST(TextAssemblerRoundTrip, EveryHalfwordValueDisassemblesToALineThatGivesItBack) {
  std::vector<std::uint16_t> halves;
  // Covers the values with a clear top bit. The next test sets that bit in its words, where it
  // marks the length.
  for (std::uint32_t h = 0; h < 0x8000; ++h)
    halves.push_back(static_cast<std::uint16_t>(h));
  expect_listing_round_trip(halves, [](std::uint16_t h, std::uint32_t pc) {
    return disassemble16(h, static_cast<std::uint32_t>(pc));
  });
}

TEST(TextAssemblerRoundTrip, ManyWordsDisassembleToLinesThatGiveThemBack) {
  std::vector<std::uint32_t> words;
  // A fixed seed and wrapping unsigned arithmetic give the same words on each run, so a failure
  // can be repeated.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 50000; ++i) {
    // Two draws make one word, each giving its upper 16 bits, because the low bits of such a
    // generator repeat after short periods. Even i then forces bits 31 and 15; odd i forces bit 31
    // alone and leaves bit 15 as drawn.
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t high = seed;
    seed = seed * 1103515245u + 12345u;
    // Both length bits set, or the pair pattern, with random fields.
    words.push_back((high & 0xFFFF0000u) | (seed >> 16) | (i % 2 == 0 ? 0x80008000u : 0x80000000u));
  }
  expect_listing_round_trip(words, [](std::uint32_t word, std::uint32_t pc) {
    return disassemble32(word, static_cast<std::uint32_t>(pc));
  });
}

TEST(TextAssemblerRoundTrip, TheDemoBiosThroughQuillonDisAssemblesToTheSameBytes) {
  auto disc = demo::build_demo_disc();
  ASSERT_TRUE(disc) << disc.error().message;
  // The disc comes first because the BIOS is built with the sector where the disc holds its
  // program.
  auto bios = demo::build_demo_bios(disc->hello_lba);
  ASSERT_TRUE(bios) << bios.error().message;
  // Both directions use kDefaultBase; another base on one side would shift the branch targets
  // against the code.
  const std::string source = dis::disassemble_image(*bios, kDefaultBase);
  auto assembled = assemble_text(source, "bios.s", kDefaultBase);
  ASSERT_TRUE(assembled) << format_diagnostic(assembled.error().front());
  // Compared as a bool, so a failure does not print two whole images.
  EXPECT_TRUE(assembled->image == *bios);
}

}  // namespace
}  // namespace quillon::as
