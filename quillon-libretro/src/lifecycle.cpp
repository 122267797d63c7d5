#include "lifecycle.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "cards.hpp"
#include "context.hpp"
#include "input.hpp"
#include "logging.hpp"
#include "machine_loader.hpp"
#include "memory/firmware.hpp"
#include "presentation.hpp"

namespace quillon {
namespace {

// The reference loop is for checking the fast one against, so it is asked
// for from outside the frontend, by whoever starts it.
bool reference_loop_requested() {
  const char* value = std::getenv("QUILLON_LOCKSTEP");
  return value != nullptr && std::string_view(value) == "1";
}

// The frontend paces video and resamples audio by the frame rate it was told,
// so when the software switches to double-length or 50 Hz frames the frontend
// hears of the new rate before the first such frame reaches it. The length is
// read at the start of every run, so a reset or a restored state that changes
// it is announced the same way. The environment callback is called with no
// lock held.
void announce_frame_timing() {
  CoreContext& context = core_context();
  retro_environment_t environment = nullptr;
  std::uint64_t frame_length = 0;
  {
    std::scoped_lock lock(context.lock);
    if (!context.machine) return;
    frame_length = context.machine->frame_length();
    if (frame_length == context.announced_frame_length) return;
    context.announced_frame_length = frame_length;
    environment = context.environment;
  }
  if (environment == nullptr) return;
  retro_system_av_info info = av_info(frame_length);
  environment(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &info);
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

  const std::optional<std::string> system_directory = query_system_directory();
  if (!system_directory) {
    show_error(firmware_failure_message(kNoSystemDirectory, query_system_directory()));
    return false;
  }
  auto loaded = load_machine(*system_directory, std::filesystem::path(path));
  if (!loaded) {
    const MachineLoadFailure& failure = loaded.error();
    if (failure.stage == MachineLoadFailure::Stage::kFirmware) {
      show_error(firmware_failure_message(failure.message, query_system_directory()));
    } else {
      show_error("HyperScan: failed to load this content.\n" + failure.message +
                 "\n\nSupported content: a .bin disc image, a single-track .cue sheet or a "
                 ".zip package.");
    }
    return false;
  }
  std::unique_ptr<Machine> machine = std::move(*loaded);
  const bool lockstep = reference_loop_requested();
  machine->lockstep = lockstep;
  CardReports reports;
  CardDeck deck = open_card_deck(*system_directory, reports);
  {
    CoreContext& context = core_context();
    std::scoped_lock lock(context.lock);
    // The old machine's card leaves the reader with it.
    if (context.cards) {
      if (context.machine) release_card(*context.cards, *context.machine, reports);
      deck.unsaved = std::move(context.cards->unsaved);
    }
    context.machine = std::move(machine);
    context.cards = std::make_unique<CardDeck>(std::move(deck));
    context.announced_frame_length = kStandardFrameLength;
  }
  log_message(RETRO_LOG_INFO, "Quillon: loaded " + path);
  if (lockstep) log_message(RETRO_LOG_INFO, "Quillon: running the per-step reference loop");
  offer_disk_control(environment);
  reports.show_all();
  return true;
}

void run_content_frame() {
  announce_frame_timing();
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
  CardReports reports;
  {
    CoreContext& context = core_context();
    std::scoped_lock lock(context.lock);
    if (context.cards) {
      if (context.machine) release_card(*context.cards, *context.machine, reports);
      write_unsaved_cards(*context.cards, reports);
      context.cards->images.clear();
      context.cards->selected = 0;
    }
    context.machine.reset();
  }
  reports.show_all();
}

}  // namespace quillon
