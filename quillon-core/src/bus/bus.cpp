/*
 * Answers the accesses that fall outside RAM. Halfwords and words are checked for alignment first,
 * then the device window is tried, then the directly reachable memories, and what remains is an
 * invalid access. Before a register is touched the devices are caught up, so software sees them at
 * the current time. Every register write, whatever its width, ends in write_mmio_word, which also
 * ends the CPU's burst and applies the boot switch.
 */
#include "bus/bus.hpp"

namespace quillon {
namespace {

// Bit 24 of this system register maps the BIOS into the boot window; it
// stays mapped until the next reset.
constexpr std::uint32_t kBootControlIndex = (0x08200004 - 0x08200000) / 4;
constexpr std::uint32_t kBootFromBios = 1u << 24;

bool in_mmio_window(std::uint32_t physical) {
  return physical >= kMmioFirst && physical <= kMmioLast;
}

CoreError invalid_access(const char* access, std::uint8_t size, std::uint32_t physical) {
  return CoreError{CoreError::InvalidAccess{access, size, physical}};
}

}  // namespace

CoreResult<std::uint8_t> Bus::read_mmio_byte(std::uint32_t physical) {
  devices.catch_up();
  QUILLON_TRY_ASSIGN(const std::uint32_t word, mmio_read(devices, physical & ~3u));
  // Registers are read as whole words and the byte is cut out: 0x08200006 reads the word at
  // 0x08200004 and shifts it right by 16.
  return static_cast<std::uint8_t>(word >> (8 * (physical & 3)));
}

CoreResult<std::uint8_t> Bus::read8_outside_ram(std::uint32_t physical) {
  if (in_mmio_window(physical)) return read_mmio_byte(physical);
  if (const std::uint8_t* byte = direct_memory().readable(physical)) return *byte;
  return invalid_access(kRead, 1, physical);
}

CoreResult<std::uint16_t> Bus::read16_outside_ram(std::uint32_t physical) {
  // A misaligned address is reported with the full access size, while an unmapped one is reported
  // below with size 1.
  if ((physical & 1) != 0) return invalid_access(kRead, 2, physical);
  if (in_mmio_window(physical)) {
    QUILLON_TRY_ASSIGN(const std::uint8_t low, read_mmio_byte(physical));
    // The address is even, so both bytes come from the same register word, which is read twice.
    QUILLON_TRY_ASSIGN(const std::uint8_t high, read_mmio_byte(physical + 1));
    return static_cast<std::uint16_t>(low | (high << 8));
  }
  if (const std::uint8_t* bytes = direct_memory().readable(physical)) return load_le16(bytes);
  return invalid_access(kRead, 1, physical);
}

CoreResult<std::uint32_t> Bus::read32_outside_ram(std::uint32_t physical) {
  if ((physical & 3) != 0) return invalid_access(kRead, 4, physical);
  if (in_mmio_window(physical)) {
    devices.catch_up();
    return mmio_read(devices, physical);
  }
  if (const std::uint8_t* bytes = direct_memory().readable(physical)) return load_le32(bytes);
  return invalid_access(kRead, 1, physical);
}

// Each byte goes through read8 with its own address, so the four may lie in different memories and
// need no alignment. The bytes 11 22 33 44 in hex give 0x44332211, and the first byte that fails
// ends the read.
CoreResult<std::uint32_t> Bus::read32_unaligned(std::uint32_t address) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    QUILLON_TRY_ASSIGN(const std::uint8_t byte, read8(address + i));
    value |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  return value;
}

CoreStatus Bus::write8_outside_ram(std::uint32_t physical, std::uint8_t value) {
  if (in_mmio_window(physical)) return write_mmio_field(physical, value, 0xFF);
  if (std::uint8_t* byte = direct_memory().writable(physical)) {
    *byte = value;
    return {};
  }
  return invalid_access(kWrite, 1, physical);
}

CoreStatus Bus::write16_outside_ram(std::uint32_t physical, std::uint16_t value) {
  if ((physical & 1) != 0) return invalid_access(kWrite, 2, physical);
  if (in_mmio_window(physical)) return write_mmio_field(physical, value, 0xFFFF);
  if (std::uint8_t* bytes = direct_memory().writable(physical)) {
    store_le16(bytes, value);
    return {};
  }
  return invalid_access(kWrite, 1, physical);
}

CoreStatus Bus::write32_outside_ram(std::uint32_t physical, std::uint32_t value) {
  if ((physical & 3) != 0) return invalid_access(kWrite, 4, physical);
  if (in_mmio_window(physical)) return write_mmio_word(physical, value);
  if (std::uint8_t* bytes = direct_memory().writable(physical)) {
    store_le32(bytes, value);
    return {};
  }
  return invalid_access(kWrite, 1, physical);
}

// Replaces part of a register by reading the word, merging and writing it back. The byte 0xAB at
// 0x08200006 has shift 16 and turns 0x11223344 into 0x11AB3344. A word that cannot be read fails
// the write before anything is stored. Halfword callers have checked alignment, so the shifted
// mask stays inside the word.
CoreStatus Bus::write_mmio_field(std::uint32_t physical, std::uint32_t value,
                                 std::uint32_t field_mask) {
  const std::uint32_t word_address = physical & ~3u;
  const unsigned shift = 8 * (physical & 3);
  devices.catch_up();
  QUILLON_TRY_ASSIGN(const std::uint32_t word, mmio_read(devices, word_address));
  const std::uint32_t merged = (word & ~(field_mask << shift)) | ((value & field_mask) << shift);
  return write_mmio_word(word_address, merged);
}

CoreStatus Bus::write_mmio_word(std::uint32_t physical, std::uint32_t value) {
  // A register write can change when the next device event falls or raise
  // an interrupt request, so the CPU's burst ends with this instruction.
  devices.catch_up();
  // Set before the write, so the burst also ends when the write fails.
  devices.burst_break = true;
  QUILLON_TRY(mmio_write(devices, physical, value));
  // This only ever sets boot_source: clearing the bit later does not map the BIOS out again.
  if ((devices.regs_0820[kBootControlIndex] & kBootFromBios) != 0) boot_source = 1;
  return {};
}

}  // namespace quillon
