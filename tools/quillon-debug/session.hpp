// The command debugger's session: the machine stepped one reference step at
// a time, its breakpoints and watchpoints, and the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.hpp"
#include "step_observer.hpp"
#include "symbols.hpp"

namespace quillon::debug {

// The machine under the debugger. It moves one reference step at a time
// (`Machine::single_step`), so that it can stop between any two steps and
// go on exactly as if it had never stopped; frames close where the frame
// loop closes them.
class Session {
 public:
  Session(Machine& machine, const Symbols& symbols, std::uint64_t frame_limit, std::ostream& out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  StepObserver& observer() { return observer_; }
  std::vector<std::uint32_t>& breakpoints() { return breakpoints_; }

  enum class Outcome { kStepped, kBreak, kWatch, kLimit, kFailed };

  // Runs until a breakpoint or watchpoint is hit or the frames run out.
  Outcome run_to_stop();
  // Whether the run ended at a stop, and its report.
  void report_stop(Outcome outcome);

  // One command line; false once the command asks to quit.
  bool execute(std::string_view line);

 private:
  Outcome step_once(bool check_breakpoints);
  Outcome run_until(bool (Session::*done)() const, bool check_first);
  bool frame_closed() const { return frame_closed_; }
  bool returned() const;
  bool at_breakpoint() const;

  void show_location();
  void show_registers();
  void show_disassembly(std::uint32_t address, std::uint64_t count,
                        std::optional<std::uint32_t> mark);
  void show_outcome(Outcome outcome);
  std::string label(std::uint32_t address) const;
  std::uint64_t step_number() const;

  void command_step(std::span<const std::string_view> words);
  void command_next();
  void command_break(std::span<const std::string_view> words);
  void command_watch(std::span<const std::string_view> words);
  void command_set(std::span<const std::string_view> words);
  void command_mem(std::span<const std::string_view> words);
  void command_write(std::span<const std::string_view> words);
  void command_dis(std::span<const std::string_view> words);
  void command_save(std::span<const std::string_view> words);
  void command_load(std::span<const std::string_view> words);
  void command_screenshot(std::span<const std::string_view> words);
  void error(std::string_view message);

  Machine& machine_;
  const Symbols& symbols_;
  std::ostream& out_;
  StepObserver observer_;
  std::vector<std::uint32_t> breakpoints_;
  std::uint64_t frame_limit_;
  std::uint64_t frames_run_ = 0;
  std::uint64_t steps_left_;
  bool frame_closed_ = false;
  std::optional<std::size_t> break_hit_;
  std::string failure_;
  // `next` over a call: where it returns, with which stack pointer.
  std::uint32_t return_pc_ = 0;
  std::uint32_t return_sp_ = 0;
};

// "ADDR[:LEN][:r|w|rw]" as a watchpoint; the reason on failure.
std::string parse_watch(std::string_view text, const Symbols& symbols, Watchpoint& watch);

// The bytes of a file, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path);

}  // namespace quillon::debug
