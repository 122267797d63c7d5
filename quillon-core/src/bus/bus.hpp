// The bus: the console's memories and its device block, and the CPU's view
// of them. The CPU reaches RAM, SRAM and the ROMs through host pointers
// (`direct_memory`); everything else it does, and everything the devices
// that move data do, goes through the memory port, which the bus answers in
// the device window with the MMIO dispatch.
#pragma once

#include <cstdint>

#include "bus/devices.hpp"
#include "memory/memory.hpp"
#include "memory/memory_port.hpp"

namespace quillon {

struct Bus final : MmioWindow {
  Memory memory;
  Devices devices;

  explicit Bus(FirmwareSet firmware) : memory(std::move(firmware)) {}
  Bus(const Bus&) = default;
  Bus& operator=(const Bus&) = default;
  ~Bus() = default;

  MemoryPort port() { return MemoryPort(memory, *this); }
  DirectMemory direct_memory() { return memory.direct(); }

  CoreResult<std::uint8_t> read8(std::uint32_t address) { return port().read8(address); }
  CoreResult<std::uint16_t> read16(std::uint32_t address) { return port().read16(address); }
  CoreResult<std::uint32_t> read32(std::uint32_t address) { return port().read32(address); }
  CoreStatus write8(std::uint32_t address, std::uint8_t value) {
    return port().write8(address, value);
  }
  CoreStatus write16(std::uint32_t address, std::uint16_t value) {
    return port().write16(address, value);
  }
  CoreStatus write32(std::uint32_t address, std::uint32_t value) {
    return port().write32(address, value);
  }

  // The device window: the MMIO dispatch, and after every register write
  // the boot switch, which only ever maps the BIOS in.
  CoreResult<std::uint32_t> read_word(std::uint32_t physical) override {
    return devices.read(physical);
  }
  CoreStatus write_word(std::uint32_t physical, std::uint32_t value) override {
    QUILLON_TRY(devices.write(physical, value));
    if (devices.boot_from_bios()) memory.boot_source = 1;
    return {};
  }
};

}  // namespace quillon
