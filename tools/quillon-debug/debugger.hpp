// quillon-debug's work: loads the machine, then runs it, tracing, stopping
// at breakpoints and watchpoints, or under the command debugger.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>

namespace quillon::debug {

// The whole program: parses `arguments` (those after the program name),
// reads commands from `in` with --debug, reports to `out` and `err`, and
// returns the exit status. `prompt` shows a prompt before each command.
int run_debug(std::span<const std::string> arguments, std::istream& in, std::ostream& out,
              std::ostream& err, bool prompt);

}  // namespace quillon::debug
