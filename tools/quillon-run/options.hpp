// The command line of quillon-run and its scripted controller input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::run {

// From frame `frame` on (frames count from 1), port `port` holds exactly
// these buttons and this left-stick position, until the next event of the
// same port.
struct InputEvent {
  std::uint64_t frame = 1;
  unsigned port = 0;
  std::uint16_t buttons = 0;  // bit n set: libretro joypad id n held
  std::int16_t x = 0;
  std::int16_t y = 0;
};

// Before frame `frame` runs, the card in `file` goes on the reader in place
// of any other, or, with no file, the card on the reader is taken off.
struct CardEvent {
  std::uint64_t frame = 1;
  std::string file;
};

struct RunOptions {
  std::string core_path;
  std::string system_dir;  // empty: the frontend reports no system directory
  std::string content_path;
  std::uint64_t frames = 600;
  std::string screenshot_path;
  std::uint64_t screenshot_every = 0;  // 0: only the final screenshot
  std::string wav_path;
  std::vector<std::string> input_files;
  std::vector<InputEvent> events;      // from --press, in the order given
  std::vector<CardEvent> card_events;  // from --press, in the order given
  std::string card_path;               // on the reader before the first frame
  std::string card_dir;                // reported as the save directory; empty: none
  std::string save_state_path;
  std::optional<std::uint64_t> save_at;  // frames run before saving; none: at the end
  std::string load_state_path;
  bool benchmark = false;
  bool lockstep = false;  // the machine's per-step reference loop
};

enum class Command { run, help, version, usage_error };

struct ParsedArguments {
  Command command = Command::usage_error;
  RunOptions options;
  std::string error;  // for usage_error; empty when the whole usage is the answer
};

// Parses GNU-style arguments. getopt_long may reorder `argv`.
ParsedArguments parse_arguments(int argc, char** argv);

std::string usage_text();

// "quillon-run 0.1.0", the project's version, and a line feed.
std::string version_text();

// True when `path` ends in ".png" in any case.
bool is_png_name(std::string_view path);

// Parses one event, "FRAME PORT [BUTTON...] [x=VALUE] [y=VALUE]". Returns the
// reason on failure.
std::string parse_input_event(std::string_view text, InputEvent& event);

// Parses one event of a script: a controller event, or a card event,
// "FRAME card FILE" or "FRAME card none", appended to the list of its kind.
// Returns the reason on failure.
std::string parse_script_event(std::string_view text, std::vector<InputEvent>& events,
                               std::vector<CardEvent>& card_events);

// Parses a script of one event per line; blank lines and text after '#' are
// ignored. On failure returns the reason with its line and appends nothing.
std::string parse_input_script(std::string_view text, std::vector<InputEvent>& events,
                               std::vector<CardEvent>& card_events);

}  // namespace quillon::run
