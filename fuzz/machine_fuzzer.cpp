// Whole-machine runs of arbitrary BIOS code: the input is the start of the
// BIOS ROM, with the demo's internal ROM and disc beside it, and the machine
// runs a few frames. A frame that ends in an error is the machine doing its
// job; a crash, a sanitizer report or a frame that takes more than a second
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "inputs.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMachineMaxInput) return 0;
  auto firmware =
      FirmwareSet::from_images(fuzz::the_demo().internal_rom, fuzz::bios_from_input({data, size}));
  // A blank BIOS never reaches a machine.
  if (!firmware) return 0;
  auto machine = std::make_unique<Machine>(std::move(firmware).value());
  // The disc is small: validating it for every input costs little.
  auto disc = DiscImage::from_bytes(fuzz::the_demo().disc.image);
  if (!disc) std::abort();
  machine->insert_disc(std::move(disc).value());
  for (int frame = 0; frame < fuzz::kMachineFrames; ++frame) {
    (void)fuzz::run_frame_within_a_second(*machine);
  }
  return 0;
}
