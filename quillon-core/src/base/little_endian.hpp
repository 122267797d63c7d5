// Little-endian loads and stores: emulated memory, sector data and register
// words are all little-endian, whatever the host is.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quillon {

// The caller must provide two readable bytes. `memcpy` lets them sit at any alignment, which a
// cast pointer would not.
inline std::uint16_t load_le16(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  } else {
    // Bytes 34 12 give 0x1234.
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  }
}

inline std::uint32_t load_le32(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  } else {
    // Each byte is widened before its shift; as a promoted `int`, a top byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
  }
}

inline void store_le16(std::uint8_t* bytes, std::uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, sizeof value);
  } else {
    // The cast keeps the low byte, so 0x1234 is stored as 34 12.
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
  }
}

inline void store_le32(std::uint8_t* bytes, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, sizeof value);
  } else {
    // Byte `i` takes bits 8i to 8i + 7, lowest first.
    for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace quillon
