// The once-per-frame renderer: three layers and the sprites in four depth
// passes, then the overlay and the fade.
//
// All memory is read as the bus reads it, byte by byte. Most pictures live in
// RAM, where a byte read has no side effect and cannot fail, so runs that lie
// wholly in RAM are read straight from it; everything else (ROM, device
// registers, unmapped space, runs crossing a mirror boundary) goes through the
// bus one read at a time, in the same order, so values, errors and the pixels
// drawn before an error are those of the byte-by-byte path.
#include <algorithm>
#include <array>

#include "bus.hpp"
#include "video.hpp"

namespace quillon {

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000;
// Every drawable colour carries an alpha of 0xFF, so 0 can mark transparency.
constexpr std::uint32_t kTransparent = 0;
constexpr std::uint32_t kRamEnd = 0x08000000;
constexpr std::uint32_t kPaletteEntries = 512;
constexpr std::uint32_t kSpriteWords = 1024;
constexpr std::uint32_t kLayerPaletteOffset = 0x1000;
constexpr std::uint32_t kSpritePaletteOffset = 0x1800;
constexpr std::uint32_t kSpriteTableOffset = 0x4000;
constexpr unsigned kOpaqueLevel = 63;

// Register file indices (word offsets from 0x08010000).
constexpr std::size_t kDisplayControl = 0x00 / 4;
constexpr std::size_t kSpriteControl = 0x04 / 4;
constexpr std::size_t kLastSprite = 0x08 / 4;
constexpr std::size_t kBlendControl = 0x0C / 4;
constexpr std::size_t kColourKey = 0x10 / 4;
constexpr std::size_t kLayerBase = 0x20 / 4;
constexpr std::size_t kLayerStride = 0x1C / 4;
constexpr std::size_t kLayerPixelBase = 0xA0 / 4;
constexpr std::size_t kLayerPixelStride = 0x0C / 4;
constexpr std::size_t kSpritePixels = 0xD0 / 4;

constexpr std::uint32_t kDisplayEnable = 1u << 12;
constexpr std::uint32_t kColourKeyEnable = 1u << 16;
constexpr std::uint32_t kBitmapMode = 1u << 0;
constexpr std::uint32_t kSingleRow = 1u << 2;
constexpr std::uint32_t kLayerEnable = 1u << 3;
constexpr std::uint32_t kLayerBlend = 1u << 8;
constexpr std::uint32_t kRgb565 = 1u << 12;
constexpr std::uint32_t kPaletteTransparent = 1u << 15;
constexpr std::uint32_t kSpriteFlipX = 1u << 2;
constexpr std::uint32_t kSpriteFlipY = 1u << 3;
constexpr std::uint32_t kSpriteBlend = 1u << 15;

constexpr std::array<std::uint8_t, 32> make_expansion5() {
  std::array<std::uint8_t, 32> table{};
  for (std::uint32_t c = 0; c < 32; ++c)
    table[c] = static_cast<std::uint8_t>(c * 255 / 31);
  return table;
}

constexpr std::array<std::uint8_t, 64> make_expansion6() {
  std::array<std::uint8_t, 64> table{};
  for (std::uint32_t c = 0; c < 64; ++c)
    table[c] = static_cast<std::uint8_t>(c * 255 / 63);
  return table;
}

constexpr std::array<std::uint8_t, 32> kExpand5 = make_expansion5();
constexpr std::array<std::uint8_t, 64> kExpand6 = make_expansion6();

constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return kOpaqueBlack | r << 16 | g << 8 | b;
}

constexpr std::uint32_t expand555(std::uint32_t v) {
  return rgb(kExpand5[(v >> 10) & 31], kExpand5[(v >> 5) & 31], kExpand5[v & 31]);
}

constexpr std::uint32_t expand565(std::uint32_t v) {
  return rgb(kExpand5[(v >> 11) & 31], kExpand6[(v >> 5) & 63], kExpand5[v & 31]);
}

constexpr std::int32_t sign_extend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  const std::uint32_t field = value & ((1u << bits) - 1);
  return static_cast<std::int32_t>(field ^ sign) - static_cast<std::int32_t>(sign);
}

CoreError misaligned_read(std::uint32_t address) {
  return CoreError{CoreError::InvalidAccess{kRead, 2, address & kPhysicalMask}};
}

// The `count` bytes from `address` as one contiguous piece of RAM, or null
// when any of them decodes elsewhere or the run wraps at a 16 MiB mirror.
const std::uint8_t* ram_run(const Bus& bus, std::uint32_t address, std::uint32_t count) {
  const std::uint32_t physical = address & kPhysicalMask;
  if (physical >= kRamEnd || kRamEnd - physical < count) return nullptr;
  const std::uint32_t index = physical & (kRamBytes - 1);
  if (kRamBytes - index < count) return nullptr;
  return bus.ram.data() + index;
}

// A 16-bit tile entry or bitmap pixel; these must be halfword-aligned.
CoreResult<std::uint16_t> read_halfword(Bus& bus, std::uint32_t address) {
  if (address & 1) return misaligned_read(address);
  if (const std::uint8_t* bytes = ram_run(bus, address, 2)) {
    return static_cast<std::uint16_t>(load_le16(bytes));
  }
  QUILLON_TRY_ASSIGN(const std::uint8_t low, bus.read8(address));
  QUILLON_TRY_ASSIGN(const std::uint8_t high, bus.read8(address + 1));
  return static_cast<std::uint16_t>(low | high << 8);
}

CoreResult<std::uint32_t> read_word(Bus& bus, std::uint32_t address) {
  if (const std::uint8_t* bytes = ram_run(bus, address, 4)) return load_le32(bytes);
  return bus.read32_unaligned(address);
}

// scaled[l][c] = c * l / 63: the share of a channel kept at level l.
constexpr std::array<std::array<std::uint8_t, 256>, 64> make_scaled() {
  std::array<std::array<std::uint8_t, 256>, 64> table{};
  for (std::uint32_t l = 0; l < 64; ++l) {
    for (std::uint32_t c = 0; c < 256; ++c)
      table[l][c] = static_cast<std::uint8_t>(c * l / 63);
  }
  return table;
}

constexpr std::array<std::array<std::uint8_t, 256>, 64> kScaled = make_scaled();

struct Canvas {
  std::uint32_t* pixels;
  std::int32_t width;
  std::int32_t height;
  bool subtract;
};

// How a layer or sprite puts its colours down; chosen once per layer or
// sprite so the pixel loops carry no blending decisions.
struct OpaquePen {
  void operator()(std::uint32_t& dst, std::uint32_t colour) const {
    if (colour != kTransparent) dst = colour;
  }
};

// Each channel becomes dst * level / 63 plus or minus src * (63 - level) / 63:
// higher levels keep more of what lies beneath, up to 63 which keeps it all.
// The two shares never add up to more than 255, so only subtraction clamps.
template <bool Subtract>
struct BlendingPen {
  const std::uint8_t* kept;   // dst * level / 63
  const std::uint8_t* added;  // src * (63 - level) / 63

  explicit BlendingPen(unsigned level)
      : kept(kScaled[level].data()), added(kScaled[kOpaqueLevel - level].data()) {}

  std::uint32_t channel(std::uint32_t dst, std::uint32_t src, unsigned shift) const {
    const std::uint32_t d = kept[(dst >> shift) & 0xFF];
    const std::uint32_t s = added[(src >> shift) & 0xFF];
    if constexpr (Subtract) {
      return (d > s ? d - s : 0) << shift;
    } else {
      return (d + s) << shift;
    }
  }

  void operator()(std::uint32_t& dst, std::uint32_t colour) const {
    if (colour == kTransparent) return;
    const std::uint32_t below = dst;
    dst = kOpaqueBlack | channel(below, colour, 16) | channel(below, colour, 8) |
          channel(below, colour, 0);
  }
};

// Calls `draw` with the pen for `level` (0: no blending).
template <typename Draw>
CoreStatus with_pen(const Canvas& canvas, unsigned level, Draw&& draw) {
  if (level == 0) return draw(OpaquePen{});
  if (canvas.subtract) return draw(BlendingPen<true>(level));
  return draw(BlendingPen<false>(level));
}

// The frame's view of video memory, taken once so that every pixel of the
// frame sees the same palettes and sprite table, already expanded to colours.
// Each palette is stored twice in a row: a bank (up to 496) plus an index (up
// to 255) then needs no wrap at 512.
using Palette = std::array<std::uint32_t, 2 * kPaletteEntries>;

struct Snapshot {
  Palette layer555;
  Palette layer565;
  Palette sprite555;
  std::array<std::uint32_t, kSpriteWords> sprites;
};

void take_snapshot(const std::vector<std::uint8_t>& vram, Snapshot& snapshot) {
  for (std::uint32_t i = 0; i < kPaletteEntries; ++i) {
    const std::uint32_t layer = load_le16(vram.data() + kLayerPaletteOffset + 4 * i);
    const bool layer_clear = (layer & kPaletteTransparent) != 0;
    const std::uint32_t sprite = load_le16(vram.data() + kSpritePaletteOffset + 4 * i);
    for (const std::uint32_t at : {i, i + kPaletteEntries}) {
      snapshot.layer555[at] = layer_clear ? kTransparent : expand555(layer);
      snapshot.layer565[at] = layer_clear ? kTransparent : expand565(layer);
      snapshot.sprite555[at] = (sprite & kPaletteTransparent) ? kTransparent : expand555(sprite);
    }
  }
  for (std::uint32_t i = 0; i < kSpriteWords; ++i) {
    snapshot.sprites[i] = load_le32(vram.data() + kSpriteTableOffset + 4 * i);
  }
}

struct Layer {
  std::int32_t scroll_x;
  std::int32_t scroll_y;
  std::uint32_t attributes;
  std::uint32_t control;
  std::uint32_t table;  // tile map or row table
  std::uint32_t pixels;
  unsigned level;

  std::uint32_t depth() const { return (attributes >> 13) & 3; }
  bool enabled() const { return (control & kLayerEnable) != 0; }
};

Layer read_layer(const std::array<std::uint32_t, 64>& registers, std::size_t n) {
  const std::uint32_t* words = registers.data() + kLayerBase + kLayerStride * n;
  const std::uint32_t control = words[3];
  const unsigned level =
      (control & kLayerBlend) ? std::min<unsigned>(words[6] & 0xFF, kOpaqueLevel) : 0;
  return Layer{sign_extend(words[0], 10),
               sign_extend(words[1], 9),
               words[2],
               control,
               words[4],
               registers[kLayerPixelBase + kLayerPixelStride * n],
               level};
}

// Pixel `i` of a tile row whose words start at `words`. Pixels are packed
// from the low bits of little-endian words and never straddle two words: at
// 6 bits five share a word and its top two bits are unused. At 2, 4 and 8
// bits that is the same as packing from the low bits of each byte.
template <unsigned Bpp>
std::uint32_t tile_pixel(const std::uint8_t* words, std::uint32_t i) {
  constexpr std::uint32_t kMask = (1u << Bpp) - 1;
  if constexpr (Bpp == 6) {
    return (load_le32(words + 4 * (i / 5)) >> ((i % 5) * 6)) & kMask;
  } else {
    constexpr std::uint32_t kPerByte = 8 / Bpp;
    return (words[i / kPerByte] >> ((i % kPerByte) * Bpp)) & kMask;
  }
}

template <unsigned Bpp, typename Pen>
CoreStatus draw_tile_layer(Bus& bus, const Canvas& canvas, const Layer& layer,
                           const std::uint32_t* palette, Pen pen) {
  constexpr std::uint32_t kPerWord = 32 / Bpp;
  constexpr std::uint32_t kMask = (1u << Bpp) - 1;
  const std::uint32_t tile_width = 8u << ((layer.attributes >> 4) & 3);
  const std::uint32_t tile_height = 8u << ((layer.attributes >> 6) & 3);
  const std::uint32_t* colours = palette + ((layer.attributes >> 8) & 31) * 16;
  const std::uint32_t entries_per_row = 1024 / tile_width;
  const bool single_row = (layer.control & kSingleRow) != 0;
  const std::int32_t x_first = std::max(0, -layer.scroll_x);

  for (std::int32_t y = std::max(0, -layer.scroll_y); y < canvas.height; ++y) {
    const auto map_y = static_cast<std::uint32_t>(y + layer.scroll_y);
    const std::uint32_t tile_row = single_row ? 0 : map_y / tile_height;
    const std::uint32_t row_in_tile = map_y % tile_height;
    const std::uint32_t entry_row = layer.table + 2 * (tile_row * entries_per_row);
    std::uint32_t* out = canvas.pixels + static_cast<std::size_t>(y) * canvas.width;

    // Draws `count` pixels of one tile row from column `first` of the tile.
    auto draw_run = [&](std::uint32_t tile, std::uint32_t first, std::int32_t count,
                        std::uint32_t* dst) -> CoreStatus {
      if (tile == 0) return {};
      const std::uint32_t row_start =
          layer.pixels + tile * tile_width * tile_height + row_in_tile * tile_width;
      const std::uint32_t first_word = first / kPerWord;
      const std::uint32_t words = (first + count - 1) / kPerWord - first_word + 1;
      if (const std::uint8_t* bytes = ram_run(bus, row_start + 4 * first_word, 4 * words)) {
        const std::uint32_t skipped = first_word * kPerWord;
        for (std::int32_t k = 0; k < count; ++k) {
          pen(dst[k], colours[tile_pixel<Bpp>(bytes, first - skipped + k)]);
        }
        return {};
      }
      for (std::int32_t k = 0; k < count; ++k) {
        const std::uint32_t i = first + k;
        QUILLON_TRY_ASSIGN(const std::uint32_t word,
                           bus.read32_unaligned(row_start + 4 * (i / kPerWord)));
        pen(dst[k], colours[(word >> ((i % kPerWord) * Bpp)) & kMask]);
      }
      return {};
    };

    for (std::int32_t x = x_first; x < canvas.width;) {
      const auto map_x = static_cast<std::uint32_t>(x + layer.scroll_x);
      const std::uint32_t column = map_x % tile_width;
      const std::int32_t count =
          std::min(canvas.width - x, static_cast<std::int32_t>(tile_width - column));
      const std::uint32_t entry_address = entry_row + 2 * (map_x / tile_width);
      const std::uint8_t* entry = ram_run(bus, entry_address, 2);
      if (entry != nullptr && (entry_address & 1) == 0) {
        QUILLON_TRY(draw_run(load_le16(entry), column, count, out + x));
      } else {
        // Outside RAM a read may fail or reach a device, so the entry is read
        // for every pixel, as the byte-by-byte path does.
        for (std::int32_t k = 0; k < count; ++k) {
          QUILLON_TRY_ASSIGN(const std::uint16_t tile, read_halfword(bus, entry_address));
          QUILLON_TRY(draw_run(tile, column + k, 1, out + x + k));
        }
      }
      x += count;
    }
  }
  return {};
}

template <bool Rgb565, typename Pen>
CoreStatus draw_bitmap_layer(Bus& bus, const Canvas& canvas, const Layer& layer,
                             std::uint32_t colour_key, Pen pen) {
  const bool key_enabled = (colour_key & kColourKeyEnable) != 0;
  const std::uint32_t key = colour_key & 0xFFFF;
  auto colour_of = [&](std::uint32_t v) -> std::uint32_t {
    if constexpr (Rgb565) {
      return key_enabled && v == key ? kTransparent : expand565(v);
    } else {
      return (v & kPaletteTransparent) ? kTransparent : expand555(v);
    }
  };
  const bool single_row = (layer.control & kSingleRow) != 0;
  const std::int32_t x_first = std::max(0, -layer.scroll_x);

  for (std::int32_t y = std::max(0, -layer.scroll_y); y < canvas.height; ++y) {
    const auto map_y = static_cast<std::uint32_t>(y + layer.scroll_y);
    QUILLON_TRY_ASSIGN(const std::uint32_t row,
                       read_word(bus, single_row ? layer.table : layer.table + 4 * map_y));
    if (x_first >= canvas.width) continue;
    const std::uint32_t first =
        layer.pixels + 2 * (row + static_cast<std::uint32_t>(x_first + layer.scroll_x));
    if (first & 1) return misaligned_read(first);
    const std::int32_t count = canvas.width - x_first;
    std::uint32_t* out = canvas.pixels + static_cast<std::size_t>(y) * canvas.width + x_first;
    if (const std::uint8_t* bytes = ram_run(bus, first, 2 * static_cast<std::uint32_t>(count))) {
      for (std::int32_t k = 0; k < count; ++k) {
        pen(out[k], colour_of(load_le16(bytes + 2 * k)));
      }
      continue;
    }
    for (std::int32_t k = 0; k < count; ++k) {
      QUILLON_TRY_ASSIGN(const std::uint16_t v, read_halfword(bus, first + 2 * k));
      pen(out[k], colour_of(v));
    }
  }
  return {};
}

CoreStatus draw_layer(Bus& bus, const Canvas& canvas, const Layer& layer, const Snapshot& snapshot,
                      std::uint32_t colour_key) {
  const bool rgb565 = (layer.control & kRgb565) != 0;
  const std::uint32_t* palette = rgb565 ? snapshot.layer565.data() : snapshot.layer555.data();
  return with_pen(canvas, layer.level, [&](auto pen) -> CoreStatus {
    if (layer.control & kBitmapMode) {
      return rgb565 ? draw_bitmap_layer<true>(bus, canvas, layer, colour_key, pen)
                    : draw_bitmap_layer<false>(bus, canvas, layer, colour_key, pen);
    }
    switch (layer.attributes & 3) {
      case 0:
        return draw_tile_layer<2>(bus, canvas, layer, palette, pen);
      case 1:
        return draw_tile_layer<4>(bus, canvas, layer, palette, pen);
      case 2:
        return draw_tile_layer<6>(bus, canvas, layer, palette, pen);
      default:
        return draw_tile_layer<8>(bus, canvas, layer, palette, pen);
    }
  });
}

// A sprite's fields, decoded once.
struct Sprite {
  std::int32_t x;
  std::int32_t y;
  std::uint32_t width;
  std::uint32_t height;
  const std::uint32_t* colours;  // the palette from its bank on
  bool flip_x;
  bool flip_y;
  std::uint32_t image;
};

template <unsigned Bpp, typename Pen>
CoreStatus draw_sprite(Bus& bus, const Canvas& canvas, const Sprite& sprite, Pen pen) {
  // Sprite images pack whole pixels into bytes, first pixel in the top bits;
  // at 6 bits each pixel takes a byte of its own.
  constexpr std::uint32_t kPerByte = 8 / Bpp;
  constexpr std::uint32_t kMask = (1u << Bpp) - 1;
  const std::int32_t c_first = std::max(0, -sprite.x);
  const std::int32_t c_end =
      std::min(static_cast<std::int32_t>(sprite.width), canvas.width - sprite.x);
  if (c_first >= c_end) return {};
  const std::uint32_t row_bytes = sprite.width / kPerByte;
  // Source columns run backwards under a horizontal flip.
  const std::uint32_t first_column = sprite.flip_x
                                         ? sprite.width - 1 - static_cast<std::uint32_t>(c_first)
                                         : static_cast<std::uint32_t>(c_first);
  const std::uint32_t column_step = sprite.flip_x ? ~0u : 1u;

  auto colour = [&](std::uint32_t byte, std::uint32_t column) {
    const std::uint32_t k = column % kPerByte;
    return sprite.colours[(byte >> (8 - (k + 1) * Bpp)) & kMask];
  };

  for (std::uint32_t r = 0; r < sprite.height; ++r) {
    const std::int32_t screen_y = sprite.y + static_cast<std::int32_t>(r);
    if (screen_y < 0 || screen_y >= canvas.height) continue;
    const std::uint32_t source_row = sprite.flip_y ? sprite.height - 1 - r : r;
    const std::uint32_t row_start = sprite.image + source_row * row_bytes;
    std::uint32_t* out = canvas.pixels + static_cast<std::size_t>(screen_y) * canvas.width;
    std::uint32_t column = first_column;
    if (const std::uint8_t* bytes = ram_run(bus, row_start, row_bytes)) {
      for (std::int32_t c = c_first; c < c_end; ++c, column += column_step) {
        pen(out[sprite.x + c], colour(bytes[column / kPerByte], column));
      }
      continue;
    }
    for (std::int32_t c = c_first; c < c_end; ++c, column += column_step) {
      QUILLON_TRY_ASSIGN(const std::uint8_t byte, bus.read8(row_start + column / kPerByte));
      pen(out[sprite.x + c], colour(byte, column));
    }
  }
  return {};
}

CoreStatus draw_sprite(Bus& bus, const Canvas& canvas, const Palette& palette, std::uint32_t data,
                       std::uint32_t word0, std::uint32_t word1) {
  const std::uint32_t depth_code = word1 & 3;
  const std::uint32_t width = 8u << ((word1 >> 4) & 3);
  const std::uint32_t height = 8u << ((word1 >> 6) & 3);
  // Images follow each other at their own size in bytes.
  const std::uint32_t image_bytes = (2 * depth_code + 2) * width * height / 8;
  const Sprite sprite{sign_extend(word0 >> 16, 10),
                      sign_extend(word1 >> 16, 10),
                      width,
                      height,
                      palette.data() + ((word1 >> 8) & 31) * 16,
                      (word1 & kSpriteFlipX) != 0,
                      (word1 & kSpriteFlipY) != 0,
                      data + (word0 & 0xFFFF) * image_bytes};
  const unsigned level = (word1 & kSpriteBlend) ? kOpaqueLevel - (word1 >> 26) : 0;
  return with_pen(canvas, level, [&](auto pen) -> CoreStatus {
    switch (depth_code) {
      case 0:
        return draw_sprite<2>(bus, canvas, sprite, pen);
      case 1:
        return draw_sprite<4>(bus, canvas, sprite, pen);
      case 2:
        return draw_sprite<6>(bus, canvas, sprite, pen);
      default:
        return draw_sprite<8>(bus, canvas, sprite, pen);
    }
  });
}

CoreStatus draw_overlay(Bus& bus, const Canvas& canvas, std::uint32_t base, bool full_height) {
  if (base & 1) return misaligned_read(base);
  const auto width = static_cast<std::uint32_t>(canvas.width);
  // Without the doubled frame only every other source row is shown, each on
  // two screen lines.
  const std::int32_t row_step = full_height ? 1 : 2;
  for (std::int32_t y = 0; y < canvas.height; y += row_step) {
    const std::uint32_t address = base + 2 * (static_cast<std::uint32_t>(y) * width);
    std::uint32_t* out = canvas.pixels + static_cast<std::size_t>(y) * width;
    std::uint32_t* twin = full_height ? nullptr : out + width;
    if (const std::uint8_t* bytes = ram_run(bus, address, 2 * width)) {
      for (std::uint32_t x = 0; x < width; ++x) {
        out[x] = expand565(load_le16(bytes + 2 * x));
      }
      if (twin) std::copy(out, out + width, twin);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      QUILLON_TRY_ASSIGN(const std::uint16_t v, read_halfword(bus, address + 2 * x));
      out[x] = expand565(v);
      if (twin) twin[x] = out[x];
    }
  }
  return {};
}

void apply_fade(std::vector<std::uint32_t>& frame_buffer, std::uint8_t fade) {
  const std::uint32_t keep = 255u - fade;
  for (std::uint32_t& p : frame_buffer) {
    const std::uint32_t r = ((p >> 16) & 0xFF) * keep / 255;
    const std::uint32_t g = ((p >> 8) & 0xFF) * keep / 255;
    const std::uint32_t b = (p & 0xFF) * keep / 255;
    p = rgb(r, g, b);
  }
}

}  // namespace

CoreStatus VideoController::render(Bus& bus, std::vector<std::uint32_t>& frame_buffer) const {
  const VideoGeometry size = geometry();
  frame_buffer.assign(static_cast<std::size_t>(size.width) * size.height, kOpaqueBlack);

  Snapshot snapshot;
  take_snapshot(vram, snapshot);
  const std::array<Layer, 3> layers{read_layer(registers, 0), read_layer(registers, 1),
                                    read_layer(registers, 2)};
  const bool sprites_enabled = (registers[kSpriteControl] & 1) != 0;
  const std::uint32_t last_sprite = registers[kLastSprite] & 0x1FF;
  const std::uint32_t sprite_data = registers[kSpritePixels];
  const std::uint32_t colour_key = registers[kColourKey];
  const Canvas canvas{frame_buffer.data(), static_cast<std::int32_t>(size.width),
                      static_cast<std::int32_t>(size.height), (registers[kBlendControl] & 1) != 0};

  if (registers[kDisplayControl] & kDisplayEnable) {
    for (std::uint32_t depth = 0; depth < 4; ++depth) {
      for (const Layer& layer : layers) {
        if (layer.enabled() && layer.depth() == depth) {
          QUILLON_TRY(draw_layer(bus, canvas, layer, snapshot, colour_key));
        }
      }
      if (!sprites_enabled) continue;
      for (std::uint32_t i = 0; i <= last_sprite; ++i) {
        const std::uint32_t word0 = snapshot.sprites[2 * i];
        const std::uint32_t word1 = snapshot.sprites[2 * i + 1];
        if ((word0 & 0xFFFF) == 0 || ((word1 >> 13) & 3) != depth) continue;
        QUILLON_TRY(draw_sprite(bus, canvas, snapshot.sprite555, sprite_data, word0, word1));
      }
    }
  }

  if (overlay_select < 3) {
    QUILLON_TRY(draw_overlay(bus, canvas, overlay_bases[overlay_select], (mode & 1) != 0));
  }
  if (fade != 0) apply_fade(frame_buffer, fade);
  return {};
}

}  // namespace quillon
