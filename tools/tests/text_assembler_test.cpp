/*
 * Assembles small sources, held in strings or temporary folders, and compares the bytes, labels,
 * listings and diagnostics with what is expected. Expected instruction bytes come mostly from the
 * score7 encoder functions, put in memory order by le32 and le16 and strung together by join. The
 * tests go from the inside out: assemble_text and assemble_file, then parse_arguments and run, and
 * last the built program in its own process. Unless a test passes another base, assembler sources
 * start at kBase, and the addresses in expected words and messages count from there. Tests that
 * need files make their own temporary folder, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "as_options.hpp"
#include "as_run.hpp"
#include "disc_builder.hpp"
#include "program_runner.hpp"
#include "score7_encode.hpp"
#include "text_assembler.hpp"

namespace quillon::as {
namespace {

namespace fs = std::filesystem;
using namespace score7;
using Bytes = std::vector<std::uint8_t>;

// The start of a 4 KiB page and within the first 32 MiB region, so the table below can write the
// last reachable targets plainly: 0x1ffe for j! and 0x1fffffe for j.
constexpr std::uint32_t kBase = 0x1000;

// The casts keep the low 8 bits, so the lowest byte comes first in the image.
Bytes le32(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
}

Bytes le16(std::uint16_t half) {
  return {static_cast<std::uint8_t>(half), static_cast<std::uint8_t>(half >> 8)};
}

// Takes the parts in the order of the source lines they stand for. An empty part adds nothing.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Ends each message with a newline, so that one string comparison checks the number, order and
// wording of a whole list of diagnostics.
std::string diagnostics_text(const Diagnostics& diagnostics) {
  std::string text;
  for (const Diagnostic& diagnostic : diagnostics)
    text += format_diagnostic(diagnostic) + "\n";
  return text;
}

Bytes assemble(const std::string& source, std::uint32_t base = kBase) {
  auto assembled = assemble_text(source, "t.s", base);
  // EXPECT is used because a googletest ASSERT cannot stand in a function that returns a value.
  // After a failure the empty result makes the caller's comparison fail too, instead of reading an
  // image that is not there.
  EXPECT_TRUE(assembled) << source << "\n" << diagnostics_text(assembled.error());
  return assembled ? assembled->image : Bytes{};
}

std::string read_text(const fs::path& path) {
  // Binary mode keeps line ends as they were written. A file that cannot be opened reads as an
  // empty string, so the caller's comparison fails.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Every instruction form, one line each at kBase, against the encoder.

struct Form {
  // The instruction alone; the test adds the indentation, a trailing comment and the newline.
  const char* text;
  Bytes bytes;
};

// Condition suffixes are where mnemonics can be confused. A missing suffix means al, so trap and
// trapal are the same word. The 32-bit link forms put the l after the condition (brgtul, blel),
// the 16-bit register branches before it (brlal!, brleq!). So brle! is br! with the condition le,
// while brleq! is brl! with eq, and ble is b with le, not a form of bl.
TEST(TextAssemblerTest, EveryFormEncodesAsTheEncoderDoes) {
  // Short names for the two sizes: w for 32-bit instructions, h for 16-bit ones.
  const auto w = le32;
  const auto h = le16;
  // Text gives target addresses and byte offsets, while encoders take fields. At 0x1000, "bl
  // 0x1008" is 8 bytes ahead, so the field is 4, and "bcnzl 0x0ff0" is -16 bytes, so -8. Jumps
  // halve the address within their region: "jl 0x100" gives 0x80. The offset of lwp! is divided by
  // 4 and that of lhp! by 2, so "lwp! r3, 20" has field 5. In "[r4, 8]+" the plus after the offset
  // means pre-update; in "[r2]+, -1" the offset after the plus means post-update.
  const Form forms[] = {
      {"nop", w(nop())},
      {"syscall", w(syscall())},
      {"trap", w(trap(Cond::al))},
      {"trapal", w(trap(Cond::al))},
      {"trapcs", w(trap(Cond::cs))},
      {"br r5", w(br(Cond::al, r5))},
      {"brne r31", w(br(Cond::ne, r31))},
      {"brl r5", w(brl(Cond::al, r5))},
      {"brall r5", w(brl(Cond::al, r5))},
      {"brgtul r0", w(brl(Cond::gtu, r0))},
      {"add r1, r2, r3", w(add(r1, r2, r3))},
      {"add.c r31, r0, r17", w(add_c(r31, r0, r17))},
      {"addc r1, r2, r3", w(addc(r1, r2, r3))},
      {"addc.c r1, r2, r3", w(addc_c(r1, r2, r3))},
      {"sub r1, r2, r3", w(sub(r1, r2, r3))},
      {"sub.c r1, r2, r3", w(sub_c(r1, r2, r3))},
      {"subc r1, r2, r3", w(subc(r1, r2, r3))},
      {"subc.c r1, r2, r3", w(subc_c(r1, r2, r3))},
      {"cmp.c r4, r5", w(cmp_c(r4, r5, Tcs::keep))},
      {"cmpteq.c r4, r5", w(cmp_c(r4, r5, Tcs::teq))},
      {"cmptmi.c r4, r5", w(cmp_c(r4, r5, Tcs::tmi))},
      {"cmpz.c r6", w(cmpz_c(r6, Tcs::keep))},
      {"cmpzteq.c r6", w(cmpz_c(r6, Tcs::teq))},
      {"cmpztmi.c r6", w(cmpz_c(r6, Tcs::tmi))},
      {"neg r1, r2", w(neg(r1, r2))},
      {"neg.c r1, r2", w(neg_c(r1, r2))},
      {"and r1, r2, r3", w(and_(r1, r2, r3))},
      {"and.c r1, r2, r3", w(and_c(r1, r2, r3))},
      {"or r1, r2, r3", w(or_(r1, r2, r3))},
      {"or.c r1, r2, r3", w(or_c(r1, r2, r3))},
      {"not r1, r2", w(not_(r1, r2))},
      {"not.c r1, r2", w(not_c(r1, r2))},
      {"xor r1, r2, r3", w(xor_(r1, r2, r3))},
      {"xor.c r1, r2, r3", w(xor_c(r1, r2, r3))},
      {"bitclr r1, r2, 31", w(bitclr(r1, r2, 31))},
      {"bitclr.c r1, r2, 0", w(bitclr_c(r1, r2, 0))},
      {"bitset r1, r2, 7", w(bitset(r1, r2, 7))},
      {"bitset.c r1, r2, 7", w(bitset_c(r1, r2, 7))},
      {"bittst.c r2, 3", w(bittst_c(r2, 3))},
      {"bittgl r1, r2, 9", w(bittgl(r1, r2, 9))},
      {"bittgl.c r1, r2, 9", w(bittgl_c(r1, r2, 9))},
      {"sll r1, r2, r3", w(sll(r1, r2, r3))},
      {"sll.c r1, r2, r3", w(sll_c(r1, r2, r3))},
      {"srl r1, r2, r3", w(srl(r1, r2, r3))},
      {"srl.c r1, r2, r3", w(srl_c(r1, r2, r3))},
      {"sra r1, r2, r3", w(sra(r1, r2, r3))},
      {"sra.c r1, r2, r3", w(sra_c(r1, r2, r3))},
      {"ror r1, r2, r3", w(ror(r1, r2, r3))},
      {"ror.c r1, r2, r3", w(ror_c(r1, r2, r3))},
      {"rol r1, r2, r3", w(rol(r1, r2, r3))},
      {"rol.c r1, r2, r3", w(rol_c(r1, r2, r3))},
      {"mul r1, r2", w(mul(r1, r2))},
      {"mulu r1, r2", w(mulu(r1, r2))},
      {"div r1, r2", w(div(r1, r2))},
      {"divu r1, r2", w(divu(r1, r2))},
      {"mfcel r7", w(mfcel(r7))},
      {"mfceh r7", w(mfceh(r7))},
      {"mfcehl r1, r2", w(mfcehl(r1, r2))},
      {"mtcel r7", w(mtcel(r7))},
      {"mtceh r7", w(mtceh(r7))},
      {"mtcehl r1, r2", w(mtcehl(r1, r2))},
      {"mfsr r3, sr2", w(mfsr(r3, 2))},
      {"mtsr r3, sr0", w(mtsr(r3, 0))},
      {"t", w(t(Cond::al))},
      {"tal", w(t(Cond::al))},
      {"teq", w(t(Cond::eq))},
      {"mv r1, r2", w(mv(Cond::al, r1, r2))},
      {"mval r1, r2", w(mv(Cond::al, r1, r2))},
      {"mvcnz r1, r2", w(mv(Cond::cnz, r1, r2))},
      {"extsb r1, r2", w(extsb(r1, r2))},
      {"extsb.c r1, r2", w(extsb_c(r1, r2))},
      {"extsh r1, r2", w(extsh(r1, r2))},
      {"extsh.c r1, r2", w(extsh_c(r1, r2))},
      {"extzb r1, r2", w(extzb(r1, r2))},
      {"extzb.c r1, r2", w(extzb_c(r1, r2))},
      {"extzh r1, r2", w(extzh(r1, r2))},
      {"extzh.c r1, r2", w(extzh_c(r1, r2))},
      {"slli r1, r2, 31", w(slli(r1, r2, 31))},
      {"slli.c r1, r2, 1", w(slli_c(r1, r2, 1))},
      {"srli r1, r2, 4", w(srli(r1, r2, 4))},
      {"srli.c r1, r2, 4", w(srli_c(r1, r2, 4))},
      {"srai r1, r2, 4", w(srai(r1, r2, 4))},
      {"srai.c r1, r2, 4", w(srai_c(r1, r2, 4))},
      {"rori r1, r2, 4", w(rori(r1, r2, 4))},
      {"rori.c r1, r2, 4", w(rori_c(r1, r2, 4))},
      {"roli r1, r2, 4", w(roli(r1, r2, 4))},
      {"roli.c r1, r2, 4", w(roli_c(r1, r2, 4))},
      {"addi r1, -32768", w(addi(r1, 0x8000))},
      {"addi.c r1, 32767", w(addi_c(r1, 0x7FFF))},
      {"cmpi.c r1, -1", w(cmpi_c(r1, 0xFFFF))},
      {"andi r1, 0xffff", w(andi(r1, 0xFFFF))},
      {"andi.c r1, 0", w(andi_c(r1, 0))},
      {"ori r1, 0x8000", w(ori(r1, 0x8000))},
      {"ori.c r1, 1", w(ori_c(r1, 1))},
      {"ldi r4, 0x1234", w(ldi(r4, 0x1234))},
      {"addis r1, 0x8000", w(addis(r1, 0x8000))},
      {"addis.c r1, 1", w(addis_c(r1, 1))},
      {"cmpis.c r1, 0xffff", w(cmpis_c(r1, 0xFFFF))},
      {"andis r1, 2", w(andis(r1, 2))},
      {"andis.c r1, 2", w(andis_c(r1, 2))},
      {"oris r1, 3", w(oris(r1, 3))},
      {"oris.c r1, 3", w(oris_c(r1, 3))},
      {"ldis r1, 0x8000", w(ldis(r1, 0x8000))},
      {"addri r1, r2, -8192", w(addri(r1, r2, 0x2000))},
      {"addri.c r1, r2, 8191", w(addri_c(r1, r2, 0x1FFF))},
      {"andri r1, r2, 0x3fff", w(andri(r1, r2, 0x3FFF))},
      {"andri.c r1, r2, 5", w(andri_c(r1, r2, 5))},
      {"orri r1, r2, 5", w(orri(r1, r2, 5))},
      {"orri.c r1, r2, 5", w(orri_c(r1, r2, 5))},
      {"mtcr r1, cr3", w(mtcr(r1, 3))},
      {"mfcr r1, cr31", w(mfcr(r1, 31))},
      {"rte", w(rte())},
      {"j 0x1fffffe", w(j(0xFFFFFF))},
      {"jl 0x100", w(jl(0x80))},
      {"b 0x1000", w(b(Cond::al, 0))},
      {"bal 0x1000 - 0x80000", w(b(Cond::al, -0x40000))},
      {"beq 0x1000 + 0x7fffe", w(b(Cond::eq, 0x3FFFF))},
      {"bl 0x1008", w(bl(Cond::al, 4))},
      {"ball 0x1008", w(bl(Cond::al, 4))},
      {"bpl 0x1008", w(b(Cond::pl, 4))},
      {"ble 0x1008", w(b(Cond::le, 4))},
      {"blel 0x1008", w(bl(Cond::le, 4))},
      {"bleu 0x1008", w(b(Cond::leu, 4))},
      {"bcnzl 0x0ff0", w(bl(Cond::cnz, -8))},
      {"lw r5, [r6, -4]", w(lw(r5, r6, -4))},
      {"lw r5, [r6]", w(lw(r5, r6, 0))},
      {"lh r1, [r2, 16383]", w(lh(r1, r2, 16383))},
      {"lhu r1, [r2, -16384]", w(lhu(r1, r2, -16384))},
      {"lb r1, [r2, 1]", w(lb(r1, r2, 1))},
      {"sw r1, [r2, 4]", w(sw(r1, r2, 4))},
      {"sh r1, [r2, 2]", w(sh(r1, r2, 2))},
      {"lbu r1, [r2, 3]", w(lbu(r1, r2, 3))},
      {"sb r1, [r2, 3]", w(sb(r1, r2, 3))},
      {"sw r4, [r4, 8]+", w(load_store_pre(Access::sw, r4, r4, 8))},
      {"lw r4, [r4, 0]+", w(load_store_pre(Access::lw, r4, r4, 0))},
      {"lh r4, [r1, -2048]+", w(load_store_pre(Access::lh, r4, r1, -2048))},
      {"lbu r1, [r2]+, -1", w(load_store_post(Access::lbu, r1, r2, -1))},
      {"sb r1, [r2]+, 2047", w(load_store_post(Access::sb, r1, r2, 2047))},
      {"cache", w(cache())},

      {"nop!", h(nop16())},
      {"mlfh! r1, r17", h(mlfh16(r1, r17))},
      {"mhfl! r17, r2", h(mhfl16(r17, r2))},
      {"mv! r1, r2", h(mv16(r1, r2))},
      {"br! r4", h(br16(Cond::al, r4))},
      {"bral! r4", h(br16(Cond::al, r4))},
      {"brle! r4", h(br16(Cond::le, r4))},
      {"t!", h(t16(Cond::al))},
      {"tal!", h(t16(Cond::al))},
      {"tmi!", h(t16(Cond::mi))},
      {"sll! r1, r2", h(sll16(r1, r2))},
      {"addc! r1, r2", h(addc16(r1, r2))},
      {"srl! r1, r2", h(srl16(r1, r2))},
      {"sra! r1, r2", h(sra16(r1, r2))},
      {"brl! r3", h(brl16(Cond::al, r3))},
      {"brlal! r3", h(brl16(Cond::al, r3))},
      {"brleq! r3", h(brl16(Cond::eq, r3))},
      {"add! r1, r2", h(add16(r1, r2))},
      {"sub! r1, r2", h(sub16(r1, r2))},
      {"neg! r1, r2", h(neg16(r1, r2))},
      {"cmp! r1, r2", h(cmp16(r1, r2))},
      {"and! r1, r2", h(and16(r1, r2))},
      {"or! r1, r2", h(or16(r1, r2))},
      {"not! r1, r2", h(not16(r1, r2))},
      {"xor! r15, r14", h(xor16(r15, r14))},
      {"lw! r1, [r2]", h(lw16(r1, r2))},
      {"lh! r1, [r2]", h(lh16(r1, r2))},
      {"lbu! r1, [r2]", h(lbu16(r1, r2))},
      {"sw! r1, [r2]", h(sw16(r1, r2))},
      {"sh! r1, [r2]", h(sh16(r1, r2))},
      {"sb! r1, [r2]", h(sb16(r1, r2))},
      {"pop! r0, [r0]", h(pop16(r0, r0))},
      {"push! r20, [r1]", h(push16(r20, r1))},
      {"push! r31, [r7]", h(push16(r31, r7))},
      {"j! 0x1ffe", h(j16(0x7FF))},
      {"jl! 0x1020", h(jl16(0x10))},
      {"b! 0x1000", h(b16(Cond::al, 0))},
      {"bne! 0x1000 - 256", h(b16(Cond::ne, -128))},
      {"bal! 0x1000 + 254", h(b16(Cond::al, 127))},
      {"ldiu! r3, 0xff", h(ldiu16(r3, 0xFF))},
      {"addei! r1, 15", h(addei16(r1, 15))},
      {"subei! r1, 15", h(subei16(r1, 15))},
      {"slli! r1, 31", h(slli16(r1, 31))},
      {"srli! r1, 1", h(srli16(r1, 1))},
      {"bitclr! r1, 2", h(bitclr16(r1, 2))},
      {"bitset! r1, 2", h(bitset16(r1, 2))},
      {"bittst! r1, 2", h(bittst16(r1, 2))},
      {"bittgl! r1, 2", h(bittgl16(r1, 2))},
      {"lwp! r3, 20", h(lwp16(r3, 5))},
      {"lwp! r3, 124", h(lwp16(r3, 31))},
      {"lhp! r3, 62", h(lhp16(r3, 31))},
      {"lbup! r3, 31", h(lbup16(r3, 31))},
      {"swp! r3, 4", h(swp16(r3, 1))},
      {"shp! r3, 2", h(shp16(r3, 1))},
      {"sbp! r3, 1", h(sbp16(r3, 1))},
  };
  // A fresh source for each form keeps it at kBase, where the branch targets above were worked
  // out. The comment added to the line must not change the bytes.
  for (const Form& form : forms)
    EXPECT_EQ(assemble(std::string("    ") + form.text + "  # one form\n"), form.bytes)
        << form.text;
}

// ---------------------------------------------------------------------------
// The language around the instructions.

TEST(TextAssemblerTest, LiLoadsShortKnownConstantsWithLdiAndTheRestInTwoWords) {
  // The size of li is settled when its line is read. SMALL is known by then and fits ldi's signed
  // 16 bits, so one word will do. 0x8000 is known but above 32767, and LATER and here are not yet
  // known, so these take ldis and ori even though LATER turns out to be 7. Shrinking them
  // afterwards would move the labels behind them.
  const std::string source = R"(
    .equ SMALL, -5
    li r1, SMALL
    li r2, 0x12345678
    li r3, 0x8000
    li r4, LATER
    li r5, here
here:
    .equ LATER, 7
)";
  // -5 becomes the field 0xFFFB. The first li takes 4 bytes and the other four take 8 each, so
  // `here` is at 0x1000 + 4 + 32 = 0x1024, and ori carries that whole value because its upper half
  // is 0.
  EXPECT_EQ(assemble(source),
            join({le32(ldi(r1, 0xFFFB)), le32(ldis(r2, 0x1234)), le32(ori(r2, 0x5678)),
                  le32(ldis(r3, 0)), le32(ori(r3, 0x8000)), le32(ldis(r4, 0)), le32(ori(r4, 7)),
                  le32(ldis(r5, 0)), le32(ori(r5, 0x1024))}));
}

TEST(TextAssemblerTest, SixteenBitInstructionsShareWordsAndWordsComeAfterANopPad) {
  // The first two halves share the word at 0x1000. The third, at 0x1004, is followed by a 32-bit
  // instruction and gets a nop! at 0x1006, so `target` names 0x1008. The lone .half before .word
  // is padded in the same way.
  const std::string source = R"(
    mv! r1, r2
    add! r1, r2
    mv! r3, r4
target:
    ldi r1, 1
    .tpair mv! r1, r2 || ldiu! r3, 7
    .tpair b! target || bne! back
back:
    .half 0xffff
    .word target
)";
  // Both branches of a .tpair count from the address of the pair, not from their own half. The
  // second pair is at 0x1010: `target` at 0x1008 is -4 halfwords away and `back` at 0x1014 is 2.
  EXPECT_EQ(assemble(source),
            join({le32(pair16(mv16(r1, r2), add16(r1, r2))), le16(mv16(r3, r4)), le16(nop16()),
                  le32(ldi(r1, 1)), le32(cond_pair(mv16(r1, r2), ldiu16(r3, 7))),
                  le32(cond_pair(b16(Cond::al, -4), b16(Cond::ne, 2))), le16(0xFFFF), le16(nop16()),
                  le32(0x1008)}));
}

TEST(TextAssemblerTest, ExpressionsDataAndDirectives) {
  // Operators bind as in C: 1 << 4 | 1 is 17, 0xf0 >> 4 & 3 is 15 & 3 = 3, and 10 - 2 - 3 groups
  // from the left to 5. Division rounds toward zero, so -7 / 2 is -3, the byte 0xFD. A # inside
  // quotes is a character, and the same sign after the string starts a comment.
  const std::string source = R"(
    .equ A, 2 + 3 * 4          # 14
    .equ B, (2 + 3) * 4        # 20
    .byte A, B, -1, 0xff, 0b101, 'a', '\n', '\x41', '\'', '#'
    .byte 1 << 4 | 1, 0xf0 >> 4 & 3, ~0 & 0x7f, -(3), 7 / 2, -7 / 2, 10 - 2 - 3
    .ascii "ab\"c"  # a quote, then a comment
    .asciz "d", "e"
    .space 3, 0x55
    .align 4
start:
    .half -1, 0x1234
    .word -0x80000000, 0xffffffff, start, end - start
    .org 0x1030
end:
)";
  // .ascii adds no zero byte, .asciz adds one after each string. The bytes before .align number 10
  // + 7 + 4 + 4 + 3 = 28, so `start` is already aligned at 0x101C and no filling appears. Two
  // halves and four words later the address is 0x1030, so .org adds nothing either and end - start
  // is 0x14.
  EXPECT_EQ(assemble(source), join({{14, 20, 0xFF, 0xFF, 5, 'a', '\n', 'A', '\'', '#'},
                                    {0x11, 3, 0x7F, 0xFD, 3, 0xFD, 5},
                                    {'a', 'b', '"', 'c', 'd', 0, 'e', 0},
                                    {0x55, 0x55, 0x55},
                                    le16(0xFFFF),
                                    le16(0x1234),
                                    le32(0x80000000),
                                    le32(0xFFFFFFFF),
                                    le32(0x101C),
                                    le32(0x14)}));
}

TEST(TextAssemblerTest, ForwardLabelsResolveAndLabelsNameWhatFollowsThePad) {
  // `entry` shares its line with a 32-bit instruction that needs a pad, so it must name
  // 0x9F000004, where the instruction lies, and not 0x9F000002, where the pad lies. `later` has
  // nothing after it and still gets the end address, 0x9F000014.
  auto assembled = assemble_text(R"(
    mv! r1, r2
entry: ldi r1, 1
    b entry
    bl later
    j later
later:
)",
                                 "t.s", 0x9F000000);
  // ASSERT, because the lines below use the result and would have nothing to read after a failure.
  ASSERT_TRUE(assembled) << diagnostics_text(assembled.error());
  // From 0x9F000008 back to `entry` is -4 bytes, the field -2. From 0x9F00000C on to `later` is 8
  // bytes, the field 4. The jump keeps the low 25 bits of the address and halves them.
  EXPECT_EQ(assembled->image,
            join({le16(mv16(r1, r2)), le16(nop16()), le32(ldi(r1, 1)), le32(b(Cond::al, -2)),
                  le32(bl(Cond::al, 4)), le32(j((0x9F000014 & 0x1FFFFFF) >> 1))}));
  // The number of labels is checked first because the lines below index into the list.
  ASSERT_EQ(assembled->labels.size(), 2u);
  EXPECT_EQ(assembled->labels[0].name, "entry");
  EXPECT_EQ(assembled->labels[0].address, 0x9F000004u);
  EXPECT_EQ(assembled->labels[1].address, 0x9F000014u);
}

TEST(TextAssemblerTest, ListingAndSymbolsFormats) {
  // Puts two labels on one address, a line that makes 8 bytes, one that makes 2, one that makes
  // none and one that makes 10, to cover the row shapes of the listing.
  auto assembled = assemble_text(
      "zeta:\nalpha: li r1, 0x12345678  # load\n    mv! r1, r2\n    .equ K, 1\n"
      "    .ascii \"0123456789\"\n",
      "t.s", 0x9F000000);
  ASSERT_TRUE(assembled) << diagnostics_text(assembled.error());
  // A row holds up to 8 bytes. The ten characters go on in a second row with its own address,
  // 0x9f00000a + 8 = 0x9f000012, and no source text. Lines without bytes keep the column blank so
  // that the source stays aligned.
  EXPECT_EQ(assembled->listing,
            "9f000000                           zeta:\n"
            "9f000000  68 a4 38 94 f0 ac 35 84  alpha: li r1, 0x12345678  # load\n"
            "9f000008  23 01                        mv! r1, r2\n"
            "9f00000a                               .equ K, 1\n"
            "9f00000a  30 31 32 33 34 35 36 37      .ascii \"0123456789\"\n"
            "9f000012  38 39\n");
  // Symbols come out by name, so alpha is before zeta although zeta is defined first. The constant
  // K is left out: labels are written, .equ values are not.
  EXPECT_EQ(symbols_text(*assembled),
            ".equ alpha, 0x9f000000\n"
            ".equ zeta, 0x9f000000\n");
}

TEST(TextAssemblerTest, IncludeAndIncbinAreRelativeToTheirFile) {
  discimage::TemporaryDirectory dir;
  // The two levels of folders tell the two possible starting points apart: "data/blob" exists
  // below lib, where defs.s is, but not below the folder of main.s.
  fs::create_directories(dir.path() / "lib" / "data");
  ASSERT_TRUE(discimage::write_file(
      dir.path() / "main.s", std::string_view("  .include \"lib/defs.s\"\n  ldi r1, VALUE\n")));
  ASSERT_TRUE(discimage::write_file(dir.path() / "lib" / "defs.s",
                                    std::string_view(".equ VALUE, 9\n  .incbin \"data/blob\"\n")));
  const Bytes blob = {1, 2, 3, 4};
  ASSERT_TRUE(discimage::write_file(dir.path() / "lib" / "data" / "blob", blob));
  auto assembled = assemble_file(dir.path() / "main.s", kBase);
  ASSERT_TRUE(assembled) << diagnostics_text(assembled.error());
  // The included bytes stand where the .include line is, before the ldi. Four of them keep the
  // next address a multiple of 4, so no pad gets in between. VALUE stays known after the included
  // file ends.
  EXPECT_EQ(assembled->image, join({blob, le32(ldi(r1, 9))}));
}

// A build's generated files (a disc's symbols) live apart from the source:
// include folders are searched after the including file's own, in order.
TEST(TextAssemblerTest, IncludeFoldersAreSearchedAfterTheFilesOwn) {
  discimage::TemporaryDirectory dir;
  // Both names exist twice with different values, so the sum shows which copies were read: defs.s
  // in src and first, more.s in first and second.
  for (const char* folder : {"src", "first", "second"})
    fs::create_directories(dir.path() / folder);
  ASSERT_TRUE(
      discimage::write_file(dir.path() / "src" / "main.s",
                            std::string_view("  .include \"defs.s\"\n  .include \"more.s\"\n"
                                             "  ldi r1, VALUE + MORE\n")));
  ASSERT_TRUE(
      discimage::write_file(dir.path() / "src" / "defs.s", std::string_view(".equ VALUE, 1\n")));
  ASSERT_TRUE(discimage::write_file(dir.path() / "first" / "defs.s",
                                    std::string_view(".equ VALUE, 100\n")));
  ASSERT_TRUE(
      discimage::write_file(dir.path() / "second" / "more.s", std::string_view(".equ MORE, 20\n")));
  ASSERT_TRUE(
      discimage::write_file(dir.path() / "first" / "more.s", std::string_view(".equ MORE, 10\n")));
  auto assembled = assemble_file(dir.path() / "src" / "main.s", kBase,
                                 {dir.path() / "first", dir.path() / "second"});
  ASSERT_TRUE(assembled) << diagnostics_text(assembled.error());
  // 1 from src and 10 from first. Searching the given folders before the file's own would give 100
  // + 10 = 110, and taking them in reverse order would give 1 + 20 = 21.
  EXPECT_EQ(assembled->image, le32(ldi(r1, 11)));
  // Without the folders the file is not found where it is included.
  auto missing = assemble_file(dir.path() / "src" / "main.s", kBase);
  ASSERT_FALSE(missing);
  // Looks for a part of the text because the full message starts with the temporary folder's path,
  // which differs between runs.
  EXPECT_NE(diagnostics_text(missing.error()).find("main.s:2:12: cannot read"), std::string::npos)
      << diagnostics_text(missing.error());
}

// ---------------------------------------------------------------------------
// Mistakes: every one of a source, at its line and column.

struct BadSource {
  // Assembled as it stands at kBase under the name t.s, so columns count from 1 with the
  // indentation included.
  const char* source;
  // The whole output of diagnostics_text, in source order. One message too many fails as surely as
  // one too few.
  const char* messages;
};

TEST(TextAssemblerTest, EveryMistakeIsReportedAtItsLineAndColumn) {
  // In the branch case `far` is at 0x1000 + 4 + 0x80000 = 0x81004, which is 524292 bytes from the
  // first b. `next` follows 2 + 256 bytes and a 2-byte pad, at 0x81108, so b! misses it by 260
  // bytes, not 258. In the .org case the refused move leaves the address at 0x2000 and the byte
  // makes it 0x2001. The three lines after it report the same odd address, so a misaligned line
  // does not move it.
  const BadSource cases[] = {
      {"  foo r1\n  ADD r1, r2, r3\n",
       "t.s:1:3: unknown mnemonic \"foo\"\n"
       "t.s:2:3: unknown mnemonic \"ADD\"\n"},
      {"  add r1, r2, r32\n  mv x, r1\n  mv! r1, r16\n  lw! r1, [r16]\n  push! r1, [r8]\n"
       "  mlfh! r1, r2\n",
       "t.s:1:15: bad register \"r32\"\n"
       "t.s:2:6: bad register \"x\"\n"
       "t.s:3:11: register out of range: r16 is not one of r0-r15\n"
       "t.s:4:12: register out of range: r16 is not one of r0-r15\n"
       "t.s:5:14: register out of range: r8 is not one of r0-r7\n"
       "t.s:6:13: register out of range: r2 is not one of r16-r31\n"},
      {"  ldi r1, 70000\n  andi r1, -1\n  .half -32769\n  slli r1, r2, 32\n"
       "  lwp! r1, 6\n  lw r1, [r2, 16384]\n  li r1, 0x100000000\n  .byte 256\n",
       "t.s:1:11: value out of range: 70000 is not in -32768..32767\n"
       "t.s:2:12: value out of range: -1 is not in 0..65535\n"
       "t.s:3:9: value out of range: -32769 is not in -32768..65535\n"
       "t.s:4:16: value out of range: 32 is not in 0..31\n"
       "t.s:5:12: misaligned offset: 6 is not a multiple of 4\n"
       "t.s:6:15: value out of range: 16384 is not in -16384..16383\n"
       "t.s:7:10: value out of range: 4294967296 is not in -2147483648..4294967295\n"
       "t.s:8:9: value out of range: 256 is not in -128..255\n"},
      {"  b nowhere\n  .word 1 + missing\n",
       "t.s:1:5: undefined label \"nowhere\"\n"
       "t.s:2:13: undefined label \"missing\"\n"},
      {"  b far\n  .space 0x80000\nfar: b! next\n  .space 256\nnext: j 0x2000000\n"
       "  jl! 0x80ffe\n  beq next + 1\n  j -2\n",
       "t.s:1:5: branch too far: the target is 524292 bytes away, not in -524288..524286\n"
       "t.s:3:9: branch too far: the target is 260 bytes away, not in -256..254\n"
       "t.s:5:9: branch too far: 0x02000000 is outside the 32 MiB region of 0x00081108\n"
       "t.s:6:7: branch too far: 0x00080ffe is outside the 4 KiB page of 0x0008110c\n"
       "t.s:7:7: odd branch target 528649\n"
       "t.s:8:5: branch too far: -2 is not an address\n"},
      {"  .org 0x2000\n  .org 0x1000\n  .byte 1\n  nop\n  add! r1, r2\n  .half 1\n",
       "t.s:2:8: .org moves backwards: 0x00001000 lies behind 0x00002000\n"
       "t.s:4:3: misaligned: 0x00002001 is odd\n"
       "t.s:5:3: misaligned: 0x00002001 is odd\n"
       "t.s:6:3: misaligned: 0x00002001 is odd\n"},
      {"x: nop\nx: nop\n  .equ x, 1\nr3: nop\n",
       "t.s:2:1: symbol defined twice: \"x\", first at t.s:1\n"
       "t.s:3:8: symbol defined twice: \"x\", first at t.s:1\n"
       "t.s:4:1: \"r3\" cannot be a symbol\n"},
      {"  .space N\n  .equ N, 4\n  .align 3\n  .org L\nL: nop\n",
       "t.s:1:10: value not known here: \"N\"\n"
       "t.s:3:10: bad alignment: 3 is not a power of two in 1..4096\n"
       "t.s:4:8: value not known here: \"L\"\n"},
      {"  .word 1 / 0\n  .word 1 << 64\n  .word (1\n  .byte 'ab'\n  .ascii \"open\n",
       "t.s:1:11: division by zero\n"
       "t.s:2:11: bad shift count: 64 (0..63)\n"
       "t.s:3:9: unclosed \"(\"\n"
       "t.s:4:9: a character literal holds one character\n"
       "t.s:5:10: unfinished string\n"},
      {"  add r1, r2\n  nop r1\n  .tpair mv! r1, r2\n  .tpair add r1, r2, r3 || nop!\n"
       "  ldi r1, r2\n  nop ; no comment\n  .bogus 1\n",
       "t.s:1:3: add takes 3 operands, not 2\n"
       "t.s:2:3: nop takes no operands, not 1\n"
       "t.s:3:10: .tpair takes two 16-bit instructions: .tpair A || B\n"
       "t.s:4:10: unknown mnemonic \"add\" for a 16-bit instruction\n"
       "t.s:5:11: expected a value, not the register r2\n"
       "t.s:6:7: unexpected character ';'\n"
       "t.s:7:3: unknown directive \".bogus\"\n"},
  };
  for (const BadSource& c : cases) {
    auto assembled = assemble_text(c.source, "t.s", kBase);
    // The error list may be read only when assembling failed, so a source that is wrongly accepted
    // must end the test here.
    ASSERT_FALSE(assembled) << c.source;
    EXPECT_EQ(diagnostics_text(assembled.error()), c.messages) << c.source;
  }
}

TEST(TextAssemblerTest, IncludeLoopsAndMissingFilesAreMistakesOfTheIncludingLine) {
  discimage::TemporaryDirectory dir;
  ASSERT_TRUE(discimage::write_file(dir.path() / "a.s", std::string_view("  .include \"b.s\"\n")));
  ASSERT_TRUE(
      discimage::write_file(dir.path() / "b.s", std::string_view("\n  .include \"a.s\"\n")));
  // The missing .incbin comes before the loop, and both are expected: a file that cannot be read
  // does not end the reading of the source that names it.
  ASSERT_TRUE(discimage::write_file(
      dir.path() / "c.s", std::string_view("  .incbin \"none.bin\"\n  .include \"c.s\"\n")));
  const std::string a = (dir.path() / "a.s").string();
  const std::string folder = dir.path().string();
  auto looped = assemble_file(dir.path() / "a.s", kBase);
  ASSERT_FALSE(looped);
  // File names in messages carry the folder of the file given to assemble_file, so the expected
  // text is put together from the temporary path.
  EXPECT_EQ(diagnostics_text(looped.error()),
            folder + "/b.s:2:12: .include loop: \"" + folder + "/a.s\" is already being read\n");
  auto missing = assemble_file(dir.path() / "c.s", kBase);
  ASSERT_FALSE(missing);
  EXPECT_EQ(diagnostics_text(missing.error()), folder + "/c.s:1:11: cannot read \"" + folder +
                                                   "/none.bin\": No such file or directory\n" +
                                                   folder + "/c.s:2:12: .include loop: \"" +
                                                   folder + "/c.s\" is already being read\n");
}

// ---------------------------------------------------------------------------
// The command line and the outputs.

ParsedArguments parse(std::vector<std::string> words) {
  // Puts the program's name in front, where a real command line has it. It has to be done before
  // the pointers are collected, because an insert can move the strings they point to.
  words.insert(words.begin(), "quillon-as");
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, which must therefore stay unchanged until
  // parse_arguments has returned.
  for (std::string& word : words)
    argv.push_back(word.data());
  return parse_arguments(static_cast<int>(argv.size()), argv.data());
}

TEST(QuillonAsOptions, ParsesTheCommandLine) {
  // Uses each option that takes a value, with the source first; the second command line puts the
  // source last, so its place does not matter.
  const ParsedArguments full =
      parse({"a.s", "-o", "a.bin", "--base", "0x80000000", "--pad", "1M", "-l", "a.lst",
             "--symbols", "a.sym", "-I", "inc", "-I", "gen"});
  ASSERT_EQ(full.command, Command::assemble) << full.error;
  EXPECT_EQ(full.request.source, "a.s");
  EXPECT_EQ(full.request.output, "a.bin");
  EXPECT_EQ(full.request.base, 0x80000000u);
  EXPECT_EQ(full.request.pad, 0x100000u);
  EXPECT_EQ(full.request.listing, "a.lst");
  EXPECT_EQ(full.request.symbols, "a.sym");
  // A repeated -I adds a folder instead of replacing the one before. The order is kept, since it
  // is the order in which includes are searched.
  EXPECT_EQ(full.request.include_dirs, (std::vector<fs::path>{"inc", "gen"}));
  const ParsedArguments plain = parse({"-o", "a.bin", "a.s"});
  ASSERT_EQ(plain.command, Command::assemble) << plain.error;
  EXPECT_EQ(plain.request.base, kDefaultBase);
  // Without --pad the value is absent rather than 0, so an image can be told to keep its own size.
  EXPECT_FALSE(plain.request.pad);
  EXPECT_EQ(parse({"--help"}).command, Command::help);
  EXPECT_EQ(parse({"--version"}).command, Command::version);
  EXPECT_EQ(version_text(), "quillon-as 0.1.0\n");

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // No arguments at all is a usage error with an empty text, for which the program prints its
  // usage instead of a message. Limits are tried one step beyond: 0x100000000 no longer fits 32
  // bits, and 65M is over the 64M allowed. Output names are compared as files, not as spellings,
  // so ./x clashes with x.
  const Case cases[] = {
      {{}, ""},
      {{"-o", "a.bin"}, "the source file is missing"},
      {{"a.s"}, "the image's name is missing: -o IMAGE"},
      {{"a.s", "b.s", "-o", "a.bin"}, "one source file is all it takes, not 'b.s'"},
      {{"a.s", "-o"}, "option '-o' needs a value"},
      {{"a.s", "-o", "x", "--bogus"}, "unknown or ambiguous option '--bogus'"},
      {{"a.s", "-o", "x", "--base", "0x100000000"},
       "bad base '0x100000000': a number up to 0xffffffff"},
      {{"a.s", "-o", "x", "--pad", "65M"},
       "bad --pad '65M': a size up to 64M, as 1048576, 0x100000, 1024K or 1M"},
      {{"a.s", "-o", "a.s"}, "-o a.s would overwrite the source"},
      {{"a.s", "-o", "x", "-l", "./x"}, "-l ./x is also the file of -o"},
  };
  for (const Case& c : cases) {
    const ParsedArguments parsed = parse(c.args);
    EXPECT_EQ(parsed.command, Command::usage_error) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(QuillonAsOptions, SizesTakeAnyNumberLiteralAndKOrM) {
  // K stands for 1024 and M for 1024 * 1024, so 1M, 1024K and 0x100000 are the same size.
  EXPECT_EQ(parse_number("1M", true, kMaxImageBytes), 0x100000u);
  EXPECT_EQ(parse_number("1024K", true, kMaxImageBytes), 0x100000u);
  EXPECT_EQ(parse_number("0x100000", true, kMaxImageBytes), 0x100000u);
  EXPECT_EQ(parse_number("0b1000", true, kMaxImageBytes), 8u);
  // The limit itself is allowed.
  EXPECT_EQ(parse_number("64M", true, kMaxImageBytes), kMaxImageBytes);
  // The second argument says whether a K or M suffix may follow. Without it "1M" is not a number,
  // which is how an address such as --base can refuse it.
  EXPECT_FALSE(parse_number("1M", false, 0xFFFFFFFF));
  // Nothing is returned for an empty text, a prefix without digits or a character left over after
  // the number.
  EXPECT_FALSE(parse_number("", true, kMaxImageBytes));
  EXPECT_FALSE(parse_number("0x", true, kMaxImageBytes));
  EXPECT_FALSE(parse_number("12a", true, kMaxImageBytes));
  // Too large even for 64 bits, so the overflow has to be noticed while the digits are read; a
  // wrapped value could fall below the limit.
  EXPECT_FALSE(parse_number("99999999999999999999999", false, 0xFFFFFFFF));
}

TEST(QuillonAsRun, WritesTheImagePaddedWithListingAndSymbols) {
  discimage::TemporaryDirectory dir;
  ASSERT_TRUE(discimage::write_file(dir.path() / "a.s", std::string_view("start: ldi r1, 1\n")));
  // The base is left at its default, which is why the listing and the symbols below show
  // 0x9f000000.
  Request request;
  request.source = dir.path() / "a.s";
  request.output = dir.path() / "a.bin";
  request.pad = 16;
  request.listing = dir.path() / "a.lst";
  request.symbols = dir.path() / "a.sym";
  ASSERT_TRUE(run(request));
  const std::string image = read_text(request.output);
  // 4 bytes of code and 12 zeros make up the 16 of the pad. Bytes(12, 0) needs its round brackets:
  // in braces it would be the two bytes 12 and 0.
  EXPECT_EQ(Bytes(image.begin(), image.end()), join({le32(ldi(r1, 1)), Bytes(12, 0)}));
  // The listing shows the 4 assembled bytes and leaves out the padding.
  EXPECT_EQ(read_text(request.listing), "9f000000  02 80 38 84              start: ldi r1, 1\n");
  EXPECT_EQ(read_text(request.symbols), ".equ start, 0x9f000000\n");
}

TEST(QuillonAsRun, WritesNothingOnAMistake) {
  discimage::TemporaryDirectory dir;
  ASSERT_TRUE(discimage::write_file(dir.path() / "bad.s",
                                    std::string_view("  ldi r1, 1\n  bogus\n  ldi r1, 1 +\n")));
  ASSERT_TRUE(discimage::write_file(dir.path() / "big.s", std::string_view("  .space 17\n")));
  Request request;
  request.source = dir.path() / "bad.s";
  request.output = dir.path() / "out";
  request.listing = dir.path() / "out.lst";
  request.symbols = dir.path() / "out.sym";
  auto failed = run(request);
  ASSERT_FALSE(failed);
  const std::string bad = request.source.string();
  // Each mistake is a string of its own without a newline. Messages about a source line begin with
  // the file's name, while those about the whole run, below, begin with the program's name.
  EXPECT_EQ(failed.error(), (std::vector<std::string>{bad + ":2:3: unknown mnemonic \"bogus\"",
                                                      bad + ":3:14: missing value"}));
  request.source = dir.path() / "big.s";
  // 17 bytes against a pad of 16: the source assembles without a mistake and fails on its size
  // alone. The output names set above stay in place, so this run could write files too.
  request.pad = 16;
  failed = run(request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::vector<std::string>{
                                "quillon-as: image larger than --pad: 17 bytes, more than 16"});
  // An unreadable main source has no including line to blame, so the message has no line or
  // column.
  request.source = dir.path() / "none.s";
  failed = run(request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::vector<std::string>{"quillon-as: " + request.source.string() +
                                                     ": cannot read the source: No such file or "
                                                     "directory"});
  // After three failed runs the folder must hold just the two sources. An image, a listing, a
  // symbols file or a leftover temporary file would show up here.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  // A directory is read in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"bad.s", "big.s"}));
}

using Outcome = testing_tools::ProgramOutcome;

// Starts the built program, whose path the macro QUILLON_AS_PATH must give at compile time, so the
// tests below see its real exit status and both output streams.
Outcome run_program(const std::vector<std::string>& args, const fs::path& dir) {
  return testing_tools::run_program(QUILLON_AS_PATH, args, dir);
}

TEST(QuillonAsProgram, ExitStatusAndMessages) {
  discimage::TemporaryDirectory dir;
  const std::string good = (dir.path() / "good.s").string();
  const std::string bad = (dir.path() / "bad.s").string();
  const std::string image = (dir.path() / "out" / "image.bin").string();
  // The programs run with this folder, apart from the sources, which is why sources and image are
  // passed with their full paths.
  fs::create_directories(dir.path() / "out");
  ASSERT_TRUE(discimage::write_file(good, std::string_view("  ldi r1, 1\n")));
  ASSERT_TRUE(discimage::write_file(bad, std::string_view("  ldi r1\n  bogus\n")));
  // Follows a message about the command line. Mistakes in a source come without it, as the options
  // were right.
  const std::string kTry = "\nTry 'quillon-as --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    // 0 for success, 1 for mistakes in the source, 2 for a wrong command line.
    int status;
    std::string out;  // "Usage:" for the usage text
    std::string err;
  };
  // The usage text goes to standard output when it is asked for and to standard error when
  // arguments are missing. A bad --base ends the run with status 2 although the source is good.
  // The case that succeeds is last, and the size check after the loop depends on the image it
  // writes.
  const Case cases[] = {
      {{"--help"}, 0, "Usage:", ""},
      {{"--version"}, 0, "quillon-as 0.1.0\n", ""},
      {{}, 2, "", "Usage:"},
      {{good, "-o", image, "--pad", "2K", "--base", "nope"},
       2,
       "",
       "quillon-as: bad base 'nope': a number up to 0xffffffff" + kTry},
      {{bad, "-o", image},
       1,
       "",
       bad + ":1:3: ldi takes 2 operands, not 1\n" + bad + ":2:3: unknown mnemonic \"bogus\"\n"},
      {{good, "-o", image, "--pad", "2K"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_program(c.args, dir.path() / "out");
    EXPECT_EQ(outcome.status, c.status) << c.err;
    // "Usage:" is a marker, not the expected text: just the start of the output is compared, so
    // the list of options can change without breaking this test.
    if (c.out == "Usage:") {
      EXPECT_TRUE(outcome.out.starts_with("Usage: quillon-as")) << outcome.out;
    } else {
      EXPECT_EQ(outcome.out, c.out);
    }
    if (c.err == "Usage:") {
      EXPECT_TRUE(outcome.err.starts_with("Usage: quillon-as")) << outcome.err;
    } else {
      EXPECT_EQ(outcome.err, c.err);
    }
  }
  // The one instruction takes 4 bytes, and --pad 2K fills the image up to 2 * 1024.
  EXPECT_EQ(fs::file_size(image), 2048u);
}

}  // namespace
}  // namespace quillon::as
