// The renderer, scene by scene: each test lays out palettes, maps, pixel data
// and sprites in memory by hand and checks the pixels that matter against
// colours worked out here. Set QUILLON_DUMP_FRAMES to a directory to get
// every rendered frame as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bus/bus.hpp"
#include "image_files.hpp"
#include "map/mmio_map.hpp"
#include "video/video_controller.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// Expansion of 5- and 6-bit channels, written out for the values used below.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return 0xFF000000 | r << 16 | g << 8 | b;
}
constexpr std::uint32_t c5(std::uint32_t c) {
  return c * 255 / 31;
}
constexpr std::uint32_t c6(std::uint32_t c) {
  return c * 255 / 63;
}
constexpr std::uint16_t rgb555(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint16_t>(r << 10 | g << 5 | b);
}
constexpr std::uint32_t colour555(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return rgb(c5(r), c5(g), c5(b));
}

constexpr std::uint16_t kRed555 = rgb555(31, 0, 0);
constexpr std::uint16_t kGreen555 = rgb555(0, 31, 0);
constexpr std::uint16_t kBlue555 = rgb555(0, 0, 31);
constexpr std::uint16_t kWhite555 = rgb555(31, 31, 31);
constexpr std::uint16_t kClear555 = 0x8000;

// Palette entry k of the numbered palettes: blue holds k mod 32, green k / 32.
constexpr std::uint16_t numbered(std::uint32_t k) {
  return rgb555(0, (k / 32) % 32, k % 32);
}
constexpr std::uint32_t numbered_colour(std::uint32_t k) {
  return colour555(0, (k / 32) % 32, k % 32);
}

struct LayerSetup {
  std::uint32_t scroll_x = 0;
  std::uint32_t scroll_y = 0;
  std::uint32_t attributes = 0;
  std::uint32_t control = 0x8;  // enabled, tile mode
  std::uint32_t table = 0;
  std::uint32_t level = 0;
  std::uint32_t pixels = 0;
};

// Attribute word of a layer or the second word of a sprite.
constexpr std::uint32_t attributes(std::uint32_t depth_code, std::uint32_t width_code,
                                   std::uint32_t height_code, std::uint32_t bank,
                                   std::uint32_t depth) {
  return depth_code | width_code << 4 | height_code << 6 | bank << 8 | depth << 13;
}

constexpr std::uint32_t sprite_word0(std::uint32_t tile, std::int32_t x) {
  return tile | (static_cast<std::uint32_t>(x) & 0x3FF) << 16;
}
constexpr std::uint32_t sprite_word1(std::uint32_t attrs, std::int32_t y,
                                     std::uint32_t opacity = 0) {
  return attrs | (static_cast<std::uint32_t>(y) & 0x3FF) << 16 | opacity << 26;
}

class Scene {
 public:
  Bus bus{
      FirmwareSet{std::vector<std::uint8_t>(0x8000, 1), std::vector<std::uint8_t>(0x100000, 2), 0}};
  VideoController video;
  std::vector<std::uint32_t> frame;

  Scene() {
    set_register(reg::kVideoDisplayControl, 1u << 12);  // display on
  }

  void set_register(std::uint32_t address, std::uint32_t value) {
    video.registers[(address - reg::kVideoRegisters) / 4] = value;
  }

  void layer(std::uint32_t n, const LayerSetup& s) {
    const std::uint32_t base = reg::kVideoLayer0 + reg::kVideoLayerStride * n;
    set_register(base, s.scroll_x);
    set_register(base + 4, s.scroll_y);
    set_register(base + 8, s.attributes);
    set_register(base + 12, s.control);
    set_register(base + 16, s.table);
    set_register(base + 24, s.level);
    set_register(reg::kVideoLayerPixels0 + reg::kVideoLayerPixelsStride * n, s.pixels);
  }

  void layer_palette(std::uint32_t index, std::uint16_t value) {
    store16(video.vram, 0x1000 + 4 * index, value);
    // The high half of a palette word is not part of the colour.
    video.vram[0x1000 + 4 * index + 2] = 0xEE;
    video.vram[0x1000 + 4 * index + 3] = 0xEE;
  }
  void sprite_palette(std::uint32_t index, std::uint16_t value) {
    store16(video.vram, 0x1800 + 4 * index, value);
  }
  void sprite(std::uint32_t index, std::uint32_t word0, std::uint32_t word1) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      video.vram[0x4000 + 8 * index + k] = static_cast<std::uint8_t>(word0 >> (8 * k));
      video.vram[0x4000 + 8 * index + 4 + k] = static_cast<std::uint8_t>(word1 >> (8 * k));
    }
  }
  void sprites_on(std::uint32_t last) {
    set_register(reg::kVideoSpriteControl, 1);
    set_register(reg::kVideoLastSprite, last);
  }

  // Memory as the renderer sees it: RAM (mirrored) or the BIOS ROM.
  std::uint8_t& byte(std::uint32_t address) {
    const std::uint32_t physical = address & 0x1FFFFFFF;
    if (physical < 0x08000000) return bus.memory.ram[physical & 0xFFFFFF];
    EXPECT_GE(physical, 0x10000000u);
    return bus.memory.firmware.bios[(physical - 0x10000000) % 0x100000];
  }
  void poke8(std::uint32_t address, std::uint8_t value) { byte(address) = value; }
  void poke16(std::uint32_t address, std::uint16_t value) {
    poke8(address, static_cast<std::uint8_t>(value));
    poke8(address + 1, static_cast<std::uint8_t>(value >> 8));
  }
  void poke32(std::uint32_t address, std::uint32_t value) {
    poke16(address, static_cast<std::uint16_t>(value));
    poke16(address + 2, static_cast<std::uint16_t>(value >> 16));
  }
  void fill(std::uint32_t address, std::uint32_t count, std::uint8_t value) {
    for (std::uint32_t k = 0; k < count; ++k)
      poke8(address + k, value);
  }

  CoreStatus render() {
    CoreStatus status = video.render(bus.port(), frame);
    if (status) dump();
    return status;
  }
  void render_ok() {
    const CoreStatus status = render();
    ASSERT_TRUE(status) << status.error().message();
  }
  std::string render_error() {
    const CoreStatus status = render();
    return status ? std::string("no error") : status.error().message();
  }

  std::uint32_t width() const { return video.geometry().width; }
  std::uint32_t height() const { return video.geometry().height; }
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return frame.at(y * width() + x); }

 private:
  static void store16(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint16_t v) {
    bytes[offset] = static_cast<std::uint8_t>(v);
    bytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }

  void dump() {
    const char* directory = std::getenv("QUILLON_DUMP_FRAMES");
    if (directory == nullptr) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = std::string(directory) + "/" + info->test_suite_name() + "." +
                             info->name() + "." + std::to_string(dump_count++) + ".png";
    write_png(path, frame, width(), height());
  }

  static inline int dump_count = 0;
};

// A map whose entries are all `tile`, 1024 pixels wide and `rows` tile rows.
void fill_map(Scene& s, std::uint32_t map, std::uint32_t tile_width, std::uint32_t rows,
              std::uint16_t tile) {
  for (std::uint32_t k = 0; k < rows * (1024 / tile_width); ++k)
    s.poke16(map + 2 * k, tile);
}

// An 8-bit tile whose pixels all have palette index `index`.
void solid_tile(Scene& s, std::uint32_t pixels, std::uint32_t tile, std::uint32_t size,
                std::uint8_t index) {
  s.fill(pixels + tile * size, size, index);
}

// One full-screen 8x8-tile layer of one colour, palette entry `entry`.
void solid_layer(Scene& s, std::uint32_t n, std::uint32_t depth, std::uint32_t base,
                 std::uint8_t entry, std::uint32_t control = 0x8, std::uint32_t level = 0) {
  fill_map(s, base, 8, 64, 1);
  solid_tile(s, base + 0x10000, 1, 64, entry);
  s.layer(n, {.attributes = attributes(3, 0, 0, 0, depth),
              .control = control,
              .table = base,
              .level = level,
              .pixels = base + 0x10000});
}

void expect_rect(const Scene& s, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                 std::uint32_t y1, std::uint32_t inside, std::uint32_t outside,
                 const std::string& what) {
  int wrong = 0;
  for (std::uint32_t y = 0; y < s.height(); ++y) {
    for (std::uint32_t x = 0; x < s.width(); ++x) {
      const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      if (s.at(x, y) != (in ? inside : outside) && wrong++ < 3) {
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << s.at(x, y);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

TEST(VideoRender, GeometryAndBlankFrame) {
  struct Case {
    std::uint32_t mode;
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const Case& c : std::vector<Case>{
           {0x0, 320, 240}, {0x4, 640, 480}, {0x8, 640, 240}, {0xC, 640, 480}, {0x3, 320, 240}}) {
    Scene s;
    s.video.mode = c.mode;
    s.frame.assign(7, 0x12345678);
    s.render_ok();
    ASSERT_EQ(s.frame.size(), c.width * c.height) << c.mode;
    for (const std::uint32_t p : s.frame)
      ASSERT_EQ(p, kBlack) << c.mode;
  }
}

TEST(VideoRender, NothingIsDrawnWithTheDisplayOff) {
  Scene s;
  s.layer_palette(5, kRed555);
  solid_layer(s, 0, 0, 0x1000, 5);
  s.render_ok();
  EXPECT_EQ(s.at(10, 10), colour555(31, 0, 0));
  s.set_register(reg::kVideoDisplayControl, 0xFFFFEFFF);
  s.render_ok();
  expect_rect(s, 0, 0, 0, 0, kBlack, kBlack, "display off");
}

TEST(VideoRender, TilePixelsAtEachDepth) {
  struct Case {
    std::uint32_t depth_code;
    std::vector<std::uint8_t> row;        // the first row of tile 1
    std::vector<std::uint32_t> expected;  // palette indices of its 8 pixels
  };
  const std::uint32_t w6a = 1 | 2 << 6 | 3 << 12 | 4 << 18 | 5 << 24 | 3u << 30;
  const std::uint32_t w6b = 6 | 7 << 6 | 63 << 12;
  const std::vector<Case> cases = {
      {0, {0x39, 0x1B}, {1, 2, 3, 0, 3, 2, 1, 0}},
      {1, {0x21, 0x43, 0x65, 0x87}, {1, 2, 3, 4, 5, 6, 7, 8}},
      // Five 6-bit pixels to a word; the top two bits are not a pixel.
      {2,
       {static_cast<std::uint8_t>(w6a), static_cast<std::uint8_t>(w6a >> 8),
        static_cast<std::uint8_t>(w6a >> 16), static_cast<std::uint8_t>(w6a >> 24),
        static_cast<std::uint8_t>(w6b), static_cast<std::uint8_t>(w6b >> 8),
        static_cast<std::uint8_t>(w6b >> 16), static_cast<std::uint8_t>(w6b >> 24)},
       {1, 2, 3, 4, 5, 6, 7, 63}},
      {3, {1, 2, 3, 4, 5, 6, 7, 200}, {1, 2, 3, 4, 5, 6, 7, 200}},
  };
  for (const Case& c : cases) {
    Scene s;
    for (std::uint32_t k = 0; k < 512; ++k)
      s.layer_palette(k, numbered(k));
    const std::uint32_t map = 0x2000;
    const std::uint32_t pixels = 0x40000;
    s.poke16(map, 1);
    for (std::uint32_t k = 0; k < c.row.size(); ++k)
      s.poke8(pixels + 64 + k, c.row[k]);
    // Palette bank 2: indices 32 up.
    s.layer(0,
            {.attributes = attributes(c.depth_code, 0, 0, 2, 0), .table = map, .pixels = pixels});
    s.render_ok();
    for (std::uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(s.at(x, 0), numbered_colour(c.expected[x] + 32))
          << "depth code " << c.depth_code << " pixel " << x;
    }
    EXPECT_EQ(s.at(8, 0), kBlack);
  }
}

TEST(VideoRender, TileSizesAndMapLayout) {
  for (std::uint32_t wc = 0; wc < 4; ++wc) {
    for (std::uint32_t hc = 0; hc < 4; ++hc) {
      const std::uint32_t tw = 8u << wc;
      const std::uint32_t th = 8u << hc;
      Scene s;
      s.video.mode = 0x4;  // 640 x 480: room for tile row 1 and column 2 of any size
      for (std::uint32_t k = 0; k < 256; ++k)
        s.layer_palette(k, numbered(k));
      const std::uint32_t map = 0x2000;
      const std::uint32_t pixels = 0x100000;
      // Tile 3 at tile row 1, column 2; each of its rows r holds index r + 1.
      s.poke16(map + 2 * (1 * (1024 / tw) + 2), 3);
      for (std::uint32_t r = 0; r < th; ++r)
        s.fill(pixels + 3 * tw * th + r * tw, tw, r + 1);
      s.layer(0, {.attributes = attributes(3, wc, hc, 0, 0), .table = map, .pixels = pixels});
      s.render_ok();
      const std::string what = std::to_string(tw) + "x" + std::to_string(th);
      EXPECT_EQ(s.at(2 * tw, th), numbered_colour(1)) << what;
      EXPECT_EQ(s.at(3 * tw - 1, 2 * th - 1), numbered_colour(th)) << what;
      EXPECT_EQ(s.at(2 * tw + 1, th + 5), numbered_colour(6)) << what;
      EXPECT_EQ(s.at(2 * tw - 1, th), kBlack) << what;
      EXPECT_EQ(s.at(3 * tw, th), kBlack) << what;
      EXPECT_EQ(s.at(2 * tw, th - 1), kBlack) << what;
      EXPECT_EQ(s.at(2 * tw, 2 * th), kBlack) << what;
    }
  }
}

TEST(VideoRender, ScrollingHasNoWrapAround) {
  struct Case {
    std::uint32_t scroll_x;
    std::uint32_t scroll_y;
    std::uint32_t x0, y0, x1, y1;  // where the marked tile lands
  };
  // The marked tile sits at map pixels 16-23, 8-15.
  const std::vector<Case> cases = {
      {0, 0, 16, 8, 24, 16},       {8, 0, 8, 8, 16, 16},       {0x3F8, 0, 24, 8, 32, 16},  // -8
      {0, 8, 16, 0, 24, 8},        {0, 0x1F8, 16, 16, 24, 24},                             // -8
      {0x408, 0x208, 8, 0, 16, 8},  // bits above the fields are ignored
      {20, 12, 0, 0, 4, 4},         // partly off the top left
  };
  for (const Case& c : cases) {
    Scene s;
    s.layer_palette(1, kGreen555);
    const std::uint32_t map = 0x2000;
    s.poke16(map + 2 * (128 + 2), 1);
    solid_tile(s, 0x40000, 1, 64, 1);
    s.layer(0, {.scroll_x = c.scroll_x,
                .scroll_y = c.scroll_y,
                .attributes = attributes(3, 0, 0, 0, 0),
                .table = map,
                .pixels = 0x40000});
    s.render_ok();
    expect_rect(s, c.x0, c.y0, c.x1, c.y1, colour555(0, 31, 0), kBlack,
                "scroll " + std::to_string(c.scroll_x) + "," + std::to_string(c.scroll_y));
  }
}

TEST(VideoRender, NegativeMapCoordinatesAreNotDrawn) {
  struct Case {
    std::uint32_t scroll_x;
    std::uint32_t scroll_y;
    std::uint32_t x0, y0;
  };
  for (const Case& c : std::vector<Case>{{0x3F8, 0, 8, 0},
                                         {0, 0x1F8, 0, 8},
                                         {0x3F0, 0x1FD, 16, 3},
                                         {0x200, 0, 320, 240},
                                         {0, 0x100, 320, 240}}) {
    for (const std::uint32_t control : {0x8u, 0x9u}) {
      Scene s;
      s.layer_palette(7, kBlue555);
      if (control == 0x8) {
        fill_map(s, 0x2000, 8, 128, 1);
        solid_tile(s, 0x40000, 1, 64, 7);
      } else {
        for (std::uint32_t k = 0; k < 240; ++k)
          s.poke32(0x2000 + 4 * k, 320 * k);
        for (std::uint32_t k = 0; k < 320 * 240; ++k)
          s.poke16(0x100000 + 2 * k, kBlue555);
      }
      s.layer(0, {.scroll_x = c.scroll_x,
                  .scroll_y = c.scroll_y,
                  .attributes = attributes(3, 0, 0, 0, 0),
                  .control = control,
                  .table = 0x2000,
                  .pixels = control == 0x8 ? 0x40000u : 0x100000u});
      s.render_ok();
      expect_rect(s, c.x0, c.y0, 320, 240, colour555(0, 0, 31), kBlack,
                  "control " + std::to_string(control) + " scroll " + std::to_string(c.scroll_x) +
                      "," + std::to_string(c.scroll_y));
    }
  }
}

TEST(VideoRender, MapRowsAre1024PixelsWide) {
  // Past map column 1023 the entries run on into the next map row.
  Scene s;
  s.video.mode = 0x4;
  s.layer_palette(1, kRed555);
  const std::uint32_t map = 0x2000;
  s.poke16(map + 2 * (1 * 128 + 15), 1);  // map row 1, column 15
  solid_tile(s, 0x40000, 1, 64, 1);
  s.layer(
      0,
      {.scroll_x = 511, .attributes = attributes(3, 0, 0, 0, 0), .table = map, .pixels = 0x40000});
  s.render_ok();
  // Map columns 1144-1151 of tile row 0 land at x = 633-640.
  expect_rect(s, 633, 0, 640, 8, colour555(31, 0, 0), kBlack, "map overrun");
}

TEST(VideoRender, SingleRowRepeatsTheFirstTileRow) {
  Scene s;
  for (std::uint32_t k = 0; k < 16; ++k)
    s.layer_palette(k, numbered(k));
  const std::uint32_t map = 0x2000;
  s.poke16(map, 1);
  s.poke16(map + 2 * 128, 2);  // row 1 would show tile 2 without single-row mode
  for (std::uint32_t r = 0; r < 8; ++r)
    s.fill(0x40000 + 64 + 8 * r, 8, r + 1);
  solid_tile(s, 0x40000, 2, 64, 15);
  s.layer(
      0,
      {.attributes = attributes(3, 0, 0, 0, 0), .control = 0xC, .table = map, .pixels = 0x40000});
  s.render_ok();
  for (std::uint32_t y = 0; y < 240; ++y) {
    ASSERT_EQ(s.at(3, y), numbered_colour(y % 8 + 1)) << y;
  }
  EXPECT_EQ(s.at(8, 0), kBlack);
}

TEST(VideoRender, TransparentTilesAndPaletteEntries) {
  Scene s;
  s.layer_palette(1, kRed555);
  s.layer_palette(2, kClear555 | kGreen555);
  s.layer_palette(3, kBlue555);
  solid_layer(s, 0, 0, 0x10000, 1);
  // Layer 1 above it: tile 0 at column 0, a transparent tile at column 1 and
  // a blue one at column 2.
  const std::uint32_t map = 0x40000;
  s.poke16(map + 2, 2);
  s.poke16(map + 4, 3);
  solid_tile(s, 0x50000, 2, 64, 2);
  solid_tile(s, 0x50000, 3, 64, 3);
  s.layer(1, {.attributes = attributes(3, 0, 0, 0, 1), .table = map, .pixels = 0x50000});
  s.render_ok();
  EXPECT_EQ(s.at(3, 3), colour555(31, 0, 0));
  EXPECT_EQ(s.at(11, 3), colour555(31, 0, 0));
  EXPECT_EQ(s.at(19, 3), colour555(0, 0, 31));
}

TEST(VideoRender, RgbLayoutsAndChannelExpansion) {
  // 555: red 16, green 8, blue 1. 565 (control bit 12): red 15, green 32, blue 1.
  Scene s;
  s.layer_palette(1, rgb555(16, 8, 1));
  s.layer_palette(2, static_cast<std::uint16_t>(15 << 11 | 32 << 5 | 1));
  s.layer_palette(3, 0x7FFF);
  solid_layer(s, 0, 0, 0x10000, 1);
  s.render_ok();
  EXPECT_EQ(s.at(0, 0), rgb(131, 65, 8));
  solid_layer(s, 0, 0, 0x10000, 2, 0x1008);
  s.render_ok();
  EXPECT_EQ(s.at(0, 0), rgb(c5(15), 129, 8));
  solid_layer(s, 0, 0, 0x10000, 3, 0x1008);
  s.render_ok();
  EXPECT_EQ(s.at(0, 0), rgb(c5(15), 255, 255));
  // Bit 15 is tested before the 565 layout is applied: red 16 is transparent.
  s.layer_palette(4, static_cast<std::uint16_t>(16 << 11));
  solid_layer(s, 0, 0, 0x10000, 4, 0x1008);
  s.render_ok();
  EXPECT_EQ(s.at(0, 0), kBlack);
  EXPECT_EQ(c6(32), 129u);
}

TEST(VideoRender, DepthPassesOrderLayersAndSprites) {
  Scene s;
  s.layer_palette(1, kRed555);
  s.layer_palette(2, kGreen555);
  s.layer_palette(3, kBlue555);
  s.sprite_palette(1, kWhite555);
  s.sprite_palette(2, rgb555(31, 31, 0));
  // Layer 0 at depth 1 (red, but only its first tile column), layer 1 at
  // depth 0 (green everywhere), layer 2 at depth 1 (blue, second tile
  // column only).
  solid_layer(s, 1, 0, 0x10000, 2);
  s.poke16(0x40000, 1);
  solid_tile(s, 0x50000, 1, 64, 1);
  s.layer(0, {.attributes = attributes(3, 0, 0, 0, 1), .table = 0x40000, .pixels = 0x50000});
  s.poke16(0x60000 + 2, 1);
  solid_tile(s, 0x70000, 1, 64, 3);
  s.layer(2, {.attributes = attributes(3, 0, 0, 0, 1), .table = 0x60000, .pixels = 0x70000});
  // Sprites: 0 at depth 0 over columns 0-7 (hidden by layer 0), 1 at depth 1
  // over columns 4-11 (drawn after the layers of depth 1), 2 at depth 3 and
  // 3 at depth 2, both over columns 20-27: depth 3 wins.
  const std::uint32_t data = 0x80000;
  s.set_register(reg::kVideoSpritePixels, data);
  s.fill(data + 64, 64, 1);
  s.fill(data + 128, 64, 2);
  s.sprite(0, sprite_word0(1, 0), sprite_word1(attributes(3, 0, 0, 0, 0), 0));
  s.sprite(1, sprite_word0(1, 4), sprite_word1(attributes(3, 0, 0, 0, 1), 0));
  s.sprite(2, sprite_word0(2, 20), sprite_word1(attributes(3, 0, 0, 0, 3), 0));
  s.sprite(3, sprite_word0(1, 20), sprite_word1(attributes(3, 0, 0, 0, 2), 0));
  s.sprites_on(3);
  s.render_ok();
  EXPECT_EQ(s.at(0, 0), colour555(31, 0, 0));
  EXPECT_EQ(s.at(5, 0), kWhite);
  EXPECT_EQ(s.at(12, 0), colour555(0, 0, 31));
  EXPECT_EQ(s.at(16, 0), colour555(0, 31, 0));
  EXPECT_EQ(s.at(20, 0), colour555(31, 31, 0));
  EXPECT_EQ(s.at(0, 8), colour555(0, 31, 0));
}

TEST(VideoRender, BitmapLayers) {
  struct Case {
    std::uint32_t control;
    std::uint32_t colour_key;
    std::uint32_t expected_transparent_pixel;  // pixel 1 holds 0xF81F
    std::uint32_t expected_first_pixel;        // pixel 0 holds 0x7C00
  };
  const std::vector<Case> cases = {
      // RGB555: bit 15 makes the pixel transparent.
      {0x09, 0, kBlack, colour555(31, 0, 0)},
      // RGB565 without a key: every value is drawn; 0x7C00 is red 15, green 32.
      {0x1009, 0, rgb(255, 0, 255), rgb(c5(15), c6(32), 0)},
      // RGB565 keyed on the value.
      {0x1009, 0x1F81F, kBlack, rgb(c5(15), c6(32), 0)},
      // A key that is not enabled is ignored.
      {0x1009, 0xF81F, rgb(255, 0, 255), rgb(c5(15), c6(32), 0)},
  };
  for (const Case& c : cases) {
    Scene s;
    s.set_register(reg::kVideoColourKey, c.colour_key);
    const std::uint32_t rows = 0x2000;
    const std::uint32_t pixels = 0x100000;
    // Screen row y reads from pixel word 1000 * y + 3.
    for (std::uint32_t y = 0; y < 240; ++y)
      s.poke32(rows + 4 * y, 1000 * y + 3);
    for (std::uint32_t y = 0; y < 240; ++y) {
      s.poke16(pixels + 2 * (1000 * y + 3), 0x7C00);
      s.poke16(pixels + 2 * (1000 * y + 4), 0xF81F);
      s.poke16(pixels + 2 * (1000 * y + 5), static_cast<std::uint16_t>(y));
    }
    s.layer(0, {.control = c.control, .table = rows, .pixels = pixels});
    s.render_ok();
    const bool rgb565 = (c.control & 0x1000) != 0;
    for (std::uint32_t y : {0u, 1u, 31u, 239u}) {
      EXPECT_EQ(s.at(0, y), c.expected_first_pixel) << c.control;
      EXPECT_EQ(s.at(1, y), c.expected_transparent_pixel) << c.control;
      const std::uint32_t v = y;
      EXPECT_EQ(s.at(2, y), rgb565 ? rgb(0, c6(v >> 5), c5(v & 31)) : colour555(0, v >> 5, v & 31))
          << c.control << " row " << y;
    }
  }
}

TEST(VideoRender, BitmapSingleRowAndScroll) {
  Scene s;
  const std::uint32_t rows = 0x2000;
  const std::uint32_t pixels = 0x100000;
  for (std::uint32_t y = 0; y < 300; ++y)
    s.poke32(rows + 4 * y, 1000 * y);
  for (std::uint32_t k = 0; k < 300 * 1000; ++k) {
    s.poke16(pixels + 2 * k, static_cast<std::uint16_t>(k % 1000 == 0 ? kRed555 : kBlue555));
  }
  // Scrolled by (-5, +10): screen row y shows map row y + 10, screen column
  // x shows map column x - 5.
  s.layer(0, {.scroll_x = 0x3FB, .scroll_y = 10, .control = 0x9, .table = rows, .pixels = pixels});
  s.render_ok();
  EXPECT_EQ(s.at(4, 0), kBlack);
  EXPECT_EQ(s.at(5, 0), colour555(31, 0, 0));
  EXPECT_EQ(s.at(6, 0), colour555(0, 0, 31));
  // Single-row mode: every row reads the row table's first word.
  s.poke32(rows, 995);
  s.layer(0, {.control = 0xD, .table = rows, .pixels = pixels});
  s.render_ok();
  for (std::uint32_t y : {0u, 100u, 239u}) {
    EXPECT_EQ(s.at(0, y), colour555(0, 0, 31)) << y;
    EXPECT_EQ(s.at(5, y), colour555(31, 0, 0)) << y;
    EXPECT_EQ(s.at(6, y), colour555(0, 0, 31)) << y;
  }
}

TEST(VideoRender, Blending) {
  struct Case {
    bool subtract;
    std::uint32_t control;  // of the upper layer
    std::uint32_t level;
    std::uint16_t below;
    std::uint16_t above;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      // 255 * 32 / 63 + 255 * 31 / 63 = 129 + 125.
      {false, 0x108, 32, kWhite555, kWhite555, rgb(254, 254, 254)},
      // 129 - 125: four per channel.
      {true, 0x108, 32, kWhite555, kWhite555, rgb(4, 4, 4)},
      // Subtraction stops at 0.
      {true, 0x108, 32, 0, kWhite555, kBlack},
      // Channel by channel: red 255 * 10 / 63 + 0; blue 0 + 255 * 53 / 63.
      {false, 0x108, 10, kRed555, kBlue555, rgb(40, 0, 214)},
      // Level 0 draws the source as it is; 63 (and above) keeps the destination.
      {false, 0x108, 0, kRed555, kBlue555, colour555(0, 0, 31)},
      {false, 0x108, 63, kRed555, kBlue555, colour555(31, 0, 0)},
      {true, 0x108, 0xC8, kRed555, kBlue555, colour555(31, 0, 0)},
      // Only the low byte is the level: 0x120 is 32.
      {false, 0x108, 0x120, kWhite555, kWhite555, rgb(254, 254, 254)},
      // Without the layer's blending bit the level does nothing.
      {false, 0x008, 32, kRed555, kBlue555, colour555(0, 0, 31)},
  };
  for (const Case& c : cases) {
    Scene s;
    s.set_register(reg::kVideoBlendControl, c.subtract ? 1 : 0);
    s.layer_palette(1, c.below);
    s.layer_palette(2, c.above);
    solid_layer(s, 0, 0, 0x10000, 1);
    solid_layer(s, 1, 1, 0x40000, 2, c.control, c.level);
    s.render_ok();
    EXPECT_EQ(s.at(100, 100), c.expected) << c.subtract << " level " << c.level;
  }
}

TEST(VideoRender, SpriteOpacity) {
  struct Case {
    bool blend;
    std::uint32_t opacity;
    bool subtract;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {true, 63, false, kWhite},              // level 0: opaque
      {true, 0, false, colour555(31, 0, 0)},  // level 63: unchanged
      {true, 31, false, rgb(254, 125, 125)},  // level 32 over red
      {true, 31, true, rgb(4, 0, 0)},         // the same, subtracting
      {false, 0, false, kWhite},              // opacity ignored without bit 15
  };
  for (const Case& c : cases) {
    Scene s;
    s.set_register(reg::kVideoBlendControl, c.subtract ? 1 : 0);
    s.layer_palette(1, kRed555);
    solid_layer(s, 0, 0, 0x10000, 1);
    s.sprite_palette(1, kWhite555);
    s.set_register(reg::kVideoSpritePixels, 0x80000);
    s.fill(0x80000 + 64, 64, 1);
    s.sprite(0, sprite_word0(1, 10),
             sprite_word1(attributes(3, 0, 0, 0, 1) | (c.blend ? 0x8000 : 0), 10, c.opacity));
    s.sprites_on(0);
    s.render_ok();
    EXPECT_EQ(s.at(12, 12), c.expected) << c.blend << " opacity " << c.opacity;
    EXPECT_EQ(s.at(9, 12), colour555(31, 0, 0));
  }
}

TEST(VideoRender, SpritePixelDepthsAndImageStride) {
  struct Case {
    std::uint32_t depth_code;
    std::vector<std::uint8_t> bytes;      // the start of the first image row
    std::vector<std::uint32_t> expected;  // palette indices of its first pixels
  };
  const std::vector<Case> cases = {
      // First pixel in the most significant bits.
      {0, {0x6C, 0xE4}, {1, 2, 3, 0, 3, 2, 1, 0}},
      {1, {0x12, 0x34, 0xF0}, {1, 2, 3, 4, 15, 0}},
      {2, {0x04, 0x0B, 0xFF}, {1, 2, 63}},  // six bits at the top of each byte
      {3, {0x01, 0xFE, 0x80}, {1, 254, 128}},
  };
  for (const Case& c : cases) {
    Scene s;
    for (std::uint32_t k = 0; k < 512; ++k)
      s.sprite_palette(k, numbered(k));
    const std::uint32_t data = 0x80000;
    const std::uint32_t bpp = 2 * c.depth_code + 2;
    s.set_register(reg::kVideoSpritePixels, data);
    // Tile 2 of an 8x8 sprite starts two image sizes (bpp * 64 / 8 bytes) in.
    const std::uint32_t image = data + 2 * (bpp * 8);
    for (std::uint32_t k = 0; k < c.bytes.size(); ++k)
      s.poke8(image + k, c.bytes[k]);
    s.sprite(0, sprite_word0(2, 0), sprite_word1(attributes(c.depth_code, 0, 0, 1, 0), 0));
    s.sprites_on(0);
    s.render_ok();
    for (std::uint32_t x = 0; x < c.expected.size(); ++x) {
      EXPECT_EQ(s.at(x, 0), numbered_colour(c.expected[x] + 16))
          << "depth code " << c.depth_code << " pixel " << x;
    }
  }
}

// An 8x8, 8-bit sprite whose pixel (column c, row r) has palette index
// 1 + c + 8 r.
void numbered_sprite(Scene& s, std::uint32_t data) {
  for (std::uint32_t k = 0; k < 512; ++k)
    s.sprite_palette(k, numbered(k));
  s.set_register(reg::kVideoSpritePixels, data);
  for (std::uint32_t p = 0; p < 64; ++p)
    s.poke8(data + 64 + p, static_cast<std::uint8_t>(1 + p));
}

TEST(VideoRender, SpriteFlips) {
  for (std::uint32_t flips = 0; flips < 4; ++flips) {
    Scene s;
    numbered_sprite(s, 0x80000);
    s.sprite(0, sprite_word0(1, 100), sprite_word1(attributes(3, 0, 0, 0, 0) | flips << 2, 50));
    s.sprites_on(0);
    s.render_ok();
    for (std::uint32_t r = 0; r < 8; ++r) {
      for (std::uint32_t c = 0; c < 8; ++c) {
        const std::uint32_t sc = (flips & 1) ? 7 - c : c;
        const std::uint32_t sr = (flips & 2) ? 7 - r : r;
        ASSERT_EQ(s.at(100 + c, 50 + r), numbered_colour(1 + sc + 8 * sr))
            << "flips " << flips << " at " << c << "," << r;
      }
    }
    EXPECT_EQ(s.at(99, 50), kBlack);
    EXPECT_EQ(s.at(108, 50), kBlack);
    EXPECT_EQ(s.at(100, 58), kBlack);
  }
}

TEST(VideoRender, SpritesClipAtEveryEdge) {
  struct Case {
    std::uint32_t mode;
    std::int32_t x;
    std::int32_t y;
  };
  const std::vector<Case> cases = {
      {0, -4, 10},     {0, 316, 10},    {0, 10, -4},     {0, 10, 236}, {0, -7, -7},
      {0, 319, 239},   {0, -8, 10},     {0, 320, 10},    {0, 10, 240}, {0, -512, -512},
      {0x4, 500, 476}, {0x4, 511, 479}, {0x8, 100, 236},
  };
  for (const Case& c : cases) {
    Scene s;
    s.video.mode = c.mode;
    numbered_sprite(s, 0x80000);
    s.sprite(0, sprite_word0(1, c.x), sprite_word1(attributes(3, 0, 0, 0, 0), c.y));
    s.sprites_on(0);
    s.render_ok();
    int drawn = 0;
    for (std::uint32_t y = 0; y < s.height(); ++y) {
      for (std::uint32_t x = 0; x < s.width(); ++x) {
        const std::int32_t col = static_cast<std::int32_t>(x) - c.x;
        const std::int32_t row = static_cast<std::int32_t>(y) - c.y;
        const bool in = col >= 0 && col < 8 && row >= 0 && row < 8;
        const std::uint32_t expected =
            in ? numbered_colour(1 + static_cast<std::uint32_t>(col + 8 * row)) : kBlack;
        ASSERT_EQ(s.at(x, y), expected) << c.x << "," << c.y << " at " << x << "," << y;
        drawn += in;
      }
    }
    const auto visible = [](std::int32_t p, std::int32_t size) {
      return std::max(0, std::min(p + 8, size) - std::max(p, 0));
    };
    EXPECT_EQ(drawn, visible(c.x, static_cast<std::int32_t>(s.width())) *
                         visible(c.y, static_cast<std::int32_t>(s.height())));
  }
}

TEST(VideoRender, SpriteSizesSelectionAndPaletteWrap) {
  Scene s;
  s.sprite_palette(4, kRed555);
  s.sprite_palette(1, kGreen555);
  const std::uint32_t data = 0x80000;
  s.set_register(reg::kVideoSpritePixels, data);
  // Sprite 0: 16 x 32, 8 bits, tile 1 at 512 bytes, index 20 in bank 31:
  // (20 + 496) mod 512 = 4.
  s.fill(data + 512, 512, 20);
  s.sprite(0, sprite_word0(1, 10), sprite_word1(attributes(3, 1, 2, 31, 0), 20));
  // Sprite 1 has tile 0 and sprite 3 lies past the last index: neither is drawn.
  s.fill(data + 64, 64, 1);
  s.sprite(1, sprite_word0(0, 100), sprite_word1(attributes(3, 0, 0, 0, 0), 100));
  s.sprite(3, sprite_word0(1, 200), sprite_word1(attributes(3, 0, 0, 0, 0), 100));
  s.sprite(2, sprite_word0(20, 150), sprite_word1(attributes(3, 0, 0, 0, 0), 100));
  s.fill(data + 20 * 64, 64, 1);
  s.sprites_on(2);
  s.render_ok();
  for (const auto& [x, y] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {10, 20}, {25, 20}, {10, 51}, {25, 51}}) {
    EXPECT_EQ(s.at(x, y), colour555(31, 0, 0)) << x << "," << y;
  }
  for (const auto& [x, y] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {9, 20}, {26, 20}, {10, 19}, {10, 52}}) {
    EXPECT_EQ(s.at(x, y), kBlack) << x << "," << y;
  }
  EXPECT_EQ(s.at(100, 100), kBlack);
  EXPECT_EQ(s.at(200, 100), kBlack);
  EXPECT_EQ(s.at(150, 100), colour555(0, 31, 0));
  // With sprites disabled none is drawn.
  s.set_register(reg::kVideoSpriteControl, 0);
  s.render_ok();
  EXPECT_EQ(s.at(10, 20), kBlack);
}

TEST(VideoRender, Overlay) {
  struct Case {
    std::uint32_t mode;
    std::uint8_t select;
  };
  for (const Case& c : std::vector<Case>{{0x0, 1}, {0x1, 1}, {0x4, 0}, {0x5, 2}, {0x9, 2}}) {
    Scene s;
    s.video.mode = c.mode;
    s.layer_palette(1, kRed555);
    solid_layer(s, 0, 0, 0x10000, 1);
    const std::uint32_t base = 0x200000;
    s.video.overlay_bases = {0x1, 0x1, 0x1};
    s.video.overlay_bases[c.select] = 0x80000000 | base;
    s.video.overlay_select = c.select;
    const std::uint32_t w = s.width();
    // Pixel (x, y) of the overlay: blue x mod 32, green y mod 64, red 0.
    for (std::uint32_t y = 0; y < s.height(); ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        s.poke16(base + 2 * (y * w + x), static_cast<std::uint16_t>((y % 64) << 5 | x % 32));
      }
    }
    s.render_ok();
    const bool full = (c.mode & 1) != 0;
    for (std::uint32_t y = 0; y < s.height(); ++y) {
      const std::uint32_t source = full ? y : y & ~1u;
      for (std::uint32_t x = 0; x < w; x += 7) {
        ASSERT_EQ(s.at(x, y), rgb(0, c6(source % 64), c5(x % 32)))
            << "mode " << c.mode << " at " << x << "," << y;
      }
    }
  }
}

TEST(VideoRender, OverlaySelectThreeShowsNoOverlay) {
  Scene s;
  s.video.overlay_bases = {0x200000, 0x200000, 0x200000};
  s.fill(0x200000, 320 * 240 * 2, 0xFF);
  s.render_ok();
  EXPECT_EQ(s.at(5, 5), kBlack);
}

TEST(VideoRender, Fade) {
  struct Case {
    std::uint8_t fade;
    std::uint32_t expected;  // of a pixel (255, 131, 0)
  };
  for (const Case& c : std::vector<Case>{
           {0, rgb(255, 131, 0)}, {255, kBlack}, {128, rgb(127, 65, 0)}, {1, rgb(254, 130, 0)}}) {
    Scene s;
    s.layer_palette(1, rgb555(31, 16, 0));
    solid_layer(s, 0, 0, 0x10000, 1);
    s.video.fade = c.fade;
    s.render_ok();
    for (const std::uint32_t p : s.frame)
      ASSERT_EQ(p, c.expected) << int{c.fade};
  }
}

TEST(VideoRender, MisalignedBasesFailAtTheFirstRead) {
  struct Case {
    const char* what;
    LayerSetup layer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"tile map",
       {.attributes = 3, .table = 0x80100001, .pixels = 0x40000},
       "invalid read of 2 byte(s) at 0x00100001"},
      // First entry read: map row 1 (y + 8), map column 2 (x + 16).
      {"scrolled tile map",
       {.scroll_x = 16, .scroll_y = 8, .attributes = 3, .table = 0x80100001, .pixels = 0x40000},
       "invalid read of 2 byte(s) at 0x00100105"},
      // A layer that reads nothing raises nothing.
      {"tile map off screen", {.scroll_x = 0x200, .attributes = 3, .table = 0x100001}, "no error"},
      {"tile map below", {.scroll_y = 0x100, .attributes = 3, .table = 0x100001}, "no error"},
      // Odd tile pixel data is read byte by byte and is fine.
      {"tile pixels", {.attributes = 3, .table = 0x100000, .pixels = 0x40001}, "no error"},
      // Bitmap: the row word (5) is read first; then the pixel at 2 x (5 + 3).
      {"bitmap pixels",
       {.scroll_x = 3, .control = 0x9, .table = 0x100000, .pixels = 0xE0200001},
       "invalid read of 2 byte(s) at 0x00200011"},
      // A row table that cannot be read fails before the pixel base matters.
      {"bitmap rows",
       {.control = 0x9, .table = 0x0B008000, .pixels = 0x200001},
       "invalid read of 1 byte(s) at 0x0b008000"},
      {"bitmap off screen",
       {.scroll_x = 0x200, .control = 0x9, .table = 0x100000, .pixels = 0x200001},
       "no error"},
  };
  for (const Case& c : cases) {
    Scene s;
    s.poke16(0x100000, 1);
    s.poke32(0x100000, 5);
    s.layer(1, c.layer);
    EXPECT_EQ(s.render_error(), c.expected) << c.what;
  }
}

TEST(VideoRender, OverlayBaseMustBeEven) {
  Scene s;
  s.video.overlay_bases = {0, 0xA0123457, 0};
  s.video.overlay_select = 1;
  EXPECT_EQ(s.render_error(), "invalid read of 2 byte(s) at 0x00123457");
}

TEST(VideoRender, FailedReadKeepsWhatWasDrawnBeforeIt) {
  Scene s;
  s.layer_palette(0, kGreen555);
  s.layer_palette(1, kRed555);
  solid_layer(s, 0, 0, 0x10000, 1);
  // Layer 1, drawn next, takes its pixels from the last 128 bytes of the
  // internal memory: tile 1 is readable, tile 2 lies past its end.
  const std::uint32_t map = 0x40000;
  fill_map(s, map, 8, 1, 1);
  s.poke16(map + 2 * (128 + 5), 2);
  s.layer(1, {.attributes = attributes(3, 0, 0, 0, 1), .table = map, .pixels = 0x0A003F80});
  EXPECT_EQ(s.render_error(), "invalid read of 1 byte(s) at 0x0a004000");
  for (std::uint32_t x = 0; x < 320; ++x)
    ASSERT_EQ(s.at(x, 0), colour555(0, 31, 0)) << x;
  EXPECT_EQ(s.at(0, 8), colour555(31, 0, 0));
  EXPECT_EQ(s.at(39, 8), colour555(31, 0, 0));
  EXPECT_EQ(s.at(40, 8), colour555(31, 0, 0));  // drawn by layer 0 only
  EXPECT_EQ(s.at(41, 8), colour555(31, 0, 0));
}

TEST(VideoRender, RunsAcrossTheRamMirrorBoundary) {
  // A bitmap row that starts 8 pixels before the end of the 16 MiB RAM goes
  // on at its first byte.
  Scene s;
  s.poke32(0x2000, 0);
  s.poke16(0x00FFFFF0 + 14, kRed555);
  s.poke16(0x00000000, kGreen555);
  s.poke16(0x00000002, kBlue555);
  s.layer(0, {.control = 0x9, .table = 0x2000, .pixels = 0x00FFFFF0});
  s.render_ok();
  EXPECT_EQ(s.at(7, 0), colour555(31, 0, 0));
  EXPECT_EQ(s.at(8, 0), colour555(0, 31, 0));
  EXPECT_EQ(s.at(9, 0), colour555(0, 0, 31));
}

// Lays out one scene of every kind of drawing from `base` on, in RAM or in
// the BIOS ROM.
void busy_scene(Scene& s, std::uint32_t base) {
  for (std::uint32_t k = 0; k < 512; ++k) {
    s.layer_palette(k, k % 37 == 0 ? kClear555 : numbered(k * 7));
    s.sprite_palette(k, k % 41 == 0 ? kClear555 : numbered(k * 5 + 3));
  }
  // Layer 0: 4-bit 16x8 tiles, scrolled, depth 0.
  const std::uint32_t map0 = base;
  for (std::uint32_t k = 0; k < 64 * 32; ++k) {
    s.poke16(map0 + 2 * k, static_cast<std::uint16_t>(k % 5));
  }
  for (std::uint32_t k = 0; k < 5 * 128; ++k) {
    s.poke8(base + 0x2000 + k, static_cast<std::uint8_t>(k * 13 + 7));
  }
  s.layer(0, {.scroll_x = 0x3F5,
              .scroll_y = 3,
              .attributes = attributes(1, 1, 0, 3, 0),
              .table = map0,
              .pixels = base + 0x2000});
  // Layer 1: 6-bit 8x16 tiles, blending, depth 1.
  const std::uint32_t map1 = base + 0x4000;
  for (std::uint32_t k = 0; k < 128 * 16; ++k) {
    s.poke16(map1 + 2 * k, static_cast<std::uint16_t>((k * 3) % 4));
  }
  for (std::uint32_t k = 0; k < 4 * 128; ++k) {
    s.poke8(base + 0x6000 + k, static_cast<std::uint8_t>(k * 29 + 1));
  }
  s.layer(1, {.scroll_x = 7,
              .scroll_y = 0x1FE,
              .attributes = attributes(2, 0, 1, 5, 1),
              .control = 0x108,
              .table = map1,
              .level = 20,
              .pixels = base + 0x6000});
  // Layer 2: RGB565 bitmap with a colour key, depth 2.
  s.set_register(reg::kVideoColourKey, 0x10000 | 0x1234);
  const std::uint32_t rows = base + 0x8000;
  for (std::uint32_t y = 0; y < 256; ++y)
    s.poke32(rows + 4 * y, 3 * y);
  for (std::uint32_t k = 0; k < 2000; ++k) {
    s.poke16(base + 0x9000 + 2 * k, static_cast<std::uint16_t>(k % 3 == 0 ? 0x1234 : k * 97));
  }
  s.layer(2, {.scroll_x = 0x3FE,
              .scroll_y = 0,
              .control = 0x1009,
              .table = rows,
              .pixels = base + 0x9000});
  // Sprites: every depth, flips, clipping, blending.
  const std::uint32_t data = base + 0xC000;
  s.set_register(reg::kVideoSpritePixels, data);
  for (std::uint32_t k = 0; k < 0x2000; ++k) {
    s.poke8(data + k, static_cast<std::uint8_t>(k * 11 + 5));
  }
  for (std::uint32_t i = 0; i < 24; ++i) {
    const std::int32_t x = static_cast<std::int32_t>(i * 37 % 360) - 20;
    const std::int32_t y = static_cast<std::int32_t>(i * 53 % 280) - 20;
    s.sprite(i, sprite_word0(1 + i % 3, x),
             sprite_word1(attributes(i % 4, i % 3, (i / 3) % 3, i % 32, i % 4) | (i % 4) << 2 |
                              (i % 5 == 0 ? 0x8000 : 0),
                          y, i * 3 % 64));
  }
  s.sprites_on(23);
  // Overlay on the left half only would be impossible: it covers the screen.
  s.video.fade = 40;
}

TEST(VideoRender, ScenesInRomMatchThoseInRam) {
  Scene in_ram;
  busy_scene(in_ram, 0x00300000);
  in_ram.render_ok();
  Scene in_rom;
  busy_scene(in_rom, 0x10040000);
  in_rom.render_ok();
  ASSERT_EQ(in_ram.frame.size(), in_rom.frame.size());
  int differences = 0;
  for (std::size_t k = 0; k < in_ram.frame.size(); ++k) {
    differences += in_ram.frame[k] != in_rom.frame[k];
  }
  EXPECT_EQ(differences, 0);
  // The scene really draws something of everything.
  int black = 0;
  for (const std::uint32_t p : in_ram.frame)
    black += p == kBlack;
  EXPECT_LT(black, 320 * 240 / 10);

  // And the overlay, read both ways.
  for (Scene* s : {&in_ram, &in_rom}) {
    const std::uint32_t base = s == &in_ram ? 0x00400000 : 0x10080000;
    for (std::uint32_t k = 0; k < 320 * 240; ++k) {
      s->poke16(base + 2 * k, static_cast<std::uint16_t>(k * 31));
    }
    s->video.overlay_bases[0] = base;
    s->video.overlay_select = 0;
    s->render_ok();
  }
  EXPECT_EQ(in_ram.frame, in_rom.frame);
}

TEST(VideoRender, ScenesAcrossAMirrorEdgeMatchThoseWithin) {
  Scene within;
  busy_scene(within, 0x00300000);
  within.render_ok();
  // Bases that put one of the scene's maps, tile pixels, bitmap rows or
  // sprite images across the end of the 16 MiB RAM or of the 1 MiB BIOS
  // ROM, where it goes on at the first byte.
  for (const std::uint32_t base : {0x00FFF800u, 0x00FFDF00u, 0x00FFB800u, 0x00FF6800u, 0x00FF3000u,
                                   0x81FF3000u, 0x100FF800u, 0x100FB800u}) {
    Scene across;
    busy_scene(across, base);
    across.render_ok();
    ASSERT_EQ(across.frame.size(), within.frame.size());
    int differences = 0;
    for (std::size_t k = 0; k < within.frame.size(); ++k) {
      differences += across.frame[k] != within.frame[k];
    }
    EXPECT_EQ(differences, 0) << std::hex << base;
  }
}

TEST(VideoRender, RowsLeavingRamFailWhereTheyLeaveIt) {
  // Each scene reads a row that runs from the end of RAM's window into the
  // device window, whose first word is no register: the pixels before the
  // failing read are drawn, the rest of the frame is not.
  struct Case {
    const char* what;
    void (*setup)(Scene&);
    std::uint32_t y;
    std::uint32_t drawn_from;
    std::uint32_t drawn_to;  // the first pixel not drawn
    std::uint32_t colour;
  };
  const std::vector<Case> cases = {
      {"tile map",
       [](Scene& s) {
         // Entry 20 of map row 0 is the first word of the device window.
         const std::uint32_t map = 0x08000000 - 40;
         for (std::uint32_t k = 0; k < 20; ++k)
           s.poke16(map + 2 * k, 1);
         solid_tile(s, 0x40000, 1, 64, 1);
         s.layer(0, {.attributes = attributes(3, 0, 0, 0, 0), .table = map, .pixels = 0x40000});
       },
       0, 0, 160, colour555(31, 0, 0)},
      {"tile pixels",
       [](Scene& s) {
         // Tile 1's first row: four pixels in RAM, four beyond it.
         fill_map(s, 0x40000, 8, 1, 1);
         const std::uint32_t pixels = 0x08000000 - 4 - 64;
         s.fill(pixels + 64, 4, 1);
         s.layer(0, {.attributes = attributes(3, 0, 0, 0, 0), .table = 0x40000, .pixels = pixels});
       },
       0, 0, 4, colour555(31, 0, 0)},
      {"bitmap pixels",
       [](Scene& s) {
         s.poke32(0x40000, 0);
         const std::uint32_t pixels = 0x08000000 - 2 * 100;
         for (std::uint32_t k = 0; k < 100; ++k)
           s.poke16(pixels + 2 * k, kGreen555);
         s.layer(0, {.scroll_x = 0x3FB, .control = 0x9, .table = 0x40000, .pixels = pixels});
       },
       0, 5, 105, colour555(0, 31, 0)},
      {"blended sprite",
       [](Scene& s) {
         // Image row 0 of tile 1: three bytes in RAM. At level 32 white over
         // black keeps 255 * 31 / 63 of the white.
         s.sprite_palette(1, kWhite555);
         const std::uint32_t data = 0x08000000 - 3 - 64;
         s.set_register(reg::kVideoSpritePixels, data);
         s.fill(data + 64, 3, 1);
         s.sprite(0, sprite_word0(1, 10), sprite_word1(attributes(3, 0, 0, 0, 0) | 0x8000, 20, 31));
         s.sprites_on(0);
       },
       20, 10, 13, rgb(125, 125, 125)},
  };
  for (const Case& c : cases) {
    Scene s;
    s.layer_palette(1, kRed555);
    c.setup(s);
    EXPECT_EQ(s.render_error(), "unknown MMIO read at 0x08000000") << c.what;
    for (std::uint32_t y = 0; y < s.height(); ++y) {
      for (std::uint32_t x = 0; x < s.width(); ++x) {
        const bool drawn = y == c.y && x >= c.drawn_from && x < c.drawn_to;
        ASSERT_EQ(s.at(x, y), drawn ? c.colour : kBlack) << c.what << " at " << x << "," << y;
      }
    }
  }
}

// The blend of one channel after another, as the hardware works it out.
std::uint32_t blended(std::uint32_t below, std::uint32_t above, std::uint32_t level,
                      bool subtract) {
  std::uint32_t out = kBlack;
  for (const int shift : {16, 8, 0}) {
    const auto kept = static_cast<std::int32_t>(((below >> shift) & 0xFF) * level / 63);
    const auto added = static_cast<std::int32_t>(((above >> shift) & 0xFF) * (63 - level) / 63);
    out |= static_cast<std::uint32_t>(std::clamp(subtract ? kept - added : kept + added, 0, 255))
           << shift;
  }
  return out;
}

TEST(VideoRender, BlendingMatchesTheFormulaAtEveryLevel) {
  // Colour k of the palettes, scattered over all channels; every 29th is
  // transparent.
  const auto scattered = [](std::uint32_t k) {
    return static_cast<std::uint16_t>(k % 29 == 0 ? kClear555 : (k * 2654435761u >> 11) & 0x7FFF);
  };
  const auto colour_of = [](std::uint16_t v) {
    return colour555((v >> 10) & 31, (v >> 5) & 31, v & 31);
  };
  // What lies below the blending: an RGB555 bitmap of scattered colours.
  const auto setup = [&](Scene& s, bool subtract) {
    s.set_register(reg::kVideoBlendControl, subtract ? 1 : 0);
    for (std::uint32_t y = 0; y < 240; ++y)
      s.poke32(0x40000 + 4 * y, (y % 13) * 320);
    for (std::uint32_t k = 0; k < 13 * 320; ++k)
      s.poke16(0x50000 + 2 * k, scattered(k * 7 + 1) & 0x7FFF);
    s.layer(0, {.control = 0x9, .table = 0x40000, .pixels = 0x50000});
    for (std::uint32_t k = 0; k < 512; ++k) {
      s.layer_palette(k, scattered(k));
      s.sprite_palette(k, scattered(k + 3));
    }
  };
  const auto expect_blend = [&](const Scene& s, const Scene& below, std::uint32_t x,
                                std::uint32_t y, std::uint16_t source, std::uint32_t level,
                                bool subtract) {
    const std::uint32_t expected =
        (source & kClear555) ? below.at(x, y)
                             : blended(below.at(x, y), colour_of(source), level, subtract);
    ASSERT_EQ(s.at(x, y), expected)
        << "level " << level << " subtract " << subtract << " at " << x << "," << y;
  };
  for (const bool subtract : {false, true}) {
    Scene below;
    setup(below, subtract);
    below.render_ok();

    // Sprites at every level 1 to 63, some cut at the left or right edge
    // and some at odd columns, so that rows of 1 to 8 pixels blend.
    Scene sprites;
    setup(sprites, subtract);
    sprites.set_register(reg::kVideoSpritePixels, 0x80000);
    for (std::uint32_t k = 0; k < 64 * 64; ++k)
      sprites.poke8(0x80000 + k, static_cast<std::uint8_t>(k * 37 + 11));
    const auto sprite_x = [](std::uint32_t i) {
      const auto column = static_cast<std::int32_t>(i % 8);
      switch (i / 16) {
        case 0:
          return -column;
        case 1:
          return 312 + column;
        default:
          return static_cast<std::int32_t>(i / 16) * 100 + column;
      }
    };
    for (std::uint32_t i = 0; i < 63; ++i) {
      sprites.sprite(i, sprite_word0(1 + i, sprite_x(i)),
                     sprite_word1(attributes(3, 0, 0, 0, 1) | 0x8000,
                                  static_cast<std::int32_t>(15 * (i % 16)), 62 - i));
    }
    sprites.sprites_on(62);
    sprites.render_ok();
    for (std::uint32_t i = 0; i < 63; ++i) {
      const std::int32_t x0 = sprite_x(i);
      for (std::uint32_t r = 0; r < 8; ++r) {
        for (std::int32_t c = std::max(0, -x0); c < std::min(8, 320 - x0); ++c) {
          // Tile 1 + i starts (1 + i) * 64 bytes in; sprite colour k is
          // scattered(k + 3).
          const std::uint32_t k = (1 + i) * 64 + 8 * r + static_cast<std::uint32_t>(c);
          expect_blend(sprites, below, static_cast<std::uint32_t>(x0 + c), 15 * (i % 16) + r,
                       scattered(static_cast<std::uint8_t>(k * 37 + 11) + 3u), i + 1, subtract);
        }
      }
    }

    // A tile layer of scattered indices over all of it but its first three
    // columns.
    for (const std::uint32_t level : {20u, 62u}) {
      Scene tiles;
      setup(tiles, subtract);
      fill_map(tiles, 0x100000, 8, 30, 1);
      for (std::uint32_t k = 0; k < 64; ++k)
        tiles.poke8(0x110000 + 64 + k, static_cast<std::uint8_t>(k * 53 + 5));
      tiles.layer(1, {.scroll_x = 0x3FD,
                      .attributes = attributes(3, 0, 0, 0, 1),
                      .control = 0x108,
                      .table = 0x100000,
                      .level = level,
                      .pixels = 0x110000});
      tiles.render_ok();
      for (std::uint32_t y = 0; y < 240; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x)
          ASSERT_EQ(tiles.at(x, y), below.at(x, y));
        for (std::uint32_t x = 3; x < 320; ++x) {
          const auto index = static_cast<std::uint8_t>(((x - 3) % 8 + 8 * (y % 8)) * 53 + 5);
          expect_blend(tiles, below, x, y, scattered(index), level, subtract);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillon
