#include "lifecycle.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "content_loader.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "firmware.hpp"
#include "input.hpp"
#include "logging.hpp"
#include "presentation.hpp"

namespace quillon {
namespace {

bool is_valid_utf8(std::string_view text) {
  return to_utf8_lossy(text) == text;
}

// The firmware set from the frontend's system directory, or the error text
// that explains why there is none.
Expected<FirmwareSet, std::string> find_firmware() {
  const std::optional<std::string> system_directory = query_system_directory();
  if (!system_directory) return std::string(kNoSystemDirectory);
  auto firmware = load_firmware(*system_directory);
  if (!firmware) return firmware.error().message();
  return std::move(*firmware);
}

}  // namespace

bool load_content(const retro_game_info* info) {
  if (info == nullptr || info->path == nullptr) {
    show_error(
        "The frontend passed no content path; this core loads content from a file path only.");
    return false;
  }
  const std::string path = info->path;
  if (!is_valid_utf8(path)) {
    show_error("HyperScan: the content path is not valid UTF-8.");
    return false;
  }

  const retro_environment_t environment = environment_callback();
  unsigned pixel_format = RETRO_PIXEL_FORMAT_XRGB8888;
  if (environment == nullptr || !environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &pixel_format)) {
    show_error("HyperScan: this frontend does not support XRGB8888 video.");
    return false;
  }

  // The content is looked at only once the firmware is known to be good.
  auto firmware = find_firmware();
  if (!firmware) {
    show_error(firmware_failure_message(firmware.error(), query_system_directory()));
    return false;
  }
  auto disc = load_media(std::filesystem::path(path));
  if (!disc) {
    show_error("HyperScan: failed to load this content.\n" + disc.error().message() +
               "\n\nSupported content: a .bin disc image, a single-track .cue sheet or a "
               ".zip package.");
    return false;
  }

  auto machine = std::make_unique<Machine>(std::move(*firmware));
  machine->insert_disc(std::move(*disc));
  {
    CoreContext& context = core_context();
    std::scoped_lock lock(context.lock);
    context.machine = std::move(machine);
  }
  log_message(RETRO_LOG_INFO, "Quillon: loaded " + path);
  return true;
}

void run_content_frame() {
  // Held for the whole frame, frontend callbacks included, so no save state
  // or reset can cut into it.
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  if (context.input_poll != nullptr) context.input_poll();
  const std::array<std::uint32_t, 2> words = read_controllers(context.input_state);
  if (!context.machine) return;
  Machine& machine = *context.machine;
  machine.set_controller_words(words[0], words[1]);
  // A failed frame is not shown; the machine keeps the state the error left
  // and the next call runs it again.
  if (machine.run_frame()) {
    present(machine, context.video_refresh, context.audio_sample, context.audio_batch);
  }
}

void reset_content() {
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  if (context.machine) context.machine->reset();
}

void unload_content() {
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  context.machine.reset();
}

}  // namespace quillon
