/*
 * Decodes each access byte by byte: wider reads and writes are built from narrower ones, low half
 * first, down to read8 and write8, which alone know the address ranges. Alignment is therefore not
 * required, and an error names the single byte that failed.
 */
#include "bus.hpp"

namespace quillon {

CoreResult<std::uint8_t> Bus::read8(std::uint32_t address) {
  const std::uint32_t physical = address & kPhysicalMask;
  // The RAM size is a power of two, so the mask repeats RAM through the whole range: 0x01000010
  // reads the byte at 0x10.
  if (physical < 0x08000000) return ram[physical & (kRamBytes - 1)];
  if (physical >= 0x10000000) return firmware.bios[(physical - 0x10000000) % kBiosSize];
  return CoreError{CoreError::InvalidAccess{kRead, 1, physical}};
}

CoreResult<std::uint16_t> Bus::read16(std::uint32_t address) {
  QUILLON_TRY_ASSIGN(std::uint8_t low, read8(address));
  QUILLON_TRY_ASSIGN(std::uint8_t high, read8(address + 1));
  return static_cast<std::uint16_t>(low | (high << 8));
}

CoreResult<std::uint32_t> Bus::read32(std::uint32_t address) {
  QUILLON_TRY_ASSIGN(std::uint16_t low, read16(address));
  QUILLON_TRY_ASSIGN(std::uint16_t high, read16(address + 2));
  return static_cast<std::uint32_t>(low | (high << 16));
}

CoreResult<std::uint32_t> Bus::read32_unaligned(std::uint32_t address) { return read32(address); }

CoreStatus Bus::write8(std::uint32_t address, std::uint8_t value) {
  const std::uint32_t physical = address & kPhysicalMask;
  if (physical < 0x08000000) {
    ram[physical & (kRamBytes - 1)] = value;
    return {};
  }
  return CoreError{CoreError::InvalidAccess{kWrite, 1, physical}};
}

CoreStatus Bus::write16(std::uint32_t address, std::uint16_t value) {
  // The low byte is stored before the high one is decoded, so a failure of the second leaves the
  // first written.
  QUILLON_TRY(write8(address, static_cast<std::uint8_t>(value)));
  return write8(address + 1, static_cast<std::uint8_t>(value >> 8));
}

CoreStatus Bus::write32(std::uint32_t address, std::uint32_t value) {
  QUILLON_TRY(write16(address, static_cast<std::uint16_t>(value)));
  return write16(address + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace quillon
