// The once-per-frame renderer: three layers and the sprites in four depth
// passes, then the overlay and the fade.
//
// Each row of a layer or a sprite is drawn in two steps: its colours are
// fetched into a line (transparent where nothing is drawn), then the line is
// laid over the frame, as it is or blended. Memory is read through the
// memory port, byte by byte. Pictures live in RAM or in a ROM, where a byte
// read has no side effect and cannot fail, so runs that lie wholly in one
// copy of either are read straight from it; everything else (device
// registers, SRAM, unmapped space, runs crossing a mirror boundary) goes
// through the port one read at a time, in the same order. When a read fails,
// the colours fetched before it are still laid down, so values, errors and
// the pixels drawn before an error are those of the byte-by-byte path.
#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "base/bits.hpp"
#include "map/mmio_map.hpp"
#include "video/video_controller.hpp"

namespace quillon {

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000;
// Every drawable colour carries an alpha of 0xFF, so 0 can mark transparency.
constexpr std::uint32_t kTransparent = 0;
constexpr std::uint32_t kPaletteEntries = 512;
constexpr std::uint32_t kSpriteWords = 1024;
// Video memory is kept as the window from the register file on.
constexpr std::uint32_t kLayerPaletteOffset = reg::kVideoLayerPalette - reg::kVideoRegisters;
constexpr std::uint32_t kSpritePaletteOffset = reg::kVideoSpritePalette - reg::kVideoRegisters;
constexpr std::uint32_t kSpriteTableOffset = reg::kVideoSpriteTable - reg::kVideoRegisters;
constexpr unsigned kOpaqueLevel = 63;
// The widest picture of any mode.
constexpr std::uint32_t kLineCapacity = 640;

// Register file indices.
constexpr std::size_t index_of(std::uint32_t address) {
  return (address - reg::kVideoRegisters) / 4;
}
constexpr std::size_t kDisplayControl = index_of(reg::kVideoDisplayControl);
constexpr std::size_t kSpriteControl = index_of(reg::kVideoSpriteControl);
constexpr std::size_t kLastSprite = index_of(reg::kVideoLastSprite);
constexpr std::size_t kBlendControl = index_of(reg::kVideoBlendControl);
constexpr std::size_t kColourKey = index_of(reg::kVideoColourKey);
constexpr std::size_t kLayerBase = index_of(reg::kVideoLayer0);
constexpr std::size_t kLayerStride = reg::kVideoLayerStride / 4;
constexpr std::size_t kLayerPixelBase = index_of(reg::kVideoLayerPixels0);
constexpr std::size_t kLayerPixelStride = reg::kVideoLayerPixelsStride / 4;
constexpr std::size_t kSpritePixels = index_of(reg::kVideoSpritePixels);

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

// A signed position field.
template <unsigned bits>
constexpr std::int32_t position(std::uint32_t value) {
  return static_cast<std::int32_t>(sign_extend<bits>(value));
}

CoreError misaligned_read(std::uint32_t address) {
  return CoreError{CoreError::InvalidAccess{kRead, 2, address & kPhysicalMask}};
}

// The `count` bytes from `address` as one contiguous piece of RAM or of a
// ROM, or null when any of them decodes elsewhere or the run crosses the end
// of a mirrored copy.
const std::uint8_t* memory_run(MemoryPort& memory, std::uint32_t address, std::uint32_t count) {
  const std::uint32_t physical = address & kPhysicalMask;
  const DirectMemory::Mirror mirror = memory.direct().mirror(physical);
  if (mirror.base == nullptr) return nullptr;
  const std::uint32_t index = physical & mirror.mask;
  if (std::uint64_t{index} + count > std::uint64_t{mirror.mask} + 1) return nullptr;
  return mirror.base + index;
}

// A 16-bit tile entry or bitmap pixel; these must be halfword-aligned.
CoreResult<std::uint16_t> read_halfword(MemoryPort& memory, std::uint32_t address) {
  if (address & 1) return misaligned_read(address);
  if (const std::uint8_t* bytes = memory_run(memory, address, 2)) {
    return static_cast<std::uint16_t>(load_le16(bytes));
  }
  QUILLON_TRY_ASSIGN(const std::uint8_t low, memory.read8(address));
  QUILLON_TRY_ASSIGN(const std::uint8_t high, memory.read8(address + 1));
  return static_cast<std::uint16_t>(low | high << 8);
}

CoreResult<std::uint32_t> read_word(MemoryPort& memory, std::uint32_t address) {
  if (const std::uint8_t* bytes = memory_run(memory, address, 4)) return load_le32(bytes);
  return memory.read32_unaligned(address);
}

// One row's colours before they are laid over the frame.
using Line = std::array<std::uint32_t, kLineCapacity>;

// The loops that lay lines over the frame are compiled on their own, so that
// they are vectorised whatever calls them, and on x86-64 GNU/Linux twice: for
// AVX2, which takes eight pixels at a time, and for the plain instruction
// set. The loader picks the one the processor runs. clang's link-time
// optimiser cannot resolve clones of functions with internal linkage, so
// clang builds keep the plain loops.
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__)
#define QUILLON_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define QUILLON_PIXEL_LOOP [[gnu::noinline]]
#endif

QUILLON_PIXEL_LOOP void put_opaque(std::uint32_t* __restrict dst,
                                   const std::uint32_t* __restrict src, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k)
    dst[k] = src[k] != kTransparent ? src[k] : dst[k];
}

// The share c * level / 63 of a channel c at a blend level up to 63. The
// product fits 16 bits, and for products up to 255 * 63 keeping the high half
// of a multiplication by 33289 and dropping 5 more bits divides exactly by
// 63; vectorised loops do this 8 or 16 channels at a time.
constexpr std::uint8_t share(std::uint8_t c, std::uint16_t level) {
  const auto product = static_cast<std::uint16_t>(c * level);
  return static_cast<std::uint8_t>(static_cast<std::uint16_t>((product * 33289u) >> 16) >> 5);
}

constexpr bool shares_are_exact() {
  for (std::uint32_t level = 0; level <= kOpaqueLevel; ++level) {
    for (std::uint32_t c = 0; c < 256; ++c) {
      if (share(static_cast<std::uint8_t>(c), static_cast<std::uint16_t>(level)) != c * level / 63)
        return false;
    }
  }
  return true;
}
static_assert(shares_are_exact());

// A line may hold colours already scaled to their share src * (63 - level) /
// 63, with 0xFF as their alpha so that 0 still marks transparency: a tile
// layer has at most 256 colours but many pixels.
void scale_colours(const std::uint32_t* __restrict colours, std::size_t count, unsigned level,
                   std::uint32_t* __restrict scaled) {
  const auto added_level = static_cast<std::uint16_t>(kOpaqueLevel - level);
  const auto* in = reinterpret_cast<const std::uint8_t*>(colours);
  auto* out = reinterpret_cast<std::uint8_t*>(scaled);
  for (std::size_t i = 0; i < 4 * count; ++i)
    out[i] = share(in[i], added_level);
  for (std::size_t k = 0; k < count; ++k)
    scaled[k] = colours[k] != kTransparent ? scaled[k] | kOpaqueBlack : kTransparent;
}

// Each channel becomes dst * level / 63 plus or minus src * (63 - level) / 63:
// higher levels keep more of what lies beneath, up to 63 which keeps it all.
// The two shares never add up to more than 255, so only subtraction clamps.
// The channels are worked out byte by byte, alpha included, which is then set
// again.
template <bool Subtract, bool Scaled>
[[gnu::always_inline]] inline void blend_line(std::uint32_t* __restrict dst,
                                              const std::uint32_t* __restrict src,
                                              std::size_t count, unsigned level) {
  const auto kept_level = static_cast<std::uint16_t>(level);
  const auto added_level = static_cast<std::uint16_t>(kOpaqueLevel - level);
  Line mixed;
  const auto* __restrict below = reinterpret_cast<const std::uint8_t*>(dst);
  const auto* __restrict source = reinterpret_cast<const std::uint8_t*>(src);
  auto* __restrict out = reinterpret_cast<std::uint8_t*>(mixed.data());
  for (std::size_t i = 0; i < 4 * count; ++i) {
    const std::uint8_t kept = share(below[i], kept_level);
    const std::uint8_t added = Scaled ? source[i] : share(source[i], added_level);
    if constexpr (Subtract) {
      out[i] = static_cast<std::uint8_t>(kept > added ? kept - added : 0);
    } else {
      out[i] = static_cast<std::uint8_t>(kept + added);
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t blended = mixed[k] | kOpaqueBlack;
    dst[k] = src[k] != kTransparent ? blended : dst[k];
  }
}

QUILLON_PIXEL_LOOP void put_blended(std::uint32_t* __restrict dst,
                                    const std::uint32_t* __restrict src, std::size_t count,
                                    unsigned level, bool subtract, bool scaled) {
  if (subtract) {
    scaled ? blend_line<true, true>(dst, src, count, level)
           : blend_line<true, false>(dst, src, count, level);
  } else {
    scaled ? blend_line<false, true>(dst, src, count, level)
           : blend_line<false, false>(dst, src, count, level);
  }
}

// How a line's colours go down: at level 0 as they are, else blended.
struct Pen {
  unsigned level;
  bool scaled;  // the line holds scaled colours
};

struct Canvas {
  std::uint32_t* pixels;
  std::int32_t width;
  std::int32_t height;
  bool subtract;

  std::uint32_t* row(std::int32_t y) const {
    return pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  }

  // Lays the colours from `src` up to `end` over the frame from `dst` on.
  void put(std::uint32_t* dst, const std::uint32_t* src, const std::uint32_t* end, Pen pen) const {
    const auto count = static_cast<std::size_t>(end - src);
    if (pen.level == 0) {
      put_opaque(dst, src, count);
    } else {
      put_blended(dst, src, count, pen.level, subtract, pen.scaled);
    }
  }
};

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
  return Layer{position<10>(words[0]),
               position<9>(words[1]),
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

// Fetches the colours of `count` pixels of a tile row in memory from pixel
// `first` on.
template <unsigned Bpp>
void fetch_tile_pixels(const std::uint8_t* row, std::uint32_t first, std::uint32_t count,
                       const std::uint32_t* colours, std::uint32_t* __restrict to) {
#pragma GCC unroll 8
  for (std::uint32_t k = 0; k < count; ++k)
    to[k] = colours[tile_pixel<Bpp>(row, first + k)];
}

// Fetches the colours of `count` whole tiles, named by the map entries from
// `entries` on, whose rows (this one from `rows` on) all lie in memory: most of
// a tile layer's row.
template <unsigned Bpp>
std::uint32_t* fetch_whole_tiles(const std::uint8_t* entries, std::uint32_t count,
                                 const std::uint8_t* rows, std::uint32_t width_shift,
                                 std::uint32_t height_shift, const std::uint32_t* colours,
                                 std::uint32_t* __restrict to) {
  const std::uint32_t tile_width = 1u << width_shift;
  for (std::uint32_t n = 0; n < count; ++n, to += tile_width) {
    const std::uint32_t tile = load_le16(entries + 2 * n);
    if (tile == 0) {
      std::fill_n(to, tile_width, kTransparent);
      continue;
    }
    const std::uint8_t* row = rows + (tile << (width_shift + height_shift));
    for (std::uint32_t i = 0; i < tile_width; i += 8) {
#pragma GCC unroll 8
      for (std::uint32_t j = 0; j < 8; ++j)
        to[i + j] = colours[tile_pixel<Bpp>(row, i + j)];
    }
  }
  return to;
}

template <unsigned Bpp>
CoreStatus draw_tile_layer(MemoryPort& memory, const Canvas& canvas, const Layer& layer,
                           const std::uint32_t* palette, Line& line) {
  constexpr std::uint32_t kPerWord = 32 / Bpp;
  constexpr std::uint32_t kMask = (1u << Bpp) - 1;
  const std::int32_t x_first = std::max(0, -layer.scroll_x);
  if (x_first >= canvas.width) return {};
  // A blended layer's colours are scaled once, here, not for every pixel.
  const std::uint32_t* bank = palette + ((layer.attributes >> 8) & 31) * 16;
  const Pen pen{layer.level, layer.level != 0};
  std::array<std::uint32_t, 1u << Bpp> scaled;
  if (pen.scaled) scale_colours(bank, scaled.size(), layer.level, scaled.data());
  const std::uint32_t* colours = pen.scaled ? scaled.data() : bank;
  // Tile sizes are powers of two; shifts keep divisions out of the loops.
  const std::uint32_t width_shift = 3 + ((layer.attributes >> 4) & 3);
  const std::uint32_t height_shift = 3 + ((layer.attributes >> 6) & 3);
  const std::uint32_t tile_width = 1u << width_shift;
  const std::uint32_t tile_bytes = tile_width << height_shift;
  // Tile rows are read in whole words.
  const std::uint32_t row_span = 4 * ((tile_width + kPerWord - 1) / kPerWord);
  const std::uint32_t entries_per_row = 1024 >> width_shift;
  const bool single_row = (layer.control & kSingleRow) != 0;
  const auto first_column = static_cast<std::uint32_t>(x_first + layer.scroll_x);
  const auto last_column = static_cast<std::uint32_t>(canvas.width - 1 + layer.scroll_x);
  const std::uint32_t first_entry = first_column >> width_shift;
  const std::uint32_t entry_count = (last_column >> width_shift) - first_entry + 1;
  // When every tile a map entry can name lies in one run of memory, the tile
  // rows need no check of their own.
  const std::uint8_t* all_tiles =
      memory_run(memory, layer.pixels, 0xFFFF * tile_bytes + tile_bytes - tile_width + row_span);

  // Fetches the colours of `count` pixels of a tile row from column `first`
  // of the tile on; `to` moves past every pixel fetched.
  auto fetch = [&](std::uint32_t tile, std::uint32_t row_offset, std::uint32_t first,
                   std::uint32_t count, std::uint32_t*& to) -> CoreStatus {
    std::uint32_t* out = to;
    if (tile == 0) {
      to = std::fill_n(out, count, kTransparent);
      return {};
    }
    const std::uint32_t offset = tile * tile_bytes + row_offset;
    const std::uint32_t row_start = layer.pixels + offset;
    const std::uint8_t* row =
        all_tiles != nullptr ? all_tiles + offset : memory_run(memory, row_start, row_span);
    if (row != nullptr) {
      fetch_tile_pixels<Bpp>(row, first, count, colours, out);
      to = out + count;
      return {};
    }
    for (std::uint32_t i = first; i < first + count; ++i) {
      QUILLON_TRY_ASSIGN(const std::uint32_t word,
                         memory.read32_unaligned(row_start + 4 * (i / kPerWord)));
      *to++ = colours[(word >> ((i % kPerWord) * Bpp)) & kMask];
    }
    return {};
  };

  // Fetches the colours of one screen row from `x_first` on.
  auto fetch_row = [&](std::uint32_t map_y, std::uint32_t*& to) -> CoreStatus {
    const std::uint32_t tile_row = single_row ? 0 : map_y >> height_shift;
    const std::uint32_t row_offset = (map_y & ((1u << height_shift) - 1)) << width_shift;
    const std::uint32_t entry_row = layer.table + 2 * (tile_row * entries_per_row);
    const std::uint32_t entries_address = entry_row + 2 * first_entry;
    const std::uint8_t* entries =
        (entries_address & 1) == 0 ? memory_run(memory, entries_address, 2 * entry_count) : nullptr;
    if (entries != nullptr) {
      std::uint32_t column = first_column;
      auto tile_at = [&] {
        return load_le16(entries + 2 * ((column >> width_shift) - first_entry));
      };
      // Fetches the tile under `column`, up to its end or the screen's edge.
      auto fetch_part = [&]() -> CoreStatus {
        const std::uint32_t in_tile = column & (tile_width - 1);
        const std::uint32_t count = std::min(last_column + 1 - column, tile_width - in_tile);
        QUILLON_TRY(fetch(tile_at(), row_offset, in_tile, count, to));
        column += count;
        return {};
      };
      if (all_tiles != nullptr) {
        if ((column & (tile_width - 1)) != 0) {
          QUILLON_TRY(fetch_part());
        }
        const std::uint32_t whole = (last_column + 1 - column) >> width_shift;
        to = fetch_whole_tiles<Bpp>(entries + 2 * ((column >> width_shift) - first_entry), whole,
                                    all_tiles + row_offset, width_shift, height_shift, colours, to);
        column += whole << width_shift;
      }
      while (column <= last_column) {
        QUILLON_TRY(fetch_part());
      }
      return {};
    }
    // Elsewhere a read may fail or reach a device, so the entry is read
    // for every pixel, as the byte-by-byte path does.
    for (std::uint32_t column = first_column; column <= last_column; ++column) {
      QUILLON_TRY_ASSIGN(const std::uint16_t tile,
                         read_halfword(memory, entry_row + 2 * (column >> width_shift)));
      QUILLON_TRY(fetch(tile, row_offset, column & (tile_width - 1), 1, to));
    }
    return {};
  };

  for (std::int32_t y = std::max(0, -layer.scroll_y); y < canvas.height; ++y) {
    std::uint32_t* const start = line.data() + x_first;
    std::uint32_t* to = start;
    const CoreStatus fetched = fetch_row(static_cast<std::uint32_t>(y + layer.scroll_y), to);
    canvas.put(canvas.row(y) + x_first, start, to, pen);
    if (!fetched) return fetched;
  }
  return {};
}

// The colour of a bitmap pixel: RGB555 with bit 15 transparent, or RGB565
// with an optional colour key.
template <bool Rgb565>
struct BitmapColour {
  bool key_enabled;
  std::uint32_t key;

  std::uint32_t operator()(std::uint32_t v) const {
    if constexpr (Rgb565) {
      return key_enabled && v == key ? kTransparent : expand565(v);
    } else {
      return (v & kPaletteTransparent) ? kTransparent : expand555(v);
    }
  }
};

// Fetches the colours of the `count` bitmap pixels from `bytes` on.
template <bool Rgb565>
void fetch_bitmap_pixels(const std::uint8_t* bytes, std::uint32_t count,
                         BitmapColour<Rgb565> colour_of, std::uint32_t* __restrict to) {
  for (std::uint32_t k = 0; k < count; ++k)
    to[k] = colour_of(load_le16(bytes + 2 * k));
}

template <bool Rgb565>
CoreStatus draw_bitmap_layer(MemoryPort& memory, const Canvas& canvas, const Layer& layer,
                             std::uint32_t colour_key, Line& line) {
  const BitmapColour<Rgb565> colour_of{(colour_key & kColourKeyEnable) != 0, colour_key & 0xFFFF};
  const bool single_row = (layer.control & kSingleRow) != 0;
  const std::int32_t x_first = std::max(0, -layer.scroll_x);
  const std::int32_t count = canvas.width - x_first;

  // Fetches the `count` colours of a row whose first pixel is at `first`.
  auto fetch_row = [&](std::uint32_t first, std::uint32_t*& to) -> CoreStatus {
    if (const std::uint8_t* bytes =
            memory_run(memory, first, 2 * static_cast<std::uint32_t>(count))) {
      fetch_bitmap_pixels(bytes, static_cast<std::uint32_t>(count), colour_of, to);
      to += count;
      return {};
    }
    for (std::int32_t k = 0; k < count; ++k) {
      QUILLON_TRY_ASSIGN(const std::uint16_t v, read_halfword(memory, first + 2 * k));
      *to++ = colour_of(v);
    }
    return {};
  };

  for (std::int32_t y = std::max(0, -layer.scroll_y); y < canvas.height; ++y) {
    const auto map_y = static_cast<std::uint32_t>(y + layer.scroll_y);
    QUILLON_TRY_ASSIGN(const std::uint32_t row,
                       read_word(memory, single_row ? layer.table : layer.table + 4 * map_y));
    if (count <= 0) continue;
    const std::uint32_t first =
        layer.pixels + 2 * (row + static_cast<std::uint32_t>(x_first + layer.scroll_x));
    if (first & 1) return misaligned_read(first);
    std::uint32_t* to = line.data();
    const CoreStatus fetched = fetch_row(first, to);
    canvas.put(canvas.row(y) + x_first, line.data(), to, Pen{layer.level, false});
    if (!fetched) return fetched;
  }
  return {};
}

CoreStatus draw_layer(MemoryPort& memory, const Canvas& canvas, const Layer& layer,
                      const Snapshot& snapshot, std::uint32_t colour_key, Line& line) {
  const bool rgb565 = (layer.control & kRgb565) != 0;
  if (layer.control & kBitmapMode) {
    return rgb565 ? draw_bitmap_layer<true>(memory, canvas, layer, colour_key, line)
                  : draw_bitmap_layer<false>(memory, canvas, layer, colour_key, line);
  }
  const std::uint32_t* palette = rgb565 ? snapshot.layer565.data() : snapshot.layer555.data();
  switch (layer.attributes & 3) {
    case 0:
      return draw_tile_layer<2>(memory, canvas, layer, palette, line);
    case 1:
      return draw_tile_layer<4>(memory, canvas, layer, palette, line);
    case 2:
      return draw_tile_layer<6>(memory, canvas, layer, palette, line);
    default:
      return draw_tile_layer<8>(memory, canvas, layer, palette, line);
  }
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
  unsigned level;
};

// The palette index of image column `column` in its byte. Sprite images pack
// whole pixels into bytes, first pixel in the top bits; at 6 bits each pixel
// takes a byte of its own.
template <unsigned Bpp>
std::uint32_t sprite_pixel(std::uint32_t byte, std::uint32_t column) {
  constexpr std::uint32_t kPerByte = 8 / Bpp;
  constexpr std::uint32_t kMask = (1u << Bpp) - 1;
  return (byte >> (8 - (column % kPerByte + 1) * Bpp)) & kMask;
}

// Fetches the colours of `count` pixels of a sprite image row in memory from
// `column` on, leftwards under a horizontal flip.
template <unsigned Bpp, bool FlipX>
void fetch_sprite_pixels(const std::uint8_t* row, std::uint32_t column, std::uint32_t count,
                         const std::uint32_t* colours, std::uint32_t* __restrict to) {
  constexpr std::uint32_t kPerByte = 8 / Bpp;
#pragma GCC unroll 8
  for (std::uint32_t k = 0; k < count; ++k) {
    to[k] = colours[sprite_pixel<Bpp>(row[column / kPerByte], column)];
    column = FlipX ? column - 1 : column + 1;
  }
}

template <unsigned Bpp>
CoreStatus draw_sprite(MemoryPort& memory, const Canvas& canvas, const Sprite& sprite, Line& line) {
  constexpr std::uint32_t kPerByte = 8 / Bpp;
  const std::int32_t c_first = std::max(0, -sprite.x);
  const std::int32_t c_end =
      std::min(static_cast<std::int32_t>(sprite.width), canvas.width - sprite.x);
  if (c_first >= c_end) return {};
  const std::int32_t r_first = std::max(0, -sprite.y);
  const std::int32_t r_end =
      std::min(static_cast<std::int32_t>(sprite.height), canvas.height - sprite.y);
  const std::uint32_t row_bytes = sprite.width / kPerByte;
  const std::uint8_t* image = memory_run(memory, sprite.image, row_bytes * sprite.height);
  const auto count = static_cast<std::uint32_t>(c_end - c_first);
  // Source columns run backwards under a horizontal flip.
  const std::uint32_t first_column = sprite.flip_x
                                         ? sprite.width - 1 - static_cast<std::uint32_t>(c_first)
                                         : static_cast<std::uint32_t>(c_first);
  const std::uint32_t column_step = sprite.flip_x ? ~0u : 1u;

  // Fetches the visible colours of the image row starting at `row_start`.
  auto fetch_row = [&](std::uint32_t row_start, const std::uint8_t* bytes,
                       std::uint32_t*& to) -> CoreStatus {
    if (bytes != nullptr) {
      if (sprite.flip_x) {
        fetch_sprite_pixels<Bpp, true>(bytes, first_column, count, sprite.colours, to);
      } else {
        fetch_sprite_pixels<Bpp, false>(bytes, first_column, count, sprite.colours, to);
      }
      to += count;
      return {};
    }
    std::uint32_t column = first_column;
    for (std::uint32_t k = 0; k < count; ++k, column += column_step) {
      QUILLON_TRY_ASSIGN(const std::uint8_t byte, memory.read8(row_start + column / kPerByte));
      *to++ = sprite.colours[sprite_pixel<Bpp>(byte, column)];
    }
    return {};
  };

  for (std::int32_t r = r_first; r < r_end; ++r) {
    const auto row = static_cast<std::uint32_t>(r);
    const std::uint32_t source_row = sprite.flip_y ? sprite.height - 1 - row : row;
    const std::uint32_t row_start = sprite.image + source_row * row_bytes;
    const std::uint8_t* bytes = image != nullptr ? image + source_row * row_bytes
                                                 : memory_run(memory, row_start, row_bytes);
    std::uint32_t* to = line.data();
    const CoreStatus fetched = fetch_row(row_start, bytes, to);
    canvas.put(canvas.row(sprite.y + r) + sprite.x + c_first, line.data(), to,
               Pen{sprite.level, false});
    if (!fetched) return fetched;
  }
  return {};
}

CoreStatus draw_sprite(MemoryPort& memory, const Canvas& canvas, const Palette& palette,
                       std::uint32_t data, std::uint32_t word0, std::uint32_t word1, Line& line) {
  const std::uint32_t depth_code = word1 & 3;
  const std::uint32_t width = 8u << ((word1 >> 4) & 3);
  const std::uint32_t height = 8u << ((word1 >> 6) & 3);
  // Images follow each other at their own size in bytes.
  const std::uint32_t image_bytes = (2 * depth_code + 2) * width * height / 8;
  const Sprite sprite{position<10>(word0 >> 16),
                      position<10>(word1 >> 16),
                      width,
                      height,
                      palette.data() + ((word1 >> 8) & 31) * 16,
                      (word1 & kSpriteFlipX) != 0,
                      (word1 & kSpriteFlipY) != 0,
                      data + (word0 & 0xFFFF) * image_bytes,
                      (word1 & kSpriteBlend) ? kOpaqueLevel - (word1 >> 26) : 0};
  switch (depth_code) {
    case 0:
      return draw_sprite<2>(memory, canvas, sprite, line);
    case 1:
      return draw_sprite<4>(memory, canvas, sprite, line);
    case 2:
      return draw_sprite<6>(memory, canvas, sprite, line);
    default:
      return draw_sprite<8>(memory, canvas, sprite, line);
  }
}

CoreStatus draw_overlay(MemoryPort& memory, const Canvas& canvas, std::uint32_t base,
                        bool full_height) {
  if (base & 1) return misaligned_read(base);
  const auto width = static_cast<std::uint32_t>(canvas.width);
  // Without the doubled frame only every other source row is shown, each on
  // two screen lines.
  const std::int32_t row_step = full_height ? 1 : 2;
  for (std::int32_t y = 0; y < canvas.height; y += row_step) {
    const std::uint32_t address = base + 2 * (static_cast<std::uint32_t>(y) * width);
    std::uint32_t* out = canvas.row(y);
    std::uint32_t* twin = full_height ? nullptr : out + width;
    if (const std::uint8_t* bytes = memory_run(memory, address, 2 * width)) {
      for (std::uint32_t x = 0; x < width; ++x) {
        out[x] = expand565(load_le16(bytes + 2 * x));
      }
      if (twin) std::copy(out, out + width, twin);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      QUILLON_TRY_ASSIGN(const std::uint16_t v, read_halfword(memory, address + 2 * x));
      out[x] = expand565(v);
      if (twin) twin[x] = out[x];
    }
  }
  return {};
}

void apply_fade(std::vector<std::uint32_t>& frame_buffer, std::uint8_t fade) {
  const std::uint32_t keep = 255u - fade;
  std::array<std::uint8_t, 256> faded;
  for (std::uint32_t c = 0; c < 256; ++c)
    faded[c] = static_cast<std::uint8_t>(c * keep / 255);
  for (std::uint32_t& p : frame_buffer) {
    p = rgb(faded[(p >> 16) & 0xFF], faded[(p >> 8) & 0xFF], faded[p & 0xFF]);
  }
}

}  // namespace

CoreStatus VideoController::render(MemoryPort memory,
                                   std::vector<std::uint32_t>& frame_buffer) const {
  const VideoGeometry size = geometry();
  if (size.width > kLineCapacity) throw std::logic_error("a video mode is wider than a line");
  frame_buffer.assign(static_cast<std::size_t>(size.width) * size.height, kOpaqueBlack);

  Snapshot snapshot;
  take_snapshot(vram, snapshot);
  Line line;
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
          QUILLON_TRY(draw_layer(memory, canvas, layer, snapshot, colour_key, line));
        }
      }
      if (!sprites_enabled) continue;
      for (std::uint32_t i = 0; i <= last_sprite; ++i) {
        const std::uint32_t word0 = snapshot.sprites[2 * i];
        const std::uint32_t word1 = snapshot.sprites[2 * i + 1];
        if ((word0 & 0xFFFF) == 0 || ((word1 >> 13) & 3) != depth) continue;
        QUILLON_TRY(
            draw_sprite(memory, canvas, snapshot.sprite555, sprite_data, word0, word1, line));
      }
    }
  }

  if (overlay_select < 3) {
    QUILLON_TRY(draw_overlay(memory, canvas, overlay_bases[overlay_select], (mode & 1) != 0));
  }
  if (fade != 0) apply_fade(frame_buffer, fade);
  return {};
}

}  // namespace quillon
