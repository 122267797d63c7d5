#include "save_state.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "cards.hpp"
#include "context.hpp"
#include "logging.hpp"
#include "state/machine_state.hpp"

namespace quillon {
namespace {

constexpr char kMagic[4] = {'Q', 'U', 'I', 'L'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kStateBytes = kHeaderBytes + kStateBodyBytes;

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
  auto* out = static_cast<std::uint8_t*>(data);
  std::memcpy(out, kMagic, sizeof kMagic);
  store_le32(out + 4, kFormatVersion);
  save_state_body(*context.machine,
                  std::span<std::uint8_t, kStateBodyBytes>(out + kHeaderBytes, kStateBodyBytes));
  if (context.cards) note_saved_card(*context.cards, *context.machine);
  return true;
}

bool restore_state(const void* data, std::size_t size) {
  if (data == nullptr) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The header is checked before the lock is taken: it concerns only the
  // frontend's buffer.
  if (size < kHeaderBytes) {
    reject("the buffer is shorter than the save-state header");
    return false;
  }
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    reject("the buffer is not a Quillon save state");
    return false;
  }
  const std::uint32_t version = load_le32(bytes + 4);
  if (version != kFormatVersion) {
    reject("format version " + std::to_string(version) +
           " is not supported (this core writes version " + std::to_string(kFormatVersion) + ")");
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
    const CoreStatus restored = restore_state_body(
        machine, std::span<const std::uint8_t>(bytes + kHeaderBytes, size - kHeaderBytes));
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
