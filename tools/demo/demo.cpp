/*
 * Builds every part of the demo in memory and writes the result to a directory. The disc image is
 * laid out first, because the sector where its text file starts is an input of the BIOS; the
 * internal ROM and the card depend on neither. Nothing touches the file system until write_demo is
 * given a finished Demo. Failures come back as a DemoError whose message names the part or path
 * concerned.
 */
#include "demo.hpp"

#include <algorithm>
#include <system_error>

#include "demo_layout.hpp"
#include "devices/card_reader.hpp"
#include "disc_builder.hpp"
#include "score7_asm.hpp"

namespace quillon::demo {
namespace {

using namespace score7;

constexpr std::string_view kReadmeText =
    "QUILLON OPEN DEMO DISC\n"
    "\n"
    "This disc belongs to the open demo that comes with Quillon, a HyperScan\n"
    "emulator. Its BIOS reads HELLO.TXT through the CD-ROM drive and shows\n"
    "the first line on screen, next to a clock kept by a timer, a frame\n"
    "counter, the pad's report bytes, the note the sound unit is playing, the\n"
    "card on the card reader and a ball that the D-pad moves among three\n"
    "translucent bubbles.\n"
    "\n"
    "Everything on it was written for Quillon and is free to share.\n";

constexpr std::string_view kSignature = "QUILLON OPEN DEMO INTERNAL ROM 0.1.0";
constexpr std::uint32_t kBiosMirror = 0x90000000;

// Copies exactly the characters of the view, with no terminating zero, so a file on the disc is as
// long as its text.
std::vector<std::uint8_t> text_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace

Expected<DemoDisc, DemoError> build_demo_disc() {
  discimage::DiscOptions options;
  options.volume_id = "QUILLON_DEMO";
  options.files = {{std::string(kHelloFileName), text_bytes(kHelloText)},
                   {std::string(kReadmeFileName), text_bytes(kReadmeText)}};
  DemoDisc disc;
  disc.image = discimage::build_disc(options);
  // The start sector is looked up in the finished image, so it follows whatever layout the builder
  // chose.
  const auto hello = discimage::find_file(disc.image, kHelloFileName);
  if (!hello) return DemoError{"the demo disc has no " + std::string(kHelloFileName)};
  disc.hello_lba = hello->lba;
  disc.cue = discimage::cue_sheet_text(kDiscBinName);
  // The image goes in under kDiscBinName, the same name the sheet was made with, so the sheet's
  // reference also holds inside the archive.
  auto zip = discimage::build_zip({{std::string(kDiscCueName), text_bytes(disc.cue), false},
                                   {std::string(kDiscBinName), disc.image, true}});
  if (!zip) return DemoError{"cannot pack " + std::string(kDiscZipName)};
  disc.zip = std::move(*zip);
  return disc;
}

Expected<std::vector<std::uint8_t>, DemoError> build_demo_internal_rom() {
  // Nothing boots from the internal ROM unless the boot window was switched
  // to it; then this stub jumps into a mirror of the BIOS, whose first
  // instructions switch the window back.
  Program p(kBiosBase);
  p.li(r4, kBiosMirror);
  p.br(Cond::al, r4);
  // Puts the signature at a fixed offset, 0x100, however many bytes the jump above takes.
  p.org(kBiosBase + 0x100);
  p.cstring(kSignature);
  auto image = p.finish(0x8000);
  if (!image) return DemoError{"cannot assemble the internal ROM: " + image.error().message};
  return std::move(*image);
}

std::vector<std::uint8_t> build_demo_card() {
  std::vector<std::uint8_t> card(kCardBytes, 0);
  // The copy has no bounds check: kCardName must fit in kCardBytes.
  std::copy(kCardName.begin(), kCardName.end(), card.begin());
  // Each byte holds its own index: in a 120-byte card the last one, at index 119, is 0x77. Indexes
  // stay below 256, so the cast loses nothing.
  for (std::size_t i = kScanCountByte + 1; i < card.size(); ++i)
    card[i] = static_cast<std::uint8_t>(i);
  return card;
}

Expected<Demo, DemoError> build_demo() {
  Demo demo;
  demo.card = build_demo_card();
  QUILLON_TRY_ASSIGN(demo.disc, build_demo_disc());
  QUILLON_TRY_ASSIGN(demo.bios, build_demo_bios(demo.disc.hello_lba));
  QUILLON_TRY_ASSIGN(demo.internal_rom, build_demo_internal_rom());
  return demo;
}

Expected<void, DemoError> write_demo(const Demo& demo, const std::filesystem::path& directory) {
  const std::filesystem::path firmware = directory / "system" / "quillon";
  const std::filesystem::path cards = directory / kCardFolderName;
  // Creating these two also creates `directory`, their common parent, which the disc files need.
  // Folders that already exist are no error, so the demo can be written over an earlier one.
  for (const std::filesystem::path& folder : {firmware, cards}) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return DemoError{"cannot create " + folder.string() + ": " + error.message()};
  }
  // Points into `demo` rather than copying the images.
  const std::vector<std::pair<std::filesystem::path, const std::vector<std::uint8_t>*>> files{
      {firmware / "spg290.bin", &demo.internal_rom}, {firmware / "hyperscan.bin", &demo.bios},
      {directory / kDiscBinName, &demo.disc.image},  {directory / kDiscZipName, &demo.disc.zip},
      {cards / kCardFileName, &demo.card},
  };
  for (const auto& [path, bytes] : files) {
    if (!discimage::write_file(path, *bytes)) return DemoError{"cannot write " + path.string()};
  }
  // The sheet is a string, not a byte vector, so it cannot join the list above.
  const std::filesystem::path cue = directory / kDiscCueName;
  if (!discimage::write_file(cue, demo.disc.cue)) return DemoError{"cannot write " + cue.string()};
  return {};
}

}  // namespace quillon::demo
