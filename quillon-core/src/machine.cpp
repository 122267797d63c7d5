#include "machine.hpp"

namespace quillon {

Machine::Machine(FirmwareSet firmware) : bus(std::move(firmware)) {}

void Machine::insert_disc(DiscImage image) {
  disc = std::move(image);
  bus.devices.cdrom.set_disc(&*disc);
}

void Machine::reset() {}

void Machine::set_controller_words(std::uint32_t port0, std::uint32_t port1) {
  controller_words = {port0, port1};
  bus.devices.controller_port.pads = {port0, port1};
}

CoreStatus Machine::run_frame() { return {}; }

}  // namespace quillon
