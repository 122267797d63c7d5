/*
 * Runs one session of a core from scripts to written files, and holds the small file and state
 * helpers it needs. run_session first reads all input scripts, then connects the frontend, checks
 * the output files, loads the content, applies the starting state and card, and steps the core
 * frame by frame. Helpers hand back a reason, empty on success, and run_session turns it into a
 * message and an exit status. A failure up to the end of the frame loop stops the run, while the
 * final outputs are each tried. CoreSession shuts the core down on every return after it is
 * created.
 */
#include "run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "image_files.hpp"

namespace quillon::run {
namespace {

using Clock = std::chrono::steady_clock;

// The progress line appears only on runs that take a while, and changes at
// a pace a reader can follow.
constexpr Clock::duration kProgressDelay = std::chrono::seconds(1);
constexpr Clock::duration kProgressInterval = std::chrono::milliseconds(500);

// Gathers the file in a local string and moves it out only on success, so bytes keeps its old
// content after a failure.
std::string read_file(const std::string& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "cannot open " + path + ": " + std::strerror(errno);
  std::string read;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    read.append(buffer, count);
  // fread gives 0 both at the end of the file and on an error; ferror tells them apart. errno is
  // saved before fclose can overwrite it.
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return "cannot read " + path + ": " + std::strerror(error);
  bytes = std::move(read);
  return {};
}

std::string write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return "cannot create " + path + ": " + std::strerror(errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered data may reach the disk only in fclose, so a full disk can show up there first.
  // Calling it first in the condition also closes the file after a short write.
  if (std::fclose(file) != 0 || !written)
    return "cannot write " + path + ": " + std::strerror(errno);
  return {};
}

// Opens `path` for appending, which keeps what an existing file holds (a state
// may be loaded from the file it is saved to); a file made only for the check
// is removed again, so a run that fails later leaves nothing behind.
std::string check_writable(const std::string& path) {
  // Must come before fopen, because append mode creates a missing file and the answer would then
  // be yes in either case.
  const bool existed = access(path.c_str(), F_OK) == 0;
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    return std::string(existed ? "cannot write " : "cannot create ") + path + ": " +
           std::strerror(errno);
  }
  std::fclose(file);
  if (!existed) std::remove(path.c_str());
  return {};
}

// Unloads the content and shuts the core down on every way out of a session.
struct CoreSession {
  explicit CoreSession(const CoreApi& api) : core(api) {}
  ~CoreSession() {
    // Content is unloaded only if loading succeeded, but retro_deinit runs either way, after the
    // unload.
    if (loaded) core.retro_unload_game();
    core.retro_deinit();
  }
  // A copy would shut the same core down a second time.
  CoreSession(const CoreSession&) = delete;
  CoreSession& operator=(const CoreSession&) = delete;

  const CoreApi& core;
  bool loaded = false;
};

// The file is opened only after the core has filled the buffer, so a core that fails to serialize
// leaves an earlier state file as it was.
std::string save_state(const CoreApi& core, const std::string& path) {
  const std::size_t size = core.retro_serialize_size();
  if (size == 0) return "the core has no state to save";
  std::vector<unsigned char> state(size);
  if (!core.retro_serialize(state.data(), state.size())) return "the core could not save its state";
  return write_file(path, state);
}

std::string load_state(const CoreApi& core, const std::string& path) {
  std::string state;
  const std::string reason = read_file(path, state);
  if (!reason.empty()) return reason;
  if (!core.retro_unserialize(state.data(), state.size())) {
    return "the core refused the state in " + path;
  }
  return {};
}

std::string screenshot(const Frontend& frontend, const std::string& path) {
  if (!frontend.has_frame()) return "no picture for " + path + ": the core presented no frame";
  return write_png(path, frontend.frame(), frontend.frame_width(), frontend.frame_height());
}

// core_time covers only the time spent inside retro_run. For example, 1200 frames in 4 seconds are
// 300 frames per second, or 5.00 times real time at a nominal 60. The first check keeps the
// division away from zero when --frames 0 was given.
void print_benchmark(std::FILE* out, std::uint64_t frames, Clock::duration core_time,
                     double nominal_fps) {
  const double seconds = std::chrono::duration<double>(core_time).count();
  if (frames == 0 || seconds <= 0) {
    std::fputs("quillon-run: benchmark: no frames ran\n", out);
    return;
  }
  const double fps = static_cast<double>(frames) / seconds;
  std::fprintf(out,
               "quillon-run: benchmark: %llu frames in %.3f s: %.1f frames per second, "
               "%.2f times real time (at %.2f frames per second)\n",
               static_cast<unsigned long long>(frames), seconds, fps, fps / nominal_fps,
               nominal_fps);
}

}  // namespace

// The number is padded to at least six digits and grows beyond that: frame 60 gives "-000060" and
// frame 1234567 gives "-1234567". The extension keeps its spelling, so "A.PNG" becomes
// "A-000060.PNG". The buffer holds the 20 digits of the largest 64-bit number.
std::string numbered_path(const std::string& path, std::uint64_t frame) {
  char number[32];
  std::snprintf(number, sizeof number, "-%06llu", static_cast<unsigned long long>(frame));
  if (is_png_name(path)) {
    const std::size_t dot = path.size() - 4;
    return path.substr(0, dot) + number + path.substr(dot);
  }
  return path + number;
}

void set_core_environment(const RunOptions& options) {
  // Replaces a value that is already set. Without the option, the variable stays as the process
  // inherited it.
  if (options.lockstep) setenv("QUILLON_LOCKSTEP", "1", 1);
}

int run_session(const CoreApi& core, const RunOptions& options, std::FILE* out, std::FILE* err) {
  std::vector<InputEvent> events;
  std::vector<CardEvent> card_events;
  // A bad or unreadable script ends with status 2 before the core is called at all.
  for (const std::string& file : options.input_files) {
    std::string text;
    std::string reason = read_file(file, text);
    if (reason.empty()) {
      reason = parse_input_script(text, events, card_events);
      if (!reason.empty()) reason = file + ": " + reason;
    }
    if (!reason.empty()) {
      std::fprintf(err, "quillon-run: %s\n", reason.c_str());
      return 2;
    }
  }
  // Events from files go before those from --press, and the stable sort keeps that order within a
  // frame. If both name a card for frame 60, the one from --press goes on last and stays. The
  // frame loop walks the card events with a single index, which is why they must be sorted.
  events.insert(events.end(), options.events.begin(), options.events.end());
  card_events.insert(card_events.end(), options.card_events.begin(), options.card_events.end());
  std::stable_sort(card_events.begin(), card_events.end(),
                   [](const CardEvent& a, const CardEvent& b) { return a.frame < b.frame; });

  // The frontend is created before the session and so destroyed after it: the core shuts down
  // while the frontend it was connected to still exists.
  Frontend frontend(options, std::move(events), err);
  CoreSession session(core);
  frontend.connect(core);
  // Checked before the content loads, so that a long run does not end
  // without its pictures, sound or state because a folder is missing.
  for (const std::string* output :
       {&options.screenshot_path, &options.wav_path, &options.save_state_path}) {
    if (output->empty()) continue;
    const std::string reason = check_writable(*output);
    if (!reason.empty()) {
      frontend.report(reason);
      return 1;
    }
  }
  // Only the path is passed, with no data and size 0, so the core has to open the content itself.
  const retro_game_info game{options.content_path.c_str(), nullptr, 0, nullptr};
  if (!core.retro_load_game(&game)) {
    frontend.report("the core could not load " + options.content_path);
    if (frontend.system_dir_refused()) {
      frontend.report(
          "no system directory was given: pass --system DIR, the folder that holds quillon/ "
          "with the console's firmware");
    }
    return 1;
  }
  session.loaded = true;
  // libretro gives the timing only once content is loaded.
  retro_system_av_info av{};
  core.retro_get_system_av_info(&av);

  // For failures that end the run at once; the session's destructor then unloads the content.
  const auto fail = [&frontend](const std::string& reason) {
    frontend.report(reason);
    return 1;
  };
  if (!options.load_state_path.empty()) {
    const std::string reason = load_state(core, options.load_state_path);
    if (!reason.empty()) return fail(reason);
  }
  if (!options.card_path.empty()) {
    const std::string reason = frontend.put_card(options.card_path);
    if (!reason.empty()) return fail(reason);
  }
  // An empty optional never equals a number, so this runs only for an explicit --save-at 0. It
  // comes after the state and the card, so both are in place when the state is saved.
  if (options.save_at == 0u) {
    const std::string reason = save_state(core, options.save_state_path);
    if (!reason.empty()) return fail(reason);
  }

  Clock::duration core_time{};
  Clock::time_point next_progress = Clock::now() + kProgressDelay;
  std::size_t next_card_event = 0;
  for (std::uint64_t frame = 1; frame <= options.frames; ++frame) {
    frontend.begin_frame(frame);
    // Applies every card event that is due, in order, before the frame runs. Events beyond the
    // last frame are never reached.
    for (; next_card_event < card_events.size() && card_events[next_card_event].frame <= frame;
         ++next_card_event) {
      const std::string& file = card_events[next_card_event].file;
      const std::string reason = file.empty() ? frontend.take_card() : frontend.put_card(file);
      if (!reason.empty()) return fail(reason);
    }
    // The clock is read right around retro_run, so screenshots, saved states and card changes do
    // not count in the benchmark.
    const Clock::time_point before = Clock::now();
    core.retro_run();
    const Clock::time_point after = Clock::now();
    core_time += after - before;

    // The test for zero must come first, since a remainder by zero is undefined. With 60, frames
    // 60, 120, 180 and so on are saved.
    if (options.screenshot_every != 0 && frame % options.screenshot_every == 0) {
      const std::string reason =
          screenshot(frontend, numbered_path(options.screenshot_path, frame));
      if (!reason.empty()) return fail(reason);
    }
    if (options.save_at == frame) {
      const std::string reason = save_state(core, options.save_state_path);
      if (!reason.empty()) return fail(reason);
    }
    if (after >= next_progress) {
      frontend.show_progress(frame, options.frames);
      next_progress = after + kProgressInterval;
    }
  }
  frontend.end_progress();

  // Every output is attempted, so one that fails does not cost the others.
  int status = 0;
  // Unlike fail, this notes the failure and goes on; one failure is enough for status 1.
  const auto attempt = [&](const std::string& reason) {
    if (reason.empty()) return;
    frontend.report(reason);
    status = 1;
  };
  if (!options.screenshot_path.empty()) attempt(screenshot(frontend, options.screenshot_path));
  // With --save-at the state has already been written, before the first frame or in the loop.
  if (!options.save_state_path.empty() && !options.save_at) {
    attempt(save_state(core, options.save_state_path));
  }
  if (!options.wav_path.empty()) {
    // The header needs a whole number, so 44099.6 becomes 44100. The range is checked before the
    // cast because converting a double that does not fit is undefined; such a rate, or one that is
    // not a number, is passed on as 0.
    const double rate = std::round(av.timing.sample_rate);
    const auto sample_rate =
        rate >= 1 && rate <= 0xFFFFFFFF ? static_cast<std::uint32_t>(rate) : std::uint32_t{0};
    attempt(write_wav(options.wav_path, frontend.samples(), sample_rate));
  }
  if (options.benchmark) print_benchmark(out, options.frames, core_time, av.timing.fps);
  return status;
}

}  // namespace quillon::run
