// quillon-debug: traces, breakpoints, watchpoints and a debugger for
// programs running on the machine.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "debugger.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return quillon::debug::run_debug(arguments, std::cin, std::cout, std::cerr,
                                   isatty(STDIN_FILENO) != 0);
}
