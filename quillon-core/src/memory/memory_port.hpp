// The memory port: the one way by which the devices that move data
// themselves (the CD-ROM drive's sector transfers, the sound unit's sample
// fetches, the renderer) and the CPU's accesses that leave its direct
// memories reach memory and the device window. Byte, halfword and word
// reads and writes, each returning its value or a CoreError.
//
// The port counts its writes: the CPU's own stores into RAM and SRAM do not
// pass here, so the count is how the CPU learns that something else wrote
// memory (a wait loop parked between bursts goes on only while it is
// unchanged). A debugger's observer in the memory sees every write, and a
// write into a word the CPU decoded an instruction from is noted for it.
#pragma once

#include <cstdint>

#include "base/errors.hpp"
#include "base/little_endian.hpp"
#include "map/memory_map.hpp"
#include "memory/memory.hpp"

namespace quillon {

// The device window as the port sees it: whole words at word-aligned
// physical addresses. The bus answers it with the MMIO dispatch.
class MmioWindow {
 public:
  virtual CoreResult<std::uint32_t> read_word(std::uint32_t physical) = 0;
  virtual CoreStatus write_word(std::uint32_t physical, std::uint32_t value) = 0;

 protected:
  ~MmioWindow() = default;
};

class MemoryPort {
 public:
  MemoryPort(Memory& memory, MmioWindow& window)
      : memory_(memory), window_(window), ram_(memory.ram.data()) {}

  // RAM is taken inline; everything else decodes out of line.
  CoreResult<std::uint8_t> read8(std::uint32_t address) {
    const std::uint32_t physical = address & kPhysicalMask;
    if (physical < kRamWindowEnd) [[likely]]
      return ram_[physical & (kRamBytes - 1)];
    return read8_outside_ram(physical);
  }

  CoreResult<std::uint16_t> read16(std::uint32_t address) {
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & 1) == 0 && physical < kRamWindowEnd) [[likely]]
      return load_le16(&ram_[physical & (kRamBytes - 1)]);
    return read16_outside_ram(physical);
  }

  // Words of RAM and of the ROM windows are taken inline.
  CoreResult<std::uint32_t> read32(std::uint32_t address) {
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & 3) == 0) [[likely]] {
      if (physical < kRamWindowEnd) return load_le32(&ram_[physical & (kRamBytes - 1)]);
      if (physical >= kBiosWindowFirst) return load_le32(direct().rom_byte(physical));
    }
    return read32_outside_ram(physical);
  }

  // Four byte reads, each decoded on its own; only the renderer uses it.
  CoreResult<std::uint32_t> read32_unaligned(std::uint32_t address);

  CoreStatus write8(std::uint32_t address, std::uint8_t value) {
    ++memory_.port_writes;
    if (memory_.write_observer != nullptr) [[unlikely]]
      memory_.write_observer->port_written(address, 1, value);
    const std::uint32_t physical = address & kPhysicalMask;
    if (physical < kRamWindowEnd) [[likely]] {
      ram_[physical & (kRamBytes - 1)] = value;
      memory_.code_words.write(physical & (kRamBytes - 1));
      return {};
    }
    return write8_outside_ram(physical, value);
  }

  CoreStatus write16(std::uint32_t address, std::uint16_t value) {
    ++memory_.port_writes;
    if (memory_.write_observer != nullptr) [[unlikely]]
      memory_.write_observer->port_written(address, 2, value);
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & 1) == 0 && physical < kRamWindowEnd) [[likely]] {
      store_le16(&ram_[physical & (kRamBytes - 1)], value);
      memory_.code_words.write(physical & (kRamBytes - 1));
      return {};
    }
    return write16_outside_ram(physical, value);
  }

  CoreStatus write32(std::uint32_t address, std::uint32_t value) {
    ++memory_.port_writes;
    if (memory_.write_observer != nullptr) [[unlikely]]
      memory_.write_observer->port_written(address, 4, value);
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & 3) == 0 && physical < kRamWindowEnd) [[likely]] {
      store_le32(&ram_[physical & (kRamBytes - 1)], value);
      memory_.code_words.write(physical & (kRamBytes - 1));
      return {};
    }
    return write32_outside_ram(physical, value);
  }

  DirectMemory direct() const { return memory_.direct(); }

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

  Memory& memory_;
  MmioWindow& window_;
  // RAM never moves while the memory lives.
  std::uint8_t* ram_;
};

}  // namespace quillon
