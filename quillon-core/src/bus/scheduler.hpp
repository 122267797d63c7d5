// Where the devices stand against the CPU while it runs a burst. The CPU
// runs ahead of the devices up to their horizon, the first step in which
// some device may do more than count; before an access through the memory
// port, or a store into memory a device has yet to read, it has the devices
// brought to the step it has reached, and at the end of the burst they catch
// up with all of it.
#pragma once

#include <cstdint>

#include "bus/bus.hpp"

namespace quillon {

class Scheduler {
 public:
  // The most steps the next burst may run; at least 1.
  std::uint64_t horizon(const Devices& devices) const { return devices.steps_until_event(); }

  // The CPU has completed `completed` instructions of the burst: the
  // devices advance to that step, and the sound unit reads the samples that
  // fell due on the way, as it would have at each of their steps.
  void bring_to(Bus& bus, std::uint64_t completed) {
    if (completed != synced_) catch_up(bus, completed);
  }

  // The burst ended after `completed` instructions; the next starts afresh.
  void end_burst(Bus& bus, std::uint64_t completed) {
    bring_to(bus, completed);
    synced_ = 0;
  }

 private:
  // Kept out of line, away from the CPU's instruction loop.
  [[gnu::noinline]] void catch_up(Bus& bus, std::uint64_t completed);

  std::uint64_t synced_ = 0;
};

}  // namespace quillon
