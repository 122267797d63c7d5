// quillon-mkdisc: makes a game disc from a folder of files, for software
// written for the console.
#include <cstdio>

#include "mkdisc.hpp"
#include "mkdisc_options.hpp"

int main(int argc, char** argv) {
  using namespace quillon::mkdisc;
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
        std::fprintf(stderr,
                     "quillon-mkdisc: %s\nTry 'quillon-mkdisc --help' for more information.\n",
                     parsed.error.c_str());
      }
      return 2;
    case Command::make:
      break;
  }
  if (auto made = make_disc(parsed.request); !made) {
    std::fprintf(stderr, "quillon-mkdisc: %s\n", made.error().message.c_str());
    return 1;
  }
  return 0;
}
