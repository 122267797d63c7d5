// quillon-run: a libretro frontend without a window, for running the core
// from scripts and tests.
#include <cstdio>

#include "frontend.hpp"
#include "options.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  using namespace quillon::run;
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
        std::fprintf(stderr, "quillon-run: %s\nTry 'quillon-run --help' for more information.\n",
                     parsed.error.c_str());
      }
      return 2;
    case Command::run:
      break;
  }

  set_core_environment(parsed.options);
  CoreLibrary library;
  const std::string reason = library.open(parsed.options.core_path);
  if (!reason.empty()) {
    std::fprintf(stderr, "quillon-run: %s\n", reason.c_str());
    return 1;
  }
  return run_session(library.api(), parsed.options, stdout, stderr);
}
