// Whole-machine runs of arbitrary BIOS code: the input is the start of the
// BIOS ROM, with the demo's internal ROM and disc beside it, and the machine
// runs a bounded number of steps and renders what they left. An error the
// machine returns is the machine doing its job; a crash, a sanitizer report
// or a run that takes more than a second is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "inputs.hpp"

using namespace quillon;

namespace {

// One machine serves every input: the firmware set allows its BIOS bytes to
// be replaced in place, and a reset then starts the machine exactly as a new
// one with that BIOS would, without building 17 MiB of memories each time.
struct Rig {
  std::unique_ptr<Machine> machine = fuzz::demo_machine(0);
  // How many bytes at the BIOS's start the last input wrote; at first the
  // demo's BIOS fills it all.
  std::size_t written = machine->bus.memory.firmware.bios.size();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMachineMaxInput) return 0;
  // The rest of the BIOS is zero, so the firmware loader refuses the image as
  // blank exactly when the input is all zero; such a BIOS never reaches a
  // machine.
  if (std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; })) return 0;
  static Rig rig;
  std::vector<std::uint8_t>& bios = rig.machine->bus.memory.firmware.bios;
  std::fill_n(bios.begin(), rig.written, std::uint8_t{0});
  std::copy_n(data, size, bios.begin());
  rig.written = size;
  rig.machine->reset();
  (void)fuzz::run_within_a_second(*rig.machine, fuzz::kMachineSteps);
  return 0;
}
