/*
 * Carries out reads and writes that fall outside the RAM path, by physical address. Each one tests
 * alignment first, then sends device-window addresses to `window_` as whole words, and otherwise
 * uses the host pointers from `direct()`. An address that neither answers becomes an
 * `InvalidAccess` error. Writes that land in memory are also reported to `code_words`, so that the
 * CPU drops instructions it decoded from that word.
 */
#include "memory/memory_port.hpp"

namespace quillon {
namespace {

CoreError invalid_access(const char* access, std::uint8_t size, std::uint32_t physical) {
  return CoreError{CoreError::InvalidAccess{access, size, physical}};
}

}  // namespace

// Devices answer whole words only, so the byte is cut out of its word, little-endian: for
// 0x08010006 the word at 0x08010004 is read and shifted right by 16.
CoreResult<std::uint8_t> MemoryPort::read_mmio_byte(std::uint32_t physical) {
  QUILLON_TRY_ASSIGN(const std::uint32_t word, window_.read_word(physical & ~3u));
  return static_cast<std::uint8_t>(word >> (8 * (physical & 3)));
}

CoreResult<std::uint8_t> MemoryPort::read8_outside_ram(std::uint32_t physical) {
  if (in_mmio_window(physical)) return read_mmio_byte(physical);
  if (const std::uint8_t* byte = direct().readable(physical)) return *byte;
  return invalid_access(kRead, 1, physical);
}

// Regions start and end on 16 KiB boundaries, so an aligned halfword or
// word that is not mapped fails on its first byte, with a size of 1.
CoreResult<std::uint16_t> MemoryPort::read16_outside_ram(std::uint32_t physical) {
  if ((physical & 1) != 0) return invalid_access(kRead, 2, physical);
  if (in_mmio_window(physical)) {
    // Both bytes lie in one word because the address is even, yet each call reads that word again,
    // so the device sees two reads.
    QUILLON_TRY_ASSIGN(const std::uint8_t low, read_mmio_byte(physical));
    QUILLON_TRY_ASSIGN(const std::uint8_t high, read_mmio_byte(physical + 1));
    return static_cast<std::uint16_t>(low | (high << 8));
  }
  if (const std::uint8_t* bytes = direct().readable(physical)) return load_le16(bytes);
  return invalid_access(kRead, 1, physical);
}

CoreResult<std::uint32_t> MemoryPort::read32_outside_ram(std::uint32_t physical) {
  if ((physical & 3) != 0) return invalid_access(kRead, 4, physical);
  if (in_mmio_window(physical)) return window_.read_word(physical);
  if (const std::uint8_t* bytes = direct().readable(physical)) return load_le32(bytes);
  return invalid_access(kRead, 1, physical);
}

// Going byte by byte lets the value straddle two words or regions; the first byte that fails ends
// the read with its error.
CoreResult<std::uint32_t> MemoryPort::read32_unaligned(std::uint32_t address) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    QUILLON_TRY_ASSIGN(const std::uint8_t byte, read8(address + i));
    value |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  return value;
}

CoreStatus MemoryPort::write8_outside_ram(std::uint32_t physical, std::uint8_t value) {
  if (in_mmio_window(physical)) return write_mmio_field(physical, value, 0xFF);
  if (std::uint8_t* byte = direct().writable(physical)) {
    *byte = value;
    // Must follow every store here, or the CPU could run a stale decoded instruction. An aligned
    // store stays within one word, so one call covers it.
    memory_.code_words.write_physical(physical);
    return {};
  }
  return invalid_access(kWrite, 1, physical);
}

CoreStatus MemoryPort::write16_outside_ram(std::uint32_t physical, std::uint16_t value) {
  if ((physical & 1) != 0) return invalid_access(kWrite, 2, physical);
  if (in_mmio_window(physical)) return write_mmio_field(physical, value, 0xFFFF);
  if (std::uint8_t* bytes = direct().writable(physical)) {
    store_le16(bytes, value);
    memory_.code_words.write_physical(physical);
    return {};
  }
  return invalid_access(kWrite, 1, physical);
}

CoreStatus MemoryPort::write32_outside_ram(std::uint32_t physical, std::uint32_t value) {
  if ((physical & 3) != 0) return invalid_access(kWrite, 4, physical);
  if (in_mmio_window(physical)) return window_.write_word(physical, value);
  if (std::uint8_t* bytes = direct().writable(physical)) {
    store_le32(bytes, value);
    memory_.code_words.write_physical(physical);
    return {};
  }
  return invalid_access(kWrite, 1, physical);
}

CoreStatus MemoryPort::write_mmio_field(std::uint32_t physical, std::uint32_t value,
                                        std::uint32_t field_mask) {
  const std::uint32_t word_address = physical & ~3u;
  const unsigned shift = 8 * (physical & 3);
  // The neighbouring bytes must survive, so the word is read first, and a failed read leaves the
  // register unwritten. Halfword 0x1234 at 0x08010006 gives shift 16: bits 16-31 are replaced and
  // bits 0-15 kept.
  QUILLON_TRY_ASSIGN(const std::uint32_t word, window_.read_word(word_address));
  const std::uint32_t merged = (word & ~(field_mask << shift)) | ((value & field_mask) << shift);
  return window_.write_word(word_address, merged);
}

}  // namespace quillon
