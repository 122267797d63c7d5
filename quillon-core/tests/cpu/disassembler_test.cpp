/*
 * Pins the exact text the disassembler prints for 32-bit and 16-bit encodings. Tables pair bits,
 * mostly made by the score7 encoders, with the text expected at one fixed address. A word whose
 * text would not assemble back to the same bits has to print as a .word or .half directive, and a
 * sweep over systematic and pseudo-random encodings checks that no instruction text is shared by
 * two of them. The last test lets a caller's function replace target addresses with names.
 */
#include "cpu/disassembler.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "score7_asm.hpp"

namespace quillon {
namespace {

using namespace score7;

// Relative branches count halfwords from this address: b with 8 gives 0x9f000100 + 8 * 2 =
// 0x9f000110. The 32-bit jumps keep only its bits 25-31, so j with 0x80 gives 0x9e000000 + 0x100 =
// 0x9e000100. The 16-bit jumps keep the 4 KiB page, so j! with 0x10 gives 0x9f000020.
constexpr std::uint32_t kAt = 0x9F000100;

// Also holds 16-bit encodings, in the low half of bits; the loop over those rows narrows them
// again.
struct Row {
  std::uint32_t bits;
  const char* text;
};

// One row per 32-bit form of docs/assembly.md, through the program builder's
// encoders; the text is what the assembler reads back.
TEST(DisassemblerTest, Every32BitForm) {
  // Immediates of addi, cmpi, ldi and addri print as signed decimals: addi with 0xFFFC shows -4,
  // and the 14-bit field of addri turns 0x2000 into -8192. The logical forms and addis, cmpis and
  // ldis print unsigned hex. A zero offset is dropped from a plain load but kept in the forms that
  // update the base. A linking branch puts its l after the condition, so le gives brlel.
  const Row rows[] = {
      {nop(), "nop"},
      {syscall(), "syscall"},
      {trap(Cond::al), "trap"},
      {trap(Cond::cnz), "trapcnz"},
      {br(Cond::al, r4), "br r4"},
      {br(Cond::eq, r4), "breq r4"},
      {brl(Cond::al, r4), "brl r4"},
      {brl(Cond::le, r4), "brlel r4"},
      {add(r1, r2, r3), "add r1, r2, r3"},
      {add_c(r1, r2, r3), "add.c r1, r2, r3"},
      {addc(r1, r2, r3), "addc r1, r2, r3"},
      {addc_c(r1, r2, r3), "addc.c r1, r2, r3"},
      {sub(r31, r30, r29), "sub r31, r30, r29"},
      {sub_c(r1, r2, r3), "sub.c r1, r2, r3"},
      {subc(r1, r2, r3), "subc r1, r2, r3"},
      {subc_c(r1, r2, r3), "subc.c r1, r2, r3"},
      {cmp_c(r4, r5), "cmp.c r4, r5"},
      {cmp_c(r4, r5, Tcs::teq), "cmpteq.c r4, r5"},
      {cmp_c(r4, r5, Tcs::tmi), "cmptmi.c r4, r5"},
      {cmpz_c(r5), "cmpz.c r5"},
      {cmpz_c(r5, Tcs::teq), "cmpzteq.c r5"},
      {cmpz_c(r5, Tcs::tmi), "cmpztmi.c r5"},
      {neg(r1, r2), "neg r1, r2"},
      {neg_c(r1, r2), "neg.c r1, r2"},
      {and_(r1, r2, r3), "and r1, r2, r3"},
      {and_c(r1, r2, r3), "and.c r1, r2, r3"},
      {or_(r1, r2, r3), "or r1, r2, r3"},
      {or_c(r1, r2, r3), "or.c r1, r2, r3"},
      {not_(r1, r2), "not r1, r2"},
      {not_c(r1, r2), "not.c r1, r2"},
      {xor_(r1, r2, r3), "xor r1, r2, r3"},
      {xor_c(r1, r2, r3), "xor.c r1, r2, r3"},
      {bitclr(r1, r2, 31), "bitclr r1, r2, 31"},
      {bitclr_c(r1, r2, 0), "bitclr.c r1, r2, 0"},
      {bitset(r1, r2, 5), "bitset r1, r2, 5"},
      {bitset_c(r1, r2, 5), "bitset.c r1, r2, 5"},
      {bittst_c(r2, 7), "bittst.c r2, 7"},
      {bittgl(r1, r2, 5), "bittgl r1, r2, 5"},
      {bittgl_c(r1, r2, 5), "bittgl.c r1, r2, 5"},
      {sll(r1, r2, r3), "sll r1, r2, r3"},
      {sll_c(r1, r2, r3), "sll.c r1, r2, r3"},
      {srl(r1, r2, r3), "srl r1, r2, r3"},
      {srl_c(r1, r2, r3), "srl.c r1, r2, r3"},
      {sra(r1, r2, r3), "sra r1, r2, r3"},
      {sra_c(r1, r2, r3), "sra.c r1, r2, r3"},
      {ror(r1, r2, r3), "ror r1, r2, r3"},
      {ror_c(r1, r2, r3), "ror.c r1, r2, r3"},
      {rol(r1, r2, r3), "rol r1, r2, r3"},
      {rol_c(r1, r2, r3), "rol.c r1, r2, r3"},
      {mul(r4, r5), "mul r4, r5"},
      {mulu(r4, r5), "mulu r4, r5"},
      {div(r4, r5), "div r4, r5"},
      {divu(r4, r5), "divu r4, r5"},
      {mfcel(r6), "mfcel r6"},
      {mfceh(r6), "mfceh r6"},
      {mfcehl(r6, r7), "mfcehl r6, r7"},
      {mtcel(r6), "mtcel r6"},
      {mtceh(r6), "mtceh r6"},
      {mtcehl(r6, r7), "mtcehl r6, r7"},
      {mfsr(r5, 1), "mfsr r5, sr1"},
      {mtsr(r5, 2), "mtsr r5, sr2"},
      {t(Cond::al), "t"},
      {t(Cond::mi), "tmi"},
      {mv(Cond::al, r1, r2), "mv r1, r2"},
      {mv(Cond::gtu, r1, r2), "mvgtu r1, r2"},
      {extsb(r1, r2), "extsb r1, r2"},
      {extsb_c(r1, r2), "extsb.c r1, r2"},
      {extsh(r1, r2), "extsh r1, r2"},
      {extsh_c(r1, r2), "extsh.c r1, r2"},
      {extzb(r1, r2), "extzb r1, r2"},
      {extzb_c(r1, r2), "extzb.c r1, r2"},
      {extzh(r1, r2), "extzh r1, r2"},
      {extzh_c(r1, r2), "extzh.c r1, r2"},
      {slli(r1, r2, 3), "slli r1, r2, 3"},
      {slli_c(r1, r2, 3), "slli.c r1, r2, 3"},
      {srli(r1, r2, 3), "srli r1, r2, 3"},
      {srli_c(r1, r2, 3), "srli.c r1, r2, 3"},
      {srai(r1, r2, 3), "srai r1, r2, 3"},
      {srai_c(r1, r2, 3), "srai.c r1, r2, 3"},
      {rori(r1, r2, 3), "rori r1, r2, 3"},
      {rori_c(r1, r2, 3), "rori.c r1, r2, 3"},
      {roli(r1, r2, 3), "roli r1, r2, 3"},
      {roli_c(r1, r2, 3), "roli.c r1, r2, 3"},
      {addi(r1, 0xFFFC), "addi r1, -4"},
      {addi_c(r1, 0x7FFF), "addi.c r1, 32767"},
      {cmpi_c(r1, 0x8000), "cmpi.c r1, -32768"},
      {andi(r1, 0xFF00), "andi r1, 0xff00"},
      {andi_c(r1, 1), "andi.c r1, 0x1"},
      {ori(r1, 0xFFFF), "ori r1, 0xffff"},
      {ori_c(r1, 0), "ori.c r1, 0x0"},
      {ldi(r1, 0x8000), "ldi r1, -32768"},
      {addis(r1, 0x1234), "addis r1, 0x1234"},
      {addis_c(r1, 0x8000), "addis.c r1, 0x8000"},
      {cmpis_c(r1, 0xFFFF), "cmpis.c r1, 0xffff"},
      {andis(r1, 0xFF), "andis r1, 0xff"},
      {andis_c(r1, 0xFF), "andis.c r1, 0xff"},
      {oris(r1, 0xFF), "oris r1, 0xff"},
      {oris_c(r1, 0xFF), "oris.c r1, 0xff"},
      {ldis(r1, 0x8000), "ldis r1, 0x8000"},
      {addri(r1, r2, 0x2000), "addri r1, r2, -8192"},
      {addri_c(r1, r2, 0x1FFF), "addri.c r1, r2, 8191"},
      {andri(r1, r2, 0x3FFF), "andri r1, r2, 0x3fff"},
      {andri_c(r1, r2, 0x10), "andri.c r1, r2, 0x10"},
      {orri(r1, r2, 0x10), "orri r1, r2, 0x10"},
      {orri_c(r1, r2, 0x10), "orri.c r1, r2, 0x10"},
      {mtcr(r4, 3), "mtcr r4, cr3"},
      {mfcr(r4, 31), "mfcr r4, cr31"},
      {rte(), "rte"},
      {j(0x80), "j 0x9e000100"},
      {jl(0xFFFFFF), "jl 0x9ffffffe"},
      {b(Cond::al, 8), "b 0x9f000110"},
      {b(Cond::eq, -2), "beq 0x9f0000fc"},
      {bl(Cond::al, 0x3FFFF), "bl 0x9f0800fe"},
      {bl(Cond::pl, -0x40000), "bpll 0x9ef80100"},
      {lw(r5, r6, -4), "lw r5, [r6, -4]"},
      {lw(r5, r6, 0), "lw r5, [r6]"},
      {lh(r5, r6, 16383), "lh r5, [r6, 16383]"},
      {lhu(r5, r6, -16384), "lhu r5, [r6, -16384]"},
      {lb(r5, r6, 1), "lb r5, [r6, 1]"},
      {sw(r5, r6, 8), "sw r5, [r6, 8]"},
      {sh(r5, r6, 8), "sh r5, [r6, 8]"},
      {lbu(r5, r6, 8), "lbu r5, [r6, 8]"},
      {sb(r5, r6, 8), "sb r5, [r6, 8]"},
      {load_store_pre(Access::lw, r4, r5, 4), "lw r4, [r5, 4]+"},
      {load_store_pre(Access::sb, r4, r5, 0), "sb r4, [r5, 0]+"},
      {load_store_pre(Access::lhu, r4, r5, -2048), "lhu r4, [r5, -2048]+"},
      {load_store_post(Access::lw, r4, r5, 4), "lw r4, [r5]+, 4"},
      {load_store_post(Access::sh, r4, r5, 2047), "sh r4, [r5]+, 2047"},
      {load_store_post(Access::lb, r4, r5, 0), "lb r4, [r5]+, 0"},
      {cache(), "cache"},
      // Fetched words as they stand in memory.
      {0x80228C11, "add.c r1, r2, r3"},
      {0x8498A468, "ldi r4, 4660"},
      {0xC0A6FFFC, "lw r5, [r6, -4]"},
      {0x93FF93FC, "beq 0x9f0000fc"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(disassemble32(row.bits, kAt), row.text) << std::hex << row.bits;
  }
}

TEST(DisassemblerTest, Every16BitForm) {
  // The offsets of the p forms are scaled by the access size: a field of 31 prints as 124 for
  // lwp!, 62 for lhp! and 31 for lbup!. addei! and subei! show the exponent as encoded, so 15
  // stands for 1 << 15 and is not printed as 32768.
  const Row rows[] = {
      {nop16(), "nop!"},
      {mlfh16(r1, r18), "mlfh! r1, r18"},
      {mhfl16(r17, r2), "mhfl! r17, r2"},
      {mv16(r15, r0), "mv! r15, r0"},
      {br16(Cond::al, r4), "br! r4"},
      {br16(Cond::le, r4), "brle! r4"},
      {t16(Cond::al), "t!"},
      {t16(Cond::eq), "teq!"},
      {sll16(r1, r2), "sll! r1, r2"},
      {addc16(r1, r2), "addc! r1, r2"},
      {srl16(r1, r2), "srl! r1, r2"},
      {sra16(r1, r2), "sra! r1, r2"},
      {brl16(Cond::al, r4), "brl! r4"},
      {brl16(Cond::eq, r4), "brleq! r4"},
      {add16(r1, r2), "add! r1, r2"},
      {sub16(r1, r2), "sub! r1, r2"},
      {neg16(r1, r2), "neg! r1, r2"},
      {cmp16(r1, r2), "cmp! r1, r2"},
      {and16(r1, r2), "and! r1, r2"},
      {or16(r1, r2), "or! r1, r2"},
      {not16(r1, r2), "not! r1, r2"},
      {xor16(r1, r2), "xor! r1, r2"},
      {lw16(r4, r5), "lw! r4, [r5]"},
      {lh16(r4, r5), "lh! r4, [r5]"},
      {pop16(r17, r0), "pop! r17, [r0]"},
      {lbu16(r4, r5), "lbu! r4, [r5]"},
      {sw16(r4, r5), "sw! r4, [r5]"},
      {sh16(r4, r5), "sh! r4, [r5]"},
      {push16(r31, r7), "push! r31, [r7]"},
      {sb16(r4, r5), "sb! r4, [r5]"},
      {j16(0x10), "j! 0x9f000020"},
      {jl16(0x7FF), "jl! 0x9f000ffe"},
      {b16(Cond::al, 0x7F), "b! 0x9f0001fe"},
      {b16(Cond::cnz, -128), "bcnz! 0x9f000000"},
      {ldiu16(r3, 0xFF), "ldiu! r3, 0xff"},
      {addei16(r1, 0), "addei! r1, 0"},
      {subei16(r1, 15), "subei! r1, 15"},
      {slli16(r1, 31), "slli! r1, 31"},
      {srli16(r1, 1), "srli! r1, 1"},
      {bitclr16(r1, 2), "bitclr! r1, 2"},
      {bitset16(r1, 2), "bitset! r1, 2"},
      {bittst16(r1, 2), "bittst! r1, 2"},
      {bittgl16(r1, 2), "bittgl! r1, 2"},
      {lwp16(r4, 31), "lwp! r4, 124"},
      {lhp16(r4, 31), "lhp! r4, 62"},
      {lbup16(r4, 31), "lbup! r4, 31"},
      {swp16(r4, 1), "swp! r4, 4"},
      {shp16(r4, 1), "shp! r4, 2"},
      {sbp16(r4, 1), "sbp! r4, 1"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(disassemble16(static_cast<std::uint16_t>(row.bits), kAt), row.text)
        << std::hex << row.bits;
  }
}

// Words no text gives back print as data, with the instruction in a comment.
TEST(DisassemblerTest, DataWhereNoTextGivesTheBitsBack) {
  // Bits 31 and 15 choose how a word is read: both set is a 32-bit instruction, both clear two
  // 16-bit ones, only bit 31 a conditional pair, only bit 15 malformed. 0x80008001 still decodes
  // as nop, but assembling nop gives 0x80008000 and loses bit 0, hence the .word. In pairs the low
  // half is printed first: 0x00000123 is mv! from 0x0123, then nop! from 0x0000. A conditional
  // pair prints as .tpair unless a half is unknown.
  const Row rows[] = {
      {nop() | 1, ".word 0x80008001  # nop (ignored bits set)"},
      {trap(Cond::al) | (1u << 14), ".word 0x8000fc04  # trap (ignored bits set)"},
      {cmp_c(r4, r5) & ~1u, ".word 0x80649418  # cmp.c r4, r5 (CU clear: does nothing)"},
      {cmp_c(r4, r5, Tcs{2}), ".word 0x80449419  # cmp.c r4, r5 (tcs 2)"},
      {mulu(r4, r5) | 1, ".word 0x80049443  # mulu r4, r5 (ignored bits set)"},
      {mtcr(r4, 3) | (1u << 8), ".word 0x98838100  # mtcr r4, cr3 (ignored bits set)"},
      {cache() | 1, ".word 0xe0008001  # cache (ignored bits set)"},
      {word32(0x09u << 25), ".word 0xa4008000  # unknown"},
      {0x00008000, ".word 0x00008000  # malformed"},
      {pair16(mv16(r1, r2), nop16()), ".word 0x00000123  # mv! r1, r2 then nop!"},
      {cond_pair(ldiu16(r6, 1), ldiu16(r6, 0)), ".tpair ldiu! r6, 0x1 || ldiu! r6, 0x0"},
      {cond_pair(b16(Cond::al, 2), j16(0x40)), ".tpair b! 0x9f000104 || j! 0x9f000080"},
      {cond_pair(0x1000, nop16()), ".word 0x80001000  # .tpair unknown || nop!"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(disassemble32(row.bits, kAt), row.text) << std::hex << row.bits;
  }
  // A lone halfword follows the same rule with .half. Bit 15 is no part of the 16-bit instruction,
  // so 0x8123 decodes like 0x0123, but plain mv! r1, r2 would lose the bit.
  EXPECT_EQ(disassemble16(0x0010, kAt), ".half 0x0010  # nop! (ignored bits set)");
  EXPECT_EQ(disassemble16(0x0415, kAt), ".half 0x0415  # teq! (ignored bits set)");
  EXPECT_EQ(disassemble16(0x1234, kAt), ".half 0x1234  # unknown");
  EXPECT_EQ(disassemble16(0x8123, kAt), ".half 0x8123  # mv! r1, r2 (bit 15 set)");
}

// The assembler turns a text into one encoding, so two encodings printed as
// the same instruction text would not both come back: every instruction text
// stands for one encoding only. Checked over every halfword and over every OP
// with every low byte and a spread of register fields, then random words.
TEST(DisassemblerTest, NoTwoEncodingsShareAText) {
  // Maps each text to the first bits that printed it. Every word is disassembled at kAt, because
  // with mixed addresses two branches with different displacements could rightly share a target
  // and so a text.
  std::map<std::string, std::uint32_t> seen;
  const auto check = [&](const std::string& text, std::uint32_t bits) {
    // Data directives spell out the bits themselves and so can't clash. .tpair also starts with a
    // dot but stands for two instructions, so it stays in the check.
    if (text[0] == '.' && text.rfind(".tpair", 0) != 0) return;
    // emplace leaves an existing entry alone and returns it, so a clash shows the first encoding
    // seen. Drawing the same word twice is no clash, since the bits are equal.
    const auto [it, fresh] = seen.emplace(text, bits);
    EXPECT_TRUE(fresh || it->second == bits)
        << text << ": " << std::hex << it->second << " and " << bits;
  };
  // Halfwords from 0x8000 up have bit 15 set and print as data, as 0x8123 does in the test above,
  // so check would drop them.
  for (std::uint32_t h = 0; h < 0x8000; ++h)
    check(disassemble16(static_cast<std::uint16_t>(h), kAt), h);
  // The fixed seed makes every run draw the same words. Both loops below share the generator, so
  // changing the first also changes what the second tries.
  std::mt19937 random(7);
  for (std::uint32_t op = 0; op < 32; ++op) {
    for (std::uint32_t low = 0; low < 256; ++low) {
      for (int i = 0; i < 24; ++i) {
        // The mask keeps bits 8-24, between the low byte and the OP at bits 25-29, so the parts
        // fill the 30-bit value without overlap. word32 then spreads it around the marker bits 15
        // and 31. In all, 32 * 256 * 24 = 196608 words are tried.
        const std::uint32_t fields = random() & 0x01FFFF00u;
        const std::uint32_t v = (op << 25) | fields | low;
        check(disassemble32(word32(v), kAt), word32(v));
      }
    }
  }
  for (int i = 0; i < 200000; ++i) {
    // Only bit 31 is forced. Bit 15 stays random, so the draws cover both 32-bit instructions and
    // conditional pairs; words with bit 31 clear print as data and would be skipped.
    const std::uint32_t word = random() | 0x80000000u;
    check(disassemble32(word, kAt), word);
  }
}

TEST(DisassemblerTest, TargetsNamedByTheCaller) {
  // Asked with the computed target, not the displacement: 8 halfwords from kAt is 0x9F000110 and
  // prints as loop, while 9 leads to 0x9F000112, which gets no name and stays in hex.
  const TargetNamer name = [](std::uint32_t target) {
    return target == 0x9F000110 ? std::string{"loop"} : std::string{};
  };
  EXPECT_EQ(disassemble32(b(Cond::ne, 8), kAt, name), "bne loop");
  EXPECT_EQ(disassemble32(b(Cond::ne, 9), kAt, name), "bne 0x9f000112");
  EXPECT_EQ(disassemble16(b16(Cond::al, 8), kAt, name), "b! loop");
}

}  // namespace
}  // namespace quillon
