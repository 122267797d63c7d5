// quillon-mkdisc: makes a game disc from a folder of files, for software
// written for the console.
#include <cstdio>

#include "command_line.hpp"
#include "mkdisc.hpp"
#include "mkdisc_options.hpp"

int main(int argc, char** argv) {
  using namespace quillon::mkdisc;
  const ParsedArguments parsed = parse_arguments(argc, argv);
  if (const auto answered =
          quillon::cli::answer_usage("quillon-mkdisc", parsed, usage_text(), version_text())) {
    return *answered;
  }
  if (auto made = make_disc(parsed.request); !made) {
    std::fprintf(stderr, "quillon-mkdisc: %s\n", made.error().message.c_str());
    return 1;
  }
  return 0;
}
