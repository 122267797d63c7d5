/*
 * Turns a frame length into libretro timing data, and a finished machine frame into callback
 * calls. present lends out pointers into the machine, so the machine must not change until the
 * callbacks return.
 */
#include "presentation.hpp"

namespace quillon {

retro_system_av_info av_info(std::uint64_t frame_length) {
  retro_system_av_info info{};
  info.geometry.base_width = 320;
  info.geometry.base_height = 240;
  info.geometry.max_width = 640;
  info.geometry.max_height = 480;
  info.geometry.aspect_ratio = 4.0f / 3.0f;
  // The length is a divisor and must not be 0. For 3'603'600 ticks the rate is 60 * 1'801'800 /
  // 3'603'600 = 30.
  info.timing.fps =
      60.0 * static_cast<double>(kStandardFrameLength) / static_cast<double>(frame_length);
  info.timing.sample_rate = 44100.0;
  return info;
}

void present(const Machine& machine, retro_video_refresh_t video_refresh,
             retro_audio_sample_t audio_sample, retro_audio_sample_batch_t audio_batch) {
  if (video_refresh != nullptr) {
    // The pitch is in bytes, four to an XRGB8888 pixel: a width of 320 gives 1'280.
    video_refresh(machine.frame_buffer.data(), machine.output_width, machine.output_height,
                  std::size_t{machine.output_width} * 4);
  }
  const std::vector<std::int16_t>& samples = machine.audio_output;
  // Left and right samples alternate, so 1'470 values make 735 frames.
  const std::size_t frames = samples.size() / 2;
  if (audio_batch != nullptr) {
    // An empty frame still gets its call; the pointer then points at silence
    // rather than at nothing, for frontends that look anyway.
    static const std::int16_t kSilence[2] = {};
    audio_batch(frames == 0 ? kSilence : samples.data(), frames);
  } else if (audio_sample != nullptr) {
    for (std::size_t i = 0; i < frames; ++i)
      audio_sample(samples[2 * i], samples[2 * i + 1]);
  }
}

}  // namespace quillon
