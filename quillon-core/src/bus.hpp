// The memory map: RAM, the SoC's internal memory, the two ROMs with the boot
// window, and the device window. Every access of the CPU and of the devices
// that move data themselves goes through here.
#pragma once

#include <cstdint>
#include <vector>

#include "devices.hpp"
#include "errors.hpp"
#include "firmware.hpp"

namespace quillon {

inline constexpr std::uint32_t kRamBytes = 0x1000000;
inline constexpr std::uint32_t kSramBytes = 0x4000;
inline constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;

struct Bus {
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamBytes);
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramBytes);
  FirmwareSet firmware;
  std::uint8_t boot_source = 1;  // 1: BIOS ROM at 0x1F000000, 0: internal ROM
  Devices devices;

  explicit Bus(FirmwareSet firmware_set) : firmware(std::move(firmware_set)) {}

  CoreResult<std::uint8_t> read8(std::uint32_t address);
  CoreResult<std::uint16_t> read16(std::uint32_t address);
  CoreResult<std::uint32_t> read32(std::uint32_t address);
  // Four byte reads, each decoded on its own; only the renderer uses it.
  CoreResult<std::uint32_t> read32_unaligned(std::uint32_t address);

  CoreStatus write8(std::uint32_t address, std::uint8_t value);
  CoreStatus write16(std::uint32_t address, std::uint16_t value);
  CoreStatus write32(std::uint32_t address, std::uint32_t value);
};

}  // namespace quillon
