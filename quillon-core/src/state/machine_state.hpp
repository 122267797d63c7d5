// The save-state body of a whole Machine: the identity prefix (disc and
// firmware fingerprints, frame geometry), then every saved field of the frame,
// the CPU, the memories and the devices in one fixed order. The libretro
// binding adds the header in front of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/errors.hpp"
#include "machine/machine.hpp"

namespace quillon {

// The body's size, which `state_body_size` counts from the fields.
inline constexpr std::size_t kStateBodyBytes = 18'375'530;
// The frame pixels are always stored at the largest geometry, 640 x 480.
inline constexpr std::size_t kStateFramePixels = 640 * 480;

// The bytes the machine's saved fields take, counted from their shapes; the
// same for every machine.
std::size_t state_body_size(const Machine& machine);

// Encodes the machine straight into `body`. Saving never changes the
// machine.
void save_state_body(const Machine& machine, std::span<std::uint8_t, kStateBodyBytes> body);
// The same body in a buffer of its own, exactly kStateBodyBytes long.
std::vector<std::uint8_t> save_state_body(const Machine& machine);

// Checks the identity and geometry of `body`, then every stored value, and
// only when all of them pass copies the state into the machine, each block
// once. On failure the machine is untouched. Bytes after the last field are
// ignored.
CoreStatus restore_state_body(Machine& machine, std::span<const std::uint8_t> body);

}  // namespace quillon
