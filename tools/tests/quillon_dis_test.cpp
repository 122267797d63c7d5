/*
 * Checks the disassembler's text by feeding it small images built from encoded instructions and
 * comparing the result with what is expected, whole or in part. The first tests call
 * disassemble_image() on bytes in memory, to fix how labels, pairs, data and runs of zeros come
 * out. The later ones go through dis::run() and then the built program, with images written to
 * temporary files, to fix the handling of arguments, the error messages and the exit status.
 * bytes_of() turns instruction words into image bytes for both groups.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dis.hpp"
#include "score7_asm.hpp"

namespace quillon {
namespace {

using namespace score7;
namespace fs = std::filesystem;

// Lays each word out low byte first, so 0x12345678 becomes 78 56 34 12.
std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t word : words) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  return bytes;
}

// The file `name` holding `bytes` in the test's temporary folder, removed
// afterwards.
class ImageFile {
 public:
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // once the constructor returns. Two live objects must not share a name: they would write the
  // same file, and the first to go would remove it.
  ImageFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
      : path_(fs::path(testing::TempDir()) / ("quillon_dis_" + name + ".bin")) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~ImageFile() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

TEST(QuillonDisTest, ImageAsTextWithLabelsPairsDataAndZeroRuns) {
  std::vector<std::uint32_t> words = {
      ldi(r4, 0),                                // 0x00
      pair16(add16(r4, r5), b16(Cond::eq, -1)),  // 0x04: beq! back to add!
      cond_pair(ldiu16(r6, 1), ldiu16(r6, 0)),   // 0x08
      nop() | 1,                                 // 0x0c: no text gives it back
      jl(0x9F000000u >> 1),                      // 0x10: jl to the start
      b(Cond::al, 2),                            // 0x14: b to the next word
      0x00008000,                                // 0x18: malformed
  };
  // Seven words end at 0x1c; nine zero words, 36 bytes, bring the image to 0x40. They come out as
  // a single .space 36 because no branch lands among them.
  words.resize(words.size() + 9, 0);  // 0x1c-0x3f: zeros
  std::vector<std::uint8_t> bytes = bytes_of(words);
  bytes.push_back(0x23);  // a final halfword: mv! r1, r2
  bytes.push_back(0x01);

  EXPECT_EQ(dis::disassemble_image(bytes, 0x9F000000),
            "# quillon-dis: 66 bytes at 0x9f000000; assemble with --base 0x9f000000\n"
            ".org 0x9f000000\n"
            "L_9f000000:\n"
            "    ldi r4, 0\n"
            "L_9f000004:\n"
            "    add! r4, r5\n"
            "    beq! L_9f000004\n"
            "    .tpair ldiu! r6, 0x1 || ldiu! r6, 0x0\n"
            "    .word 0x80008001  # nop (ignored bits set)\n"
            "    jl L_9f000000\n"
            "    b L_9f000018\n"
            "L_9f000018:\n"
            "    .word 0x00008000  # malformed\n"
            "    .space 36\n"
            "    mv! r1, r2\n");
}

// Branch distances count halfwords from the branch itself, so -9 at 0x28 gives 0x28 - 18 = 0x16. A
// label must stand there, in the middle of a zero word, so the zeros are written as nop! halfwords
// rather than as .space.
TEST(QuillonDisTest, ZeroRunsCutByALabelStayInstructions) {
  std::vector<std::uint32_t> words(10, 0);
  words.push_back(b(Cond::al, -9));  // 0x28: to the upper half of word 5
  const std::string text = dis::disassemble_image(bytes_of(words), 0x80000000);
  EXPECT_EQ(text.find(".space"), std::string::npos) << text;
  EXPECT_NE(text.find("    nop!\nL_80000016:\n    nop!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    b L_80000016\n"), std::string::npos) << text;
}

// The first branch goes 0x200 bytes on, past the 8-byte image. The second, at offset 4, aims at
// offset 6, the upper half of its own word, where no line of text begins to carry a label.
TEST(QuillonDisTest, TargetsOutsideTheImageOrInsideAWordAreAddresses) {
  const std::string text =
      dis::disassemble_image(bytes_of({b(Cond::al, 0x100), b(Cond::ne, 1)}), 0x9F000000);
  EXPECT_NE(text.find("    b 0x9f000200\n    bne 0x9f000006\n"), std::string::npos) << text;
}

TEST(QuillonDisTest, CommandLine) {
  const ImageFile image("nop", bytes_of({nop()}));
  const auto text = dis::run({image.path(), "--base", "0x80000000"});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "# quillon-dis: 4 bytes at 0x80000000; assemble with --base 0x80000000\n"
            ".org 0x80000000\n"
            "    nop\n");
  const auto default_base = dis::run({image.path()});
  ASSERT_TRUE(default_base);
  EXPECT_NE(default_base->find(".org 0x9f000000\n"), std::string::npos);
  // Covers the joined --base=VALUE form, the option ahead of the image, and a binary number: 0b100
  // is 4.
  const auto equals_form = dis::run({"--base=0b100", image.path()});
  ASSERT_TRUE(equals_form);
  EXPECT_NE(equals_form->find(".org 0x00000004\n"), std::string::npos);
}

TEST(QuillonDisTest, CommandLineErrors) {
  const ImageFile odd("odd", std::vector<std::uint8_t>(3, 0));
  // Two words make 8 bytes, so a base of 0xfffffffc, which leaves room for 4, pushes the image
  // past the end of the address space.
  const ImageFile good("good", bytes_of({nop(), nop()}));
  struct Row {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Rows about options name a readable image, so the argument is the sole thing wrong. 0x9f000002
  // is refused although it is even, and 0x100000000 needs a 33rd bit. The last row names a
  // directory, which exists but cannot be read as an image.
  const Row rows[] = {
      {{}, "usage: quillon-dis IMAGE [--base ADDR]"},
      {{good.path(), "--base"}, "--base needs a value"},
      {{good.path(), "--base", "12x"}, "bad base 12x"},
      {{good.path(), "--base", "0x9f000002"}, "bad base 0x9f000002"},
      {{good.path(), "--base", "0x100000000"}, "bad base 0x100000000"},
      {{good.path(), "--base", ""}, "bad base "},
      {{good.path(), "--bass", "4"}, "unknown option --bass"},
      {{good.path(), good.path()}, "one image only, not also " + good.path()},
      {{odd.path()}, "image size 3 is not a multiple of 2"},
      {{good.path(), "--base", "0xfffffffc"}, "image runs past 0xffffffff"},
      {{"/nonexistent/image.bin"}, "cannot read /nonexistent/image.bin"},
      {{testing::TempDir()}, "cannot read " + testing::TempDir()},
  };
  for (const Row& row : rows) {
    const auto text = dis::run(row.arguments);
    ASSERT_FALSE(text) << row.message;
    EXPECT_EQ(text.error().message, row.message);
  }
}

TEST(QuillonDisTest, TheProgramWritesTextOrOneErrorLine) {
  const ImageFile image("program", bytes_of({nop()}));
  // The shell folds standard error into the pipe, so error lines are captured along with normal
  // text. Lines longer than the buffer arrive in pieces and are joined again.
  const auto output_of = [](const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      out += buffer;
    // pclose() waits for the program and returns a wait status, not the bare exit code, which is
    // why the failing case below unpacks it with WEXITSTATUS.
    status = pclose(pipe);
    return out;
  };
  int status = 0;
  EXPECT_EQ(output_of(std::string(QUILLON_DIS_PATH) + " " + image.path(), status),
            "# quillon-dis: 4 bytes at 0x9f000000; assemble with --base 0x9f000000\n"
            ".org 0x9f000000\n"
            "    nop\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output_of(std::string(QUILLON_DIS_PATH) + " /nonexistent.bin", status),
            "quillon-dis: cannot read /nonexistent.bin\n");
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace quillon
