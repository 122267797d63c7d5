// The C callbacks a libretro frontend hands to a core. libretro callbacks
// carry no context pointer, so each one forwards to the one active
// FrontendCallbacks object. With none active, each drops what it was given
// and answers as a refusal: false, zero, or a batch of samples taken.
//
//   class MyFrontend : public FrontendCallbacks { ... overrides ... };
//   core.retro_set_environment(&FrontendCallbacks::environment);
#pragma once

#include <libretro.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

class FrontendCallbacks {
 public:
  FrontendCallbacks(const FrontendCallbacks&) = delete;
  FrontendCallbacks& operator=(const FrontendCallbacks&) = delete;

  // The callbacks handed to the core.
  static bool environment(unsigned command, void* data) {
    return active_ != nullptr && active_->on_environment(command, data);
  }
  // The line is formatted here; the handler gets the format too, or a null
  // format and an empty text when the core passed none.
  static void log(retro_log_level level, const char* format, ...) {
    if (active_ == nullptr) return;
    std::string text;
    if (format != nullptr) {
      std::va_list args;
      va_start(args, format);
      std::va_list measure;
      va_copy(measure, args);
      const int length = std::vsnprintf(nullptr, 0, format, measure);
      va_end(measure);
      if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
      }
      va_end(args);
    }
    active_->on_log(level, format, std::move(text));
  }
  static void video_refresh(const void* data, unsigned width, unsigned height, std::size_t pitch) {
    if (active_ != nullptr) active_->on_video(data, width, height, pitch);
  }
  static void audio_sample(std::int16_t left, std::int16_t right) {
    if (active_ != nullptr) active_->on_audio_sample(left, right);
  }
  // Every frame counts as taken, whoever takes it.
  static std::size_t audio_batch(const std::int16_t* data, std::size_t frames) {
    if (active_ != nullptr) active_->on_audio_batch(data, frames);
    return frames;
  }
  static void input_poll() {
    if (active_ != nullptr) active_->on_input_poll();
  }
  static std::int16_t input_state(unsigned port, unsigned device, unsigned index, unsigned id) {
    return active_ != nullptr ? active_->on_input_state(port, device, index, id) : 0;
  }

 protected:
  FrontendCallbacks() = default;
  virtual ~FrontendCallbacks() {
    if (active_ == this) active_ = nullptr;
  }

  // The object the callbacks reach, if any.
  static FrontendCallbacks* active() { return active_; }
  // From now on the callbacks reach this object.
  void make_active() { active_ = this; }

  virtual bool on_environment(unsigned command, void* data) = 0;
  virtual void on_log(retro_log_level level, const char* format, std::string text) = 0;
  virtual void on_video(const void* data, unsigned width, unsigned height, std::size_t pitch) = 0;
  virtual void on_audio_sample(std::int16_t left, std::int16_t right) = 0;
  virtual void on_audio_batch(const std::int16_t* data, std::size_t frames) = 0;
  virtual void on_input_poll() = 0;
  virtual std::int16_t on_input_state(unsigned port, unsigned device, unsigned index,
                                      unsigned id) = 0;

 private:
  inline static FrontendCallbacks* active_ = nullptr;
};

// Copies a frame of XRGB8888 rows `pitch` bytes apart into packed pixels.
inline void copy_xrgb8888_rows(const void* data, unsigned width, unsigned height, std::size_t pitch,
                               std::vector<std::uint32_t>& pixels) {
  pixels.resize(std::size_t{width} * height);
  const auto* rows = static_cast<const unsigned char*>(data);
  for (unsigned y = 0; y < height; ++y) {
    std::memcpy(pixels.data() + std::size_t{width} * y, rows + pitch * y,
                std::size_t{width} * sizeof(std::uint32_t));
  }
}

}  // namespace quillon
