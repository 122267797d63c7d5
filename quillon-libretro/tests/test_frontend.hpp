// A small libretro frontend for tests: it loads the built core with dlopen,
// answers the environment commands the core uses and records everything the
// core hands back (log lines, on-screen messages, frames, audio, input reads).
//
// Every process shares one loaded core (dlopen returns the same library), so
// a TestFrontend returns it to a pristine state when constructed: no content,
// no callbacks, no log callback. Only one TestFrontend may exist at a time.
//
//   TestFrontend fe;
//   fe.system_directory = dir.string();
//   fe.install();
//   fe.core.retro_init();
#pragma once

#include <libretro.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frontend_callbacks.hpp"

namespace quillon::testing {

// The 25 functions of the loaded core.
struct CoreApi {
  decltype(&::retro_api_version) retro_api_version;
  decltype(&::retro_set_environment) retro_set_environment;
  decltype(&::retro_set_video_refresh) retro_set_video_refresh;
  decltype(&::retro_set_audio_sample) retro_set_audio_sample;
  decltype(&::retro_set_audio_sample_batch) retro_set_audio_sample_batch;
  decltype(&::retro_set_input_poll) retro_set_input_poll;
  decltype(&::retro_set_input_state) retro_set_input_state;
  decltype(&::retro_init) retro_init;
  decltype(&::retro_deinit) retro_deinit;
  decltype(&::retro_get_system_info) retro_get_system_info;
  decltype(&::retro_get_system_av_info) retro_get_system_av_info;
  decltype(&::retro_set_controller_port_device) retro_set_controller_port_device;
  decltype(&::retro_reset) retro_reset;
  decltype(&::retro_run) retro_run;
  decltype(&::retro_serialize_size) retro_serialize_size;
  decltype(&::retro_serialize) retro_serialize;
  decltype(&::retro_unserialize) retro_unserialize;
  decltype(&::retro_cheat_reset) retro_cheat_reset;
  decltype(&::retro_cheat_set) retro_cheat_set;
  decltype(&::retro_load_game) retro_load_game;
  decltype(&::retro_load_game_special) retro_load_game_special;
  decltype(&::retro_unload_game) retro_unload_game;
  decltype(&::retro_get_region) retro_get_region;
  decltype(&::retro_get_memory_data) retro_get_memory_data;
  decltype(&::retro_get_memory_size) retro_get_memory_size;
};

// The shared library under test, loaded on first use and never unloaded.
// Throws std::runtime_error if it cannot be loaded or lacks a function.
const CoreApi& loaded_core();

// The path of the shared library under test.
const char* core_path();

struct LogLine {
  retro_log_level level;
  std::string text;  // as printed by the frontend's formatter
  bool operator==(const LogLine&) const = default;
};

struct ShownMessage {
  std::string text;
  unsigned frames;
  bool operator==(const ShownMessage&) const = default;
};

struct VideoFrame {
  std::vector<std::uint32_t> pixels;  // width * height, rows packed; empty for a duplicate
  unsigned width;
  unsigned height;
  std::size_t pitch;
  bool duplicate;  // the core passed a null pointer
};

// A SET_SYSTEM_AV_INFO call, and how many frames had been presented before it.
struct AvAnnouncement {
  retro_system_av_info info;
  std::size_t frames_before;
};

struct InputQuery {
  unsigned port;
  unsigned device;
  unsigned index;
  unsigned id;
  auto operator<=>(const InputQuery&) const = default;
};

// The C callbacks it hands the core are FrontendCallbacks' static functions
// (TestFrontend::environment, TestFrontend::log, ...).
class TestFrontend : public FrontendCallbacks {
 public:
  TestFrontend();
  ~TestFrontend();
  TestFrontend(const TestFrontend&) = delete;
  TestFrontend& operator=(const TestFrontend&) = delete;

  const CoreApi& core;

  // How environment commands are answered.
  bool accept_log_interface = true;
  bool hand_out_log_callback = true;  // false: accept, but hand out a null callback
  bool accept_pixel_format = true;
  bool accept_system_directory = true;
  // With accept_system_directory and no value, the command returns true and
  // leaves the pointer as the core preset it.
  std::optional<std::string> system_directory;
  bool accept_message = true;
  bool accept_av_info = true;
  // Without a value the save-directory command is refused.
  std::optional<std::string> save_directory;

  // Which callbacks install() hands over; the others are set to null.
  struct Installed {
    bool environment = true;
    bool video_refresh = true;
    bool audio_sample = true;
    bool audio_batch = true;
    bool input_poll = true;
    bool input_state = true;
  } installed;

  // Answers to input-state queries; anything absent reads 0.
  std::map<InputQuery, std::int16_t> input_values;
  void hold(unsigned port, unsigned joypad_id);
  void set_analog(unsigned port, unsigned axis_id, std::int16_t value);

  // Hands the core this frontend's callbacks (as chosen in `installed`).
  void install();

  // What the core did.
  std::vector<unsigned> environment_commands;  // every command, answered or not
  std::vector<unsigned> pixel_formats;         // values passed with SET_PIXEL_FORMAT
  // Log lines and their raw format strings, each without the line feed that
  // ends every line (a line without one is a test failure).
  std::vector<LogLine> log_lines;
  std::vector<std::string> log_formats;
  std::vector<ShownMessage> messages;
  std::vector<AvAnnouncement> av_announcements;
  // The disk control interface the core handed over, if any.
  std::optional<retro_disk_control_ext_callback> disk_control;
  std::vector<VideoFrame> frames;
  std::vector<std::vector<std::int16_t>> audio_batches;
  std::vector<std::array<std::int16_t, 2>> audio_samples;
  int input_polls = 0;
  std::vector<InputQuery> input_queries;
  void clear_records();

 private:
  bool on_environment(unsigned command, void* data) override;
  void on_log(retro_log_level level, const char* format, std::string text) override;
  void on_video(const void* data, unsigned width, unsigned height, std::size_t pitch) override;
  void on_audio_sample(std::int16_t left, std::int16_t right) override;
  void on_audio_batch(const std::int16_t* data, std::size_t frame_count) override;
  void on_input_poll() override;
  std::int16_t on_input_state(unsigned port, unsigned device, unsigned index, unsigned id) override;
};

}  // namespace quillon::testing
