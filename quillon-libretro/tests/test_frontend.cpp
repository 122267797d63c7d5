/*
 * Loads the built core as a shared library and plays the frontend's part towards it. The library
 * is opened once per process, so its state outlives a single test; each TestFrontend therefore
 * first resets the core and clears its callbacks. A test then adjusts the flags and answers, calls
 * install() and drives the core through the table of entry points. What the core calls back ends
 * in the on_ methods, which record it and reply from those settings. clear_records() separates one
 * phase of a test from the next.
 */
#include "test_frontend.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quillon::testing {
namespace {

// The function type is deduced from the table's member, so the cast follows its declaration. A
// missing symbol throws at once instead of leaving a null pointer to be called later.
template <typename Function>
void resolve(void* handle, const char* name, Function& function) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("core lacks ") + name);
  function = reinterpret_cast<Function>(symbol);
}

// RTLD_NOW makes unresolved references fail here and not in the middle of a test, and RTLD_LOCAL
// keeps the core's symbols from serving libraries loaded later. The handle is not closed, as the
// returned pointers need the library to stay mapped.
CoreApi load_core() {
  void* handle = dlopen(core_path(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("cannot load core: ") + dlerror());
  CoreApi api{};
// One name yields both the symbol string and the table member, so the two cannot drift apart.
#define QUILLON_RESOLVE(name) resolve(handle, #name, api.name)
  QUILLON_RESOLVE(retro_api_version);
  QUILLON_RESOLVE(retro_set_environment);
  QUILLON_RESOLVE(retro_set_video_refresh);
  QUILLON_RESOLVE(retro_set_audio_sample);
  QUILLON_RESOLVE(retro_set_audio_sample_batch);
  QUILLON_RESOLVE(retro_set_input_poll);
  QUILLON_RESOLVE(retro_set_input_state);
  QUILLON_RESOLVE(retro_init);
  QUILLON_RESOLVE(retro_deinit);
  QUILLON_RESOLVE(retro_get_system_info);
  QUILLON_RESOLVE(retro_get_system_av_info);
  QUILLON_RESOLVE(retro_set_controller_port_device);
  QUILLON_RESOLVE(retro_reset);
  QUILLON_RESOLVE(retro_run);
  QUILLON_RESOLVE(retro_serialize_size);
  QUILLON_RESOLVE(retro_serialize);
  QUILLON_RESOLVE(retro_unserialize);
  QUILLON_RESOLVE(retro_cheat_reset);
  QUILLON_RESOLVE(retro_cheat_set);
  QUILLON_RESOLVE(retro_load_game);
  QUILLON_RESOLVE(retro_load_game_special);
  QUILLON_RESOLVE(retro_unload_game);
  QUILLON_RESOLVE(retro_get_region);
  QUILLON_RESOLVE(retro_get_memory_data);
  QUILLON_RESOLVE(retro_get_memory_size);
#undef QUILLON_RESOLVE
  return api;
}

// Used only while a TestFrontend resets the core: it hands out a null log
// callback so no earlier test's callback survives, and refuses the rest.
bool reset_environment(unsigned command, void* data) {
  if (command != RETRO_ENVIRONMENT_GET_LOG_INTERFACE) return false;
  static_cast<retro_log_callback*>(data)->log = nullptr;
  return true;
}

}  // namespace

const char* core_path() {
  return QUILLON_CORE_PATH;
}

const CoreApi& loaded_core() {
  // Initialised on the first call and shared from then on. If loading throws, the static stays
  // uninitialised and the next call tries again.
  static const CoreApi api = load_core();
  return api;
}

TestFrontend::TestFrontend() : core(loaded_core()) {
  // Checked before this object becomes active, so a second frontend does not displace the first.
  // Since the constructor throws, its destructor does not run and the first one's core is not shut
  // down.
  if (active() != nullptr) throw std::logic_error("only one TestFrontend may exist at a time");
  make_active();
  // The environment callback must be in place before retro_init, so that the null log callback can
  // be handed out. After the cycle all callbacks are null and stay so until install().
  core.retro_set_environment(&reset_environment);
  core.retro_init();
  core.retro_deinit();
  core.retro_set_environment(nullptr);
  core.retro_set_video_refresh(nullptr);
  core.retro_set_audio_sample(nullptr);
  core.retro_set_audio_sample_batch(nullptr);
  core.retro_set_input_poll(nullptr);
  core.retro_set_input_state(nullptr);
}

TestFrontend::~TestFrontend() {
  core.retro_deinit();
}

void TestFrontend::hold(unsigned port, unsigned joypad_id) {
  // The value lasts until input_values is changed; clear_records() does not release it.
  input_values[{port, RETRO_DEVICE_JOYPAD, 0, joypad_id}] = 1;
}

void TestFrontend::set_analog(unsigned port, unsigned axis_id, std::int16_t value) {
  input_values[{port, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, axis_id}] = value;
}

// The flags are read at this moment, so changing one later has no effect until install() is called
// again. A cleared flag passes null, which also removes a callback set earlier.
void TestFrontend::install() {
  core.retro_set_environment(installed.environment ? &environment : nullptr);
  core.retro_set_video_refresh(installed.video_refresh ? &video_refresh : nullptr);
  core.retro_set_audio_sample(installed.audio_sample ? &audio_sample : nullptr);
  core.retro_set_audio_sample_batch(installed.audio_batch ? &audio_batch : nullptr);
  core.retro_set_input_poll(installed.input_poll ? &input_poll : nullptr);
  core.retro_set_input_state(installed.input_state ? &input_state : nullptr);
}

// Only what was recorded is dropped. Held inputs, installed flags, directories and accept settings
// persist, so a test can clear between load and run without setting up again.
void TestFrontend::clear_records() {
  environment_commands.clear();
  pixel_formats.clear();
  log_lines.clear();
  log_formats.clear();
  messages.clear();
  av_announcements.clear();
  disk_control.reset();
  frames.clear();
  audio_batches.clear();
  audio_samples.clear();
  input_polls = 0;
  input_queries.clear();
}

bool TestFrontend::on_environment(unsigned command, void* data) {
  // Recorded before the answer is chosen, so refused and unknown commands appear too.
  environment_commands.push_back(command);
  switch (command) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
      // The core can be left without a log in two ways: the command is refused, or it is accepted
      // with a null callback.
      if (!accept_log_interface) return false;
      static_cast<retro_log_callback*>(data)->log = hand_out_log_callback ? &log : nullptr;
      return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      pixel_formats.push_back(*static_cast<const unsigned*>(data));
      return accept_pixel_format;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
      if (!accept_system_directory) return false;
      // With no directory set, the command succeeds but the core's pointer is left untouched.
      // Otherwise the pointer refers to this string's own storage, so the string must not change
      // while the core may still use it.
      if (system_directory) *static_cast<const char**>(data) = system_directory->c_str();
      return true;
    case RETRO_ENVIRONMENT_SET_MESSAGE: {
      const auto* message = static_cast<const retro_message*>(data);
      messages.push_back({message->msg != nullptr ? message->msg : "", message->frames});
      return accept_message;
    }
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
      // Unlike the system directory, an unset save directory is a refusal.
      if (!save_directory) return false;
      *static_cast<const char**>(data) = save_directory->c_str();
      return true;
    case RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE:
      disk_control = *static_cast<const retro_disk_control_ext_callback*>(data);
      return true;
    case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
      // The number of frames received so far dates the announcement: 2 means it came after the
      // second frame and before the third.
      av_announcements.push_back({*static_cast<const retro_system_av_info*>(data), frames.size()});
      return accept_av_info;
    default:
      return false;
  }
}

void TestFrontend::on_log(retro_log_level level, const char* format, std::string text) {
  if (format == nullptr) {
    ADD_FAILURE() << "log call without a format";
    return;
  }
  // A log line ends with its own line feed, as every libretro core's lines
  // do; the records keep what comes before it.
  std::string raw_format = format;
  // Both the format and the finished text must end in a line feed. If either lacks it, a failure
  // is noted and both are recorded unstripped, so the line is not lost.
  if (raw_format.ends_with('\n') && text.ends_with('\n')) {
    raw_format.pop_back();
    text.pop_back();
  } else {
    ADD_FAILURE() << "log line without a final line feed: " << raw_format;
  }
  log_formats.push_back(std::move(raw_format));
  log_lines.push_back({level, std::move(text)});
}

void TestFrontend::on_video(const void* data, unsigned width, unsigned height, std::size_t pitch) {
  // In libretro, null data asks for the previous frame to be repeated. Such a frame is recorded
  // with its size and the flag set, but without pixels. Real pixels are copied because the core's
  // buffer may change after the call.
  VideoFrame frame{{}, width, height, pitch, data == nullptr};
  if (data != nullptr) copy_xrgb8888_rows(data, width, height, pitch, frame.pixels);
  frames.push_back(std::move(frame));
}

void TestFrontend::on_audio_sample(std::int16_t left, std::int16_t right) {
  audio_samples.push_back({left, right});
}

void TestFrontend::on_audio_batch(const std::int16_t* data, std::size_t frame_count) {
  // frame_count counts stereo pairs, so 3 frames are 6 values in left, right order.
  audio_batches.emplace_back(data, data + frame_count * 2);
}

void TestFrontend::on_input_poll() {
  ++input_polls;
}

std::int16_t TestFrontend::on_input_state(unsigned port, unsigned device, unsigned index,
                                          unsigned id) {
  const InputQuery query{port, device, index, id};
  // Recorded before the lookup, so queries for inputs that no test has set are seen as well; those
  // are answered with 0.
  input_queries.push_back(query);
  const auto found = input_values.find(query);
  return found != input_values.end() ? found->second : 0;
}

}  // namespace quillon::testing
