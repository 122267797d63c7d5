// The console's memories: main RAM, the SoC's internal memory (SRAM), the two
// firmware ROMs and which of them answers in the boot window.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/state_stream.hpp"
#include "map/memory_map.hpp"
#include "memory/code_words.hpp"
#include "memory/firmware.hpp"

namespace quillon {

// Host pointers to the memories that answer without side effects: RAM, the
// internal memory and the two ROMs, with the boot window as `boot_source`
// shows it. The CPU takes one before its instructions and reaches these
// memories through it; everything else, the device window above all, it
// leaves to the bus. The pointers hold while the memory is neither copied
// nor moved and `boot_source` keeps its value, which only a device-register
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

// Sees every write through the memory port: a debugger's watchpoints, which
// must catch the devices' DMA as well as the CPU.
class PortWriteObserver {
 public:
  // `size` bytes of `value` written at `address`.
  virtual void port_written(std::uint32_t address, unsigned size, std::uint32_t value) = 0;

 protected:
  ~PortWriteObserver() = default;
};

struct Memory {
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamBytes);
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramBytes);
  FirmwareSet firmware;
  std::uint8_t boot_source = 1;  // 1: BIOS ROM at 0x1F000000, 0: internal ROM
  // Writes through the memory port so far (see MemoryPort). Never saved.
  std::uint64_t port_writes = 0;
  // Told of every write through the port while set. Never saved.
  PortWriteObserver* write_observer = nullptr;
  // The words instructions were decoded from. Never saved.
  CodeWords code_words;

  explicit Memory(FirmwareSet firmware_set) : firmware(std::move(firmware_set)) {}

  DirectMemory direct() {
    return DirectMemory{ram.data(), sram.data(), firmware.internal_rom.data(), firmware.bios.data(),
                        boot_source == 0 ? kBootWindowFirst : ~0u};
  }

  // Memories as after a reset: RAM and SRAM cleared, the BIOS in the boot
  // window.
  void clear() {
    std::fill(ram.begin(), ram.end(), std::uint8_t{0});
    std::fill(sram.begin(), sram.end(), std::uint8_t{0});
    boot_source = 1;
    code_words.replaced();
  }

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& memory) {
    a.bytes(memory.ram, kRamBytes);
    a.bytes(memory.sram, kSramBytes);
    a.enumeration(memory.boot_source, 1, kStateUnknownBootSource);
    if constexpr (A::kAssigns) memory.code_words.replaced();
  }
};

}  // namespace quillon
