// The hello example as built by CMake from its text source and its disc
// folder: it boots, shows its greeting and the line it read from the disc,
// and plays its tone; and quillon-debug traces it and stops in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "debugger.hpp"
#include "demo_layout.hpp"
#include "disc_builder.hpp"
#include "machine/machine.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

const fs::path kHello = QUILLON_HELLO_DIR;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<Machine> boot() {
  auto firmware = FirmwareSet::from_images(read_file(kHello / "system/quillon/spg290.bin"),
                                           read_file(kHello / "system/quillon/hyperscan.bin"));
  if (!firmware) {
    ADD_FAILURE() << firmware.error().message();
    return nullptr;
  }
  auto disc = DiscImage::from_bytes(read_file(kHello / "hello.bin"));
  if (!disc) {
    ADD_FAILURE() << disc.error().message();
    return nullptr;
  }
  auto machine = std::make_unique<Machine>(std::move(*firmware));
  machine->insert_disc(std::move(*disc));
  return machine;
}

// Whether the text row `row` shows `text` from column `column` on: every
// lit pixel of each glyph in the BIOS's white, every other one the black
// behind the layer.
::testing::AssertionResult shows(const Machine& machine, unsigned column, unsigned row,
                                 std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto glyph = demo::glyph_rows(text[i]);
    for (unsigned y = 0; y < 8; ++y) {
      for (unsigned x = 0; x < 8; ++x) {
        const unsigned px = (column + static_cast<unsigned>(i)) * 8 + x;
        const unsigned py = row * 8 + y;
        const std::uint32_t expected = ((glyph[y] >> (7 - x)) & 1) != 0 ? 0xFFFFFFFFu : 0xFF000000u;
        const std::uint32_t seen =
            machine.frame_buffer[py * machine.output_width + px] | 0xFF000000u;
        if (seen != expected) {
          return ::testing::AssertionFailure()
                 << "'" << text[i] << "' at column " << column + i << ", row " << row << ": pixel ("
                 << px << ", " << py << ") is " << std::hex << seen;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(HelloExample, ShowsItsGreetingAndTheLineItReadFromTheDisc) {
  auto machine = boot();
  ASSERT_TRUE(machine);
  for (int frame = 0; frame < 30; ++frame) {
    auto ran = machine->run_frame();
    ASSERT_TRUE(ran) << ran.error().message();
  }
  EXPECT_TRUE(shows(*machine, 4, 4, "HELLO FROM QUILLON-AS"));
  EXPECT_TRUE(shows(*machine, 4, 6, "GREETINGS FROM THE DISC"));
  // The BIOS idles with no fault: the cause register would say otherwise.
  EXPECT_EQ(machine->cpu.cr[2] & 0x1F, 0u);
}

TEST(HelloExample, PlaysASquareWaveOf32PairsAHalf) {
  auto machine = boot();
  ASSERT_TRUE(machine);
  std::vector<std::int16_t> sound;
  for (int frame = 0; frame < 30; ++frame) {
    ASSERT_TRUE(machine->run_frame());
    sound.insert(sound.end(), machine->audio_output.begin(), machine->audio_output.end());
  }
  // From the first sound on, runs of one level, both channels alike, each
  // 32 pairs long but the first.
  std::size_t at = 0;
  while (at < sound.size() && sound[at] == 0)
    ++at;
  ASSERT_LT(at, sound.size()) << "no sound";
  std::vector<std::size_t> runs;
  std::size_t start = at;
  for (std::size_t i = at; i + 1 < sound.size(); i += 2) {
    ASSERT_EQ(sound[i], sound[i + 1]) << "channels differ at " << i;
    ASSERT_TRUE(sound[i] == 4000 || sound[i] == -4000) << sound[i] << " at " << i;
    if (i + 2 < sound.size() && sound[i + 2] != sound[i]) {
      runs.push_back((i + 2 - start) / 2);
      start = i + 2;
    }
  }
  ASSERT_GT(runs.size(), 10u);
  for (std::size_t i = 1; i < runs.size(); ++i)
    EXPECT_EQ(runs[i], 32u) << "run " << i;
}

struct DebugRun {
  int status;
  std::string out;
  std::string err;
};

// quillon-debug on the example, with `script` as its standard input.
DebugRun debug(std::vector<std::string> args, const std::string& script = "") {
  args.insert(args.begin(), {"--system", (kHello / "system").string(), "--symbols",
                             (kHello / "hello.sym").string(), (kHello / "hello.cue").string()});
  std::istringstream in(script);
  std::ostringstream out;
  std::ostringstream err;
  const int status = debug::run_debug(args, in, out, err, false);
  return {status, out.str(), err.str()};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The address of a label, as the symbols file gives it: ".equ NAME, 0x...".
std::string address_of(const std::string& label) {
  const std::string symbols = read_text(kHello / "hello.sym");
  const std::string key = ".equ " + label + ", 0x";
  const std::size_t at = symbols.find(key);
  EXPECT_NE(at, std::string::npos) << label;
  return at == std::string::npos ? std::string() : symbols.substr(at + key.size(), 8);
}

// The line of `out` that starts with `start`, or nothing.
std::string line_of(const std::string& out, const std::string& start) {
  const std::size_t at = out.find(start);
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

TEST(HelloExample, ItsTraceIsTheSameInBurstsAndInTheReferenceLoop) {
  discimage::TemporaryDirectory dir;
  const fs::path bursts = dir.path() / "bursts.trace";
  const fs::path lockstep = dir.path() / "lockstep.trace";
  const DebugRun fast = debug({"--frames", "3", "--trace", bursts.string()});
  const DebugRun reference = debug({"--frames", "3", "--lockstep", "--trace", lockstep.string()});
  ASSERT_EQ(fast.status, 0) << fast.err;
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string trace = read_text(bursts);
  EXPECT_TRUE(trace == read_text(lockstep)) << "the traces differ";
  // It begins at the reset vector, passes through the wait for the sector
  // many times and ends idling in the third frame.
  EXPECT_EQ(trace.rfind("0 0 9f000000  j ", 0), 0u) << trace.substr(0, 200);
  const std::string sector_wait = address_of("sector_wait");
  const std::string idle = address_of("idle");
  const std::string wait = " " + sector_wait + "  lbu r5, [r4]";
  std::size_t passes = 0;
  for (std::size_t at = trace.find(wait); at != std::string::npos; at = trace.find(wait, at + 1))
    ++passes;
  EXPECT_GT(passes, 100u);
  EXPECT_NE(trace.find("\n2 "), std::string::npos);
  EXPECT_NE(trace.find(" " + idle + "  b 0x" + idle), std::string::npos);
}

TEST(HelloExample, AScriptedDebuggerSession) {
  const std::string wait = address_of("sector_wait");
  const std::string script =
      "break sector_wait\n"
      "continue\n"
      "step\n"
      "regs\n"
      "set r9 0x1234\n"
      "regs\n"
      "break delete 1\n"
      "watch 0xa0040010:4:w\n"
      "continue\n"
      "quit\n";
  const DebugRun run = debug({"--debug"}, script);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_EQ(line_of(out, "break 1 at"), "break 1 at 0x" + wait + " <sector_wait>");
  EXPECT_EQ(line_of(out, "break 1 hit"), "break 1 hit at 0x" + wait + " <sector_wait>");
  EXPECT_NE(out.find("=> " + wait + " <sector_wait>  lbu r5, [r4]"), std::string::npos) << out;
  // The buffer's address, loaded before the wait; then r9 as set.
  EXPECT_NE(out.find("r4=a0040010"), std::string::npos) << out;
  EXPECT_EQ(line_of(out, "r9=0x"), "r9=0x00001234");
  EXPECT_NE(out.find("r9=00001234"), std::string::npos) << out;
  // The drive's DMA brings the file's first character, 'G'.
  EXPECT_EQ(line_of(out, "watch 1 hit"), "watch 1 hit: write [0xa0040010] 1 byte 0x47 by dma");
  EXPECT_EQ(out.find("error:"), std::string::npos) << out;
}

}  // namespace
}  // namespace quillon
