// The video controller: beam timing with its interrupts, its registers and
// the once-per-frame renderer (renderer.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/device.hpp"
#include "memory/memory_port.hpp"

namespace quillon {

struct VideoGeometry {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t vblank_line;
};

inline constexpr std::uint32_t kVramBytes = 20'480;

// Mode bits: bit 0 doubles the frame, bit 1 selects 50 Hz timing, bits 2-3
// the picture size.
inline constexpr std::uint32_t kModeDoubleFrame = 1u << 0;
inline constexpr std::uint32_t kMode50Hz = 1u << 1;
// Master ticks of a line and of a frame at 60 Hz and at 50 Hz.
inline constexpr std::uint64_t kLineTicks60Hz = 3432;
inline constexpr std::uint64_t kLineTicks50Hz = 3456;
inline constexpr std::uint64_t kFrameTicks60Hz = 1'801'800;
inline constexpr std::uint64_t kFrameTicks50Hz = 2'160'000;

// The interrupt conditions in `irq_status` and `irq_enable`.
inline constexpr std::uint32_t kVideoVblank = 1u << 0;
inline constexpr std::uint32_t kVideoFrameEnd = 1u << 1;
inline constexpr std::uint32_t kVideoConditions = 7;

struct VideoController {
  std::array<std::uint32_t, 64> registers{};  // 0x08010000-0x080100FC
  std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(kVramBytes);
  std::uint64_t position = 0;  // master ticks into the frame
  std::uint32_t irq_enable = 0;
  std::uint32_t irq_status = 0;
  std::uint32_t mode = 0;
  std::array<std::uint32_t, 21> mode_registers{};  // 0x08030000-0x08030050
  std::array<std::uint32_t, 3> overlay_bases{};
  std::uint8_t fade = 0;
  std::uint8_t overlay_select = 3;

  // The register file, the video memory windows, the mode registers, the
  // overlay bases and the overlay select.
  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch);

  void advance(std::uint64_t steps, InterruptLatch& latch) {
    if (steps == 1) {
      step(latch);
    } else {
      advance_steps(steps, latch);
    }
  }
  // One step of the beam.
  void step(InterruptLatch& latch);
  // The steps until the beam reaches the vertical blank or the frame end.
  std::uint64_t steps_until_event() const;
  std::uint32_t status_bits() const {
    return (irq_status & irq_enable & kVideoConditions) != 0 ? status_bit(kSourceVideo) : 0;
  }

  std::uint64_t line_length() const;
  std::uint64_t frame_length() const;
  VideoGeometry geometry() const;

  // Composes the frame into `frame_buffer`, resized to the current geometry.
  // Reads pixel data, maps and overlays through the memory port.
  CoreStatus render(MemoryPort memory, std::vector<std::uint32_t>& frame_buffer) const;

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& video) {
    transfer_words(a, video.registers);
    a.bytes(video.vram, kVramBytes);
    a.u32(video.irq_enable);
    a.u32(video.irq_status);
    a.u32(video.mode);
    transfer_words(a, video.mode_registers);
    a.u8(video.fade);
    transfer_words(a, video.overlay_bases);
    a.u8(video.overlay_select);
    a.u64(video.position);
  }

 private:
  // Steps taken together: in closed form while the device only counts.
  void advance_steps(std::uint64_t steps, InterruptLatch& latch);
};

}  // namespace quillon
