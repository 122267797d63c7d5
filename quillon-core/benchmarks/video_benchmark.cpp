// The renderer's heaviest case: a frame of three scrolled 8-bit tile layers,
// one of them blended, under 512 sprites of 32 x 32, some blended, at
// 640 x 480 (argument 4, the mode) and 320 x 240 (argument 0). One frame
// lasts 16.7 ms of emulated time; the render must take a small part of that.
// The beam step runs after every instruction.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bus/bus.hpp"
#include "map/mmio_map.hpp"
#include "video/video_controller.hpp"

namespace quillon {
namespace {

// Holds RAM, video memory and registers filled once by the constructor; the benchmark then renders
// this unchanged scene again and again into the same `frame`.
struct BusyFrame {
  Bus bus{
      FirmwareSet{std::vector<std::uint8_t>(0x8000, 1), std::vector<std::uint8_t>(0x100000, 2), 0}};
  VideoController video;
  std::vector<std::uint32_t> frame;

  // Turns a register's address into a word index, so the address must be word-aligned and not
  // below kVideoRegisters.
  void set_register(std::uint32_t address, std::uint32_t value) {
    video.registers[(address - reg::kVideoRegisters) / 4] = value;
  }
  // Stores the low byte first. The address is an offset into RAM, not a bus address.
  void poke16(std::uint32_t address, std::uint16_t value) {
    bus.memory.ram[address] = static_cast<std::uint8_t>(value);
    bus.memory.ram[address + 1] = static_cast<std::uint8_t>(value >> 8);
  }

  explicit BusyFrame(std::uint32_t mode) {
    video.mode = mode;
    set_register(reg::kVideoDisplayControl, 1u << 12);
    // Both palettes, a few transparent entries among them.
    for (std::uint32_t k = 0; k < 1024; ++k) {
      // Every 17th entry, 61 of the 1024, gets only bit 15; the others get a 15-bit colour, such
      // as 33 * 997 = 32901, masked to 133. Entries lie 4 bytes apart with the value in the low
      // two.
      const std::uint32_t entry = k % 17 == 0 ? 0x8000 : (k * 997) & 0x7FFF;
      video.vram[0x1000 + 4 * k] = static_cast<std::uint8_t>(entry);
      video.vram[0x1000 + 4 * k + 1] = static_cast<std::uint8_t>(entry >> 8);
    }
    for (std::uint32_t n = 0; n < 3; ++n) {
      // Each layer has its own MiB, with the pixels 512 KiB after the map: layer 2 uses 0x300000
      // and 0x380000, clear of the sprite data at 0x800000.
      const std::uint32_t map = 0x100000 * (n + 1);
      const std::uint32_t pixels = map + 0x80000;
      for (std::uint32_t k = 0; k < 128 * 128; ++k) {
        // Tile numbers run from 1 to 200, which is why 201 tiles of 64 bytes (8 x 8 pixels of one
        // byte) are filled below.
        poke16(map + 2 * k, static_cast<std::uint16_t>(1 + (k * 7 + n) % 200));
      }
      for (std::uint32_t k = 0; k < 201 * 64; ++k) {
        bus.memory.ram[pixels + k] = static_cast<std::uint8_t>(k * 13 + n);
      }
      const std::uint32_t base = reg::kVideoLayer0 + reg::kVideoLayerStride * n;
      set_register(base, 3 + n);                      // horizontal scroll
      set_register(base + 4, 5 * n);                  // vertical scroll
      set_register(base + 8, 3 | n << 13);            // 8 bits per pixel, depth n
      set_register(base + 12, n == 1 ? 0x108 : 0x8);  // layer 1 blends
      set_register(base + 16, map);
      set_register(base + 24, 24);
      set_register(reg::kVideoLayerPixels0 + reg::kVideoLayerPixelsStride * n, pixels);
    }
    const std::uint32_t sprite_data = 0x800000;
    set_register(reg::kVideoSpritePixels, sprite_data);
    // Sprites use the numbers 1 to 8, and a 32 x 32 sprite of one byte per pixel takes 1024 bytes,
    // so 9 blocks cover numbers 0 to 8.
    for (std::uint32_t k = 0; k < 9 * 1024; ++k) {
      bus.memory.ram[sprite_data + k] = static_cast<std::uint8_t>(k * 5 + 1);
    }
    set_register(reg::kVideoSpriteControl, 1);
    set_register(reg::kVideoLastSprite, 511);
    for (std::uint32_t i = 0; i < 512; ++i) {
      const std::uint32_t x = (i * 41) % 600;
      const std::uint32_t y = (i * 67) % 460;
      // Positions are 10-bit fields, and the mask wraps negative ones: x = 0 gives -16, stored as
      // 0x3F0. Sprite 1 has x = 41, so its word is 0x00190002.
      const std::uint32_t word0 = (1 + i % 8) | ((x - 16) & 0x3FF) << 16;
      const std::uint32_t word1 = 3 | 2 << 4 | 2 << 6 | (i % 32) << 8 | (i % 4) << 13 |
                                  (i % 4 == 0 ? 0x8000u : 0) | ((y - 16) & 0x3FF) << 16 |
                                  (i % 64) << 26 | (i % 3) << 2;
      // Each sprite takes 8 bytes, word0 then word1, low byte first; 512 of them fill 0x4000 to
      // 0x4FFF.
      for (std::uint32_t k = 0; k < 4; ++k) {
        video.vram[0x4000 + 8 * i + k] = static_cast<std::uint8_t>(word0 >> (8 * k));
        video.vram[0x4000 + 8 * i + 4 + k] = static_cast<std::uint8_t>(word1 >> (8 * k));
      }
    }
  }
};

void BM_RenderBusyFrame(benchmark::State& state) {
  BusyFrame scene(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    const CoreStatus status = scene.video.render(scene.bus.port(), scene.frame);
    if (!status) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(scene.frame.data());
  }
}
BENCHMARK(BM_RenderBusyFrame)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_BeamFrame(benchmark::State& state) {
  VideoController video;
  video.irq_enable = 3;
  InterruptLatch latch{0};
  for (auto _ : state) {
    // At 18 million steps per second, 300,300 steps last about 16.68 ms, one frame.
    for (std::uint32_t n = 0; n < 300'300; ++n)
      video.step(latch);
    benchmark::DoNotOptimize(latch);
  }
}
BENCHMARK(BM_BeamFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon
