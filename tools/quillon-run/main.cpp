// quillon-run: a libretro frontend without a window, for running the core
// from scripts and tests.
#include <cstdio>

#include "command_line.hpp"
#include "frontend.hpp"
#include "options.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  using namespace quillon::run;
  const ParsedArguments parsed = parse_arguments(argc, argv);
  if (const auto answered =
          quillon::cli::answer_usage("quillon-run", parsed, usage_text(), version_text())) {
    return *answered;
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
