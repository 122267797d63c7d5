// Where the devices stand against the CPU while it runs a burst. The CPU
// runs ahead of the devices up to their horizon, the first step in which
// some device may do more than count; before an access through the memory
// port it has the devices brought to the step it has reached, and at the
// end of the burst they catch up with all of it.
#pragma once

#include <cstdint>

#include "bus/devices.hpp"

namespace quillon {

class Scheduler {
 public:
  // The most steps the next burst may run; at least 1.
  std::uint64_t horizon(const Devices& devices) const { return devices.steps_until_event(); }

  // The CPU has completed `completed` instructions of the burst.
  void bring_to(Devices& devices, std::uint64_t completed) {
    if (completed != synced_) catch_up(devices, completed);
  }

  // The burst ended after `completed` instructions; the next starts afresh.
  void end_burst(Devices& devices, std::uint64_t completed) {
    bring_to(devices, completed);
    synced_ = 0;
  }

 private:
  // Kept out of line, away from the CPU's instruction loop.
  [[gnu::noinline]] void catch_up(Devices& devices, std::uint64_t completed);

  std::uint64_t synced_ = 0;
};

}  // namespace quillon
