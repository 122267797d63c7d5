/*
 * Builds the demo once, checks the bytes of its firmware, disc, archive and card, then runs it on
 * freshly booted machines and reads the results back. The run tests step a machine frame by frame
 * with chosen pad words and compare the finished picture, variables in RAM and device state with
 * values worked out here from the demo's own layout constants and palettes. The built demo is
 * shared by the tests, while a machine belongs to one test, so the steps within a test build on
 * the frames before them.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "card_program.hpp"
#include "demo.hpp"
#include "demo_layout.hpp"
#include "disc_builder.hpp"
#include "machine/machine.hpp"

namespace quillon::demo {
namespace {

// The static local makes the build happen once, on the first call. If it fails, that first
// caller's test records the message and later callers get the same empty Demo.
const Demo& the_demo() {
  static const Demo demo = [] {
    auto built = build_demo();
    if (!built) {
      ADD_FAILURE() << built.error().message;
      return Demo{};
    }
    return std::move(*built);
  }();
  return demo;
}

// Returns null after recording a failure, so callers have to check the pointer before they use it.
std::unique_ptr<Machine> boot(bool with_disc) {
  const Demo& demo = the_demo();
  auto firmware = FirmwareSet::from_images(demo.internal_rom, demo.bios);
  if (!firmware) {
    ADD_FAILURE() << firmware.error().message();
    return nullptr;
  }
  auto machine = std::make_unique<Machine>(std::move(*firmware));
  if (with_disc) {
    auto disc = DiscImage::from_bytes(demo.disc.image);
    if (!disc) {
      ADD_FAILURE() << disc.error().message();
      return nullptr;
    }
    machine->insert_disc(std::move(*disc));
  }
  return machine;
}

// Runs `count` frames with pad 0 holding `pad`; every frame must succeed.
void run(Machine& machine, int count, std::uint32_t pad = kIdleControllerWord) {
  for (int i = 0; i < count; ++i) {
    // Pad 1 stays idle in all runs; the words are set again before each frame.
    machine.set_controller_words(pad, kIdleControllerWord);
    auto frame = machine.run_frame();
    // A failed ASSERT leaves this function but not the calling test, which is why the tests wrap
    // calls in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(frame) << "frame " << machine.frame_counter + 1 << ": " << frame.error().message();
  }
}

// Reads four bytes of RAM as a little-endian word, starting from the highest: the bytes 01 02 00
// 00 give 0x0201.
std::uint32_t variable(const Machine& machine, Variable offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | machine.bus.memory.ram[ram_offset(kVariables) + offset + i];
  return value;
}

// ---- reading the picture ----

std::uint32_t pixel(const Machine& machine, int x, int y) {
  return machine.frame_buffer[static_cast<std::size_t>(y) * machine.output_width + x];
}

// Widens three 5-bit channels to 8 bits and sets the top byte to 0xFF. The division truncates: 31
// becomes 255 and 16 becomes 16 * 255 / 31 = 131.
std::uint32_t expand(std::uint16_t rgb555) {
  const auto channel = [&](int shift) { return ((rgb555 >> shift) & 31u) * 255 / 31; };
  return 0xFF000000u | channel(10) << 16 | channel(5) << 8 | channel(0);
}

// The blend the video controller applies at level `level` (0-63).
std::uint32_t blend(std::uint32_t destination, std::uint32_t source, unsigned level) {
  // The level is the share of the destination: 63 leaves it unchanged and 0 gives the plain
  // source. The two products are truncated before they are added, which matters for an exact
  // match: d = 200, s = 100 at level 21 gives 66 + 66 = 132, where one common division would give
  // 133.
  std::uint32_t out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const unsigned d = (destination >> shift) & 0xFF;
    const unsigned s = (source >> shift) & 0xFF;
    out |= std::min(255u, d * level / 63 + s * (63 - level) / 63) << shift;
  }
  return out;
}

std::uint32_t background(const Machine& machine, int x, int y) {
  // The colour depends on x + y plus the scroll, so it is read from the register as it stands
  // after the last frame; running another frame first may change the expected value.
  const std::uint32_t scroll = machine.bus.devices.video.registers[8] & 0x3FF;
  return expand(background_colour(static_cast<unsigned>(y + x) + scroll));
}

std::string read_text(const Machine& machine, unsigned column, unsigned row, std::size_t length) {
  return screen_text(machine.frame_buffer, machine.output_width, column, row, length);
}

// The position is signed, so a sprite may lie partly off the left or top edge. The second word is
// kept raw because its bits 8 to 12 hold the palette bank.
struct SpriteOnScreen {
  int x, y;
  std::uint32_t word1;
};

// An entry is two little-endian words, 8 bytes in all, in a table that starts at 0x4000 in video
// memory. Bits 16 to 25 of the first word are x, the same bits of the second are y.
SpriteOnScreen sprite(const Machine& machine, unsigned index) {
  const auto& vram = machine.bus.devices.video.vram;
  const auto word = [&](std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
      value = (value << 8) | vram[0x4000 + offset + i];
    return value;
  };
  const std::uint32_t word0 = word(8 * index);
  const std::uint32_t word1 = word(8 * index + 4);
  // Sign-extends a 10-bit number after masking off the bits above it: 0x3FF becomes 0x1FF - 0x200
  // = -1, and 0x010 becomes 0x210 - 0x200 = 16.
  const auto signed10 = [](std::uint32_t v) {
    return static_cast<int>((v & 0x3FF) ^ 0x200) - 0x200;
  };
  return {signed10(word0 >> 16), signed10(word1 >> 16), word1};
}

// Every lit pixel of the ball shows its palette colour in `bank`.
void expect_ball(const Machine& machine, std::uint32_t bank) {
  const SpriteOnScreen ball = sprite(machine, kPlayerSprite);
  EXPECT_EQ((ball.word1 >> 8) & 31, bank);
  const auto image = ball_image();
  const auto palette = sprite_palette();
  // Counting first gives one failure line for a wrong picture instead of up to 1024. The ball has
  // to lie wholly inside the picture, since pixel() does not check its coordinates.
  int mismatches = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t index = image[y * 32 + x];
      if (index == 0) continue;
      // A bank has 16 colours, so index 3 in bank 2 is palette entry 35.
      if (pixel(machine, ball.x + x, ball.y + y) != expand(palette[bank * 16 + index]))
        ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << "ball at " << ball.x << ", " << ball.y;
}

// The decimal number shown in a text field, or -1 when it is not one.
long number_at(const Machine& machine, unsigned column, unsigned row, std::size_t length) {
  const std::string text = read_text(machine, column, row, length);
  // strtol alone would accept leading spaces or a sign and stop quietly at the first other
  // character, so the digits are checked beforehand. Leading zeros are fine: "000012" gives 12.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::strtol(text.c_str(), nullptr, 10);
}

std::string upper_first_line(std::string_view text) {
  // Without a newline, find returns npos and substr takes the whole text.
  std::string line(text.substr(0, text.find('\n')));
  for (char& c : line)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Cut to the width the demo shows, so that the result can be compared with the screen directly.
  return line.substr(0, kDiscTextLength);
}

// ---- the images ----

TEST(DemoImagesTest, FirmwareHasWhatTheLoaderWants) {
  const Demo& demo = the_demo();
  EXPECT_EQ(demo.internal_rom.size(), kInternalRomSize);
  EXPECT_EQ(demo.bios.size(), kBiosSize);
  EXPECT_TRUE(FirmwareSet::from_images(demo.internal_rom, demo.bios));
}

TEST(DemoImagesTest, DiscHoldsItsFilesInAValidImage) {
  const DemoDisc& disc = the_demo().disc;
  const auto hello = discimage::find_file(disc.image, kHelloFileName);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->lba, disc.hello_lba);
  const auto data = discimage::user_data(disc.image, hello->lba);
  // user_data gives a single sector, so this comparison holds only for a text of at most 2048
  // bytes.
  EXPECT_EQ(std::string(data.begin(), data.begin() + hello->size), kHelloText);
  EXPECT_TRUE(discimage::find_file(disc.image, kReadmeFileName));
  EXPECT_TRUE(DiscImage::from_bytes(disc.image));
  EXPECT_EQ(disc.cue, discimage::cue_sheet_text(kDiscBinName));
}

// Returns the entry's bytes, or an empty vector on a failure; comparing the result with known
// non-empty contents therefore catches both wrong and unreadable entries.
std::vector<std::uint8_t> zip_entry(const std::vector<std::uint8_t>& archive,
                                    std::string_view name) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays with the caller and has to outlive the
  // open archive.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  std::vector<std::uint8_t> bytes;
  if (zip == nullptr) {
    // An opened archive owns its source; after a failed open it is still ours to free.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return bytes;
  }
  zip_stat_t stat;
  const std::string entry(name);
  if (zip_stat(zip, entry.c_str(), 0, &stat) == 0) {
    bytes.resize(stat.size);
    zip_file_t* file = zip_fopen(zip, entry.c_str(), 0);
    // A short read counts as a failure too, so a partly filled buffer is not handed back.
    if (file == nullptr ||
        zip_fread(file, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(stat.size))
      bytes.clear();
    if (file) zip_fclose(file);
  }
  // Closes the archive without writing anything and frees the source with it.
  zip_discard(zip);
  zip_error_fini(&error);
  return bytes;
}

TEST(DemoImagesTest, ZipHoldsTheSheetAndTheImage) {
  const DemoDisc& disc = the_demo().disc;
  const auto cue = zip_entry(disc.zip, kDiscCueName);
  EXPECT_EQ(std::string(cue.begin(), cue.end()), disc.cue);
  EXPECT_EQ(zip_entry(disc.zip, kDiscBinName), disc.image);
}

// A file that cannot be opened reads as empty, so a missing file shows up as a mismatch in the
// caller's comparison. Binary mode keeps line ends as they are.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoImagesTest, WritesTheFirmwareAndTheDiscWhereTheCoreLooks) {
  const Demo& demo = the_demo();
  discimage::TemporaryDirectory out;
  // The test does not create "demo" itself; write_demo has to make the target folder and those
  // below it.
  ASSERT_TRUE(write_demo(demo, out.path() / "demo"));
  const auto root = out.path() / "demo";
  EXPECT_EQ(read_file(root / "system" / "quillon" / "spg290.bin"), demo.internal_rom);
  EXPECT_EQ(read_file(root / "system" / "quillon" / "hyperscan.bin"), demo.bios);
  EXPECT_EQ(read_file(root / kDiscBinName), demo.disc.image);
  EXPECT_EQ(read_file(root / kDiscZipName), demo.disc.zip);
  const auto cue = read_file(root / kDiscCueName);
  EXPECT_EQ(std::string(cue.begin(), cue.end()), demo.disc.cue);
  // The card's first bytes spell its name.
  const auto card = read_file(root / kCardFolderName / kCardFileName);
  EXPECT_EQ(card, demo.card);
  // Fatal on a wrong size, because the next line reads the first bytes without a check of its own.
  ASSERT_EQ(card.size(), kCardBytes);
  EXPECT_EQ(std::string(card.begin(), card.begin() + kCardName.size()), kCardName);
}

TEST(DemoImagesTest, WritingIntoAFileFails) {
  discimage::TemporaryDirectory out;
  ASSERT_TRUE(discimage::write_file(out.path() / "taken", std::string_view("x")));
  // A plain file stands where the output folder should go. The error has to name the path, so that
  // a user can tell what is in the way.
  const auto written = write_demo(the_demo(), out.path() / "taken");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("taken"), std::string::npos);
}

// ---- the demo running ----
// A frame costs the better part of a second under AddressSanitizer, so the
// runs are short; the clock and the tune are brought to their turning points
// by setting the timer and the tune's position rather than by waiting.

constexpr std::uint32_t kRight = 0x7FFF0000;
// Bits 16 to 23 of a word come out as the first byte of the pad line and bits 24 to 31 as the
// second. At rest both show 7F, so FF in the first is right and 00 in the second is up; the bit
// 0x0200 for A shows as 80 in the fourth.
constexpr std::uint32_t kUpWithA = 0x007F0200;

TEST(DemoRunTest, ShowsEveryElementAndAnswersThePad) {
  auto machine = boot(true);
  ASSERT_TRUE(machine);
  Machine& m = *machine;

  // Sound from the second frame on: about 735 stereo pairs a frame, not
  // silence.
  ASSERT_NO_FATAL_FAILURE(run(m, 1));
  int loudest = 0;
  for (int frame = 2; frame <= 6; ++frame) {
    ASSERT_NO_FATAL_FAILURE(run(m, 1));
    // The samples are interleaved, two to a pair: 1470 samples make 735 pairs.
    const std::size_t pairs = m.audio_output.size() / 2;
    EXPECT_TRUE(pairs == 735 || pairs == 736) << "frame " << frame << ": " << pairs;
    // Widened to int before abs, since 32768 does not fit in 16 bits.
    for (std::int16_t s : m.audio_output)
      loudest = std::max(loudest, std::abs(static_cast<int>(s)));
  }
  EXPECT_GT(loudest, 3000);

  // The text layer: the fixed lines, the clock, the pad and the disc's file.
  for (const TextLine& line : kStaticText)
    EXPECT_EQ(read_text(m, line.column, line.row, line.text.size()), line.text);
  EXPECT_EQ(read_text(m, kValueColumn, kClockRow, 5), "00:00");
  EXPECT_EQ(read_text(m, kValueColumn, kPadRow, 11), "7F 7F 00 00");
  EXPECT_EQ(read_text(m, kValueColumn, kNoteRow, 2), "01");
  const std::string hello = upper_first_line(kHelloText);
  EXPECT_EQ(read_text(m, kLabelColumn, kDiscTextRow, hello.size()), hello);
  // Kept as the base for the frame count at the end of the test.
  const long frames_shown = number_at(m, kValueColumn, kFramesRow, 6);
  EXPECT_GT(frames_shown, 0);

  // The background where nothing covers it, and darkened under the panel.
  for (int x : {4, 150, 316})
    EXPECT_EQ(pixel(m, x, 236), background(m, x, 236)) << x;
  const std::uint32_t panel = expand(layer_palette()[3]);
  EXPECT_EQ(pixel(m, 2, 2), blend(background(m, 2, 2), panel, kPanelBlendLevel));

  // Bubbles blend with what lies under their middle, unless another sprite
  // covers it.
  int bubbles_seen = 0;
  for (unsigned i = 0; i < kBubbleCount; ++i) {
    const SpriteOnScreen bubble = sprite(m, i);
    // Sprites are 32 by 32, so 16 in from the corner is the middle.
    const int cx = bubble.x + 16;
    const int cy = bubble.y + 16;
    bool covered = false;
    // The loop goes up to and including kPlayerSprite, so the ball counts as a cover as well.
    for (unsigned j = 0; j <= kPlayerSprite; ++j) {
      const SpriteOnScreen other = sprite(m, j);
      // The whole square counts, see-through corners included: a sprite at x = 100 covers 100 to
      // 131. This may skip a bubble needlessly but does not compare one that is covered.
      covered |= j != i && cx >= other.x && cx < other.x + 32 && cy >= other.y && cy < other.y + 32;
    }
    if (covered) continue;
    ++bubbles_seen;
    const std::uint32_t body = expand(sprite_palette()[(kFirstBubbleBank + i) * 16 + 1]);
    // blend() takes the share of the destination, so the opacity is turned round: an opacity of 40
    // gives level 23, and the bubble's colour counts for 40 of 63 parts.
    EXPECT_EQ(pixel(m, cx, cy), blend(background(m, cx, cy), body, 63 - kBubbleOpacity)) << i;
  }
  // Without this the loop would pass with nothing compared if the bubbles were all covered.
  EXPECT_GT(bubbles_seen, 0);

  expect_ball(m, kRedBallBank);
  const SpriteOnScreen start = sprite(m, kPlayerSprite);
  EXPECT_EQ(start.x, kPlayerStartX);
  EXPECT_EQ(start.y, kPlayerStartY);

  // Right on the D-pad: the report shows it, and the ball moves from the
  // frame after the first report that has it.
  ASSERT_NO_FATAL_FAILURE(run(m, 6, kRight));
  EXPECT_EQ(read_text(m, kValueColumn, kPadRow, 11), "FF 7F 00 00");
  const SpriteOnScreen moved = sprite(m, kPlayerSprite);
  EXPECT_EQ(moved.x, start.x + 5 * kPlayerSpeed);
  EXPECT_EQ(moved.y, start.y);
  expect_ball(m, kRedBallBank);

  // Up with A held: the ball rises and turns green.
  ASSERT_NO_FATAL_FAILURE(run(m, 4, kUpWithA));
  EXPECT_EQ(read_text(m, kValueColumn, kPadRow, 11), "7F 00 00 80");
  const SpriteOnScreen risen = sprite(m, kPlayerSprite);
  // The first of the four frames still acts on the last report with right held, which gives one
  // more step sideways. The other three go up.
  EXPECT_EQ(risen.x, moved.x + kPlayerSpeed);
  EXPECT_EQ(risen.y, start.y - 3 * kPlayerSpeed);
  expect_ball(m, kGreenBallBank);

  // With the default pad word A is released, so the ball has to turn red again.
  ASSERT_NO_FATAL_FAILURE(run(m, 2));
  expect_ball(m, kRedBallBank);
  // The frames since the count was read: 6 to the right, 4 up and 2 idle.
  EXPECT_EQ(number_at(m, kValueColumn, kFramesRow, 6), frames_shown + 12);
  EXPECT_EQ(variable(m, kFaultCause), 0u);
}

TEST(DemoRunTest, ClockAndTuneGoOnPastTheirEnds) {
  auto machine = boot(true);
  ASSERT_TRUE(machine);
  Machine& m = *machine;
  // Lets the demo set up its variables first; otherwise its start-up code could overwrite the
  // values planted below.
  ASSERT_NO_FATAL_FAILURE(run(m, 2));

  // A second before the minute, with the timer one count from overflowing.
  const std::uint32_t vars = ram_offset(kVariables);
  // Writing the low byte is enough: so early in the run the seconds are still zero in the upper
  // three.
  m.bus.memory.ram[vars + kSeconds] = 59;
  m.bus.devices.timers.timer[0].counter = 0xFFFF;
  // The last note of the tune, one sample before its end.
  const std::uint32_t pointer = variable(m, kNotePointer);
  // A note takes 16 bytes. The pointer is already past the note being played and the number counts
  // from 1, so with note 1 playing the pointer is at start + 16.
  const std::uint32_t tune_start = pointer - 16 * variable(m, kNoteNumber);
  const std::uint32_t tune_end = tune_start + 16 * static_cast<std::uint32_t>(tune().size());
  // Both words are stored low byte first; the remaining length becomes 1, 0, 0, 0.
  for (int i = 0; i < 4; ++i) {
    m.bus.memory.ram[vars + kNotePointer + i] = static_cast<std::uint8_t>(tune_end >> (8 * i));
    m.bus.memory.ram[vars + kNoteLeft + i] = i == 0 ? 1 : 0;
  }

  ASSERT_NO_FATAL_FAILURE(run(m, 3));
  EXPECT_EQ(read_text(m, kValueColumn, kClockRow, 5), "01:00");
  EXPECT_EQ(read_text(m, kValueColumn, kNoteRow, 2), "01");
  // After the wrap the first note has been loaded again, which leaves the pointer one entry past
  // the start.
  EXPECT_EQ(variable(m, kNotePointer), tune_start + 16);
  EXPECT_EQ(variable(m, kFaultCause), 0u);
}

TEST(DemoRunTest, SaysSoWithoutADisc) {
  auto machine = boot(false);
  ASSERT_TRUE(machine);
  ASSERT_NO_FATAL_FAILURE(run(*machine, 3));
  EXPECT_EQ(read_text(*machine, kLabelColumn, kDiscTextRow, kNoDiscText.size()), kNoDiscText);
  EXPECT_EQ(variable(*machine, kDiscState), kNoDisc);
  EXPECT_EQ(variable(*machine, kFaultCause), 0u);
}

// Runs frames until the BIOS shows a scanned card; false if it never does.
bool run_until_card_shown(Machine& machine) {
  // The state is looked at before each frame, so a card already shown costs none, and 20 frames
  // are the limit. A failed frame does not end the loop, but its failure stays recorded for the
  // test.
  for (int i = 0; i < 20 && variable(machine, kCardState) != kCardShown; ++i)
    run(machine, 1);
  if (variable(machine, kCardState) != kCardShown) return false;
  run(machine, 1);  // the frame that shows it
  return true;
}

TEST(DemoRunTest, ScansACardOnceAndCountsTheScanOnIt) {
  auto machine = boot(true);
  ASSERT_TRUE(machine);
  Machine& m = *machine;
  ASSERT_NO_FATAL_FAILURE(run(m, 2));
  EXPECT_EQ(read_text(m, kLabelColumn, kCardRow, 10), "CARD: NONE");

  const std::vector<std::uint8_t> image = the_demo().card;
  auto card = Card::from_image(image);
  ASSERT_TRUE(card);
  m.bus.devices.card_reader.insert_card(*card);
  ASSERT_TRUE(run_until_card_shown(m));
  EXPECT_EQ(read_text(m, kLabelColumn, kCardRow, 18), "CARD: QUILLON-DEMO");
  // Two hex digits stand for a byte, so these 32 characters cover 16 bytes of the card.
  EXPECT_EQ(read_text(m, kLabelColumn, kCardHexRow, 2 * kCardShownBytes),
            "5155494C4C4F4E2D44454D4F00000001");
  // The expected card is the original with one byte changed; comparing the full length shows that
  // the scan altered nothing else in it.
  std::vector<std::uint8_t> counted = image;
  counted[kScanCountByte] = 1;
  ASSERT_TRUE(m.bus.devices.card_reader.card.has_value());
  EXPECT_TRUE(
      std::equal(counted.begin(), counted.end(), m.bus.devices.card_reader.card->memory.begin()));
  EXPECT_TRUE(m.bus.devices.card_reader.card->modified);

  // A card that stays is not scanned again, also once the answer it is
  // followed by is used up and asked for anew.
  ASSERT_NO_FATAL_FAILURE(run(m, kCardChecksPerRequest + 2));
  EXPECT_EQ(m.bus.devices.card_reader.card->memory[kScanCountByte], 1);

  // The card taken off carries its count of 1 with it, so putting this one back, not the original
  // image, leads to 2 below.
  const std::optional<Card> taken = m.bus.devices.card_reader.take_card();
  ASSERT_NO_FATAL_FAILURE(run(m, 2));
  EXPECT_EQ(read_text(m, kLabelColumn, kCardRow, 10), "CARD: NONE");
  // The hex digits have to be overwritten with spaces across the full field, or the old card would
  // stay readable.
  EXPECT_EQ(read_text(m, kLabelColumn, kCardHexRow, 2 * kCardShownBytes),
            std::string(2 * kCardShownBytes, ' '));

  // Back on the reader, it is scanned again.
  m.bus.devices.card_reader.insert_card(*taken);
  ASSERT_TRUE(run_until_card_shown(m));
  EXPECT_EQ(m.bus.devices.card_reader.card->memory[kScanCountByte], 2);
  EXPECT_EQ(variable(m, kFaultCause), 0u);
}

TEST(DemoRunTest, InternalRomHandsOverToTheBios) {
  auto machine = boot(true);
  ASSERT_TRUE(machine);
  // Set before the first frame, since it decides where the run starts. Finding 1 afterwards shows
  // that the code being run made the switch itself.
  machine->bus.memory.boot_source = 0;
  ASSERT_NO_FATAL_FAILURE(run(*machine, 3));
  EXPECT_EQ(machine->bus.memory.boot_source, 1);
  const TextLine& title = kStaticText[0];
  EXPECT_EQ(read_text(*machine, title.column, title.row, title.text.size()), title.text);
  EXPECT_EQ(variable(*machine, kFaultCause), 0u);
}

}  // namespace
}  // namespace quillon::demo
