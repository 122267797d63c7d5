// The frontend half of quillon-run: the core's entry points, opened with
// dlopen, and the callbacks the core calls back into.
#pragma once

#include <libretro.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend_callbacks.hpp"
#include "options.hpp"

namespace quillon::run {

// The entry points quillon-run calls, by their libretro names.
struct CoreApi {
  unsigned (*retro_api_version)() = nullptr;
  void (*retro_set_environment)(retro_environment_t) = nullptr;
  void (*retro_set_video_refresh)(retro_video_refresh_t) = nullptr;
  void (*retro_set_audio_sample)(retro_audio_sample_t) = nullptr;
  void (*retro_set_audio_sample_batch)(retro_audio_sample_batch_t) = nullptr;
  void (*retro_set_input_poll)(retro_input_poll_t) = nullptr;
  void (*retro_set_input_state)(retro_input_state_t) = nullptr;
  void (*retro_init)() = nullptr;
  void (*retro_deinit)() = nullptr;
  void (*retro_get_system_av_info)(retro_system_av_info*) = nullptr;
  bool (*retro_load_game)(const retro_game_info*) = nullptr;
  void (*retro_unload_game)() = nullptr;
  void (*retro_run)() = nullptr;
  std::size_t (*retro_serialize_size)() = nullptr;
  bool (*retro_serialize)(void*, std::size_t) = nullptr;
  bool (*retro_unserialize)(const void*, std::size_t) = nullptr;
};

// A core library opened with dlopen and closed when this is destroyed.
class CoreLibrary {
 public:
  CoreLibrary() = default;
  ~CoreLibrary();
  CoreLibrary(const CoreLibrary&) = delete;
  CoreLibrary& operator=(const CoreLibrary&) = delete;

  // Opens the library at `path` and finds every entry point; returns the
  // reason on failure.
  std::string open(const std::string& path);

  const CoreApi& api() const { return api_; }

 private:
  void* handle_ = nullptr;
  CoreApi api_;
};

// Everything the core's callbacks reach. libretro callbacks carry no context
// pointer, so one Frontend at a time is the active one: the last one made.
class Frontend : public FrontendCallbacks {
 public:
  Frontend(const RunOptions& options, std::vector<InputEvent> events, std::FILE* err);
  ~Frontend();
  Frontend(const Frontend&) = delete;
  Frontend& operator=(const Frontend&) = delete;

  // Hands the environment callback to the core, initialises it and hands
  // over the other callbacks, in the order libretro asks for.
  void connect(const CoreApi& core);

  // Sets the controllers to what the input script holds for frame `frame`.
  void begin_frame(std::uint64_t frame);

  bool has_frame() const { return frame_width_ != 0; }
  std::span<const std::uint32_t> frame() const { return frame_; }
  std::uint32_t frame_width() const { return frame_width_; }
  std::uint32_t frame_height() const { return frame_height_; }
  const std::vector<std::int16_t>& samples() const { return samples_; }
  // True once the core asked for a system directory and none was given.
  bool system_dir_refused() const { return system_dir_refused_; }

  // Puts the card image `file` on the core's card reader in place of any
  // other, or takes the card off, through the disk control interface the
  // core handed over, in the order of calls RetroArch makes. Returns the
  // reason on failure (the core shows its own message too).
  std::string put_card(const std::string& file);
  std::string take_card();

  // Prints one line of quillon-run's own on standard error.
  void report(std::string_view line);

  // Keeps a one-line progress display up to date while on a terminal.
  void show_progress(std::uint64_t frame, std::uint64_t total);
  void end_progress();

 private:
  struct Pad {
    std::uint16_t buttons = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
  };

  void print_line(std::string_view prefix, std::string_view text);

  bool on_environment(unsigned command, void* data) override;
  void on_log(retro_log_level level, const char* format, std::string text) override;
  void on_video(const void* data, unsigned width, unsigned height, std::size_t pitch) override;
  void on_audio_sample(std::int16_t left, std::int16_t right) override;
  void on_audio_batch(const std::int16_t* data, std::size_t frames) override;
  void on_input_poll() override;
  std::int16_t on_input_state(unsigned port, unsigned device, unsigned index, unsigned id) override;

  std::string system_dir_;
  bool system_dir_refused_ = false;
  std::string card_dir_;
  std::optional<retro_disk_control_ext_callback> disk_control_;
  bool keep_samples_;
  std::FILE* err_;
  bool progress_tty_;
  bool progress_shown_ = false;
  std::vector<InputEvent> events_;  // sorted by frame
  std::size_t next_event_ = 0;
  std::array<Pad, 2> pads_{};
  bool xrgb8888_ = false;
  std::vector<std::uint32_t> frame_;
  std::uint32_t frame_width_ = 0;
  std::uint32_t frame_height_ = 0;
  std::vector<std::int16_t> samples_;
};

}  // namespace quillon::run
