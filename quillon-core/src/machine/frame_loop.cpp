// The frame loop: a frame's budget of steps, run one at a time (the
// reference) or in bursts (the same steps, faster), then the picture.
#include <algorithm>
#include <utility>

#include "base/timing.hpp"
#include "bus/scheduler.hpp"
#include "machine/machine.hpp"

namespace quillon {

CoreStatus Machine::advance_devices() {
  Devices& devices = bus.devices;
  cpu.cycles += kTicksPerStep;
  QUILLON_TRY(devices.advance(1));
  if (!devices.sound.dma_pending()) return {};
  return devices.sound.fetch(bus.port());
}

CoreStatus Machine::end_step() {
  Devices& devices = bus.devices;
  if (devices.cdrom.dma_pending()) {
    QUILLON_TRY(devices.cdrom.transfer(bus.port(), disc ? &*disc : nullptr, devices.latch));
  }
  devices.latch.collect_into(cpu.pending);
  return {};
}

CoreResult<bool> Machine::single_step() {
  CdromController& cdrom = bus.devices.cdrom;
  cdrom.last_pc = cpu.pc;
  cdrom.last_r3 = cpu.r[3];
  QUILLON_TRY_ASSIGN(const bool executed,
                     observer != nullptr ? cpu.step(bus, *observer) : cpu.step(bus));
  if (executed) QUILLON_TRY(advance_devices());
  QUILLON_TRY(end_step());
  return executed;
}

// The reference: every step on its own, each device advanced after every
// instruction.
CoreStatus Machine::run_lockstep(std::uint64_t budget) {
  std::uint64_t executed = 0;
  while (executed < budget) {
    QUILLON_TRY_ASSIGN(const bool instruction_executed, single_step());
    if (instruction_executed) ++executed;
  }
  return {};
}

// The same steps, computed faster. Between device events the devices only
// count, so the CPU runs a burst of instructions up to the next event and
// the devices catch up with all but the burst's last instruction in one go;
// that last step then runs exactly as in the reference. An access through
// the memory port brings the devices up to date before it, and a register
// write ends the burst, since it may move the next event or raise an
// interrupt request. Between the steps of a burst nothing is left for the
// end of a step to do: no sector transfer is requested and no interrupt
// request is latched.
CoreStatus Machine::run_bursts(std::uint64_t budget) {
  Devices& devices = bus.devices;
  std::uint64_t executed = 0;
  Scheduler scheduler;
  Burst burst;
  while (executed < budget) {
    const std::uint64_t horizon = std::min(budget - executed, scheduler.horizon(devices));
    const CoreStatus status = observer != nullptr
                                  ? cpu.run(bus, scheduler, horizon, burst, *observer)
                                  : cpu.run(bus, scheduler, horizon, burst);
    // A failed instruction leaves its step undone; every step before it is
    // complete.
    scheduler.end_burst(bus, status ? burst.executed - 1 : burst.executed);
    devices.cdrom.last_pc = cpu.current_pc;
    devices.cdrom.last_r3 = burst.last_r3;
    if (!status) {
      cpu.cycles += kTicksPerStep * burst.executed;
      return status;
    }
    cpu.cycles += kTicksPerStep * (burst.executed - 1);
    executed += burst.executed;
    QUILLON_TRY(advance_devices());
    QUILLON_TRY(end_step());
  }
  return {};
}

std::uint64_t Machine::frame_budget() const {
  // A position at or past the frame end can only come from a restored state
  // or a mode write between frames; the beam wraps it the same way on its
  // next step, so the budget is counted from the wrapped position.
  const VideoController& video = bus.devices.video;
  const std::uint64_t frame_length = video.frame_length();
  const std::uint64_t position = video.position % frame_length;
  return (frame_length - position + kTicksPerStep - 1) / kTicksPerStep;
}

CoreStatus Machine::run_frame() {
  // Interrupt entries take no time and move no device, so they do not use up
  // the budget: the frame always ends at the beam's frame end.
  QUILLON_TRY(run_steps(frame_budget()));
  return close_frame();
}

CoreStatus Machine::close_frame() {
  VideoController& video = bus.devices.video;
  QUILLON_TRY(video.render(bus.port(), frame_buffer));
  // Closing the frame: its samples become the output, the picture's size is
  // recorded and the frame is counted.
  std::vector<std::int16_t>& samples = bus.devices.sound.frame_samples;
  std::swap(audio_output, samples);
  samples.clear();
  const VideoGeometry geometry = video.geometry();
  output_width = geometry.width;
  output_height = geometry.height;
  ++frame_counter;
  return {};
}

CoreStatus Machine::run_steps(std::uint64_t steps) {
  return lockstep ? run_lockstep(steps) : run_bursts(steps);
}

}  // namespace quillon
