// quillon-make-demo OUTDIR: writes the open demo's firmware into
// OUTDIR/system/quillon, its disc as OUTDIR/quillon-demo.{bin,cue,zip} and
// its card as OUTDIR/cards/quillon-demo.card.
#include <cstdio>

#include "demo.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillon-make-demo OUTDIR\n");
    return 2;
  }
  auto demo = quillon::demo::build_demo();
  if (!demo) {
    std::fprintf(stderr, "quillon-make-demo: %s\n", demo.error().message.c_str());
    return 1;
  }
  if (auto written = quillon::demo::write_demo(*demo, argv[1]); !written) {
    std::fprintf(stderr, "quillon-make-demo: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}
