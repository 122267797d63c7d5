#include "bus/scheduler.hpp"

#include <stdexcept>

namespace quillon {

void Scheduler::catch_up(Bus& bus, std::uint64_t completed) {
  Devices& devices = bus.devices;
  // Short of the horizon no device can fail; a device that does broke the
  // promise of its horizon. The sound unit holds samples back only from
  // memory where reading them cannot fail, but a restored state may queue
  // samples anywhere: their failure ends the burst's frame.
  if (!devices.advance(completed - synced_)) {
    throw std::logic_error("a device failed short of its horizon");
  }
  if (devices.sound.dma_pending()) {
    CoreStatus fetched = devices.sound.fetch(bus.port());
    if (!fetched && !held_back_failure_) held_back_failure_ = std::move(fetched.error());
  }
  synced_ = completed;
}

}  // namespace quillon
