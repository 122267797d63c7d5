/*
 * Loads a libretro core and serves as its host during a run. CoreLibrary::open resolves the entry
 * points, and Frontend::connect registers the callbacks, whose work ends in the on_ methods. The
 * core announces its pixel format and disk control through on_environment, which on_video and the
 * card methods depend on. begin_frame sets the pads that on_input_state reads, while video and
 * audio collect in frame_ and samples_. Messages go through print_line, which first clears any
 * progress line.
 */
#include "frontend.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace quillon::run {

// Closing the library invalidates the pointers in api_, any copies of them and the disk control
// callbacks a Frontend holds, so this object must outlive their use.
CoreLibrary::~CoreLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

// Works on a local handle and table until every check has passed, so a failed call leaves a
// previously opened library in place. RTLD_NOW makes unresolved symbols fail here instead of
// during a run, and RTLD_LOCAL keeps the core's symbols from serving libraries loaded later.
std::string CoreLibrary::open(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return "cannot load the core " + path + ": " + dlerror();

  CoreApi api;
  const char* missing = nullptr;
  // The cast takes its function type from the field passed in. Only the first absent name is kept:
  // a core without retro_run and retro_serialize is reported for retro_run.
  const auto find = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name));
    if (entry == nullptr && missing == nullptr) missing = name;
  };
  find(api.retro_api_version, "retro_api_version");
  find(api.retro_set_environment, "retro_set_environment");
  find(api.retro_set_video_refresh, "retro_set_video_refresh");
  find(api.retro_set_audio_sample, "retro_set_audio_sample");
  find(api.retro_set_audio_sample_batch, "retro_set_audio_sample_batch");
  find(api.retro_set_input_poll, "retro_set_input_poll");
  find(api.retro_set_input_state, "retro_set_input_state");
  find(api.retro_init, "retro_init");
  find(api.retro_deinit, "retro_deinit");
  find(api.retro_get_system_av_info, "retro_get_system_av_info");
  find(api.retro_load_game, "retro_load_game");
  find(api.retro_unload_game, "retro_unload_game");
  find(api.retro_run, "retro_run");
  find(api.retro_serialize_size, "retro_serialize_size");
  find(api.retro_serialize, "retro_serialize");
  find(api.retro_unserialize, "retro_unserialize");
  std::string reason;
  // The version is asked for only when nothing is missing, because its own pointer could otherwise
  // be null.
  if (missing != nullptr) {
    reason = path + " is not a libretro core: it does not export " + missing;
  } else if (const unsigned version = api.retro_api_version(); version != RETRO_API_VERSION) {
    reason = path + " speaks libretro API version " + std::to_string(version) + ", not " +
             std::to_string(RETRO_API_VERSION);
  }
  if (!reason.empty()) {
    dlclose(handle);
    return reason;
  }
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = handle;
  api_ = api;
  return {};
}

Frontend::Frontend(const RunOptions& options, std::vector<InputEvent> events, std::FILE* err)
    : system_dir_(options.system_dir),
      card_dir_(options.card_dir),
      keep_samples_(!options.wav_path.empty()),
      err_(err),
      progress_tty_(isatty(fileno(err)) != 0),
      events_(std::move(events)) {
  // The stable sort keeps events of one frame in their given order, so when two of them set the
  // same port, begin_frame lets the later one win.
  std::stable_sort(events_.begin(), events_.end(),
                   [](const InputEvent& a, const InputEvent& b) { return a.frame < b.frame; });
  make_active();
}

Frontend::~Frontend() {
  end_progress();
}

// The environment callback must come before retro_init, since a core may already ask for
// directories or logging while it initialises.
void Frontend::connect(const CoreApi& core) {
  core.retro_set_environment(environment);
  core.retro_init();
  core.retro_set_video_refresh(video_refresh);
  core.retro_set_audio_sample(audio_sample);
  core.retro_set_audio_sample_batch(audio_batch);
  core.retro_set_input_poll(input_poll);
  core.retro_set_input_state(input_state);
}

// Frames must be passed in rising order, as next_event_ never moves back. A pad keeps its state
// until its next event: with events at frames 0 and 5, frames 1 to 4 change nothing. A jump from 3
// to 9 applies everything due in between. Ports must be 0 or 1, the size of pads_.
void Frontend::begin_frame(std::uint64_t frame) {
  for (; next_event_ < events_.size() && events_[next_event_].frame <= frame; ++next_event_) {
    const InputEvent& event = events_[next_event_];
    pads_[event.port] = Pad{event.buttons, event.x, event.y};
  }
}

// The reader is ejected first because libretro allows image changes only in that state. Each call
// adds another image and leaves earlier ones in the core's list. If adding or replacing the image
// fails, the reader stays ejected and the former card is not put back.
std::string Frontend::put_card(const std::string& file) {
  if (!disk_control_) return "the core offers no disk control to put the card " + file + " in";
  const retro_disk_control_ext_callback& disk = *disk_control_;
  std::string reason = take_card();
  if (!reason.empty()) return reason;
  if (!disk.add_image_index()) return "the core could not add an image for the card " + file;
  // The added image is the last one, so with three images after the addition its index is 2.
  const unsigned index = disk.get_num_images() - 1;
  // Only the path is filled in; with null data and size 0, the core has to read the file itself.
  const retro_game_info info{file.c_str(), nullptr, 0, nullptr};
  if (!disk.replace_image_index(index, &info)) return "the core refused the card " + file;
  // The image is selected while the reader is still ejected, and a failed selection skips the
  // closing step.
  if (!disk.set_image_index(index) || !disk.set_eject_state(false)) {
    return "the core could not put the card " + file + " on the reader";
  }
  return {};
}

// A reader that is already ejected counts as success, so repeated calls are harmless.
std::string Frontend::take_card() {
  if (!disk_control_) return "the core offers no disk control to take a card from";
  if (!disk_control_->get_eject_state() && !disk_control_->set_eject_state(true)) {
    return "the core could not take the card off the reader";
  }
  return {};
}

void Frontend::report(std::string_view line) {
  print_line("quillon-run: ", line);
}

// The carriage return rewrites the same line, and the escape sequence erases what a longer text
// left behind. Without a line feed, the flush is needed to make it appear.
void Frontend::show_progress(std::uint64_t frame, std::uint64_t total) {
  if (!progress_tty_) return;
  std::fprintf(err_, "\rquillon-run: frame %llu of %llu\x1b[K",
               static_cast<unsigned long long>(frame), static_cast<unsigned long long>(total));
  std::fflush(err_);
  progress_shown_ = true;
}

void Frontend::end_progress() {
  if (!progress_shown_) return;
  std::fputs("\r\x1b[K", err_);
  progress_shown_ = false;
}

void Frontend::print_line(std::string_view prefix, std::string_view text) {
  end_progress();
  // One trailing line feed is dropped because the format below adds its own; line feeds further
  // inside stay.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::fprintf(err_, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(err_);
}

// Returning false tells the core that a request is unsupported or refused.
bool Frontend::on_environment(unsigned command, void* data) {
  if (data == nullptr) return false;
  switch (command) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
      static_cast<retro_log_callback*>(data)->log = log;
      return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      // No other pixel format is accepted, and on_video discards frames until this one has been
      // agreed.
      if (*static_cast<const retro_pixel_format*>(data) != RETRO_PIXEL_FORMAT_XRGB8888) {
        return false;
      }
      xrgb8888_ = true;
      return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
      // The refusal is remembered so that it can be reported later. When a directory is set, the
      // core receives a pointer into system_dir_, which must therefore stay unchanged while the
      // core may use it.
      if (system_dir_.empty()) {
        system_dir_refused_ = true;
        return false;
      }
      *static_cast<const char**>(data) = system_dir_.c_str();
      return true;
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
      if (card_dir_.empty()) return false;
      *static_cast<const char**>(data) = card_dir_.c_str();
      return true;
    case RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE:
      // The structure is copied, so the core's own need not outlive this call; the functions it
      // points to still belong to the core.
      disk_control_ = *static_cast<const retro_disk_control_ext_callback*>(data);
      return true;
    case RETRO_ENVIRONMENT_SET_MESSAGE: {
      const auto* message = static_cast<const retro_message*>(data);
      if (message->msg == nullptr) return false;
      print_line("[MESSAGE] ", message->msg);
      return true;
    }
    default:
      return false;
  }
}

// The text arrives already formatted, and format serves only to detect a null message. A level
// outside the four known ones keeps the "[LOG] " prefix.
void Frontend::on_log(retro_log_level level, const char* format, std::string text) {
  if (format == nullptr) return;
  const char* prefix = "[LOG] ";
  switch (level) {
    case RETRO_LOG_DEBUG:
      prefix = "[DEBUG] ";
      break;
    case RETRO_LOG_INFO:
      prefix = "[INFO] ";
      break;
    case RETRO_LOG_WARN:
      prefix = "[WARN] ";
      break;
    case RETRO_LOG_ERROR:
      prefix = "[ERROR] ";
      break;
    default:
      break;
  }
  print_line(prefix, text);
}

void Frontend::on_video(const void* data, unsigned width, unsigned height, std::size_t pitch) {
  // A null frame repeats the previous one, which is kept as it is.
  if (data == nullptr || !xrgb8888_ || width == 0 || height == 0 ||
      pitch < std::size_t{width} * 4) {
    return;
  }
  // The pixels are copied because the core's buffer is only good during the callback. The pitch
  // counts bytes and may include padding: a row 320 pixels wide needs at least 1280.
  copy_xrgb8888_rows(data, width, height, pitch, frame_);
  frame_width_ = width;
  frame_height_ = height;
}

void Frontend::on_audio_sample(std::int16_t left, std::int16_t right) {
  if (!keep_samples_) return;
  samples_.push_back(left);
  samples_.push_back(right);
}

// A frame is one left and one right sample, so 735 frames append 1470 values, interleaved as in
// on_audio_sample.
void Frontend::on_audio_batch(const std::int16_t* data, std::size_t frames) {
  if (keep_samples_ && data != nullptr) samples_.insert(samples_.end(), data, data + frames * 2);
}

// Nothing is fetched here: begin_frame has already set the pads, so repeated polls within a frame
// see the same input.
void Frontend::on_input_poll() {}

std::int16_t Frontend::on_input_state(unsigned port, unsigned device, unsigned index, unsigned id) {
  if (port >= pads_.size()) return 0;
  const Pad& pad = pads_[port];
  // The mask strips the subclass bits, so a specialised joypad or analog device is answered like
  // its base type.
  switch (device & RETRO_DEVICE_MASK) {
    case RETRO_DEVICE_JOYPAD:
      // Each button is the bit numbered by its id: buttons of 0x0009 give 1 for ids 0 and 3. The
      // bound on id keeps the shift within the 16 stored bits.
      return index == 0 && id < 16 && (pad.buttons >> id & 1) != 0 ? 1 : 0;
    case RETRO_DEVICE_ANALOG:
      // Only the left stick is modelled; other analog indexes read as centred.
      if (index != RETRO_DEVICE_INDEX_ANALOG_LEFT) return 0;
      if (id == RETRO_DEVICE_ID_ANALOG_X) return pad.x;
      if (id == RETRO_DEVICE_ID_ANALOG_Y) return pad.y;
      return 0;
    default:
      return 0;
  }
}

}  // namespace quillon::run
