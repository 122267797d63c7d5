// A whole save state as frontends and tools keep it: an 8-byte header, the
// magic "QUIL" and the format version as a little-endian word, then the body
// (machine_state.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/errors.hpp"
#include "machine/machine.hpp"
#include "state/machine_state.hpp"

namespace quillon {

inline constexpr std::uint32_t kStateFormatVersion = 1;
inline constexpr std::size_t kStateHeaderBytes = 8;
inline constexpr std::size_t kStateBytes = kStateHeaderBytes + kStateBodyBytes;

// Encodes the header and the machine straight into `state`.
void save_state(const Machine& machine, std::span<std::uint8_t, kStateBytes> state);
std::vector<std::uint8_t> save_state(const Machine& machine);

// Whether `state` begins with the header of a state this core reads.
CoreStatus check_state_header(std::span<const std::uint8_t> state);

// Checks the header, then restores the body as `restore_state_body` does:
// on failure the machine is untouched.
CoreStatus restore_state(Machine& machine, std::span<const std::uint8_t> state);

}  // namespace quillon
