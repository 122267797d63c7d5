// quillon-dis: a raw image of S+core 7 code as assembler text.
#include <cstdio>
#include <string>
#include <vector>

#include "dis.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto text = quillon::dis::run(arguments);
  if (!text) {
    std::fprintf(stderr, "quillon-dis: %s\n", text.error().message.c_str());
    return 1;
  }
  std::fputs(text->c_str(), stdout);
  return 0;
}
