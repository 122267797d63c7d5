#include "bus/scheduler.hpp"

#include <stdexcept>

namespace quillon {

void Scheduler::catch_up(Devices& devices, std::uint64_t completed) {
  // Short of the horizon no device can fail; one that does broke the promise
  // of its horizon.
  if (!devices.advance(completed - synced_)) {
    throw std::logic_error("a device failed short of its horizon");
  }
  synced_ = completed;
}

}  // namespace quillon
