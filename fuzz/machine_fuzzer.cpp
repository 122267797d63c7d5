// Whole-machine runs of arbitrary BIOS code: the input is the start of the
// BIOS ROM, with the demo's internal ROM and disc beside it, and the machine
// runs a bounded number of steps and renders what they left. An error the
// machine returns is the machine doing its job; a crash, a sanitizer report
// or a run that takes more than a second is a finding.
#include <cstddef>
#include <cstdint>

#include "inputs.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz::is_bios_input(data, size)) return 0;
  static fuzz::BiosRig rig;
  rig.load(data, size);
  (void)fuzz::run_within_a_second(rig.machine(), fuzz::kMachineSteps);
  return 0;
}
