// The save-state body of a whole Machine: the identity prefix (disc and
// firmware fingerprints, frame geometry), then every saved field of the frame,
// the CPU, the memories and the devices in one fixed order. The libretro
// binding adds the header in front of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "errors.hpp"
#include "machine.hpp"

namespace quillon {

inline constexpr std::size_t kStateBodyBytes = 18'375'530;
// The frame pixels are always stored at the largest geometry, 640 x 480.
inline constexpr std::size_t kStateFramePixels = 640 * 480;

// Encodes the machine; the result is exactly kStateBodyBytes long. Saving
// never changes the machine.
std::vector<std::uint8_t> save_state_body(const Machine& machine);

// Checks the identity and geometry of `body` and decodes it into copies of
// the machine's parts, which replace the live ones only when everything
// decoded. On failure the machine is untouched. Bytes after the last field are
// ignored.
CoreStatus restore_state_body(Machine& machine, std::span<const std::uint8_t> body);

}  // namespace quillon
