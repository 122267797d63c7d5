/*
 * Sets up the machine between frames: disc, card, controller words and the return to boot state.
 * Most calls forward to a device on the bus. The disc lives in the machine and the CD-ROM
 * controller gets a pointer to it, so both must be updated together.
 */
#include "machine/machine.hpp"

#include <utility>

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
  bus.memory.clear();
  // The card stays in the reader across a reset; a frame in progress is lost.
  Devices fresh;
  // Taken out before the old devices are overwritten below, which would lose the card.
  if (const std::optional<Card> kept = bus.devices.card_reader.take_card()) {
    fresh.card_reader.insert_card(*kept);
  }
  // A fresh controller has not been told of the disc, which stays inserted across a reset.
  fresh.cdrom.set_disc(disc ? &*disc : nullptr);
  bus.devices = std::move(fresh);
  frame_buffer.assign(std::size_t{kBootWidth} * kBootHeight, 0);
  audio_output.clear();
  controller_words = {kIdleControllerWord, kIdleControllerWord};
  frame_counter = 0;
  output_width = kBootWidth;
  output_height = kBootHeight;
}

void Machine::set_controller_words(std::uint32_t port0, std::uint32_t port1) {
  // Kept in both places, so replacing the devices in a reset must also idle this copy.
  controller_words = {port0, port1};
  bus.devices.controller_port.pads = {port0, port1};
}

void Machine::insert_card(const Card& inserted) {
  bus.devices.card_reader.insert_card(inserted);
}

std::optional<Card> Machine::take_card() {
  return bus.devices.card_reader.take_card();
}

const std::optional<Card>& Machine::card() const {
  return bus.devices.card_reader.card;
}

std::uint64_t Machine::frame_length() const {
  return bus.devices.video.frame_length();
}

}  // namespace quillon
