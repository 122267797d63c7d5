// The core's two reporting paths, the frontend log and the on-screen message,
// and the environment queries that feed them.
#pragma once

#include <libretro.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// The error text used when the frontend gives no system directory.
inline constexpr std::string_view kNoSystemDirectory =
    "the frontend did not report a system directory";

// Asks the frontend for its log interface and keeps the callback it hands
// over. A refusal keeps the callback stored before. Call with no lock held.
void request_log_interface(retro_environment_t environment);

// Sends one line to the frontend's log callback: the text verbatim and a
// line feed. Without a log callback, or for a text that cannot be passed as a
// C string, the line is dropped.
void log_message(retro_log_level level, std::string_view text);

// Logs the text at `level` and puts it on screen for four seconds.
void show_message(retro_log_level level, std::string_view text);
// The same for an error.
void show_error(std::string_view text);

// The frontend's system directory as UTF-8, or nothing if it reports none.
std::optional<std::string> query_system_directory();

// The frontend's save directory as UTF-8, or nothing if it reports none.
std::optional<std::string> query_save_directory();

}  // namespace quillon
