// Bursts against the per-step reference loop on arbitrary BIOS code: the
// input is the start of the BIOS ROM, as for the machine target, and two
// machines run it, one in bursts from decoded code and one step at a time.
// Both must end with the same outcome and the same machine, byte for byte; a
// difference is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/state_archive.hpp"
#include "inputs.hpp"

using namespace quillon;

namespace {

// The reference loop is several times slower than bursts, so both runs are
// shorter than the machine target's.
constexpr std::uint64_t kSteps = 20'000;

struct Machines {
  std::unique_ptr<Machine> bursts = fuzz::demo_machine(0);
  std::unique_ptr<Machine> reference = fuzz::demo_machine(0);
  std::size_t written = bursts->bus.memory.firmware.bios.size();

  Machines() { reference->lockstep = true; }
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
  if (size > fuzz::kMachineMaxInput) return 0;
  // An all-zero BIOS never reaches a machine: the firmware loader refuses it.
  if (std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; })) return 0;
  static Machines machines;
  for (Machine* machine : {machines.bursts.get(), machines.reference.get()}) {
    std::vector<std::uint8_t>& bios = machine->bus.memory.firmware.bios;
    std::fill_n(bios.begin(), machines.written, std::uint8_t{0});
    std::copy_n(data, size, bios.begin());
    machine->reset();
  }
  machines.written = size;
  const std::string fast = outcome(fuzz::run_within_a_second(*machines.bursts, kSteps));
  const std::string reference = outcome(fuzz::run_within_a_second(*machines.reference, kSteps));
  if (fast != reference) {
    std::fprintf(stderr, "bursts: %s\nreference: %s\n", fast.c_str(), reference.c_str());
    std::abort();
  }
  // Everything a state holds but the frame, which neither run rendered:
  // the CPU, the memories and every device, and the samples besides.
  const Machine& a = *machines.bursts;
  const Machine& b = *machines.reference;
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
