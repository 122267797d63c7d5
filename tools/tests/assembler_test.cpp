/*
 * Checks the assembler at two levels: the free functions that encode single instructions, and
 * Program, which lays out code and data and resolves labels. Most Program tests build a small
 * program, finish it and compare words of the image with encodings from the free functions, so the
 * fixed numbers in the first test are what ties those encodings to real bit patterns. Other tests
 * compare plain bytes, label addresses or the exact text of an error. Many expected values depend
 * on the base address, usually 0x1000, and on the size of each item before them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "score7_asm.hpp"

namespace quillon::score7 {
namespace {

// Reads a little-endian word. The top byte is widened first, because shifting a value of 0x80 or
// more left by 24 as an int would reach the sign bit. The offset is not checked, so tests assert
// the size of the image first.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (std::uint32_t{bytes[offset + 3]} << 24);
}

// A failed build is recorded as a test failure and gives an empty vector. Since EXPECT does not
// stop the caller, the caller must assert the size before it reads words.
std::vector<std::uint8_t> assemble(const std::function<void(Program&)>& build,
                                   std::uint32_t base = 0x1000) {
  Program p(base);
  build(p);
  Image image = p.finish();
  EXPECT_TRUE(image) << image.error().message;
  return image ? *image : std::vector<std::uint8_t>{};
}

struct EncodingCase {
  const char* name;
  std::uint32_t encoded;
  std::uint32_t expected;
};

// The rows without value32 show how bits 31 and 15 mark the form of a word: both are set in a
// 32-bit instruction such as 0x80228C11, both are clear in the plain pair 0x00000123, and only bit
// 31 is set in the conditional pair 0xD3070123. The first instruction of a pair sits in the low
// half. The rows with value32 compare the instruction without these marks.
TEST(AssemblerTest, EncodesInstructionsAsTheProcessorDecodesThem) {
  const EncodingCase cases[] = {
      {"add.c r1, r2, r3", add_c(r1, r2, r3), 0x80228C11},
      {"ldi r4, 0x1234", ldi(r4, 0x1234), 0x8498A468},
      {"lw r5, [r6, -4]", lw(r5, r6, -4), 0xC0A6FFFC},
      {"beq -2 halfwords", b(Cond::eq, -2), 0x93FF93FC},
      {"mv! r1, r2 then nop!", pair16(mv16(r1, r2), nop16()), 0x00000123},
      {"conditional pair", cond_pair(mv16(r1, r2), ldiu16(r3, 7)), 0xD3070123},
      {"push! r20, [r1]", push16(r20, r1), 0x249E},
      {"pop! r0, [r0]", pop16(r0, r0), 0x200A},
      {"subei! r1, 15", subei16(r1, 15), 0x61F8},
      {"jl! field 0x10", jl16(0x10), 0x3021},
      {"bne! -1 halfword", b16(Cond::ne, -1), 0x45FF},
      {"lwp! r3, field 5", lwp16(r3, 5), 0x7328},
      {"mlfh! r1, r17", mlfh16(r1, r17), 0x0111},
      {"brl{al}! r3", brl16(Cond::al, r3), 0x0F3C},
      {"cmpteq.c r1, r2", value32(cmp_c(r1, r2, Tcs::teq)), 0x00008819},
      {"mfcehl r1, r2", value32(mfcehl(r1, r2)), 0x00110C48},
      {"mtcr r1, cr3", value32(mtcr(r1, 3)), 0x0C118000},
      {"rte", value32(rte()), 0x0C000084},
      {"jl disp24 0x80", value32(jl(0x80)), 0x04000101},
      {"sw r4, [r4, 8]+", value32(load_store_pre(Access::sw, r4, r4, 8)), 0x06420044},
      {"lbu r1, [r2]+, -1", value32(load_store_post(Access::lbu, r1, r2, -1)), 0x0E117FFE},
      {"ldis r1, 0x8000", value32(ldis(r1, 0x8000)), 0x0A1D0000},
      {"addri r1, r2, -1", value32(addri(r1, r2, 0x3FFF)), 0x10117FFE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encoded, c.expected) << c.name;
  }
}

// An instruction value has 30 bits, and its word form adds the two marks at bits 31 and 15. The
// first two values are the ends of that range, so a bit lost or moved on the way would show.
TEST(AssemblerTest, WordAndValueConvertBothWays) {
  for (const std::uint32_t v : {0u, 0x3FFFFFFFu, 0x00110C11u, 0x20537FFCu}) {
    EXPECT_EQ(value32(word32(v)), v);
    EXPECT_EQ(word32(v) & 0x80008000u, 0x80008000u);
  }
}

TEST(AssemblerTest, ResolvesLabelsBackwardAndForward) {
  const auto bytes = assemble([](Program& p) {
    p.label("start");          // 0x1000
    p.nop();                   // 0x1000
    p.beq("start");            // 0x1004: -4 bytes
    p.bl(Cond::al, "end");     // 0x1008: +12 bytes
    p.jl("start");             // 0x100C
    p.b16(Cond::ne, "start");  // 0x1010: -16 bytes
    p.j16("end");              // 0x1012
    p.label("end");            // 0x1014
    p.word_address("end");
  });
  // Four 32-bit instructions, one pair and one address word make 6 words, or 0x18 bytes.
  ASSERT_EQ(bytes.size(), 0x18u);
  // Branch distances count halfwords from the branch itself: 0x1000 - 0x1004 is -4 bytes, so -2.
  // In the same way 0x1014 - 0x1008 gives 6, and 0x1000 - 0x1010 gives -8.
  EXPECT_EQ(word_at(bytes, 0x4), b(Cond::eq, -2));
  EXPECT_EQ(word_at(bytes, 0x8), bl(Cond::al, 6));
  // Jumps hold an address divided by 2, not a distance. The 32-bit form takes 0x1000 >> 1, while
  // the 16-bit form holds only the low part of 0x1014, hence 0x14 below.
  EXPECT_EQ(word_at(bytes, 0xC), jl(0x1000 >> 1));
  EXPECT_EQ(word_at(bytes, 0x10), pair16(b16(Cond::ne, -8), j16(0x14 >> 1)));
  EXPECT_EQ(word_at(bytes, 0x14), 0x1014u);
}

// A label waits for the next item and takes its address after alignment. The byte at 0x1000 pushes
// the word to 0x1004; mv! at 0x1008 is completed by a nop!, so add lands on 0x100C; the byte at
// 0x1010 leaves the next label at 0x1011, because align counts as an item of its own.
TEST(AssemblerTest, LabelsTakeTheAddressOfTheFollowingItem) {
  Program p(0x1000);
  p.byte(1);
  p.label("word");  // aligned with the word that follows
  p.word(5);
  p.mv16(r1, r2);
  p.label("code");  // past the nop! that completes the pair
  p.add(r1, r2, r3);
  p.byte(2);
  p.label("before padding");  // an explicit align starts after the label
  p.align(4);
  p.word_address("end");
  p.label("end");
  EXPECT_EQ(p.address_of("word"), 0x1004u);
  EXPECT_EQ(p.address_of("code"), 0x100Cu);
  EXPECT_EQ(p.address_of("before padding"), 0x1011u);
  // The label has no address while it is the last thing in the program; finish then settles it at
  // the end, 0x1018, as the last check shows.
  EXPECT_FALSE(p.address_of("end")) << "nothing follows it yet";
  const Image image = p.finish();
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(word_at(*image, 0x14), 0x1018u);
}

TEST(AssemblerTest, PacksSixteenBitInstructionsAndPadsBeforeWords) {
  const auto bytes = assemble([](Program& p) {
    p.mv16(r1, r2);
    p.add(r1, r2, r3);  // completes the first word with nop!
    p.mv16(r1, r2);
    p.add16(r3, r4);
    p.label("after");
    p.ldiu16(r5, 9);
    p.align(4);
  });
  // Seven instructions, counting the two nop! that fill up halves, take four words. The second mv!
  // shares its word with add!, since nothing between them forces a new word.
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(word_at(bytes, 0), pair16(mv16(r1, r2), nop16()));
  EXPECT_EQ(word_at(bytes, 4), add(r1, r2, r3));
  EXPECT_EQ(word_at(bytes, 8), pair16(mv16(r1, r2), add16(r3, r4)));
  EXPECT_EQ(word_at(bytes, 12), pair16(ldiu16(r5, 9), nop16()));
}

TEST(AssemblerTest, LaysOutData) {
  const auto bytes = assemble([](Program& p) {
    p.byte(0xAA);
    p.half(0x1234);  // aligned to 2
    p.word(0xDEADBEEF);
    p.string("ab");
    p.cstring("c");
    p.align(8);
    p.space(2);
    p.org(0x1014);
    p.bytes(std::vector<std::uint8_t>{1, 2});
  });
  // The half leaves one zero at 0x1001. "ab" has no terminator but "c" does, which ends at 0x100C.
  // Eight zeros follow: four from align(8), two from space and two from org, so the last bytes
  // start at 0x1014.
  const std::vector<std::uint8_t> expected{
      0xAA, 0, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
  EXPECT_EQ(bytes, expected);
}

struct ConstantCase {
  std::uint32_t value;
  std::vector<std::uint32_t> words;
};

// ldi extends the sign of its 16 bits, so it reaches 0xFFFF8000 but not 0x00008000, which needs
// two instructions. ldis alone is enough when the low half is zero, as in 0x9F000000. Checking the
// size catches a sequence that is right but too long.
TEST(AssemblerTest, LoadsConstantsWithTheShortestSequence) {
  const ConstantCase cases[] = {
      {5, {ldi(r1, 5)}},
      {0xFFFF8000, {ldi(r1, 0x8000)}},
      {0x00008000, {ldis(r1, 0), ori(r1, 0x8000)}},
      {0x9F000000, {ldis(r1, 0x9F00)}},
      {0x12345678, {ldis(r1, 0x1234), ori(r1, 0x5678)}},
  };
  for (const auto& c : cases) {
    const auto bytes = assemble([&](Program& p) { p.li(r1, c.value); });
    ASSERT_EQ(bytes.size(), c.words.size() * 4) << c.value;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(word_at(bytes, i * 4), c.words[i]) << c.value;
    }
  }
}

TEST(AssemblerTest, LoadsLabelAddresses) {
  Program p(0x9F000000);
  // The label is still unknown here, so la takes two words whatever the address turns out to be,
  // and the halves 0x9F01 and 0x2344 are filled in later.
  p.la(r7, "data");
  EXPECT_FALSE(p.address_of("data"));
  p.org(0x9F012344);
  p.label("data");
  p.word(0);
  EXPECT_EQ(p.address_of("data"), 0x9F012344u);
  const Image image = p.finish();
  ASSERT_TRUE(image);
  EXPECT_EQ(word_at(*image, 0), ldis(r7, 0x9F01));
  EXPECT_EQ(word_at(*image, 4), ori(r7, 0x2344));
}

struct ErrorCase {
  const char* name;
  std::function<void(Program&)> build;
  std::string message;
};

// Mistakes do not stop the building; finish reports them. The address in a message is where the
// faulty statement stands, not where its label is: the branch at 0x1000 takes 2 bytes and the
// space 256, so "far" is at 0x1102, 129 halfwords away. After a 4-byte nop, the second "x" and the
// org are reported at 0x1004.
TEST(AssemblerTest, ReportsTheFirstMistake) {
  const ErrorCase cases[] = {
      {"undefined label", [](Program& p) { p.b("nowhere"); },
       "undefined label \"nowhere\" at 0x00001000"},
      {"duplicate label",
       [](Program& p) {
         p.label("x");
         p.nop();
         p.label("x");
       },
       "label \"x\" is defined twice at 0x00001004"},
      {"16-bit branch too far",
       [](Program& p) {
         p.b16(Cond::al, "far");
         p.space(256);
         p.label("far");
       },
       "label \"far\" (0x00001102) is out of reach at 0x00001000"},
      {"16-bit jump to another page",
       [](Program& p) {
         p.j16("far");
         p.org(0x2000);
         p.label("far");
       },
       "label \"far\" (0x00002000) is out of reach at 0x00001000"},
      {"immediate too wide", [](Program& p) { p.ldi(r1, 0x8000); },
       "value 32768 does not fit 16 signed bits at 0x00001000"},
      {"negative unsigned immediate", [](Program& p) { p.ori(r1, -1); },
       "value -1 does not fit 16 unsigned bits at 0x00001000"},
      {"high register in a 16-bit instruction", [](Program& p) { p.mv16(r16, r1); },
       "r16 is out of reach of a 16-bit instruction at 0x00001000"},
      {"stack register above r7", [](Program& p) { p.push16(r1, r8); },
       "r8 cannot be a stack register at 0x00001000"},
      {"misaligned r2 offset", [](Program& p) { p.lwp16(r1, 6); },
       "offset 6 is not a multiple of 4 at 0x00001000"},
      {"org behind",
       [](Program& p) {
         p.nop();
         p.org(0x1000);
       },
       "org 0x00001000 lies behind the current address at 0x00001004"},
  };
  for (const auto& c : cases) {
    Program p(0x1000);
    c.build(p);
    const Image image = p.finish();
    // Must be an ASSERT, because the error may be read only when there is no image.
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().message, c.message) << c.name;
  }
}

TEST(AssemblerTest, PadsABiosImageToOneMebibyte) {
  Program p(kBiosBase);
  p.nop();
  const Image image = bios_image(p);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), kBiosImageSize);
  EXPECT_EQ(word_at(*image, 0), nop());
  // The program fills just the first word, so the last one shows that the padding is zeros.
  EXPECT_EQ(word_at(*image, kBiosImageSize - 4), 0u);

  Program big(kBiosBase);
  // One byte over the limit is enough to be refused, which makes the 1048577 in the message.
  big.space(kBiosImageSize + 1);
  const Image too_big = bios_image(big);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message, "the program's 1048577 bytes do not fit in 1048576");
}

}  // namespace
}  // namespace quillon::score7
