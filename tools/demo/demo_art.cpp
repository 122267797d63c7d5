/*
 * Builds the demo's font, palettes, sprite images, background colours and tune in code, as plain
 * data that BiosBuilder::data() lays into the BIOS image. Text rests on one glyph table:
 * glyph_rows turns a letterform into bit rows, font_bytes strings these together for the BIOS, and
 * screen_text goes the other way, matching pixels of a rendered frame against the same rows. The
 * images hold palette indices rather than colours, so the index order in ball_image and
 * bubble_image must agree with the order of entries in sprite_palette. No function keeps state
 * between calls.
 */
#include <cmath>
#include <cstddef>

#include "demo_layout.hpp"

namespace quillon::demo {
namespace {

// The demo's own 5 x 7 letterforms, seven rows of five pixels each ('#' lit),
// placed in the 8 x 8 cell one pixel from the left edge and at the top.
struct Glyph {
  char c;
  std::string_view art;
};

constexpr std::array<Glyph, 64> kGlyphs{{
    {' ', "..... ..... ..... ..... ..... ..... ....."},
    {'!', "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.."},
    {'"', ".#.#. .#.#. ..... ..... ..... ..... ....."},
    {'#', "..... .#.#. ##### .#.#. ##### .#.#. ....."},
    {'$', "..#.. .#### #.#.. .###. ..#.# ####. ..#.."},
    {'%', "##... ##..# ...#. ..#.. .#... #..## ...##"},
    {'&', ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#"},
    {'\'', "..#.. ..#.. .#... ..... ..... ..... ....."},
    {'(', "...#. ..#.. .#... .#... .#... ..#.. ...#."},
    {')', ".#... ..#.. ...#. ...#. ...#. ..#.. .#..."},
    {'*', "..... ..#.. #.#.# .###. #.#.# ..#.. ....."},
    {'+', "..... ..#.. ..#.. ##### ..#.. ..#.. ....."},
    {',', "..... ..... ..... ..... .##.. ..#.. .#..."},
    {'-', "..... ..... ..... ##### ..... ..... ....."},
    {'.', "..... ..... ..... ..... ..... .##.. .##.."},
    {'/', "..... ....# ...#. ..#.. .#... #.... ....."},
    {'0', ".###. #...# #..## #.#.# ##..# #...# .###."},
    {'1', "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###."},
    {'2', ".###. #...# ....# ...#. ..#.. .#... #####"},
    {'3', "##### ...#. ..#.. ...#. ....# #...# .###."},
    {'4', "...#. ..##. .#.#. #..#. ##### ...#. ...#."},
    {'5', "##### #.... ####. ....# ....# #...# .###."},
    {'6', "..##. .#... #.... ####. #...# #...# .###."},
    {'7', "##### ....# ...#. ..#.. .#... .#... .#..."},
    {'8', ".###. #...# #...# .###. #...# #...# .###."},
    {'9', ".###. #...# #...# .#### ....# ...#. .##.."},
    {':', "..... .##.. .##.. ..... .##.. .##.. ....."},
    {';', "..... .##.. .##.. ..... .##.. ..#.. .#..."},
    {'<', "...#. ..#.. .#... #.... .#... ..#.. ...#."},
    {'=', "..... ..... ##### ..... ##### ..... ....."},
    {'>', ".#... ..#.. ...#. ....# ...#. ..#.. .#..."},
    {'?', ".###. #...# ....# ...#. ..#.. ..... ..#.."},
    {'@', ".###. #...# ....# .##.# #.#.# #.#.# .###."},
    {'A', ".###. #...# #...# ##### #...# #...# #...#"},
    {'B', "####. #...# #...# ####. #...# #...# ####."},
    {'C', ".###. #...# #.... #.... #.... #...# .###."},
    {'D', "###.. #..#. #...# #...# #...# #..#. ###.."},
    {'E', "##### #.... #.... ####. #.... #.... #####"},
    {'F', "##### #.... #.... ####. #.... #.... #...."},
    {'G', ".###. #...# #.... #.### #...# #...# .####"},
    {'H', "#...# #...# #...# ##### #...# #...# #...#"},
    {'I', ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###."},
    {'J', "..### ...#. ...#. ...#. ...#. #..#. .##.."},
    {'K', "#...# #..#. #.#.. ##... #.#.. #..#. #...#"},
    {'L', "#.... #.... #.... #.... #.... #.... #####"},
    {'M', "#...# ##.## #.#.# #.#.# #...# #...# #...#"},
    {'N', "#...# #...# ##..# #.#.# #..## #...# #...#"},
    {'O', ".###. #...# #...# #...# #...# #...# .###."},
    {'P', "####. #...# #...# ####. #.... #.... #...."},
    {'Q', ".###. #...# #...# #...# #.#.# #..#. .##.#"},
    {'R', "####. #...# #...# ####. #.#.. #..#. #...#"},
    {'S', ".#### #.... #.... .###. ....# ....# ####."},
    {'T', "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.."},
    {'U', "#...# #...# #...# #...# #...# #...# .###."},
    {'V', "#...# #...# #...# #...# #...# .#.#. ..#.."},
    {'W', "#...# #...# #...# #.#.# #.#.# #.#.# .#.#."},
    {'X', "#...# #...# .#.#. ..#.. .#.#. #...# #...#"},
    {'Y', "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.."},
    {'Z', "##### ....# ...#. ..#.. .#... #.... #####"},
    {'[', ".###. .#... .#... .#... .#... .#... .###."},
    {'\\', "..... #.... .#... ..#.. ...#. ....# ....."},
    {']', ".###. ...#. ...#. ...#. ...#. ...#. .###."},
    {'^', "..#.. .#.#. #...# ..... ..... ..... ....."},
    {'_', "..... ..... ..... ..... ..... ..... #####"},
}};

// Glyph i draws character 32 + i, so the BIOS finds a glyph by its code.
constexpr bool glyphs_in_code_order() {
  for (std::size_t i = 0; i < kGlyphs.size(); ++i) {
    // 41 characters are seven rows of five pixels plus the six spaces between them; glyph_rows
    // relies on this to index the art without further checks.
    if (kGlyphs[i].c != static_cast<char>(32 + i) || kGlyphs[i].art.size() != 41) return false;
  }
  return true;
}
// A glyph out of order or with a missing pixel stops the build instead of showing up as a wrong
// letter on screen.
static_assert(glyphs_in_code_order());

// Each component must be 0 to 31, since nothing is masked and a larger value would spill into its
// neighbour. For example (2, 3, 10) gives 2048 + 96 + 10 = 0x086A.
constexpr std::uint16_t rgb555(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint16_t>((r << 10) | (g << 5) | b);
}

// Bit 15 lies above the 15 colour bits, so no colour made by rgb555 from components in range can
// equal this value.
constexpr std::uint16_t kTransparent = 0x8000;

// Distance from the centre of pixel (x, y) to the point (cx, cy).
double distance(unsigned x, unsigned y, double cx, double cy) {
  return std::hypot(x + 0.5 - cx, y + 0.5 - cy);
}

}  // namespace

// Returns eight rows with the leftmost pixel in bit 7. A character outside the table gives the
// same blank rows as a space.
std::array<std::uint8_t, 8> glyph_rows(char c) {
  std::array<std::uint8_t, 8> rows{};
  // Codes below 32 wrap round to a huge index, so the single comparison that follows rejects
  // characters on both sides of the table.
  const auto index = static_cast<std::size_t>(static_cast<unsigned char>(c)) - 32;
  if (index >= kGlyphs.size()) return rows;
  const std::string_view art = kGlyphs[index].art;
  for (std::size_t row = 0; row < 7; ++row) {
    for (std::size_t column = 0; column < 5; ++column) {
      // A row takes six characters because of its separating space. Starting at 0x40 leaves bit 7
      // clear for the one-pixel left margin: the top row of 'A', ".###.", becomes 0x38.
      if (art[row * 6 + column] == '#') rows[row] |= static_cast<std::uint8_t>(0x40 >> column);
    }
  }
  return rows;
}

// Reads text back from a frame, with column and row counted in 8 x 8 cells. Only exact white and
// yellow pixels count, so whatever lies behind the letters is ignored. A '?' in the result is
// either a real question mark or a cell that matched no glyph.
std::string screen_text(std::span<const std::uint32_t> pixels, unsigned width, unsigned column,
                        unsigned row, std::size_t length) {
  constexpr std::uint32_t kWhitePixel = 0xFFFFFFFF;
  constexpr std::uint32_t kYellowPixel = 0xFFFFFF00;
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    std::array<std::uint8_t, 8> white{};
    std::array<std::uint8_t, 8> yellow{};
    for (unsigned y = 0; y < 8; ++y) {
      for (unsigned x = 0; x < 8; ++x) {
        // Only the end of the buffer is checked, not the right edge: cells past the width would
        // read from the next pixel line. At width 320, column 2 of row 1 starts at 8 * 320 + 16 =
        // 2576.
        const std::size_t at = std::size_t{row * 8 + y} * width + (column + i) * 8 + x;
        const std::uint32_t p = at < pixels.size() ? pixels[at] : 0;
        if (p == kWhitePixel) white[y] |= static_cast<std::uint8_t>(0x80 >> x);
        if (p == kYellowPixel) yellow[y] |= static_cast<std::uint8_t>(0x80 >> x);
      }
    }
    const std::array<std::uint8_t, 8> empty{};
    char shown = '?';
    // A cell holding both colours is no single character and stays '?'. With neither colour
    // present, lit is blank and matches the space on the first try.
    if (white == empty || yellow == empty) {
      const auto& lit = white != empty ? white : yellow;
      for (char c = ' '; c <= '_'; ++c) {
        if (glyph_rows(c) == lit) {
          shown = c;
          break;
        }
      }
    }
    text += shown;
  }
  return text;
}

// Yields 64 * 8 = 512 bytes, the count that unpack_font in the BIOS reads, top bit first.
std::vector<std::uint8_t> font_bytes() {
  std::vector<std::uint8_t> bytes;
  for (const Glyph& glyph : kGlyphs) {
    const auto rows = glyph_rows(glyph.c);
    bytes.insert(bytes.end(), rows.begin(), rows.end());
  }
  return bytes;
}

std::array<std::uint16_t, 4> layer_palette() {
  // The order is fixed by the BIOS: it unpacks the font with entries 1 and 2 and fills the panel
  // tile with entry 3.
  return {kTransparent, rgb555(31, 31, 31), rgb555(31, 31, 0), rgb555(2, 3, 10)};
}

std::array<std::uint16_t, 96> sprite_palette() {
  std::array<std::uint16_t, 96> palette;
  palette.fill(kTransparent);
  auto set = [&](std::uint32_t bank, std::initializer_list<std::uint16_t> colours) {
    // Entry 0 of each 16-entry bank is skipped so that pixel index 0 stays transparent; bank 2
    // starts filling at 33. The array has room for banks 0 to 5.
    std::size_t i = bank * 16 + 1;
    for (std::uint16_t colour : colours)
      palette[i++] = colour;
  };
  // Balls: outline, body, lit body, highlight, glint.
  set(kRedBallBank, {rgb555(12, 0, 0), rgb555(24, 2, 2), rgb555(30, 8, 6), rgb555(31, 20, 18),
                     rgb555(31, 31, 31)});
  set(kGreenBallBank, {rgb555(0, 10, 2), rgb555(2, 22, 4), rgb555(8, 28, 8), rgb555(20, 31, 18),
                       rgb555(31, 31, 31)});
  // Bubbles: body and rim.
  set(kFirstBubbleBank, {rgb555(4, 24, 31), rgb555(20, 31, 31)});
  set(kFirstBubbleBank + 1, {rgb555(28, 6, 26), rgb555(31, 22, 31)});
  set(kFirstBubbleBank + 2, {rgb555(31, 20, 2), rgb555(31, 29, 18)});
  return palette;
}

// Shades by two distances: d from the sprite's centre gives the shape, light from a point up and
// to the left gives the shading. The fixed centre (16, 16) assumes a 32 x 32 sprite.
std::array<std::uint8_t, kSpriteSize * kSpriteSize> ball_image() {
  std::array<std::uint8_t, kSpriteSize * kSpriteSize> image{};
  for (unsigned y = 0; y < kSpriteSize; ++y) {
    for (unsigned x = 0; x < kSpriteSize; ++x) {
      const double d = distance(x, y, 16, 16);
      const double light = distance(x, y, 11, 10);
      std::uint8_t index = 0;
      // The order of the tests matters: the outside and the outline come first, so shading never
      // covers them, and then the light radii grow from the glint outwards. Pixel (11, 10) has d
      // about 7.1 and light about 0.7, so it gets index 5.
      if (d > 15) {
        index = 0;
      } else if (d > 13.5) {
        index = 1;
      } else if (light < 3) {
        index = 5;
      } else if (light < 7) {
        index = 4;
      } else if (light < 12) {
        index = 3;
      } else {
        index = 2;
      }
      image[y * kSpriteSize + x] = index;
    }
  }
  return image;
}

std::array<std::uint8_t, kSpriteSize * kSpriteSize> bubble_image() {
  std::array<std::uint8_t, kSpriteSize * kSpriteSize> image{};
  for (unsigned y = 0; y < kSpriteSize; ++y) {
    for (unsigned x = 0; x < kSpriteSize; ++x) {
      const double d = distance(x, y, 16, 16);
      std::uint8_t index = 0;
      // Index 2 serves both the rim, two pixels wide, and a small glint around (10, 10), so a
      // bubble bank needs just two colours.
      if (d <= 14) index = (d > 12 || distance(x, y, 10, 10) < 3) ? 2 : 1;
      image[y * kSpriteSize + x] = index;
    }
  }
  return image;
}

std::uint16_t background_colour(unsigned index) {
  const unsigned t = index % kRampPeriod;
  // The ramp rises and then falls, meeting itself at the wrap: with a period of 128, steps 63 and
  // 64 both give 63, and steps 127 and 0 both give 0. Scrolling can therefore wrap without a
  // visible seam.
  const unsigned tri = t < kRampPeriod / 2 ? t : kRampPeriod - 1 - t;  // 0-63
  // At tri = 63 the components reach 9, 19 and 27, within the five bits that rgb555 allows.
  return rgb555(2 + tri / 8, 4 + tri / 4, 12 + tri / 4);
}

std::vector<TuneNote> tune() {
  // An arpeggio over C, A minor, F and G, eighth notes at 140 beats a
  // minute, with the root of each chord below it.
  constexpr std::array<int, 32> kMelody{72, 76, 79, 76, 72, 76, 79, 84, 81, 79, 76,
                                        72, 74, 76, 72, 69, 77, 81, 84, 81, 77, 76,
                                        74, 72, 71, 74, 79, 77, 74, 71, 67, 71};
  constexpr std::array<int, 4> kBass{48, 45, 41, 43};
  const auto step = [](int midi_note) {
    // MIDI note 69 is the A at 440 Hz, and each 12 notes double the frequency: 81 gives 880 Hz.
    const double hz = 440.0 * std::pow(2.0, (midi_note - 69) / 12.0);
    // The step is the fraction of a cycle per sample scaled by 2^32, so the 32-bit phase in
    // fill_sound wraps once per cycle of the note.
    return static_cast<std::uint32_t>(std::lround(hz / kSampleRate * 4294967296.0));
  };
  // Half a beat is 60 / 140 / 2, about 0.214 seconds, counted in samples. The length must not be
  // zero, because fill_sound takes a zero length as the end of the tune.
  const auto eighth = static_cast<std::uint32_t>(std::lround(kSampleRate * 60.0 / 140.0 / 2.0));
  std::vector<TuneNote> notes;
  for (std::size_t i = 0; i < kMelody.size(); ++i) {
    // Each bass note holds for eight melody notes, so i / 8 runs from 0 to 3. Numbering starts at
    // 1 for the status display.
    notes.push_back(
        {step(kMelody[i]), step(kBass[i / 8]), eighth, static_cast<std::uint32_t>(i + 1)});
  }
  return notes;
}

}  // namespace quillon::demo
