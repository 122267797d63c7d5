// The physical memory map. The CPU's top three address bits are ignored
// (physical = address AND 0x1FFFFFFF). RAM repeats through its whole window;
// the BIOS repeats through 0x10000000-0x1EFFFFFF, and the boot window
// 0x1F000000-0x1FFFFFFF shows the internal ROM or the BIOS, repeated.
#pragma once

#include <cstdint>

namespace quillon {

inline constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;

inline constexpr std::uint32_t kRamBytes = 0x1000000;
inline constexpr std::uint32_t kRamWindowEnd = 0x08000000;
// The device window: every word here is a register of some device (see
// mmio_map.hpp) or unknown.
inline constexpr std::uint32_t kMmioFirst = 0x08000000;
inline constexpr std::uint32_t kMmioLast = 0x0824FFFF;
// The SoC's internal memory.
inline constexpr std::uint32_t kSramFirst = 0x0A000000;
inline constexpr std::uint32_t kSramBytes = 0x4000;
inline constexpr std::uint32_t kInternalRomFirst = 0x0B000000;
inline constexpr std::uint32_t kBiosWindowFirst = 0x10000000;
inline constexpr std::uint32_t kBootWindowFirst = 0x1F000000;

constexpr bool in_mmio_window(std::uint32_t physical) {
  return physical >= kMmioFirst && physical <= kMmioLast;
}

}  // namespace quillon
