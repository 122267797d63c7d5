// What the open demo's BIOS puts where: its work RAM, its variables, the
// text screen, and the art it carries (font, palettes, sprite images, the
// background ramp, the tune). The BIOS builder and the tests that look at
// the demo's pictures share these, so both always agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::demo {

// ---- work RAM, reached through the uncached window ----
inline constexpr std::uint32_t kVariables = 0xA0001000;
inline constexpr std::uint32_t kBubbleTable = 0xA0001100;  // x, y, vx, vy words per bubble
inline constexpr std::uint32_t kStackTop = 0xA0010000;
inline constexpr std::uint32_t kTileData = 0xA0020000;  // 8x8 tiles, 8 bits per pixel
inline constexpr std::uint32_t kPanelMap = 0xA0024000;
inline constexpr std::uint32_t kTextMap = 0xA0026000;
inline constexpr std::uint32_t kRowTable = 0xA0028000;
inline constexpr std::uint32_t kSoundRing = 0xA0030000;
inline constexpr std::uint32_t kDiscBuffer = 0xA0040000;
inline constexpr std::uint32_t kCardBuffer = 0xA0050000;  // the last card's answer, 122 bytes

// The bytes a CPU address names in the machine's RAM.
constexpr std::uint32_t ram_offset(std::uint32_t address) {
  return address & 0x00FFFFFF;
}

// Word variables at kVariables + offset (the BIOS keeps kVariables in r2).
enum Variable : std::uint32_t {
  kVblankCount = 0,
  kSeenVblank = 4,
  kSeconds = 8,
  kPadStep = 12,   // report byte being read; 4 when the port is idle
  kPadBytes = 16,  // four bytes: buttons, more buttons, vertical, horizontal
  kDiscState = 20,
  kSoundHalf = 24,
  kMelodyPhase = 28,
  kMelodyStep = 32,
  kBassPhase = 36,
  kBassStep = 40,
  kNoteLeft = 44,
  kNotePointer = 48,
  kNoteNumber = 52,
  kPlayerX = 56,
  kPlayerY = 60,
  kScroll = 64,
  kFaultCause = 68,
  kCardState = 72,
  kCardChecks = 76,  // bits of the pending request answer read since it was sent
};

enum CardState : std::uint32_t {
  kNoCard = 0,
  kCardShown = 1,
};

// ---- the card ----
// The card's first bytes spell its name; the BIOS counts its scans in this
// byte of the card itself, so every scan changes the card.
inline constexpr std::string_view kCardName = "QUILLON-DEMO";
inline constexpr std::uint32_t kScanCountByte = 15;
// Bytes shown from the start of the card, as text and in hexadecimal.
inline constexpr unsigned kCardShownBytes = 16;

enum DiscState : std::uint32_t {
  kDiscReading = 0,
  kDiscArrived = 1,
  kDiscShown = 2,
  kNoDisc = 3,
};

// ---- text screen: 40 x 30 cells of 8 x 8 pixels ----
inline constexpr unsigned kColumns = 40;
inline constexpr unsigned kMapRowBytes = 256;  // the tile map is 1024 pixels wide

constexpr std::uint32_t text_cell(unsigned column, unsigned row) {
  return kTextMap + row * kMapRowBytes + column * 2;
}

// Glyph tiles: character code c (32-95) in white is tile c, in yellow tile
// c + 64. Tile 1 is the solid panel tile.
inline constexpr std::uint32_t kWhite = 0;
inline constexpr std::uint32_t kYellow = 64;
inline constexpr std::uint32_t kPanelTile = 1;

inline constexpr unsigned kTitleRow = 1;
inline constexpr unsigned kTitleColumn = 11;
inline constexpr unsigned kLabelColumn = 2;
inline constexpr unsigned kValueColumn = 10;
inline constexpr unsigned kClockRow = 3;
inline constexpr unsigned kFramesRow = 4;
inline constexpr unsigned kPadRow = 5;
inline constexpr unsigned kNoteRow = 6;
inline constexpr unsigned kDiscRow = 8;
inline constexpr unsigned kDiscTextRow = 9;
inline constexpr unsigned kDiscTextLength = 36;
inline constexpr unsigned kCardRow = 10;
inline constexpr unsigned kCardValueColumn = 8;
inline constexpr unsigned kCardHexRow = 11;
inline constexpr unsigned kFooterRow = 27;
inline constexpr unsigned kFooterColumn = 6;

// Panel rows, darkened behind the text by a blended layer.
inline constexpr unsigned kTopPanelRows = 12;  // rows 0-11
inline constexpr unsigned kBottomPanelFirstRow = 26;
inline constexpr unsigned kBottomPanelRows = 3;  // rows 26-28
inline constexpr std::uint32_t kPanelBlendLevel = 24;

struct TextLine {
  std::string_view text;
  unsigned column;
  unsigned row;
  std::uint32_t colour;
};

// The fixed text the BIOS writes once.
inline constexpr std::array<TextLine, 9> kStaticText{{
    {"QUILLON OPEN DEMO", kTitleColumn, kTitleRow, kYellow},
    {"CLOCK", kLabelColumn, kClockRow, kYellow},
    {"FRAMES", kLabelColumn, kFramesRow, kYellow},
    {"PAD", kLabelColumn, kPadRow, kYellow},
    {"NOTE", kLabelColumn, kNoteRow, kYellow},
    {"DISC", kLabelColumn, kDiscRow, kYellow},
    {"HELLO.TXT", kValueColumn, kDiscRow, kWhite},
    {"CARD:", kLabelColumn, kCardRow, kYellow},
    {"MOVE THE BALL WITH THE D-PAD", kFooterColumn, kFooterRow, kWhite},
}};
inline constexpr std::string_view kReadingText = "READING...";
inline constexpr std::string_view kNoDiscText = "NO DISC IN THE DRIVE";
inline constexpr std::string_view kNoCardText = "NONE";

// ---- sprites: 32 x 32 pixels, 8 bits per pixel ----
inline constexpr unsigned kSpriteSize = 32;
inline constexpr std::uint32_t kBallTile = 1;
inline constexpr std::uint32_t kBubbleTile = 2;
inline constexpr unsigned kBubbleCount = 3;
inline constexpr unsigned kPlayerSprite = 3;  // drawn last, over the bubbles
inline constexpr std::uint32_t kBubbleOpacity = 32;
inline constexpr std::uint32_t kRedBallBank = 1;
inline constexpr std::uint32_t kGreenBallBank = 2;
inline constexpr std::uint32_t kFirstBubbleBank = 3;
inline constexpr std::int32_t kPlayerStartX = 144;
inline constexpr std::int32_t kPlayerStartY = 176;
inline constexpr std::int32_t kPlayerMaxX = 320 - 32;
inline constexpr std::int32_t kPlayerMaxY = 240 - 32;
inline constexpr std::int32_t kPlayerSpeed = 4;
inline constexpr std::int32_t kBubbleMinX = 0;
inline constexpr std::int32_t kBubbleMaxX = 320 - 32;
inline constexpr std::int32_t kBubbleMinY = 96;
inline constexpr std::int32_t kBubbleMaxY = 176;

struct Bubble {
  std::int32_t x, y, vx, vy;
};
inline constexpr std::array<Bubble, kBubbleCount> kBubbles{{
    {20, 100, 2, 1},
    {150, 150, -3, 2},
    {250, 120, 1, -2},
}};

// ---- background: a diagonal ramp scrolled one pixel per frame ----
inline constexpr unsigned kRampPeriod = 128;
inline constexpr unsigned kRampLength = 1024;

// ---- sound ----
inline constexpr std::uint32_t kRateDivider = 1224;
inline constexpr std::uint32_t kRingSizeCode = 3;  // 8 KiB: 2048 stereo pairs
inline constexpr std::uint32_t kRingBytes = 1024u << kRingSizeCode;
inline constexpr double kSampleRate = 54'000'000.0 / (kRateDivider + 1);

struct TuneNote {
  std::uint32_t melody_step;  // phase increments per sample, 2^32 = one cycle
  std::uint32_t bass_step;
  std::uint32_t length;  // samples; 0 ends the tune
  std::uint32_t number;  // shown on screen
};

// ---- the art ----
// Rows of the 8 x 8 glyph of `c` (32-95), bit 7 the leftmost pixel.
std::array<std::uint8_t, 8> glyph_rows(char c);
// The text in `length` cells from (column, row) of a picture of the demo
// whose rows are `width` pixels: each cell's glyph, lit in white or in
// yellow, or '?' when the cell shows none of the font's glyphs.
std::string screen_text(std::span<const std::uint32_t> pixels, unsigned width, unsigned column,
                        unsigned row, std::size_t length);
// All 64 glyphs, 8 bytes each, space first.
std::vector<std::uint8_t> font_bytes();
// RGB555 entries, bit 15 transparent.
std::array<std::uint16_t, 4> layer_palette();
std::array<std::uint16_t, 96> sprite_palette();
std::array<std::uint8_t, kSpriteSize * kSpriteSize> ball_image();
std::array<std::uint8_t, kSpriteSize * kSpriteSize> bubble_image();
// RGB555 colour of background ramp entry `index`.
std::uint16_t background_colour(unsigned index);
std::vector<TuneNote> tune();

}  // namespace quillon::demo
