// The video controller: beam timing with its interrupts, its registers and
// the once-per-frame renderer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/errors.hpp"
#include "base/timing.hpp"

namespace quillon {

struct Bus;

struct VideoGeometry {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t vblank_line;
};

inline constexpr std::uint32_t kVramBytes = 20'480;

struct VideoController {
  std::array<std::uint32_t, 64> registers{};  // 0x08010000-0x080100FC
  std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(kVramBytes);
  std::uint64_t position = 0;                      // master ticks into the frame
  std::uint32_t irq_enable = 0;                    // 0x08010080
  std::uint32_t irq_status = 0;                    // 0x08010084
  std::uint32_t mode = 0;                          // 0x08030000
  std::array<std::uint32_t, 21> mode_registers{};  // 0x08030000-0x08030050
  std::array<std::uint32_t, 3> overlay_bases{};    // 0x08070000-0x08070008
  std::uint8_t fade = 0;                           // 0x0803000C
  std::uint8_t overlay_select = 3;                 // 0x08090020

  // Register access for the addresses the MMIO dispatch routes here:
  // 0x08010000-0x080100FC, the video memory windows 0x08011000-0x080127FC,
  // 0x08013000-0x080137FC and 0x08014000-0x08014FFC, 0x08030000-0x08030050,
  // 0x08070000-0x08070008 and 0x08090020. Addresses are word-aligned
  // physical addresses.
  std::uint32_t read(std::uint32_t address) const;
  void write(std::uint32_t address, std::uint32_t value, std::uint64_t& interrupt_requests);

  // Advances the beam by one CPU step (6 master ticks).
  void step(std::uint64_t& interrupt_requests);
  // The steps until the beam reaches the vertical blank or the frame end.
  std::uint64_t steps_until_event() const;
  // `steps` steps that reach neither.
  void advance(std::uint64_t steps) { position += steps * kTicksPerStep; }

  std::uint64_t line_length() const;
  std::uint64_t frame_length() const;
  VideoGeometry geometry() const;

  // Composes the frame into `frame_buffer`, resized to the current geometry.
  // Reads pixel data, maps and overlays through the bus.
  CoreStatus render(Bus& bus, std::vector<std::uint32_t>& frame_buffer) const;
};

}  // namespace quillon
