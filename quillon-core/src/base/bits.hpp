// Bit-field helpers shared by the instruction decoders and the renderer.
#pragma once

#include <cstdint>

namespace quillon {

// Sign-extends the low `bits` bits of `value` to 32 bits.
template <unsigned bits>
constexpr std::uint32_t sign_extend(std::uint32_t value) {
  constexpr std::uint32_t sign = 1u << (bits - 1);
  const std::uint32_t field = value & ((sign << 1) - 1);
  return (field ^ sign) - sign;
}

}  // namespace quillon
