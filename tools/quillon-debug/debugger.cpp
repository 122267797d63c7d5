/*
 * Takes one run of the debugger from its arguments to an exit status. Symbols, breakpoints and
 * watchpoints are resolved before the machine is loaded, because addresses may be symbol names and
 * a bad one should end the run early. After an optional state restore and the opening of the trace
 * file, control splits: with nothing to stop at and no command debugger, run_frames drives whole
 * frames, otherwise a Session drives single steps. From the point where the trace file is open,
 * returns pass through finish_trace, so that a failed trace write changes the status.
 */
#include "debugger.hpp"

#include <fstream>
#include <memory>

#include "base/timing.hpp"
#include "debug_options.hpp"
#include "machine_loader.hpp"
#include "session.hpp"
#include "state/state_file.hpp"

namespace quillon::debug {

namespace {

// The run without a debugger, breakpoints or watchpoints: whole frames,
// in bursts unless --lockstep, with the trace's observer only in the frames
// it has lines for.
int run_frames(Machine& machine, StepObserver* tracer, std::uint64_t frames, std::ostream& out,
               std::ostream& err) {
  for (std::uint64_t frame = 0; frame < frames; ++frame) {
    // The step number at which this frame begins. Together with the frame's budget it gives the
    // range the tracer is asked about, so a frame outside the trace window runs with no observer
    // attached.
    const std::uint64_t first = machine.cpu.cycles / kTicksPerStep;
    const bool traced = tracer != nullptr && tracer->traces_any(first, machine.frame_budget());
    machine.observer = traced ? tracer : nullptr;
    const CoreStatus status = machine.run_frame();
    // Detached before the status is looked at, so the failure return also leaves the machine
    // without a pointer to the caller's tracer.
    machine.observer = nullptr;
    if (!status) {
      err << "quillon-debug: machine error in frame " << machine.frame_counter << ": "
          << status.error().message() << '\n';
      return kExitFailure;
    }
  }
  out << "ran " << frames << " frames to step " << machine.cpu.cycles / kTicksPerStep << " pc "
      << hex32(machine.cpu.pc).substr(2) << '\n';
  return kExitOk;
}

}  // namespace

int run_debug(std::span<const std::string> arguments, std::istream& in, std::ostream& out,
              std::ostream& err, bool prompt) {
  const ParsedArguments parsed = parse_arguments(arguments);
  switch (parsed.command) {
    case Command::kHelp:
      out << usage_text();
      return kExitOk;
    case Command::kVersion:
      out << "quillon-debug " << QUILLON_VERSION << '\n';
      return kExitOk;
    case Command::kUsageError:
      err << "quillon-debug: " << parsed.error << "\n(try --help)\n";
      return kExitUsage;
    case Command::kRun:
      break;
  }
  const DebugOptions& options = parsed.options;

  Symbols symbols;
  if (!options.symbols_path.empty()) {
    const std::optional<std::vector<std::uint8_t>> text = read_file(options.symbols_path);
    if (!text) {
      err << "quillon-debug: cannot read '" << options.symbols_path << "'\n";
      return kExitFailure;
    }
    // An empty string from parse means success; other text is the reason it failed.
    const std::string problem =
        symbols.parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!problem.empty()) {
      err << "quillon-debug: " << options.symbols_path << ": " << problem << '\n';
      return kExitFailure;
    }
  }
  std::vector<std::uint32_t> breakpoints;
  for (const std::string& text : options.breaks) {
    // An address that cannot be resolved is a usage error (2), while an unreadable symbols file
    // above is a failure (1).
    const std::optional<std::uint32_t> address = parse_address(text, symbols);
    if (!address) {
      err << "quillon-debug: --break '" << text << "' is neither a number nor a symbol\n";
      return kExitUsage;
    }
    breakpoints.push_back(*address);
  }
  std::vector<Watchpoint> watchpoints;
  for (const std::string& text : options.watches) {
    Watchpoint watch;
    if (const std::string problem = parse_watch(text, symbols, watch); !problem.empty()) {
      err << "quillon-debug: --watch '" << text << "': " << problem << '\n';
      return kExitUsage;
    }
    watchpoints.push_back(watch);
  }

  auto loaded = load_machine(options.system_dir, options.content_path);
  if (!loaded) {
    err << "quillon-debug: " << loaded.error().message << '\n';
    return kExitFailure;
  }
  // The machine is reached through `loaded`, which has to stay in scope as long as the tracer or
  // session that refers to it.
  Machine& machine = **loaded;
  machine.lockstep = options.lockstep;
  // Restoring comes before a Session is built, since its constructor reads the frame budget from
  // the machine as it then stands.
  if (!options.load_state_path.empty()) {
    const std::optional<std::vector<std::uint8_t>> state = read_file(options.load_state_path);
    if (!state) {
      err << "quillon-debug: cannot read '" << options.load_state_path << "'\n";
      return kExitFailure;
    }
    if (const CoreStatus restored = restore_state(machine, *state); !restored) {
      err << "quillon-debug: " << options.load_state_path << ": " << restored.error().message()
          << '\n';
      return kExitFailure;
    }
  }

  std::ofstream trace;
  if (!options.trace_path.empty()) {
    // Opening truncates an existing file, so this waits until the machine and state have loaded: a
    // run that fails earlier keeps the old trace.
    trace.open(options.trace_path);
    if (!trace) {
      err << "quillon-debug: cannot write '" << options.trace_path << "'\n";
      return kExitFailure;
    }
  }
  // Buffered lines may reach the disk only at close, so the stream is tested after it. A failed
  // write overrides the run's own status: a breakpoint stop (3) becomes 1. Without a trace the
  // status passes through.
  const auto finish_trace = [&](int status) {
    if (!trace.is_open()) return status;
    trace.close();
    if (trace) return status;
    err << "quillon-debug: cannot write '" << options.trace_path << "'\n";
    return kExitFailure;
  };

  if (!options.debug && breakpoints.empty() && watchpoints.empty()) {
    StepObserver tracer(machine);
    if (trace.is_open()) tracer.trace_to(trace, options.trace_from, options.trace_steps);
    return finish_trace(
        run_frames(machine, trace.is_open() ? &tracer : nullptr, options.frames, out, err));
  }

  Session session(machine, symbols, options.frames, out);
  if (trace.is_open()) session.observer().trace_to(trace, options.trace_from, options.trace_steps);
  // The local vectors are moved from here on, so the test below asks the session's own lists.
  session.breakpoints() = std::move(breakpoints);
  session.observer().watchpoints = std::move(watchpoints);
  // Given breakpoints or watchpoints, the machine first runs to the first hit;
  // the debugger then takes over there, or the program ends.
  const bool stops_given =
      !session.breakpoints().empty() || !session.observer().watchpoints.empty();
  if (options.debug && stops_given) session.report_stop(session.run_to_stop());
  // Reached without --debug only when a breakpoint or watchpoint was given, as the branch above
  // took the other case.
  if (!options.debug) {
    const Session::Outcome outcome = session.run_to_stop();
    session.report_stop(outcome);
    switch (outcome) {
      case Session::Outcome::kBreak:
      case Session::Outcome::kWatch:
        return finish_trace(kExitStopped);
      case Session::Outcome::kFailed:
        return finish_trace(kExitFailure);
      // The frame limit ends here: every requested frame ran without a hit, which counts as
      // success.
      default:
        return finish_trace(kExitOk);
    }
  }
  std::string line;
  // End of input and `quit` both leave the loop. Errors inside commands are printed by the session
  // and do not change the exit status.
  for (;;) {
    // The prompt has no newline, so it is flushed explicitly to show before the read blocks.
    if (prompt) out << "(quillon) " << std::flush;
    if (!std::getline(in, line)) break;
    if (!session.execute(line)) break;
  }
  return finish_trace(kExitOk);
}

}  // namespace quillon::debug
