#include "logging.hpp"

#include <mutex>

#include "base/errors.hpp"
#include "context.hpp"

namespace quillon {
namespace {

// Four seconds at the nominal 60 frames per second.
constexpr unsigned kMessageFrames = 240;

// Kept apart from the context so that entry points holding the context lock
// can still log; the lock also keeps lines from different threads whole.
struct LogState {
  std::mutex lock;
  retro_log_printf_t callback = nullptr;
};

constinit LogState log_state;

bool contains_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// A directory the frontend reports through `command`; a refusal and a null
// answer both mean none.
std::optional<std::string> query_directory(unsigned command) {
  const retro_environment_t environment = environment_callback();
  if (environment == nullptr) return std::nullopt;
  const char* directory = nullptr;
  if (!environment(command, &directory) || directory == nullptr) return std::nullopt;
  return to_utf8_lossy(directory);
}

}  // namespace

void request_log_interface(retro_environment_t environment) {
  retro_log_callback interface { nullptr };
  if (!environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &interface)) return;
  std::scoped_lock lock(log_state.lock);
  log_state.callback = interface.log;
}

void log_message(retro_log_level level, std::string_view text) {
  // The text travels as a C string in the format position, so it may hold no
  // 0 byte and every "%" must be escaped to reach the log as written. The
  // frontend prints the format as it is, so the line feed that ends a log
  // line is the core's to add.
  if (contains_nul(text)) return;
  std::string wire;
  wire.reserve(text.size() + 2);
  for (const char c : text) {
    wire += c;
    if (c == '%') wire += '%';
  }
  wire += '\n';
  std::scoped_lock lock(log_state.lock);
  if (log_state.callback != nullptr) log_state.callback(level, wire.c_str());
}

void show_error(std::string_view text) {
  show_message(RETRO_LOG_ERROR, text);
}

void show_message(retro_log_level level, std::string_view text) {
  log_message(level, text);
  if (contains_nul(text)) return;
  const retro_environment_t environment = environment_callback();
  if (environment == nullptr) return;
  const std::string copy(text);
  retro_message message{copy.c_str(), kMessageFrames};
  environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

std::optional<std::string> query_system_directory() {
  return query_directory(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY);
}

std::optional<std::string> query_save_directory() {
  return query_directory(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY);
}

}  // namespace quillon
