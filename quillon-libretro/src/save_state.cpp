#include "save_state.hpp"

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "cards.hpp"
#include "context.hpp"
#include "logging.hpp"
#include "state/state_file.hpp"

namespace quillon {
namespace {

void reject(std::string_view reason) {
  log_message(RETRO_LOG_WARN, "Quillon: rejecting save state: " + std::string(reason));
}

}  // namespace

std::size_t state_size() {
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  return context.machine ? kStateBytes : 0;
}

bool save_state(void* data, std::size_t size) {
  if (data == nullptr) return false;
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  if (!context.machine) return false;
  // The size is known before encoding, so a buffer that is too small is
  // refused untouched and the body goes straight into one that fits.
  if (size < kStateBytes) {
    log_message(RETRO_LOG_ERROR, "Quillon: the frontend supplied too small a save-state buffer");
    return false;
  }
  save_state(*context.machine,
             std::span<std::uint8_t, kStateBytes>(static_cast<std::uint8_t*>(data), kStateBytes));
  if (context.cards) note_saved_card(*context.cards, *context.machine);
  return true;
}

bool restore_state(const void* data, std::size_t size) {
  if (data == nullptr) return false;
  const std::span<const std::uint8_t> state(static_cast<const std::uint8_t*>(data), size);
  // The header is checked before the lock is taken: it concerns only the
  // frontend's buffer.
  if (const CoreStatus header = check_state_header(state); !header) {
    reject(header.error().message());
    return false;
  }

  CardReports reports;
  {
    CoreContext& context = core_context();
    std::scoped_lock lock(context.lock);
    if (!context.machine) {
      reject("no content is loaded");
      return false;
    }
    Machine& machine = *context.machine;
    std::optional<Card> previous = machine.card();
    const CoreStatus restored = restore_state(machine, state);
    if (!restored) {
      reject(restored.error().message());
      return false;
    }
    log_message(RETRO_LOG_INFO, "Quillon: save state restored");
    if (context.cards) settle_restored_card(*context.cards, machine, std::move(previous), reports);
  }
  reports.show_all();
  return true;
}

}  // namespace quillon
