// Hands a completed frame's picture and sound to the frontend.
#pragma once

#include <libretro.h>

#include <cstdint>

#include "machine/machine.hpp"

namespace quillon {

// One video frame of the standard timing in master ticks: 4 x 450,450, a
// 59.94 Hz frame, which the frontend is told runs at the nominal 60 fps.
inline constexpr std::uint64_t kStandardFrameLength = 1'801'800;

// The audio and video information for frames of the given length: the fixed
// geometry and sample rate, and the frame rate in proportion to the length,
// so the standard frame stays at 60 fps and a doubled one runs at 30.
retro_system_av_info av_info(std::uint64_t frame_length);

// One video call with the machine's own frame buffer, then exactly one
// audio-batch call (or the per-sample path). Nothing is copied.
void present(const Machine& machine, retro_video_refresh_t video_refresh,
             retro_audio_sample_t audio_sample, retro_audio_sample_batch_t audio_batch);

}  // namespace quillon
