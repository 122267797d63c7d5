#include "machine.hpp"

#include <algorithm>
#include <utility>

#include "timing.hpp"

namespace quillon {
namespace {

constexpr std::uint32_t kBootWidth = 320;
constexpr std::uint32_t kBootHeight = 240;

}  // namespace

Machine::Machine(FirmwareSet firmware) : bus(std::move(firmware)) {}

void Machine::insert_disc(DiscImage image) {
  disc = std::move(image);
  bus.devices.cdrom.set_disc(&*disc);
}

void Machine::reset() {
  cpu.reset();
  std::fill(bus.ram.begin(), bus.ram.end(), std::uint8_t{0});
  std::fill(bus.sram.begin(), bus.sram.end(), std::uint8_t{0});
  bus.boot_source = 1;
  // The card stays in the reader across a reset; a frame in progress is lost.
  const std::optional<Card> card = bus.devices.card_reader.take_card();
  bus.devices = Devices{};
  if (card) bus.devices.card_reader.insert_card(*card);
  bus.devices.cdrom.set_disc(disc ? &*disc : nullptr);
  frame_buffer.assign(std::size_t{kBootWidth} * kBootHeight, 0);
  audio_output.clear();
  controller_words = {kIdleControllerWord, kIdleControllerWord};
  frame_counter = 0;
  output_width = kBootWidth;
  output_height = kBootHeight;
}

void Machine::set_controller_words(std::uint32_t port0, std::uint32_t port1) {
  controller_words = {port0, port1};
  bus.devices.controller_port.pads = {port0, port1};
}

CoreStatus Machine::run_frame() {
  Devices& devices = bus.devices;
  VideoController& video = devices.video;

  // A position at or past the frame end can only come from a restored state
  // or a mode write between frames; the beam wraps it the same way on its
  // next step, so the budget is counted from the wrapped position.
  const std::uint64_t frame_length = video.frame_length();
  const std::uint64_t position = video.position % frame_length;
  const std::uint64_t budget = (frame_length - position + kTicksPerStep - 1) / kTicksPerStep;

  // Interrupt entries take no time and move no device, so they do not use up
  // the budget: the frame always ends at the beam's frame end.
  std::uint64_t executed = 0;
  while (executed < budget) {
    CdromController& cdrom = devices.cdrom;
    cdrom.last_pc = cpu.pc;
    cdrom.last_r3 = cpu.r[3];

    QUILLON_TRY_ASSIGN(const bool instruction_executed, cpu.step(bus));
    if (instruction_executed) {
      ++executed;
      cpu.cycles += kTicksPerStep;
      devices.card_reader.tick();
      devices.sound.clock_step(devices.interrupt_requests);
      QUILLON_TRY(cdrom.step());
      video.step(devices.interrupt_requests);
      step_controller_port(devices);
      QUILLON_TRY(step_timers(devices));
      QUILLON_TRY(devices.sound.fetch_step(bus));
    }
    if (cdrom.request) {
      QUILLON_TRY(cdrom.transfer(bus, disc ? &*disc : nullptr, devices.interrupt_requests));
    }
    collect_interrupts(devices, cpu.pending);
  }

  QUILLON_TRY(video.render(bus, frame_buffer));
  // Closing the frame: its samples become the output, the picture's size is
  // recorded and the frame is counted.
  std::vector<std::int16_t>& samples = devices.sound.frame_samples;
  std::swap(audio_output, samples);
  samples.clear();
  const VideoGeometry geometry = video.geometry();
  output_width = geometry.width;
  output_height = geometry.height;
  ++frame_counter;
  return {};
}

}  // namespace quillon
