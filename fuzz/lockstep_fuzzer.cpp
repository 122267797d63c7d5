// Bursts against the per-step reference loop on arbitrary BIOS code: the
// input is the start of the BIOS ROM, as for the machine target, and two
// machines run it, one in bursts from decoded code and one step at a time.
// Both must end with the same outcome and the same machine, byte for byte; a
// difference is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/state_archive.hpp"
#include "inputs.hpp"

using namespace quillon;

namespace {

// The reference loop is several times slower than bursts, so both runs are
// shorter than the machine target's.
constexpr std::uint64_t kSteps = 20'000;

struct Rigs {
  fuzz::BiosRig bursts;
  fuzz::BiosRig reference;

  Rigs() { reference.machine().lockstep = true; }
};

std::vector<std::uint8_t> device_state(const Devices& devices) {
  StateWriter writer(0);
  SaveArchive archive(writer);
  Devices::transfer_state(archive, devices);
  return writer.finish();
}

std::string outcome(const CoreStatus& status) {
  return status ? "ok" : status.error().message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz::is_bios_input(data, size)) return 0;
  static Rigs rigs;
  rigs.bursts.load(data, size);
  rigs.reference.load(data, size);
  const std::string fast = outcome(fuzz::run_within_a_second(rigs.bursts.machine(), kSteps));
  const std::string reference =
      outcome(fuzz::run_within_a_second(rigs.reference.machine(), kSteps));
  if (fast != reference) {
    std::fprintf(stderr, "bursts: %s\nreference: %s\n", fast.c_str(), reference.c_str());
    std::abort();
  }
  // Everything a state holds but the frame, which neither run rendered:
  // the CPU, the memories and every device, and the samples besides.
  const Machine& a = rigs.bursts.machine();
  const Machine& b = rigs.reference.machine();
  const bool same_cpu = a.cpu.registers() == b.cpu.registers() && a.cpu.pc == b.cpu.pc &&
                        a.cpu.current_pc == b.cpu.current_pc && a.cpu.cycles == b.cpu.cycles;
  const bool same_memory = a.bus.memory.ram == b.bus.memory.ram &&
                           a.bus.memory.sram == b.bus.memory.sram &&
                           a.bus.memory.boot_source == b.bus.memory.boot_source;
  const bool same_devices = device_state(a.bus.devices) == device_state(b.bus.devices) &&
                            a.bus.devices.sound.frame_samples == b.bus.devices.sound.frame_samples;
  if (!same_cpu || !same_memory || !same_devices) {
    std::fprintf(stderr, "bursts and the reference differ:%s%s%s\n", same_cpu ? "" : " cpu",
                 same_memory ? "" : " memory", same_devices ? "" : " devices");
    std::abort();
  }
  return 0;
}
