#include "video/video_controller.hpp"

#include <algorithm>

#include "bus/bus.hpp"
#include "base/interrupts.hpp"
#include "base/timing.hpp"

namespace quillon {

namespace {

constexpr std::uint32_t kRegisterBase = 0x08010000;
constexpr std::uint32_t kRegisterLast = 0x080100FC;
constexpr std::uint32_t kIrqEnableAddress = 0x08010080;
constexpr std::uint32_t kIrqStatusAddress = 0x08010084;
constexpr std::uint32_t kLineOffsetAddress = 0x08010090;
constexpr std::uint32_t kLineCounterAddress = 0x08010094;
constexpr std::uint32_t kVramFirst = 0x08011000;
constexpr std::uint32_t kVramLast = 0x08014FFC;
constexpr std::uint32_t kModeAddress = 0x08030000;
constexpr std::uint32_t kFadeAddress = 0x0803000C;
constexpr std::uint32_t kModeRegisterLast = 0x08030050;
constexpr std::uint32_t kOverlayBaseFirst = 0x08070000;
constexpr std::uint32_t kOverlayBaseLast = 0x08070008;
constexpr std::uint32_t kOverlaySelectAddress = 0x08090020;

constexpr std::uint32_t kVblankBit = 1;
constexpr std::uint32_t kFrameEndBit = 2;

constexpr std::array<VideoGeometry, 4> kGeometries{{
    {320, 240, 240},
    {640, 480, 480},
    {640, 240, 240},
    {640, 480, 480},
}};

constexpr std::uint64_t line_length_of(std::uint32_t mode) {
  return (mode & 2) ? 3456 : 3432;
}

constexpr std::uint64_t frame_length_of(std::uint32_t mode) {
  const std::uint64_t base = (mode & 2) ? 540'000 * 4 : 450'450 * 4;
  return (mode & 1) ? base * 2 : base;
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

std::uint32_t VideoController::read(std::uint32_t address) const {
  if (address >= kRegisterBase && address <= kRegisterLast) {
    if (address == kIrqStatusAddress) return irq_status;
    if (address == kLineCounterAddress) {
      // The firmware paces itself by this line number; it counts from the
      // start of the frame plus a software-chosen offset.
      return static_cast<std::uint32_t>(position / line_length()) +
             registers[(kLineOffsetAddress - kRegisterBase) / 4];
    }
    return registers[(address - kRegisterBase) / 4];
  }
  if (address >= kVramFirst && address <= kVramLast) {
    return load_le32(vram.data() + (address - kRegisterBase));
  }
  if (address == kModeAddress) return mode;
  if (address == kFadeAddress) return fade;
  if (address > kModeAddress && address <= kModeRegisterLast) {
    return mode_registers[(address - kModeAddress) / 4];
  }
  if (address >= kOverlayBaseFirst && address <= kOverlayBaseLast) {
    return overlay_bases[(address - kOverlayBaseFirst) / 4];
  }
  if (address == kOverlaySelectAddress) return overlay_select;
  return 0;
}

void VideoController::write(std::uint32_t address, std::uint32_t value,
                            std::uint64_t& interrupt_requests) {
  if (address >= kRegisterBase && address <= kRegisterLast) {
    if (address == kIrqStatusAddress) {
      // Write one to clear; the status itself is not part of the register file.
      irq_status &= ~value;
    } else {
      registers[(address - kRegisterBase) / 4] = value;
      if (address == kIrqEnableAddress) {
        irq_enable = value;
        irq_status &= value;
      }
    }
  } else if (address >= kVramFirst && address <= kVramLast) {
    store_le32(vram.data() + (address - kRegisterBase), value);
  } else if (address == kModeAddress) {
    mode = value;
  } else if (address == kFadeAddress) {
    fade = static_cast<std::uint8_t>(value);
  } else if (address > kModeAddress && address <= kModeRegisterLast) {
    mode_registers[(address - kModeAddress) / 4] = value;
  } else if (address >= kOverlayBaseFirst && address <= kOverlayBaseLast) {
    overlay_bases[(address - kOverlayBaseFirst) / 4] = value;
  } else if (address == kOverlaySelectAddress) {
    overlay_select = static_cast<std::uint8_t>(value & 3);
  }
  // An acknowledged or disabled condition must not reach the CPU from a
  // request made earlier in the same step.
  if ((irq_status & irq_enable & 7) == 0) withdraw_interrupt(interrupt_requests, kSourceVideo);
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

void VideoController::step(std::uint64_t& interrupt_requests) {
  const BeamTiming& timing = kBeamTimings[mode & 15];
  std::uint64_t next = position + kTicksPerStep;
  if (position < timing.vblank_position &&
      std::min(next, timing.frame_length) >= timing.vblank_position) {
    irq_status |= kVblankBit;
    if (irq_enable & kVblankBit) raise_interrupt(interrupt_requests, kSourceVideo);
  }
  if (next >= timing.frame_length) {
    irq_status |= kFrameEndBit;
    if (irq_enable & kFrameEndBit) raise_interrupt(interrupt_requests, kSourceVideo);
    // Software that shortens the frame (clearing the doubling bit or the
    // 50 Hz bit) late in a long frame leaves the beam past the new end; the
    // frame loop relies on the position staying below the frame length.
    next %= timing.frame_length;
  }
  position = next;
}

}  // namespace quillon
