// The command line of quillon-mkdisc.
#pragma once

#include <string>

#include "mkdisc.hpp"

namespace quillon::mkdisc {

enum class Command { make, help, version, usage_error };

struct ParsedArguments {
  Command command = Command::usage_error;
  Request request;
  std::string error;  // for usage_error; empty when the whole usage is the answer
};

// Parses GNU-style arguments: options, FOLDER and OUT.cue. Everything that
// can be told from the command line alone is checked here: the output's
// name, the volume name and a symbols file that would overwrite the disc.
// getopt_long may reorder `argv`.
ParsedArguments parse_arguments(int argc, char** argv);

std::string usage_text();

// "quillon-mkdisc 0.1.0", the project's version, and a line feed.
std::string version_text();

}  // namespace quillon::mkdisc
