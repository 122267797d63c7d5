/*
 * Advances a position that wraps at a mode-dependent frame length; register reads give 0, writes
 * are dropped and each rendered frame is opaque black.
 */
#include "video.hpp"

#include "bus.hpp"

namespace quillon {

std::uint32_t VideoController::read(std::uint32_t) const { return 0; }
void VideoController::write(std::uint32_t, std::uint32_t, std::uint64_t&) {}

std::uint64_t VideoController::line_length() const { return (mode & 2) ? 3456 : 3432; }
std::uint64_t VideoController::frame_length() const {
  const std::uint64_t base = (mode & 2) ? 540'000 * 4 : 450'450 * 4;
  // Bit 0 doubles the base, so mode 3 gives 540,000 * 4 * 2 = 4,320,000.
  return (mode & 1) ? base * 2 : base;
}

VideoGeometry VideoController::geometry() const { return {320, 240, 240}; }

void VideoController::step(std::uint64_t&) {
  position += 6;
  if (position >= frame_length()) position -= frame_length();
}

CoreStatus VideoController::render(Bus&, std::vector<std::uint32_t>& frame_buffer) const {
  frame_buffer.assign(320 * 240, 0xFF000000);
  return {};
}

}  // namespace quillon
