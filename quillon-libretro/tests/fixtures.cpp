/*
 * Generates what the tests feed to the core and wraps the core's calls. Small assembled programs
 * become BIOS images, which are written with an internal ROM into a temporary system directory,
 * while a generated disc is written as content. Rig joins both to a TestFrontend and leaves the
 * core initialised but without content. The sound programs and the expected output take their
 * samples from the same function, so the two cannot drift apart.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include "map/mmio_map.hpp"

namespace quillon::testing {

using namespace score7;
namespace di = discimage;
namespace fs = std::filesystem;

namespace {

// r4 = address, r5 = value, then one word store.
void store_word(Program& p, std::uint32_t address, std::uint32_t value) {
  // Overwrites r4 and r5, so callers keep lasting values in other registers, as the counting loop
  // does with r6 and r7.
  p.li(r4, address);
  p.li(r5, value);
  p.sw(r5, r4, 0);
}

void write_or_fail(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(di::write_file(path, bytes)) << path;
}

}  // namespace

void start_playback(Program& p, std::uint32_t rate_divider) {
  store_word(p, reg::kSoundClockGate, 3);
  // The address goes in as two halves: 0x9F001000 becomes 0x1000 and 0x9F00.
  store_word(p, reg::kSoundBaseLow, kRingAddress & 0xFFFF);
  store_word(p, reg::kSoundBaseHigh, kRingAddress >> 16);
  store_word(p, reg::kSoundRingControl, 4);  // a 1024-byte stereo ring, no interrupt
  store_word(p, reg::kSoundRateDivider, rate_divider);
  store_word(p, reg::kSoundHalt, 0);
  // Written out instead of calling store_word because the label has to stand on the store itself.
  // This store comes last, after the ring, the rate and the halt state are set up.
  p.li(r4, reg::kSoundControl);
  p.li(r5, 0x1001);
  p.label("play");
  p.sw(r5, r4, 0);
}

void count_under_overlay(Program& p) {
  store_word(p, reg::kOverlayBase0, 0xA0000000);
  store_word(p, reg::kOverlaySelect, 0);
  p.li(r7, 0xA0000000);
  p.ldi(r6, 0);
  p.label("count");
  // Three instructions for each count, so the stored word grows steadily with the steps run.
  p.addi(r6, 1);
  p.sw(r6, r7, 0);
  p.j("count");
}

void place_ring(Program& p) {
  // The code placed before must end below the ring address. The loop then emits 512 halfwords,
  // which are 1024 bytes.
  p.org(kRingAddress);
  for (std::uint32_t j = 0; j < 2 * kRingPairs; ++j)
    p.half(ring_sample(j));
}

Bytes internal_rom_image() {
  Bytes rom(32'768);
  // The bytes run 3, 10, 17 and so on, because an image of equal bytes would be rejected as a
  // blank dump.
  for (std::size_t i = 0; i < rom.size(); ++i)
    rom[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return rom;
}

Bytes bios_bytes(const Program& program) {
  auto image = bios_image(program);
  if (!image) {
    ADD_FAILURE() << image.error().message;
    // The failure is already recorded; a blank image of the right size lets the caller carry on.
    return Bytes(kBiosImageSize, 0);
  }
  return std::move(*image);
}

Program spinning_bios() {
  Program p(kBiosBase);
  p.label("spin");
  p.j("spin");
  return p;
}

Program counting_bios() {
  Program p(kBiosBase);
  count_under_overlay(p);
  return p;
}

std::uint16_t ring_sample(std::uint32_t j) {
  // The extremes and silence first, then a scramble that is not periodic
  // within the ring.
  switch (j) {
    case 0:
      return 0x0000;
    case 1:
      return 0xFFFF;
    case 2:
      return 0x8000;
    default:
      // The product is cut to 16 bits: j = 3 gives 0x1DAA5 + 0x0123 = 0x1DBC8, stored as 0xDBC8.
      return static_cast<std::uint16_t>(j * 0x9E37 + 0x0123);
  }
}

Program sound_bios(std::uint32_t rate_divider) {
  Program p(kBiosBase);
  start_playback(p, rate_divider);
  // The counting loop never ends, so playback has to be started before it, and the ring data
  // behind it is never run as code.
  count_under_overlay(p);
  place_ring(p);
  return p;
}

std::uint64_t sound_start_step(const Program& program) {
  // Every instruction before the store is a 32-bit one.
  const auto play = program.address_of("play");
  EXPECT_TRUE(play.has_value());
  // The distance in bytes divided by four gives the instruction count. A missing label fails the
  // test and yields 0.
  return play ? (*play - program.base()) / 4 : 0;
}

std::vector<std::int16_t> ring_output(std::uint64_t first, std::uint64_t count) {
  std::vector<std::int16_t> samples;
  samples.reserve(2 * count);
  for (std::uint64_t i = first; i < first + count; ++i) {
    // Playback wraps around the ring, so pair 256 is pair 0 again.
    const auto pair = static_cast<std::uint32_t>(i % kRingPairs);
    // Flipping the top bit turns unsigned samples into signed ones: 0x8000 becomes 0, 0xFFFF
    // becomes 32767 and 0x0000 becomes -32768.
    samples.push_back(static_cast<std::int16_t>(ring_sample(2 * pair) ^ 0x8000));
    samples.push_back(static_cast<std::int16_t>(ring_sample(2 * pair + 1) ^ 0x8000));
  }
  return samples;
}

// Counts finished pairs, as the division rounds down: 5 steps with divider 1 give 15 / 2 = 7.
std::uint64_t pairs_after(std::uint64_t steps, std::uint32_t rate_divider) {
  // Each step adds 324,000,000 to the sample clock; a pair costs
  // 108,000,000 x (divider + 1).
  return steps * 3 / (std::uint64_t{rate_divider} + 1);
}

SystemDirectory::SystemDirectory(const Bytes& internal_rom, const Bytes& bios) {
  write_or_fail(firmware_directory() / "spg290.bin", internal_rom);
  write_or_fail(firmware_directory() / "hyperscan.bin", bios);
}

SystemDirectory::SystemDirectory(const Program& bios)
    : SystemDirectory(internal_rom_image(), bios_bytes(bios)) {}

Bytes small_disc(std::string_view volume_id) {
  di::DiscOptions options;
  options.volume_id = std::string(volume_id);
  options.file_system = false;
  options.minimum_sectors = 22;
  return di::build_disc(options);
}

std::string write_content(const fs::path& dir, const Bytes& disc, ContentForm form) {
  const std::string sheet = di::cue_sheet_text("game.bin");
  switch (form) {
    case ContentForm::kBin:
      write_or_fail(dir / "game.bin", disc);
      return (dir / "game.bin").string();
    case ContentForm::kCue:
      write_or_fail(dir / "game.bin", disc);
      // The sheet refers to game.bin by name, so the disc is written beside it first, which also
      // creates the directory.
      EXPECT_TRUE(di::write_file(dir / "game.cue", sheet));
      return (dir / "game.cue").string();
    case ContentForm::kZip: {
      const auto archive =
          di::build_zip({{"game.cue", Bytes(sheet.begin(), sheet.end())}, {"game.bin", disc}});
      EXPECT_TRUE(archive.has_value());
      if (archive) write_or_fail(dir / "game.zip", *archive);
      return (dir / "game.zip").string();
    }
  }
  // Reached only with a value outside the enumeration.
  return {};
}

std::string firmware_message(std::string_view error, std::string_view directory) {
  return "HyperScan: cannot load firmware.\n" + std::string(error) +
         "\n\nCopy spg290.bin (32768 bytes) and hyperscan.bin (1048576 bytes) into:\n" +
         std::string(directory);
}

std::string content_message(std::string_view error) {
  return "HyperScan: failed to load this content.\n" + std::string(error) +
         std::string(kSupportedContent);
}

Rig::Rig(const Program& bios)
    : system(bios),
      content_path(write_content(content_dir.path(), small_disc(), ContentForm::kBin)) {
  // The directory and the callbacks must be in place before retro_init, which does nothing without
  // an environment callback. Clearing the records last hides the start-up line from the tests.
  fe.system_directory = system.path();
  fe.install();
  fe.core.retro_init();
  fe.clear_records();
}

bool Rig::load() {
  return load(content_path);
}

bool Rig::load(const std::string& path) {
  const retro_game_info info{path.c_str(), nullptr, 0, nullptr};
  return fe.core.retro_load_game(&info);
}

void Rig::run(int count) {
  for (int i = 0; i < count; ++i)
    fe.core.retro_run();
}

Bytes Rig::save(std::size_t extra) {
  // Zero-filled, so a test can tell whether the core wrote into the extra bytes behind the state.
  Bytes state(kStateBytes + extra, 0);
  EXPECT_TRUE(fe.core.retro_serialize(state.data(), state.size()));
  return state;
}

}  // namespace quillon::testing
