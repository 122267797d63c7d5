/*
 * Turns the arguments and input scripts of the tool into plain structures, and holds its help and
 * version texts. parse_arguments walks the options with getopt_long and parses --press text on the
 * spot, but only records the names of --input files; run_session reads those later and hands their
 * text to parse_input_script. Both ways meet in parse_script_event, which sorts each event into
 * the controller list or the card list. The script parsers report failure as a text, where an
 * empty string means success, and parse_arguments carries such a text in ParsedArguments. Nothing
 * is printed here, so the caller decides where messages go.
 */
#include "options.hpp"

#include <getopt.h>
#include <libretro.h>
#include <strings.h>

#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

namespace quillon::run {
namespace {

// Filled in by the build: the project's version, the core built alongside,
// and the built-in demo's system directory and disc (empty while no demo is
// built).
constexpr const char* kVersion = QUILLON_VERSION;
constexpr const char* kDefaultCore = QUILLON_DEFAULT_CORE;
constexpr const char* kDemoSystemDir = QUILLON_DEMO_SYSTEM_DIR;
constexpr const char* kDemoContent = QUILLON_DEMO_CONTENT;

// The names are in lower case because parse_input_event lowers each word before it compares. Each
// id is also a bit position in InputEvent::buttons, whose 16 bits have room for ids 0 to 15.
constexpr std::array<std::pair<std::string_view, unsigned>, 16> kButtons = {{
    {"b", RETRO_DEVICE_ID_JOYPAD_B},
    {"y", RETRO_DEVICE_ID_JOYPAD_Y},
    {"select", RETRO_DEVICE_ID_JOYPAD_SELECT},
    {"start", RETRO_DEVICE_ID_JOYPAD_START},
    {"up", RETRO_DEVICE_ID_JOYPAD_UP},
    {"down", RETRO_DEVICE_ID_JOYPAD_DOWN},
    {"left", RETRO_DEVICE_ID_JOYPAD_LEFT},
    {"right", RETRO_DEVICE_ID_JOYPAD_RIGHT},
    {"a", RETRO_DEVICE_ID_JOYPAD_A},
    {"x", RETRO_DEVICE_ID_JOYPAD_X},
    {"l", RETRO_DEVICE_ID_JOYPAD_L},
    {"r", RETRO_DEVICE_ID_JOYPAD_R},
    {"l2", RETRO_DEVICE_ID_JOYPAD_L2},
    {"r2", RETRO_DEVICE_ID_JOYPAD_R2},
    {"l3", RETRO_DEVICE_ID_JOYPAD_L3},
    {"r3", RETRO_DEVICE_ID_JOYPAD_R3},
}};

// Starting at 256 keeps these values apart from the character codes that getopt_long returns as
// well: 'h', ':' and '?'.
enum Option : int {
  kCore = 256,
  kSystem,
  kFrames,
  kScreenshot,
  kScreenshotEvery,
  kWav,
  kInput,
  kPress,
  kSaveState,
  kSaveAt,
  kLoadState,
  kBenchmark,
  kLockstep,
  kShowVersion,
  kCard,
  kCardDir,
};

// The null flag pointers make getopt_long return the last member of an entry, so --help arrives as
// 'h', just like -h. The entry of zeros ends the table for getopt_long and is counted in the 18; a
// new option needs a larger count and a case in parse_arguments.
constexpr std::array<option, 18> kLongOptions = {{
    {"core", required_argument, nullptr, kCore},
    {"system", required_argument, nullptr, kSystem},
    {"frames", required_argument, nullptr, kFrames},
    {"screenshot", required_argument, nullptr, kScreenshot},
    {"screenshot-every", required_argument, nullptr, kScreenshotEvery},
    {"wav", required_argument, nullptr, kWav},
    {"input", required_argument, nullptr, kInput},
    {"press", required_argument, nullptr, kPress},
    {"save-state", required_argument, nullptr, kSaveState},
    {"save-at", required_argument, nullptr, kSaveAt},
    {"load-state", required_argument, nullptr, kLoadState},
    {"benchmark", no_argument, nullptr, kBenchmark},
    {"lockstep", no_argument, nullptr, kLockstep},
    {"card", required_argument, nullptr, kCard},
    {"card-dir", required_argument, nullptr, kCardDir},
    {"version", no_argument, nullptr, kShowVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
}};

// Accepts the text only when the number takes up all of it: "60" passes, while "60x", " 60", "+60"
// and "" fail, and so does a value too large for T. An unsigned T also refuses a minus sign. After
// a failure value may already have changed ("60x" leaves 60 in it), so callers must not use it
// then.
template <typename T>
bool parse_number(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end;
}

// The result is a view into the same characters, not a copy; parse_script_event depends on that
// when it computes an offset. The cast to unsigned char is needed because isspace is undefined for
// negative values other than EOF.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

// The words are views into text and stay valid only as long as its characters do. Text that is
// empty or all spaces gives an empty list.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (true) {
    text = trim(text);
    if (text.empty()) return words;
    std::size_t length = 0;
    while (length < text.size() && !std::isspace(static_cast<unsigned char>(text[length]))) {
      ++length;
    }
    words.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
}

// 'text', for messages. Appended rather than prepended: GCC 12 at -O3 takes
// "'" + text for an overlapping copy and warns (-Wrestrict).
std::string quoted(std::string_view text) {
  std::string result = "'";
  result += text;
  result += '\'';
  return result;
}

// Expects a word that starts with "x=" or "y=" and skips those two characters. The number is read
// as an int first, so that 40000 can be checked against the 16-bit range instead of being cut down
// to it. On failure value keeps what it had.
std::string parse_stick(std::string_view word, std::int16_t& value) {
  int number = 0;
  if (!parse_number(word.substr(2), number) || number < std::numeric_limits<std::int16_t>::min() ||
      number > std::numeric_limits<std::int16_t>::max()) {
    return quoted(word) + ": the stick takes -32768 to 32767";
  }
  value = static_cast<std::int16_t>(number);
  return {};
}

// The command needs no setting, since a fresh ParsedArguments already stands for a usage error.
// Options gathered so far are dropped with it.
ParsedArguments usage_error(std::string error) {
  ParsedArguments parsed;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

// Works on a local event and copies it out only at the end, so event is untouched when a word is
// refused. With nothing after the port, as in "64 0", all buttons are released and the stick is
// centred.
std::string parse_input_event(std::string_view text, InputEvent& event) {
  const std::vector<std::string_view> words = split_words(text);
  InputEvent parsed;
  if (words.size() < 2) return "an event needs a frame and a port";
  if (!parse_number(words[0], parsed.frame) || parsed.frame == 0) {
    return quoted(words[0]) + " is not a frame number (frames count from 1)";
  }
  // The port is compared as text, so "01" or "+1" is refused as well.
  if (words[1] != "0" && words[1] != "1") {
    return quoted(words[1]) + " is not a port (0 or 1)";
  }
  parsed.port = words[1] == "1" ? 1 : 0;
  for (std::size_t i = 2; i < words.size(); ++i) {
    // The copy is lowered so that "Start" matches the table, while the message about an unknown
    // button quotes the word as it was typed.
    std::string word(words[i]);
    for (char& c : word)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The '=' tells a stick value from the buttons named x and y, which fall through to the table.
    // When an axis is given twice, the later value wins.
    if (word.starts_with("x=") || word.starts_with("y=")) {
      const std::string reason = parse_stick(word, word[0] == 'x' ? parsed.x : parsed.y);
      if (!reason.empty()) return reason;
      continue;
    }
    bool known = false;
    for (const auto& [name, id] : kButtons) {
      if (name == word) {
        // Buttons add up within one event: "right a" sets bits 7 and 8, which gives 0x0180. Naming
        // a button twice changes nothing.
        parsed.buttons |= static_cast<std::uint16_t>(1u << id);
        known = true;
      }
    }
    if (!known) return "unknown button '" + std::string(words[i]) + "'";
  }
  event = parsed;
  return {};
}

std::string parse_script_event(std::string_view text, std::vector<InputEvent>& events,
                               std::vector<CardEvent>& card_events) {
  // The second word decides the kind of event. A text with fewer than two words also goes to
  // parse_input_event, which has the message for it. The words point into text, so the end of
  // "card" can be found by subtraction: in "60 card my card.bin" it starts at 3 and is 4 long, and
  // the file is what follows from 7, trimmed.
  const std::vector<std::string_view> words = split_words(text);
  if (words.size() < 2 || strcasecmp(std::string(words[1]).c_str(), "card") != 0) {
    InputEvent event;
    const std::string reason = parse_input_event(text, event);
    if (reason.empty()) events.push_back(event);
    return reason;
  }
  CardEvent event;
  if (!parse_number(words[0], event.frame) || event.frame == 0) {
    return quoted(words[0]) + " is not a frame number (frames count from 1)";
  }
  // The file is the rest of the line, spaces and all.
  const std::string_view file =
      trim(text.substr(static_cast<std::size_t>(words[1].data() - text.data()) + words[1].size()));
  if (file.empty()) return "a card event needs a card file or 'none'";
  // For "none", in any case, the file name stays empty, which run_session takes as the order to
  // remove the card. A file with that very name can still be given as "./none".
  if (strcasecmp(std::string(file).c_str(), "none") != 0) event.file = file;
  card_events.push_back(event);
  return {};
}

std::string parse_input_script(std::string_view text, std::vector<InputEvent>& events,
                               std::vector<CardEvent>& card_events) {
  // Events collect in local lists first and reach the caller's lists only once the whole script
  // has parsed.
  std::vector<InputEvent> parsed;
  std::vector<CardEvent> parsed_cards;
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Blank and comment lines are counted too, so the number in a message matches the line in the
    // file.
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line feed. Then end is npos, and end + 1 would wrap to 0 and remove
    // nothing, so the loop would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A '#' cuts the line wherever it stands, even inside the file name of a card event. Trimming
    // also takes off the carriage return of a CRLF line end.
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string reason = parse_script_event(line, parsed, parsed_cards);
    if (!reason.empty()) return "line " + std::to_string(line_number) + ": " + reason;
  }
  events.insert(events.end(), parsed.begin(), parsed.end());
  card_events.insert(card_events.end(), parsed_cards.begin(), parsed_cards.end());
  return {};
}

ParsedArguments parse_arguments(int argc, char** argv) {
  ParsedArguments parsed;
  RunOptions& options = parsed.options;
  options.core_path = kDefaultCore;

  optind = 0;  // glibc: start over, so the parser can run more than once
  // Stops getopt_long from printing its own messages; errors go back to the caller as text.
  opterr = 0;
  while (true) {
    // The leading ':' makes a missing value come back as ':' instead of '?', so the two mistakes
    // get different messages.
    const int code = getopt_long(argc, argv, ":h", kLongOptions.data(), nullptr);
    if (code == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    const std::string name = argv[optind - 1];
    switch (code) {
      // Help and version end the parsing at once: later arguments are not looked at, but a mistake
      // before them has already been reported.
      case 'h':
        parsed.command = Command::help;
        return parsed;
      case kShowVersion:
        parsed.command = Command::version;
        return parsed;
      case ':':
        return usage_error("option '" + name + "' needs a value");
      case '?':
        return usage_error("unknown or ambiguous option '" + name + "'");
      case kCore:
        options.core_path = value;
        break;
      case kSystem:
        options.system_dir = value;
        break;
      case kFrames:
        if (!parse_number(value, options.frames)) {
          return usage_error("--frames takes a number of frames, not '" + value + "'");
        }
        break;
      case kScreenshot:
        if (!is_png_name(value)) {
          return usage_error("--screenshot takes a file name ending in .png, not '" + value + "'");
        }
        options.screenshot_path = value;
        break;
      case kScreenshotEvery:
        // Zero is refused because in RunOptions it means that no numbered screenshots were asked
        // for.
        if (!parse_number(value, options.screenshot_every) || options.screenshot_every == 0) {
          return usage_error("--screenshot-every takes a number of frames from 1, not '" + value +
                             "'");
        }
        break;
      case kWav:
        options.wav_path = value;
        break;
      case kInput:
        options.input_files.push_back(value);
        break;
      case kPress: {
        // Splits the value at ';' and skips empty pieces, so a trailing ';' does no harm. The
        // views point into value, which lasts only for this pass of the loop; events keep their
        // own copies. Repeated --press options add to the same lists in order.
        std::string_view rest = value;
        while (!rest.empty()) {
          const std::size_t end = rest.find(';');
          const std::string_view piece = trim(rest.substr(0, end));
          rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
          if (piece.empty()) continue;
          const std::string reason = parse_script_event(piece, options.events, options.card_events);
          if (!reason.empty())
            return usage_error("--press '" + std::string(piece) + "': " + reason);
        }
        break;
      }
      case kSaveState:
        options.save_state_path = value;
        break;
      case kSaveAt: {
        // Zero is a valid answer here, a save before the first frame, so "not given" is expressed
        // by leaving the optional empty.
        std::uint64_t frame = 0;
        if (!parse_number(value, frame)) {
          return usage_error("--save-at takes a frame number, not '" + value + "'");
        }
        options.save_at = frame;
        break;
      }
      case kLoadState:
        options.load_state_path = value;
        break;
      case kBenchmark:
        options.benchmark = true;
        break;
      case kLockstep:
        options.lockstep = true;
        break;
      case kCard:
        options.card_path = value;
        break;
      case kCardDir:
        options.card_dir = value;
        break;
      default:
        return usage_error("unknown option '" + name + "'");
    }
  }

  // By now getopt_long has moved the arguments that are not options behind the others, so content
  // is found from optind on even when options followed it.
  if (argc - optind > 1) return usage_error("only one content path can be given");
  if (optind < argc) {
    options.content_path = argv[optind];
  } else {
    // Without content the built-in demo plays, with its own firmware unless
    // another system directory was given.
    options.content_path = kDemoContent;
    if (options.system_dir.empty()) options.system_dir = kDemoSystemDir;
  }
  // This is reached with an empty path when no demo was built, or when an empty argument was
  // given. The empty error asks for the whole usage text instead of a message.
  if (options.content_path.empty()) return usage_error({});
  // Rules between options are checked only after the loop, because the options may come in any
  // order.
  if (options.screenshot_every != 0 && options.screenshot_path.empty()) {
    return usage_error("--screenshot-every needs --screenshot FILE.png to name its files");
  }
  if (options.save_at && options.save_state_path.empty()) {
    return usage_error("--save-at needs --save-state FILE");
  }
  // Saving after the last frame is allowed: with the default of 600 frames, 600 passes and 700 is
  // refused.
  if (options.save_at && *options.save_at > options.frames) {
    return usage_error("--save-at " + std::to_string(*options.save_at) + " is after the last of " +
                       std::to_string(options.frames) + " frames");
  }
  parsed.command = Command::run;
  return parsed;
}

// The default core path is spliced in between two raw strings. A closing parenthesis directly
// followed by a double quote would end such a string early, so the text must not contain that
// pair. The default of 600 frames is written out here and must be kept equal to the one in
// RunOptions.
std::string usage_text() {
  return std::string(R"(Usage: quillon-run [OPTION]... [CONTENT]
Runs a libretro core without a window: loads CONTENT (a .bin, .cue or .zip disc
image), runs it for a number of frames and writes pictures, sound and states.
Without CONTENT it plays the open demo built alongside, with the demo's own
firmware.

  --core PATH            the libretro core to load
                         (default: )") +
         kDefaultCore + R"()
  --system DIR           the system directory reported to the core: the
                         folder that holds quillon/ with the firmware
                         (default: none, or the demo's when CONTENT is
                         left out)
  --frames N             frames to run (default: 600, ten seconds)
  --screenshot FILE.png  save the last frame as a PNG picture (the name must
                         end in .png)
  --screenshot-every K   also save every K-th frame, as FILE-000060.png etc.
  --wav FILE.wav         save all the sound the core delivered (16-bit stereo)
  --input FILE           scripted controller input, one event per line
  --press EVENTS         scripted controller input, events separated by ';'
  --save-state FILE      write the core's state to FILE after the last frame,
  --save-at N            or after frame N instead (0: before the first frame)
  --load-state FILE      restore the state in FILE before the first frame
  --card FILE            put the card image FILE (120 bytes) on the card
                         reader before the first frame
  --card-dir DIR         the save directory reported to the core: cards the
                         game wrote to are written back to DIR/quillon/cards
  --benchmark            report frames per second and the real-time factor
  --lockstep             run the machine's per-step reference loop
                         (identical results, slower)
  -h, --help             show this help
  --version              show the version of quillon-run

An input event is: FRAME PORT [BUTTON...] [x=VALUE] [y=VALUE]
  From frame FRAME on (the first frame is 1), controller port PORT (0 or 1)
  holds exactly these buttons and this left-stick position, until the next
  event for the same port. Buttons: a b x y l r l2 r2 l3 r3 start select up
  down left right. x and y run from -32768 (left, up) to 32767 (right, down)
  and are 0 when left out. In files, '#' starts a comment.
  Example: --press '60 0 start; 64 0; 120 0 right a x=20000'
A card event is: FRAME card FILE, or FRAME card none
  Before frame FRAME runs, the card image FILE goes on the card reader in
  place of any other, or the card on the reader is taken off. Cards change
  through the core's disk control interface, as in RetroArch.

The core's log lines appear on standard error with their level ([INFO],
[WARN], [ERROR]), its on-screen messages as [MESSAGE] lines.
Output files are checked before the first frame runs.
Exit status: 0 on success, 1 when the core, the content, a state or an output
file fails, 2 for a wrong command line or input script.
)";
}

std::string version_text() {
  return std::string("quillon-run ") + kVersion + "\n";
}

// The length is checked first, since the subtraction would wrap for a shorter path. The bare name
// ".png" passes. numbered_path relies on a match meaning that the last four characters are the
// extension.
bool is_png_name(std::string_view path) {
  constexpr std::string_view kPng = ".png";
  return path.size() >= kPng.size() &&
         strncasecmp(path.data() + path.size() - kPng.size(), kPng.data(), kPng.size()) == 0;
}

}  // namespace quillon::run
