// The memory map: RAM, the SoC's internal memory, the two ROMs with the boot
// window, and the device window. Every access of the CPU and of the devices
// that move data themselves goes through here.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bus/devices.hpp"
#include "base/errors.hpp"
#include "memory/firmware.hpp"

namespace quillon {

inline constexpr std::uint32_t kRamBytes = 0x1000000;
inline constexpr std::uint32_t kSramBytes = 0x4000;
inline constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;

// Physical regions. RAM repeats through its whole window; the BIOS repeats
// through 0x10000000-0x1EFFFFFF, and the boot window 0x1F000000-0x1FFFFFFF
// shows the internal ROM or the BIOS, repeated.
inline constexpr std::uint32_t kRamWindowEnd = 0x08000000;
inline constexpr std::uint32_t kSramFirst = 0x0A000000;
inline constexpr std::uint32_t kInternalRomFirst = 0x0B000000;
inline constexpr std::uint32_t kBiosWindowFirst = 0x10000000;
inline constexpr std::uint32_t kBootWindowFirst = 0x1F000000;

// Little-endian loads and stores of emulated memory.
inline std::uint16_t load_le16(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  } else {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  }
}

inline std::uint32_t load_le32(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  } else {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
  }
}

inline void store_le16(std::uint8_t* bytes, std::uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, sizeof value);
  } else {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
  }
}

inline void store_le32(std::uint8_t* bytes, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, sizeof value);
  } else {
    for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Host pointers to the memories that answer without side effects: RAM, the
// internal memory and the two ROMs, with the boot window as `boot_source`
// shows it. The CPU takes one before its instructions and reaches these
// memories through it; everything else, the device window above all, it
// leaves to the bus. The pointers hold while the bus is neither copied nor
// moved and `boot_source` keeps its value, which only a device-register
// write changes.
struct DirectMemory {
  std::uint8_t* ram;
  std::uint8_t* sram;
  const std::uint8_t* internal_rom;
  const std::uint8_t* bios;
  // Where the internal ROM takes over in the ROM windows: at the boot window
  // while `boot_source` is 0, else nowhere (past the physical map), the boot
  // window then showing the BIOS like the windows below it.
  std::uint32_t internal_rom_from;

  // A buffer repeated through a whole 16 MiB window of the physical map,
  // each copy aligned to its size: the byte of `physical` is
  // `base[physical & mask]`.
  struct Mirror {
    const std::uint8_t* base = nullptr;
    std::uint32_t mask = 0;
  };

  // The mirror of the 16 MiB window that `physical` lies in: RAM or a ROM,
  // or none (null base) where the window holds anything else.
  Mirror mirror(std::uint32_t physical) const {
    if (physical < kRamWindowEnd) return {ram, kRamBytes - 1};
    if (physical >= internal_rom_from) return {internal_rom, kInternalRomSize - 1};
    if (physical >= kBiosWindowFirst) return {bios, kBiosSize - 1};
    return {};
  }

  // The byte behind a physical address of the ROM windows,
  // 0x10000000-0x1FFFFFFF.
  const std::uint8_t* rom_byte(std::uint32_t physical) const {
    return physical >= internal_rom_from ? internal_rom + (physical & (kInternalRomSize - 1))
                                         : bios + (physical & (kBiosSize - 1));
  }

  // The byte behind a physical address, or null in the device window and
  // where nothing is mapped. Regions are 16 KiB-aligned, so an aligned
  // halfword or word found here lies wholly in the same buffer.
  const std::uint8_t* readable(std::uint32_t physical) const {
    if (physical < kRamWindowEnd) [[likely]]
      return ram + (physical & (kRamBytes - 1));
    if (physical >= kBiosWindowFirst) return rom_byte(physical);
    if (physical - kSramFirst < kSramBytes) return sram + (physical - kSramFirst);
    if (physical - kInternalRomFirst < kInternalRomSize) {
      return internal_rom + (physical - kInternalRomFirst);
    }
    return nullptr;
  }

  // The same for the memories that accept writes.
  std::uint8_t* writable(std::uint32_t physical) const {
    if (physical < kRamWindowEnd) [[likely]]
      return ram + (physical & (kRamBytes - 1));
    if (physical - kSramFirst < kSramBytes) return sram + (physical - kSramFirst);
    return nullptr;
  }
};

struct Bus {
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamBytes);
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramBytes);
  FirmwareSet firmware;
  std::uint8_t boot_source = 1;  // 1: BIOS ROM at 0x1F000000, 0: internal ROM
  Devices devices;
  // Writes through the bus so far, the devices' writes into memory among
  // them. The CPU stores into RAM and SRAM through host pointers instead;
  // only a wait loop parked between bursts (see `WaitLoops`) looks at this.
  std::uint64_t writes = 0;

  explicit Bus(FirmwareSet firmware_set) : firmware(std::move(firmware_set)) {}

  // RAM is taken inline; everything else decodes out of line.
  CoreResult<std::uint8_t> read8(std::uint32_t address) {
    const std::uint32_t physical = address & kPhysicalMask;
    if (physical < kRamWindowEnd) [[likely]]
      return ram[physical & (kRamBytes - 1)];
    return read8_outside_ram(physical);
  }

  CoreResult<std::uint16_t> read16(std::uint32_t address) {
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & 1) == 0 && physical < kRamWindowEnd) [[likely]]
      return load_le16(&ram[physical & (kRamBytes - 1)]);
    return read16_outside_ram(physical);
  }

  // Words of RAM and of the ROM windows are taken inline.
  CoreResult<std::uint32_t> read32(std::uint32_t address) {
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & 3) == 0) [[likely]] {
      if (physical < kRamWindowEnd) return load_le32(&ram[physical & (kRamBytes - 1)]);
      if (physical >= kBiosWindowFirst) return load_le32(direct_memory().rom_byte(physical));
    }
    return read32_outside_ram(physical);
  }

  DirectMemory direct_memory() {
    return DirectMemory{ram.data(), sram.data(), firmware.internal_rom.data(), firmware.bios.data(),
                        boot_source == 0 ? kBootWindowFirst : ~0u};
  }

  // Four byte reads, each decoded on its own; only the renderer uses it.
  CoreResult<std::uint32_t> read32_unaligned(std::uint32_t address);

  CoreStatus write8(std::uint32_t address, std::uint8_t value) {
    ++writes;
    const std::uint32_t physical = address & kPhysicalMask;
    if (physical < kRamWindowEnd) [[likely]] {
      ram[physical & (kRamBytes - 1)] = value;
      return {};
    }
    return write8_outside_ram(physical, value);
  }

  CoreStatus write16(std::uint32_t address, std::uint16_t value) {
    ++writes;
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & 1) == 0 && physical < kRamWindowEnd) [[likely]] {
      store_le16(&ram[physical & (kRamBytes - 1)], value);
      return {};
    }
    return write16_outside_ram(physical, value);
  }

  CoreStatus write32(std::uint32_t address, std::uint32_t value) {
    ++writes;
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & 3) == 0 && physical < kRamWindowEnd) [[likely]] {
      store_le32(&ram[physical & (kRamBytes - 1)], value);
      return {};
    }
    return write32_outside_ram(physical, value);
  }

 private:
  CoreResult<std::uint8_t> read8_outside_ram(std::uint32_t physical);
  CoreResult<std::uint16_t> read16_outside_ram(std::uint32_t physical);
  CoreResult<std::uint32_t> read32_outside_ram(std::uint32_t physical);
  CoreStatus write8_outside_ram(std::uint32_t physical, std::uint8_t value);
  CoreStatus write16_outside_ram(std::uint32_t physical, std::uint16_t value);
  CoreStatus write32_outside_ram(std::uint32_t physical, std::uint32_t value);

  // A byte of a device word; a halfword read in the window is two of these.
  CoreResult<std::uint8_t> read_mmio_byte(std::uint32_t physical);
  // Sub-word device stores: read the word, merge the field that starts at
  // `physical` (`field_mask` gives its width), write the word back.
  CoreStatus write_mmio_field(std::uint32_t physical, std::uint32_t value,
                              std::uint32_t field_mask);
  // A device write followed by the boot switch.
  CoreStatus write_mmio_word(std::uint32_t physical, std::uint32_t value);
};

}  // namespace quillon
