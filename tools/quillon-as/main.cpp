// quillon-as: assembles S+core 7 text into a raw image, for the BIOS and
// the programs written for the console.
#include <cstdio>
#include <string>

#include "as_options.hpp"
#include "as_run.hpp"

int main(int argc, char** argv) {
  using namespace quillon::as;
  const ParsedArguments parsed = parse_arguments(argc, argv);
  switch (parsed.command) {
    case Command::help:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case Command::version:
      std::fputs(version_text().c_str(), stdout);
      return 0;
    case Command::usage_error:
      if (parsed.error.empty()) {
        std::fputs(usage_text().c_str(), stderr);
      } else {
        std::fprintf(stderr, "quillon-as: %s\nTry 'quillon-as --help' for more information.\n",
                     parsed.error.c_str());
      }
      return 2;
    case Command::assemble:
      break;
  }
  if (auto made = run(parsed.request); !made) {
    for (const std::string& line : made.error())
      std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  return 0;
}
