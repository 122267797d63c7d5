// Generated fixtures for driving the built core end to end: firmware pairs in
// a system directory, small disc images as .bin, .cue or .zip content, tiny
// BIOS programs, and a rig that ties them to a TestFrontend.
//
//   Rig rig(counting_bios());
//   ASSERT_TRUE(rig.load());
//   rig.fe.core.retro_run();
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "disc_builder.hpp"
#include "score7_asm.hpp"
#include "test_frontend.hpp"

namespace quillon::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kStateBytes = 18'375'538;
// File offsets of a few fields of a save state.
inline constexpr std::size_t kWidthOffset = 24;
inline constexpr std::size_t kHeightOffset = 28;
inline constexpr std::size_t kControllerWordsOffset = 1'228'840;
inline constexpr std::size_t kRamOffset = 1'229'148;
inline constexpr std::size_t kBootSourceOffset = 18'022'748;
inline constexpr std::size_t kTransferDoneOffset = 18'088'442;
inline constexpr std::size_t kPadsOffset = 18'371'611;

// Steps of one 59.94 Hz frame.
inline constexpr std::uint64_t kStepsPerFrame = 300'300;

// A 32 KiB internal ROM (the BIOS programs never read it).
Bytes internal_rom_image();

// The program assembled and padded to 1 MiB; a test failure if it does not
// assemble.
Bytes bios_bytes(const score7::Program& program);

// A BIOS that only spins.
score7::Program spinning_bios();

// A BIOS that shows the first word of RAM in the top-left pixels through the
// RGB565 overlay and then counts in that word forever, so every frame's
// picture tells how far the machine has run.
score7::Program counting_bios();

// The ring the sound BIOSes play: 1024 bytes of stereo pairs in the BIOS ROM.
inline constexpr std::uint32_t kRingAddress = 0x9F001000;
inline constexpr std::uint32_t kRingPairs = 256;
// Raw unsigned sample j (0 to 511) of the ring, left and right interleaved.
std::uint16_t ring_sample(std::uint32_t j);

// BIOS building blocks. start_playback opens the clock gate, points the
// sound unit at the ring and starts it, the starting store labelled "play";
// count_under_overlay makes overlay 0 show RAM from word 0 on and counts in
// that word forever; place_ring puts the ring at kRingAddress.
void start_playback(score7::Program& p, std::uint32_t rate_divider);
void count_under_overlay(score7::Program& p);
void place_ring(score7::Program& p);

// A BIOS that plays the ring in stereo with the given rate divider and then,
// like counting_bios, counts in RAM under the overlay.
score7::Program sound_bios(std::uint32_t rate_divider);

// The number of 32-bit instructions before the store labelled "play": in a
// program that starts at the reset vector, the step that starts playback.
std::uint64_t sound_start_step(const score7::Program& program);

// Signed output samples (left, right interleaved) of the pairs number
// `first` to `first + count - 1` since playback started.
std::vector<std::int16_t> ring_output(std::uint64_t first, std::uint64_t count);

// Pairs played after `steps` steps of playback with the given divider.
std::uint64_t pairs_after(std::uint64_t steps, std::uint32_t rate_divider);

// A temporary system directory whose "quillon" folder holds both images.
class SystemDirectory {
 public:
  SystemDirectory(const Bytes& internal_rom, const Bytes& bios);
  explicit SystemDirectory(const score7::Program& bios);
  std::string path() const { return dir_.path().string(); }
  std::filesystem::path firmware_directory() const { return dir_.path() / "quillon"; }

 private:
  discimage::TemporaryDirectory dir_;
};

// The smallest valid disc; a different volume name gives a different disc.
Bytes small_disc(std::string_view volume_id = "QUILLON");

enum class ContentForm { kBin, kCue, kZip };

// Writes the disc as content of the given form into `dir` and returns the
// path to load.
std::string write_content(const std::filesystem::path& dir, const Bytes& disc, ContentForm form);

// The firmware failure message for the error text, naming `directory`.
std::string firmware_message(std::string_view error, std::string_view directory);
// The content failure message for the error text, which ends with
// kSupportedContent.
inline constexpr std::string_view kSupportedContent =
    "\n\nSupported content: a .bin disc image, a single-track .cue sheet or a .zip package.";
std::string content_message(std::string_view error);

// A frontend with its callbacks installed, the core initialised, a system
// directory with the given BIOS and a small disc written as .bin content.
class Rig {
 public:
  explicit Rig(const score7::Program& bios);

  // Loads `path` (the rig's own content by default).
  bool load();
  bool load(const std::string& path);
  // Runs `count` frames.
  void run(int count = 1);
  // A save state of the loaded machine in a buffer with `extra` bytes
  // behind it; a test failure if saving fails.
  Bytes save(std::size_t extra = 0);

  SystemDirectory system;
  discimage::TemporaryDirectory content_dir;
  std::string content_path;
  TestFrontend fe;
};

}  // namespace quillon::testing
