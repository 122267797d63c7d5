// quillon-as: assembles S+core 7 text into a raw image, for the BIOS and
// the programs written for the console.
#include <cstdio>
#include <string>

#include "as_options.hpp"
#include "as_run.hpp"
#include "command_line.hpp"

int main(int argc, char** argv) {
  using namespace quillon::as;
  const ParsedArguments parsed = parse_arguments(argc, argv);
  if (const auto answered =
          quillon::cli::answer_usage("quillon-as", parsed, usage_text(), version_text())) {
    return *answered;
  }
  if (auto made = run(parsed.request); !made) {
    for (const std::string& line : made.error())
      std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  return 0;
}
