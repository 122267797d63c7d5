// quillon-as on any text, and quillon-dis back: a source that assembles
// gives an image whose disassembly assembles to the same bytes, and one that
// does not gets a message for every mistake.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dis.hpp"
#include "text_assembler.hpp"

namespace {

// Images past this are not taken back through the disassembler: a .space
// of megabytes would spend the run's time on zeros.
constexpr std::size_t kRoundTripBytes = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Nothing is read from the disk: the fuzzer's text names no file that
  // exists beside "fuzz.s" in a fresh folder.
  auto assembled = as::assemble_text(text, "/nonexistent/fuzz.s");
  if (!assembled) {
    if (assembled.error().empty()) std::abort();
    for (const as::Diagnostic& diagnostic : assembled.error()) {
      if (diagnostic.message.empty() || as::format_diagnostic(diagnostic).empty()) std::abort();
    }
    return 0;
  }
  const auto& image = assembled->image;
  if (image.size() % 2 != 0 || image.size() > kRoundTripBytes) return 0;
  const std::string again = dis::disassemble_image(image, as::kDefaultBase);
  auto back = as::assemble_text(again, "/nonexistent/dis.s");
  if (!back || back->image != image) std::abort();
  return 0;
}
