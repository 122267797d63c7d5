// The open demo: a BIOS, an internal ROM and a game disc written from scratch,
// so that Quillon has something to run without any of the console's own
// software. Everything is built in memory from this source; the generator
// quillon-make-demo writes it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace quillon::demo {

struct DemoError {
  std::string message;
};

// The file the BIOS reads from the disc and shows, and the disc's other file.
inline constexpr std::string_view kHelloFileName = "HELLO.TXT";
inline constexpr std::string_view kHelloText = "Hello from the Quillon demo disc!\n";
inline constexpr std::string_view kReadmeFileName = "README.TXT";

inline constexpr std::string_view kDiscBinName = "quillon-demo.bin";
inline constexpr std::string_view kDiscCueName = "quillon-demo.cue";
inline constexpr std::string_view kDiscZipName = "quillon-demo.zip";
// The demo card, in the folder kCardFolderName beside the disc.
inline constexpr std::string_view kCardFolderName = "cards";
inline constexpr std::string_view kCardFileName = "quillon-demo.card";

struct DemoDisc {
  std::vector<std::uint8_t> image;  // raw MODE1/2352 sectors
  std::uint32_t hello_lba = 0;      // where HELLO.TXT starts
  std::string cue;                  // a sheet naming kDiscBinName
  std::vector<std::uint8_t> zip;    // the sheet and the image
};

struct Demo {
  std::vector<std::uint8_t> internal_rom;  // spg290.bin, 32 KiB
  std::vector<std::uint8_t> bios;          // hyperscan.bin, 1 MiB
  DemoDisc disc;
  std::vector<std::uint8_t> card;  // a 120-byte card image
};

// The disc, with its files laid out by the ISO 9660 builder.
Expected<DemoDisc, DemoError> build_demo_disc();

// The BIOS, which reads HELLO.TXT from `hello_lba`.
Expected<std::vector<std::uint8_t>, DemoError> build_demo_bios(std::uint32_t hello_lba);

// The internal ROM: a boot stub that hands over to the BIOS, and a signature.
Expected<std::vector<std::uint8_t>, DemoError> build_demo_internal_rom();

// The demo card: its name, zeros up to the scan count (0), then bytes that
// count up, so that every byte of it can be told from its neighbours.
std::vector<std::uint8_t> build_demo_card();

// The whole demo: the disc first, then the BIOS that knows where its file is.
Expected<Demo, DemoError> build_demo();

// Writes system/quillon/spg290.bin, system/quillon/hyperscan.bin, the disc
// as .bin, .cue and .zip and the card as cards/quillon-demo.card under
// `directory`, creating what is missing.
Expected<void, DemoError> write_demo(const Demo& demo, const std::filesystem::path& directory);

}  // namespace quillon::demo
