#include "video/video_controller.hpp"

#include <algorithm>

#include "base/little_endian.hpp"
#include "map/mmio_map.hpp"

namespace quillon {

namespace {

constexpr std::uint32_t kRegisterBase = reg::kVideoRegisters;
constexpr std::uint32_t kRegisterLast = reg::kVideoRegistersLast;
constexpr std::uint32_t kVramFirst = reg::kVideoLayerPalette;
constexpr std::uint32_t kVramLast = reg::kVideoSpriteTable + 0xFFC;
constexpr std::uint32_t kModeAddress = reg::kVideoMode;
constexpr std::uint32_t kModeRegisterLast = reg::kVideoModeLast;

constexpr std::array<VideoGeometry, 4> kGeometries{{
    {320, 240, 240},
    {640, 480, 480},
    {640, 240, 240},
    {640, 480, 480},
}};

constexpr std::uint64_t line_length_of(std::uint32_t mode) {
  return (mode & kMode50Hz) ? kLineTicks50Hz : kLineTicks60Hz;
}

constexpr std::uint64_t frame_length_of(std::uint32_t mode) {
  const std::uint64_t base = (mode & kMode50Hz) ? kFrameTicks50Hz : kFrameTicks60Hz;
  return (mode & kModeDoubleFrame) ? base * 2 : base;
}

// Everything the beam needs depends only on the low four mode bits, so the
// per-step work is one table lookup instead of recomputing it every step.
struct BeamTiming {
  std::uint64_t vblank_position;
  std::uint64_t frame_length;
};

constexpr std::array<BeamTiming, 16> make_beam_timings() {
  std::array<BeamTiming, 16> timings{};
  for (std::uint32_t mode = 0; mode < 16; ++mode) {
    timings[mode] = {kGeometries[(mode >> 2) & 3].vblank_line * line_length_of(mode),
                     frame_length_of(mode)};
  }
  return timings;
}

constexpr std::array<BeamTiming, 16> kBeamTimings = make_beam_timings();

}  // namespace

CoreResult<std::uint32_t> VideoController::read(std::uint32_t address) const {
  if (address >= kRegisterBase && address <= kRegisterLast) {
    if (address == reg::kVideoIrqStatus) return irq_status;
    if (address == reg::kVideoLineCounter) {
      // The firmware paces itself by this line number; it counts from the
      // start of the frame plus a software-chosen offset.
      return static_cast<std::uint32_t>(position / line_length()) +
             registers[(reg::kVideoLineOffset - kRegisterBase) / 4];
    }
    return registers[(address - kRegisterBase) / 4];
  }
  if (address >= kVramFirst && address <= kVramLast) {
    return load_le32(vram.data() + (address - kRegisterBase));
  }
  if (address == kModeAddress) return mode;
  if (address == reg::kVideoFade) return fade;
  if (address > kModeAddress && address <= kModeRegisterLast) {
    return mode_registers[(address - kModeAddress) / 4];
  }
  if (address >= reg::kOverlayBase0 && address <= reg::kOverlayBaseLast) {
    return overlay_bases[(address - reg::kOverlayBase0) / 4];
  }
  if (address == reg::kOverlaySelect) return overlay_select;
  return CoreError{CoreError::UnknownMmio{kRead, address}};
}

CoreStatus VideoController::write(std::uint32_t address, std::uint32_t value,
                                  InterruptLatch& latch) {
  if (address >= kRegisterBase && address <= kRegisterLast) {
    if (address == reg::kVideoIrqStatus) {
      // Write one to clear; the status itself is not part of the register file.
      irq_status &= ~value;
    } else {
      registers[(address - kRegisterBase) / 4] = value;
      if (address == reg::kVideoIrqEnable) {
        irq_enable = value;
        irq_status &= value;
      }
    }
  } else if (address >= kVramFirst && address <= kVramLast) {
    store_le32(vram.data() + (address - kRegisterBase), value);
  } else if (address == kModeAddress) {
    mode = value;
  } else if (address == reg::kVideoFade) {
    fade = static_cast<std::uint8_t>(value);
  } else if (address > kModeAddress && address <= kModeRegisterLast) {
    mode_registers[(address - kModeAddress) / 4] = value;
  } else if (address >= reg::kOverlayBase0 && address <= reg::kOverlayBaseLast) {
    overlay_bases[(address - reg::kOverlayBase0) / 4] = value;
  } else if (address == reg::kOverlaySelect) {
    overlay_select = static_cast<std::uint8_t>(value & 3);
  } else {
    return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
  // An acknowledged or disabled condition must not reach the CPU from a
  // request made earlier in the same step.
  if (status_bits() == 0) latch.withdraw(kSourceVideo);
  return {};
}

std::uint64_t VideoController::line_length() const {
  return line_length_of(mode);
}

std::uint64_t VideoController::frame_length() const {
  return frame_length_of(mode);
}

VideoGeometry VideoController::geometry() const {
  return kGeometries[(mode >> 2) & 3];
}

std::uint64_t VideoController::steps_until_event() const {
  const BeamTiming& timing = kBeamTimings[mode & 15];
  if (position >= timing.frame_length) return 1;
  const std::uint64_t next_event =
      position < timing.vblank_position ? timing.vblank_position : timing.frame_length;
  return (next_event - position + kTicksPerStep - 1) / kTicksPerStep;
}

void VideoController::advance_steps(std::uint64_t steps, InterruptLatch& latch) {
  // Steps that reach neither the vertical blank nor the frame end move the
  // beam in one go.
  const BeamTiming& timing = kBeamTimings[mode & 15];
  const std::uint64_t next_event =
      position < timing.vblank_position ? timing.vblank_position : timing.frame_length;
  if (steps <= next_event / kTicksPerStep && position + steps * kTicksPerStep < next_event) {
    position += steps * kTicksPerStep;
  } else {
    step_by_step(*this, steps, latch);
  }
}

void VideoController::step(InterruptLatch& latch) {
  const BeamTiming& timing = kBeamTimings[mode & 15];
  std::uint64_t next = position + kTicksPerStep;
  if (position < timing.vblank_position &&
      std::min(next, timing.frame_length) >= timing.vblank_position) {
    irq_status |= kVideoVblank;
    if (irq_enable & kVideoVblank) latch.raise(kSourceVideo);
  }
  if (next >= timing.frame_length) {
    irq_status |= kVideoFrameEnd;
    if (irq_enable & kVideoFrameEnd) latch.raise(kSourceVideo);
    // Software that shortens the frame (clearing the doubling bit or the
    // 50 Hz bit) late in a long frame leaves the beam past the new end; the
    // frame loop relies on the position staying below the frame length.
    next %= timing.frame_length;
  }
  position = next;
}

}  // namespace quillon
