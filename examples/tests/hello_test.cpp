// The hello example as built by CMake from its text source and its disc
// folder: it boots, shows its greeting and the line it read from the disc,
// and plays its tone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "demo_layout.hpp"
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
        const std::uint32_t seen = machine.frame_buffer[py * machine.output_width + px] | 0xFF000000u;
        if (seen != expected) {
          return ::testing::AssertionFailure()
                 << "'" << text[i] << "' at column " << column + i << ", row " << row
                 << ": pixel (" << px << ", " << py << ") is " << std::hex << seen;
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

}  // namespace
}  // namespace quillon
