// Hands a completed frame's picture and sound to the frontend.
#pragma once

#include <libretro.h>

#include "machine.hpp"

namespace quillon {

// One video call with the machine's own frame buffer, then exactly one
// audio-batch call (or the per-sample path). Nothing is copied.
void present(const Machine& machine, retro_video_refresh_t video_refresh,
             retro_audio_sample_t audio_sample, retro_audio_sample_batch_t audio_batch);

}  // namespace quillon
