#include "state/machine_state.hpp"

#include <stdexcept>
#include <utility>

#include "base/state_archive.hpp"

namespace quillon {
namespace {

static_assert(kStateFramePixels ==
              std::size_t{StateGeometry::kLargestWidth} * StateGeometry::kLargestHeight);

StateIdentity identity_of(const Machine& machine) {
  return StateIdentity{machine.disc ? machine.disc->content_hash() : 0,
                       machine.bus.memory.firmware.fingerprint};
}

template <typename A, typename Self>
void transfer_cpu(A& a, Self& cpu) {
  for (auto& reg : cpu.r)
    a.u32(reg);
  for (auto& reg : cpu.cr)
    a.u32(reg);
  for (auto& reg : cpu.sr)
    a.u32(reg);
  a.u32(cpu.ceh);
  a.u32(cpu.cel);
  a.u32(cpu.pc);
  a.u32(cpu.current_pc);
  a.u64(cpu.cycles);
  a.u64(cpu.pending);
}

// The whole body: what the state was made for and the picture's size, then
// the frame, the CPU, the memories and the devices. While loading, the frame
// buffer takes the restored geometry's length before its pixels.
template <typename A, typename Self>
void transfer_machine(A& a, Self& machine) {
  a.identity(identity_of(machine));
  StateGeometry geometry{machine.output_width, machine.output_height};
  a.geometry(geometry);
  if constexpr (A::kAssigns) {
    machine.output_width = geometry.width;
    machine.output_height = geometry.height;
    machine.frame_buffer.resize(std::size_t{geometry.width} * geometry.height);
  }
  a.u64(machine.frame_counter);
  a.words(machine.frame_buffer, kStateFramePixels);
  for (auto& word : machine.controller_words)
    transfer_controller_word(a, word);
  transfer_cpu(a, machine.cpu);
  Memory::transfer_state(a, machine.bus.memory);
  Devices::transfer_state(a, machine.bus.devices);
}

}  // namespace

std::size_t state_body_size(const Machine& machine) {
  CountArchive count;
  transfer_machine(count, machine);
  return count.bytes_counted();
}

void save_state_body(const Machine& machine, std::span<std::uint8_t, kStateBodyBytes> body) {
  StateWriter writer(body);
  SaveArchive archive(writer);
  transfer_machine(archive, machine);
  if (writer.size() != kStateBodyBytes) {
    throw std::logic_error("the state's fields do not fill its body");
  }
}

std::vector<std::uint8_t> save_state_body(const Machine& machine) {
  std::vector<std::uint8_t> body(kStateBodyBytes);
  save_state_body(machine, std::span<std::uint8_t, kStateBodyBytes>(body.data(), body.size()));
  return body;
}

CoreStatus restore_state_body(Machine& machine, std::span<const std::uint8_t> body) {
  StateReader reader(body);
  CheckArchive check(reader);
  transfer_machine(check, std::as_const(machine));
  QUILLON_TRY(check.status());

  // Nothing can fail from here on.
  StateReader fields(body);
  LoadArchive load(fields);
  transfer_machine(load, machine);
  // Samples of the frame before the restore are never delivered.
  machine.audio_output.clear();
  return {};
}

}  // namespace quillon
