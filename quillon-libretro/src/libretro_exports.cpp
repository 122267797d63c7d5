// The 25 functions of the libretro interface. Those that touch the context
// run inside the entry-point guard; the rest answer constants.
#include <libretro.h>

#include <cstddef>
#include <mutex>

#include "context.hpp"
#include "lifecycle.hpp"
#include "logging.hpp"
#include "presentation.hpp"
#include "save_state.hpp"

namespace {

template <typename Callback>
void store_callback(Callback quillon::CoreContext::*field, Callback callback) {
  quillon::run_guarded([&] {
    quillon::CoreContext& context = quillon::core_context();
    std::scoped_lock lock(context.lock);
    context.*field = callback;
  });
}

}  // namespace

RETRO_API unsigned retro_api_version(void) {
  return RETRO_API_VERSION;
}

RETRO_API void retro_set_environment(retro_environment_t callback) {
  store_callback(&quillon::CoreContext::environment, callback);
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback) {
  store_callback(&quillon::CoreContext::video_refresh, callback);
}
RETRO_API void retro_set_audio_sample(retro_audio_sample_t callback) {
  store_callback(&quillon::CoreContext::audio_sample, callback);
}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t callback) {
  store_callback(&quillon::CoreContext::audio_batch, callback);
}
RETRO_API void retro_set_input_poll(retro_input_poll_t callback) {
  store_callback(&quillon::CoreContext::input_poll, callback);
}
RETRO_API void retro_set_input_state(retro_input_state_t callback) {
  store_callback(&quillon::CoreContext::input_state, callback);
}

RETRO_API void retro_init(void) {
  quillon::run_guarded([] {
    const retro_environment_t environment = quillon::environment_callback();
    if (environment == nullptr) return;
    quillon::request_log_interface(environment);
    quillon::log_message(RETRO_LOG_INFO, "Quillon: core initialised (44100 Hz stereo)");
  });
}

// Deinit and unload are one operation: both drop the content and keep the
// callbacks, so a frontend may load again without a new init.
RETRO_API void retro_deinit(void) {
  quillon::run_guarded(quillon::unload_content);
}
RETRO_API void retro_unload_game(void) {
  quillon::run_guarded(quillon::unload_content);
}

RETRO_API void retro_get_system_info(struct retro_system_info* info) {
  if (info == nullptr) return;
  info->library_name = "Quillon";
  info->library_version = "0.1.0";
  info->valid_extensions = "bin|cue|zip";
  info->need_fullpath = true;
  // The core reads its ZIP packages itself; a frontend that unpacked them
  // would leave the track beside the user's archive.
  info->block_extract = true;
}

RETRO_API void retro_get_system_av_info(struct retro_system_av_info* info) {
  if (info == nullptr) return;
  *info = quillon::av_info(quillon::kStandardFrameLength);
}

// Both ports are always read as a joypad with a left stick.
RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}

RETRO_API void retro_reset(void) {
  quillon::run_guarded(quillon::reset_content);
}
RETRO_API void retro_run(void) {
  quillon::run_guarded(quillon::run_content_frame);
}

RETRO_API size_t retro_serialize_size(void) {
  return quillon::run_guarded(std::size_t{0}, quillon::state_size);
}
RETRO_API bool retro_serialize(void* data, size_t size) {
  return quillon::run_guarded(false, [&] { return quillon::save_state(data, size); });
}
RETRO_API bool retro_unserialize(const void* data, size_t size) {
  return quillon::run_guarded(false, [&] { return quillon::restore_state(data, size); });
}

RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}

RETRO_API bool retro_load_game(const struct retro_game_info* info) {
  return quillon::run_guarded(false, [&] { return quillon::load_content(info); });
}
RETRO_API bool retro_load_game_special(unsigned, const struct retro_game_info*, size_t) {
  return false;
}

RETRO_API unsigned retro_get_region(void) {
  return RETRO_REGION_NTSC;
}
RETRO_API void* retro_get_memory_data(unsigned) {
  return nullptr;
}
RETRO_API size_t retro_get_memory_size(unsigned) {
  return 0;
}
