#include "bus/scheduler.hpp"

#include <stdexcept>

namespace quillon {

void Scheduler::catch_up(Bus& bus, std::uint64_t completed) {
  Devices& devices = bus.devices;
  // Short of the horizon no device can fail, and the sound unit only holds
  // samples back from memory where reading them cannot fail; a device that
  // does broke the promise of its horizon.
  if (!devices.advance(completed - synced_)) {
    throw std::logic_error("a device failed short of its horizon");
  }
  if (devices.sound.dma_pending() && !devices.sound.fetch(bus.port())) {
    throw std::logic_error("samples held back failed to read");
  }
  synced_ = completed;
}

}  // namespace quillon
