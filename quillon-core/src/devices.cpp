/*
 * Refuses every register access with UnknownMmio, and stepping changes no device.
 */
#include "devices.hpp"

namespace quillon {

CoreResult<std::uint32_t> mmio_read(Devices&, std::uint32_t address) {
  return CoreError{CoreError::UnknownMmio{kRead, address}};
}

// The error carries the address but not the rejected value.
CoreStatus mmio_write(Devices&, std::uint32_t address, std::uint32_t) {
  return CoreError{CoreError::UnknownMmio{kWrite, address}};
}

void step_controller_port(Devices&) {}

CoreStatus step_timers(Devices&) { return {}; }

}  // namespace quillon
