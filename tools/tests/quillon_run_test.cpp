/*
 * Checks quillon-run from the inside out: first argument and script parsing by direct calls, then
 * whole sessions against an in-process fake core, then the built program run as a child process
 * with the core and the demo. The fake core keeps its state in namespace-level variables that are
 * reset before each session. It paints its counter and the input it read into the picture, so a
 * test can read a screenshot back and see what reached the core. The later tests judge the program
 * by its exit status, its two output streams and the files it leaves. Work files go into temporary
 * directories that are cleared again, because leftovers would change what later checks find.
 */
#include <gtest/gtest.h>
#include <libretro.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "demo_layout.hpp"
#include "disc_builder.hpp"
#include "frontend.hpp"
#include "image_files.hpp"
#include "options.hpp"
#include "program_runner.hpp"
#include "run.hpp"
#include "score7_program.hpp"

namespace quillon::run {
namespace {

namespace fs = std::filesystem;

// Opened in binary so that WAV, PNG and state bytes arrive unchanged. A file that cannot be opened
// reads as an empty string, with no error raised.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the session under test can read the whole file at once. An existing file is replaced.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Builds the argc and argv that main would receive. The vector is taken by value because argv
// needs writable characters, and the program name is inserted before any pointer is taken: a later
// insertion could move the strings and leave argv dangling.
ParsedArguments parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quillon-run");
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  // C promises a null pointer at argv[argc]. The count passed below comes from args, so it leaves
  // this terminator out.
  argv.push_back(nullptr);
  return parse_arguments(static_cast<int>(args.size()), argv.data());
}

// ---------------------------------------------------------------------------
// The command line and the input script.

TEST(QuillonRunArguments, RefusesWrongCommandLines) {
  // The error is a fragment looked for inside the full message. Each case needs at least two
  // arguments, because the trace below reads args[0] and args[1].
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // The near misses matter most here: "--s" is refused because several options begin that way, a
  // save at frame 11 lies past a run of 10 frames, and an interval of 0 is below the minimum of 1.
  // In the --press case the first event is valid, and the message quotes just the second one,
  // without the space after the semicolon.
  const std::vector<Case> cases = {
      {{"a.bin", "b.bin"}, "only one content path"},
      {{"--frames", "ten", "a.bin"}, "--frames takes a number of frames, not 'ten'"},
      {{"--frames", "-1", "a.bin"}, "--frames takes"},
      {{"a.bin", "--frames"}, "option '--frames' needs a value"},
      {{"--teleport", "a.bin"}, "unknown or ambiguous option '--teleport'"},
      {{"--s", "a.bin"}, "unknown or ambiguous option '--s'"},
      {{"-q", "a.bin"}, "unknown or ambiguous option '-q'"},
      {{"--screenshot-every", "0", "--screenshot", "s.png", "a.bin"}, "from 1, not '0'"},
      {{"--screenshot-every", "5", "a.bin"}, "--screenshot-every needs --screenshot"},
      {{"--save-at", "3", "a.bin"}, "--save-at needs --save-state"},
      {{"--save-at", "x", "--save-state", "s", "a.bin"}, "--save-at takes a frame number"},
      {{"--frames", "10", "--save-at", "11", "--save-state", "s", "a.bin"},
       "--save-at 11 is after the last of 10 frames"},
      {{"--press", "1 0 a; 0 0 b", "a.bin"}, "--press '0 0 b': '0' is not a frame number"},
      {{"--screenshot", "shot.bmp", "a.bin"},
       "--screenshot takes a file name ending in .png, not 'shot.bmp'"},
      {{"--screenshot", "", "a.bin"}, "--screenshot takes a file name ending in .png, not ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ParsedArguments parsed = parse(c.args);
    EXPECT_EQ(parsed.command, Command::usage_error);
    EXPECT_TRUE(contains(parsed.error, c.error)) << parsed.error;
  }
}

// Help and version win even when an unknown option follows them, so a user with a broken command
// line can still get the usage text.
TEST(QuillonRunArguments, HelpAndTheDemoByDefault) {
  EXPECT_EQ(parse({"--help"}).command, Command::help);
  EXPECT_EQ(parse({"-h", "--bogus"}).command, Command::help);
  EXPECT_EQ(parse({"--version", "--bogus"}).command, Command::version);
  // Without content the built-in demo plays, with its own firmware.
  const ParsedArguments bare = parse({});
  ASSERT_EQ(bare.command, Command::run);
  EXPECT_TRUE(bare.options.content_path.ends_with("demo/quillon-demo.cue"));
  EXPECT_TRUE(bare.options.system_dir.ends_with("demo/system"));
  // A system directory given by hand replaces the demo's own, even though the content is still the
  // demo.
  EXPECT_EQ(parse({"--system", "elsewhere"}).options.system_dir, "elsewhere");
  EXPECT_TRUE(contains(usage_text(), "--screenshot-every K"));
  EXPECT_TRUE(contains(usage_text(), "--lockstep"));
  EXPECT_TRUE(contains(usage_text(), "--version"));
}

// With content named, the system directory stays empty instead of pointing at the demo firmware.
// That empty value is what later lets a session tell that the user gave none.
TEST(QuillonRunArguments, ReadsEveryOptionAndKeepsDefaults) {
  const ParsedArguments defaults = parse({"game.cue"});
  ASSERT_EQ(defaults.command, Command::run);
  EXPECT_EQ(defaults.options.content_path, "game.cue");
  EXPECT_TRUE(defaults.options.core_path.ends_with("quillon_libretro.so"));
  EXPECT_EQ(defaults.options.system_dir, "");
  EXPECT_EQ(defaults.options.frames, 600u);
  EXPECT_FALSE(defaults.options.save_at.has_value());
  EXPECT_FALSE(defaults.options.benchmark);
  EXPECT_FALSE(defaults.options.lockstep);

  // Mixes the accepted spellings: a value after "=" or as the next argument, ".PNG" in capitals,
  // and --input given twice, which adds to the list. The press text "5 1 a;; 9 0 up x=-3" has an
  // empty entry between its semicolons, which is skipped, so two events come out.
  const ParsedArguments parsed = parse({"--core",
                                        "c.so",
                                        "--system=sys",
                                        "--frames",
                                        "90",
                                        "--screenshot",
                                        "s.PNG",
                                        "--screenshot-every",
                                        "30",
                                        "--wav",
                                        "w.wav",
                                        "--input",
                                        "i1",
                                        "--input",
                                        "i2",
                                        "--press",
                                        "5 1 a;; 9 0 up x=-3",
                                        "--save-state",
                                        "st",
                                        "--save-at",
                                        "0",
                                        "--load-state",
                                        "ld",
                                        "--benchmark",
                                        "--lockstep",
                                        "game.zip"});
  ASSERT_EQ(parsed.command, Command::run) << parsed.error;
  const RunOptions& o = parsed.options;
  EXPECT_EQ(o.core_path, "c.so");
  EXPECT_EQ(o.system_dir, "sys");
  EXPECT_EQ(o.content_path, "game.zip");
  EXPECT_EQ(o.frames, 90u);
  EXPECT_EQ(o.screenshot_path, "s.PNG");
  EXPECT_EQ(o.screenshot_every, 30u);
  EXPECT_EQ(o.wav_path, "w.wav");
  EXPECT_EQ(o.input_files, (std::vector<std::string>{"i1", "i2"}));
  ASSERT_EQ(o.events.size(), 2u);
  EXPECT_EQ(o.events[0].frame, 5u);
  EXPECT_EQ(o.events[0].port, 1u);
  EXPECT_EQ(o.events[1].x, -3);
  EXPECT_EQ(o.save_state_path, "st");
  // The field is an optional, and an empty optional does not equal 0. This therefore shows that
  // frame 0 was stored as a real request, distinct from the unset default checked above.
  EXPECT_EQ(o.save_at, 0u);
  EXPECT_EQ(o.load_state_path, "ld");
  EXPECT_TRUE(o.benchmark);
  EXPECT_TRUE(o.lockstep);
}

// The core reads the switch when it is loaded, so it goes into the process
// environment first.
TEST(QuillonRunArguments, LockstepReachesTheCoresEnvironment) {
  // The environment belongs to the whole process, so the variable is cleared before and after the
  // test. Otherwise a value from the shell could fail the first check, and the "1" set here could
  // reach programs started by later tests.
  unsetenv("QUILLON_LOCKSTEP");
  RunOptions options;
  set_core_environment(options);
  EXPECT_EQ(std::getenv("QUILLON_LOCKSTEP"), nullptr);
  options.lockstep = true;
  set_core_environment(options);
  ASSERT_NE(std::getenv("QUILLON_LOCKSTEP"), nullptr);
  EXPECT_STREQ(std::getenv("QUILLON_LOCKSTEP"), "1");
  unsetenv("QUILLON_LOCKSTEP");
}

// Turns a libretro joypad id into its place in the 16-bit button mask, for example START, id 3,
// into 0x0008 and A, id 8, into 0x0100. The cast is needed because the shift yields an unsigned
// int, which braces would refuse to narrow.
constexpr std::uint16_t bit(unsigned id) {
  return static_cast<std::uint16_t>(1u << id);
}

TEST(QuillonRunInput, ParsesEvents) {
  struct Case {
    const char* text;
    const char* error;  // empty: parses to `event`
    InputEvent event;
  };
  // The masks follow the libretro ids. L, R, L2, R2, L3 and R3 are ids 10 to 15, which gives
  // 0xFC00. B, Y, SELECT, DOWN, LEFT and RIGHT are 0, 1, 2, 5, 6 and 7, which gives 0x00E7, and X
  // adds bit 9. The stick cases sit on both ends of the 16-bit range and one step past it.
  const std::vector<Case> cases = {
      {"1 0", "", {1, 0, 0, 0, 0}},
      {"  60\t1  START a Up  ",
       "",
       {60, 1,
        static_cast<std::uint16_t>(bit(RETRO_DEVICE_ID_JOYPAD_START) |
                                   bit(RETRO_DEVICE_ID_JOYPAD_A) | bit(RETRO_DEVICE_ID_JOYPAD_UP)),
        0, 0}},
      {"7 0 l r l2 r2 l3 r3", "", {7, 0, 0xFC00, 0, 0}},
      {"7 0 b y select down left right x",
       "",
       {7, 0, static_cast<std::uint16_t>(0x00E7 | bit(RETRO_DEVICE_ID_JOYPAD_X)), 0, 0}},
      {"2 0 x=-32768 y=32767", "", {2, 0, 0, -32768, 32767}},
      {"", "needs a frame and a port", {}},
      {"5", "needs a frame and a port", {}},
      {"0 0", "'0' is not a frame number", {}},
      {"five 0", "'five' is not a frame number", {}},
      {"5 2", "'2' is not a port (0 or 1)", {}},
      {"5 0 jump", "unknown button 'jump'", {}},
      {"5 0 x=32768", "'x=32768': the stick takes -32768 to 32767", {}},
      {"5 0 y=", "'y=': the stick takes", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts from values that no case expects. On success each field must have been overwritten,
    // so "1 0" has to bring the buttons from 0xFFFF down to 0. On failure the frame must still be
    // 99, which shows that the event was left alone.
    InputEvent event{99, 1, 0xFFFF, 9, 9};
    const std::string reason = parse_input_event(c.text, event);
    if (std::string(c.error).empty()) {
      ASSERT_EQ(reason, "");
      EXPECT_EQ(event.frame, c.event.frame);
      EXPECT_EQ(event.port, c.event.port);
      EXPECT_EQ(event.buttons, c.event.buttons);
      EXPECT_EQ(event.x, c.event.x);
      EXPECT_EQ(event.y, c.event.y);
    } else {
      EXPECT_TRUE(contains(reason, c.error)) << reason;
      EXPECT_EQ(event.frame, 99u);
    }
  }
}

TEST(QuillonRunInput, ScriptsSkipCommentsAndNameTheBadLine) {
  std::vector<InputEvent> events;
  std::vector<CardEvent> cards;
  // Covers a comment line, an empty line, a comment after an event and a carriage return before
  // the line break. The last line, "4 1", names no button and still counts as an event: it
  // releases what port 1 was holding.
  ASSERT_EQ(parse_input_script("# a comment\n\n3 0 a  # jump\r\n4 1\n", events, cards), "");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].buttons, bit(RETRO_DEVICE_ID_JOYPAD_A));
  EXPECT_EQ(events[1].port, 1u);

  EXPECT_EQ(parse_input_script("3 0 a\n\n9 0 fly\n", events, cards),
            "line 3: unknown button 'fly'");
  EXPECT_EQ(events.size(), 2u);
  EXPECT_TRUE(cards.empty());
}

// A card event has a frame but no port. The rest of the line is the file name, with spaces kept
// inside it and trimmed at its ends. The word "none" becomes an empty file name, which stands for
// taking the card off, and the keyword is also accepted in capitals.
TEST(QuillonRunInput, CardEventsNameAFileOrNone) {
  std::vector<InputEvent> events;
  std::vector<CardEvent> cards;
  ASSERT_EQ(parse_input_script("120 card  my cards/a.card \n2 0 a\n240 CARD none\n", events, cards),
            "");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].frame, 120u);
  EXPECT_EQ(cards[0].file, "my cards/a.card");
  EXPECT_EQ(cards[1].frame, 240u);
  EXPECT_EQ(cards[1].file, "");
  EXPECT_EQ(events.size(), 1u);
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {Case{"5 card", "a card event needs a card file or 'none'"},
                        Case{"0 card a.card", "'0' is not a frame number"},
                        Case{"x card none", "'x' is not a frame number"}}) {
    EXPECT_TRUE(contains(parse_script_event(c.text, events, cards), c.error)) << c.text;
  }
  EXPECT_EQ(cards.size(), 2u);
  EXPECT_EQ(events.size(), 1u);

  // The text of --press takes card events as well as button events, separated by semicolons in the
  // same way. Neither entry here is a button event, so both land in card_events.
  const ParsedArguments parsed = parse({"--card", "c.card", "--card-dir", "saves", "--press",
                                        "10 card d.card; 20 card none", "game.cue"});
  ASSERT_EQ(parsed.command, Command::run) << parsed.error;
  EXPECT_EQ(parsed.options.card_path, "c.card");
  EXPECT_EQ(parsed.options.card_dir, "saves");
  ASSERT_EQ(parsed.options.card_events.size(), 2u);
  EXPECT_EQ(parsed.options.card_events[0].file, "d.card");
  EXPECT_EQ(parsed.options.card_events[1].frame, 20u);
}

TEST(QuillonRunNames, NumbersScreenshots) {
  struct Case {
    const char* path;
    std::uint64_t frame;
    const char* expected;
  };
  // The frame number is padded to six digits and goes before a .png ending of either case. A
  // longer number such as 1234567 is kept whole. A name without that ending gets the number at its
  // end, even when the name is "png" itself, and the dot in "dir.x" is not taken for an extension.
  for (const Case& c :
       {Case{"shot.png", 60, "shot-000060.png"}, Case{"dir.x/Shot.PNG", 7, "dir.x/Shot-000007.PNG"},
        Case{"shot", 1234567, "shot-1234567"}, Case{"png", 1, "png-000001"}}) {
    EXPECT_EQ(numbered_path(c.path, c.frame), c.expected);
  }
}

// ---------------------------------------------------------------------------
// A whole session against a small core made of plain functions: it shows
// its frame counter and the controllers it read in a 4 x 2 picture, and
// plays samples made from the counter.

namespace fake {

// libretro callbacks are plain C functions without a user pointer, so the fake has nowhere to keep
// its state but in variables like these. One session can use them at a time.
retro_environment_t environment;
retro_video_refresh_t video;
retro_audio_sample_t audio_sample;
retro_audio_sample_batch_t audio_batch;
retro_input_poll_t input_poll;
retro_input_state_t input_state;
retro_log_printf_t log;
std::vector<std::string> calls;
std::string system_dir;
// Holds the frontend's answer to GET_CAN_DUPE, which init asks so that a test can see how a
// command the frontend does not handle is answered.
bool other_command_accepted;
bool loaded;
// The whole state of the fake machine. It goes up by one per frame and is what a save state holds,
// so a resumed run can be recognised by its number.
std::int32_t counter;

constexpr unsigned kWidth = 4;
constexpr unsigned kHeight = 2;
constexpr unsigned kPitchWords = 6;  // rows wider than the picture

// Clearing the callbacks matters as much as clearing the results: a session that forgot to install
// one would otherwise pass by using the pointer left from the session before.
void reset() {
  environment = nullptr;
  video = nullptr;
  audio_sample = nullptr;
  audio_batch = nullptr;
  input_poll = nullptr;
  input_state = nullptr;
  log = nullptr;
  calls.clear();
  system_dir.clear();
  other_command_accepted = false;
  loaded = false;
  counter = 0;
}

// Asks for one id at a time and sets the bit of the same number, so the result can be compared
// directly with masks made by bit().
std::uint32_t buttons_of(unsigned port) {
  std::uint32_t buttons = 0;
  for (unsigned id = 0; id < 16; ++id) {
    if (input_state(port, RETRO_DEVICE_JOYPAD, 0, id) != 0) buttons |= 1u << id;
  }
  return buttons;
}

// The cast to 16 bits keeps a negative value from spreading its sign into the upper half of the
// pixel. A stick at -32768 becomes 0x8000, which survives in the colour bits when the top byte is
// replaced in the screenshot.
std::uint32_t stick_of(unsigned port, unsigned axis) {
  return static_cast<std::uint16_t>(
      input_state(port, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, axis));
}

void set_environment(retro_environment_t callback) {
  calls.push_back("set_environment");
  environment = callback;
}
void set_video(retro_video_refresh_t callback) {
  calls.push_back("set_video");
  video = callback;
}
void set_audio_sample(retro_audio_sample_t callback) {
  calls.push_back("set_audio_sample");
  audio_sample = callback;
}
void set_audio_batch(retro_audio_sample_batch_t callback) {
  calls.push_back("set_audio_batch");
  audio_batch = callback;
}
void set_input_poll(retro_input_poll_t callback) {
  calls.push_back("set_input_poll");
  input_poll = callback;
}
void set_input_state(retro_input_state_t callback) {
  calls.push_back("set_input_state");
  input_state = callback;
}

// Uses the environment callback at once, so the frontend must have installed it before calling
// init.
void init() {
  calls.push_back("init");
  retro_log_callback callback{nullptr};
  if (environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &callback)) log = callback.log;
  bool dupe = false;
  other_command_accepted = environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, &dupe);
  // The log pointer is called without a check, so the session has to supply a log interface. The
  // doubled percent sign shows that the text goes through printf formatting: it must come out as
  // "100% ready".
  log(RETRO_LOG_INFO, "fake: %d%% ready", 100);
}

void deinit() {
  calls.push_back("deinit");
}

// Leaves the geometry at zero and fills in just the timing. The picture size therefore has to come
// from the video callback.
void get_av_info(retro_system_av_info* info) {
  calls.push_back("get_av_info");
  *info = {};
  info->timing.fps = 60.0;
  info->timing.sample_rate = 44100.0;
}

bool load_game(const retro_game_info* game) {
  calls.push_back("load_game");
  retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
  if (!environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) return false;
  // Both a refused command and an accepted one with a null pointer are recorded as "(none)". The
  // conditional operator binds more loosely than &&, so both tests together choose the value.
  const char* dir = nullptr;
  system_dir =
      environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &dir) && dir != nullptr ? dir : "(none)";
  // This one content name makes loading fail, after the pixel format and directory were
  // negotiated. It reports through both channels, the log and an on-screen message of two lines
  // that is to last 240 frames, so a test can see that each reaches the error stream.
  if (std::string(game->path) == "missing.bin") {
    log(RETRO_LOG_ERROR, "fake: cannot open %s", game->path);
    retro_message message{"HyperScan: no such disc.\nCheck the path.", 240};
    environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
    return false;
  }
  loaded = true;
  return true;
}

void unload_game() {
  calls.push_back("unload_game");
  loaded = false;
}

// Polls before reading any input, as libretro requires, and counts before drawing, so the first
// picture shows 1. The first row carries the counter and port 0, the second row carries port 1 and
// a fixed colour.
void run() {
  input_poll();
  ++counter;
  // Two words at the end of each row lie outside the picture and keep this filler. A frontend that
  // took rows as 4 words instead of 6 would show it in the screenshot.
  std::vector<std::uint32_t> rows(kPitchWords * kHeight, 0xDEADBEEF);
  rows[0] = static_cast<std::uint32_t>(counter);
  rows[1] = buttons_of(0);
  rows[2] = stick_of(0, RETRO_DEVICE_ID_ANALOG_X);
  rows[3] = stick_of(0, RETRO_DEVICE_ID_ANALOG_Y);
  rows[kPitchWords] = buttons_of(1);
  rows[kPitchWords + 1] = stick_of(1, RETRO_DEVICE_ID_ANALOG_X);
  rows[kPitchWords + 2] = stick_of(1, RETRO_DEVICE_ID_ANALOG_Y);
  rows[kPitchWords + 3] = 0x00ABCDEF;
  video(rows.data(), kWidth, kHeight, kPitchWords * 4);
  // A null picture asks the frontend to show the previous one again. Screenshots have to keep the
  // pixels from the call above, because this call comes last in each frame.
  video(nullptr, kWidth, kHeight, kPitchWords * 4);  // a repeated frame
  const auto n = static_cast<std::int16_t>(counter);
  // Alternates between the two audio paths so that a run exercises both. The batch count is in
  // stereo pairs, so the four values are passed as 2.
  if (counter % 2 == 0) {
    const std::int16_t samples[] = {n, static_cast<std::int16_t>(-n), 100, 200};
    audio_batch(samples, 2);
  } else {
    audio_sample(n, 7);
  }
}

// Zero tells the frontend that there is no state to save, which holds until content has been
// loaded.
std::size_t serialize_size() {
  return loaded ? 4 : 0;
}

bool serialize(void* data, std::size_t size) {
  if (size < 4) return false;
  std::memcpy(data, &counter, 4);
  return true;
}

// Demands the exact size, where serialize accepts a larger buffer, so a state file of three bytes
// is refused and the counter stays as it was.
bool unserialize(const void* data, std::size_t size) {
  if (size != 4) return false;
  std::memcpy(&counter, data, 4);
  return true;
}

// Hands the session the same table of entry points that a loaded library would fill, so the
// session code runs unchanged without any shared object.
CoreApi api() {
  CoreApi core;
  core.retro_set_environment = set_environment;
  core.retro_set_video_refresh = set_video;
  core.retro_set_audio_sample = set_audio_sample;
  core.retro_set_audio_sample_batch = set_audio_batch;
  core.retro_set_input_poll = set_input_poll;
  core.retro_set_input_state = set_input_state;
  core.retro_init = init;
  core.retro_deinit = deinit;
  core.retro_get_system_av_info = get_av_info;
  core.retro_load_game = load_game;
  core.retro_unload_game = unload_game;
  core.retro_run = run;
  core.retro_serialize_size = serialize_size;
  core.retro_serialize = serialize;
  core.retro_unserialize = unserialize;
  return core;
}

}  // namespace fake

// Text written to a stream, collected in memory.
class Capture {
 public:
  // open_memstream keeps the addresses of the two members and updates them when the stream is
  // flushed or closed. The object must therefore stay where it is, which is one reason copying is
  // deleted below.
  Capture() : file_(open_memstream(&buffer_, &size_)) {}
  ~Capture() {
    // Closing comes first because it still writes to the buffer. The buffer then belongs to the
    // caller and has to be released with free.
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::FILE* file() const { return file_; }
  // The pointer and the size are valid only after a flush. The text is everything written since
  // construction, so a test with several runs sees their output joined together.
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  // These two are declared before the stream because members are initialised in this order. The
  // other way round, their default values would be assigned after open_memstream had received
  // their addresses.
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

class QuillonRunSession : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The directory is named after the running test, so tests run in parallel do not share files.
    // Leftovers of a crashed earlier run are removed before it is created.
    dir_ = fs::path(::testing::TempDir()) / (std::string("quillon_run_") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    options_.content_path = "game.bin";
    options_.frames = 4;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Resets the fake first, so its call list and counter describe the latest session alone. The
  // options and the captured output carry over from one call to the next within a test.
  int run() {
    fake::reset();
    return run_session(fake::api(), options_, out_.file(), err_.file());
  }

  // The picture of a screenshot, which must exist.
  std::vector<std::uint32_t> picture(const std::string& file) {
    // Uses EXPECT throughout because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    std::vector<std::uint32_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    EXPECT_EQ(read_png(file, pixels, width, height), "");
    EXPECT_EQ(width, fake::kWidth);
    EXPECT_EQ(height, fake::kHeight);
    return pixels;
  }

  fs::path dir_;
  RunOptions options_;
  Capture out_;
  Capture err_;
};

TEST_F(QuillonRunSession, LoadFailureEndsWithTheCoresMessage) {
  options_.content_path = "missing.bin";
  EXPECT_EQ(run(), 1);
  const std::string err = err_.text();
  EXPECT_TRUE(contains(err, "[INFO] fake: 100% ready\n")) << err;
  EXPECT_TRUE(contains(err, "[ERROR] fake: cannot open missing.bin\n")) << err;
  EXPECT_TRUE(contains(err, "[MESSAGE] HyperScan: no such disc.\nCheck the path.\n")) << err;
  EXPECT_TRUE(contains(err, "quillon-run: the core could not load missing.bin\n")) << err;
  // The order is part of the contract: the environment before init, the other callbacks after it
  // and all of them before the content. After a failed load there is no unload_game, since nothing
  // was loaded, but deinit still runs.
  EXPECT_EQ(fake::calls,
            (std::vector<std::string>{"set_environment", "init", "set_video", "set_audio_sample",
                                      "set_audio_batch", "set_input_poll", "set_input_state",
                                      "load_game", "deinit"}));
  EXPECT_FALSE(fake::other_command_accepted);
  EXPECT_EQ(fake::system_dir, "(none)");
}

// The hint about --system should appear just when it can help. Without a directory it follows the
// load error. With one it must stay away, even though the directory named here was not created.
TEST_F(QuillonRunSession, AMissingSystemDirectoryIsNamed) {
  options_.content_path = "missing.bin";
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(contains(err_.text(),
                       "quillon-run: the core could not load missing.bin\n"
                       "quillon-run: no system directory was given: pass --system DIR, the folder "
                       "that holds quillon/ with the console's firmware\n"))
      << err_.text();

  options_.system_dir = path("system");
  // The stream still holds the hint from the first run, so the second check looks only at what was
  // added after this length.
  const std::size_t before = err_.text().size();
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(contains(err_.text().substr(before), "--system")) << err_.text();
}

TEST_F(QuillonRunSession, WritesScreenshotsAndEverySample) {
  options_.system_dir = "/firmware/here";
  options_.screenshot_path = path("shot.png");
  options_.screenshot_every = 2;
  options_.wav_path = path("sound.wav");
  options_.benchmark = true;
  ASSERT_EQ(run(), 0) << err_.text();

  EXPECT_EQ(fake::system_dir, "/firmware/here");
  EXPECT_EQ(fake::calls.back(), "deinit");
  EXPECT_EQ(fake::calls[fake::calls.size() - 2], "unload_game");
  // With an interval of 2 over 4 frames, numbered files exist for frames 2 and 4, and the plain
  // name holds the final picture.
  EXPECT_FALSE(fs::exists(path("shot-000001.png")));
  EXPECT_EQ(picture(path("shot-000002.png"))[0], 0xFF000002u);
  EXPECT_EQ(picture(path("shot-000004.png"))[0], 0xFF000004u);
  const std::vector<std::uint32_t> last = picture(path("shot.png"));
  // The pixels come back with an opaque top byte, so the counter 4 reads as 0xFF000004. The last
  // one is the fixed colour of the second row. It lands at index 7 and no filler appears, which
  // shows that the row pitch was respected.
  EXPECT_EQ(last, (std::vector<std::uint32_t>{0xFF000004, 0xFF000000, 0xFF000000, 0xFF000000,
                                              0xFF000000, 0xFF000000, 0xFF000000, 0xFFABCDEF}));

  // Frames 1 and 3 play one sample pair each, frames 2 and 4 a batch of two.
  const std::string wav = read_text(path("sound.wav"));
  // The header takes 44 bytes. Frames 1 and 3 give 2 values each and frames 2 and 4 give 4 each,
  // so 12 values of 2 bytes follow.
  ASSERT_EQ(wav.size(), 44u + 12 * 2);
  std::vector<std::int16_t> samples(12);
  // Copied as bytes because the position in the string need not suit 16-bit access. WAV samples
  // are little-endian, so the comparison relies on a little-endian host.
  std::memcpy(samples.data(), wav.data() + 44, 24);
  EXPECT_EQ(samples, (std::vector<std::int16_t>{1, 7, 2, -2, 100, 200, 3, 7, 4, -4, 100, 200}));
  EXPECT_TRUE(contains(out_.text(), "quillon-run: benchmark: 4 frames in ")) << out_.text();
}

TEST_F(QuillonRunSession, ScriptedInputReachesTheControllers) {
  // Events come from a file and from the options and are merged by frame. On frame 3 each source
  // supplies one, for different ports.
  write_text(path("input.txt"), "# press start on frame 2\n2 0 start x=-32768\n3 1 a b y=5\n");
  options_.input_files = {path("input.txt")};
  options_.events = {{3, 0, bit(RETRO_DEVICE_ID_JOYPAD_LEFT), 0, 0}, {4, 1, 0, 0, 0}};
  options_.screenshot_path = path("in.png");
  options_.screenshot_every = 1;
  ASSERT_EQ(run(), 0) << err_.text();

  struct Expected {
    std::uint32_t buttons0, x0, buttons1, y1;
  };
  const std::uint32_t start = bit(RETRO_DEVICE_ID_JOYPAD_START);
  const std::uint32_t a_b = bit(RETRO_DEVICE_ID_JOYPAD_A) | bit(RETRO_DEVICE_ID_JOYPAD_B);
  // An event replaces the whole state of its port and holds until the next one. On frame 3, LEFT
  // alone replaces START and also centres the stick. On frame 4 port 1 is released by an empty
  // event, while port 0 still holds LEFT because nothing new came for it.
  const std::vector<Expected> frames = {
      {0, 0, 0, 0},
      {start, 0x8000, 0, 0},
      {bit(RETRO_DEVICE_ID_JOYPAD_LEFT), 0, a_b, 5},
      {bit(RETRO_DEVICE_ID_JOYPAD_LEFT), 0, 0, 0},
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const std::vector<std::uint32_t> pixels = picture(path(numbered_path("in.png", i + 1)));
    ASSERT_EQ(pixels.size(), 8u);
    // The mask removes the opaque top byte. Indexes 4 and 6 are in the second row of the 4-pixel
    // picture, where the fake puts the buttons and the vertical stick of port 1.
    EXPECT_EQ(pixels[1] & 0xFFFFFF, frames[i].buttons0);
    EXPECT_EQ(pixels[2] & 0xFFFFFF, frames[i].x0);
    EXPECT_EQ(pixels[4] & 0xFFFFFF, frames[i].buttons1);
    EXPECT_EQ(pixels[6] & 0xFFFFFF, frames[i].y1);
  }
}

// An input script that is wrong or cannot be opened counts as a usage error, status 2, unlike the
// status 1 of a failed run. The empty call list shows that not even the environment callback was
// installed.
TEST_F(QuillonRunSession, BadInputScriptsStopBeforeTheCoreStarts) {
  write_text(path("bad.txt"), "1 0 a\n2 0 hop\n");
  for (const std::string& file : {path("bad.txt"), path("absent.txt")}) {
    options_.input_files = {file};
    EXPECT_EQ(run(), 2);
    EXPECT_TRUE(fake::calls.empty());
  }
  const std::string err = err_.text();
  EXPECT_TRUE(contains(err, "bad.txt: line 2: unknown button 'hop'")) << err;
  EXPECT_TRUE(contains(err, "cannot open " + path("absent.txt"))) << err;
}

TEST_F(QuillonRunSession, SavedStatesContinueWhereTheyWereSaved) {
  options_.save_state_path = path("at2.state");
  options_.save_at = 2;
  options_.screenshot_path = path("straight.png");
  ASSERT_EQ(run(), 0) << err_.text();
  // The length is given because the text contains zero bytes, at which a plain literal would end.
  // The counter 2 is stored in the host's byte order, here the lowest byte first.
  EXPECT_EQ(read_text(path("at2.state")), std::string("\x02\0\0\0", 4));

  // Fresh options drop the save frame, so this state is written at the end of the run. Two frames
  // on top of a counter of 2 must give the same picture as four frames in one go, and a saved
  // counter of 4.
  RunOptions resumed;
  resumed.content_path = "game.bin";
  resumed.frames = 2;
  resumed.load_state_path = path("at2.state");
  resumed.screenshot_path = path("resumed.png");
  resumed.save_state_path = path("end.state");
  options_ = resumed;
  ASSERT_EQ(run(), 0) << err_.text();
  EXPECT_EQ(picture(path("resumed.png")), picture(path("straight.png")));
  EXPECT_EQ(read_text(path("end.state")), std::string("\x04\0\0\0", 4));

  // With no frames to run, the loaded state is saved again before anything changes it, so the
  // counter is still 2. This fixes the order of loading and saving at frame 0. The screenshot is
  // dropped because asking for one without a frame fails the run.
  options_.frames = 0;
  options_.save_at = 0;
  options_.save_state_path = path("start.state");
  options_.screenshot_path.clear();
  ASSERT_EQ(run(), 0) << err_.text();
  EXPECT_EQ(read_text(path("start.state")), std::string("\x02\0\0\0", 4));
}

// Cards change only through a disk control interface; a core without one
// ends the run at the first card.
TEST_F(QuillonRunSession, CardsNeedTheCoresDiskControl) {
  options_.card_path = "a.card";
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(contains(err_.text(),
                       "quillon-run: the core offers no disk control to put the card "
                       "a.card in\n"))
      << err_.text();
  options_.card_path.clear();
  // An empty file name is a removal, which needs the disk control just as much. The event is
  // applied before its frame runs, so the fake has counted 2 frames when the run stops at frame 3,
  // and it is still shut down properly.
  options_.card_events = {{3, ""}};
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(contains(err_.text(), "the core offers no disk control to take a card from"))
      << err_.text();
  EXPECT_EQ(fake::counter, 2);
  EXPECT_EQ(fake::calls.back(), "deinit");
}

TEST_F(QuillonRunSession, StatesThatCannotBeLoadedOrSavedFailTheRun) {
  write_text(path("short.state"), "abc");
  struct Case {
    std::string load;
    std::string save;
    const char* message;
  };
  // An empty name leaves that option unused, so each case fails at one point. The captured text
  // grows from case to case, which is why each looks for different words. The three bytes of the
  // short state miss the four that the fake demands.
  const std::vector<Case> cases = {
      {path("short.state"), "", "the core refused the state in "},
      {path("none.state"), "", "cannot open "},
      {"", path("no/dir/x.state"), "cannot create "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    options_.load_state_path = c.load;
    options_.save_state_path = c.save;
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(contains(err_.text(), c.message)) << err_.text();
    EXPECT_EQ(fake::calls.back(), "deinit");
  }
}

TEST_F(QuillonRunSession, OutputsAreCheckedBeforeTheContentLoads) {
  // A pointer to member lets the loop set a different output option in each case and read it back
  // for the expected message.
  struct Case {
    std::string RunOptions::*output;
    const char* name;
  };
  const std::vector<Case> cases = {
      {&RunOptions::screenshot_path, "shot.png"},
      {&RunOptions::wav_path, "sound.wav"},
      {&RunOptions::save_state_path, "end.state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Options from the previous case would fail first and hide the one being tested, so each case
    // starts from the defaults.
    options_ = RunOptions{};
    options_.content_path = "game.bin";
    options_.*c.output = path(std::string("no/such/dir/") + c.name);
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(contains(err_.text(), "quillon-run: cannot create " + options_.*c.output + ": "))
        << err_.text();
    // The core has been started by this point, as the closing deinit shows, but the content has
    // not been loaded. A mistyped output path is thus reported before any frames are run.
    EXPECT_EQ(std::count(fake::calls.begin(), fake::calls.end(), "load_game"), 0);
    EXPECT_EQ(fake::calls.back(), "deinit");
  }

  // The check leaves no file behind and an existing one as it was.
  write_text(path("old.state"), "old");
  options_ = RunOptions{};
  options_.content_path = "missing.bin";
  options_.wav_path = path("new.wav");
  options_.save_state_path = path("old.state");
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(fs::exists(path("new.wav")));
  EXPECT_EQ(read_text(path("old.state")), "old");
}

// A missing picture fails the run, but the sound file is still completed: with no samples it
// consists of the 44-byte header.
TEST_F(QuillonRunSession, AScreenshotNeedsAFrame) {
  options_.frames = 0;
  options_.screenshot_path = path("none.png");
  options_.wav_path = path("empty.wav");
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(contains(err_.text(), "the core presented no frame")) << err_.text();
  EXPECT_FALSE(fs::exists(path("none.png")));
  EXPECT_EQ(read_text(path("empty.wav")).size(), 44u);
}

// ---------------------------------------------------------------------------
// The program itself, with the core built alongside.

using Outcome = testing_tools::ProgramOutcome;

Outcome run_program(const std::vector<std::string>& args, const fs::path& dir) {
  return testing_tools::run_program(QUILLON_RUN_PATH, args, dir);
}

TEST(QuillonRunProgram, ExitStatusAndMessages) {
  const fs::path dir = fs::path(::testing::TempDir()) / "quillon_run_program";
  fs::create_directories(dir);
  // An empty fragment is found in any text, so an empty out or err means that the stream is not
  // checked in that case.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  // Status 2 is for command lines that cannot be used, status 1 for runs that fail. The case with
  // just "--frames 1" names no content, so it plays the demo and succeeds.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: quillon-run", ""},
      {{"--version"}, 0, "quillon-run 0.1.0\n", ""},
      {{"--screenshot", "shot.jpg", "game.bin"}, 2, "", "ending in .png, not 'shot.jpg'"},
      {{"--frames", "1"}, 0, "", "Quillon: loaded "},
      {{"--frames", "many", "game.bin"}, 2, "", "Try 'quillon-run --help'"},
      {{"--core", (dir / "absent.so").string(), "game.bin"}, 1, "", "cannot load the core"},
      {{"--frames", "1", (dir / "absent.bin").string()}, 1, "", "the core could not load"},
      {{(dir / "absent.bin").string()}, 1, "", "no system directory was given: pass --system DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome outcome = run_program(c.args, dir);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_TRUE(contains(outcome.out, c.out)) << outcome.out;
    EXPECT_TRUE(contains(outcome.err, c.err)) << outcome.err;
  }
  fs::remove_all(dir);
}

// A system directory with firmware whose BIOS counts in RAM for ever, and a
// small disc, for running the core built alongside.
class QuillonRunWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path firmware = dir_.path() / "system" / "quillon";
    fs::create_directories(firmware);
    fs::create_directories(dir_.path() / "empty");
    // A 32768-byte image filled with a repeating 0 to 255 pattern, since the core checks for
    // firmware files before it accepts content.
    std::vector<std::uint8_t> internal_rom(0x8000);
    for (std::size_t i = 0; i < internal_rom.size(); ++i) {
      internal_rom[i] = static_cast<std::uint8_t>(i);
    }
    // The loop adds one to r1 and stores it at 0xA0001000 without end. Memory keeps changing as
    // long as the machine runs, so states taken at different frames differ.
    score7::Program bios(score7::kBiosBase);
    bios.li(score7::r2, 0xA0001000);
    bios.label("count");
    bios.addi(score7::r1, 1);
    bios.sw(score7::r1, score7::r2, 0);
    bios.b("count");
    const score7::Image image = bios.finish(score7::kBiosImageSize);
    // The image is dereferenced below, so a failed assembly must stop here. A fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_TRUE(image.has_value()) << image.error().message;
    discimage::DiscOptions disc;
    disc.files = {{"GAME.BIN", {1, 2, 3, 4}}};
    ASSERT_TRUE(discimage::write_file(firmware / "spg290.bin", internal_rom));
    ASSERT_TRUE(discimage::write_file(firmware / "hyperscan.bin", *image));
    ASSERT_TRUE(discimage::write_file(dir_.path() / "game.bin", discimage::build_disc(disc)));
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  discimage::TemporaryDirectory dir_;
};

TEST_F(QuillonRunWithCore, LoadFailuresShowTheCoresMessage) {
  const std::string firmware_help =
      "\n\nCopy spg290.bin (32768 bytes) and hyperscan.bin (1048576 bytes) into:\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The first case gives no directory, the second gives one that exists but has no quillon folder,
  // and each message ends with the place that was searched. The third has usable firmware, and its
  // file does not exist: the complaint is about the extension, so that is judged before the file
  // is missed.
  const std::vector<Case> cases = {
      {{path("game.bin")},
       "HyperScan: cannot load firmware.\nthe frontend did not report a system directory" +
           firmware_help + "(frontend did not report a system directory)"},
      {{"--system", path("empty"), path("game.bin")},
       "HyperScan: cannot load firmware.\nfirmware directory not found: " + path("empty/quillon") +
           firmware_help + path("empty/quillon")},
      {{"--system", path("system"), path("game.iso")},
       "HyperScan: failed to load this content.\nunsupported media extension\n\nSupported "
       "content: a .bin disc image, a single-track .cue sheet or a .zip package."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome outcome = run_program(c.args, dir_.path());
    EXPECT_EQ(outcome.status, 1);
    // The leading line break requires the message to start a line of its own, and the closing one
    // requires that nothing is added to it.
    EXPECT_TRUE(contains(outcome.err, "\n[MESSAGE] " + c.message + "\n")) << outcome.err;
  }
}

TEST_F(QuillonRunWithCore, ARestoredStateRunsOnIdentically) {
  const std::string system = path("system");
  const std::string game = path("game.bin");
  // One frame, a save and one more frame in a new process must equal two frames run in one
  // process. Using separate processes ensures that nothing but the state file carries over.
  const Outcome first = run_program(
      {"--system", system, "--frames", "1", "--save-state", path("at1.state"), game}, dir_.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(contains(first.err, "[INFO] Quillon: loaded " + game + "\n")) << first.err;
  const Outcome straight =
      run_program({"--system", system, "--frames", "2", "--save-state", path("straight.state"),
                   "--screenshot", path("straight.png"), game},
                  dir_.path());
  ASSERT_EQ(straight.status, 0) << straight.err;
  const Outcome resumed = run_program(
      {"--system", system, "--frames", "1", "--load-state", path("at1.state"), "--save-state",
       path("resumed.state"), "--screenshot", path("resumed.png"), game},
      dir_.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(contains(resumed.err, "[INFO] Quillon: save state restored\n")) << resumed.err;

  const std::string at1 = read_text(path("at1.state"));
  const std::string end = read_text(path("straight.state"));
  // An exact size makes any change to the state layout show up here, where it can be weighed
  // against states that users already have.
  EXPECT_EQ(end.size(), 18375538u);
  EXPECT_TRUE(end.starts_with(std::string("QUIL\x01\0\0\0", 8)));
  // Without this check the comparison below could pass on a machine that had stopped changing.
  EXPECT_NE(at1, end);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, and each is
  // over 18 million bytes long.
  EXPECT_TRUE(end == read_text(path("resumed.state")));
  EXPECT_TRUE(read_text(path("straight.png")) == read_text(path("resumed.png")));

  // A screenshot is a readable file with the wrong contents, so the refusal has to come from the
  // core's own check and not from opening the file.
  const Outcome refused =
      run_program({"--system", system, "--frames", "1", "--load-state", path("straight.png"), game},
                  dir_.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err,
                       "[WARN] Quillon: rejecting save state: the buffer is not a "
                       "Quillon save state\n"))
      << refused.err;
  EXPECT_TRUE(contains(refused.err, "quillon-run: the core refused the state in ")) << refused.err;
}

// The size of the picture is dropped, so callers have to know the row width themselves.
std::vector<std::uint32_t> png_pixels(const fs::path& file) {
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  EXPECT_EQ(read_png(file.string(), pixels, width, height), "");
  return pixels;
}

// The demo's ball follows the D-pad, so scripted input changes the picture;
// the same script gives the same picture.
TEST(QuillonRunDemo, ScriptedInputMovesTheBall) {
  const fs::path dir = fs::path(::testing::TempDir()) / "quillon_run_demo";
  fs::create_directories(dir);
  // Runs the demo for 20 frames, as no content is named, and returns the final picture. Each call
  // needs its own name, or a failed run could leave the picture of an earlier one to be read.
  const auto shot = [&](const std::string& name, const std::string& press, bool lockstep = false) {
    const fs::path file = dir / (name + ".png");
    std::vector<std::string> args = {"--frames", "20", "--screenshot", file.string()};
    if (!press.empty()) args.insert(args.end(), {"--press", press});
    if (lockstep) args.push_back("--lockstep");
    EXPECT_EQ(run_program(args, dir).status, 0);
    return png_pixels(file);
  };
  const auto still = shot("still", "");
  // The event is set on frame 1 and nothing replaces it, so right and down stay held for all 20
  // frames.
  const auto moved = shot("moved", "1 0 right down");
  EXPECT_NE(still, moved);
  EXPECT_EQ(shot("again", "1 0 right down"), moved);
  // The reference loop shows the same picture.
  EXPECT_EQ(shot("lockstep", "1 0 right down", true), moved);
  fs::remove_all(dir);
}

// The demo card on the reader from the start shows its name; put on by a
// script and taken off again, the demo says there is none. What the demo
// wrote on the card is written back to the card folder.
// The copy the core writes a card file of stem `stem` back to: the stem, a
// dash, a hash and ".card". Empty when there is not exactly one.
std::string copy_in(const fs::path& directory, const std::string& stem) {
  std::vector<std::string> found;
  std::error_code ec;
  // With an error code, a directory that does not exist gives an empty range instead of an
  // exception, so the result is an empty string.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    // The 14 extra characters are the dash, 8 for the hash and 5 for ".card". For the stem
    // "quillon-demo" that makes a name of 26 characters. The exact length keeps out cards whose
    // longer stem merely begins the same way.
    if (name.starts_with(stem + "-") && name.ends_with(".card") &&
        name.size() == stem.size() + 14) {
      found.push_back(entry.path().string());
    }
  }
  return found.size() == 1 ? found[0] : std::string();
}

TEST(QuillonRunDemo, TheDemoCardShowsItsName) {
  const fs::path dir = fs::path(::testing::TempDir()) / "quillon_run_card";
  // Copies from an earlier run would raise the scan count or add a second match, so the test
  // begins with an empty directory.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string card = QUILLON_DEMO_CARD;
  // Reads the label back from the picture, taking it as 320 pixels wide. The 18 characters just
  // hold "CARD: QUILLON-DEMO". "CARD: NONE" takes 10, so checks for it cut the text to that
  // length.
  const auto card_text = [](const fs::path& shot) {
    return demo::screen_text(png_pixels(shot), 320, demo::kLabelColumn, demo::kCardRow, 18);
  };

  const Outcome from_start =
      run_program({"--frames", "30", "--card", card, "--card-dir", (dir / "saves").string(),
                   "--screenshot", (dir / "start.png").string()},
                  dir);
  ASSERT_EQ(from_start.status, 0) << from_start.err;
  EXPECT_EQ(card_text(dir / "start.png"), "CARD: QUILLON-DEMO");
  const std::string copy = copy_in(dir / "saves/quillon/cards", "quillon-demo");
  ASSERT_FALSE(copy.empty());
  const std::string written = read_text(copy);
  ASSERT_EQ(written.size(), 120u);
  EXPECT_EQ(written.substr(0, 12), "QUILLON-DEMO");
  // The demo has counted one scan in the copy. The second session below reads the same byte to see
  // which file it was given.
  EXPECT_EQ(written[demo::kScanCountByte], 1);
  EXPECT_TRUE(contains(from_start.err, "[INFO] Quillon: card quillon-demo.card on the reader\n"))
      << from_start.err;

  // The card is on from frame 120 until frame 240. With a picture every 50 frames, frame 100 comes
  // before it, frame 200 falls within and frame 250 comes after.
  write_text((dir / "script").string(), "120 card " + card + "\n240 card none\n");
  const Outcome scripted =
      run_program({"--frames", "250", "--input", (dir / "script").string(), "--card-dir",
                   (dir / "saves").string(), "--screenshot-every", "50", "--screenshot",
                   (dir / "shot.png").string()},
                  dir);
  ASSERT_EQ(scripted.status, 0) << scripted.err;
  EXPECT_EQ(card_text(dir / "shot-000100.png").substr(0, 10), "CARD: NONE");
  EXPECT_EQ(card_text(dir / "shot-000200.png"), "CARD: QUILLON-DEMO");
  EXPECT_EQ(card_text(dir / "shot-000250.png").substr(0, 10), "CARD: NONE");
  // The written-back copy went on the reader and was counted again.
  EXPECT_EQ(copy_in(dir / "saves/quillon/cards", "quillon-demo"), copy);
  const std::string again = read_text(copy);
  ASSERT_EQ(again.size(), 120u);
  // Had the session started from the original card, the count would be 1 again. A value of 2 shows
  // that the card folder takes precedence over the file named in the script.
  EXPECT_EQ(again[demo::kScanCountByte], 2);

  // The script file serves as a card of the wrong length. The core's reason and the frontend's own
  // error must both be shown.
  const Outcome refused = run_program({"--frames", "1", "--card", (dir / "script").string()}, dir);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err,
                       "[MESSAGE] HyperScan: cannot use the card script.\ninvalid "
                       "card size: expected 120 bytes, got "))
      << refused.err;
  EXPECT_TRUE(contains(refused.err, "quillon-run: the core refused the card ")) << refused.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillon::run
